// Placeholder until this module is built.
#include "objects/object.h"

#include "host/osdepend.h"

namespace corvek {

zword get_object_address(zword) { fatal("get_object_address is not built yet"); }
void load_parent_object(zword) { fatal("load_parent_object is not built yet"); }
void load_child_object(zword) { fatal("load_child_object is not built yet"); }
void load_next_object(zword) { fatal("load_next_object is not built yet"); }
void compare_parent_object(zword, zword) { fatal("compare_parent_object is not built yet"); }
void test_attr(zword, zword) { fatal("test_attr is not built yet"); }
void set_attr(zword, zword) { fatal("set_attr is not built yet"); }
void clear_attr(zword, zword) { fatal("clear_attr is not built yet"); }
void insert_object(zword, zword) { fatal("insert_object is not built yet"); }
void remove_object(zword) { fatal("remove_object is not built yet"); }

} // namespace corvek
