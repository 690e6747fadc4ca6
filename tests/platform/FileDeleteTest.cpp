#include "platform/FileDelete.h"

#include "support/BadInput.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

platform::FileIdentity Seen(const std::string& path) {
    platform::FileIdentity id;
    EXPECT_TRUE(platform::IdentityOf(path, id)) << path;
    return id;
}

// A file written some years ago, as recordings on a disk are: a file made
// at its path later differs from it by its time even where the system
// hands it the freed inode number.
std::string OldFile(const TempDir& t, const std::string& rel, const std::string& content = "x") {
    const std::string path = t.file(rel, content);
    t.setTime(rel, 1000000000);
    return path;
}

} // namespace

TEST(FileDelete, RemovesOnlyTheFileSeenAndKeepsFoldersAndReadOnlyFiles) {
    TempDir t;
    t.file("plain.wav", "x");
    t.file("kept/inside.wav", "x");
    t.folder("empty.wav");
    t.file("full.wav/inner.wav", "x");
    ::chmod(t.file("readonly.wav", "x").c_str(), 0444);
    t.file("target.wav", "x");
    ASSERT_EQ(::symlink((t / "target.wav").c_str(), (t / "link.wav").c_str()), 0);
    ASSERT_EQ(::symlink((t / "kept").c_str(), (t / "dirlink.wav").c_str()), 0);
    // Names as the disk may hold them: any byte but "/" and NUL; and one
    // that begins like the way up.
    std::vector<std::string> hostile = badinput::HostileNames();
    hostile.push_back("..wav");
    for (const std::string& name : hostile)
        t.file(name, "x");

    struct Case {
        std::string name;
        int result;
        bool gone;
    };
    std::vector<Case> cases = {
        {"plain.wav", 0, true},         {"empty.wav", EISDIR, false}, {"full.wav", EISDIR, false},
        {"readonly.wav", EROFS, false}, {"link.wav", 0, true},        {"dirlink.wav", 0, true},
    };
    for (const std::string& name : hostile)
        cases.push_back({name, 0, true});
    for (const Case& c : cases) {
        const std::string path = t / c.name;
        const platform::FileIdentity seen = Seen(path);
        // What is still the entry seen is there to delete; a folder never is.
        EXPECT_EQ(platform::StillThere(t.path(), path, seen), c.result != EISDIR) << c.name;
        EXPECT_EQ(platform::DeleteFile(t.path(), path, seen), c.result) << c.name;
        EXPECT_EQ(Exists(path), !c.gone) << c.name;
    }
    EXPECT_EQ(platform::DeleteFile(t.path(), t / "missing.wav", {}), ENOENT);
    EXPECT_EQ(platform::DeleteFile(t.path(), "", {}), ENOENT);
    // What the links and the folders held is all still there.
    EXPECT_TRUE(Exists(t / "target.wav"));
    EXPECT_TRUE(Exists(t / "kept/inside.wav"));
    EXPECT_TRUE(Exists(t / "full.wav/inner.wav"));
}

