// The object tree and attributes, in the 9-byte and the 14-byte layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "objects/object.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

// Resident memory reaches 0x2000, so object numbers above 255 fit in the
// 14-byte layout; the instruction bytes the handlers read lie in the cache.
constexpr std::uint32_t RESIDENT = 0x2000;
// The handlers under test end by reading a branch from pc, so a single prepared byte at this
// address is enough to see whether they branched.
constexpr std::uint32_t BRANCH_AT = 0x3820;        // branch +10

// The numbers that differ between the two object table formats. The helpers below compute
// addresses from them, so a test body can run unchanged for both; just the width of a link still
// depends on the version.
struct layout {
    int version;
    std::uint32_t entry_size;
    std::uint32_t defaults_size;
    std::uint32_t links; // offset of the parent field
};
// An entry is attribute bytes, three links and a property pointer word: 4 + 3 + 2 = 9 bytes here,
// 6 + 6 + 2 = 14 in V5. The defaults in front are one word per property, 31 words or 62 bytes
// against 63 words or 126 bytes.
constexpr layout V3{3, 9, 62, 4};
constexpr layout V5{5, 14, 126, 6};

// Objects count from 1, hence the n - 1. Object 3 lies 62 + 2 * 9 = 80 bytes past OBJECTS in V3
// and 126 + 2 * 14 = 154 in V5. The address is worked out here independently of
// get_object_address, so that the two can be compared.
std::uint32_t entry_of(const layout& l, int n) {
    return OBJECTS + l.defaults_size + static_cast<std::uint32_t>(n - 1) * l.entry_size;
}

// Held as int, so that one type serves byte links and word links; the equality lets whole trees be
// compared in one expectation.
struct links {
    int parent, sibling, child;
    bool operator==(const links&) const = default;
};

// Writes into the image, so it must run before load_story. In the 9-byte layout each link is cut
// to one byte, which limits the numbers to 255 there.
void put_links(story_image& image, const layout& l, int n, links k) {
    const std::uint32_t e = entry_of(l, n) + l.links;
    if (l.version <= 3) {
        image.byte(e, static_cast<std::uint8_t>(k.parent));
        image.byte(e + 1, static_cast<std::uint8_t>(k.sibling));
        image.byte(e + 2, static_cast<std::uint8_t>(k.child));
    } else {
        image.word(e, static_cast<std::uint16_t>(k.parent));
        image.word(e + 2, static_cast<std::uint16_t>(k.sibling));
        image.word(e + 4, static_cast<std::uint16_t>(k.child));
    }
}

// The counterpart of put_links on the loaded story. It reads memory directly and not through the
// object handlers, so a wrong handler cannot hide its own mistake.
links links_of(const layout& l, int n) {
    const std::uint32_t e = entry_of(l, n) + l.links;
    if (l.version <= 3)
        return {get_byte(e), get_byte(e + 1), get_byte(e + 2)};
    return {get_word(e), get_word(e + 2), get_word(e + 4)};
}

// The word at 0x04 sets how far resident memory reaches. The end of dynamic memory stays at the
// image's own value, lower than RESIDENT, which gives the tests a stretch that can be read but not
// written.
story_image base_image(const layout& l) {
    story_image image(l.version);
    image.word(0x04, RESIDENT);
    put_store_branch(image);
    // 0xCA has bit 7 set (branch when the condition is true), bit 6 set (the offset is this one
    // byte) and 10 in its low six bits.
    image.code(BRANCH_AT, {0xCA});
    return image;
}

// The tree every case starts from; 6 is a root whose sibling field is stale.
//   1 -> 2 -> 5
//     -> 3
//     -> 4
constexpr int OBJECT_COUNT = 6;
using tree = std::array<links, OBJECT_COUNT>;
// Each row is parent, sibling, child, and object n is row n - 1. The last row gives object 6 the
// sibling 4 although it has no parent, so code that trusts a root's sibling field shows up.
constexpr tree START = {{{0, 0, 2}, {1, 3, 5}, {1, 4, 0}, {1, 0, 0}, {2, 0, 0}, {0, 4, 0}}};

// Builds a new image on each call, so a test can reload to undo what an earlier step changed.
void load_tree(const layout& l, const tree& t) {
    story_image image = base_image(l);
    for (int n = 1; n <= OBJECT_COUNT; ++n)
        put_links(image, l, n, t[n - 1]);
    load_story(image);
}

