/*
 * Keeps the entries in a store that only grows, and the list as order_, an array of 32-bit indexes
 * into it, so that sorting and copying move numbers and not paths. stage() writes an entry into
 * the store and place() puts its index into order_; append() does both. Changes to order_ run
 * between beginChange() and endChange(). assign() shares the other list's store, while clear()
 * takes a new one and leaves the old to the lists that still hold it.
 */
#include "Recordings.h"

#include "platform/DateTimeText.h"
#include "platform/FolderListing.h"

#include <algorithm>
#include <cstring>

struct Recordings::Store {
    struct Record {
        const char* path; // inside one of the path blocks
        uint32_t length;
        int64_t lastWrite;
        uint64_t device;
        uint64_t inode;
    };
    // Records and path bytes go into blocks that are never moved or resized.
    static constexpr uint32_t kRecordShift = 12; // 4096 records a block
    static constexpr uint32_t kRecordsPerBlock = 1u << kRecordShift;
    static constexpr size_t kPathBlock = size_t{1} << 20;

    std::vector<std::unique_ptr<Record[]>> recordBlocks;
    uint32_t count = 0;
    std::vector<std::unique_ptr<char[]>> pathBlocks;
    char* pathFree = nullptr; // the free rest of the last full-size path block
    size_t pathLeft = 0;
    size_t pathBytes = 0; // the size of every path block, for memoryBytes()

    // The high bits choose the block and the low 12 the slot: index 5000 is slot 904 of block 1.
    const Record& record(uint32_t i) const {
        return recordBlocks[i >> kRecordShift][i & (kRecordsPerBlock - 1)];
    }

    // The view points into a block that stays in place as the store grows, so it holds for as long
    // as some list keeps this store.
    std::string_view path(uint32_t i) const {
        const Record& r = record(i);
        return std::string_view(r.path, r.length);
    }

    char* pathSpace(size_t n) {
        // The null test matters when the first path is empty: 0 > 0 is false, and memcpy() must
        // not be given a null pointer.
        if (n > pathLeft || !pathFree) {
            // A path over 262144 bytes that does not fit the rest leaves the shared block in use.
            // Any other starts a new shared block and gives up the old rest, which is then less
            // than a quarter of a block.
            if (n > kPathBlock / 4) { // a long path gets a block of its own
                pathBlocks.emplace_back(new char[n]);
                pathBytes += n;
                return pathBlocks.back().get();
            }
            pathBlocks.emplace_back(new char[kPathBlock]);
            pathBytes += kPathBlock;
            pathFree = pathBlocks.back().get();
            pathLeft = kPathBlock;
        }
        char* at = pathFree;
        pathFree += n;
        pathLeft -= n;
        return at;
    }

    uint32_t add(const RecordingEntry& e) {
        // True at 0, 4096, 8192 and so on, so the last block is the one that `count` falls into.
        if ((count & (kRecordsPerBlock - 1)) == 0)
            recordBlocks.emplace_back(new Record[kRecordsPerBlock]);
        char* at = pathSpace(e.path.size());
        std::memcpy(at, e.path.data(), e.path.size());
        recordBlocks.back()[count & (kRecordsPerBlock - 1)] = {
            at, static_cast<uint32_t>(e.path.size()), e.lastWrite, e.device, e.inode};
        return count++;
    }

    size_t memoryBytes() const {
        return recordBlocks.size() * kRecordsPerBlock * sizeof(Record) + pathBytes;
    }
};

Recordings::Recordings() : store_(std::make_shared<Store>()) {}

Recordings::~Recordings() = default;

std::string_view Recordings::exactPath(int row) const {
    // Rows are not checked here: `row` must be from 0 to count() - 1.
    return store_->path(order_[row]);
}

int64_t Recordings::lastWrite(int row) const {
    return store_->record(order_[row]).lastWrite;
}

platform::FileIdentity Recordings::identity(int row) const {
    const Store::Record& r = store_->record(order_[row]);
    return {r.device, r.inode, r.lastWrite};
}

