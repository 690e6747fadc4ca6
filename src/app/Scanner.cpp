#include "Scanner.h"

#include "platform/DateTimeText.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using platform::EntryInfo;
using platform::EntryKind;
using platform::FolderEntry;
using platform::FolderLister;

// One folder of a walk. Its subfolders and its own recordings are filled by
// the worker that lists it; the scan reads them after the walk, or, for a
// walk given up, up to the first folder that is not complete.
struct FolderNode {
    FolderNode* parent = nullptr;
    ino_t inode = 0;
    std::string path; // ending with "/"

    // Set before `listed` is raised (release), read after it (acquire).
    std::vector<std::unique_ptr<FolderNode>> children;
    // Set before `filesDone` is raised.
    std::vector<RecordingEntry> wav, mp3;

    std::atomic<bool> listed{false};    // the folder pass is over: children known
    std::atomic<bool> filesDone{false}; // the file pass is over
};

// An open folder shared by the tasks of its subfolders; closed when the last
// of them has opened its own.
struct OpenFolder {
    FolderLister& lister;
    int fd;
    OpenFolder(FolderLister& l, int f) : lister(l), fd(f) {}
    ~OpenFolder() { lister.closeFolder(fd); }
};

struct FolderTask {
    FolderNode* node;
    std::shared_ptr<OpenFolder> parent; // none for the root
    std::string name;                   // inside parent, or the root's path
};

// State shared between a drive's walk threads and the scan that waits for
// them. Each walk thread holds a reference, so a scan may give a walk up and
// return while the walk goes on until it ends on its own.
struct WalkState {
    WalkState(FolderLister& l) : lister(l) {}

    FolderLister& lister;
    dev_t device = 0; // written before the workers start
    FolderNode root;

    std::atomic<uint64_t> seen{0};      // entries seen by folder passes; the gauge
    std::atomic<uint64_t> activity{0};  // every finished look at an entry; the stall watch
    std::atomic<bool> abandoned{false}; // the scan gave the walk up

    std::mutex mutex;
    std::condition_variable cv;    // workers wait for tasks; the scan waits for the end
    std::vector<FolderTask> tasks; // guarded by mutex; a stack: depth first
    int busy = 0;                  // guarded by mutex; workers running a task
    bool done = false;             // guarded by mutex
};

class Walk {
public:
    // Lists one folder, queues its subfolders, looks at its recordings.
    static void Run(WalkState& st, FolderTask task) {
        FolderNode& node = *task.node;
        const int at = task.parent ? task.parent->fd : FolderLister::kNoParent;
        const int fd = st.lister.openFolder(at, task.name.c_str());
        task.parent.reset();
        if (fd < 0) {
            node.listed.store(true, std::memory_order_release);
            node.filesDone.store(true, std::memory_order_release);
            return;
        }
        auto open = std::make_shared<OpenFolder>(st.lister, fd);
        std::vector<FolderEntry> entries;
        if (!st.lister.readEntries(fd, entries, &st.seen) ||
            st.abandoned.load(std::memory_order_relaxed))
            entries.clear();

        // Folder pass: every subfolder becomes a task of its own.
        std::vector<FolderTask> subfolders;
        for (const FolderEntry& e : entries) {
            if (e.name[0] == '.')
                continue;
            if (e.kind != EntryKind::Folder && e.kind != EntryKind::Unknown)
                continue;
            EntryInfo info;
            const bool known = st.lister.entryInfo(fd, e.name.c_str(), info);
            st.activity.fetch_add(1, std::memory_order_relaxed);
            if (!known || info.attributes <= 15 || info.attributes >= 23)
                continue;
            if (info.device != st.device)
                continue; // a mount point: another drive
            if (IsAncestor(node, info.inode))
                continue; // a bind mount of a folder into itself
            auto child = std::make_unique<FolderNode>();
            child->parent = &node;
            child->inode = info.inode;
            child->path = node.path + e.name + "/";
            subfolders.push_back({child.get(), open, e.name});
            node.children.push_back(std::move(child));
        }
        node.listed.store(true, std::memory_order_release);
        if (!subfolders.empty()) {
            std::lock_guard lock(st.mutex);
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
                st.tasks.push_back(std::move(*it));
            st.cv.notify_all();
        }

        // File pass: names only; folders that match are listed too.
        for (const FolderEntry& e : entries) {
            if (e.name[0] == '.')
                continue;
            const bool isWav = MatchesExtension(e.name, "wav");
            const bool isMp3 = !isWav && MatchesExtension(e.name, "mp3");
            if (!isWav && !isMp3)
                continue;
            EntryInfo info;
            const bool known = st.lister.entryInfo(fd, e.name.c_str(), info);
            st.activity.fetch_add(1, std::memory_order_relaxed);
            if (!known)
                continue; // vanished meanwhile
            (isWav ? node.wav : node.mp3)
                .push_back({node.path + e.name, platform::EvenSeconds(info.lastWrite),
                            uint64_t(info.device), uint64_t(info.inode)});
        }
        node.filesDone.store(true, std::memory_order_release);
    }

