/*
 * Reads regular files and walks their RIFF chunks through a position the object keeps itself.
 * Transfers end in readAt, which passes an explicit offset to pread, so pos_ alone says where the
 * next read starts. Seeking and ascending move pos_ without touching the buffered window; read
 * then checks whether pos_ falls inside it. A chunk walk descends into a chunk, reads its data,
 * then ascends with the same chunk info to reach the next sibling.
 */
#include "platform/MMIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FOURCC StringToFOURCC(std::string_view Text) {
    // Unused places keep their blank: "AB" gives 0x20204241.
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < Text.size(); ++i)
        c[i] = Text[i];
    return MakeFOURCC(c[0], c[1], c[2], c[3]);
}

std::string FOURCCToString(FOURCC Code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((Code >> (8 * i)) & 0xFF);
    return s;
}

std::unique_ptr<MMIOFile> MMIOFile::Open(const std::string& name, uint32_t flags, int* error) {
    auto fail = [error](int code) {
        if (error)
            *error = code;
        return std::unique_ptr<MMIOFile>();
    };
    if (!(flags & MMIO_OPEN_READ) || name.empty())
        return fail(MMIO_ERR_BADPARAM);
    // Non-blocking, so that a FIFO or a device cannot hold the open; the type
    // is checked on the open descriptor, before anything is read.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(MMIO_ERR_CANNOTOPEN);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(MMIO_ERR_CANNOTOPEN);
    }
    // Non-blocking mode matters only for the open, so a failure to clear it is not treated as an
    // error.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The object owns the descriptor from here on; if setBuffer fails below, the destructor closes
    // it.
    std::unique_ptr<MMIOFile> file(new MMIOFile(fd, flags, st.st_size));
    if (flags & MMIO_OPEN_ALLOCBUF) {
        if (file->setBuffer(MMIO_DEFAULT_BUFFER) != MMIO_OK)
            return fail(MMIO_ERR_OUTOFMEMORY);
    }
    if (error)
        *error = MMIO_OK;
    return file;
}

MMIOFile::MMIOFile(int fd, uint32_t flags, int64_t size) : fd_(fd), flags_(flags), size_(size) {}

MMIOFile::~MMIOFile() {
    ::close(fd_);
}

// When fstat fails, the last known size is given back, so the result may be out of date.
int64_t MMIOFile::currentSize() {
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        size_ = st.st_size;
    return size_;
}

int32_t MMIOFile::readAt(int64_t offset, char* to, int32_t count) {
    for (;;) {
        const ssize_t n = ::pread(fd_, to, size_t(count), off_t(offset));
        if (n >= 0)
            return int32_t(n);
        if (errno != EINTR)
            return -1;
    }
}

// With the default buffer, reading 8 bytes at 0 fills 8192. A read of 10000 then copies the 8184
// left, refills at 8192 and copies the last 1816.
int32_t MMIOFile::read(void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr))
        return -1;
    char* to = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int32_t want = count - done;
        if (pos_ >= bufferStart_ && pos_ < bufferStart_ + bufferFill_) {
            const int32_t at = int32_t(pos_ - bufferStart_);
            const int32_t n = std::min(want, bufferFill_ - at);
            std::memcpy(to + done, buffer_.data() + at, size_t(n));
            done += n;
            pos_ += n;
            continue;
        }
        // Without a buffer its size is 0, so this branch takes every read and the refill below
        // never sees an empty vector.
        if (want >= int32_t(buffer_.size())) {
            // A large read goes straight into the caller's memory.
            const int32_t n = readAt(pos_, to + done, want);
            // Bytes already delivered outrank the error; -1 comes back only when this call has
            // read nothing.
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                break;
            done += n;
            pos_ += n;
            continue;
        }
        const int32_t n = readAt(pos_, buffer_.data(), int32_t(buffer_.size()));
        if (n < 0) {
            // The failed read was handed this memory, so the old window no longer counts as valid.
            bufferFill_ = 0;
            return done > 0 ? done : -1;
        }
        bufferStart_ = pos_;
        bufferFill_ = n;
        if (n == 0)
            break;
    }
    return done;
}

