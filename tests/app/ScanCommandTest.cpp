#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

CommandResult Sonivue(const std::string& args) {
    return RunCommand(std::string(SONIVUE_BIN_DIR) + "/sonivue " + args);
}

} // namespace

TEST(ScanCommand, PrintsEntriesInScanOrderOrSortedOrNulEnded) {
    TempDir t;
    t.file("tree/b/new.wav");
    t.file("tree/a.mp3");
    t.file("tree/old.wav");
    t.setTime("tree/b/new.wav", 2000000000);
    t.setTime("tree/a.mp3", 1500000000);
    t.setTime("tree/old.wav", 1000000000);

    auto lines = [](const std::string& out, char end) {
        std::vector<std::string> v;
        size_t i = 0;
        while (i < out.size()) {
            const size_t j = out.find(end, i);
            v.push_back(out.substr(i + 18, j - i - 18)); // the path column
            i = j + 1;
        }
        return v;
    };
    const std::string root = t / "tree";
    const CommandResult plain = Sonivue("--scan '" + root + "'");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(lines(plain.out, '\n'),
              (std::vector<std::string>{root + "/b/new.wav", root + "/old.wav", root + "/a.mp3"}));

    const CommandResult sorted = Sonivue("--scan --sorted '" + root + "/'");
    EXPECT_EQ(sorted.status, 0);
    EXPECT_EQ(lines(sorted.out, '\n'),
              (std::vector<std::string>{root + "/old.wav", root + "/a.mp3", root + "/b/new.wav"}));

    const CommandResult nul = Sonivue("--scan -0 '" + root + "'");
    EXPECT_EQ(nul.status, 0);
    EXPECT_EQ(std::count(nul.out.begin(), nul.out.end(), '\0'), 3);
    EXPECT_EQ(std::count(nul.out.begin(), nul.out.end(), '\n'), 0);
}

TEST(ScanCommand, FoldersStandForDrivesInTheGivenOrder) {
    TempDir t;
    t.file("x/1.wav");
    t.file("y/2.wav");
    const CommandResult r = Sonivue("--scan '" + (t / "y") + "' '" + (t / "x") + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.out.find("/y/2.wav"), r.out.find("/x/1.wav"));
}

TEST(ScanCommand, MissingFolderIsNamedWithStatus2) {
    TempDir t;
    const CommandResult r = Sonivue("--scan '" + (t / "absent") + "' 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(t / "absent"), std::string::npos);
}

TEST(ScanCommand, HelpVersionAndUsageError) {
    EXPECT_EQ(Sonivue("--help").status, 0);
    EXPECT_NE(Sonivue("--help").out.find("--scan"), std::string::npos);
    const CommandResult v = Sonivue("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("sonivue ", 0), 0u);
    EXPECT_EQ(Sonivue("--frobnicate 2>/dev/null").status, 2);
}
