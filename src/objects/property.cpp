// Properties and the table and memory opcodes.
#include "objects/property.h"

#include <cstdint>

#include "base/bytes.h"
#include "core/operand.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "objects/object.h"

namespace corvek {

namespace {

// Offset of the property table address within an object entry.
constexpr zword O3_PROPERTY_OFFSET = 7;
constexpr zword O4_PROPERTY_OFFSET = 12;

// Every byte of a property table is read through here: past resident
// memory through the data reader, and 0 past the end of the file, so that a
// walk over a damaged table ends there.
zbyte table_byte(std::uint32_t address) {
    if (address < memory.data_size) [[likely]]
        return memory.datap[address];
    return read_data_byte(address);
}

std::uint32_t first_property(zword object) {
    const std::uint32_t field = static_cast<std::uint32_t>(get_object_address(object)) +
                                (header.h_type <= 3 ? O3_PROPERTY_OFFSET : O4_PROPERTY_OFFSET);
    if (field + 2 > memory.data_size)
        fatal_format("Object %u lies outside story memory", static_cast<unsigned>(object));
    const std::uint32_t table = be16(memory.datap + field);
    return table + 2u * table_byte(table) + 1;
}

zbyte property_number(std::uint32_t address) {
    return static_cast<zbyte>(table_byte(address) & header.property_mask);
}

// Where a property's data starts and how many bytes it has.
struct property_data {
    std::uint32_t address;
    zword length;
};

// Length from the second size byte; length bits of 0 stand for 64, the
// one length six bits cannot hold, as every compiler writes it.
zword long_length(zbyte second) {
    const zword length = second & header.property_size_mask;
    return length == 0 ? 64 : length;
}

property_data data_of(std::uint32_t address) {
    const zbyte size = table_byte(address);
    if (header.h_type <= 3)
        return {address + 1, static_cast<zword>(((size & header.property_size_mask) >> 5) + 1)};
    if (size & 0x80)
        return {address + 2, long_length(table_byte(address + 1))};
    return {address + 1, static_cast<zword>(size & 0x40 ? 2 : 1)};
}

std::uint32_t next_property(std::uint32_t address) {
    const property_data data = data_of(address);
    return data.address + data.length;
}

// The search: properties come in descending order, so it stops at the first
// number not above the low byte of the one asked for. Number 0 is the
// terminator, never a property, so asking for 0 finds nothing.
struct search_result {
    std::uint32_t address;
    bool found;
};

search_result find_property(zword object, zword property) {
    const auto wanted = static_cast<zbyte>(property);
    std::uint32_t address = first_property(object);
    zbyte number;
    while ((number = property_number(address)) > wanted)
        address = next_property(address);
    return {address, number == wanted && number != 0};
}

[[noreturn]] void no_such_property() { fatal("No such property"); }

bool writable(std::uint32_t address) { return address < memory.dynamic_size; }

} // namespace

// Object 0 has no property table: it has only the defaults, and nothing
// of it can be written.
void load_property(zword object, zword property) {
    const search_result found =
        object == 0 ? search_result{0, false} : find_property(object, property);
    if (!found.found) {
        // The default is taken with the full number, which may reach past
        // the defaults table; it must still lie in resident memory.
        const std::uint32_t address = static_cast<zword>(header.h_objects_offset + 2 * (property - 1));
        if (address + 1 >= memory.data_size)
            fatal_format("Default of property %u lies outside story memory",
                         static_cast<unsigned>(property));
        store_operand(be16(memory.datap + address));
        return;
    }
    const property_data data = data_of(found.address);
    if (data.length == 1)
        store_operand(table_byte(data.address));
    else
        store_operand(static_cast<zword>((table_byte(data.address) << 8) |
                                         table_byte(data.address + 1)));
}

void store_property(zword object, zword property, zword value) {
    if (object == 0)
        return;
    const search_result found = find_property(object, property);
    if (!found.found)
        no_such_property();
    const property_data data = data_of(found.address);
    const std::uint32_t last = data.address + (data.length == 1 ? 0 : 1);
    if (!writable(last))
        store_outside_dynamic_memory(data.address);
    if (data.length == 1) {
        memory.datap[data.address] = static_cast<zbyte>(value);
    } else {
        memory.datap[data.address] = static_cast<zbyte>(value >> 8);
        memory.datap[data.address + 1] = static_cast<zbyte>(value);
    }
}

void load_next_property(zword object, zword property) {
    if (object == 0) {
        store_operand(0);
        return;
    }
    std::uint32_t address;
    if (property == 0) {
        address = first_property(object);
    } else {
        const search_result found = find_property(object, property);
        if (!found.found)
            no_such_property();
        address = next_property(found.address);
    }
    store_operand(property_number(address));
}

void load_property_address(zword object, zword property) {
    if (object == 0) {
        store_operand(0);
        return;
    }
    const search_result found = find_property(object, property);
    store_operand(found.found ? static_cast<zword>(data_of(found.address).address) : 0);
}

void load_property_length(zword address) {
    // get_prop_addr gives 0 for a missing property: it has no data.
    if (address == 0) {
        store_operand(0);
        return;
    }
    const zbyte size = table_byte(static_cast<zword>(address - 1));
    zword length;
    if (header.h_type <= 3)
        length = static_cast<zword>(((size & header.property_size_mask) >> 5) + 1);
    else if (size & 0x80)
        length = long_length(size);
    else
        length = size & 0x40 ? 2 : 1;
    store_operand(length);
}

void store_word(zword array, zword index, zword value) {
    const std::uint32_t address = static_cast<zword>(array + 2 * index);
    if (!writable(address) || !writable(address + 1))
        store_outside_dynamic_memory(address);
    memory.datap[address] = static_cast<zbyte>(value >> 8);
    memory.datap[address + 1] = static_cast<zbyte>(value);
}

void store_byte(zword array, zword index, zword value) {
    const std::uint32_t address = static_cast<zword>(array + index);
    if (!writable(address))
        store_outside_dynamic_memory(address);
    memory.datap[address] = static_cast<zbyte>(value);
}

void scan_data(int count, const zword* operands) {
    const zword value = count > 0 ? operands[0] : 0;
    const zword table = count > 1 ? operands[1] : 0;
    const zword entries = count > 2 ? operands[2] : 0;
    const zword form = count > 3 ? operands[3] : 0x82;
    const bool words = (form & 0x80) != 0;
    const zword field_length = form & 0x7F;

    std::uint32_t cursor = table;
    for (zword n = 0; n < entries; ++n) {
        const std::uint32_t entry = cursor;
        const zword found = words ? read_data_word(cursor) : read_data_byte(cursor);
        if (found == value) {
            store_operand(static_cast<zword>(entry));
            conditional_jump(1);
            return;
        }
        cursor = entry + field_length;
    }
    store_operand(0);
    conditional_jump(0);
}

void move_data(zword first, zword second, zword size) {
    if (first == second || size == 0)
        return;
    if (second == 0) {
        for (std::uint32_t i = 0; i < size; ++i)
            store_byte(first, static_cast<zword>(i), 0);
        return;
    }
    const auto signed_size = static_cast<std::int16_t>(size);
    const std::uint32_t count =
        signed_size < 0 ? static_cast<std::uint32_t>(-signed_size) : size;
    // Backwards only when the destination lies above the source, so that no
    // source byte is overwritten before it has been read; a negative size
    // asks for the forward copy whatever the overlap.
    if (signed_size > 0 && second > first) {
        for (std::uint32_t i = count; i-- > 0;) {
            std::uint32_t source = first + i;
            store_byte(second, static_cast<zword>(i), read_data_byte(source));
        }
    } else {
        std::uint32_t source = first;
        for (std::uint32_t i = 0; i < count; ++i)
            store_byte(second, static_cast<zword>(i), read_data_byte(source));
    }
}

} // namespace corvek
