/*
 * Turns wave format records into checked descriptions of samples or coded data, and turns PCM
 * descriptions back into records. ParseSource picks a path by format tag: plain PCM, float, an
 * extensible record resolved through its sub-format, or a codec that FindCodec knows. The
 * destination side accepts integer PCM only, and both ParseDestination and SuggestPcm rely on
 * MakePcm for its limits. Failure is an empty optional, and no state is kept between calls.
 */
#include "libs/msacm32/Formats.h"

#include "libs/msacm32/Decoders.h"

#include <bit>
#include <cstring>

namespace msacm {
namespace {

constexpr uint16_t kTagPcm = WAVE_FORMAT_PCM;
constexpr uint16_t kTagFloat = WAVE_FORMAT_IEEE_FLOAT;
constexpr uint16_t kTagExtensible = WAVE_FORMAT_EXTENSIBLE;
// 2 bytes of valid bits, 4 of channel mask and 16 of sub-format GUID.
constexpr int kExtensionBytes = 22;

// The sub-format of an extensible record is a GUID whose first four bytes
// are a format tag and whose other twelve are these.
constexpr uint8_t kBaseGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built byte by byte, so p needs no alignment.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ChannelsOk(int channels) {
    return channels >= 1 && channels <= kMaxChannels;
}
bool RateOk(uint32_t rate) {
    return rate >= kMinRate && rate <= kMaxRate;
}

// A mask is kept only when it names one position per channel; otherwise 0 stands for none, and
// Stream falls back to a default layout. 0x3F has six bits, so it survives with 6 channels and
// becomes 0 with 2.
uint64_t MaskFor(uint32_t mask, int channels) {
    return std::popcount(mask) == channels ? mask : 0;
}

// Integer PCM of a plain record: a sample of `bits` in the low bytes of a
// container of nBlockAlign / nChannels bytes.
std::optional<PcmFormat> PlainPcm(const TWaveFormatEx& r) {
    const int channels = r.nChannels;
    // ChannelsOk comes first because the last test divides by channels.
    if (!ChannelsOk(channels) || !RateOk(r.nSamplesPerSec) || r.wBitsPerSample < 1 ||
        r.wBitsPerSample > 32 || r.nBlockAlign == 0 || r.nBlockAlign % channels != 0)
        return std::nullopt;
    PcmFormat f;
    // Rounds up to whole bytes: 20 bits with 2 channels and a block of 8 give 3 sample bytes in a
    // 4-byte container, which Stream widens before converting.
    f.sampleBytes = (r.wBitsPerSample + 7) / 8;
    f.containerBytes = r.nBlockAlign / channels;
    if (f.containerBytes < f.sampleBytes || f.containerBytes > 4)
        return std::nullopt;
    f.coding = f.sampleBytes == 1 ? PcmFormat::Coding::Unsigned : PcmFormat::Coding::Signed;
    f.channels = channels;
    f.rate = r.nSamplesPerSec;
    return f;
}

// Float samples must fill the block exactly: 32 bits and 2 channels require nBlockAlign 8.
std::optional<PcmFormat> FloatPcm(const TWaveFormatEx& r, uint64_t mask) {
    const int channels = r.nChannels;
    if (!ChannelsOk(channels) || !RateOk(r.nSamplesPerSec) ||
        (r.wBitsPerSample != 32 && r.wBitsPerSample != 64) ||
        r.nBlockAlign != channels * (r.wBitsPerSample / 8))
        return std::nullopt;
    PcmFormat f;
    f.coding = PcmFormat::Coding::Float;
    f.sampleBytes = f.containerBytes = r.wBitsPerSample / 8;
    f.channels = channels;
    f.rate = r.nSamplesPerSec;
    f.channelMask = mask;
    return f;
}

// The extra bytes are copied, and only after the other fields pass, so the result doesn't depend
// on the caller's record. A zero block alignment is refused because Stream divides by it.
std::optional<CodedFormat> Coded(const TWaveFormatEx& r, uint16_t tag, const uint8_t* extra,
                                 size_t extraBytes, uint64_t mask) {
    if (!ChannelsOk(r.nChannels) || !RateOk(r.nSamplesPerSec) || r.nBlockAlign == 0 ||
        !FindCodec(tag))
        return std::nullopt;
    CodedFormat f;
    f.tag = tag;
    f.channels = r.nChannels;
    f.rate = r.nSamplesPerSec;
    f.avgBytesPerSec = r.nAvgBytesPerSec;
    f.blockAlign = r.nBlockAlign;
    f.bitsPerSample = r.wBitsPerSample;
    f.channelMask = mask;
    f.extra.assign(extra, extra + extraBytes);
    return f;
}

std::optional<SourceFormat> Extensible(const TWaveFormatEx& r, const uint8_t* bytes) {
    // Must precede the reads below, which cover 22 bytes past the base record; it also keeps the
    // subtraction of kExtensionBytes further down from going negative.
    if (r.cbSize < kExtensionBytes)
        return std::nullopt;
    const uint8_t* ext = bytes + sizeof(TWaveFormatEx);
    const uint16_t validBits = Le16(ext);
    const uint64_t mask = MaskFor(Le32(ext + 2), r.nChannels);
    const uint8_t* guid = ext + 6;
    const uint32_t sub = Le32(guid);
    // The tag takes four bytes in the GUID but must fit the 16-bit tag used elsewhere. An
    // extensible sub-format is refused since it would name no actual coding.
    if (std::memcmp(guid + 4, kBaseGuidTail, sizeof kBaseGuidTail) != 0 || sub == 0 ||
        sub > 0xFFFF || sub == kTagExtensible)
        return std::nullopt;

    SourceFormat s;
    s.recordTag = kTagExtensible;
    if (sub == kTagPcm) {
        // Samples fill their containers; the valid bits are the high ones.
        const int bits = r.wBitsPerSample;
        const int channels = r.nChannels;
        // validBits is only checked against the container, not kept: 24 valid bits in 32 give a
        // 4-byte sample, low bits included.
        if (!ChannelsOk(channels) || !RateOk(r.nSamplesPerSec) || bits % 8 != 0 || bits < 8 ||
            bits > 32 || validBits > bits || r.nBlockAlign != channels * (bits / 8))
            return std::nullopt;
        s.pcm.coding = bits == 8 ? PcmFormat::Coding::Unsigned : PcmFormat::Coding::Signed;
        s.pcm.sampleBytes = s.pcm.containerBytes = bits / 8;
        s.pcm.channels = channels;
        s.pcm.rate = r.nSamplesPerSec;
        s.pcm.channelMask = mask;
        return s;
    }
    if (sub == kTagFloat) {
        auto f = FloatPcm(r, mask);
        if (!f)
            return std::nullopt;
        s.pcm = *f;
        return s;
    }
    // The codec's own bytes follow the extension: cbSize 34 leaves 12.
    auto c = Coded(r, static_cast<uint16_t>(sub), ext + kExtensionBytes, r.cbSize - kExtensionBytes,
                   mask);
    if (!c)
        return std::nullopt;
    s.coded = true;
    s.codec = std::move(*c);
    return s;
}

} // namespace

std::optional<SourceFormat> ParseSource(const TWaveFormatEx* record) {
    if (!record)
        return std::nullopt;
    TWaveFormatEx r;
    // Working on a copy lets the caller's record lie at any alignment.
    std::memcpy(&r, record, sizeof r);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    SourceFormat s;
    s.recordTag = r.wFormatTag;
    switch (r.wFormatTag) {
    case kTagPcm: {
        auto p = PlainPcm(r);
        if (!p)
            return std::nullopt;
        s.pcm = *p;
        return s;
    }
    case kTagFloat: {
        auto f = FloatPcm(r, 0);
        if (!f)
            return std::nullopt;
        s.pcm = *f;
        return s;
    }
    case kTagExtensible:
        return Extensible(r, bytes);
    default: {
        // A plain record has no channel mask, and its cbSize bytes all belong to the codec.
        auto c = Coded(r, r.wFormatTag, bytes + sizeof r, r.cbSize, 0);
        if (!c)
            return std::nullopt;
        s.coded = true;
        s.codec = std::move(*c);
        return s;
    }
    }
}

std::optional<PcmFormat> MakePcm(int bits, int channels, uint32_t rate) {
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || !ChannelsOk(channels) ||
        !RateOk(rate))
        return std::nullopt;
    PcmFormat f;
    f.coding = bits == 8 ? PcmFormat::Coding::Unsigned : PcmFormat::Coding::Signed;
    // Samples are packed without padding, so 24-bit stereo has frames of 6 bytes.
    f.sampleBytes = f.containerBytes = bits / 8;
    f.channels = channels;
    f.rate = rate;
    return f;
}

