#include "app/Scanner.h"
#include "app/RecordingList.h"
#include "platform/DateTimeText.h"
#include "support/BadInput.h"
#include "support/ForwardingLister.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using platform::DriveItem;
using platform::EntryInfo;
using platform::FolderEntry;
using platform::FolderLister;

namespace {

DriveItem Folder(const std::string& path) {
    DriveItem d;
    d.mountPoint = path;
    return d;
}

struct Recorder : ScanObserver {
    std::vector<std::pair<int, int>> gauge; // (progress, maximum) as reported
    std::vector<int> drives;
    std::vector<std::vector<std::string>> copies; // list contents after each drive item
    RecordingList* list = nullptr;

    void gaugeChanged(int p, int m) override { gauge.emplace_back(p, m); }
    void driveDone(int i) override {
        drives.push_back(i);
        std::vector<std::string> c;
        for (int r = 0; r < list->count(); ++r)
            c.emplace_back(list->exactPath(r));
        copies.push_back(c);
    }
};

std::vector<std::string> Paths(const RecordingList& list, const std::string& strip = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) {
        std::string p(list.exactPath(i));
        if (!strip.empty() && p.rfind(strip, 0) == 0)
            p = p.substr(strip.size());
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> Scan(const std::vector<DriveItem>& drives, RecordingList& list,
                              const std::string& strip, Recorder* rec = nullptr,
                              FolderLister& lister = platform::SystemFolderLister()) {
    Recorder local;
    Recorder& r = rec ? *rec : local;
    r.list = &list;
    RecordingScanner scanner(lister);
    scanner.scan(drives, list, r);
    return Paths(list, strip);
}

// The name of an open folder.
std::string NameOf(int fd) {
    char link[64], buf[8192];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return p.substr(p.rfind('/') + 1);
}

// Listing folder "b" blocks until the test lets it go.
class BlockingLister : public ForwardingLister {
public:
    std::mutex m;
    std::condition_variable cv;
    bool release = false, blocked = false, returned = false;
    std::atomic<int> open{0}; // folders open now
    int openFolder(int parent, const char* name) override {
        const int fd = real.openFolder(parent, name);
        open += fd >= 0;
        return fd;
    }
    void closeFolder(int folder) override {
        real.closeFolder(folder);
        open -= folder >= 0;
    }
    bool readEntries(int folder, std::vector<FolderEntry>& out, std::atomic<uint64_t>* progress,
                     platform::EntryFilter* filter) override {
        if (NameOf(folder) == "b") {
            std::unique_lock lock(m);
            blocked = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            returned = true;
            cv.notify_all();
        }
        return real.readEntries(folder, out, progress, filter);
    }
    bool isBlocked() {
        std::lock_guard lock(m);
        return blocked;
    }
    // Lets the listing go on and waits until the walk has closed every
    // folder: it uses the lister no more.
    void releaseAndWait() {
        {
            std::unique_lock lock(m);
            release = true;
            cv.notify_all();
            cv.wait(lock, [&] { return returned; });
        }
        while (open.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(Scanner, MatchesExtensionWithoutCase) {
    struct Case {
        const char* name;
        bool wav;
    };
    const Case cases[] = {{"a.wav", true},  {"A.WAV", true},  {"b.Wav", true}, {"x.wav.bak", false},
                          {"wav", false},   {".wav", false},  {"xwav", false}, {"a.wa", false},
                          {"a..wav", true}, {"a.wavx", false}};
    for (const Case& c : cases)
        EXPECT_EQ(MatchesExtension(c.name, "wav"), c.wav) << c.name;
}

TEST(Scanner, ScanOrderSubfoldersFirstThenOwnFilesWavBeforeMp3PerDrive) {
    TempDir t;
    t.file("d1/z.wav");
    t.file("d1/a.mp3");
    t.file("d1/B/c.WAV");
    t.file("d1/B/sub/deep.wav");
    t.file("d1/B/sub/deep.mp3");
    t.file("d1/a/x.Mp3");
    t.file("d1/a/y.wav");
    t.file("d1/notes.txt");
    t.file("d1/mp3");
    t.file("d2/only.mp3");
    t.file("d2/first.wav");

    RecordingList list;
    const auto paths = Scan({Folder(t / "d1"), Folder(t / "d2")}, list, t.path());
    const std::vector<std::string> expected = {
        // drive 1, WAV walk: a/ then B/ (B/sub/ before B's own), then own
        "/d1/a/y.wav", "/d1/B/sub/deep.wav", "/d1/B/c.WAV", "/d1/z.wav",
        // drive 1, MP3 walk
        "/d1/a/x.Mp3", "/d1/B/sub/deep.mp3", "/d1/a.mp3",
        // drive 2
        "/d2/first.wav", "/d2/only.mp3"};
    EXPECT_EQ(paths, expected);

    // A second scan replaces the whole list.
    EXPECT_EQ(Scan({Folder(t / "d2")}, list, t.path()),
              (std::vector<std::string>{"/d2/first.wav", "/d2/only.mp3"}));
}

TEST(Scanner, DotNamesLinksAndFoldersNamedLikeRecordings) {
    TempDir t;
    t.file("root/.hidden.wav");
    t.file("root/.dotdir/inside.wav");
    t.file("root/visible.wav");
    t.file("root/album.wav/track.mp3"); // a folder named like a recording
    t.folder("root/empty.MP3");
    t.file("root/target/t.wav");
    ::symlink("target", (t / "root/linkdir").c_str());           // never walked
    ::symlink("target/t.wav", (t / "root/link.wav").c_str());    // listed: names only
    ::symlink("..", (t / "root/target/up").c_str());             // a loop, never followed
    ::mkfifo((t / "root/pipe.wav").c_str(), 0644);               // listed, never opened
    badinput::MakeSpecialFiles(t.folder("root/special"), "mp3"); // listed by their names
    t.folder("root/ro");
    t.file("root/ro/r.wav");
    ::chmod((t / "root/ro").c_str(), 0555); // read-only folder: still walked

    RecordingList list;
    const auto paths = Scan({Folder(t / "root")}, list, t.path());
    const std::vector<std::string> expected = {"/root/ro/r.wav",
                                               "/root/target/t.wav",
                                               "/root/album.wav",
                                               "/root/link.wav",
                                               "/root/pipe.wav",
                                               "/root/visible.wav",
                                               "/root/album.wav/track.mp3",
                                               "/root/special/fifo.mp3",
                                               "/root/special/folder.mp3",
                                               "/root/special/socket.mp3",
                                               "/root/special/zero.mp3",
                                               "/root/empty.MP3"};
    EXPECT_EQ(paths, expected);
}

TEST(Scanner, EntryTextIsDateTimeThenPathAtColumn19) {
    TempDir t;
    t.file("r/a.wav");
    t.setTime("r/a.wav", 1797584527);
    RecordingList list;
    Scan({Folder(t / "r")}, list, {});
    ASSERT_EQ(list.count(), 1);
    const QString text = list.text(0);
    const auto& fmt = platform::DateTimeText::System();
    const std::string expected =
        fmt.date(1797584527) + fmt.time(1797584527) + t.path() + "/r/a.wav";
    EXPECT_EQ(text.toStdString(), expected);
    EXPECT_EQ(text.mid(RecordingList::kPathColumn).toStdString(), t.path() + "/r/a.wav");
    EXPECT_EQ(list.lastWrite(0), 1797584526); // even seconds
}

TEST(Scanner, GaugeArithmetic) {
    TempDir t;
    t.file("one/a.wav");   // one/: . .. a.wav  -> 3 entries
    t.file("two/s/b.mp3"); // two/: . .. s, two/s: . .. b.mp3 -> 6 entries
    t.folder("three");     // three/: . .. -> 2 entries

    {
        // Three items: maximum 40000; 4 units an entry (2 in each walk), then the end step.
        RecordingList list;
        Recorder rec;
        Scan({Folder(t / "one"), Folder(t / "two"), Folder(t / "three")}, list, {}, &rec);
        ASSERT_FALSE(rec.gauge.empty());
        EXPECT_EQ(rec.gauge.back().second, 40000);
        // After item 0: 12 units, then (40000 - 12) / 3 = 13329 -> 13341.
        // After item 1: 13341 + 24 = 13365, then (40000 - 13365) / 2 = 13317 -> 26682.
        // After item 2: 26682 + 8 = 26690, then (40000 - 26690) / 1 -> 40000.
        std::vector<int> values;
        for (auto [p, m] : rec.gauge)
            values.push_back(p);
        auto has = [&](int v) {
            return std::find(values.begin(), values.end(), v) != values.end();
        };
        EXPECT_TRUE(has(12));
        EXPECT_TRUE(has(13341));
        EXPECT_TRUE(has(13365));
        EXPECT_TRUE(has(26682));
        EXPECT_TRUE(has(26690));
        EXPECT_EQ(values.back(), 40000);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
    {
        // A floppy and one other drive: maximum 20000; the floppy is skipped
        // but still takes its list copy; the other ends at the maximum.
        RecordingList list;
        Recorder rec;
        DriveItem floppy = Folder(t / "one");
        floppy.floppy = true;
        Scan({floppy, Folder(t / "two")}, list, t.path(), &rec);
        EXPECT_EQ(rec.gauge.back(), std::make_pair(20000, 20000));
        EXPECT_EQ(rec.drives, (std::vector<int>{0, 1}));
        EXPECT_TRUE(rec.copies[0].empty());
        EXPECT_EQ(rec.copies[1], (std::vector<std::string>{t / "two/s/b.mp3"}));
        EXPECT_EQ(Paths(list, t.path()), (std::vector<std::string>{"/two/s/b.mp3"}));
    }
    {
        // A single item: maximum 0, no progress shown.
        RecordingList list;
        Recorder rec;
        Scan({Folder(t / "two")}, list, {}, &rec);
        for (auto [p, m] : rec.gauge) {
            EXPECT_EQ(m, 0);
            EXPECT_EQ(p, 0);
        }
    }
    {
        // A drive that cannot be listed still takes its end step.
        RecordingList list;
        Recorder rec;
        Scan({Folder(t / "missing"), Folder(t / "one")}, list, {}, &rec);
        std::vector<int> values;
        for (auto [p, m] : rec.gauge)
            values.push_back(p);
        EXPECT_NE(std::find(values.begin(), values.end(), 10000), values.end());
        EXPECT_EQ(values.back(), 20000);
    }
}

TEST(Scanner, StrangeNamesAreKeptExact) {
    TempDir t;
    const std::vector<std::string> names = badinput::HostileNames();
    for (const auto& n : names)
        t.file("r/" + n);
    RecordingList list;
    const auto paths = Scan({Folder(t / "r")}, list, t.path() + "/r/");
    std::set<std::string> got(paths.begin(), paths.end());
    std::set<std::string> want(names.begin(), names.end());
    EXPECT_EQ(got, want);
    for (int i = 0; i < list.count(); ++i) {
        if (list.exactPath(i).find("bad") != std::string_view::npos) {
            EXPECT_TRUE(list.text(i).contains(QChar(0xFFFD)));
        }
        if (list.exactPath(i).find("\xce\xb5") != std::string_view::npos) {
            EXPECT_TRUE(list.text(i).contains(QString::fromUtf8("\xce\xb5\xce\xbb.mp3")));
        }
        // Each entry carries the identity of its own file, for the delete.
        platform::FileIdentity now;
        ASSERT_TRUE(platform::IdentityOf(std::string(list.exactPath(i)), now));
        EXPECT_TRUE(platform::SameFile(list.identity(i), now)) << list.exactPath(i);
        EXPECT_NE(list.identity(i).inode, 0u);
    }
}

TEST(Scanner, PathsBeyond4096BytesAreReached) {
    TempDir t;
    // The whole path is longer than the system's path limit.
    const std::string part(200, 'd');
    struct stat st {};
    const std::string deep = t.deepFile("", part, 30, "deep.wav", {}, &st);
    std::string rel;
    for (int i = 0; i < 30; ++i)
        rel += "/" + part;

    RecordingList list;
    const auto paths = Scan({Folder(t.path())}, list, t.path());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], rel + "/deep.wav");
    EXPECT_EQ(list.exactPath(0), deep);
    EXPECT_GT(list.exactPath(0).size(), 4096u);
    EXPECT_EQ(list.pathText(0).size(), RecordingList::kPathLimit);
    EXPECT_EQ(list.identity(0).device, uint64_t(st.st_dev));
    EXPECT_EQ(list.identity(0).inode, uint64_t(st.st_ino));
}

TEST(Scanner, UnreadableFoldersAndDeviceFilesNamedLikeRecordings) {
    TempDir t;
    t.file("r/closed/hidden.wav");
    t.file("r/open/seen.wav");
    // A device named like a recording is listed by its name and never opened.
    const bool haveDevice = ::mknod((t / "r/null.wav").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

    // Listing "closed" fails (access denied, a dead network share).
    class Lister : public ForwardingLister {
    public:
        bool readEntries(int folder, std::vector<FolderEntry>& out, std::atomic<uint64_t>* progress,
                         platform::EntryFilter* filter) override {
            if (NameOf(folder) == "closed")
                return false;
            return real.readEntries(folder, out, progress, filter);
        }
    } lister;

    RecordingList list;
    std::vector<std::string> expected = {"/r/open/seen.wav"};
    if (haveDevice)
        expected.push_back("/r/null.wav");
    EXPECT_EQ(Scan({Folder(t / "r")}, list, t.path(), nullptr, lister), expected);
}

TEST(Scanner, VanishedFilesAndOtherFileSystemsAndBindLoopsAreSkipped) {
    TempDir t;
    t.file("r/gone.wav");
    t.file("r/kept.wav");
    t.file("r/mnt/other.wav");
    t.file("r/loop/l.wav");

    // gone.wav vanishes between listing and look; mnt/ is another file
    // system; loop/ is a bind mount of the walk's root into itself: a mount
    // of its own where the system tells mounts apart, else a folder that
    // claims the root's identity; where the opening itself stays on the
    // mount, both are refused when opened.
    enum Mode { MountsKnown, MountsUnknown, OpeningStaysOnMount };
    class Lister : public ForwardingLister {
    public:
        bool mountsKnown = true;
        bool onMount = false;
        ino_t rootInode = 0;
        bool opensOnMount(int folder) override { return onMount && real.opensOnMount(folder); }
        int openOnMount(int parent, const char* name) override {
            const std::string_view n(name);
            return n == "mnt" || n == "loop" ? -1 : real.openOnMount(parent, name);
        }
        bool entryInfo(int folder, const char* name, EntryInfo& out) override {
            if (std::string_view(name) == "gone.wav")
                return false;
            if (!real.entryInfo(folder, name, out))
                return false;
            if (std::string_view(name) == "mnt")
                out.device += 1;
            if (std::string_view(name) == "loop") {
                if (mountsKnown)
                    out.mount += 1;
                else
                    out.inode = rootInode;
            }
            if (!mountsKnown)
                out.mount = 0;
            return true;
        }
        bool folderInfo(int folder, EntryInfo& out) override {
            if (!real.folderInfo(folder, out))
                return false;
            if (!mountsKnown)
                out.mount = 0;
            return true;
        }
    };
    struct stat st {};
    ::stat((t / "r").c_str(), &st);
    for (const Mode mode : {MountsKnown, MountsUnknown, OpeningStaysOnMount}) {
        Lister lister;
        lister.mountsKnown = mode != MountsUnknown;
        lister.onMount = mode == OpeningStaysOnMount;
        lister.rootInode = st.st_ino;
        RecordingList list;
        EXPECT_EQ(Scan({Folder(t / "r")}, list, t.path(), nullptr, lister),
                  (std::vector<std::string>{"/r/kept.wav"}))
            << "mode " << mode;
    }
}

TEST(Scanner, StuckDriveIsGivenUpAndTheScanGoesOn) {
    TempDir t;
    t.file("d1/a/early.wav");
    t.file("d1/a/early.mp3");
    t.file("d1/b/never.wav");
    t.file("d1/c/late.wav");
    t.file("d1/own.wav");
    t.file("d2/next.wav");

    static BlockingLister lister; // outlives the walk that is given up

    RecordingList list;
    Recorder rec;
    rec.list = &list;
    RecordingScanner scanner(lister);
    scanner.setStallTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    scanner.scan({Folder(t / "d1"), Folder(t / "d2")}, list, rec);
    const auto took = std::chrono::steady_clock::now() - start;

    // Drive 1 keeps what its WAV walk had listed before it stuck; its MP3
    // walk never happened. Drive 2 is scanned in full.
    EXPECT_EQ(Paths(list, t.path()), (std::vector<std::string>{"/d1/a/early.wav", "/d2/next.wav"}));
    EXPECT_EQ(rec.gauge.back().first, rec.gauge.back().second);
    EXPECT_LT(took, std::chrono::seconds(20));

    EXPECT_TRUE(lister.isBlocked());
    lister.releaseAndWait();
}

TEST(Scanner, StopRequestEndsTheScanAtOnceAndLeavesTheDrivesAfter) {
    TempDir t;
    t.file("d1/a/early.wav");
    t.file("d1/b/never.wav");
    t.file("d2/next.wav");
    static BlockingLister lister; // outlives the walk that is stopped

    // Asks the scan to stop once the walk hangs in folder "b".
    struct Stopper : Recorder {
        BlockingLister* held = nullptr;
        bool stopRequested() override { return held->isBlocked(); }
    } rec;
    rec.held = &lister;
    RecordingList list;
    rec.list = &list;
    RecordingScanner scanner(lister);
    const auto start = std::chrono::steady_clock::now();
    scanner.scan({Folder(t / "d1"), Folder(t / "d2")}, list, rec);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, scanner.stallTimeout() / 2); // not given up: stopped
    EXPECT_EQ(rec.drives, std::vector<int>{0});
    const auto paths = Paths(list, t.path());
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/d2/next.wav"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/d1/b/never.wav"), 0);
    lister.releaseAndWait();
}

TEST(Scanner, ChainTwentyThousandFoldersDeepIsWalkedToItsBottom) {
    TempDir t;
    const std::string bottom = t.deepFile("deep", "d", 20000, "bottom.wav");
    t.file("deep/top.wav");
    RecordingList list;
    EXPECT_EQ(Scan({Folder(t / "deep")}, list, {}),
              (std::vector<std::string>{bottom, t / "deep/top.wav"}));
}

TEST(Scanner, WalkStateStaysWithinItsBudgetAndTheRestOfTheTreeIsWalked) {
    TempDir t;
    // One drive with a wide folder, one with a deep chain: both hold more
    // folders than a small budget.
    for (int i = 0; i < 300; ++i)
        t.file("w/a/s" + std::to_string(1000 + i) + "/x.wav");
    t.file("w/z/y.wav");
    t.deepFile("c", "d", 2000, "bottom.wav");
    t.file("c/top.wav");

    auto count = [](const std::vector<std::string>& paths, std::string_view part) {
        return std::count_if(paths.begin(), paths.end(), [&](const std::string& p) {
            return p.find(part) != std::string::npos;
        });
    };
    for (const size_t budget : {size_t{8} << 10, RecordingScanner::kWalkBudget}) {
        const bool small = budget < RecordingScanner::kWalkBudget;
        SCOPED_TRACE(small ? "small budget" : "default budget");
        RecordingScanner scanner;
        scanner.setWalkBudget(budget);
        RecordingList list;
        Recorder rec;
        rec.list = &list;
        scanner.scan({Folder(t / "w"), Folder(t / "c")}, list, rec);
        const auto paths = Paths(list, t.path());
        // The walk leaves out what does not fit and goes on with the rest.
        if (small) {
            EXPECT_GT(count(paths, "/x.wav"), 0);
            EXPECT_LT(count(paths, "/x.wav"), 300);
            EXPECT_EQ(count(paths, "bottom.wav"), 0);
        } else {
            EXPECT_EQ(count(paths, "/x.wav"), 300);
            EXPECT_EQ(count(paths, "bottom.wav"), 1);
        }
        EXPECT_EQ(count(paths, "/w/z/y.wav"), 1);
        EXPECT_EQ(count(paths, "/c/top.wav"), 1);
        // Walk order, here name order within each drive.
        const auto second = std::find_if(paths.begin(), paths.end(), [](const std::string& p) {
            return p.rfind("/c/", 0) == 0;
        });
        EXPECT_TRUE(std::is_sorted(paths.begin(), second));
        EXPECT_TRUE(std::is_sorted(second, paths.end()));
    }
}

TEST(Scanner, FoldersBeyondTheOpenLimitAreOpenedAgainFromAnAncestor) {
    TempDir t;
    // A comb: each folder of a spine 100 deep holds the next step (a/s/,
    // where a/ holds s/ alone, so it is opened with its parent's descriptor
    // and never keeps its own) and a folder with a recording (z/), so the
    // walk comes back to every level and opens again through the a/ folders.
    std::string spine = "r";
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        t.file(spine + "/z/r.wav");
        expected.insert(expected.begin(), "/" + spine + "/z/r.wav");
        spine += "/a/s";
    }
    t.folder(spine);

    // Counts the folders open at once, opened with a look first or not.
    class CountingLister : public ForwardingLister {
    public:
        bool onMount = false;
        std::atomic<int> open{0}, most{0};
        int openFolder(int parent, const char* name) override {
            return counted(real.openFolder(parent, name));
        }
        bool opensOnMount(int folder) override { return onMount && real.opensOnMount(folder); }
        int openOnMount(int parent, const char* name) override {
            return counted(real.openOnMount(parent, name));
        }
        void closeFolder(int folder) override {
            if (folder >= 0)
                --open;
            real.closeFolder(folder);
        }

    private:
        int counted(int fd) {
            if (fd >= 0) {
                const int now = ++open;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
            }
            return fd;
        }
    };

    for (const bool onMount : {false, true}) {
        CountingLister lister;
        lister.onMount = onMount;
        RecordingScanner scanner(lister);
        scanner.setOpenFolderLimit(8);
        RecordingList list;
        Recorder rec;
        rec.list = &list;
        scanner.scan({Folder(t / "r")}, list, rec);
        EXPECT_EQ(Paths(list, t.path()), expected) << onMount;
        // The limit, what the walk threads hold while they open folders and
        // what waits for a worker to close it.
        EXPECT_LE(lister.most.load(), 8 + 3 * 8 + 1) << onMount;
        EXPECT_EQ(lister.open.load(), 0) << onMount;
    }
}
