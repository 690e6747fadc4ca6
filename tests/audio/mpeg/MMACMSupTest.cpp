// The conversion engine: format comparison and suggestion, the search for a
// path through intermediate formats, chunks with carried bytes and the final
// flush.

#include "audio/mpeg/MMACMSup.h"
#include "AcmChainSupport.h"
#include "audio/wave/MMWaveIO.h"
#include "support/Pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A format record with its extra bytes in one block.
struct Format {
    explicit Format(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    // A record without extra bytes, such as Pcm(...) gives.
    Format(const TWaveFormatEx& f) : bytes(sizeof f) { std::memcpy(bytes.data(), &f, sizeof f); }

    // Owns the record and its extra bytes together, so copying a Format gives an independent
    // record that a test can change without touching the original.
    std::vector<uint8_t> bytes;
    // The pointer aims into the vector and holds only while this Format lives and its bytes are
    // not resized.
    TWaveFormatEx* get() { return reinterpret_cast<TWaveFormatEx*>(bytes.data()); }
    const TWaveFormatEx* get() const {
        return reinterpret_cast<const TWaveFormatEx*>(bytes.data());
    }
    const TWaveFormatEx* operator->() const { return get(); }
};

// Builds a zeroed block of header plus extra words. The extra data is counted in 16-bit words,
// while cbSize is in bytes, so a single word such as {320} gives cbSize 2.
Format Of(uint16_t tag, int channels, int rate, int block, int bits,
          const std::vector<uint16_t>& extra = {}) {
    Format f{std::vector<uint8_t>(sizeof(TWaveFormatEx) + 2 * extra.size())};
    TWaveFormatEx* w = f.get();
    w->wFormatTag = tag;
    w->nChannels = uint16_t(channels);
    w->nSamplesPerSec = uint32_t(rate);
    w->nAvgBytesPerSec = uint32_t(rate * block);
    w->nBlockAlign = uint16_t(block);
    w->wBitsPerSample = uint16_t(bits);
    w->cbSize = uint16_t(2 * extra.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!extra.empty())
        std::memcpy(f.bytes.data() + sizeof(TWaveFormatEx), extra.data(), 2 * extra.size());
    return f;
}

// IMA ADPCM with its samples per block.
Format Ima(int channels, int rate, int block) {
    // Each channel opens the block with a 4-byte header that carries one sample itself, hence the
    // + 1; the rest is 4-bit samples. For 2 channels and a 1024-byte block: (1024 - 8) * 8 / 8 + 1
    // = 1017 samples per channel.
    return Of(0x11, channels, rate, block, 4,
              {uint16_t((block - 4 * channels) * 8 / (4 * channels) + 1)});
}

// Interleaved 16-bit sines, one frequency a channel.
std::vector<uint8_t> Sine16(int frames, int channels, double rate) {
    // Channel 0 carries 440 Hz and channel 1 carries 880 Hz, so swapped or misaligned channels
    // change the data. The peak of 10000 stays well inside the 16-bit range.
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            s[size_t(n) * channels + c] =
                int16_t(std::lround(10000 * std::sin(2 * M_PI * 440 * (c + 1) * n / rate)));
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Feeds `data` in pieces of the sizes given (cycling), then flushes with the
// end flag; the output of every call in one stream.
std::vector<uint8_t> ConvertInPieces(TACMConversion& c, const std::vector<uint8_t>& data,
                                     const std::vector<int>& pieces) {
    // The list of pieces must not be empty and needs a positive size in it, or the loop below
    // would never advance. No piece may exceed what InputBuffer takes; the callers here stay
    // within the 8192 bytes they create the conversion with.
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what is left, so the sizes need not add up to the length of the
        // data.
        const size_t n = std::min<size_t>(size_t(pieces[i % pieces.size()]), data.size() - at);
        std::memcpy(c.InputBuffer, data.data() + at, n);
        at += n;
        const int32_t r = ConvertChunk(&c, int32_t(n));
        // An EXPECT does not leave the function, so after a failed call the loop goes on; clamping
        // -1 to 0 in the next line keeps the copied range valid.
        EXPECT_GE(r, 0);
        out.insert(out.end(), c.OutputBuffer, c.OutputBuffer + std::max(r, 0));
    }
    // Held data may take more than one call to come out, so the flush repeats until a call returns
    // 0 or an error.
    for (int32_t r; (r = ConvertFinal(&c, 0)) > 0;)
        out.insert(out.end(), c.OutputBuffer, c.OutputBuffer + r);
    return out;
}

TEST(FormatsDifferTest, ComparesTagBitsChannelsAndRateOnly) {
    const Format base = Pcm(44100_hz, 2_ch, 16_bit);
    Format other = base;
    other.get()->nBlockAlign = 6;
    other.get()->nAvgBytesPerSec = 1;
    other.get()->cbSize = 4;
    EXPECT_FALSE(FormatsDiffer(base.get(), other.get())) << "block, rate of bytes, extra size";
    // A missing format on either side counts as no difference, so a false result does not prove
    // that two formats were compared and found equal.
    EXPECT_FALSE(FormatsDiffer(base.get(), nullptr));
    EXPECT_FALSE(FormatsDiffer(nullptr, base.get()));

    struct Case {
        const char* field;
        void (*change)(TWaveFormatEx*);
    } cases[] = {
        {"tag", [](TWaveFormatEx* f) { f->wFormatTag = 3; }},
        {"bits", [](TWaveFormatEx* f) { f->wBitsPerSample = 8; }},
        {"channels", [](TWaveFormatEx* f) { f->nChannels = 1; }},
        {"rate", [](TWaveFormatEx* f) { f->nSamplesPerSec = 44099; }},
    };
    // Each case starts from a fresh copy of the base, so exactly one field differs. The rate is
    // off by just 1 Hz to show that the comparison has no tolerance.
    for (const Case& c : cases) {
        Format changed = base;
        c.change(changed.get());
        EXPECT_TRUE(FormatsDiffer(base.get(), changed.get())) << c.field;
    }
}

// CanConvert says yes here although CreateConversion returns null, because there is nothing to
// convert. A null conversion alone therefore does not mean that the formats are incompatible.
TEST(FormatsDifferTest, FormatsThatDifferOnlyInBlockAlignmentBuildNoConversion) {
    const Format a = Pcm(44100_hz, 2_ch, 16_bit);
    Format b = a;
    b.get()->nBlockAlign = 8;
    EXPECT_TRUE(CanConvert(a.get(), b.get(), cqLow));
    EXPECT_EQ(CreateConversion(a.get(), b.get(), nullptr, cqLow, 8192), nullptr);
}

// The expected rules: 8-bit or 16-bit PCM in mono or stereo is kept as it is, anything else that
// can be decoded becomes 16-bit, more than two channels become two, and the rate never changes.
TEST(SuggestPCMFormatTest, PlayableFormsOfEverySource) {
    struct Case {
        const char* name;
        Format source;
        int bits, channels, rate; // 0 bits: no suggestion
    } cases[] = {
        {"8-bit mono PCM", Pcm(11025_hz, 1_ch, 8_bit), 8, 1, 11025},
        {"16-bit stereo PCM", Pcm(44100_hz, 2_ch, 16_bit), 16, 2, 44100},
        {"24-bit stereo PCM", Pcm(48000_hz, 2_ch, 24_bit), 16, 2, 48000},
        {"32-bit mono PCM", Pcm(96000_hz, 1_ch, 32_bit), 16, 1, 96000},
        {"24-bit PCM, 3 channels", Pcm(8000_hz, 3_ch, 24_bit), 16, 2, 8000},
        {"8-bit PCM, 6 channels", Pcm(22050_hz, 6_ch, 8_bit), 16, 2, 22050},
        {"32-bit float stereo", Of(3, 2, 48000, 8, 32), 16, 2, 48000},
        {"64-bit float, 5 channels", Of(3, 5, 44100, 40, 64), 16, 2, 44100},
        {"mu-law mono", Of(7, 1, 8000, 1, 8), 16, 1, 8000},
        {"IMA ADPCM stereo", Ima(2, 44100, 1024), 16, 2, 44100},
        {"a tag no driver knows", Of(0x1234, 2, 44100, 4, 16), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWaveFormatEx s{};
        // Filling the result with 0xAA exposes fields that the function leaves unwritten. With a
        // zeroed record, the checks for a zero tag, channel count or cbSize would pass even if
        // nothing had been stored.
        std::memset(&s, 0xAA, sizeof(s));
        SuggestPCMFormat(c.source.get(), &s);
        if (c.bits == 0) {
            EXPECT_EQ(s.wFormatTag, 0);
            EXPECT_EQ(s.nChannels, 0);
            continue;
        }
        EXPECT_EQ(s.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(s.wBitsPerSample, c.bits);
        EXPECT_EQ(s.nChannels, c.channels);
        EXPECT_EQ(s.nSamplesPerSec, uint32_t(c.rate));
        // The block size must follow from the suggested format, not the source: 24-bit stereo has
        // 6-byte frames, but its 16-bit suggestion has 16 / 8 * 2 = 4.
        EXPECT_EQ(s.nBlockAlign, c.bits / 8 * c.channels);
        EXPECT_EQ(s.cbSize, 0);
    }
}

// The manager's test switch withholds drivers so that the search must find a
// way through intermediate formats, or find none.
TEST(CanConvertTest, SearchesIntermediateFormatsWhenTheDirectPathIsRefused) {
    struct Case {
        const char* withhold;
        Format source, destination;
        bool direct;  // a single stream does it
        size_t steps; // of the conversion; 0: no path
    } cases[] = {
        {"", Pcm(44100_hz, 2_ch, 16_bit), Pcm(11025_hz, 1_ch, 8_bit), true, 1},
        {"pcm-combined", Pcm(44100_hz, 2_ch, 16_bit), Pcm(11025_hz, 1_ch, 8_bit), false, 2},
        {"pcm-combined", Pcm(11025_hz, 1_ch, 8_bit), Pcm(44100_hz, 2_ch, 16_bit), false, 2},
        {"pcm", Pcm(44100_hz, 2_ch, 16_bit), Pcm(44100_hz, 2_ch, 8_bit), false, 0},
        {"decoders", Ima(2, 44100, 1024), Pcm(44100_hz, 2_ch, 16_bit), false, 0},
        {"0x0011", Ima(2, 44100, 1024), Pcm(44100_hz, 2_ch, 16_bit), false, 0},
        {"decoder-resample", Ima(2, 44100, 1024), Pcm(22050_hz, 1_ch, 16_bit), false, 2},
        {"decoder-resample pcm-combined", Ima(2, 44100, 1024), Pcm(11025_hz, 1_ch, 8_bit), false,
         3},
        {"", Of(0x1234, 2, 44100, 4, 16), Pcm(44100_hz, 2_ch, 16_bit), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.withhold) + ": " + WaveFormatTagName(c.source.get()) + " " +
                     std::to_string(c.source->wBitsPerSample) + "/" +
                     std::to_string(c.source->nChannels) + "/" +
                     std::to_string(c.source->nSamplesPerSec));
        // Set before the query, CanConvert and CreateConversion, since all three must see the same
        // set of drivers for their answers to be comparable.
        ScopedEnv withhold("SONIVUE_ACM_WITHHOLD", c.withhold);
        // The query flag only asks whether one stream could do the conversion. No stream is
        // opened, so there is no handle to receive or close.
        EXPECT_EQ(ACM().acmStreamOpen(nullptr, nullptr, c.source.get(), c.destination.get(),
                                      nullptr, 0, 0, ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR,
                  c.direct);
        // Quality must not decide whether a path exists: both settings have to agree with the
        // expected number of steps.
        for (TMMConvertQuality q : {cqLow, cqHigh})
            EXPECT_EQ(CanConvert(c.source.get(), c.destination.get(), q), c.steps > 0);
        TACMConversionPtr conversion =
            CreateConversion(c.source.get(), c.destination.get(), nullptr, cqLow, 8192);
        if (c.steps == 0) {
            EXPECT_EQ(conversion, nullptr);
            continue;
        }
        ASSERT_NE(conversion, nullptr);
        // The step count shows that the search takes no detour: withholding one driver ability
        // costs one extra step, and withholding two in the IMA case costs two.
        EXPECT_EQ(conversion->Steps.size(), c.steps);
        EXPECT_TRUE(conversion->OwnsInputBuffer());
        // The caller writes straight into the first step's source buffer and reads from the last
        // step's destination buffer, whatever the number of steps between them. With a null third
        // argument to CreateConversion, the conversion owns its input buffer.
        EXPECT_EQ(conversion->InputBuffer, conversion->Steps.front()->SourceBuffer);
        EXPECT_EQ(conversion->OutputBuffer, conversion->Steps.back()->DestinationBuffer.get());
        // FreeConversion also clears the caller's pointer, so no dangling pointer is left behind.
        FreeConversion(conversion);
        EXPECT_EQ(conversion, nullptr);
    }
}

TEST(CanConvertTest, TwoStepConversionGivesWhatOneStepGives) {
    const Format from = Pcm(44100_hz, 2_ch, 16_bit), to = Pcm(11025_hz, 1_ch, 8_bit);
    // One second of stereo is 176400 bytes, which ConvertInPieces feeds as 21 full chunks of 8192
    // and a shorter one.
    const std::vector<uint8_t> sine = Sine16(44100, 2, 44100);
    std::vector<uint8_t> direct, stepped;
    {
        TACMConversionPtr c = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
        ASSERT_NE(c, nullptr);
        direct = ConvertInPieces(*c, sine, {8192});
    }
    {
        // Takes effect only after the direct conversion has been built and run in the block above,
        // which must still find the single stream.
        ScopedEnv withhold("SONIVUE_ACM_WITHHOLD", "pcm-combined");
        TACMConversionPtr c = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
        ASSERT_NE(c, nullptr);
        // Without this check the test could pass by comparing the direct path with itself.
        ASSERT_EQ(c->Steps.size(), 2u);
        stepped = ConvertInPieces(*c, sine, {8192});
    }
    // At one byte per 8-bit mono frame, one second gives about 11025 bytes; the tolerance allows
    // for rounding at the ends of the signal.
    EXPECT_NEAR(double(direct.size()), 11025.0, 2.0);
    // Equal sizes are required before the loop below, which indexes both streams by the length of
    // the first.
    ASSERT_EQ(stepped.size(), direct.size());
    int worst = 0;
    for (size_t i = 0; i < direct.size(); ++i)
        worst = std::max(worst, std::abs(int(direct[i]) - int(stepped[i])));
    EXPECT_LE(worst, 2) << "8-bit samples of the same resampled signal";
}

TEST(ConvertChunkTest, CarriedBytesLeadTheNextChunk) {
    // Downmixing 16-bit stereo takes whole frames of 4 bytes; pieces that
    // end inside a frame leave its first bytes to the next conversion.
    const Format from = Pcm(44100_hz, 2_ch, 16_bit), to = Pcm(44100_hz, 1_ch, 16_bit);
    const std::vector<uint8_t> sine = Sine16(3000, 2, 44100);
    TACMConversionPtr whole = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
    TACMConversionPtr pieces = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(pieces, nullptr);
    const std::vector<uint8_t> expected = ConvertInPieces(*whole, sine, {8192});
    // 3000 stereo frames of 4 bytes become 3000 mono frames of 2 bytes.
    ASSERT_EQ(expected.size(), 6000u);

    // 6 bytes are one and a half frames: one frame is converted and 2 bytes are carried.
    std::memcpy(pieces->InputBuffer, sine.data(), 6);
    ASSERT_EQ(ConvertChunk(pieces.get(), 6), 2) << "one frame";
    EXPECT_TRUE(pieces->InputPending);
    EXPECT_EQ(pieces->Steps[0]->CarriedBytes, 2);
    std::vector<uint8_t> got(pieces->OutputBuffer, pieces->OutputBuffer + 2);
    // New data goes to the start of InputBuffer as the conversion gives it, and only its own
    // length is passed. The carried 2 bytes are added by the engine: 2 + 7 = 9 bytes, so two
    // frames are converted and 1 byte is left.
    std::memcpy(pieces->InputBuffer, sine.data() + 6, 7);
    ASSERT_EQ(ConvertChunk(pieces.get(), 7), 4) << "the carried half frame and 1.75 new ones";
    EXPECT_EQ(pieces->Steps[0]->CarriedBytes, 1);
    got.insert(got.end(), pieces->OutputBuffer, pieces->OutputBuffer + 4);
    const std::vector<uint8_t> rest(sine.begin() + 13, sine.end());
    // The 1 byte still carried completes the piece of 4095 to 1024 whole frames. The piece of 1
    // then holds no full frame and must yield 0 rather than an error, and the piece of 3 completes
    // it.
    const std::vector<uint8_t> tail = ConvertInPieces(*pieces, rest, {4095, 1, 3, 8192});
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, expected);
}

TEST(ConvertChunkTest, ConvertFinalWithZeroConvertsOnlyWhatTheStepsHold) {
    {
        // A partial frame is all that is held: the end flag drops it.
        const Format from = Pcm(44100_hz, 2_ch, 16_bit), to = Pcm(44100_hz, 1_ch, 16_bit);
        TACMConversionPtr c = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
        ASSERT_NE(c, nullptr);
        std::memset(c->InputBuffer, 0x11, 6);
        EXPECT_EQ(ConvertChunk(c.get(), 6), 2);
        EXPECT_EQ(ConvertFinal(c.get(), 0), 0);
        EXPECT_FALSE(c->InputPending);
        EXPECT_EQ(c->Steps[0]->CarriedBytes, 0);
    }
    {
        // A resampler holds frames back until the end.
        const Format from = Pcm(44100_hz, 1_ch, 16_bit), to = Pcm(11025_hz, 1_ch, 16_bit);
        TACMConversionPtr c = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
        ASSERT_NE(c, nullptr);
        // 8820 bytes, so one full chunk of 8192 and a second of 628.
        const std::vector<uint8_t> sine = Sine16(4410, 1, 44100);
        size_t chunks = 0;
        for (size_t at = 0; at < sine.size(); at += 8192) {
            const size_t n = std::min<size_t>(8192, sine.size() - at);
            std::memcpy(c->InputBuffer, sine.data() + at, n);
            const int32_t r = ConvertChunk(c.get(), int32_t(n));
            ASSERT_GE(r, 0);
            chunks += size_t(r);
        }
        size_t flushed = 0;
        for (int32_t r; (r = ConvertFinal(c.get(), 0)) > 0;)
            flushed += size_t(r);
        // Shows that the resampler really held something back; otherwise the total below could be
        // right without the flush being tested.
        EXPECT_GT(flushed, 0u);
        // 4410 frames at a quarter of the rate are 1102.5 frames; the byte count is halved because
        // a 16-bit mono frame has 2 bytes.
        EXPECT_NEAR(double(chunks + flushed) / 2, 1102.5, 1.0);
    }
}

TEST(ConvertChunkTest, ChunksAreWholeSourceBlocks) {
    struct Case {
        const char* name;
        Format source;
        // The requested size and the chunk expected from it, rounded down to whole blocks but
        // never below one. For 65-byte blocks, 8192 / 65 gives 126 blocks, or 8190 bytes; a
        // 9000-byte block does not fit in 8192, so the chunk grows to 9000.
        int32_t size, chunk;
    } cases[] = {
        {"PCM frames of 4", Pcm(44100_hz, 2_ch, 16_bit), 8192, 8192},
        {"GSM blocks of 65", Of(0x31, 1, 8000, 65, 0, {320}), 8192, 8190},
        {"IMA blocks of 1024", Ima(2, 44100, 1024), 8192, 8192},
        {"one block larger than the size", Ima(1, 22050, 9000), 8192, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Format to =
            c.source->wFormatTag == 1 ? Pcm(22050_hz, 1_ch, 8_bit) : Pcm(22050_hz, 1_ch, 16_bit);
        TACMConversionPtr conversion =
            CreateConversion(c.source.get(), to.get(), nullptr, cqLow, c.size);
        ASSERT_NE(conversion, nullptr);
        EXPECT_EQ(conversion->ChunkSize, c.chunk);
        // The first step's source buffer follows the rounded chunk, not the requested size: 4 *
        // 8190 = 32760 bytes for the 65-byte blocks. That leaves room for carried bytes beside a
        // full chunk.
        EXPECT_EQ(conversion->Steps.front()->SourceSize, 4 * c.chunk);
    }
}

TEST(ConvertChunkTest, WithoutAConversionNothingHappens) {
    // A missing conversion gives -1, distinct from 0, which means that a call succeeded but
    // produced no output.
    EXPECT_EQ(ConvertChunk(nullptr, 10), -1);
    EXPECT_EQ(ConvertFinal(nullptr, 0), -1);
    EXPECT_FALSE(DiscardOutput(nullptr));
    TACMConversionPtr none;
    FreeConversion(none);
    // The temporary Format lives until the end of the full expression, so its pointer stays valid
    // throughout the call.
    EXPECT_EQ(
        CreateConversion(nullptr, Format(Pcm(8000_hz, 1_ch, 16_bit)).get(), nullptr, cqLow, 8192),
        nullptr);
    EXPECT_FALSE(CanConvert(nullptr, Format(Pcm(8000_hz, 1_ch, 16_bit)).get(), cqLow));

    const Format from = Pcm(44100_hz, 2_ch, 16_bit), to = Pcm(44100_hz, 1_ch, 16_bit);
    TACMConversionPtr c = CreateConversion(from.get(), to.get(), nullptr, cqLow, 8192);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ConvertChunk(c.get(), 400), 200);
    // Plays a reader that has taken 50 of the 200 bytes. Discarding must drop the other 150, so
    // that OutputLeft reports nothing.
    c->OutputTaken = 50;
    EXPECT_TRUE(DiscardOutput(c.get()));
    EXPECT_EQ(c->OutputLeft(), 0);
}

} // namespace
