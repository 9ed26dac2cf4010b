// The object tree and attributes.
#pragma once

#include "core/extern.h"

namespace corvek {

// The sum wraps to 16 bits and is unchecked; callers test it against data_size.
zword get_object_address(zword object);

void load_parent_object(zword object);
void load_child_object(zword object);
void load_next_object(zword object);
void compare_parent_object(zword a, zword b);
void test_attr(zword object, zword attribute);
void set_attr(zword object, zword attribute);
void clear_attr(zword object, zword attribute);
void insert_object(zword object, zword destination);
// Clears the parent and sibling links but keeps the child link, so the object's subtree stays
// attached to it.
void remove_object(zword object);

} // namespace corvek
