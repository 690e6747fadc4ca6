/*
 * Runs the folder lister against real folders, links, pipes and mount points. One group of tests
 * looks at what a listing says: the order of names, the kind and attributes of entries, and which
 * entries a filter lets through. The other looks at descriptors: which paths may be opened, from a
 * parent descriptor or from kNoParent, and which are closed again. The lister comes from
 * SystemFolderLister(), and a descriptor it opens stays open until closeFolder or closeFolders is
 * given it.
 */
#include "platform/FolderListing.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

TEST(FolderListing, NameOrderIgnoresLatinCaseThenUsesBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Where two names are equal once folded, the raw bytes decide: "ab" against "AB" is false
    // because 'a' (0x61) comes after 'A' (0x41). The last row needs bytes compared as unsigned,
    // since 0xCE taken as a signed char would be negative and come before 'A'.
    const Case cases[] = {
        {"a", "B", true},         {"B", "a", false},   {"A", "a", true}, // equal folded: byte order
        {"a", "a", false},        {"ab", "AB", false}, {"x", "xy", true},
        {"Z", "_", true}, // folded 'Z' (0x5A) before '_' (0x5F)
        {"z", "_", true}, // 'z' folds to 'Z'
        {"\xce\xb1", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(FolderListing, EntriesComeSortedWithDotEntriesAndKinds) {
    TempDir t;
    t.file("b.wav");
    t.file("A.mp3");
    t.folder("c");
    ::symlink("/nowhere", (t / "d").c_str());
    const auto entries = ListFolder(t.path());
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.mp3", "b.wav", "c", "d"}));
    // By the list above, index 4 is "c" and index 5 is "d". The link's kind is its own and does
    // not depend on its target.
    EXPECT_EQ(entries[4].kind, EntryKind::Folder);
    EXPECT_EQ(entries[5].kind, EntryKind::Link);
}

TEST(FolderListing, AttributeMapping) {
    TempDir t;
    t.file("plain");
    t.file("locked");
    ::chmod((t / "locked").c_str(), 0444);
    t.file(".hidden");
    t.folder("dir");
    t.folder("rodir");
    ::chmod((t / "rodir").c_str(), 0555);
    t.folder(".hdir");
    ::symlink("dir", (t / "link").c_str());
    ::mkfifo((t / "fifo.wav").c_str(), 0644);

    struct Case {
        const char* name;
        uint32_t attr;
    };
    // Read-only follows from the missing write permission, for files (0444) and folders (0555)
    // alike, and hidden from the leading dot. "link" points to a folder but has no faDirectory, so
    // the attributes are those of the link and not of its target.
    const Case cases[] = {
        {"plain", 0},
        {"locked", faReadOnly},
        {".hidden", faHidden},
        {"dir", faDirectory},
        {"rodir", faDirectory | faReadOnly},
        {".hdir", faDirectory | faHidden},
        {"link", faReparsePoint},
        {"fifo.wav", 0},
    };
    auto& lister = SystemFolderLister();
    const int fd = lister.openFolder(FolderLister::kNoParent, t.path().c_str());
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        EntryInfo info;
        ASSERT_TRUE(lister.entryInfo(fd, c.name, info)) << c.name;
        EXPECT_EQ(info.attributes, c.attr) << c.name;
    }
    EntryInfo gone;
    EXPECT_FALSE(lister.entryInfo(fd, "missing", gone));
    lister.closeFolder(fd);
}

TEST(FolderListing, OpenRefusesLinksFilesAndMissingFolders) {
    TempDir t;
    t.folder("real");
    t.file("file");
    ::symlink("real", (t / "link").c_str());
    auto& lister = SystemFolderLister();
    const int parent = lister.openFolder(FolderLister::kNoParent, t.path().c_str());
    ASSERT_GE(parent, 0);
    // Both ways of opening a subfolder.
    for (const auto open : {&FolderLister::openFolder, &FolderLister::openOnMount}) {
        const int real = (lister.*open)(parent, "real");
        EXPECT_GE(real, 0);
        lister.closeFolder(real);
        // "link" leads to the very folder opened just above, so it is refused for being a link and
        // not for what lies behind it.
        for (const char* name : {"link", "file", "missing"})
            EXPECT_LT((lister.*open)(parent, name), 0) << name;
    }
    lister.closeFolder(parent);
    // A path the user gave is followed as given, a final link included.
    const int followed = lister.openFolder(FolderLister::kNoParent, (t / "link").c_str());
    EXPECT_GE(followed, 0);
    lister.closeFolder(followed);
    EXPECT_LT(lister.openFolder(FolderLister::kNoParent, (t / "file").c_str()), 0);
}

TEST(FolderListing, OpenOnMountRefusesTheSystemsOwnMountPoints) {
    auto& lister = SystemFolderLister();
    // Each is another mount below the root, which openFolder goes into and
    // openOnMount refuses.
    const int root = lister.openFolder(FolderLister::kNoParent, "/");
    ASSERT_GE(root, 0);
    EntryInfo top;
    // The root's own mount is the measure: only a name whose mount differs from it can show the
    // difference between the two ways of opening.
    ASSERT_TRUE(lister.folderInfo(root, top));
    for (const char* name : {"proc", "sys", "dev"}) {
        EntryInfo info;
        if (!lister.entryInfo(root, name, info) || info.mount == 0 || info.mount == top.mount)
            continue; // not a mount point here (a chroot without them)
        const int into = lister.openFolder(root, name);
        EXPECT_GE(into, 0) << name;
        lister.closeFolder(into);
        EXPECT_LT(lister.openOnMount(root, name), 0) << name;
    }
    lister.closeFolder(root);
}

TEST(FolderListing, UnreadableFolderGivesNoEntries) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TempDir t;
    t.folder("closed");
    t.file("closed/x.wav");
    ::chmod((t / "closed").c_str(), 0000);
    // A folder that can be read gives at least "." and "..", so an empty list means that the
    // reading failed.
    EXPECT_TRUE(ListFolder(t / "closed").empty());
}

TEST(FolderListing, FilterKeepsSomeEntriesCountsAllAndManyBatchesArriveWhole) {
    TempDir t;
    // Enough entries for several batches of the listing.
    for (int i = 0; i < 3000; ++i)
        t.file("many/entry-with-a-long-name-" + std::to_string(10000 + i) +
               (i % 7 ? ".txt" : ".wav"));
    // Keeps names that end in ".wav" with something before it; a bare ".wav" is dropped by the
    // size test. The public flag lets the same filter ask for either way of reading.
    class Filter final : public EntryFilter {
    public:
        bool whole = false;
        bool wholeBatches() const override { return whole; }
        bool keep(std::string_view name, EntryKind) override {
            return name.size() > 4 && name.substr(name.size() - 4) == ".wav";
        }
    };
    auto& lister = SystemFolderLister();
    const int fd = lister.openFolder(FolderLister::kNoParent, (t / "many").c_str());
    ASSERT_GE(fd, 0);
    EntryInfo info;
    ASSERT_TRUE(lister.folderInfo(fd, info));
    lister.closeFolder(fd);
    // Whole batches are asked for only if folderInfo reported them for this folder; elsewhere the
    // second pass repeats the first. Both must give the same entries. The folder is opened anew
    // for each pass, so neither depends on where the other left the descriptor's position.
    for (const bool whole : {false, info.wholeBatches}) {
        const int dir = lister.openFolder(FolderLister::kNoParent, (t / "many").c_str());
        Filter filter;
        filter.whole = whole;
        std::vector<FolderEntry> entries;
        std::atomic<uint64_t> seen{0};
        ASSERT_TRUE(lister.readEntries(dir, entries, &seen, &filter));
        lister.closeFolder(dir);
        EXPECT_EQ(seen.load(), 3002u) << whole; // ".", ".." and every file
        // i % 7 is 0 for 0, 7, ... 2996, which makes 2996 / 7 + 1 = 429 files with ".wav", the
        // last of them numbered 10000 + 2996. The count in seen also takes in what the filter
        // dropped.
        ASSERT_EQ(entries.size(), 429u) << whole;
        EXPECT_EQ(entries.front().name, "entry-with-a-long-name-10000.wav");
        EXPECT_EQ(entries.back().name, "entry-with-a-long-name-12996.wav");
    }
}

TEST(FolderListing, ClosingABatchClosesEachOfItsDescriptorsAndNoOther) {
    TempDir t;
    auto& lister = SystemFolderLister();
    // F_GETFD changes nothing and fails on a closed number. The answer holds only while nothing
    // new is opened, as a new descriptor could take a freed number.
    const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    // Batches as a walk gives them back: runs of consecutive numbers in any
    // order, with gaps held by descriptors that stay open, and more than one
    // sorted pass takes.
    for (const int count : {1, 8, 80, 200}) {
        std::vector<int> batch, kept;
        for (int i = 0; i < count; ++i) {
            const int fd = lister.openFolder(FolderLister::kNoParent, t.path().c_str());
            ASSERT_GE(fd, 0);
            (i % 5 == 2 ? kept : batch).push_back(fd);
        }
        std::reverse(batch.begin(), batch.end());
        // The -1 stands for a folder that failed to open, and must be passed over without ending
        // the pass. With count 200, 40 descriptors are kept, so the batch holds 160 and this one.
        batch.insert(batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2), -1);
        lister.closeFolders(batch);
        for (int fd : batch)
            EXPECT_TRUE(fd < 0 || !isOpen(fd)) << count << " " << fd;
        // These numbers lay in the gaps between the closed ones, so closing a range that ran
        // across a gap would show here.
        for (int fd : kept) {
            EXPECT_TRUE(isOpen(fd)) << count << " " << fd;
            lister.closeFolder(fd);
        }
    }
}
