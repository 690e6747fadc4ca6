/*
 * Feeds argument lists, without a program name, to ParseCli and checks that accepted ones yield
 * the expected options and refused ones yield no result but a message in the error string.
 */
#include "app/Cli.h"

#include <gtest/gtest.h>

using Mode = CliOptions::Mode;

TEST(Cli, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        std::vector<std::string> folders;
        bool sorted, nul;
    };
    // Options may come in either order, as -0 before --scan shows, and after -- a word is a folder
    // even with a leading dash: the fifth case has sorted false and "--sorted" among its folders.
    const Case cases[] = {
        {{}, Mode::Window, {}, false, false},
        {{"/a", "b"}, Mode::Window, {"/a", "b"}, false, false},
        {{"--scan"}, Mode::Scan, {}, false, false},
        {{"--scan", "--sorted", "-0", "x", "y"}, Mode::Scan, {"x", "y"}, true, true},
        {{"-0", "--scan", "--", "--sorted"}, Mode::Scan, {"--sorted"}, false, true},
        {{"--help"}, Mode::Help, {}, false, false},
        {{"--version"}, Mode::Version, {}, false, false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto o = ParseCli(c.args, error);
        // ASSERT ends the test here, since the checks below dereference the result.
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(o->mode, c.mode);
        EXPECT_EQ(o->folders, c.folders);
        EXPECT_EQ(o->sorted, c.sorted);
        EXPECT_EQ(o->nulEnded, c.nul);
    }
}

TEST(Cli, PlayOptions) {
    std::string error;
    const auto o =
        ParseCli({"--play", "x.wav", "--loop", "2", "--start", "1500", "--volume", "8192"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->mode, Mode::Play);
    EXPECT_EQ(o->file, "x.wav");
    EXPECT_EQ(o->loop, 2);
    EXPECT_EQ(o->startMs, 1500);
    EXPECT_EQ(o->volume, 8192);
}

TEST(Cli, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--scan", "--play", "x"},
        {"--sorted"},
        {"--play"},
        {"--play", "a", "b"},
        {"--play", "a", "--loop"},
        {"--play", "a", "--loop", "x"},
        {"--play", "a", "--loop", "-1"},
        {"--loop", "2"},
        {"--version", "x"},
    };
    for (const auto& args : bad) {
        // Fresh for each list, so a message left by an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(ParseCli(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}
