#include "Scanner.h"

#include "platform/DateTimeText.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace {

using platform::EntryInfo;
using platform::EntryKind;
using platform::FolderEntry;
using platform::FolderLister;
using Clock = std::chrono::steady_clock;

// What the allocator adds to every block it hands out, counted in the budget.
constexpr int64_t kAllocOverhead = 16;

bool IsRecordingName(std::string_view name) {
    return MatchesExtension(name, "wav") || MatchesExtension(name, "mp3");
}

// One recording that a file pass found: what the scan saw of it, its
// identity too, so that a delete removes this file and no other that takes
// its name. The recordings of a folder are packed one after the other, each
// record followed by the name and padded to 8 bytes.
struct FoundRecording {
    int64_t lastWrite;
    uint64_t device;
    uint64_t inode;
    uint16_t nameLength;
    bool mp3;
};

constexpr size_t Padded(size_t n) {
    return (n + 7) & ~size_t{7};
}

// One folder of a walk, from the folder pass that found it until the scan
// has handed its recordings on to the list. It holds its own name only; a
// path is the chain of names up to the root.
struct FolderNode {
    enum : uint8_t { Waiting, Listed, Done };

    FolderNode(FolderNode* p, uint16_t length, ino_t ino)
        : parent(p), nameLength(length), inode(ino) {}

    FolderNode* const parent; // null for the root
    // The next subfolder of the parent in walk order: set by the parent's
    // worker before the parent is Listed.
    FolderNode* next = nullptr;
    // The first subfolder not yet handed on: set by this folder's worker
    // before Listed, then advanced by the collector only.
    FolderNode* firstChild = nullptr;
    // This folder's own recordings, packed; set by its worker before Done.
    std::unique_ptr<std::byte[]> files;
    uint32_t filesSize = 0;
    const uint16_t nameLength;
    std::atomic<uint8_t> state{Waiting}; // raised with release, read with acquire
    ino_t inode;                         // set before Listed

    // Guarded by the walk's descriptor lock.
    int fd = -1;
    int users = 0;   // openings that go through fd right now (or the walk's own hold on the root)
    int waiting = 0; // subfolders not yet opened
    int slot = -1;   // place in WalkState::open
    uint64_t lastUse = 0;

    const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

// State shared between a drive's walk threads and the scan that waits for
// them. Each walk thread holds a reference, so a scan may give a walk up and
// return while the walk goes on until it ends on its own.
struct WalkState : std::enable_shared_from_this<WalkState> {
    WalkState(FolderLister& l, std::string path, int64_t bytes, size_t open, int workers)
        : lister(l), rootPath(std::move(path)), budget(bytes), maxOpen(open),
          closeBatch(std::clamp<size_t>(open / 8, 1, 32)), threads(workers) {}
    ~WalkState();
    WalkState(const WalkState&) = delete;
    WalkState& operator=(const WalkState&) = delete;

    FolderLister& lister;
    const std::string rootPath;
    const int64_t budget;       // the most bytes of walk state
    const size_t maxOpen;       // the most folders kept open for later openings
    const size_t closeBatch;    // descriptors handed to an idle worker to close at once
    const int threads;          // the most workers of the walk
    FolderNode* root = nullptr; // the collector's; null once handed on

    // Written by the root's task before it queues a subfolder.
    dev_t device = 0;
    uint64_t mount = 0;
    bool wholeBatches = false;
    bool onMount = false; // subfolders are opened without a look first (openOnMount)

    std::atomic<int64_t> held{0};       // bytes of walk state now
    std::atomic<uint64_t> seen{0};      // entries seen by folder passes; the gauge
    std::atomic<uint64_t> activity{0};  // every finished look at an entry; the stall watch
    std::atomic<bool> abandoned{false}; // the scan gave the walk up

    std::mutex mutex;
    std::condition_variable cv;     // the scan waits for the end
    std::condition_variable work;   // workers wait for tasks or descriptors to close
    std::vector<FolderNode*> tasks; // guarded by mutex; a stack: depth first
    // Guarded by mutex: descriptors given back, closed by a worker that has
    // nothing to walk, so that the walk goes on meanwhile; at most two batches.
    std::vector<int> closing;
    int busy = 0; // guarded by mutex; workers running a task or closing
    // Guarded by mutex: workers started. One starts with the walk; more
    // start only when tasks wait that no idle worker takes, so that a chain
    // of single folders is walked by one thread alone, which closes what
    // it gives back itself (nobody is woken for it).
    int started = 0;
    bool done = false; // guarded by mutex

