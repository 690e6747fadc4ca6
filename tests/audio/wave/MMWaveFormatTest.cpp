/*
 * Checks the wave format arithmetic and the helpers that size, copy, build, validate and name a
 * TWaveFormatEx. Format() makes the records, and three constants serve as shared inputs: two PCM
 * formats and one compressed format with a 65-byte block. The arithmetic tests feed tables of
 * record, input and expected output to the conversions, then cover the rounding of the 64-bit
 * variants and the inputs that must throw EMMArithmeticError. The record tests work on plain
 * structs in memory, so nothing here touches a file or depends on the order of the tests.
 */
#include "audio/wave/MMWaveIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Nothing is derived or checked here, which lets the tests build contradictory records, such as a
// zero sample rate beside a valid byte rate. Note the order: the average byte rate comes before
// the block size.
TWaveFormatEx Format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t block,
                     uint16_t bits, uint16_t cbSize = 0) {
    TWaveFormatEx f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avg;
    f.nBlockAlign = block;
    f.wBitsPerSample = bits;
    f.cbSize = cbSize;
    return f;
}

const TWaveFormatEx kStereo16 = Format(1, 2, 44100, 176400, 4, 16);
const TWaveFormatEx kMono8 = Format(1, 1, 11025, 11025, 1, 8);
// 1625 bytes for 8000 samples are about 0.2 bytes a sample, so one 65-byte block holds 65 * 8000 /
// 1625 = 320 samples.
const TWaveFormatEx kGsm = Format(0x31, 1, 8000, 1625, 65, 0);

