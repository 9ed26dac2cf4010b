// Resident story memory, the page cache and the code and data readers.
#include "memory/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "files/fileio.h"
#include "host/osdepend.h"
#include "text/text.h"

namespace corvek {

cache_block* cache_head = nullptr;
zword last_code_page = 0;
cache_block* last_code_block = nullptr;
zword last_data_page = 0;
cache_block* last_data_block = nullptr;
std::uint32_t cache_block_limit = 0;

namespace {

constexpr int MAX_RESIDENT_PAGES = 127;

cache_block* new_block(zword page) {
    auto* block = new (std::nothrow) cache_block;
    if (block) {
        block->next = nullptr;
        block->page = page;
        std::memset(block->bytes, 0, sizeof block->bytes);
    }
    return block;
}

cache_block* find_cache_block(zword page) {
    // Page 0 marks an empty block and always lies in the resident part, so a
    // request for it means the story put code or its dictionary there.
    if (page == 0)
        fatal("Code or dictionary in the first page of the story");

    cache_block* previous = nullptr;
    cache_block* block = cache_head;
    while (block->next != nullptr && block->page != 0 && block->page != page) {
        previous = block;
        block = block->next;
    }
    if (block->page != page) {
        if (block->page != 0) {
            if (last_code_page == block->page)
                last_code_page = 0;
            if (last_data_page == block->page)
                last_data_page = 0;
        }
        block->page = page;
        read_page(page, block->bytes);
    }
    if (previous != nullptr) {
        previous->next = block->next;
        block->next = cache_head;
        cache_head = block;
    }
    return block;
}

zword resident_pages_by_dictionary() {
    std::uint32_t base = h_data_size > h_restart_size ? h_data_size : h_restart_size;
    std::uint32_t a = h_words_offset;
    zbyte separators = read_data_byte(a);
    a = static_cast<std::uint32_t>(h_words_offset) + 1 + separators;
    zbyte entry_length = read_data_byte(a);
    auto entry_count = static_cast<std::int16_t>(read_data_word(a));
    // An unsorted dictionary gives its count negated: its size is the magnitude.
    std::uint32_t entries = entry_count < 0 ? static_cast<std::uint32_t>(-entry_count)
                                            : static_cast<std::uint32_t>(entry_count);
    std::uint32_t end = a + entry_length * entries;
    std::uint32_t top = end > base ? end : base;
    std::uint32_t pages = (top + PAGE_SIZE - 1) / PAGE_SIZE;
    // The resident part is described by a 16-bit size: at most 127 pages.
    if (pages > MAX_RESIDENT_PAGES)
        fatal("Insufficient memory to play game");
    return static_cast<zword>(pages);
}

} // namespace

void outside_resident_memory(std::uint32_t address) {
    (void)address;
    fatal("Story memory access outside the resident part");
}

std::uint32_t story_length() {
    return static_cast<std::uint32_t>(h_file_size) * story_scaler;
}

void load_cache() {
    const std::size_t line_size = static_cast<std::size_t>(screen_cols > 0 ? screen_cols : 0) + 1;
    line = new (std::nothrow) char32_t[line_size]();
    if (line == nullptr)
        fatal("Insufficient memory to play game");
    status_line = new (std::nothrow) char32_t[line_size]();
    if (status_line == nullptr)
        fatal("Insufficient memory to play game");

    cache_head = new_block(0);
    if (cache_head == nullptr)
        fatal("Insufficient memory to play game");

    zword pages;
    if (h_config & 0x04)
        pages = resident_pages_by_dictionary();
    else
        pages = static_cast<zword>(static_cast<zword>(h_data_size + PAGE_SIZE - 1) / PAGE_SIZE);
    data_size = static_cast<zword>(pages * PAGE_SIZE);

    const std::uint32_t story_pages = (story_length() + PAGE_SIZE - 1) / PAGE_SIZE;

    if (data_size == 0)
        fatal("Insufficient memory to play game");
    datap = new (std::nothrow) zbyte[data_size]();
    if (datap == nullptr)
        fatal("Insufficient memory to play game");
    for (zword n = 0; n < pages; ++n)
        read_page(n, datap + n * PAGE_SIZE);

    undo_datap = new (std::nothrow) zbyte[data_size]();

    for (std::uint32_t n = pages; n < story_pages; ++n) {
        if (cache_block_limit != 0 && n - pages + 1 >= cache_block_limit)
            break;
        cache_block* block = new_block(static_cast<zword>(n));
        if (block == nullptr)
            break;
        // Linked before it is filled, so that a failed read leaves no
        // block outside the list (a fuzz build goes on after it).
        block->next = cache_head;
        cache_head = block;
        read_page(static_cast<zword>(n), block->bytes);
    }
}

static void release_memory() {
    delete[] line;
    delete[] status_line;
    delete[] datap;
    delete[] undo_datap;
    line = status_line = nullptr;
    datap = undo_datap = nullptr;
    data_size = 0;
    while (cache_head != nullptr) {
        cache_block* next = cache_head->next;
        delete cache_head;
        cache_head = next;
    }
    last_code_page = last_data_page = 0;
    last_code_block = last_data_block = nullptr;
}

void unload_cache() {
    new_line();
    release_memory();
}

void reset_memory() {
    release_memory();
    cache_block_limit = 0;
}

zbyte read_code_byte_from_new_page() {
    const auto page = static_cast<zword>(pc >> 9);
    last_code_block = find_cache_block(page);
    last_code_page = page;
    return last_code_block->bytes[pc++ & 0x1FF];
}

zbyte read_data_byte(std::uint32_t& address) {
    if (address < data_size)
        return datap[address++];
    const auto page = static_cast<zword>(address >> 9);
    if (page != last_data_page || last_data_block == nullptr) {
        last_data_block = find_cache_block(page);
        last_data_page = page;
    }
    return last_data_block->bytes[address++ & 0x1FF];
}

zword read_data_word(std::uint32_t& address) {
    zword high = read_data_byte(address);
    return static_cast<zword>((high << 8) | read_data_byte(address));
}

} // namespace corvek