// Must order entries exactly as sortKeys() does, because place() merges ranges sorted there using
// this comparison.
bool Recordings::calendarLess(uint32_t a, uint32_t b) const {
    const auto& ra = store_->record(a);
    const auto& rb = store_->record(b);
    const int64_t ta = platform::EvenSeconds(ra.lastWrite);
    const int64_t tb = platform::EvenSeconds(rb.lastWrite);
    if (ta != tb)
        return ta < tb;
    return platform::CompareNames(store_->path(a), store_->path(b)) < 0;
}

void Recordings::sortKeys(std::vector<uint32_t>& entries) const {
    // Sorts keys that carry the time, so that most comparisons stay within
    // one array instead of reaching into the store.
    struct Key {
        int64_t time;
        uint32_t entry;
    };
    const Store& store = *store_;
    std::vector<Key> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys[i] = {platform::EvenSeconds(store.record(entries[i]).lastWrite), entries[i]};
    std::stable_sort(keys.begin(), keys.end(), [&store](const Key& a, const Key& b) {
        if (a.time != b.time)
            return a.time < b.time;
        return platform::CompareNames(store.path(a.entry), store.path(b.entry)) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        entries[i] = keys[i].entry;
}

void Recordings::sortOrder() {
    sortKeys(order_);
}

void Recordings::clear() {
    beginChange();
    // Keys staged before this point index the old store and must not be passed to place()
    // afterwards.
    store_ = std::make_shared<Store>();
    order_.clear();
    order_.shrink_to_fit();
    widest_.clear();
    endChange();
}

void Recordings::append(std::span<const RecordingEntry> entries) {
    if (entries.empty())
        return;
    std::vector<uint32_t> keys;
    keys.reserve(entries.size());
    for (const RecordingEntry& e : entries)
        keys.push_back(stage(e));
    place(keys);
}

uint32_t Recordings::stage(const RecordingEntry& entry) {
    // Another list may share the store: it only grows, so what that list
    // holds stays as it was.
    return store_->add(entry);
}

// `keys` must be indexes into the current store. inCalendarOrder is the caller's promise and is
// not checked; the merge below relies on it.
void Recordings::place(std::span<const uint32_t> keys, bool inCalendarOrder) {
    if (keys.empty())
        return;
    beginChange();
    const size_t first = order_.size();
    order_.reserve(first + keys.size());
    order_.insert(order_.end(), keys.begin(), keys.end());
    for (uint32_t k : keys)
        widest_.offer(store_->path(k), kPathLimit, k);
    if (sorted_) {
        if (!inCalendarOrder) {
            std::vector<uint32_t> added(order_.begin() + static_cast<std::ptrdiff_t>(first),
                                        order_.end());
            sortKeys(added);
            std::copy(added.begin(), added.end(),
                      order_.begin() + static_cast<std::ptrdiff_t>(first));
        }
        auto less = [this](uint32_t a, uint32_t b) { return calendarLess(a, b); };
        // Both parts are sorted by now. With times 10 and 30 in the list and 20 added, order_
        // holds 10, 30, 20 with `first` at 2, and the merge gives 10, 20, 30. Of equal entries,
        // those already in the list stay ahead.
        std::inplace_merge(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(first),
                           order_.end(), less);
    }
    endChange();
}

void Recordings::setSorted(bool on) {
    if (sorted_ == on)
        return;
    // Switching off leaves the entries in calendar order; the scan order comes back only through
    // assign() from a list that still has it.
    sorted_ = on;
    if (on) {
        beginChange();
        sortOrder();
        endChange();
    }
}

void Recordings::assign(const Recordings& other) {
    if (&other == this)
        return;
    beginChange();
    store_ = other.store_;
    order_ = other.order_;
    widest_ = other.widest_;
    // A sorted source hands over an order that is already right, so only one in scan order needs
    // the sort.
    if (sorted_ && !other.sorted_)
        sortOrder();
    endChange();
}

size_t Recordings::memoryBytes() const {
    // Lists that share a store each count it in full, so adding up their figures counts it more
    // than once.
    return store_->memoryBytes() + order_.capacity() * sizeof(uint32_t);
}

std::vector<std::string_view> Recordings::widestPaths() const {
    std::vector<std::string_view> out;
    for (uint32_t i : widest_.ids())
        out.push_back(store_->path(i));
    return out;
}
