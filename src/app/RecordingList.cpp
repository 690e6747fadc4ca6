#include "RecordingList.h"

#include "platform/DateTimeText.h"
#include "platform/FolderListing.h"

#include <algorithm>
#include <cstring>

struct RecordingList::Store {
    struct Record {
        uint64_t offset;
        uint32_t length;
        int64_t lastWrite;
        uint64_t device;
        uint64_t inode;
    };
    std::vector<char> paths; // all exact paths, back to back
    std::vector<Record> records;

    std::string_view path(uint32_t i) const {
        const Record& r = records[i];
        return std::string_view(paths.data() + r.offset, r.length);
    }

    uint32_t add(const RecordingEntry& e) {
        const uint64_t offset = paths.size();
        paths.insert(paths.end(), e.path.begin(), e.path.end());
        records.push_back(
            {offset, static_cast<uint32_t>(e.path.size()), e.lastWrite, e.device, e.inode});
        return static_cast<uint32_t>(records.size() - 1);
    }
};

RecordingList::RecordingList(QObject* parent)
    : QAbstractListModel(parent), store_(std::make_shared<Store>()) {}

RecordingList::~RecordingList() = default;

QString RecordingList::dateTimeText(int row) const {
    char buf[platform::DateTimeText::kDateWidth + platform::DateTimeText::kTimeWidth];
    platform::DateTimeText::System().format(lastWrite(row), buf);
    return QString::fromLatin1(buf, sizeof buf);
}

QString RecordingList::text(int row) const {
    return dateTimeText(row) + QString::fromUtf8(exactPath(row));
}

QString RecordingList::pathText(int row) const {
    return QString::fromUtf8(exactPath(row)).left(kPathLimit);
}

QStringList RecordingList::widestPathTexts() const {
    QStringList out;
    for (uint32_t i : widest_.ids()) {
        const std::string_view p = store_->path(i);
        out << QString::fromUtf8(p.data(), qsizetype(p.size())).left(kPathLimit);
    }
    return out;
}

std::string_view RecordingList::exactPath(int row) const {
    return store_->path(order_[row]);
}

int64_t RecordingList::lastWrite(int row) const {
    return store_->records[order_[row]].lastWrite;
}

platform::FileIdentity RecordingList::identity(int row) const {
    const Store::Record& r = store_->records[order_[row]];
    return {r.device, r.inode, r.lastWrite};
}

bool RecordingList::calendarLess(uint32_t a, uint32_t b) const {
    const auto& ra = store_->records[a];
    const auto& rb = store_->records[b];
    const int64_t ta = platform::EvenSeconds(ra.lastWrite);
    const int64_t tb = platform::EvenSeconds(rb.lastWrite);
    if (ta != tb)
        return ta < tb;
    return platform::CompareNames(store_->path(a), store_->path(b)) < 0;
}

void RecordingList::sortOrder() {
    // Sorts keys that carry the time, so that most comparisons stay within
    // one array instead of reaching into the store.
    struct Key {
        int64_t time;
        uint32_t entry;
    };
    std::vector<Key> keys(order_.size());
    for (size_t i = 0; i < order_.size(); ++i)
        keys[i] = {platform::EvenSeconds(store_->records[order_[i]].lastWrite), order_[i]};
    std::stable_sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
        if (a.time != b.time)
            return a.time < b.time;
        return platform::CompareNames(store_->path(a.entry), store_->path(b.entry)) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        order_[i] = keys[i].entry;
}

void RecordingList::clear() {
    beginResetModel();
    store_ = std::make_shared<Store>();
    order_.clear();
    order_.shrink_to_fit();
    widest_.clear();
    endResetModel();
}

void RecordingList::append(std::span<const RecordingEntry> entries) {
    if (entries.empty())
        return;
    // Another list may share the store: it only grows, so what that list
    // holds stays as it was.
    beginResetModel();
    const size_t first = order_.size();
    order_.reserve(first + entries.size());
    for (const RecordingEntry& e : entries) {
        const uint32_t i = store_->add(e);
        order_.push_back(i);
        widest_.offer(e.path, kPathLimit, i);
    }
    if (sorted_) {
        auto less = [this](uint32_t a, uint32_t b) { return calendarLess(a, b); };
        std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(first), order_.end(), less);
        std::inplace_merge(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(first),
                           order_.end(), less);
    }
    endResetModel();
}

void RecordingList::setSorted(bool on) {
    if (sorted_ == on)
        return;
    sorted_ = on;
    if (on) {
        beginResetModel();
        sortOrder();
        endResetModel();
    }
}

void RecordingList::assign(const RecordingList& other) {
    if (&other == this)
        return;
    beginResetModel();
    store_ = other.store_;
    order_ = other.order_;
    widest_ = other.widest_;
    if (sorted_ && !other.sorted_)
        sortOrder();
    endResetModel();
}

int RecordingList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RecordingList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row());
    if (role == Qt::ToolTipRole) {
        // Rich text, so that a name like "<b>.wav" shows as it is; it wraps
        // where the path allows.
        return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
            .arg(WholePathText(exactPath(index.row())).toHtmlEscaped());
    }
    return {};
}

size_t RecordingList::memoryBytes() const {
    return store_->paths.capacity() + store_->records.capacity() * sizeof(Store::Record) +
           order_.capacity() * sizeof(uint32_t);
}
