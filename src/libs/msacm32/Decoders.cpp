#include "libs/msacm32/Decoders.h"

#include <algorithm>
#include <cstring>

namespace msacm {
namespace {

// Wave format tags and the FFmpeg decoders of their data. Several tags name
// one coding, as different vendors registered it.
constexpr CodecInfo kCodecs[] = {
    {0x0002, AV_CODEC_ID_ADPCM_MS, Framing::Blocks},      // Microsoft ADPCM
    {0x0006, AV_CODEC_ID_PCM_ALAW, Framing::Bytes},       // A-law
    {0x0007, AV_CODEC_ID_PCM_MULAW, Framing::Bytes},      // mu-law
    {0x000A, AV_CODEC_ID_WMAVOICE, Framing::Blocks},      // Windows Media Voice
    {0x0010, AV_CODEC_ID_ADPCM_IMA_OKI, Framing::Bytes},  // OKI ADPCM
    {0x0011, AV_CODEC_ID_ADPCM_IMA_WAV, Framing::Blocks}, // IMA / DVI ADPCM
    {0x0014, AV_CODEC_ID_ADPCM_G726, Framing::Bytes},     // G.723 ADPCM (Antex)
    {0x0017, AV_CODEC_ID_ADPCM_IMA_OKI, Framing::Bytes},  // Dialogic OKI ADPCM
    {0x0020, AV_CODEC_ID_ADPCM_YAMAHA, Framing::Bytes},   // Yamaha ADPCM
    {0x0022, AV_CODEC_ID_TRUESPEECH, Framing::Blocks},    // DSP Group TrueSpeech
    {0x0031, AV_CODEC_ID_GSM_MS, Framing::Blocks},        // GSM 6.10
    {0x0032, AV_CODEC_ID_GSM_MS, Framing::Blocks},        // MSN audio (GSM 6.10)
    {0x0040, AV_CODEC_ID_ADPCM_G726, Framing::Bytes},     // G.721 ADPCM (Antex)
    {0x0042, AV_CODEC_ID_G723_1, Framing::Blocks},        // G.723.1
    {0x0045, AV_CODEC_ID_ADPCM_G726, Framing::Bytes},     // G.726 ADPCM
    {0x0050, AV_CODEC_ID_MP2, Framing::Parsed},           // MPEG audio layers 1 and 2
    {0x0055, AV_CODEC_ID_MP3, Framing::Parsed},           // MPEG audio layer 3
    {0x0061, AV_CODEC_ID_ADPCM_IMA_DK4, Framing::Blocks}, // Duck DK4 ADPCM
    {0x0062, AV_CODEC_ID_ADPCM_IMA_DK3, Framing::Blocks}, // Duck DK3 ADPCM
    {0x0064, AV_CODEC_ID_ADPCM_G726, Framing::Bytes},     // G.726 ADPCM (APICOM)
    {0x0069, AV_CODEC_ID_ADPCM_IMA_WAV, Framing::Blocks}, // Voxware IMA ADPCM
    {0x0075, AV_CODEC_ID_METASOUND, Framing::Blocks},     // Voxware MetaSound
    {0x0083, AV_CODEC_ID_G729, Framing::Blocks},          // G.729
    {0x0111, AV_CODEC_ID_G723_1, Framing::Blocks},        // Vivo G.723
    {0x0135, AV_CODEC_ID_ACELP_KELVIN, Framing::Blocks},  // Sipro ACELP.KELVIN
    {0x0160, AV_CODEC_ID_WMAV1, Framing::Blocks},         // Windows Media Audio 1
    {0x0161, AV_CODEC_ID_WMAV2, Framing::Blocks},         // Windows Media Audio 2
    {0x0162, AV_CODEC_ID_WMAPRO, Framing::Blocks},        // Windows Media Audio 9 Pro
    {0x0163, AV_CODEC_ID_WMALOSSLESS, Framing::Blocks},   // Windows Media Audio Lossless
    {0x0200, AV_CODEC_ID_ADPCM_CT, Framing::Bytes},       // Creative ADPCM
    {0x0270, AV_CODEC_ID_ATRAC3, Framing::Blocks},        // Sony ATRAC3
    {0x028F, AV_CODEC_ID_ADPCM_G722, Framing::Bytes},     // G.722
    {0x0401, AV_CODEC_ID_IMC, Framing::Blocks},           // Intel Music Coder
    {0x0402, AV_CODEC_ID_IAC, Framing::Blocks},           // Indeo audio
    {0x1500, AV_CODEC_ID_GSM_MS, Framing::Blocks},        // GSM 6.10 (Soundspace)
    {0x1501, AV_CODEC_ID_TRUESPEECH, Framing::Blocks},    // TrueSpeech (Soundspace)
    {0x1600, AV_CODEC_ID_AAC, Framing::Parsed},           // AAC in ADTS frames
    {0x2000, AV_CODEC_ID_AC3, Framing::Parsed},           // Dolby AC-3
    {0x2001, AV_CODEC_ID_DTS, Framing::Parsed},           // DTS
    {0x2222, AV_CODEC_ID_G729, Framing::Blocks},          // G.729 (Lucent)
    {0x6C75, AV_CODEC_ID_PCM_MULAW, Framing::Bytes},      // mu-law ('ul')
    {0x729A, AV_CODEC_ID_G729, Framing::Blocks},          // G.729 (Polycom)
    {0xA100, AV_CODEC_ID_G723_1, Framing::Blocks},        // G.723.1 (Comverse)
};

static_assert(std::is_sorted(std::begin(kCodecs), std::end(kCodecs),
                             [](const CodecInfo& a, const CodecInfo& b) { return a.tag < b.tag; }),
              "FindCodec searches the table by halves");

// Bytes handed to the decoder or its parser at once, when the framing
// leaves the choice to us.
constexpr size_t kPacketBytes = 16384;

} // namespace

const CodecInfo* FindCodec(uint16_t tag) {
    const auto* end = std::end(kCodecs);
    const auto* it = std::lower_bound(std::begin(kCodecs), end, tag,
                                      [](const CodecInfo& c, uint16_t t) { return c.tag < t; });
    if (it == end || it->tag != tag || !avcodec_find_decoder(it->id))
        return nullptr;
    return it;
}

std::vector<uint16_t> DecodableTags() {
    std::vector<uint16_t> tags;
    for (const auto& c : kCodecs)
        if (FindCodec(c.tag))
            tags.push_back(c.tag);
    return tags;
}

uint64_t MaxDecodedFrames(const CodedFormat& f, uint64_t bytes) {
    const CodecInfo* info = FindCodec(f.tag);
    if (!info)
        return 0;
    const uint64_t ba = static_cast<uint64_t>(f.blockAlign);
    const uint64_t ch = static_cast<uint64_t>(f.channels);
    // Whole blocks, a partial one at the end, and one held from before.
    const uint64_t blocks = bytes / ba + 2;
    const uint64_t held = bytes + ba;
    switch (info->id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
        return held / ch + 1;
    case AV_CODEC_ID_ADPCM_IMA_OKI:
    case AV_CODEC_ID_ADPCM_YAMAHA:
    case AV_CODEC_ID_ADPCM_CT:
        return held * 2 / ch + 2;
    case AV_CODEC_ID_ADPCM_G726:
        return held * 4 + 1; // at least 2 bits a sample
    case AV_CODEC_ID_ADPCM_G722:
        return held * 3 + 1; // at least 6 bits for two samples
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_IMA_DK3:
    case AV_CODEC_ID_ADPCM_IMA_DK4:
        return blocks * (ba * 4 / ch + 2); // at least 2 bits a sample
    case AV_CODEC_ID_GSM_MS:
        return blocks * 320;
    case AV_CODEC_ID_TRUESPEECH:
        return blocks * (ba / 32 + 1) * 240;
    case AV_CODEC_ID_G723_1:
        return blocks * (ba / 4 + 1) * 240;
    case AV_CODEC_ID_G729:
        return blocks * (ba / 2 + 1) * 80;
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return (bytes / 16 + 3) * 1152;
    case AV_CODEC_ID_AC3:
        return (bytes / 64 + 3) * 1536;
    case AV_CODEC_ID_DTS:
        return (bytes / 64 + 3) * 4096;
    case AV_CODEC_ID_AAC:
        return (bytes / 8 + 3) * 2048;
    default:
        // Superframes of up to 16 frames of up to 4096 samples.
        return blocks * 16 * 4096;
    }
}

Decoder::Decoder(const CodecInfo& info, const CodedFormat& format, AVCodecContext* context)
    : info_(info), format_(format), context_(context) {}

Decoder::~Decoder() {
    if (parser_)
        av_parser_close(parser_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

AVCodecContext* Decoder::OpenContext(const CodecInfo& info, const CodedFormat& f) {
    const AVCodec* codec = avcodec_find_decoder(info.id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c)
        return nullptr;
    c->sample_rate = static_cast<int>(f.rate);
    c->block_align = f.blockAlign;
    c->bit_rate = static_cast<int64_t>(f.avgBytesPerSec) * 8;
    c->bits_per_coded_sample = f.bitsPerSample;
    c->pkt_timebase = AVRational{1, static_cast<int>(f.rate)};
    c->thread_count = 1;
    if (f.channelMask == 0 || av_channel_layout_from_mask(&c->ch_layout, f.channelMask) < 0)
        av_channel_layout_default(&c->ch_layout, f.channels);
    if (!f.extra.empty()) {
        c->extradata =
            static_cast<uint8_t*>(av_mallocz(f.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            avcodec_free_context(&c);
            return nullptr;
        }
        std::memcpy(c->extradata, f.extra.data(), f.extra.size());
        c->extradata_size = static_cast<int>(f.extra.size());
    }
    if (avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

std::unique_ptr<Decoder> Decoder::Open(const CodedFormat& f) {
    const CodecInfo* info = FindCodec(f.tag);
    if (!info)
        return nullptr;
    AVCodecContext* c = OpenContext(*info, f);
    if (!c)
        return nullptr;
    std::unique_ptr<Decoder> d(new Decoder(*info, f, c));

    const size_t ba = static_cast<size_t>(f.blockAlign);
    switch (info->framing) {
    case Framing::Blocks:
        d->maxPacket_ = ba;
        break;
    case Framing::Bytes:
        d->maxPacket_ = std::max(ba, kPacketBytes / ba * ba);
        break;
    case Framing::Parsed:
        d->maxPacket_ = kPacketBytes;
        if (!d->resetParser())
            return nullptr;
        break;
    }
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    if (!d->packet_ || !d->frame_)
        return nullptr;
    d->padded_.assign(d->maxPacket_ + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return d;
}

bool Decoder::resetParser() {
    if (parser_)
        av_parser_close(parser_);
    parser_ = av_parser_init(info_.id);
    return parser_ != nullptr;
}

void Decoder::decode(const uint8_t* data, size_t size, FrameSink& sink) {
    if (size == 0 || size > maxPacket_)
        return;
    std::memcpy(padded_.data(), data, size);
    std::memset(padded_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (!parser_) {
        send(padded_.data(), static_cast<int>(size), sink);
        return;
    }
    const uint8_t* in = padded_.data();
    int left = static_cast<int>(size);
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser_, context_, &out, &outSize, in, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0 || used > left)
            break;
        in += used;
        left -= used;
        if (outSize > 0)
            send(out, outSize, sink);
        else if (used == 0)
            break;
    }
}

void Decoder::finish(FrameSink& sink) {
    if (parser_) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser_, context_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (outSize > 0)
            send(out, outSize, sink);
    }
    send(nullptr, 0, sink);
    // A new decoder, so nothing of this one's state (a codec's dither, for
    // one, which flushing keeps) reaches what is decoded next.
    if (AVCodecContext* fresh = OpenContext(info_, format_)) {
        avcodec_free_context(&context_);
        context_ = fresh;
    } else {
        avcodec_flush_buffers(context_);
    }
    if (parser_)
        resetParser();
}

void Decoder::send(const uint8_t* data, int size, FrameSink& sink) {
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = size;
    AVPacket* p = data ? packet_ : nullptr;
    int r = avcodec_send_packet(context_, p);
    if (r == AVERROR(EAGAIN)) {
        // The decoder is full: take its frames, then it takes the packet.
        receive(sink);
        avcodec_send_packet(context_, p);
    }
    receive(sink);
    packet_->data = nullptr;
    packet_->size = 0;
}

void Decoder::receive(FrameSink& sink) {
    while (avcodec_receive_frame(context_, frame_) == 0) {
        sink.frame(*frame_);
        av_frame_unref(frame_);
    }
}

} // namespace msacm
