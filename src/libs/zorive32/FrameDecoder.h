#pragma once
// The frames of one stream decoded one at a time to 16-bit PCM by libmpg123,
// which sees only the stream's bytes (no tags, no junk around it, no info
// frame), at the stream's own rate and channel count.
//
// Seeking starts decoding some frames early, enough to fill the layer III
// bit reservoir, and in step with the synthesis filter's phase, so that what
// follows a seek is what decoding from the start gives at that frame: within
// one in the last bit, exactly in MPEG 1 layer III as far as we have seen. A
// seek to one of the first frames decodes from the start: exactly the same.

#include "StreamLayout.h"

#include <cstdint>
#include <memory>
#include <mpg123.h>
#include <sys/types.h>
#include <vector>

namespace zorive {

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// libmpg123 reads the stream through this: bytes [begin, end) of the file as
// a file of its own, read ahead in blocks, and after them `tail`. libmpg123
// takes a frame for one only when a frame header follows it; a copy of the
// first header as the tail lets the last frame stand too, and with it a
// stream of a single frame.
class RangeReader {
public:
    RangeReader(std::shared_ptr<const SourceFile> file, uint64_t begin, uint64_t end,
                const uint8_t (&tail)[4]);
    int64_t read(void* dst, size_t n);
    int64_t seek(int64_t offset, int whence);
    bool failed() const { return failed_; }

private:
    std::shared_ptr<const SourceFile> file_;
    uint64_t begin_, size_; // of the range in the file
    uint8_t tail_[4];
    uint64_t pos_ = 0; // from begin
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
    size_t blockFill_ = 0;
    bool failed_ = false;
};

class FrameDecoder {
public:
    // Opens the stream of `layout`; ZORIVE_OK or an error code.
    static int32_t Open(std::shared_ptr<const SourceFile> file, const StreamLayout& layout,
                        std::unique_ptr<FrameDecoder>* out);

    // The next frame: 1 with its PCM (interleaved, channels() to a sample
    // frame) and its index, 0 at the end of the stream, or an error code.
    int32_t next(const int16_t** pcm, size_t* sampleFrames, int64_t* frame);
    // Makes next() start at `frame`; ZORIVE_OK or an error code.
    int32_t seek(int64_t frame);
    int channels() const { return channels_; }

private:
    FrameDecoder() = default;
    // Starts decoding at the first frame with a new libmpg123 handle.
    int32_t restart();
    int32_t errorOf(int mpg123Result) const;

    std::shared_ptr<const SourceFile> file_;
    uint64_t begin_ = 0, end_ = 0;
    uint8_t firstHeader_[4] = {};
    int64_t frames_ = 0;
    std::vector<off_t> index_;
    int64_t indexStep_ = 0;
    std::unique_ptr<RangeReader> reader_;
    Mpg123Handle handle_;
    long rate_ = 0;
    int channels_ = 0;
    int layer_ = 0;
    int preframes_ = 0;
    int64_t dropBelow_ = 0; // frames decoded after a seek but not given out
};

} // namespace zorive
