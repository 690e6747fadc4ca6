/*
 * Checks that a FileReplacement leaves the path as it was until commit() succeeds. The tests write
 * new bytes through fd(), then either commit or let the object go out of scope, and judge the
 * result from the disk: the bytes at the path, the names in the folder, the mode. The end of the
 * object's life counts as much as commit(), since it has to clear away an uncommitted temporary
 * file.
 */
#include "platform/FileReplace.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sorted, because directory_iterator promises no order. It passes over "." and ".." but gives
// other dot names, so a leftover temporary file would show up here.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Write(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

} // namespace

TEST(FileReplace, TheFileIsTheOldOneUntilTheNewOneIsCommitted) {
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable);
        TempDir t;
        const std::string path = t.file("out.wav", "old");
        {
            platform::FileReplacement r(path, 0644);
            ASSERT_TRUE(r.made());
            EXPECT_EQ(r.tempPath().rfind(t / ".out.wav.", 0), 0u) << r.tempPath();
            ASSERT_TRUE(Write(r.fd(), "new, not yet"));
            EXPECT_EQ(ReadFileBytes(path), "old");
        } // given up
        EXPECT_EQ(ReadFileBytes(path), "old");
        EXPECT_EQ(Names(t.path()), std::vector<std::string>{"out.wav"});

        platform::FileReplacement r(path, 0640);
        ASSERT_TRUE(Write(r.fd(), "new"));
        ASSERT_TRUE(r.commit(durable));
        EXPECT_EQ(ReadFileBytes(path), "new");
        // r is still alive here, so it is commit() and not the destructor that must have left no
        // temporary name behind.
        EXPECT_EQ(Names(t.path()), std::vector<std::string>{"out.wav"});
        // The mode asked for, less the umask, as for any file made.
        const mode_t umask = ::umask(0);
        ::umask(umask);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask);
    }
}

TEST(FileReplace, ALinkAtTheNameIsReplacedAndWhatItPointsToIsNot) {
    TempDir t;
    const std::string target = t.file("elsewhere/kept.wav", "kept");
    t.folder("d");
    ASSERT_EQ(::symlink(target.c_str(), (t / "d/out.wav").c_str()), 0);
    platform::FileReplacement r(t / "d/out.wav", 0644);
    ASSERT_TRUE(Write(r.fd(), "new"));
    ASSERT_TRUE(r.commit(false));
    EXPECT_EQ(ReadFileBytes(target), "kept");
    // symlink_status looks at the entry itself, so a link still in place would fail even with a
    // regular file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "d/out.wav")));
    EXPECT_EQ(ReadFileBytes(t / "d/out.wav"), "new");
}

TEST(FileReplace, AFolderThatTakesNoFileFailsAtOnce) {
    TempDir t;
    platform::FileReplacement missing(t / "missing/out.wav", 0644);
    EXPECT_FALSE(missing.made());
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_FALSE(missing.commit(false));
    EXPECT_EQ(Names(t.path()), std::vector<std::string>{});
}
