#pragma once
// Buffered RIFF file access: the file services the wave file reader stands on.
//
// A file is opened for reading only, with an internal read buffer. Opening
// never blocks and refuses anything that is not a regular file: a FIFO, a
// device or a folder named like a wave file fails at once, without a byte
// being read from it.
//
// Chunk navigation follows the RIFF layout: an 8-byte header (identifier,
// little-endian u32 size) followed by the data and one pad byte when the size
// is odd; `RIFF` and `LIST` chunks carry a four-character form or list type
// at the start of their data. Descending and ascending never move the
// position outside the file, nor descending outside the parent chunk: when
// they fail the position stays where it was.
//
// Positions and sizes are byte offsets from the start of the file. A chunk
// info records 32-bit offsets, so chunks are found only in the first 4 GiB.
//
// Thread: a file object is used by one thread at a time (its owner serialises
// access); the free functions may be called from any thread. Nothing here
// calls back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A four-character code: the four bytes as they stand in the file, read as a
// little-endian u32 (c0 + c1 * 2^8 + c2 * 2^16 + c3 * 2^24).
using FOURCC = uint32_t;

constexpr FOURCC MakeFOURCC(char c0, char c1, char c2, char c3) {
    return uint32_t(uint8_t(c0)) | uint32_t(uint8_t(c1)) << 8 | uint32_t(uint8_t(c2)) << 16 |
           uint32_t(uint8_t(c3)) << 24;
}

// The code of a text of up to four characters; a shorter text is padded with
// blanks, characters after the fourth are ignored.
FOURCC StringToFOURCC(std::string_view Text);

// The four characters of a code, for messages and tests.
std::string FOURCCToString(FOURCC Code);

constexpr FOURCC FOURCC_RIFF = MakeFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = MakeFOURCC('L', 'I', 'S', 'T');

// What descending found: the identifier, the size of the data as the header
// declares it, the form or list type (RIFF and LIST only, else 0), the file
// offset of the first data byte (just after the 8-byte header) and flags (0).
struct MMChunkInfo {
    FOURCC ckid = 0;
    uint32_t cksize = 0;
    FOURCC fccType = 0;
    uint32_t dwDataOffset = 0;
    uint32_t dwFlags = 0;
};

// Open flags, as reported by MMIOFile::info().
constexpr uint32_t MMIO_OPEN_READ = 0x1;     // read access (the only access there is)
constexpr uint32_t MMIO_OPEN_ALLOCBUF = 0x2; // an internal read buffer is allocated at open

constexpr int32_t MMIO_DEFAULT_BUFFER = 8192;

// Results of the operations that return a code; 0 is success.
enum MMIOResult : int {
    MMIO_OK = 0,
    MMIO_ERR_CANNOTOPEN = 1,    // missing, unreadable or not a regular file
    MMIO_ERR_CHUNKNOTFOUND = 2, // no further chunk header here, or outside the parent
    MMIO_ERR_CANNOTSEEK = 3,    // the target lies outside the file
    MMIO_ERR_CANNOTREAD = 4,
    MMIO_ERR_OUTOFMEMORY = 5,
    MMIO_ERR_BADPARAM = 6,
};

enum class MMIOSeekOrigin { Begin, Current, End };

struct MMIOInfo {
    uint32_t flags = 0;     // MMIO_OPEN_*
    int32_t bufferSize = 0; // bytes of the internal buffer, 0 when unbuffered
    int64_t position = 0;   // current position
    int64_t fileSize = 0;   // size of the file as last seen
};

class MMIOFile {
public:
    // Opens `name` for reading. `flags` must hold MMIO_OPEN_READ; with
    // MMIO_OPEN_ALLOCBUF an internal buffer of MMIO_DEFAULT_BUFFER bytes is
    // allocated. Opening does not block and fails (nullptr, *error set) for
    // a missing or unreadable file and for anything that is not a regular
    // file. The position starts at 0.
    static std::unique_ptr<MMIOFile> Open(const std::string& name, uint32_t flags,
                                          int* error = nullptr);

    // Closes the file.
    ~MMIOFile();
    MMIOFile(const MMIOFile&) = delete;
    MMIOFile& operator=(const MMIOFile&) = delete;

    // Reads up to `count` bytes at the position into `buffer` and moves the
    // position past them. Returns the bytes read: fewer than asked at the end
    // of the file, 0 at the end, -1 on an error (or a negative count).
    int32_t read(void* buffer, int32_t count);

    // Moves the position; returns the new position, or -1 (position
    // unchanged) when the target lies before the start or beyond the end of
    // the file. Seeking from the end with offset 0 gives the file size.
    int64_t seek(int64_t offset, MMIOSeekOrigin origin);

    // Reads the chunk header at the position into `ck` and leaves the
    // position at the chunk's data, or for `RIFF` and `LIST` just after the
    // form or list type. With a parent, the header (and the type) must lie
    // inside the parent's data. Returns MMIO_ERR_CHUNKNOTFOUND, with the
    // position unchanged, when no complete header can be read there. The
    // chunk's data itself may reach beyond the parent or the file; callers
    // check ck.dwDataOffset + ck.cksize themselves.
    int descend(MMChunkInfo& ck, const MMChunkInfo* parent);

    // Moves to the end of chunk `ck`, past its pad byte when its size is odd.
    // Fails with MMIO_ERR_CANNOTSEEK, position unchanged, when that end lies
    // beyond the end of the file.
    int ascend(const MMChunkInfo& ck);

    // Replaces the internal buffer by one of `size` bytes (0: unbuffered).
    // The position is kept. MMIO_ERR_BADPARAM for a negative size,
    // MMIO_ERR_OUTOFMEMORY when it cannot be allocated (the old one stays).
    int setBuffer(int32_t size);

    MMIOInfo info() const;
    int64_t position() const { return pos_; }

private:
    MMIOFile(int fd, uint32_t flags, int64_t size);
    int64_t currentSize();
    int32_t readAt(int64_t offset, char* to, int32_t count);

    int fd_;
    uint32_t flags_;
    int64_t size_;
    int64_t pos_ = 0;
    std::vector<char> buffer_;
    int64_t bufferStart_ = 0; // file offset of buffer_[0]
    int32_t bufferFill_ = 0;  // valid bytes in buffer_
};

// True when `name` exists and is not a folder. Does not open the file, so it
// never blocks on a FIFO or a device.
bool MMIOExists(const std::string& name);

} // namespace platform
