/*
 * Measures, copies, checks and builds wave format records, and converts lengths between bytes,
 * samples and milliseconds by the rates a record holds. The conversions reach the record through
 * Need, so a null one raises EMMArithmeticError; those that yield bytes then go up to a whole
 * block. Sizing, copying, the PCM check and the tag name accept null instead. No state is kept
 * between calls.
 */
#include "audio/chain/MMWaveFormat.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

const TWaveFormatEx& Need(const TWaveFormatEx* Format) {
    if (!Format)
        throw EMMArithmeticError("No wave format");
    return *Format;
}

// A field of the record as a signed 32-bit argument.
int32_t Signed(uint32_t Value) {
    // Refused here, since the cast would turn 0x80000000 and above into a negative rate.
    if (Value > uint32_t(std::numeric_limits<int32_t>::max()))
        throw EMMArithmeticError("Arithmetic overflow");
    return int32_t(Value);
}

int64_t Rate(const TWaveFormatEx* Format) {
    return Signed(Need(Format).nSamplesPerSec);
}
int64_t AvgBytes(const TWaveFormatEx* Format) {
    return Signed(Need(Format).nAvgBytesPerSec);
}

// n * ((x + n - 1) / n), truncating toward zero.
int64_t RoundUpToBlock(int64_t x, int64_t n) {
    if (n == 0)
        throw EMMArithmeticError("Division by zero");
    // Tested by subtraction, because the sum x + n - 1 could itself overflow.
    if (x > std::numeric_limits<int64_t>::max() - (n - 1))
        throw EMMArithmeticError("Arithmetic overflow");
    // With n = 4, x = 5 gives 4 * (8 / 4) = 8, and x = 8 stays 8.
    return n * ((x + n - 1) / n);
}

struct TagName {
    uint16_t Tag;
    const char* Text;
};

// Searched from the top; the first row with the tag gives the text.
constexpr TagName kTagNames[] = {
    {0x0000, "Unknown"},
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "Mediavision's ADPCM"},
    {0x0005, "IBM CVSD"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT mu-Law"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0011, "DVI ADPCM"},
    {0x0012, "Mediaspace's ADPCM"},
    {0x0013, "Sierra's ADPCM"},
    {0x0014, "CCITT G.723 ADPCM"},
    {0x0015, "Digisound DIGISTD"},
    {0x0016, "Digisound DIGIFIX"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0020, "Yamaha ADPCM"},
    {0x0021, "Sonarc"},
    {0x0022, "DSP Group's Truespeech"},
    {0x0023, "Echo SC1"},
    {0x0024, "Audiofile AF36"},
    {0x0025, "Audio Processing Technology"},
    {0x0026, "Audiofile AF10"},
    {0x0030, "Dolby AC2"},
    {0x0031, "GSM 6.10"},
    {0x0033, "Antex ADPCME"},
    {0x0039, "CS IMA ADPCM"},
    {0x0040, "CCITT G.721 ADPCM"},
    {0x0050, "Microsoft MPEG"},
    {0x0055, "MPEG Layer-3"},
    {0x0200, "Creative's ADPCM"},
    {0x1001, "Olivetti's ADPCM"},
    {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
};

} // namespace

// Pairs with the raw ::operator new in CopyWaveFormat; the block may be longer than the struct.
void TWaveFormatDeleter::operator()(TWaveFormatEx* Format) const noexcept {
    ::operator delete(Format);
}

int32_t WaveFormatSize(const TWaveFormatEx* Format) {
    if (!Format)
        return 0;
    // cbSize is ignored for PCM, so whatever it holds cannot lengthen the record.
    if (Format->wFormatTag == WAVE_FORMAT_PCM)
        return int32_t(sizeof(TWaveFormatEx));
    return int32_t(sizeof(TWaveFormatEx)) + Format->cbSize;
}

// The source must be readable for its whole WaveFormatSize, including the cbSize extra bytes of a
// non-PCM format. Null gives null.
TWaveFormatPtr CopyWaveFormat(const TWaveFormatEx* Format) {
    const int32_t size = WaveFormatSize(Format);
    if (size == 0)
        return nullptr;
    TWaveFormatPtr copy(static_cast<TWaveFormatEx*>(::operator new(size_t(size))));
    std::memcpy(copy.get(), Format, size_t(size));
    // Only the bare struct was copied, so the copy must not claim extra bytes behind it.
    if (copy->wFormatTag == WAVE_FORMAT_PCM)
        copy->cbSize = 0;
    return copy;
}

