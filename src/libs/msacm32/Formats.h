#pragma once
// Format records as the library understands them: every record the caller
// hands in is checked field by field and turned into one of these before
// anything else looks at it.

#include "abi/msacm32.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace msacm {

inline constexpr int kMaxChannels = 64;
inline constexpr uint32_t kMinRate = 1000;
inline constexpr uint32_t kMaxRate = 768000;

// Interleaved linear samples as they lie in a buffer.
struct PcmFormat {
    enum class Coding { Unsigned, Signed, Float };
    Coding coding = Coding::Signed;
    int sampleBytes = 2;    // bytes that carry a sample: 1 to 4, or 4 and 8 for float
    int containerBytes = 2; // bytes a sample takes in the buffer, at least sampleBytes
    int channels = 0;
    uint32_t rate = 0;
    uint64_t channelMask = 0; // speaker positions; 0 when the record gives none

    int frameBytes() const { return containerBytes * channels; }
    bool isFloat() const { return coding == Coding::Float; }
};

// Data that a decoder turns into samples.
struct CodedFormat {
    uint16_t tag = 0; // the coding, after an extensible record is resolved
    int channels = 0;
    uint32_t rate = 0;
    uint32_t avgBytesPerSec = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    uint64_t channelMask = 0;
    std::vector<uint8_t> extra; // the codec's own bytes of the record
};

struct SourceFormat {
    uint16_t recordTag = 0; // the tag as the record gives it
    bool coded = false;
    PcmFormat pcm;     // when not coded
    CodedFormat codec; // when coded

    int blockAlign() const { return coded ? codec.blockAlign : pcm.frameBytes(); }
    int channels() const { return coded ? codec.channels : pcm.channels; }
    uint32_t rate() const { return coded ? codec.rate : pcm.rate; }
    uint16_t tag() const { return coded ? codec.tag : (pcm.isFloat() ? 3 : 1); }
    // Integer PCM, which the PCM converter takes; everything else is decoded.
    bool integerPcm() const { return !coded && !pcm.isFloat(); }
};

// The source record checked and understood, or nothing when it is malformed
// or of a kind the library does not read. Reads 18 bytes of a PCM record and
// 18 + cbSize bytes of any other.
std::optional<SourceFormat> ParseSource(const TWaveFormatEx* record);

// A destination record: PCM of 8, 16, 24 or 32 bits with the block alignment
// that follows from its channels. Reads 18 bytes.
std::optional<PcmFormat> ParseDestination(const TWaveFormatEx* record);

// Integer PCM of `bits` (8, 16, 24, 32), or nothing for another size or for
// channels and rate outside the limits.
std::optional<PcmFormat> MakePcm(int bits, int channels, uint32_t rate);

// Writes the 18 bytes of the PCM record of `format` (cbSize 0).
void WritePcmRecord(const PcmFormat& format, TWaveFormatEx* out);

// The suggestion for `source` with the destination's fields named by `flags`
// kept (see acmFormatSuggest), before anyone asks whether it opens.
std::optional<PcmFormat> SuggestPcm(const SourceFormat& source, const TWaveFormatEx& destination,
                                    uint32_t flags);

} // namespace msacm