std::optional<PcmFormat> ParseDestination(const TWaveFormatEx* record) {
    if (!record)
        return std::nullopt;
    TWaveFormatEx r;
    std::memcpy(&r, record, sizeof r);
    if (r.wFormatTag != kTagPcm)
        return std::nullopt;
    auto f = MakePcm(r.wBitsPerSample, r.nChannels, r.nSamplesPerSec);
    // nAvgBytesPerSec and cbSize are not examined, so odd values there don't reject a destination.
    if (!f || r.nBlockAlign != f->frameBytes())
        return std::nullopt;
    return f;
}

void WritePcmRecord(const PcmFormat& format, TWaveFormatEx* out) {
    TWaveFormatEx r{};
    r.wFormatTag = kTagPcm;
    r.nChannels = static_cast<uint16_t>(format.channels);
    r.nSamplesPerSec = format.rate;
    r.nBlockAlign = static_cast<uint16_t>(format.frameBytes());
    // Within the limits of MakePcm this fits 32 bits: 64 channels of 4 bytes at 768000 make
    // 196608000.
    r.nAvgBytesPerSec = format.rate * r.nBlockAlign;
    // The block alignment counts container bytes and this counts sample bytes; they agree for
    // formats from MakePcm, where both sizes are equal.
    r.wBitsPerSample = static_cast<uint16_t>(format.sampleBytes * 8);
    r.cbSize = 0;
    std::memcpy(out, &r, sizeof r);
}

std::optional<PcmFormat> SuggestPcm(const SourceFormat& source, const TWaveFormatEx& destination,
                                    uint32_t flags) {
    // The suggestion is always PCM, so insisting on another tag can't be met.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination.wFormatTag != kTagPcm)
        return std::nullopt;
    const int channels =
        (flags & ACM_FORMATSUGGESTF_NCHANNELS) ? destination.nChannels : source.channels();
    const uint32_t rate =
        (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? destination.nSamplesPerSec : source.rate();
    // Coded and float sources get 16 bits unless the caller fixes the size. Integer PCM keeps its
    // size in whole bytes, so a 12-bit source also suggests 16.
    int bits = 16;
    if (flags & ACM_FORMATSUGGESTF_NBITSPERSAMPLE)
        bits = destination.wBitsPerSample;
    else if (source.integerPcm())
        bits = source.pcm.sampleBytes * 8;
    // Values taken from the destination are unchecked until here; a requested size of 12 bits, for
    // example, yields nothing.
    return MakePcm(bits, channels, rate);
}

} // namespace msacm
