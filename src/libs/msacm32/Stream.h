#pragma once
// One conversion stream: source bytes, cut into blocks, through a decoder
// (coded sources) or read as samples (PCM and float sources), then through
// the converter into the destination format.

#include "libs/msacm32/Converter.h"
#include "libs/msacm32/Decoders.h"
#include "libs/msacm32/Formats.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace msacm {

class Stream final : FrameSink, ByteSink {
public:
    // The stream, or null when no driver makes this conversion.
    static std::unique_ptr<Stream> Open(const SourceFormat& source, const PcmFormat& destination,
                                        bool highQuality);
    ~Stream();

    // Destination bytes that hold the largest output of `sourceBytes`; false
    // when that is more than a destination buffer may be.
    bool outputBound(uint32_t sourceBytes, uint32_t* destinationBytes) const;

    // One conversion with ACM_STREAMCONVERTF_* flags; reports the source and
    // destination bytes used.
    void convert(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                 uint32_t destinationLength, uint32_t flags, uint32_t* sourceUsed,
                 uint32_t* destinationUsed);

    // Limits of what one stream may ask for or keep.
    static constexpr uint64_t kMaxOutputBound = 64u << 20;
    static constexpr size_t kPendingLimit = 4u << 20;

private:
    Stream(const SourceFormat& source, const PcmFormat& destination, bool highQuality);
    uint64_t bound(uint64_t sourceBytes) const;
    bool sizeFeeds();
    void feed(const uint8_t* data, size_t size);
    void feedPartial(const uint8_t* data, size_t size);
    void feedSamples(const uint8_t* data, size_t frames);
    void endOfData();
    void frame(const AVFrame& frame) override;
    void write(const uint8_t* data, size_t size) override;
    void drainPending();
    size_t pendingBytes() const { return pending_.size() - pendingHead_; }

    SourceFormat source_;
    PcmFormat destination_;
    size_t blockAlign_;
    size_t feedBytes_; // whole blocks fed at once, see sizeFeeds()
    std::unique_ptr<Decoder> decoder_;
    Converter converter_;

    // Samples of a PCM or float source.
    AVSampleFormat sampleFormat_ = AV_SAMPLE_FMT_NONE; // NONE: widened to S32 first
    AVChannelLayout layout_{};
    std::vector<uint8_t> widened_;

    std::vector<uint8_t> held_;    // a partial block that leads the next conversion
    std::vector<uint8_t> pending_; // output that did not fit, from pendingHead_ on
    size_t pendingHead_ = 0;       // bytes of pending_ already given out

    // The destination of the conversion under way.
    uint8_t* out_ = nullptr;
    size_t outRoom_ = 0;
    size_t outUsed_ = 0;
};

} // namespace msacm
