// Resident story memory, the page cache and the code and data readers.
#include "memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "files/fileio.h"
#include "host/osdepend.h"
#include "text/text.h"

namespace corvek {

// The cache's order of use is kept as a count of uses (memory.cache_uses): a
// block's last_used is the count when it last went to the front of the list,
// so moving a block to the front is one store, and the list is put in order
// only when it is looked at (cache_list) or a miss needs its last block.
// memory.page_blocks holds the block of each page of the story, or null: a
// lookup without a walk of the list. Pages past the story's length (a file
// longer than its header says) are found by the walk.

namespace {

constexpr int MAX_RESIDENT_PAGES = 127;

// Every block, linked through next; cache_list puts them in the list's order.
cache_block* cache_head = nullptr;

void set_following(cache_block* block, bool following) {
    block->following = following;
    block->decode_end = block->bytes + (following ? PAGE_BYTES : PAGE_BYTES - LONGEST_DECODE);
}

// A new block, at the front of the list; an empty one goes to its end.
cache_block* new_block(zword page) {
    auto* block = new (std::nothrow) cache_block;
    if (block) {
        block->next = cache_head;
        cache_head = block;
        block->page = page;
        block->last_used = page == 0 ? 0 : ++memory.cache_uses;
        set_following(block, false); // its bytes are read only once a page fills them
    }
    return block;
}

void index_page(zword page, cache_block* block) {
    if (page != 0 && page < memory.page_count)
        memory.page_blocks[page] = block;
}

cache_block* cached_block(zword page) {
    if (page < memory.page_count)
        return memory.page_blocks[page];
    for (cache_block* block = cache_head; block != nullptr; block = block->next) {
        if (block->page == page)
            return block;
    }
    return nullptr;
}

// The last block of the list: the least recently used, which is the empty
// block while one is left (it has never been used).
cache_block* least_recently_used() {
    cache_block* last = cache_head;
    for (cache_block* block = cache_head->next; block != nullptr; block = block->next) {
        if (block->last_used < last->last_used)
            last = block;
    }
    return last;
}

CORVEK_COLD cache_block* find_uncommon_block(zword page) {
    // Page 0 marks an empty block and always lies in the resident part, so a
    // request for it means the story put code or its dictionary there.
    if (page == 0)
        fatal("Code or dictionary in the first page of the story");

    // A miss takes the last block, which is also the empty one while one is
    // left: the list is in the order the blocks were last used.
    cache_block* block = cached_block(page);
    if (block == nullptr) {
        block = least_recently_used();
        // A reader that remembers the old page forgets it; code that runs
        // from it finds its page again at the next fetch.
        if (block->page != 0) {
            index_page(block->page, nullptr);
            if (memory.last_code_page == block->page) {
                memory.last_code_page = 0;
                memory.last_code_block = nullptr;
                close_code_window();
            }
            if (memory.last_data_page == block->page) {
                memory.last_data_page = 0;
                memory.last_data_block = nullptr;
            }
        }
        block->page = page;
        set_following(block, false);
        index_page(page, block);
        read_page(page, block->bytes);
    }
    block->last_used = ++memory.cache_uses;
    return block;
}

// The common case, a page of the story that is in the cache, stays inline.
inline cache_block* find_cache_block(zword page) {
    if (page != 0 && page < memory.page_count) [[likely]] {
        if (cache_block* block = memory.page_blocks[page]) [[likely]] {
            block->last_used = ++memory.cache_uses; // to the front of the list
            return block;
        }
    }
    return find_uncommon_block(page);
}

zword resident_pages_by_dictionary() {
    std::uint32_t base = std::max(header.h_data_size, header.h_restart_size);
    std::uint32_t a = header.h_words_offset;
    zbyte separators = read_data_byte(a);
    a = static_cast<std::uint32_t>(header.h_words_offset) + 1 + separators;
    zbyte entry_length = read_data_byte(a);
    auto entry_count = static_cast<std::int16_t>(read_data_word(a));
    // An unsorted dictionary gives its count negated: its size is the magnitude.
    std::uint32_t entries = entry_count < 0 ? static_cast<std::uint32_t>(-entry_count)
                                            : static_cast<std::uint32_t>(entry_count);
    std::uint32_t end = a + entry_length * entries;
    std::uint32_t top = end > base ? end : base;
    std::uint32_t pages = (top + PAGE_BYTES - 1) / PAGE_BYTES;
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

void store_outside_dynamic_memory(std::uint32_t address) {
    (void)address;
    fatal("Attempted write out of data area");
}

std::uint32_t story_length() {
    return static_cast<std::uint32_t>(header.h_file_size) * header.length_scaler;
}

void load_cache() {
    // Room for the screen's width, and for the widest a resize can give.
    const std::size_t line_size =
        static_cast<std::size_t>(std::max<int>(screen.screen_cols, MOST_RESIZED_COLS)) + 1;
    screen.widest_cols = static_cast<zword>(line_size - 1);
    // Style codes take room in the output line but no column.
    output.line_capacity = static_cast<zword>(2 * (line_size - 1) + 16);
    output.line = new (std::nothrow) char32_t[output.line_capacity + 1u]();
    if (output.line == nullptr)
        fatal("Insufficient memory to play game");
    screen.status_line = new (std::nothrow) char32_t[line_size]();
    if (screen.status_line == nullptr)
        fatal("Insufficient memory to play game");

    if (new_block(0) == nullptr)
        fatal("Insufficient memory to play game");
    memory.page_count = (story_length() + PAGE_BYTES - 1) / PAGE_BYTES;
    memory.page_blocks = new (std::nothrow) cache_block*[memory.page_count + 1]();
    if (memory.page_blocks == nullptr)
        fatal("Insufficient memory to play game");

    zword pages;
    if (header.h_config & F1_RESIDENT_DICTIONARY)
        pages = resident_pages_by_dictionary();
    else
        pages = static_cast<zword>(static_cast<zword>(header.h_data_size + PAGE_BYTES - 1) / PAGE_BYTES);
    memory.data_size = static_cast<zword>(pages * PAGE_BYTES);

    const std::uint32_t story_pages = (story_length() + PAGE_BYTES - 1) / PAGE_BYTES;

    if (memory.data_size == 0)
        fatal("Insufficient memory to play game");
    memory.datap = new (std::nothrow) zbyte[memory.data_size]();
    if (memory.datap == nullptr)
        fatal("Insufficient memory to play game");
    for (zword n = 0; n < pages; ++n)
        read_page(n, memory.datap + n * PAGE_BYTES);

    memory.undo_datap = new (std::nothrow) zbyte[memory.data_size]();
    memory.dynamic_size = std::min(header.h_restart_size, memory.data_size);

    auto words_below = [](unsigned end) {
        return header.h_globals_offset < end ? std::min<unsigned>(240, (end - header.h_globals_offset) / 2u)
                                             : 0u;
    };
    if (header.h_globals_offset < memory.data_size)
        memory.globals = memory.datap + header.h_globals_offset;
    memory.global_words = words_below(memory.data_size);
    memory.writable_global_words = words_below(memory.dynamic_size);

    cache_block* before = nullptr;
    for (std::uint32_t n = pages; n < story_pages; ++n) {
        if (memory.cache_block_limit != 0 && n - pages + 1 >= memory.cache_block_limit)
            break;
        // Linked before it is filled, so that a failed read leaves no
        // block outside the list (a fuzz build goes on after it).
        cache_block* block = new_block(static_cast<zword>(n));
        if (block == nullptr)
            break;
        index_page(static_cast<zword>(n), block);
        read_page(static_cast<zword>(n), block->bytes);
        if (before != nullptr) {
            std::memcpy(before->bytes + PAGE_BYTES, block->bytes, LONGEST_DECODE);
            set_following(before, true);
        }
        before = block;
    }
}

static void release_memory() {
    delete[] output.line;
    delete[] screen.status_line;
    output.line = screen.status_line = nullptr;
    delete[] memory.datap;
    delete[] memory.undo_datap;
    while (cache_head != nullptr) {
        cache_block* next = cache_head->next;
        delete cache_head;
        cache_head = next;
    }
    delete[] memory.page_blocks;
    // All but the block limit, which a test sets before the load.
    memory = {.cache_block_limit = memory.cache_block_limit};
    close_code_window(); // it pointed into a released block
}

void unload_cache() {
    new_line();
    release_memory();
}

void reset_memory() {
    release_memory();
    memory = {};
}

cache_block* cache_list() {
    std::vector<cache_block*> blocks;
    for (cache_block* block = cache_head; block != nullptr; block = block->next)
        blocks.push_back(block);
    if (blocks.empty())
        return nullptr;
    std::sort(blocks.begin(), blocks.end(),
              [](const cache_block* a, const cache_block* b) { return a->last_used > b->last_used; });
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        blocks[i]->next = blocks[i + 1];
    blocks.back()->next = nullptr;
    cache_head = blocks.front();
    return cache_head;
}

void open_code_window() { open_code_window_at(pc); }

void open_code_window_at(std::uint32_t address) {
    if (open_cached_code_window_at(address))
        return;
    const auto page = static_cast<zword>(address >> 9);
    cache_block* block = find_uncommon_block(page);
    memory.last_code_block = block;
    memory.last_code_page = page;
    open_cached_code_window_at(address); // the page is remembered now
}

zbyte data_byte_from_cache(std::uint32_t address) {
    const auto page = static_cast<zword>(address >> 9);
    if (page != memory.last_data_page || memory.last_data_block == nullptr) {
        // Data past the end of the file reads 0, as a story that reads a
        // wrong address expects; code there stops the program.
        if (beyond_story_file(address & ~static_cast<std::uint32_t>(PAGE_BYTES - 1))) [[unlikely]]
            return 0;
        memory.last_data_block = find_cache_block(page);
        memory.last_data_page = page;
    }
    return memory.last_data_block->bytes[address & 0x1FF];
}

zword data_word_beyond_resident(std::uint32_t address) {
    const zword high = read_data_byte(address);
    return static_cast<zword>((high << 8) | read_data_byte(address));
}

} // namespace corvek
