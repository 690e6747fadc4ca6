/*
 * Opens a regular file and reads it by offset, either directly or through a block that moves along
 * with a reader. Open() takes the identity from the opened descriptor, and the size in it bounds
 * each later readAt(). A FileWindow describes its block by start_ and fill_; at() answers from it
 * and turns to refill() otherwise. SourceFile owns the descriptor, while a window only refers to
 * its file, which must outlive it.
 */
#include "SourceFile.h"

#include "abi/zorive32.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorive {

namespace {

int32_t ErrorOfErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ZORIVE_ERR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ZORIVE_ERR_ACCESS_DENIED;
    case ENOMEM:
        return ZORIVE_ERR_OUT_OF_MEMORY;
    default:
        return ZORIVE_ERR_OPEN;
    }
}

} // namespace

int32_t SourceFile::Open(const std::string& name, std::shared_ptr<const SourceFile>* out) {
    out->reset();
    // Look before opening: opening some devices has effects of its own.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return ErrorOfErrno(errno);
    if (!S_ISREG(st.st_mode))
        return ZORIVE_ERR_NOT_REGULAR_FILE;
    // O_NONBLOCK keeps this from waiting should the name have become a FIFO since the stat.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return ErrorOfErrno(errno);
    // The name may have been replaced by something else in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ZORIVE_ERR_NOT_REGULAR_FILE;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileIdentity id;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = uint64_t(st.st_size);
    id.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // The constructor is private, which rules out std::make_shared.
    out->reset(new SourceFile(fd, id));
    return ZORIVE_OK;
}

SourceFile::~SourceFile() {
    ::close(fd_);
}

int64_t SourceFile::readAt(void* buffer, size_t n, uint64_t offset) const {
    const uint64_t size = identity_.size;
    if (offset >= size)
        return 0;
    // Subtracting avoids overflow in offset + n. At offset 900 of 1000 bytes, a request for 200
    // becomes 100.
    if (n > size - offset)
        n = static_cast<size_t>(size - offset);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(buffer) + done, n - done,
                                  static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break; // the file shrank
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

FileWindow::FileWindow(const SourceFile& file, size_t blockSize, size_t backMargin) : file_(file) {
    // A small file needs no more than itself.
    constexpr uint64_t kSmallest = 16u << 10;
    // With 1 MiB blocks, a 100 KiB file gets 100 KiB and a 5 KiB file 16 KiB.
    if (blockSize > kSmallest && file.size() < blockSize)
        blockSize = size_t(file.size() < kSmallest ? kSmallest : file.size());
    // At least half the block is left for bytes from the offset on.
    backMargin_ = backMargin < blockSize / 2 ? backMargin : blockSize / 2;
    block_.resize(blockSize);
}

const uint8_t* FileWindow::refill(uint64_t offset, size_t n, size_t* got) {
    const auto* data = reinterpret_cast<const uint8_t*>(block_.data());
    const uint64_t end = start_ + fill_;
    const bool blockHasEnd = end >= file_.size(); // nothing more to read after it
    // A request running past the end is answered short, without another read, when the block
    // already reaches the end.
    if (offset < start_ || offset > end || (offset + n > end && !blockHasEnd)) {
        const uint64_t from = offset - (offset < backMargin_ ? offset : backMargin_);
        const int64_t r = file_.readAt(block_.data(), block_.size(), from);
        // The read may have overwritten the block, so the window is emptied before the error
        // check; old bytes are then never returned as valid.
        start_ = from;
        fill_ = 0;
        if (r < 0) {
            failed_ = true;
            *got = 0;
            return data;
        }
        fill_ = static_cast<size_t>(r);
    }
    if (offset > start_ + fill_) {
        *got = 0;
        return data;
    }
    *got = static_cast<size_t>(start_ + fill_ - offset);
    return data + (offset - start_);
}

} // namespace zorive