// Reads all six objects, not just those an operation should touch, so that a stray change to a
// bystander fails the comparison too.
tree current_tree(const layout& l) {
    tree t{};
    for (int n = 1; n <= OBJECT_COUNT; ++n)
        t[n - 1] = links_of(l, n);
    return t;
}


// A branch not taken leaves pc just behind the byte, at BRANCH_AT + 1. A taken one adds the offset
// less 2 to that address: BRANCH_AT + 1 + 10 - 2 = BRANCH_AT + 9.
template <typename F> bool branches(F f) {
    pc = BRANCH_AT;
    f();
    return pc != BRANCH_AT + 1;
}

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
// case, so it has to stay in the namespace of layout.
void PrintTo(const layout& l, std::ostream* os) { *os << "version " << l.version; }

// Every TEST_P below runs once for each layout. The story lives in global state, so the reset
// keeps one test's memory from reaching the next.
class ObjectTree : public ::testing::TestWithParam<layout> {
protected:
    void TearDown() override { reset_machine(); }
};

// Object 200 is not part of the tree: the function only computes an address, and a high number
// makes a wrong entry size visible.
TEST_P(ObjectTree, EntryAddressFollowsTheLayout) {
    const layout l = GetParam();
    load_tree(l, START);
    for (int n : {1, 2, 200})
        EXPECT_EQ(get_object_address(static_cast<zword>(n)), entry_of(l, n)) << n;
    // Object 0 lies just before object 1, inside the defaults table.
    EXPECT_EQ(get_object_address(0), entry_of(l, 1) - l.entry_size);
}

TEST_P(ObjectTree, ReadingLinks) {
    const layout l = GetParam();
    load_tree(l, START);
    struct read_case {
        const char* what;
        void (*op)(zword);
        zword object;
        zword value;
    };
    const read_case cases[] = {
        {"get_child with children", load_child_object, 1, 2},
        {"get_child without children", load_child_object, 4, 0},
        {"get_sibling in the middle", load_next_object, 2, 3},
        {"get_sibling of the last child", load_next_object, 4, 0},
        {"get_parent of a child", load_parent_object, 5, 2},
        {"get_parent at the root", load_parent_object, 1, 0},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        const handler_result r = store_and_branch([&] { c.op(c.object); });
        EXPECT_EQ(r.value, c.value);
        // Reading a parent stores a value without a branch, while child and sibling also branch
        // when the object they found is not 0.
        if (c.op != load_parent_object) {
            EXPECT_EQ(r.branched, c.value != 0);
        }
    }
    EXPECT_TRUE(branches([] { compare_parent_object(5, 2); }));
    EXPECT_FALSE(branches([] { compare_parent_object(5, 1); }));
    EXPECT_TRUE(branches([] { compare_parent_object(1, 0); })); // a root is "in" 0
}

TEST_P(ObjectTree, RemoveAndInsert) {
    const layout l = GetParam();
    struct move_case {
        const char* what;
        int object;
        int destination; // 0: remove_obj
        tree expected;
    };
    // Inserting unlinks first and then puts the object in front. For 4 into 1, object 3 loses its
    // sibling 4, then 4 takes the old first child 2 as sibling and 1 gets 4 as child. In the last
    // case 6 must end with sibling 0, the old child of 5, and not with its stale 4.
    const move_case cases[] = {
        {"remove the first child: it keeps its children", 2, 0,
         {{{0, 0, 3}, {0, 0, 5}, {1, 4, 0}, {1, 0, 0}, {2, 0, 0}, {0, 4, 0}}}},
        {"remove a middle child", 3, 0,
         {{{0, 0, 2}, {1, 4, 5}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 4, 0}}}},
        {"remove the last child", 4, 0,
         {{{0, 0, 2}, {1, 3, 5}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 4, 0}}}},
        {"remove a root: not even its sibling changes", 6, 0, START},
        {"insert into the current parent moves it to the front", 4, 1,
         {{{0, 0, 4}, {1, 3, 5}, {1, 0, 0}, {1, 2, 0}, {2, 0, 0}, {0, 4, 0}}}},
        {"insert a subtree elsewhere", 2, 6,
         {{{0, 0, 3}, {6, 0, 5}, {1, 4, 0}, {1, 0, 0}, {2, 0, 0}, {0, 4, 2}}}},
        {"insert a root with a stale sibling into a childless object", 6, 5,
         {{{0, 0, 2}, {1, 3, 5}, {1, 4, 0}, {1, 0, 0}, {2, 0, 6}, {5, 0, 0}}}},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reloaded for each case, because the expected trees are all stated as changes from START
        // and not from the case before.
        load_tree(l, START);
        if (c.destination == 0)
            remove_object(static_cast<zword>(c.object));
        else
            insert_object(static_cast<zword>(c.object), static_cast<zword>(c.destination));
        EXPECT_EQ(current_tree(l), c.expected);
    }
}

