#pragma once
// The decoders: which wave format tags have one, how their data is cut into
// packets, and the FFmpeg decoder that turns the packets into frames.

#include "libs/msacm32/Formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace msacm {

// How a codec's data is cut into packets for the decoder.
enum class Framing {
    Bytes,  // any whole number of blocks: every block decodes on its own
    Blocks, // exactly one block per packet
    Parsed, // frames found by FFmpeg's parser in the byte stream
};

struct CodecInfo {
    uint16_t tag;
    AVCodecID id;
    Framing framing;
};

// The decoder of a format tag, or null when there is none in this build of
// FFmpeg.
const CodecInfo* FindCodec(uint16_t tag);

// Every tag that has a decoder, in ascending order.
std::vector<uint16_t> DecodableTags();

// An upper bound of the sample frames that `bytes` of data decode to, with
// what the decoder and its parser may hold back from earlier data.
uint64_t MaxDecodedFrames(const CodedFormat& format, uint64_t bytes);

class FrameSink {
public:
    virtual void frame(const AVFrame& frame) = 0;

protected:
    ~FrameSink() = default;
};

// One FFmpeg decoder (and parser, for parsed codecs) of a coded source.
class Decoder {
public:
    // Null when FFmpeg does not accept the format.
    static std::unique_ptr<Decoder> Open(const CodedFormat& format);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    Framing framing() const { return info_.framing; }
    // The decoder as FFmpeg has set it up: the sample format, channels and
    // rate of its frames when the codec knows them before the first one.
    const AVCodecContext& context() const { return *context_; }
    // Largest packet that decode() takes at once.
    size_t maxPacket() const { return maxPacket_; }

    // Decodes `size` bytes (at most maxPacket()): one block, whole blocks
    // or a piece of the byte stream as the framing says. Data the codec
    // refuses gives no frames.
    void decode(const uint8_t* data, size_t size, FrameSink& sink);
    // The end of the data: gives out what the parser and the decoder hold,
    // then starts afresh.
    void finish(FrameSink& sink);

private:
    Decoder(const CodecInfo& info, const CodedFormat& format, AVCodecContext* context);
    // An open decoder context for the format, or null.
    static AVCodecContext* OpenContext(const CodecInfo& info, const CodedFormat& format);
    bool resetParser();
    void send(const uint8_t* data, int size, FrameSink& sink);
    void receive(FrameSink& sink);

    CodecInfo info_;
    CodedFormat format_;
    size_t maxPacket_ = 0;
    AVCodecContext* context_ = nullptr;      // owned
    AVCodecParserContext* parser_ = nullptr; // owned; parsed codecs only
    AVPacket* packet_ = nullptr;             // owned
    AVFrame* frame_ = nullptr;               // owned
    std::vector<uint8_t> padded_;            // packet or parser input with zeroed padding
};

} // namespace msacm