TEST(WaveArithmetic, ConversionsRoundAsDocumented) {
    struct Case {
        const char* what;
        const TWaveFormatEx* format;
        std::function<int64_t(const TWaveFormatEx*, int64_t)> convert;
        int64_t in, out;
    };
    // Going through milliseconds loses precision: 1000 bytes are 5.67 ms, rounded to 6, and 6 ms
    // are 1058.4 bytes, which come back as 1060, a whole number of 4-byte blocks. The compressed
    // rows round up to blocks as well, so 67 bytes need a second one. The 4 GiB rows fail if a
    // product or a result is held in 32 bits.
    const Case cases[] = {
        {"1000 bytes to samples", &kStereo16, WaveBytesToSamples, 1000, 250},
        {"1000 bytes to ms (5.67 up)", &kStereo16, WaveBytesToMs, 1000, 6},
        {"10 ms to bytes", &kStereo16, WaveMsToBytes, 10, 1764},
        {"441 samples to bytes", &kStereo16, WaveSamplesToBytes, 441, 1764},
        {"441 samples to ms", &kStereo16, WaveSamplesToMs, 441, 10},
        {"10 ms to samples", &kStereo16, WaveMsToSamples, 10, 441},
        {"6 ms back to bytes", &kStereo16, WaveMsToBytes, 6, 1060},
        {"0 samples to bytes", &kStereo16, WaveSamplesToBytes, 0, 0},
        {"1 sample to bytes", &kStereo16, WaveSamplesToBytes, 1, 4},
        {"1000 ms to bytes, 8-bit mono", &kMono8, WaveMsToBytes, 1000, 11025},
        {"1 byte to ms (0.09 down)", &kMono8, WaveBytesToMs, 1, 0},
        {"compressed: 100 samples are 20.3 bytes, one whole block", &kGsm, WaveSamplesToBytes, 100,
         65},
        {"compressed: 330 samples are 67 bytes, two blocks", &kGsm, WaveSamplesToBytes, 330, 130},
        {"compressed: 960 samples are 195 bytes, three blocks", &kGsm, WaveSamplesToBytes, 960,
         195},
        {"compressed: 195 bytes are 960 samples", &kGsm, WaveBytesToSamples, 195, 960},
        // Beyond 32 bits: the end of a 4 GiB file of 16-bit stereo.
        {"4 GiB to ms", &kStereo16, WaveBytesToMs, 4294967296, 24347887},
        {"4 GiB to samples", &kStereo16, WaveBytesToSamples, 4294967296, 1073741824},
        {"24347887 ms to bytes", &kStereo16, WaveMsToBytes, 24347887, 4294967268},
        {"a day of samples to bytes", &kStereo16, WaveSamplesToBytes, 44100LL * 86400, 15240960000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.convert(c.format, c.in), c.out) << c.what;
}

TEST(WaveArithmetic, SixtyFourBitConversionsKeepWholeBlocksAndRoundToEven) {
    // One sample is one byte of data here: a product of 8 stays 8, 9 becomes 12.
    const TWaveFormatEx unit = Format(2, 1, 1, 1, 4, 4);
    EXPECT_EQ(WaveSamplesToBytes64(&unit, 8), 8);
    EXPECT_EQ(WaveSamplesToBytes64(&unit, 9), 12);
    EXPECT_EQ(WaveSamplesToBytes64(&unit, 0), 0);
    // Runs through every remainder of the 4-byte block, so a result that splits a block shows up.
    for (int64_t s = 0; s < 50; ++s)
        EXPECT_EQ(WaveSamplesToBytes64(&unit, s) % 4, 0) << s;

    // 2.5 bytes: the 64-bit conversion rounds to even, the 32-bit one up.
    const TWaveFormatEx half = Format(2, 1, 2, 5, 1, 4);
    // 5 bytes for 2 samples put one sample exactly halfway between 2 and 3, and the block of 1
    // keeps block rounding from hiding the difference.
    EXPECT_EQ(WaveSamplesToBytes64(&half, 1), 2);
    EXPECT_EQ(WaveSamplesToBytes(&half, 1), 3);

    EXPECT_EQ(WaveSamplesToMs64(&kStereo16, 441), 10);
    // A year at 44100 Hz is about 1.39e12 samples, far past 32 bits, and must still come out
    // exact.
    EXPECT_EQ(WaveSamplesToMs64(&kStereo16, int64_t(44100) * 3600 * 24 * 365), 31536000000LL);
    EXPECT_EQ(WaveSamplesToBytes64(&kStereo16, int64_t(1) << 40), int64_t(1) << 42);
}

TEST(WaveArithmetic, ZeroDivisorsAndOverflowFail) {
    // Each record spoils one field of a valid stereo format, so a throw points to that field.
    // Bytes to samples or time divide by the byte rate, samples to bytes or time by the sample
    // rate, and results in bytes also by the block size.
    const TWaveFormatEx noRate = Format(1, 2, 0, 176400, 4, 16);
    const TWaveFormatEx noAvg = Format(1, 2, 44100, 0, 4, 16);
    const TWaveFormatEx noBlock = Format(1, 2, 44100, 176400, 0, 16);
    const TWaveFormatEx hugeRate = Format(1, 2, 0x80000000u, 176400, 4, 16);
    // The results are dropped on purpose, as only the exception counts. The lambdas hold
    // references to the records above and so must run within this function.
    const std::vector<std::function<void()>> failing = {
        [&] { WaveBytesToSamples(&noAvg, 10); },
        [&] { WaveBytesToMs(&noAvg, 10); },
        [&] { WaveSamplesToBytes(&noRate, 10); },
        [&] { WaveSamplesToMs(&noRate, 10); },
        [&] { WaveSamplesToBytes(&noBlock, 10); },
        [&] { WaveMsToBytes(&noBlock, 10); },
        [&] { WaveSamplesToMs64(&noRate, 10); },
        [&] { WaveSamplesToBytes64(&noBlock, 10); },
        [&] { WaveBytesToSamples(&hugeRate, 10); }, // not a signed 32-bit rate
        [&] { WaveMsToBytes(&kStereo16, std::numeric_limits<int64_t>::max()); },
        [&] { WaveSamplesToBytes(&kStereo16, std::numeric_limits<int64_t>::max()); },
        [&] { WaveBytesToSamples(nullptr, 10); },
    };
    for (size_t i = 0; i < failing.size(); ++i)
        EXPECT_THROW(failing[i](), EMMArithmeticError) << "case " << i;
}

TEST(WaveFormatRecord, SizeAndCopy) {
    TWaveFormatEx pcm = kStereo16;
    // PCM has no extra bytes, so a stray count must be ignored: believing 22 would make the copy
    // read 40 bytes from an 18-byte record.
    pcm.cbSize = 22;
    EXPECT_EQ(WaveFormatSize(&pcm), 18);
    TWaveFormatPtr copy = CopyWaveFormat(&pcm);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->cbSize, 0);
    EXPECT_EQ(copy->nAvgBytesPerSec, 176400u);

    // A compressed record with its extra bytes.
    struct {
        TWaveFormatEx f;
        uint8_t extra[2];
    } adpcm = {Format(0x11, 2, 44100, 16000, 1024, 4, 2), {0xF9, 0x03}};
    // 18 header bytes plus the 2 that cbSize announces; the copy has to carry both parts.
    EXPECT_EQ(WaveFormatSize(&adpcm.f), 20);
    copy = CopyWaveFormat(&adpcm.f);
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::memcmp(copy.get(), &adpcm, 20), 0);

    EXPECT_EQ(WaveFormatSize(nullptr), 0);
    EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);
}

