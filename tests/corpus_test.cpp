// Whole stories run through the built program on pipes (the stream back-end):
// the bundled demo story, and the third-party corpus when it is beside the
// checkout.
#include <gtest/gtest.h>

#include <string>

#include "support/machine.h"

namespace corvek::test {
namespace {

// CZECH runs its checks without input and ends with a summary; a
// conforming run fails none of them.
struct czech_case {
    const char* file;
    const char* performed;
    const char* summary;
};

void PrintTo(const czech_case& c, std::ostream* os) { *os << c.file; }

class Czech : public ::testing::TestWithParam<czech_case> {};

TEST_P(Czech, ReportsNoFailure) {
    const std::string story = corpus_path(GetParam().file);
    if (story.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    run_result r = run_command({corvek_binary(), story});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(GetParam().performed), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(GetParam().summary), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Expected"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, Czech,
    ::testing::Values(
        czech_case{"czech.z3", "Performed 368 tests.", "Passed: 349, Failed: 0, Print tests: 19"},
        czech_case{"czech.z4", "Performed 386 tests.", "Passed: 367, Failed: 0, Print tests: 19"},
        czech_case{"czech.z5", "Performed 425 tests.", "Passed: 406, Failed: 0, Print tests: 19"},
        czech_case{"czech.z8", "Performed 425 tests.", "Passed: 406, Failed: 0, Print tests: 19"}),
    [](const auto& test) {
        std::string name = test.param.file;
        return name.substr(name.size() - 2);
    });

// With this seed the walkthrough survives the thief, the troll and the
// cyclops (scripts/bench replays it with the same one).
constexpr const char* ZORK_SEED = "12";

TEST(Corpus, ZorkWalkthroughScoresFullMarksTheSameWayEveryTime) {
    const std::string story = corpus_path("zork1.z3");
    const std::string walkthrough = corpus_path("zork1.walkthrough");
    if (story.empty() || walkthrough.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    run_result r = run_command({corvek_binary(), "-s", ZORK_SEED, story}, file_text(walkthrough));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Fatal error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Your score is 350"), std::string::npos) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const run_result again = run_command({corvek_binary(), "-s", ZORK_SEED, story}, file_text(walkthrough));
    EXPECT_TRUE(again.out == r.out) << "a second run with the same seed differs";
}

TEST(Demo, WalkthroughWinsTheGame) {
    const std::string input =
        "e\ntake can\nw\nn\ntake matches\nu\nx lamp\nput can in lamp\nlight lamp\n";
    run_result r = run_command({corvek_binary(), source_path("stories/demo.z5")}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("THE LAST LAMP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You pour the oil into the reservoir."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the lamp roars into light"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 out of a possible 3"), std::string::npos) << r.out;
}

} // namespace
} // namespace corvek::test
