// Deleting over random trees: whatever the user clicked and searched, a
// confirmed delete removes exactly the files that were selected at the last
// click and leaves every other entry of the tree as it was, byte for byte.
// Read-only files and folders with a recording's name are never removed.
//
// SONIVUE_DELETE_SEED chooses other trees; the seed is printed.

#include "PlayerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::MsgResult;

namespace {

// One entry of a tree as a listing and a read see it.
struct Node {
    char kind; // 'f' file, 'd' folder, 'o' other
    unsigned mode;
    std::string bytes; // files only
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

Tree Snapshot(const std::string& root) {
    Tree tree;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        const std::string path = e.path().string();
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
        tree[path] = {kind, unsigned(st.st_mode & 07777),
                      kind == 'f' ? ReadFileBytes(path) : std::string()};
    }
    return tree;
}

std::string Bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

template <class T>
const T& Pick(std::mt19937& rng, const std::vector<T>& v) {
    return v[rng() % v.size()];
}

// Builds a random tree of 1 to 3 drives in `t`: folders within folders,
// playable recordings, recording names with any bytes in them, read-only
// recordings, folders named like recordings (empty or not), files of other
// names; and one recording outside the drives. Returns the drives.
std::vector<std::string> BuildTree(const TempDir& t, std::mt19937& rng) {
    std::vector<std::string> drives;
    const int driveCount = 1 + int(rng() % 3);
    for (int d = 1; d <= driveCount; ++d) {
        const std::string drive = "d" + std::to_string(d);
        drives.push_back(t.folder(drive));
        std::vector<std::string> folders{drive};
        const int entries = 4 + int(rng() % 12);
        for (int i = 0; i < entries; ++i) {
            const std::string in = Pick(rng, folders) + "/";
            const std::string name = "n" + std::to_string(i);
            switch (rng() % 9) {
            case 0:
                folders.push_back(t.folder(in + name).substr(t.path().size() + 1));
                break;
            case 1:
            case 2:
                Recording(t, in + name + ".wav", 50 + rng() % 2000);
                break;
            case 3:
                t.file(in + name + Pick(rng, std::vector<std::string>{".wav", ".mp3", ".MP3"}),
                       Bytes(rng, rng() % 600));
                break;
            case 4: {
                const std::string path = Recording(t, in + name + ".wav", 100);
                EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
                break;
            }
            case 5:
                t.folder(in + name + ".wav");
                if (rng() % 2)
                    Recording(t, in + name + ".wav/inner.wav", 100);
                break;
            case 6:
                t.file(in + name +
                           Pick(rng, std::vector<std::string>{".txt", ".wav.txt", "wav", ".wv"}),
                       Bytes(rng, rng() % 100));
                break;
            default:
                Recording(t, in + name + ".mp3", 100); // a wave file by another name
                break;
            }
        }
    }
    Recording(t, "outside.wav", 100);
    return drives;
}

class WindowDeletePropertyTest : public PlayerWindowTest {
protected:
    std::vector<std::string> selectedPaths() const {
        std::vector<std::string> paths;
        for (int row : SelectedRows(*window))
            paths.emplace_back(window->recordings().exactPath(row));
        return paths;
    }

    // A search for a piece of an entry's name (or for nothing there),
    // going on through a random number of finds.
    void search(std::mt19937& rng) {
        const int count = window->recordings().count();
        std::string needle = "no such name";
        if (count > 0 && rng() % 4) {
            const std::string path(window->recordings().exactPath(int(rng() % unsigned(count))));
            const std::string name = path.substr(path.rfind('/') + 1);
            const size_t from = rng() % name.size();
            needle = name.substr(from, 1 + rng() % (name.size() - from));
        }
        window->skeim->setText(QString::fromStdString(needle));
        boxes.answers.assign(rng() % 4, MsgResult::Yes);
        QTest::mouseClick(window->SpeedButton5, Qt::LeftButton);
        boxes.answers.clear();
    }
};

} // namespace

TEST_F(WindowDeletePropertyTest, RemovesExactlyTheFilesSelectedAtTheLastClick) {
    constexpr int kRounds = 40;
    unsigned seed = 1789;
    if (const char* s = std::getenv("SONIVUE_DELETE_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    std::mt19937 rng(seed);
    size_t removed = 0, keptSelected = 0, entriesSeen = 0;
    int rounds = 0;

    for (int round = 0; round < kRounds && !HasFailure(); ++round, ++rounds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        TempDir t;
        const std::vector<std::string> drives = BuildTree(t, rng);
        open(drives);
        const int count = window->recordings().count();
        entriesSeen += size_t(count);
        if (rng() % 2)
            quiet(); // clicks only select; else each click plays what it can
        std::vector<std::string> atLastClick;
        const int clicks = count > 0 ? 1 + int(rng() % 6) : 0;
        for (int c = 0; c < clicks; ++c) {
            if (rng() % 3 == 0)
                search(rng);
            const unsigned m = rng() % 4;
            clickRow(int(rng() % unsigned(count)), m == 2   ? Qt::ControlModifier
                                                   : m == 3 ? Qt::ShiftModifier
                                                            : Qt::KeyboardModifiers{});
            atLastClick = selectedPaths();
        }
        // Searches after the last click move the current entry, not what goes.
        for (int s = int(rng() % 3); s > 0; --s)
            search(rng);
        takeBoxes();
        const Tree before = Snapshot(t.path());

        boxes.answers.push_back(MsgResult::Yes);
        QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
        window.reset(); // nothing holds a file of the tree any more

        Tree expected = before;
        for (const std::string& path : atLastClick) {
            const auto it = before.find(path);
            ASSERT_NE(it, before.end()) << path << " was listed but not in the tree";
            const bool writableFile = it->second.kind == 'f' && (it->second.mode & S_IWUSR);
            if (writableFile) {
                expected.erase(path);
                ++removed;
            } else {
                ++keptSelected;
            }
        }
        const Tree after = Snapshot(t.path());
        for (const auto& [path, node] : before) {
            const auto it = after.find(path);
            if (expected.count(path))
                EXPECT_TRUE(it != after.end() && it->second == node) << "changed: " << path;
            else
                EXPECT_TRUE(it == after.end()) << "not deleted: " << path;
        }
        EXPECT_EQ(after.size(), expected.size()) << "entries appeared";
    }
    std::printf("seed %u: %d rounds, %zu entries listed, %zu files deleted, %zu selected "
                "entries kept (read-only files, folders)\n",
                seed, rounds, entriesSeen, removed, keptSelected);
}