    // A worker: takes tasks until none is left and none is running.
    static void Worker(std::shared_ptr<WalkState> st) {
        std::unique_lock lock(st->mutex);
        for (;;) {
            st->cv.wait(lock, [&] { return !st->tasks.empty() || st->busy == 0 || st->done; });
            if (st->done)
                return;
            if (st->tasks.empty()) { // nothing queued and nothing running: the walk is over
                st->done = true;
                st->cv.notify_all();
                return;
            }
            FolderTask task = std::move(st->tasks.back());
            st->tasks.pop_back();
            ++st->busy;
            lock.unlock();
            if (!st->abandoned.load(std::memory_order_relaxed))
                Run(*st, std::move(task));
            else
                task.parent.reset();
            lock.lock();
            --st->busy;
            if (st->busy == 0 && st->tasks.empty()) {
                st->done = true;
                st->cv.notify_all();
                return;
            }
        }
    }

    // Starts the walk of `root` on `threads` threads of its own.
    static std::shared_ptr<WalkState> Start(FolderLister& lister, const std::string& root,
                                            int threads) {
        auto st = std::make_shared<WalkState>(lister);
        st->root.path = root;
        if (st->root.path.empty() || st->root.path.back() != '/')
            st->root.path.push_back('/');
        EntryInfo info;
        const int fd = lister.openFolder(FolderLister::kNoParent, root.c_str());
        if (fd < 0 || !lister.folderInfo(fd, info)) {
            if (fd >= 0)
                lister.closeFolder(fd);
            st->root.listed = st->root.filesDone = true;
            st->done = true;
            return st;
        }
        lister.closeFolder(fd);
        st->device = info.device;
        st->root.inode = info.inode;
        st->tasks.push_back({&st->root, nullptr, root});
        for (int i = 0; i < threads; ++i)
            std::thread(Worker, st).detach();
        return st;
    }

    // The recordings of a walk in walk order: subfolders first, depth first,
    // then the folder's own. Stops at the first folder not yet complete and
    // returns false there.
    static bool Collect(FolderNode& node, std::vector<RecordingEntry>& wav,
                        std::vector<RecordingEntry>& mp3, bool moveOut) {
        if (!node.listed.load(std::memory_order_acquire))
            return false;
        for (const auto& child : node.children)
            if (!Collect(*child, wav, mp3, moveOut))
                return false;
        if (!node.filesDone.load(std::memory_order_acquire))
            return false;
        auto take = [moveOut](std::vector<RecordingEntry>& from, std::vector<RecordingEntry>& to) {
            if (moveOut)
                std::move(from.begin(), from.end(), std::back_inserter(to));
            else
                to.insert(to.end(), from.begin(), from.end());
        };
        take(node.wav, wav);
        take(node.mp3, mp3);
        return true;
    }

private:
    static bool IsAncestor(const FolderNode& node, ino_t inode) {
        for (const FolderNode* n = &node; n; n = n->parent)
            if (n->inode == inode)
                return true;
        return false;
    }
};

int WalkThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

// A scan's view of the gauge: clamped progress, as the bar gauge keeps it.
class Gauge {
public:
    explicit Gauge(ScanObserver& observer) : observer_(observer) {}

    void setMaximum(int max) {
        max_ = std::max(max, 0);
        progress_ = std::min(progress_, max_);
        observer_.gaugeChanged(progress_, max_);
    }
    void setProgress(int64_t p) {
        const int clamped = static_cast<int>(std::clamp<int64_t>(p, 0, max_));
        if (clamped != progress_) {
            progress_ = clamped;
            observer_.gaugeChanged(progress_, max_);
        }
    }
    int progress() const { return progress_; }
    int maximum() const { return max_; }

private:
    ScanObserver& observer_;
    int max_ = 0;
    int progress_ = 0;
};

} // namespace

bool MatchesExtension(std::string_view name, std::string_view ext) {
    if (name.size() < ext.size() + 2) // at least one character before the dot
        return false;
    const size_t dot = name.size() - ext.size() - 1;
    if (name[dot] != '.')
        return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = name[dot + 1 + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != ext[i])
            return false;
    }
    return true;
}

RecordingScanner::RecordingScanner(platform::FolderLister& lister) : lister_(lister) {}

RecordingScanner::WalkResult RecordingScanner::walk(const std::string& root) {
    auto st = Walk::Start(lister_, root, WalkThreads());
    {
        std::unique_lock lock(st->mutex);
        st->cv.wait(lock, [&] { return st->done; });
    }
    WalkResult r;
    Walk::Collect(st->root, r.wav, r.mp3, true);
    r.seen = st->seen.load();
    return r;
}

void RecordingScanner::scan(const std::vector<platform::DriveItem>& drives, RecordingList& list,
                            ScanObserver& observer) {
    Gauge gauge(observer);
    gauge.setProgress(0);
    list.clear();

    const int n = static_cast<int>(drives.size());
    gauge.setMaximum(n > 0 ? (n - 1) * 20000 : 0);

    for (int i = 0; i < n; ++i) {
        const platform::DriveItem& drive = drives[static_cast<size_t>(i)];
        if (!drive.floppy) {
            auto state = Walk::Start(lister_, drive.mountPoint, WalkThreads());

            const int64_t base = gauge.progress();
            uint64_t lastSeen = 0;
            auto lastChange = std::chrono::steady_clock::now();
            bool finished = false;
            for (;;) {
                {
                    std::unique_lock lock(state->mutex);
                    finished = state->cv.wait_for(lock, std::chrono::milliseconds(20),
                                                  [&] { return state->done; });
                }
                const uint64_t seen = state->seen.load(std::memory_order_relaxed);
                gauge.setProgress(base +
                                  static_cast<int64_t>(std::min<uint64_t>(seen, 1u << 30)) * 4);
                if (finished)
                    break;
                const auto now = std::chrono::steady_clock::now();
                const uint64_t activity = seen + state->activity.load(std::memory_order_relaxed);
                if (activity != lastSeen) {
                    lastSeen = activity;
                    lastChange = now;
                } else if (now - lastChange >= stallTimeout_) {
                    break; // given up: the walk ends on its own
                }
                observer.idle();
            }

            std::vector<RecordingEntry> wav, mp3;
            if (finished) {
                Walk::Collect(state->root, wav, mp3, true);
            } else {
                // Given up: what the WAV walk had listed before the folder
                // that stuck; the MP3 walk never came.
                state->abandoned = true;
                Walk::Collect(state->root, wav, mp3, false);
                mp3.clear();
            }
            // The walk of the MP3 entries comes after the walk of the WAV
            // entries; a drive given up during its WAV walk has no MP3 walk.
            list.append(wav);
            list.append(mp3);
            const int64_t left = gauge.maximum() - gauge.progress();
            gauge.setProgress(gauge.progress() + left / (n - i));
        }
        observer.driveDone(i);
    }
}
