// The object tree and attributes.
#include "objects/object.h"

#include <cstdint>

#include "base/bytes.h"
#include "core/operand.h"
#include "host/osdepend.h"

namespace corvek {

namespace {

// Entry layouts: 9-byte entries with byte links in versions 1 to 3, 14-byte
// entries with word links later.
constexpr zword O3_ENTRY_SIZE = 9;
constexpr zword O3_DEFAULTS_SIZE = 62;
constexpr zword O3_PARENT = 4;
constexpr zword O4_ENTRY_SIZE = 14;
constexpr zword O4_DEFAULTS_SIZE = 126;
constexpr zword O4_PARENT = 6;

constexpr int PARENT = 0;
constexpr int SIBLING = 1;
constexpr int CHILD = 2;

[[noreturn]] void object_outside(zword object) {
    fatal_format("Object %u lies outside story memory", static_cast<unsigned>(object));
}

[[noreturn]] void damaged_tree(zword object) {
    fatal_format("Object tree damaged: object %u not found among its parent's children",
                 static_cast<unsigned>(object));
}

// Entry address of an object whose three tree fields lie in resident memory;
// the links can then be read and written without further checks.
std::uint32_t linked_entry(zword object) {
    const std::uint32_t entry = get_object_address(object);
    const std::uint32_t end = header.h_type <= 3 ? entry + O3_PARENT + 3 : entry + O4_PARENT + 6;
    if (end > memory.data_size)
        object_outside(object);
    return entry;
}

zword read_object_link(std::uint32_t entry, int which) {
    if (header.h_type <= 3)
        return memory.datap[entry + O3_PARENT + which];
    return be16(memory.datap + entry + O4_PARENT + 2 * which);
}

// A store: the entry must lie in dynamic memory.
void write_object_link(std::uint32_t entry, int which, zword value) {
    if (header.h_type <= 3)
        set_byte(entry + O3_PARENT + which, static_cast<zbyte>(value));
    else
        set_word(entry + O4_PARENT + 2 * which, value);
}

// Address of the flag byte holding an attribute: the flags start each entry,
// in every version. Attributes past the flags reach on into the same entry
// and beyond, as long as that is resident.
std::uint32_t attribute_byte(zword object, zword attribute) {
    const std::uint32_t address = static_cast<std::uint32_t>(get_object_address(object)) + attribute / 8;
    if (address >= memory.data_size)
        fatal_format("Attribute %u of object %u lies outside story memory",
                     static_cast<unsigned>(attribute), static_cast<unsigned>(object));
    return address;
}

constexpr zbyte attribute_bit(zword attribute) {
    return static_cast<zbyte>(0x80 >> (attribute % 8));
}

// The longest sibling chain without repetition: every link is an object number.
std::uint32_t longest_chain() { return header.h_type <= 3 ? 0x100 : 0x10000; }

} // namespace

zword get_object_address(zword object) {
    if (header.h_type <= 3)
        return static_cast<zword>(header.h_objects_offset + (object - 1) * O3_ENTRY_SIZE +
                                  O3_DEFAULTS_SIZE);
    return static_cast<zword>(header.h_objects_offset + (object - 1) * O4_ENTRY_SIZE + O4_DEFAULTS_SIZE);
}

// Object 0 is "nothing": a story that passes it by mistake reads links of 0
// and no attributes, and moves nothing; its entry would lie in the
// property defaults table.
void load_parent_object(zword object) {
    store_operand(object == 0 ? 0 : read_object_link(linked_entry(object), PARENT));
}

void load_child_object(zword object) {
    const zword child = object == 0 ? 0 : read_object_link(linked_entry(object), CHILD);
    store_operand(child);
    conditional_jump(child);
}

void load_next_object(zword object) {
    const zword sibling = object == 0 ? 0 : read_object_link(linked_entry(object), SIBLING);
    store_operand(sibling);
    conditional_jump(sibling);
}

void compare_parent_object(zword a, zword b) {
    // Nothing's parent is nothing.
    conditional_jump(a != 0 ? read_object_link(linked_entry(a), PARENT) == b : b == 0);
}

void test_attr(zword object, zword attribute) {
    conditional_jump(object != 0 &&
                     (memory.datap[attribute_byte(object, attribute)] & attribute_bit(attribute)));
}

void set_attr(zword object, zword attribute) {
    if (object == 0)
        return;
    const std::uint32_t at = attribute_byte(object, attribute);
    set_byte(at, static_cast<zbyte>(memory.datap[at] | attribute_bit(attribute)));
}

void clear_attr(zword object, zword attribute) {
    if (object == 0)
        return;
    const std::uint32_t at = attribute_byte(object, attribute);
    set_byte(at, static_cast<zbyte>(memory.datap[at] & ~attribute_bit(attribute)));
}

void remove_object(zword object) {
    if (object == 0)
        return;
    const std::uint32_t entry = linked_entry(object);
    const zword parent = read_object_link(entry, PARENT);
    if (parent == 0)
        return;
    const zword next = read_object_link(entry, SIBLING);
    const std::uint32_t parent_entry = linked_entry(parent);
    zword current = read_object_link(parent_entry, CHILD);
    if (current == object) {
        write_object_link(parent_entry, CHILD, next);
    } else {
        // A chain longer than the number of distinct objects has a cycle.
        const std::uint32_t limit = longest_chain();
        std::uint32_t steps = 0;
        for (;;) {
            if (current == 0 || ++steps > limit)
                damaged_tree(object);
            const std::uint32_t current_entry = linked_entry(current);
            const zword following = read_object_link(current_entry, SIBLING);
            if (following == object) {
                write_object_link(current_entry, SIBLING, next);
                break;
            }
            current = following;
        }
    }
    write_object_link(entry, PARENT, 0);
    write_object_link(entry, SIBLING, 0);
}

void insert_object(zword object, zword destination) {
    if (object == 0 || destination == 0)
        return;
    const std::uint32_t entry = linked_entry(object);
    const std::uint32_t destination_entry = linked_entry(destination);
    remove_object(object);
    write_object_link(entry, PARENT, destination);
    const zword first = read_object_link(destination_entry, CHILD);
    write_object_link(destination_entry, CHILD, object);
    // Written even when first is 0: an object without a parent keeps a stale
    // sibling through the removal, which must not follow it into d.
    write_object_link(entry, SIBLING, first);
}

} // namespace corvek
