#pragma once
// The PCM end of every stream: turns frames of any sample format, channel
// layout and rate into the bytes of one PCM destination format, on
// libswresample.

#include "libs/msacm32/Formats.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;

namespace msacm {

class ByteSink {
public:
    virtual void write(const uint8_t* data, size_t size) = 0;

protected:
    ~ByteSink() = default;
};

class Converter {
public:
    // High quality takes a longer resampling filter, for conversions that
    // need not keep up with playing.
    Converter(const PcmFormat& destination, bool highQuality);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Whether frames of this kind can be converted (and sets up for them).
    bool accepts(AVSampleFormat format, const AVChannelLayout& layout, int rate);
    // Converts `frames` frames: `planes` holds one pointer for a packed
    // format, one a channel for a planar one. Frames that cannot be
    // converted are dropped.
    void push(const uint8_t* const* planes, int frames, AVSampleFormat format,
              const AVChannelLayout& layout, int rate, ByteSink& sink);
    // Gives out what the resampler holds, then starts afresh.
    void flush(ByteSink& sink);

    // Input frames that the resampler may hold back at most.
    static constexpr uint64_t kHeldFrames = 1024;
    // Most a rate may fall by: steeper falls need filters too long to set up.
    static constexpr uint64_t kMaxRateFall = 48;

private:
    bool configure(AVSampleFormat format, const AVChannelLayout& layout, int rate);
    bool openResampler(const AVChannelLayout& in, const AVChannelLayout& out, bool fallbackMatrix);
    void release();
    void emit(const uint8_t* data, int frames, ByteSink& sink);

    PcmFormat destination_;
    bool highQuality_;
    AVSampleFormat outFormat_; // packed U8, S16 or S32 (24-bit output is packed from S32)
    int outFrameBytes_;

    // What the resampler is set up for.
    bool configured_ = false;
    bool usable_ = false;
    bool passThrough_ = false; // frames are already in the destination format
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    SwrContext* swr_ = nullptr; // owned

    std::vector<uint8_t> scratch_; // resampler output
    std::vector<uint8_t> packed_;  // 24-bit output
};

} // namespace msacm