TEST_P(ObjectTree, Attributes) {
    const layout l = GetParam();
    struct attribute_case {
        zword attribute;
        std::uint32_t byte;
        std::uint8_t bit;
    };
    // Attributes count from the top bit of the first byte: number n is in byte n / 8 under the
    // mask 0x80 >> (n % 8). So 31 is byte 3, mask 0x01. Number 47, byte 5, exists only where there
    // are six attribute bytes.
    std::vector<attribute_case> cases = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {31, 3, 0x01}};
    if (l.version > 3)
        cases.push_back({47, 5, 0x01});
    for (const attribute_case& c : cases) {
        SCOPED_TRACE(c.attribute);
        load_tree(l, START);
        const std::uint32_t entry = entry_of(l, 3);
        // The whole entry is kept, so the comparisons after setting and clearing also prove that
        // no neighbouring bit, link or property pointer changed.
        std::vector<std::uint8_t> before(memory.datap + entry, memory.datap + entry + l.entry_size);
        EXPECT_FALSE(branches([&] { test_attr(3, c.attribute); }));
        set_attr(3, c.attribute);
        std::vector<std::uint8_t> expected = before;
        expected[c.byte] |= c.bit;
        EXPECT_EQ(std::vector<std::uint8_t>(memory.datap + entry, memory.datap + entry + l.entry_size), expected);
        EXPECT_TRUE(branches([&] { test_attr(3, c.attribute); }));
        clear_attr(3, c.attribute);
        EXPECT_EQ(std::vector<std::uint8_t>(memory.datap + entry, memory.datap + entry + l.entry_size), before);
    }
    // Past the flags the numbering runs on into the parent field: object 2's
    // parent is 1, the lowest bit of that field's last byte.
    load_tree(l, START);
    // The parent field starts at byte 4 in V3, so its single byte holds numbers 32 to 39. In V5 it
    // is the word at bytes 6 and 7, numbers 48 to 63.
    const zword parent_low_bit = l.version <= 3 ? 39 : 63;
    EXPECT_TRUE(branches([&] { test_attr(2, parent_low_bit); }));
    EXPECT_FALSE(branches([&] { test_attr(2, parent_low_bit - 1); }));
}

// Object 0 is "nothing": no opcode reads or writes memory for it. Its entry
// would lie in the defaults table, filled here with set bits, so that any
// read of it shows up as a link or an attribute.
TEST_P(ObjectTree, ObjectZeroIsNothing) {
    const layout l = GetParam();
    story_image image = base_image(l);
    for (std::uint32_t a = OBJECTS; a < OBJECTS + l.defaults_size; ++a)
        image.byte(a, 0xFF);
    for (int n = 1; n <= OBJECT_COUNT; ++n)
        put_links(image, l, n, START[n - 1]);
    load_story(image);
    EXPECT_EQ(store_and_branch([] { load_parent_object(0); }).value, 0);
    for (void (*op)(zword) : {load_child_object, load_next_object}) {
        const handler_result r = store_and_branch([&] { op(0); });
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(r.branched);
    }
    // jin: nothing's parent is nothing, and no object's.
    EXPECT_TRUE(branches([] { compare_parent_object(0, 0); }));
    EXPECT_FALSE(branches([] { compare_parent_object(0, 1); }));
    EXPECT_FALSE(branches([] { test_attr(0, 0); }));
    // All of resident memory is compared and not just the six entries, since a stray write for
    // object 0 would land in the defaults table.
    const std::vector<std::uint8_t> before(memory.datap, memory.datap + memory.data_size);
    set_attr(0, 0);
    clear_attr(0, 1);
    remove_object(0);
    insert_object(0, 1);
    insert_object(2, 0); // moved into nothing: 2 stays where it is
    EXPECT_TRUE(std::vector<std::uint8_t>(memory.datap, memory.datap + memory.data_size) == before);
    EXPECT_EQ(current_tree(l), START);
}

