// Packaging: a Release build installed into a prefix, the manual page, and
// the version they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "files/fileio.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

bool have(const std::string& tool) {
    return run_command({"sh", "-c", "command -v " + tool}).status == 0;
}

// The build a packager makes: Release, then cmake --install into a prefix.
TEST(Install, ReleaseBuildInstallsProgramAndManualPage) {
    const std::string build = temp_dir() + "/release-build";
    const std::string prefix = temp_dir() + "/prefix";
    const std::string jobs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    run_result r = run_command({CORVEK_CMAKE, "-S", source_path(""), "-B", build, "-G",
                                CORVEK_CMAKE_GENERATOR, "-DCMAKE_BUILD_TYPE=Release",
                                "-DCORVEK_WERROR=ON"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_command({CORVEK_CMAKE, "--build", build, "--target", "corvek", "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_command({CORVEK_CMAKE, "--install", build, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run_command({prefix + "/bin/corvek", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(VERSION_STRING), std::string::npos) << r.out;
    const std::string page = prefix + "/share/man/man6/corvek.6";
    ASSERT_TRUE(std::filesystem::is_regular_file(page));
    EXPECT_EQ(file_text(page), file_text(build + "/doc/corvek.6"));
}

// The version is written once, in project(): the program and the manual page
// take it from there, and the README must name the same.
TEST(Install, ManualPageAndReadmeNameTheProgramsVersion) {
    const std::string version = VERSION_STRING;
    EXPECT_NE(file_text(CORVEK_MANUAL_PAGE).find("\"" + version + "\" \"Games\"\n"), std::string::npos);
    const std::string readme = file_text(source_path("README.md"));
    const std::regex named("Corvek [0-9][0-9.]*[0-9]");
    int found = 0;
    for (auto m = std::sregex_iterator(readme.begin(), readme.end(), named); m != std::sregex_iterator();
         ++m, ++found)
        EXPECT_EQ(m->str(), version);
    EXPECT_GT(found, 0) << "the README names the version";
}

// The manual page renders without a warning and names every option.
TEST(Install, ManualPageRendersCleanly) {
    if (!have("groff"))
        GTEST_SKIP() << "groff is not installed";
    const std::string page = CORVEK_MANUAL_PAGE;
    run_result r = run_command({"groff", "-ww", "-z", "-man", page});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    r = run_command({"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", page});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "STREAM MODE",
                                "ENVIRONMENT", "FILES", "SCREEN AND COLOURS", "EXIT STATUS"})
        EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    for (const char* option : {"-l rows", "-c columns", "-r margin", "-t margin", "-m ", "-b ", "-s seed",
                               "-q ", "-v, --version", "-h, --help"})
        EXPECT_NE(r.out.find(std::string("\n       ") + option), std::string::npos) << option;
    for (const char* fact : {"INFOCOM_PATH", ".sav", ".qzl", ".scr", ".rec", ".zblorb"})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
}

} // namespace
} // namespace corvek::test
