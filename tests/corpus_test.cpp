// Whole stories run through the built program on pipes (the stream back-end):
// the bundled demo story, and the third-party corpus when it is beside the
// checkout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/machine.h"

namespace corvek::test {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool have_faketime() { return run_command({"sh", "-c", "command -v faketime"}).status == 0; }

TEST(Corpus, CzechReportsNoFailure) {
    struct czech_case {
        const char* file;
        const char* summary;
    };
    for (czech_case c : {czech_case{"czech.z3", "Passed: 349, Failed: 0, Print tests: 19"},
                         czech_case{"czech.z5", "Passed: 406, Failed: 0, Print tests: 19"}}) {
        SCOPED_TRACE(c.file);
        const std::string story = corpus_path(c.file);
        if (story.empty())
            GTEST_SKIP() << "corpus not beside the checkout";
        run_result r = run_command({corvek_binary(), story});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    }
}

// With the clock fixed at this time, restart seeds the generator so that the
// walkthrough survives the thief, the troll and the cyclops.
constexpr const char* ZORK_START_TIME = "@2026-12-20 12:00:00";

TEST(Corpus, ZorkWalkthroughScoresFullMarks) {
    const std::string story = corpus_path("zork1.z3");
    const std::string walkthrough = corpus_path("zork1.walkthrough");
    if (story.empty() || walkthrough.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    if (!have_faketime())
        GTEST_SKIP() << "faketime is not installed (scripts/setup installs it)";
    run_result r = run_command({"faketime", "-f", ZORK_START_TIME, corvek_binary(), story},
                               slurp(walkthrough));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Fatal error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Your score is 350"), std::string::npos) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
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