// Judges tag, bits, channels and rate alone; nBlockAlign and nAvgBytesPerSec are not compared with
// them.
bool IsValidPCMFormat(const TWaveFormatEx* Format) {
    return Format && Format->wFormatTag == WAVE_FORMAT_PCM &&
           (Format->wBitsPerSample == 8 || Format->wBitsPerSample == 16) &&
           (Format->nChannels == 1 || Format->nChannels == 2) && Format->nSamplesPerSec >= 4000 &&
           Format->nSamplesPerSec <= 100000;
}

void BuildPCMFormat(TWaveFormatEx* Format, int Bits, int Channels, int SampleRate) {
    Format->wFormatTag = WAVE_FORMAT_PCM;
    Format->nChannels = uint16_t(Channels);
    Format->nSamplesPerSec = uint32_t(SampleRate);
    Format->wBitsPerSample = uint16_t(Bits);
    // Set before the byte rate, which is computed from it: 16 bits and 2 channels give 4, and at
    // 44100 Hz 176400 bytes a second.
    Format->nBlockAlign = uint16_t(Channels * Bits / 8);
    Format->nAvgBytesPerSec = uint32_t(Format->nBlockAlign) * uint32_t(SampleRate);
    Format->cbSize = 0;
}

int64_t WaveBytesToSamples(const TWaveFormatEx* Format, int64_t Bytes) {
    return MulDivRound64(Bytes, Rate(Format), AvgBytes(Format));
}

// At 176400 bytes a second, 88200 bytes make 500 ms.
int64_t WaveBytesToMs(const TWaveFormatEx* Format, int64_t Bytes) {
    return MulDivRound64(Bytes, 1000, AvgBytes(Format));
}

int64_t WaveSamplesToBytes(const TWaveFormatEx* Format, int64_t Samples) {
    return RoundUpToBlock(MulDivRound64(Samples, AvgBytes(Format), Rate(Format)),
                          Need(Format).nBlockAlign);
}

int64_t WaveSamplesToMs(const TWaveFormatEx* Format, int64_t Samples) {
    return MulDivRound64(Samples, 1000, Rate(Format));
}

int64_t WaveMsToSamples(const TWaveFormatEx* Format, int64_t Ms) {
    return MulDivRound64(Ms, Rate(Format), 1000);
}

// At 176400 bytes a second and blocks of 4, 3 ms is 529.2 bytes, which ends as 532.
int64_t WaveMsToBytes(const TWaveFormatEx* Format, int64_t Ms) {
    return RoundUpToBlock(MulDivRound64(Ms, AvgBytes(Format), 1000), Need(Format).nBlockAlign);
}

// Takes the rate as stored, without the limit that Signed sets in WaveSamplesToMs.
int64_t WaveSamplesToMs64(const TWaveFormatEx* Format, int64_t Samples) {
    return MulDiv64(Samples, 1000, Need(Format).nSamplesPerSec);
}

int64_t WaveSamplesToBytes64(const TWaveFormatEx* Format, int64_t Samples) {
    const TWaveFormatEx& f = Need(Format);
    const int64_t x = MulDiv64(Samples, f.nAvgBytesPerSec, f.nSamplesPerSec);
    const int64_t n = f.nBlockAlign;
    if (n == 0)
        throw EMMArithmeticError("Division by zero");
    if (x > std::numeric_limits<int64_t>::max() - (n - 1))
        throw EMMArithmeticError("Arithmetic overflow");
    const int64_t t = x + n - 1;
    // Same result as RoundUpToBlock: x = 530 and n = 4 give t = 533, less the remainder 1, so 532.
    return t - t % n;
}

std::string WaveFormatTagName(const TWaveFormatEx* Format) {
    if (Format) {
        // Tag 0x0011 has two rows, so it gives "IMA ADPCM" and the later one is never reached.
        for (const TagName& row : kTagNames)
            if (row.Tag == Format->wFormatTag)
                return row.Text;
    }
    // Null and unlisted tags end here, with the same text as tag 0.
    return "Unknown";
}
