#pragma once
// The recording list: one entry per recording found by the scan.
//
// An entry's text is its date (characters 1 to 10), its time (11 to 18) and
// its full path (19 onward), all from the entry's exact path and last-write
// time. The exact path is kept as the bytes found on disk: readers that open
// or delete a file use it, never the shown text, which is cut at 255
// characters and shows a name that is not valid UTF-8 with replacement
// characters.
//
// Entries are immutable and kept once in a store that several lists share
// (the shown list and its scan-order copy), so a copy costs four bytes an
// entry. The store grows in blocks and never moves what it holds, so it never
// needs twice its size while it grows. An entry may be staged (kept in the
// store, not yet in the list) and placed later, so a scan can gather a
// drive's entries as it finds them and show them in its own order at once.
//
// As a model, an entry's display text is its text and its tool tip its whole
// path (WholePathText, never cut), as rich text that shows it verbatim.
//
// Two orders: as added (scan order) and sorted. Sorted is calendar order: by
// last-write time, oldest first, ties by the whole text with the letter case
// of a-z ignored, then byte order. In sorted mode added entries are placed in
// order.
//
// Thread: the owner's (the main thread in the window). A list is a QtCore
// model so a view can show it.

#include "ShownText.h"
#include "platform/FileDelete.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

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

class RecordingList : public QAbstractListModel {
    Q_OBJECT
public:
    // The most path characters a reader takes from an entry.
    static constexpr int kPathLimit = 255;
    // Where the path begins in an entry's text (counted from 0).
    static constexpr int kPathColumn = 18;

    explicit RecordingList(QObject* parent = nullptr);
    ~RecordingList() override;

    int count() const { return static_cast<int>(order_.size()); }

    QString text(int row) const;     // the whole entry text
    QString pathText(int row) const; // characters 19 onward, at most 255
    std::string_view exactPath(int row) const;
    int64_t lastWrite(int row) const;
    // Device, inode and last-write time as the scan saw them.
    platform::FileIdentity identity(int row) const;
    // The date and time columns (18 characters).
    QString dateTimeText(int row) const;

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
    void assign(const RecordingList& other);

    // Calendar order of two entries of this list.
    bool calendarLess(uint32_t a, uint32_t b) const;

    // The path texts (pathText) of the few entries that may be drawn
    // widest: those of the most estimated columns (EstimatedColumns). Kept
    // as entries are added, so that the widest line is found by measuring
    // these alone.
    QStringList widestPathTexts() const;

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Memory held by the entries (store and order), for the benchmark.
    size_t memoryBytes() const;

private:
    struct Store;
    std::shared_ptr<Store> store_;
    std::vector<uint32_t> order_; // indexes into store_
    WidestCandidates widest_;     // of the entries in order_, by their store indexes
    bool sorted_ = false;

    void sortOrder();
};
