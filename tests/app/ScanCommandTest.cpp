/*
 * Runs the sonivue program as a child command and checks what --scan prints, in what order and
 * with what exit status. The scan tests build a small tree in a temporary folder, pass folders of
 * it on the command line and read paths back out of the captured output. An entry is taken to be
 * 18 bytes of other text, the path, then one end byte: a newline, or NUL with -0. Status 0 stands
 * for success, 2 for a bad argument or option.
 */
#include "support/BadInput.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unistd.h>

namespace {

// args joins the command line as it stands, so callers put paths in single quotes and can append a
// redirection such as 2>&1 to find error text in out.
CommandResult Sonivue(const std::string& args) {
    return RunCommand(std::string(SONIVUE_BIN_DIR) + "/sonivue " + args);
}

} // namespace

TEST(ScanCommand, PrintsEntriesInScanOrderOrSortedOrNulEnded) {
    TempDir t;
    t.file("tree/b/new.wav");
    t.file("tree/a.mp3");
    t.file("tree/old.wav");
    // The times make the two orders differ: the scan gives b/new.wav, old.wav, a.mp3, while
    // sorting by time, oldest first, gives old.wav, a.mp3, b/new.wav.
    t.setTime("tree/b/new.wav", 2000000000);
    t.setTime("tree/a.mp3", 1500000000);
    t.setTime("tree/old.wav", 1000000000);

    // Expects each entry to be closed by end, the last one too.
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

    // The slash after the root must not show up doubled in the printed paths.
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
    // y goes before x, against name order, so sorted folders would fail here.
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

TEST(ScanCommand, PathsArePrintedByteForByteInBothModes) {
    TempDir t;
    const std::vector<std::string> names = badinput::HostileNames();
    std::vector<std::string> paths;
    for (const std::string& n : names)
        paths.push_back(t.file("r/" + n));
    const std::string root = t / "r";

    // With -0 every entry splits off whole: 18 columns, then the path.
    const CommandResult nul = Sonivue("--scan -0 '" + root + "'");
    EXPECT_EQ(nul.status, 0);
    // A multiset leaves the order open but still notices a path printed twice.
    std::multiset<std::string> got;
    for (size_t i = 0; i < nul.out.size();) {
        const size_t end = nul.out.find('\0', i);
        // Both checks guard the arithmetic below: npos + 1 would wrap to 0 and start the loop
        // over, and an entry shorter than 18 bytes would make the unsigned length wrap.
        ASSERT_NE(end, std::string::npos);
        ASSERT_GE(end - i, 18u);
        got.insert(nul.out.substr(i + 18, end - i - 18));
        i = end + 1;
    }
    EXPECT_EQ(got, std::multiset<std::string>(paths.begin(), paths.end()));

    // One a line: the same bytes, though a name holding a newline makes its
    // entry two lines (only -0 tells such names apart).
    const CommandResult lines = Sonivue("--scan '" + root + "'");
    EXPECT_EQ(lines.status, 0);
    size_t bytes = 0;
    for (const std::string& p : paths) {
        EXPECT_NE(lines.out.find(p + "\n"), std::string::npos) << p;
        // A path of 20 bytes adds 18 + 20 + 1 = 39. The exact total shows that nothing else was
        // printed.
        bytes += 18 + p.size() + 1;
    }
    EXPECT_EQ(lines.out.size(), bytes);
}

TEST(ScanCommand, FolderLinkIsFollowedOnceAndALinkToAnythingElseIsNamed) {
    TempDir t;
    t.file("real/a.wav");
    t.file("real/sub/b.wav");
    ::symlink("real", (t / "link").c_str());
    ::symlink("real/a.wav", (t / "filelink").c_str());
    ::symlink("nowhere", (t / "dangling").c_str());
    ::symlink("..", (t / "real/sub/up").c_str()); // below the argument, never followed

    struct Case {
        const char* arg;
        int status;
        std::vector<std::string> paths; // under the fixture folder
    };
    // A link to a folder gives the same paths with or without the slash, under the link's own name
    // and not under real/. Following "up" would add more paths and fail the comparison.
    const Case cases[] = {
        {"link", 0, {"/link/sub/b.wav", "/link/a.wav"}},
        {"link/", 0, {"/link/sub/b.wav", "/link/a.wav"}},
        {"filelink", 2, {}},
        {"dangling", 2, {}},
    };
    for (const Case& c : cases) {
        // With error text merged in, a stray message in a good case also breaks the path
        // comparison.
        const CommandResult r = Sonivue("--scan '" + (t / c.arg) + "' 2>&1");
        EXPECT_EQ(r.status, c.status) << c.arg;
        if (c.status != 0) {
            EXPECT_NE(r.out.find(t / c.arg), std::string::npos) << c.arg;
            continue;
        }
        std::vector<std::string> paths;
        for (size_t i = 0; i < r.out.size();) {
            const size_t end = r.out.find('\n', i);
            // Cuts the columns and the temporary folder's path. If that path has 10 bytes, the
            // entry for /link/sub/b.wav has 43 before its newline, and 43 - 18 - 10 leaves the 15
            // expected.
            paths.push_back(r.out.substr(i + 18 + t.path().size(), end - i - 18 - t.path().size()));
            i = end + 1;
        }
        EXPECT_EQ(paths, c.paths) << c.arg;
    }
}

TEST(ScanCommand, HelpVersionAndUsageError) {
    EXPECT_EQ(Sonivue("--help").status, 0);
    EXPECT_NE(Sonivue("--help").out.find("--scan"), std::string::npos);
    const CommandResult v = Sonivue("--version");
    EXPECT_EQ(v.status, 0);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(v.out.rfind("sonivue ", 0), 0u);
    // Only the status counts here; the redirection keeps the error text out of the test's own
    // output.
    EXPECT_EQ(Sonivue("--frobnicate 2>/dev/null").status, 2);
}
