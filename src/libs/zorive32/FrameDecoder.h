#pragma once
// The frames of one stream decoded one at a time to 16-bit PCM by libmpg123,
// at the stream's own rate and channel count.
//
// libmpg123 is fed frame by frame with the frames our own header walk finds:
// it never sees tags, junk, the info frame or frames of another stream, so
// what it decodes is exactly the frames counted. Where each frame it decodes
// was fed tells which frame it is. Every frame gives one frame of PCM:
// silence for a frame libmpg123 passes over or fails on; past a failure a new
// libmpg123 decoder goes on with the next frame.
//
// Seeking starts a new decoder some frames before the target, enough to fill
// the layer III bit reservoir, on a multiple of 8 frames from the start
// (where the synthesis filter is in the phase it has when decoding from the
// start), and drops what comes before the target. What follows is what
// decoding from the start gives from that frame on, sample for sample.

#include "FrameWalker.h"
#include "StreamLayout.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mpg123.h>
#include <vector>

namespace zorive {

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

class FrameDecoder {
public:
    // Opens the stream of `layout`, at its first frame; ZORIVE_OK or an error code.
    static int32_t Open(std::shared_ptr<const SourceFile> file, const StreamLayout& layout,
                        std::unique_ptr<FrameDecoder>* out);

    // The next frame: 1 with its PCM (interleaved, channels() to a sample
    // frame, valid to the next call) and its index, 0 at the end of the
    // stream, or an error code.
    int32_t next(const int16_t** pcm, size_t* sampleFrames, int64_t* frame);
    // Makes next() start at `frame`; ZORIVE_OK or an error code.
    int32_t seek(int64_t frame);
    int channels() const { return channels_; }

private:
    FrameDecoder(std::shared_ptr<const SourceFile> file, const StreamLayout& layout);
    // A new decoder whose first frame fed will be `firstFed`.
    int32_t newDecoder(int64_t firstFed);
    // A new decoder fed from frame `frame` on.
    int32_t startAt(int64_t frame);
    // One step of decoding: 1 (a frame may be held now), 0 at the end, or an error code.
    int32_t decode();
    // Holds a frame the decoder gave, when it is one of ours to give.
    void take(const unsigned char* audio, size_t bytes);
    const int16_t* silence();
    // Puts the walk at frame `frame`; false when the stream ends before it.
    bool locate(int64_t frame);
    // Feeds the next frame: 1, 0 when nothing is left, or an error code.
    int32_t feed();
    int32_t errorOfHandle() const;

    std::shared_ptr<const SourceFile> file_;
    FrameWalker walker_;
    FrameIndex index_;
    uint64_t begin_;
    int64_t frames_;
    int freeLength_;
    int feedIndex_;                   // see Layer2FeedIndex
    std::vector<uint8_t> relabelled_; // the frame fed under another header
    long rate_;
    int channels_;
    int samplesPerFrame_;
    int preframes_;

    Mpg123Handle handle_;
    int64_t start_ = 0;    // the frame fed first to this decoder
    int64_t fed_ = 0;      // frames fed to it
    int64_t fedBytes_ = 0; // bytes fed to it
    struct Fed {
        int64_t offset; // in the bytes fed
        int64_t frame;
    };
    std::deque<Fed> fedFrames_;     // frames fed and not decoded yet
    bool ended_ = false;            // nothing more comes
    int64_t dropBelow_ = 0;         // frames decoded only to fill the decoder's state
    int64_t expected_ = 0;          // the frame next() gives next
    const int16_t* held_ = nullptr; // a frame waiting behind silence for frames skipped
    int64_t heldAt_ = 0;
    std::vector<int16_t> silence_;
    int decodedChannels_ = 0;        // of the frames the decoder gives now
    std::vector<int16_t> converted_; // a frame in the stream's channel count
};

} // namespace zorive