int64_t MMIOFile::seek(int64_t offset, MMIOSeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
    case MMIOSeekOrigin::Begin:
        base = 0;
        break;
    case MMIOSeekOrigin::Current:
        base = pos_;
        break;
    case MMIOSeekOrigin::End:
        base = currentSize();
        break;
    }
    // Adding first could overflow for a positive offset, hence the subtraction. A negative offset
    // cannot overflow, because base is never negative.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    const int64_t target = base + offset;
    // The size is asked for again only when the target passes the cached one, so a file that has
    // grown can be reached.
    if (target > size_ && target > currentSize())
        return -1;
    pos_ = target;
    return pos_;
}

int MMIOFile::descend(MMChunkInfo& ck, const MMChunkInfo* parent) {
    const int64_t start = pos_;
    int64_t parentEnd = INT64_MAX;
    if (parent) {
        // Summed in 64 bits so that large sizes do not wrap. Data at 8 with size 100 ends at 108:
        // a header at 100 still fits, one at 101 does not.
        parentEnd = int64_t(parent->dwDataOffset) + int64_t(parent->cksize);
        if (start < int64_t(parent->dwDataOffset) || start + 8 > parentEnd)
            return MMIO_ERR_CHUNKNOTFOUND;
    }
    // Keeps the narrowing of start + 8 to the 32-bit dwDataOffset below free of loss.
    if (start + 8 > int64_t(UINT32_MAX))
        return MMIO_ERR_CHUNKNOTFOUND;
    uint8_t header[8];
    if (read(header, 8) != 8) {
        // A short read has already advanced pos_, so it has to be put back.
        pos_ = start;
        return MMIO_ERR_CHUNKNOTFOUND;
    }
    MMChunkInfo found;
    found.ckid = MakeFOURCC(char(header[0]), char(header[1]), char(header[2]), char(header[3]));
    found.cksize = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                   uint32_t(header[7]) << 24;
    found.dwDataOffset = uint32_t(start + 8);
    if (found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST) {
        uint8_t type[4];
        if (start + 12 > parentEnd || read(type, 4) != 4) {
            pos_ = start;
            return MMIO_ERR_CHUNKNOTFOUND;
        }
        // dwDataOffset still points at the type: a RIFF header at 0 gives 8, while the position is
        // now 12.
        found.fccType = MakeFOURCC(char(type[0]), char(type[1]), char(type[2]), char(type[3]));
    }
    ck = found;
    return MMIO_OK;
}

int MMIOFile::ascend(const MMChunkInfo& ck) {
    // Data at 20 with size 5 ends at 26, pad byte included.
    const int64_t end = int64_t(ck.dwDataOffset) + int64_t(ck.cksize) + int64_t(ck.cksize & 1u);
    if (end > size_ && end > currentSize())
        return MMIO_ERR_CANNOTSEEK;
    pos_ = end;
    return MMIO_OK;
}

int MMIOFile::setBuffer(int32_t size) {
    if (size < 0)
        return MMIO_ERR_BADPARAM;
    try {
        std::vector<char> fresh(static_cast<size_t>(size));
        buffer_.swap(fresh);
    } catch (const std::bad_alloc&) {
        return MMIO_ERR_OUTOFMEMORY;
    }
    // Emptying the window loses nothing, since the next read starts from pos_ again.
    bufferStart_ = 0;
    bufferFill_ = 0;
    return MMIO_OK;
}

MMIOInfo MMIOFile::info() const {
    MMIOInfo i;
    i.flags = flags_;
    i.bufferSize = int32_t(buffer_.size());
    i.position = pos_;
    i.fileSize = size_;
    return i;
}

bool MMIOExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace platform