// What may happen to a listed file between the scan and the delete, and what
// then stays. Each fixture: the drive "d" with the listed file d/sub/sel.wav,
// a file of the same name outside the drive, and the change.
TEST(FileDelete, AnythingButTheFileSeenStays) {
    struct Case {
        const char* change;
        std::function<void(const TempDir&)> apply;
        std::vector<const char*> stay; // besides the outside file
    } cases[] = {
        {"a folder on the way replaced by a link to another folder",
         [](const TempDir& t) {
             ASSERT_EQ(::rename((t / "d/sub").c_str(), (t / "moved").c_str()), 0);
             ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "d/sub").c_str()), 0);
         },
         {"moved/sel.wav"}},
        {"a folder on the way replaced by a link to where it went",
         [](const TempDir& t) {
             ASSERT_EQ(::rename((t / "d/sub").c_str(), (t / "moved").c_str()), 0);
             ASSERT_EQ(::symlink((t / "moved").c_str(), (t / "d/sub").c_str()), 0);
         },
         {"moved/sel.wav"}},
        {"another file renamed onto the path",
         [](const TempDir& t) {
             ASSERT_EQ(::rename((t / "d/sub/sel.wav").c_str(), (t / "d/away.wav").c_str()), 0);
             t.file("d/sub/sel.wav", "newcomer");
         },
         {"d/away.wav", "d/sub/sel.wav"}},
        {"the file removed and a new one written at its path",
         [](const TempDir& t) {
             ASSERT_EQ(::unlink((t / "d/sub/sel.wav").c_str()), 0);
             t.file("d/sub/sel.wav", "newcomer");
         },
         {"d/sub/sel.wav"}},
        {"a link in place of the file",
         [](const TempDir& t) {
             ASSERT_EQ(::rename((t / "d/sub/sel.wav").c_str(), (t / "d/away.wav").c_str()), 0);
             ASSERT_EQ(::symlink((t / "d/away.wav").c_str(), (t / "d/sub/sel.wav").c_str()), 0);
         },
         {"d/away.wav", "d/sub/sel.wav"}},
        {"a folder in place of the file",
         [](const TempDir& t) {
             ASSERT_EQ(::rename((t / "d/sub/sel.wav").c_str(), (t / "d/away.wav").c_str()), 0);
             t.file("d/sub/sel.wav/inner.wav", "x");
         },
         {"d/away.wav", "d/sub/sel.wav/inner.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TempDir t;
        const std::string listed = OldFile(t, "d/sub/sel.wav");
        OldFile(t, "outside/sel.wav");
        const platform::FileIdentity seen = Seen(listed);
        ASSERT_TRUE(platform::StillThere(t / "d", listed, seen));
        c.apply(t);

        EXPECT_FALSE(platform::StillThere(t / "d", listed, seen));
        EXPECT_NE(platform::DeleteFile(t / "d", listed, seen), 0);
        EXPECT_TRUE(Exists(t / "outside/sel.wav"));
        for (const char* rel : c.stay)
            EXPECT_TRUE(Exists(t / rel)) << rel;
    }
}

TEST(FileDelete, ASecondDeleteOfAPathRemovesNothingNew) {
    TempDir t;
    const std::string path = OldFile(t, "d/sel.wav");
    const platform::FileIdentity seen = Seen(path);
    ASSERT_EQ(platform::DeleteFile(t / "d", path, seen), 0);
    ASSERT_FALSE(Exists(path));
    // Made at once, the newcomer may well get the freed inode number.
    t.file("d/sel.wav", "newcomer");
    EXPECT_EQ(platform::DeleteFile(t / "d", path, seen), ESTALE);
    EXPECT_EQ(ReadFileBytes(path), "newcomer");
}

TEST(FileDelete, TheWalkStartsAtTheRootAndFollowsNoLinkBelowIt) {
    TempDir t;
    const std::string real = OldFile(t, "real/d/sub/sel.wav");
    ASSERT_EQ(::symlink((t / "real").c_str(), (t / "via").c_str()), 0);
    const std::string viaLink = t / "via/d/sub/sel.wav";
    const platform::FileIdentity seen = Seen(real);
    // The root is opened as a walk of the drive opens it: folders before it
    // as the system finds them. Without a root, no link is followed at all.
    EXPECT_EQ(platform::DeleteFile("", viaLink, seen), ENOTDIR);
    EXPECT_EQ(platform::DeleteFile(t / "elsewhere", viaLink, seen), ENOTDIR);
    EXPECT_TRUE(Exists(real));
    EXPECT_EQ(platform::DeleteFile(t / "via/d", viaLink, seen), 0);
    EXPECT_FALSE(Exists(real));

    // A relative path from the current folder.
    const std::string other = OldFile(t, "real/rel.wav");
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    const int relative = platform::DeleteFile("", "real/rel.wav", Seen(other));
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(relative, 0);
    EXPECT_FALSE(Exists(other));
}

TEST(FileDelete, ReachesPathsBeyondTheSystemsPathLimit) {
    TempDir t;
    t.folder("d");
    struct stat st {};
    const std::string path = t.deepFile("d", std::string(250, 'p'), 18, "deep.wav", "x", &st);
    ASSERT_GE(path.size(), 4500u);
    const platform::FileIdentity seen{uint64_t(st.st_dev), uint64_t(st.st_ino), st.st_mtim.tv_sec};
    EXPECT_TRUE(platform::StillThere(t / "d", path, seen));
    EXPECT_EQ(platform::DeleteFile(t / "d", path, seen), 0);
    EXPECT_FALSE(platform::StillThere(t / "d", path, seen));
    EXPECT_EQ(platform::DeleteFile(t / "d", path, seen), ENOENT); // gone
}