TEST(WaveFormatRecord, ValidPCM) {
    struct Case {
        TWaveFormatEx f;
        bool valid;
    };
    // The rate limits are inclusive: 4000 and 100000 Hz pass, 3999 and 100001 do not. 24 bits or a
    // third channel is enough for a refusal.
    const Case cases[] = {
        {kStereo16, true},
        {Format(1, 2, 44100, 0, 0, 16), true}, // block and rate are not looked at
        {Format(1, 1, 4000, 4000, 1, 8), true},
        {Format(1, 1, 100000, 100000, 1, 8), true},
        {Format(1, 1, 100001, 100001, 1, 8), false},
        {Format(1, 1, 3999, 3999, 1, 8), false},
        {Format(1, 2, 44100, 264600, 6, 24), false},
        {Format(1, 3, 44100, 264600, 6, 16), false},
        {Format(3, 2, 44100, 352800, 8, 32), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPCMFormat(&c.f), c.valid)
            << c.f.wFormatTag << " " << c.f.nChannels << " " << c.f.wBitsPerSample << " "
            << c.f.nSamplesPerSec;
    EXPECT_FALSE(IsValidPCMFormat(nullptr));
}

TEST(WaveFormatRecord, BuildPCM) {
    TWaveFormatEx f;
    // Filled with a pattern first, so a field that BuildPCMFormat leaves alone shows up instead of
    // passing as a lucky zero.
    std::memset(&f, 0xAB, sizeof f);
    // 12 / 8 is 1 in integer division, so the block is 1 byte and the byte rate 8000, not the
    // 12000 that packed 12-bit samples would need.
    BuildPCMFormat(&f, 12, 1, 8000);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.wBitsPerSample, 12);
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.nAvgBytesPerSec, 8000u);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.cbSize, 0);
    BuildPCMFormat(&f, 16, 2, 44100);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
}

TEST(WaveFormatRecord, TagNames) {
    struct Case {
        uint16_t tag;
        const char* name;
    };
    // Tags without a name, 0 among them, and a null record share the text Unknown, so a caller
    // gets something printable for them too.
    const Case cases[] = {
        {0x0011, "IMA ADPCM"},        {0x0055, "MPEG Layer-3"}, {0x0004, "Unknown"},
        {0x0000, "Unknown"},          {0x0001, "PCM"},          {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
        {0x1001, "Olivetti's ADPCM"}, {0xFFFE, "Unknown"},
    };
    for (const Case& c : cases) {
        const TWaveFormatEx f = Format(c.tag, 1, 8000, 8000, 1, 8);
        EXPECT_EQ(WaveFormatTagName(&f), c.name) << c.tag;
    }
    EXPECT_EQ(WaveFormatTagName(nullptr), "Unknown");
}

} // namespace