// To unlink 4 the code has to walk the children of 1 until it finds the one whose sibling is 4.
// Both trees make that search fail, one by a chain that ends early, the other by one that never
// ends. EXPECT_EXIT runs its statement in a child process, so the tree loaded here survives it.
TEST_P(ObjectTree, DamagedTreeStops) {
    const layout l = GetParam();
    // 4 claims parent 1 but is missing from its children.
    tree missing = START;
    missing[2].sibling = 0;
    load_tree(l, missing);
    EXPECT_EXIT(remove_object(4), ::testing::ExitedWithCode(1), "Object tree damaged");

    // The children of 1 loop (2 -> 3 -> 2) without reaching 4.
    tree looped = START;
    looped[2].sibling = 2;
    load_tree(l, looped);
    EXPECT_EXIT(remove_object(4), ::testing::ExitedWithCode(1), "Object tree damaged");
}

// The number far is a division rounded up, plus 1 for counting from 1. With 20 bytes between
// object 1 and the end and 9-byte entries it would be (20 + 8) / 9 + 1 = 4: object 4 starts at
// byte 27, past the end, while object 3 starts at 18.
TEST_P(ObjectTree, ObjectsOutsideMemoryStop) {
    const layout l = GetParam();
    load_tree(l, START);
    // The first object whose entry starts past resident memory.
    const zword far =
        static_cast<zword>((RESIDENT - entry_of(l, 1) + l.entry_size - 1) / l.entry_size + 1);
    if (l.version > 3) { // the one before it starts inside, but its links do not fit
        EXPECT_EXIT(load_child_object(far - 1), ::testing::ExitedWithCode(1),
                    "outside story memory");
    }
    EXPECT_EXIT(load_parent_object(far), ::testing::ExitedWithCode(1), "outside story memory");
    EXPECT_EXIT(insert_object(2, far), ::testing::ExitedWithCode(1), "outside story memory");
    EXPECT_EXIT(set_attr(far, 0), ::testing::ExitedWithCode(1), "outside story memory");
    // A valid object with a huge attribute number must stop as well: 0xFFFF / 8 is 8191 bytes past
    // the entry, which already reaches RESIDENT, 8192, from any entry address above 0.
    EXPECT_EXIT(test_attr(1, 0xFFFF), ::testing::ExitedWithCode(1), "outside story memory");
}

TEST_P(ObjectTree, ObjectsInStaticMemoryAreReadButNotWritten) {
    const layout l = GetParam();
    load_tree(l, START);
    // The first object whose entry starts past dynamic memory, in the
    // resident part.
    const zword fixed =
        static_cast<zword>((DYNAMIC_END - entry_of(l, 1) + l.entry_size - 1) / l.entry_size + 1);
    // The read must succeed, because reads are bounded by the resident part; the writes that
    // follow are bounded by the end of dynamic memory and stop with a different message.
    EXPECT_EQ(store_and_branch([&] { load_parent_object(fixed); }).value, 0);
    const char* refused = "Fatal error: Attempted write out of data area";
    EXPECT_EXIT(insert_object(fixed, 1), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(set_attr(fixed, 0), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(clear_attr(fixed, 7), ::testing::ExitedWithCode(1), refused);
}

// The name function makes the cases end in V3 and V5 rather than in an index, and test filters use
// these names.
INSTANTIATE_TEST_SUITE_P(Layouts, ObjectTree, ::testing::Values(V3, V5),
                         [](const auto& test) {
                             // Appended, not "V" + ...: GCC 12 at -O3 warns
                             // falsely (-Wrestrict) on that form.
                             std::string name = "V";
                             name += std::to_string(test.param.version);
                             return name;
                         });

// The numbers 300 and 301 need a full word for each link; cut to a byte they would become 44 and
// 45. Entry 301 ends 126 + 301 * 14 = 4340 bytes past OBJECTS.
TEST(ObjectTreeWide, ObjectNumbersAbove255) {
    const layout l = V5;
    story_image image = base_image(l);
    put_links(image, l, 1, {0, 0, 0});
    put_links(image, l, 300, {0, 0, 0});
    put_links(image, l, 301, {0, 0, 0});
    image.word(0x0E, RESIDENT); // their entries lie in dynamic memory
    load_story(image);
    // Each insertion goes to the front, so the second one leaves 301 as first child with 300
    // behind it. Removing 300 then has to clear the sibling word of 301.
    insert_object(300, 1);
    insert_object(301, 1);
    EXPECT_EQ(links_of(l, 1), (links{0, 0, 301}));
    EXPECT_EQ(links_of(l, 301), (links{1, 300, 0}));
    EXPECT_EQ(links_of(l, 300), (links{1, 0, 0}));
    remove_object(300);
    EXPECT_EQ(links_of(l, 301), (links{1, 0, 0}));
    // A plain TEST has no fixture to do this, so the machine is reset by hand.
    reset_machine();
}

} // namespace
} // namespace corvek::test