    std::mutex fdMutex;
    std::vector<FolderNode*> open; // guarded by fdMutex: the folders holding a descriptor
    uint64_t clock = 0;            // guarded by fdMutex
};

bool Reserve(WalkState& st, int64_t bytes) {
    if (st.held.fetch_add(bytes, std::memory_order_relaxed) + bytes > st.budget) {
        st.held.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void Release(WalkState& st, int64_t bytes) {
    st.held.fetch_sub(bytes, std::memory_order_relaxed);
}

// A node, its name and its places in the task stack and a subfolder list.
int64_t NodeCost(size_t nameLength) {
    return static_cast<int64_t>(sizeof(FolderNode) + nameLength + 1 + 2 * 2 * sizeof(void*)) +
           kAllocOverhead;
}

// A new node within the budget, or null.
FolderNode* MakeNode(WalkState& st, FolderNode* parent, std::string_view name, ino_t inode) {
    if (name.size() > 0xFFFF || !Reserve(st, NodeCost(name.size())))
        return nullptr;
    void* mem = ::operator new(sizeof(FolderNode) + name.size() + 1);
    auto* node = new (mem) FolderNode(parent, static_cast<uint16_t>(name.size()), inode);
    char* text = reinterpret_cast<char*>(node + 1);
    if (!name.empty())
        std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    return node;
}

void FreeNode(WalkState& st, FolderNode* node) {
    Release(st, NodeCost(node->nameLength));
    node->~FolderNode();
    ::operator delete(node);
}

WalkState::~WalkState() {
    for (FolderNode* n : open)
        lister.closeFolder(n->fd);
    for (int fd : closing)
        lister.closeFolder(fd);
    // Every node not handed on, without recursion: a chain may be very deep.
    FolderNode* n = root;
    while (n) {
        if (FolderNode* child = n->firstChild) {
            n->firstChild = nullptr;
            n = child;
            continue;
        }
        FolderNode* after = n->next ? n->next : n->parent;
        FreeNode(*this, n);
        n = after;
    }
}

// Descriptors that a walk thread gave back: kept in a small batch of the
// thread's own, closed together when it is full (with a call or two instead
// of a call a folder) or before the thread waits for work. A full batch goes
// to an idle walk thread instead, where one waits and fewer than two batches
// wait for it already, so the walk goes on meanwhile. Thread: each walk
// thread has its own; it is empty whenever the thread waits or ends.
std::vector<int>& OwnBatch() {
    thread_local std::vector<int> batch;
    return batch;
}

void CloseOwnBatch(WalkState& st) {
    std::vector<int>& batch = OwnBatch();
    if (!batch.empty()) {
        st.lister.closeFolders(batch);
        batch.clear();
    }
}

void PassOnOwnBatch(WalkState& st) {
    std::vector<int>& batch = OwnBatch();
    {
        std::lock_guard lock(st.mutex);
        const size_t waiting = st.closing.size();
        if (!st.done && st.busy < st.started && waiting + batch.size() <= 2 * st.closeBatch) {
            st.closing.insert(st.closing.end(), batch.begin(), batch.end());
            if (waiting < st.closeBatch && st.closing.size() >= st.closeBatch)
                st.work.notify_one();
            batch.clear();
            return;
        }
    }
    CloseOwnBatch(st);
}

// On a walk thread only.
void GiveBack(WalkState& st, int fd) {
    std::vector<int>& batch = OwnBatch();
    batch.push_back(fd);
    if (batch.size() >= st.closeBatch)
        PassOnOwnBatch(st);
}

// The open folders of a walk: a node keeps its descriptor while subfolders
// wait to be opened from it, within maxOpen; beyond that the least recently
// used that nobody is using gives its descriptor back, and a subfolder whose
// parent has none is opened down from its nearest open ancestor. Descriptors
// are closed after the lock is left: where the caller is a worker that walks
// on (handOver), through the caller's own batch; otherwise by the caller at
// once.
class Descriptors {
public:
    explicit Descriptors(WalkState& st, bool handOver = false) : st_(st), handOver_(handOver) {}
    ~Descriptors() {
        if (count_ == 0)
            return;
        if (handOver_) {
            for (size_t i = 0; i < count_; ++i)
                GiveBack(st_, at(i));
            return;
        }
        for (size_t i = 0; i < count_; ++i)
            st_.lister.closeFolder(at(i));
    }
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    // Makes `fd` the descriptor of `node`, used by the caller until unuse().
    // Needs the lock.
    void keep(FolderNode& node, int fd) {
        node.fd = fd;
        node.users = 1;
        node.lastUse = ++st_.clock;
        node.slot = static_cast<int>(st_.open.size());
        st_.open.push_back(&node);
        while (st_.open.size() > st_.maxOpen && evictOne()) {
        }
    }
    // Needs the lock.
    void use(FolderNode& node) {
        ++node.users;
        node.lastUse = ++st_.clock;
    }
    // Needs the lock.
    void unuse(FolderNode& node) {
        --node.users;
        closeIfUnneeded(node);
    }
    // Needs the lock.
    void closeIfUnneeded(FolderNode& node) {
        if (node.fd >= 0 && node.users == 0 && node.waiting == 0)
            drop(node);
    }
    // Needs the lock.
    void drop(FolderNode& node) {
        if (node.fd < 0)
            return;
        FolderNode* last = st_.open.back();
        st_.open[static_cast<size_t>(node.slot)] = last;
        last->slot = node.slot;
        st_.open.pop_back();
        closeLater(node.fd);
        node.fd = -1;
        node.slot = -1;
    }
    void closeLater(int fd) {
        if (count_ < kFew)
            few_[count_] = fd;
        else
            more_.push_back(fd);
        ++count_;
    }

private:
    int at(size_t i) const { return i < kFew ? few_[i] : more_[i - kFew]; }

    bool evictOne() {
        FolderNode* victim = nullptr;
        for (FolderNode* n : st_.open)
            if (n->users == 0 && (!victim || n->lastUse < victim->lastUse))
                victim = n;
        if (victim)
            drop(*victim);
        return victim != nullptr;
    }

    static constexpr size_t kFew = 4;
    WalkState& st_;
    const bool handOver_;
    int few_[kFew];
    size_t count_ = 0;
    std::vector<int> more_; // beyond the first few
};

// Refuses what a walk never needs (names beginning with "."; files that are
// not named like recordings) and, within the budget, keeps folders.
class ListingFilter final : public platform::EntryFilter {
public:
    explicit ListingFilter(WalkState& st) : st_(st) {}
    ~ListingFilter() { Release(st_, reserved_); }
    ListingFilter(const ListingFilter&) = delete;
    ListingFilter& operator=(const ListingFilter&) = delete;

    bool wholeBatches() const override { return st_.wholeBatches; }
    bool keep(std::string_view name, EntryKind kind) override {
        if (name.empty() || name[0] == '.')
            return false;
        if (IsRecordingName(name))
            return true; // found: it costs what the list needs for it anyway
        if (kind != EntryKind::Folder && kind != EntryKind::Unknown)
            return false;
        if (!Reserve(st_, Cost(name)))
            return false;
        reserved_ += Cost(name);
        return true;
    }
    // A folder entry kept for the folder pass has been looked at: its share
    // goes to the node made of it, if any.
    void done(const FolderEntry& e) {
        if (IsRecordingName(e.name))
            return;
        const int64_t cost = std::min(Cost(e.name), reserved_);
        Release(st_, cost);
        reserved_ -= cost;
    }

private:
    static int64_t Cost(std::string_view name) {
        return static_cast<int64_t>(2 * sizeof(FolderEntry) + name.size()) + kAllocOverhead;
    }

    WalkState& st_;
    int64_t reserved_ = 0;
};

// What a walk thread holds of a folder's parent when it opens the folder
// right after the parent's pass: nothing (a task from the stack), a use of
// the parent's kept descriptor, or the parent's descriptor itself, never
// kept, where the folder is the parent's only subfolder (a chain goes down
// without the descriptor lock).
struct ParentHold {
    enum Kind : uint8_t { None, Use, Own };
    Kind kind = None;
    int fd = -1; // for Own
};

class Walk {
public:
    // Opens a folder's own descriptor: the root by its path, any other
    // folder inside its parent, opened again from the nearest open ancestor
    // when the parent's descriptor was given back. Ends what `hold` holds.
    static int Open(WalkState& st, FolderNode& node, ParentHold hold) {
        if (!node.parent)
            return st.lister.openFolder(FolderLister::kNoParent, st.rootPath.c_str());
        if (hold.kind == ParentHold::Own) {
            const int fd = OpenInside(st, hold.fd, node.name());
            GiveBack(st, hold.fd);
            return fd;
        }
        thread_local std::vector<FolderNode*> chain;
        chain.clear();
        FolderNode* base = node.parent;
        if (hold.kind == ParentHold::None) {
            Descriptors fds(st, true);
            std::lock_guard lock(st.fdMutex);
            while (base && base->fd < 0) {
                chain.push_back(base);
                base = base->parent;
            }
            if (!base) { // cannot happen while the root holds its descriptor
                --node.parent->waiting;
                return -1;
            }
            fds.use(*base);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            FolderNode& step = **it;
            const int stepFd = OpenInside(st, base->fd, step.name());
            Descriptors fds(st, true);
            std::lock_guard lock(st.fdMutex);
            fds.unuse(*base);
            if (stepFd < 0) { // gone meanwhile: so are the folders below it
                --node.parent->waiting;
                fds.closeIfUnneeded(*node.parent);
                return -1;
            }
            if (step.fd >= 0) { // another worker opened it meanwhile
                fds.closeLater(stepFd);
                fds.use(step);
            } else {
                fds.keep(step, stepFd);
            }
            base = &step;
        }
        const int fd = OpenInside(st, base->fd, node.name());
        Descriptors fds(st, true);
        std::lock_guard lock(st.fdMutex);
        fds.unuse(*base);
        --node.parent->waiting;
        fds.closeIfUnneeded(*node.parent);
        return fd;
    }

    // Lists one folder, queues its subfolders but the first, looks at its
    // recordings. Returns the first subfolder, for the caller to walk next
    // with `hold` (what this pass leaves to its opening: a use of the kept
    // descriptor, or the descriptor itself for an only subfolder): a chain
    // of single folders goes down on one thread, without a hand-over.
    static FolderNode* Run(WalkState& st, FolderNode& node, ParentHold& hold) {
        const bool isRoot = node.parent == nullptr;
        const int fd = Open(st, node, hold);
        hold = {};
        if (fd < 0) {
            node.state.store(FolderNode::Done, std::memory_order_release);
            return nullptr;
        }
        bool kept = false; // fd is the node's, kept for its subfolders
        if (isRoot) {
            EntryInfo info;
            if (!st.lister.folderInfo(fd, info)) {
                st.lister.closeFolder(fd);
                node.state.store(FolderNode::Done, std::memory_order_release);
                return nullptr;
            }
            st.device = info.device;
            st.mount = info.mount;
            st.wholeBatches = info.wholeBatches;
            st.onMount = st.mount != 0 && st.lister.opensOnMount(fd);
            node.inode = info.inode;
            // The root keeps its descriptor until the scan is done with the
            // walk (a use that never ends): every reopening can start from it.
            Descriptors fds(st, true);
            std::lock_guard lock(st.fdMutex);
            fds.keep(node, fd);
            fds.use(node);
            kept = true;
        }

        ListingFilter filter(st); // gives the listing's share of the budget back at the end
        // Kept from folder to folder while small: most folders hold a few entries.
        thread_local std::vector<FolderEntry> entries;
        if (!st.lister.readEntries(fd, entries, &st.seen, &filter) ||
            st.abandoned.load(std::memory_order_relaxed))
            entries.clear();

        // Folder pass: every subfolder becomes a node and a task.
        thread_local std::vector<FolderNode*> subfolders;
        subfolders.clear();
        for (const FolderEntry& e : entries) {
            if (e.name[0] == '.' || (e.kind != EntryKind::Folder && e.kind != EntryKind::Unknown))
                continue;
            filter.done(e);
            // A folder that the opening itself keeps on the walk's mount needs
            // no look: one beyond it gives nothing when opened.
            ino_t inode = 0;
            if (!st.onMount || e.kind != EntryKind::Folder) {
                EntryInfo info;
                const bool known = st.lister.entryInfo(fd, e.name.c_str(), info);
                st.activity.fetch_add(1, std::memory_order_relaxed);
                if (!known || info.attributes <= 15 || info.attributes >= 23)
                    continue;
                if (info.device != st.device)
                    continue; // a mount point: another drive
                if (st.mount != 0 && info.mount != 0) {
                    if (info.mount != st.mount)
                        continue; // a bind mount inside the drive: a drive of its own
                } else if (IsAncestor(node, info.inode)) {
                    continue; // a bind mount of a folder into itself
                }
                inode = info.inode;
            }
            FolderNode* child = MakeNode(st, &node, e.name, inode);
            if (!child)
                continue; // beyond the budget: not walked
            if (!subfolders.empty())
                subfolders.back()->next = child;
            subfolders.push_back(child);
        }
        // An only subfolder, walked next on this thread, is opened with the
        // descriptor itself: nobody else opens anything through this folder.
        if (subfolders.size() > 1 || (kept && !subfolders.empty())) {
            Descriptors fds(st, true);
            std::lock_guard lock(st.fdMutex);
            node.waiting = static_cast<int>(subfolders.size());
            if (!kept)
                fds.keep(node, fd);
            kept = true;
        }
        FolderNode* first = subfolders.empty() ? nullptr : subfolders.front();
        node.firstChild = first;
        node.state.store(FolderNode::Listed, std::memory_order_release);
        if (subfolders.size() > 1) {
            int more = 0;
            {
                std::lock_guard lock(st.mutex);
                st.tasks.insert(st.tasks.end(), subfolders.rbegin(), subfolders.rend() - 1);
                const int idle = st.started - st.busy;
                more = std::min(st.threads - st.started,
                                std::max(0, static_cast<int>(st.tasks.size()) - idle));
                st.started += more;
                st.work.notify_all();
            }
            StartWorkers(st, more);
        }

        // File pass: names only; folders that match are listed too.
        thread_local std::vector<std::byte> packed;
        packed.clear();
        for (const FolderEntry& e : entries) {
            if (e.name[0] == '.' || !IsRecordingName(e.name))
                continue;
            EntryInfo info;
            const bool known = st.lister.entryInfo(fd, e.name.c_str(), info);
            st.activity.fetch_add(1, std::memory_order_relaxed);
            if (!known)
                continue; // vanished meanwhile
            const FoundRecording r{platform::EvenSeconds(info.lastWrite), uint64_t(info.device),
                                   uint64_t(info.inode), static_cast<uint16_t>(e.name.size()),
                                   MatchesExtension(e.name, "mp3")};
            const size_t at = packed.size();
            packed.resize(at + Padded(sizeof r + e.name.size()));
            std::memcpy(packed.data() + at, &r, sizeof r);
            std::memcpy(packed.data() + at + sizeof r, e.name.data(), e.name.size());
        }
        if (!packed.empty()) {
            node.files.reset(new std::byte[packed.size()]);
            std::memcpy(node.files.get(), packed.data(), packed.size());
            node.filesSize = static_cast<uint32_t>(packed.size());
        }
        if (!kept) {
            if (first)
                hold = {ParentHold::Own, fd};
            else
                GiveBack(st, fd);
        } else if (first) {
            hold = {ParentHold::Use}; // this pass's use goes on to the opening
        } else {
            Descriptors fds(st, true);
            std::lock_guard lock(st.fdMutex);
            fds.unuse(node);
        }
        node.state.store(FolderNode::Done, std::memory_order_release);
        entries.clear();
        if (entries.capacity() > 64)
            entries = {};
        return first;
    }

    // A worker: takes tasks, or closes the descriptors handed over, until
    // nothing is left and nothing is running.
    static void Worker(std::shared_ptr<WalkState> st) {
        thread_local std::vector<int> closing;
        std::unique_lock lock(st->mutex);
        const auto ready = [&] {
            return !st->tasks.empty() || st->closing.size() >= st->closeBatch || st->busy == 0 ||
                   st->done;
        };
        for (;;) {
            if (!ready() && !OwnBatch().empty()) { // nothing to do now: close what is held first
                lock.unlock();
                CloseOwnBatch(*st);
                lock.lock();
                continue;
            }
            st->work.wait(lock, ready);
            if (st->done)
                return;
            if (!st->tasks.empty()) {
                FolderNode* task = st->tasks.back();
                st->tasks.pop_back();
                ++st->busy;
                lock.unlock();
                ParentHold hold;
                while (task && !st->abandoned.load(std::memory_order_relaxed))
                    task = Run(*st, *task, hold);
                if (task && hold.kind == ParentHold::Own) // given up before the opening
                    GiveBack(*st, hold.fd);
                lock.lock();
                --st->busy;
            } else if (!st->closing.empty() && st->busy > 0) {
                closing.assign(st->closing.begin(), st->closing.end());
                st->closing.clear();
                ++st->busy;
                lock.unlock();
                st->lister.closeFolders(closing);
                lock.lock();
                --st->busy;
            }
            if (st->busy == 0 && st->tasks.empty()) { // nothing queued, nothing running: the end
                CloseOwnBatch(*st);
                st->lister.closeFolders(st->closing);
                st->closing.clear();
                st->done = true;
                st->cv.notify_all();
                st->work.notify_all();
                return;
            }
        }
    }

    // Starts the walk of `root` on `threads` threads of its own. Nothing of
    // the walk runs on the calling thread: not even the root's opening,
    // which may block on a drive that does not answer.
    static std::shared_ptr<WalkState> Start(FolderLister& lister, const std::string& root,
                                            int threads, size_t budget, size_t openLimit) {
        auto st = std::make_shared<WalkState>(lister, root, static_cast<int64_t>(budget),
                                              openLimit ? openLimit : MaxOpen(), threads);
        st->root = MakeNode(*st, nullptr, {}, 0);
        if (!st->root) {
            st->done = true;
            return st;
        }
        st->tasks.push_back(st->root);
        st->started = 1;
        std::thread(Worker, st).detach();
        return st;
    }

private:
    // Starts `count` more workers, already counted in `started`; those that
    // cannot be started are taken back (the others go on without them).
    static void StartWorkers(WalkState& st, int count) {
        for (int i = 0; i < count; ++i) {
            try {
                std::thread(Worker, st.shared_from_this()).detach();
            } catch (const std::system_error&) {
                std::lock_guard lock(st.mutex);
                st.started -= count - i;
                return;
            }
        }
    }

    // A subfolder of an open folder, on the walk's mount only.
    static int OpenInside(WalkState& st, int parent, const char* name) {
        return st.onMount ? st.lister.openOnMount(parent, name)
                          : st.lister.openFolder(parent, name);
    }

    static bool IsAncestor(const FolderNode& node, ino_t inode) {
        for (const FolderNode* n = &node; n; n = n->parent)
            if (n->inode == inode)
                return true;
        return false;
    }

    // Folders a walk keeps open: a small share of what the program may open.
    static size_t MaxOpen() {
        rlimit limit{};
        rlim_t soft = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            soft = limit.rlim_cur;
        return std::clamp<size_t>(static_cast<size_t>(soft / 8), 16, 256);
    }
};

// Hands the recordings of a walk on to the list in walk order (subfolders
// first, depth first, then the folder's own), as the walk finishes them, and
// frees each folder handed on. Runs on the scan's thread.
class Collector {
public:
    Collector(WalkState& st, Recordings& list) : st_(st), list_(list), at_(st.root) {
        dir_ = st.rootPath;
        if (dir_.empty() || dir_.back() != '/')
            dir_ += '/';
    }

    enum class Progress { Done, Waiting, OutOfTime };

    // Goes on until everything has been handed on (Done), the next folder in
    // walk order is still being walked (Waiting), or `until` has passed.
    // `walkOver`: the walk has ended (seen under the walk's lock), so no
    // walk thread keeps or drops descriptors any more.
    Progress advance(Clock::time_point until, bool walkOver = false) {
        unsigned steps = 0;
        while (at_) {
            if ((++steps & 63) == 0 && Clock::now() >= until)
                return Progress::OutOfTime;
            FolderNode& n = *at_;
            const uint8_t state = n.state.load(std::memory_order_acquire);
            if (state == FolderNode::Waiting)
                return Progress::Waiting;
            if (FolderNode* child = n.firstChild) {
                dir_.append(child->name(), child->nameLength);
                dir_ += '/';
                at_ = child;
                continue;
            }
            if (state != FolderNode::Done)
                return Progress::Waiting;
            handOn(n);
            at_ = n.parent;
            if (at_) {
                at_->firstChild = n.next;
                dir_.resize(dir_.size() - n.nameLength - 1);
            } else {
                st_.root = nullptr;
            }
            {
                Descriptors fds(st_);
                std::unique_lock lock(st_.fdMutex, std::defer_lock);
                if (!walkOver)
                    lock.lock();
                fds.drop(n);
            }
            FreeNode(st_, &n);
        }
        return Progress::Done;
    }

    std::vector<uint32_t> wav, mp3; // staged keys in walk order

private:
    void handOn(const FolderNode& n) {
        const std::byte* p = n.files.get();
        for (size_t off = 0; off < n.filesSize;) {
            FoundRecording r;
            std::memcpy(&r, p + off, sizeof r);
            const char* name = reinterpret_cast<const char*>(p + off + sizeof r);
            entry_.path.assign(dir_).append(name, r.nameLength);
            entry_.lastWrite = r.lastWrite;
            entry_.device = r.device;
            entry_.inode = r.inode;
            (r.mp3 ? mp3 : wav).push_back(list_.stage(entry_));
            off += Padded(sizeof r + r.nameLength);
        }
    }

    WalkState& st_;
    Recordings& list_;
    FolderNode* at_;  // the folder handed on next, or one on the way down to it
    std::string dir_; // the path of at_, ending with "/"
    RecordingEntry entry_{};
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

void RecordingScanner::scan(const std::vector<platform::DriveItem>& drives, Recordings& list,
                            ScanObserver& observer) {
    Gauge gauge(observer);
    gauge.setProgress(0);
    list.clear();

    const int n = static_cast<int>(drives.size());
    gauge.setMaximum(n > 0 ? (n - 1) * 20000 : 0);

    bool stopped = false;
    for (int i = 0; i < n && !stopped; ++i) {
        const platform::DriveItem& drive = drives[static_cast<size_t>(i)];
        if (!drive.floppy) {
            auto state =
                Walk::Start(lister_, drive.mountPoint, WalkThreads(), walkBudget_, openLimit_);
            Collector collector(*state, list);

            const int64_t base = gauge.progress();
            uint64_t lastSeen = 0;
            auto lastChange = Clock::now();
            bool finished = false;
            for (;;) {
                bool walked;
                {
                    std::unique_lock lock(state->mutex);
                    walked = state->cv.wait_for(lock, std::chrono::milliseconds(20),
                                                [&] { return state->done; });
                }
                const auto now = Clock::now();
                const bool collected = collector.advance(now + std::chrono::milliseconds(10),
                                                         walked) == Collector::Progress::Done;
                const uint64_t seen = state->seen.load(std::memory_order_relaxed);
                gauge.setProgress(base +
                                  static_cast<int64_t>(std::min<uint64_t>(seen, 1u << 30)) * 4);
                if (walked && collected) {
                    finished = true;
                    break;
                }
                const uint64_t activity = seen + state->activity.load(std::memory_order_relaxed);
                if (walked || activity != lastSeen) {
                    lastSeen = activity;
                    lastChange = now;
                } else if (now - lastChange >= stallTimeout_) {
                    break; // given up: the walk ends on its own
                }
                observer.idle();
                if (observer.stopRequested()) {
                    stopped = true;
                    break;
                }
            }

            if (!finished) {
                // Given up: what the WAV walk had listed before the folder
                // that stuck; the MP3 walk never came.
                state->abandoned = true;
                while (!stopped &&
                       collector.advance(Clock::now() + std::chrono::milliseconds(10)) ==
                           Collector::Progress::OutOfTime)
                    observer.idle();
                collector.mp3.clear();
            }
            // The walk of the MP3 entries comes after the walk of the WAV
            // entries; a drive given up during its WAV walk has no MP3 walk.
            std::vector<uint32_t>& keys = collector.wav;
            keys.insert(keys.end(), collector.mp3.begin(), collector.mp3.end());
            collector.mp3 = {};
            if (list.sorted() && keys.size() > 1) {
                // Sorting many entries takes longer than the observer may
                // wait: a thread sorts while the observer goes on.
                std::atomic<bool> sorting{true};
                std::thread sorter([&] {
                    list.sortKeys(keys);
                    sorting = false;
                });
                auto lastIdle = Clock::now();
                while (sorting) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (Clock::now() - lastIdle >= std::chrono::milliseconds(20)) {
                        observer.idle();
                        lastIdle = Clock::now();
                    }
                }
                sorter.join();
            }
            list.place(keys, list.sorted());
            keys = {};
            const int64_t left = gauge.maximum() - gauge.progress();
            gauge.setProgress(gauge.progress() + left / (n - i));
        }
        observer.driveDone(i);
    }
}
