#pragma once
// A file opened for reading by the decoder: a regular file only, opened
// without blocking, read by offset (so several readers of one file never
// disturb each other) and never beyond the size it had when opened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorive {

// What tells one version of a file from another: the same file with the
// same size and times is taken to hold the same bytes.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0; // ns
    bool operator==(const FileIdentity&) const = default;
};

class SourceFile {
public:
    // Opens `name`; a FIFO, device, folder or socket is refused before it is
    // opened (ZORIVE_ERR_NOT_REGULAR_FILE). Returns ZORIVE_OK or the error code.
    static int32_t Open(const std::string& name, std::shared_ptr<const SourceFile>* out);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    uint64_t size() const { return identity_.size; }
    const FileIdentity& identity() const { return identity_; }
    // Reads up to n bytes at `offset`, fewer only at the end of the file (or
    // when the file shrank). Returns the bytes read, or -1 after a read error.
    int64_t readAt(void* buffer, size_t n, uint64_t offset) const;

private:
    SourceFile(int fd, const FileIdentity& identity) : fd_(fd), identity_(identity) {}
    int fd_;
    FileIdentity identity_;
};

// A window of a file read in large blocks, for walking it a little at a time.
class FileWindow {
public:
    // A refill starts up to backMargin bytes before the offset asked for, for
    // readers that step back a little now and then.
    explicit FileWindow(const SourceFile& file, size_t blockSize = 1u << 20, size_t backMargin = 0);

    // Makes at least bytes [offset, offset + n) available and returns them:
    // *got tells how many bytes from offset on are there, n or more, fewer
    // only when the file ends first (0 after a read error, which failed()
    // then reports). n must not exceed the block size.
    const uint8_t* at(uint64_t offset, size_t n, size_t* got) {
        if (offset >= start_ && offset + n <= start_ + fill_) {
            *got = size_t(start_ + fill_ - offset);
            return reinterpret_cast<const uint8_t*>(block_.data()) + (offset - start_);
        }
        return refill(offset, n, got);
    }
    bool failed() const { return failed_; }
    size_t blockSize() const { return block_.size(); }

private:
    const uint8_t* refill(uint64_t offset, size_t n, size_t* got);

    const SourceFile& file_;
    std::string block_;
    uint64_t start_ = 0; // file offset of block_[0]
    size_t fill_ = 0;    // valid bytes in block_
    size_t backMargin_;
    bool failed_ = false;
};

} // namespace zorive
