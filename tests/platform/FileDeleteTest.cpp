#include "platform/FileDelete.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(FileDelete, RemovesOnlyTheFileNamedAndKeepsFoldersAndReadOnlyFiles) {
    TempDir t;
    t.file("plain.wav", "x");
    t.file("kept/inside.wav", "x");
    t.folder("empty.wav");
    t.file("full.wav/inner.wav", "x");
    ::chmod(t.file("readonly.wav", "x").c_str(), 0444);
    t.file("target.wav", "x");
    ASSERT_EQ(::symlink((t / "target.wav").c_str(), (t / "link.wav").c_str()), 0);
    ASSERT_EQ(::symlink((t / "kept").c_str(), (t / "dirlink.wav").c_str()), 0);

    struct Case {
        const char* name;
        int result;
        bool gone;
    } cases[] = {
        {"plain.wav", 0, true},         {"empty.wav", EISDIR, false}, {"full.wav", EISDIR, false},
        {"readonly.wav", EROFS, false}, {"link.wav", 0, true},        {"dirlink.wav", 0, true},
        {"missing.wav", ENOENT, true},  {"", ENOENT, true},
    };
    for (const Case& c : cases) {
        const std::string path = *c.name ? t / c.name : std::string();
        EXPECT_EQ(platform::DeleteFile(path), c.result) << c.name;
        if (*c.name) {
            EXPECT_EQ(Exists(path), !c.gone) << c.name;
        }
    }
    // What the links and the folders held is all still there.
    EXPECT_TRUE(Exists(t / "target.wav"));
    EXPECT_TRUE(Exists(t / "kept/inside.wav"));
    EXPECT_TRUE(Exists(t / "full.wav/inner.wav"));
}
