#pragma once
// The recordings a scan found, in the list's order: one entry per recording,
// without the texts that show them (RecordingList.h adds those and makes the
// list a model a view can show). Needs no Qt, so the command line shares it.
//
// The exact path is kept as the bytes found on disk: readers that open or
// delete a file use it, never a shown text.
//
// Entries are immutable and kept once in a store that several lists share
// (the shown list and its scan-order copy), so a copy costs four bytes an
// entry. The store grows in blocks and never moves what it holds, so it never
// needs twice its size while it grows. An entry may be staged (kept in the
// store, not yet in the list) and placed later, so a scan can gather a
// drive's entries as it finds them and show them in its own order at once.
//
// Two orders: as added (scan order) and sorted. Sorted is calendar order: by
// last-write time, oldest first, ties by the whole text with the letter case
// of a-z ignored, then byte order. In sorted mode added entries are placed in
// order.
//
// Thread: the owner's (the main thread in the window).

#include "ShownColumns.h"
#include "platform/FileDelete.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RecordingEntry {
    std::string path;  // exact bytes
    int64_t lastWrite; // seconds since the epoch, UTC
    // The file's identity as the scan saw it, so that a delete removes this
    // file and no other that takes its name.
    uint64_t device = 0;
    uint64_t inode = 0;
};

class Recordings {
public:
    // The most path characters a reader takes from an entry.
    static constexpr int kPathLimit = 255;

    Recordings();
    virtual ~Recordings();
    Recordings(const Recordings&) = delete;
    Recordings& operator=(const Recordings&) = delete;

    int count() const { return static_cast<int>(order_.size()); }

    std::string_view exactPath(int row) const;
    int64_t lastWrite(int row) const;
    // Device, inode and last-write time as the scan saw them.
    platform::FileIdentity identity(int row) const;

    void clear();
    void append(std::span<const RecordingEntry> entries);
    // Keeps an entry in the store without showing it; returns its key for
    // place(). A later clear() drops what was staged and not placed.
    uint32_t stage(const RecordingEntry& entry);
    // Shows staged entries after the others, in the order of `keys` (in
    // sorted mode, in order: keys already in calendar order are merged only).
    void place(std::span<const uint32_t> keys, bool inCalendarOrder = false);
    // Puts keys of this list's store into calendar order. Reads the store
    // only, so it may run on another thread while nothing is added.
    void sortKeys(std::vector<uint32_t>& keys) const;
    bool sorted() const { return sorted_; }
    void setSorted(bool on);
    // Replaces the content with `other`'s entries, in its order (sorted when
    // this list is in sorted mode).
    void assign(const Recordings& other);

    // Calendar order of two entries of this list.
    bool calendarLess(uint32_t a, uint32_t b) const;

    // Memory held by the entries (store and order), for the benchmark.
    size_t memoryBytes() const;

protected:
    // Around every change of the content or its order; a model tells its
    // views here.
    virtual void beginChange() {}
    virtual void endChange() {}

    // The exact paths of the few entries whose first kPathLimit characters
    // may be drawn widest: those of the most estimated columns
    // (EstimatedColumns). Kept as entries are added.
    std::vector<std::string_view> widestPaths() const;

private:
    struct Store;
    std::shared_ptr<Store> store_;
    std::vector<uint32_t> order_; // indexes into store_
    WidestCandidates widest_;     // of the entries in order_, by their store indexes
    bool sorted_ = false;

    void sortOrder();
};
