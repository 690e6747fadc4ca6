// The stream calls: the header protocol, whole blocks and carried bytes, the
// end flush, the room acmStreamSize gives, and the PCM converter's results.

#include "AcmSupport.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using StreamTest = AcmTest;

// The bytes are copied in the host's order, which matches the wave order on a little-endian
// machine.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// A sine of `frequency` in every channel of 16-bit PCM.
std::vector<uint8_t> Sine16(int channels, double rate, double frequency, int frames,
                            double amplitude = 0.5) {
    // Samples are interleaved, with the same value for each channel of a frame. At the default
    // amplitude of 0.5 the peak is about 16384, so a mix or a filter that overshoots a little does
    // not clip.
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.push_back(static_cast<int16_t>(std::lround(
                amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / rate))));
    return Bytes16(s);
}

TEST_F(StreamTest, HeadersFollowThePrepareConvertUnprepareProtocol) {
    const Record from = Pcm(44100_hz, 2_ch, 16_bit), to = Pcm(11025_hz, 1_ch, 8_bit);
    // Two streams with the same formats and buffer sizes make sure that the refusals below come
    // from whose header or buffer it is, and not from a difference in size.
    PreparedStream a(from, to, 4096, 4096);
    PreparedStream b(from, to, 4096, 4096);
    ASSERT_TRUE(a.stream && b.stream);
    EXPECT_TRUE(a.h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    const std::vector<uint8_t> data(400, 0);

    EXPECT_EQ(a.convert(data, 0x10), MMSYSERR_INVALFLAG);
    // Preparing ties a header to one stream. For another stream it counts as unprepared, even
    // though its status bit is set.
    EXPECT_EQ(acm.acmStreamConvert(b.stream, &a.h, 0), ACMERR_UNPREPARED) << "another stream's";
    // A prepared header may be used with shorter lengths but not with longer ones. The buffers
    // were prepared with 4096 bytes, so 400 is accepted and 4097 is refused. Each spoiled field is
    // put back before the next is tried, so that one fault is tested at a time.
    a.h.cbSrcLength = 4097;
    EXPECT_EQ(acm.acmStreamConvert(a.stream, &a.h, 0), MMSYSERR_INVALPARAM) << "longer source";
    a.h.cbSrcLength = 400;
    a.h.cbDstLength = 4097;
    EXPECT_EQ(acm.acmStreamConvert(a.stream, &a.h, 0), MMSYSERR_INVALPARAM) << "longer dest";
    a.h.cbDstLength = 4096;
    // The other stream's buffer is just as large, so it is the address that no longer matches the
    // prepared one.
    a.h.pbSrc = b.src.data();
    EXPECT_EQ(acm.acmStreamConvert(a.stream, &a.h, 0), MMSYSERR_INVALPARAM) << "other buffer";
    a.h.pbSrc = a.src.data();

    ASSERT_EQ(a.convert(data, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_TRUE(a.h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    // 400 bytes are 100 whole stereo frames, so BLOCKALIGN leaves nothing unused.
    EXPECT_EQ(a.h.cbSrcLengthUsed, 400u);

    // Working on a copy keeps the real header intact for the steps that follow.
    ACMSTREAMHEADER small = a.h;
    small.cbStruct = 84; // the 32-bit layout's size
    EXPECT_EQ(acm.acmStreamConvert(a.stream, &small, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmStreamPrepareHeader(a.stream, &small, 0), MMSYSERR_INVALPARAM);
    ACMSTREAMHEADER noDst = a.h;
    // With the status cleared the copy looks like a header never prepared, so the refusal comes
    // from its empty destination and not from its state.
    noDst.fdwStatus = 0;
    noDst.cbDstLength = 0;
    EXPECT_EQ(acm.acmStreamPrepareHeader(a.stream, &noDst, 0), MMSYSERR_INVALPARAM);
    // The header still has its empty destination, so this also fixes the order of the checks:
    // flags come before the buffers.
    EXPECT_EQ(acm.acmStreamPrepareHeader(a.stream, &noDst, 1), MMSYSERR_INVALFLAG);

    // Unpreparing clears the bit. After that both a conversion and a second unprepare are refused,
    // and the same header can be prepared again.
    EXPECT_EQ(acm.acmStreamUnprepareHeader(a.stream, &a.h, 0), MMSYSERR_NOERROR);
    EXPECT_FALSE(a.h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    EXPECT_EQ(a.convert(data, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acm.acmStreamUnprepareHeader(a.stream, &a.h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acm.acmStreamPrepareHeader(a.stream, &a.h, 0), MMSYSERR_NOERROR);

    uint32_t size = 0;
    EXPECT_EQ(acm.acmStreamSize(a.stream, 1000, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // 1000 bytes are 250 stereo frames, which become about 62 frames of one byte each at 11025 Hz.
    // The answer may be larger but not smaller.
    EXPECT_GE(size, 1000u / 16) << "a quarter of the rate, half the channels and bytes";
    EXPECT_EQ(acm.acmStreamSize(a.stream, 1000, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmStreamSize(a.stream, 1000, &size, 0x2), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acm.acmStreamClose(a.stream, 1), MMSYSERR_INVALFLAG);
}

TEST_F(StreamTest, BlockAlignLeavesThePartialBlockUnusedAndOtherwiseItIsKept) {
    // Source and destination are the same format, so the bytes pass through unchanged and their
    // values show where each one came from. A frame takes 4 bytes.
    const Record pcm = Pcm(44100_hz, 2_ch, 16_bit);
    PreparedStream s(pcm, pcm, 64, 64);
    ASSERT_TRUE(s.stream);
    const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    ASSERT_EQ(s.convert(ten, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    // Ten bytes hold two frames and half of a third, so the last two are reported as unused and
    // stay with the caller.
    EXPECT_EQ(s.h.cbSrcLengthUsed, 8u);
    EXPECT_EQ(s.output(), std::vector<uint8_t>(ten.begin(), ten.begin() + 8));

    // Without the flag the two bytes stay in the stream and lead the next.
    ASSERT_EQ(s.convert(ten, 0), MMSYSERR_NOERROR);
    // Used now says 10 although 8 bytes came out. The kept bytes count as taken, so the caller
    // must not send them again.
    EXPECT_EQ(s.h.cbSrcLengthUsed, 10u);
    EXPECT_EQ(s.h.cbDstLengthUsed, 8u);
    // The kept 9 and 10 and six new bytes make exactly two frames, which leaves the stream empty
    // for the next step.
    ASSERT_EQ(s.convert({11, 12, 13, 14, 15, 16}, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(s.output(), (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16}));

    // At the end a partial frame gives nothing, and nothing of it is left.
    ASSERT_EQ(s.convert({1, 2, 3}, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(s.h.cbSrcLengthUsed, 3u);
    EXPECT_EQ(s.h.cbDstLengthUsed, 0u);
    // If the three bytes had survived the end, the output would start with 1, 2, 3 and then 5.
    ASSERT_EQ(s.convert({5, 6, 7, 8}, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(s.output(), (std::vector<uint8_t>{5, 6, 7, 8}));
}

struct PcmCase {
    const char* name;
    Record from;
    std::vector<uint8_t> in;
    Record to;
    std::vector<uint8_t> out;
};

// The cast to unsigned before the shift makes negative values come out in two's complement: -2 in
// two bytes gives FE FF. Bytes above the asked width are dropped, so the 24-bit form of the same
// sample is written as 0xFFFE00 and gives 00 FE FF.
std::vector<uint8_t> Le(std::initializer_list<int64_t> values, int bytes) {
    std::vector<uint8_t> b;
    for (int64_t v : values)
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return b;
}

// The elements of an initializer_list lie in one array, so a single copy takes them as raw 32-bit
// floats.
std::vector<uint8_t> Floats(std::initializer_list<float> values) {
    std::vector<uint8_t> b(values.size() * 4);
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

TEST_F(StreamTest, PcmConverterGivesExactSamples) {
    // 8-bit samples are unsigned with silence at 0x80, so 0x1234 becomes 0x12 + 0x80 = 0x92 and
    // -32768 becomes 0. The way back fills the low byte with zero: 0xFF gives 0x7F00 and not
    // 0x7FFF. A 24-bit sample in a 4-byte container sits in the lower three bytes, so 0x00123456
    // gives 0x1234. Floats scale by 32768 and clip: 0.5 gives 16384 and 2.0 gives 32767. Stereo to
    // mono takes the mean, so 1000 and 3000 give 2000.
    const PcmCase cases[] = {
        {"16 to 8 bits",
         Pcm(8000_hz, 1_ch, 16_bit),
         Le({0x1234, -32768, 32767, 0}, 2),
         Pcm(8000_hz, 1_ch, 8_bit),
         {0x92, 0x00, 0xFF, 0x80}},
        {"8 to 16 bits",
         Pcm(8000_hz, 1_ch, 8_bit),
         {0x92, 0x00, 0xFF, 0x80},
         Pcm(8000_hz, 1_ch, 16_bit),
         Le({0x1200, -32768, 0x7F00, 0}, 2)},
        {"16 to 24 bits", Pcm(8000_hz, 1_ch, 16_bit), Le({0x1234, -2}, 2),
         Pcm(8000_hz, 1_ch, 24_bit), Le({0x123400, 0xFFFE00}, 3)},
        {"24 to 16 bits", Pcm(8000_hz, 1_ch, 24_bit), Le({0x123456, 0xFFFE00}, 3),
         Pcm(8000_hz, 1_ch, 16_bit), Le({0x1234, -2}, 2)},
        {"16 to 32 bits", Pcm(8000_hz, 1_ch, 16_bit), Le({0x1234}, 2), Pcm(8000_hz, 1_ch, 32_bit),
         Le({0x12340000}, 4)},
        {"32 to 16 bits", Pcm(8000_hz, 1_ch, 32_bit), Le({0x12345678}, 4),
         Pcm(8000_hz, 1_ch, 16_bit), Le({0x1234}, 2)},
        {"24 bits in 4-byte containers", Record::Of(1, 1, 8000, 4, 24), Le({0x00123456}, 4),
         Pcm(8000_hz, 1_ch, 16_bit), Le({0x1234}, 2)},
        {"float, clipped", Record::Of(3, 1, 8000, 4, 32), Floats({0.5f, 2.0f, -1.0f}),
         Pcm(8000_hz, 1_ch, 16_bit), Le({16384, 32767, -32768}, 2)},
        {"mono to both sides", Pcm(8000_hz, 1_ch, 16_bit), Le({1000, -7}, 2),
         Pcm(8000_hz, 2_ch, 16_bit), Le({1000, 1000, -7, -7}, 2)},
        {"stereo to the mean", Pcm(8000_hz, 2_ch, 16_bit), Le({1000, 3000, -100, 100}, 2),
         Pcm(8000_hz, 1_ch, 16_bit), Le({2000, 0}, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted r = ConvertAll(c.from, c.to, c.in);
        ASSERT_EQ(r.result, MMSYSERR_NOERROR);
        // The comparison is byte for byte, so dither or a different scale in the converter would
        // fail here.
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(StreamTest, ManyChannelsMixDownBySpeakerPosition) {
    // 5.1 with a tone in the front left only, and one in the centre only.
    constexpr int frames = 4800;
    // The numbers are positions within a frame of six: 0 is the front left and 2 the centre. The
    // source record carries no speaker mask, so the converter has to assume this order by itself.
    for (int speaker : {0, 2}) {
        SCOPED_TRACE(speaker == 0 ? "front left" : "centre");
        // The other five channels stay silent, so whatever comes out stems from the one speaker
        // under test.
        std::vector<int16_t> s(frames * 6, 0);
        const auto tone = Samples16(Sine16(1, 48000, 1000, frames));
        for (int i = 0; i < frames; ++i)
            s[static_cast<size_t>(i * 6 + speaker)] = tone[static_cast<size_t>(i)];
        const Converted r =
            ConvertAll(Pcm(48000_hz, 6_ch, 16_bit), Pcm(48000_hz, 2_ch, 16_bit), Bytes16(s));
        ASSERT_EQ(r.result, MMSYSERR_NOERROR);
        const auto out = Samples16(r.out);
        ASSERT_EQ(out.size(), size_t{frames} * 2);
        double left = 0, right = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            left += std::abs(out[i]);
            right += std::abs(out[i + 1]);
        }
        if (speaker == 0) {
            // The added 1 keeps the bound above zero when the right side is completely silent.
            EXPECT_GT(left, 100 * (right + 1));
        } else {
            // The centre must reach both sides equally, to within one percent. Two silent sides
            // would fail too, as zero divided by zero is near nothing.
            EXPECT_NEAR(left / right, 1.0, 0.01);
            // The mean of a rectified sine is 2 / pi of its peak, so frames * 0.5 * 32767 * 2 / pi
            // is the sum for the tone at its full level, about 50 million. The centre must arrive
            // with more than a fifth of that, about 10 million.
            EXPECT_GT(left, 0.2 * frames * 0.5 * 32767 * 2 / std::numbers::pi);
        }
    }
}

TEST_F(StreamTest, ResamplingKeepsTheToneAndTheLength) {
    struct RateCase {
        uint32_t from, to;
    } const cases[] = {{44100, 11025}, {44100, 48000}, {8000, 44100}, {22050, 8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        // One second of input should give as many samples as the new rate says, so 44100 to 11025
        // must end within two samples of 11025.
        const int frames = static_cast<int>(c.from); // one second
        for (uint32_t quality : {0u, ACM_STREAMOPENF_NONREALTIME}) {
            ConvertOptions o;
            o.openFlags = quality;
            // Pieces of 4096 bytes are 2048 samples, so the resampler has to carry its state from
            // piece to piece. A seam at the joins would lower the tone's share. The 1000 Hz tone
            // lies well below half of the lowest rate, 8000 Hz, so no row may filter it away.
            o.chunk = 4096;
            const Converted r =
                ConvertAll(Pcm(pcm::Rate(c.from), 1_ch, 16_bit), Pcm(pcm::Rate(c.to), 1_ch, 16_bit),
                           Sine16(1, c.from, 1000, frames), o);
            ASSERT_EQ(r.result, MMSYSERR_NOERROR);
            const auto out = Samples16(r.out);
            EXPECT_NEAR(static_cast<double>(out.size()), c.to, 2.0);
            EXPECT_GT(ToneShare(out, 1, 0, c.to, 1000), 0.99);
        }
    }
}

TEST_F(StreamTest, NonRealtimeResamplesWithTheSharperFilter) {
    // A tone just below the new Nyquist frequency: the longer filter passes
    // it whole, the short one already cuts into it.
    const auto in = Sine16(1, 48000, 3850, 48000);
    double level[2] = {};
    // Index 0 is the level with the default quality and index 1 the level with the non-realtime
    // flag. Input and formats are the same for both.
    for (int hq = 0; hq < 2; ++hq) {
        ConvertOptions o;
        o.openFlags = hq ? ACM_STREAMOPENF_NONREALTIME : 0;
        const Converted r =
            ConvertAll(Pcm(48000_hz, 1_ch, 16_bit), Pcm(8000_hz, 1_ch, 16_bit), in, o);
        ASSERT_EQ(r.result, MMSYSERR_NOERROR);
        const auto out = Samples16(r.out);
        double sum = 0;
        // The first and last 1000 samples are left out, because there the filter runs into
        // silence. One second at 8000 Hz leaves about 6000 samples for the mean; the arithmetic
        // needs more than 2000 in the output.
        for (size_t i = 1000; i < out.size() - 1000; ++i)
            sum += double(out[i]) * out[i];
        level[hq] = std::sqrt(sum / double(out.size() - 2000));
    }
    // The sharper filter has to keep at least five percent more of the 3850 Hz tone, which lies
    // just under the 4000 Hz limit of the new rate. Losing the flag on its way to the resampler
    // would make both levels equal.
    EXPECT_GT(level[1], level[0] * 1.05) << "realtime " << level[0] << ", high " << level[1];
}

TEST_F(StreamTest, EndGivesOutWhatTheResamplerHoldsAndStartsAfresh) {
    const Record from = Pcm(44100_hz, 1_ch, 16_bit), to = Pcm(48000_hz, 1_ch, 16_bit);
    // 4410 frames are a tenth of a second, so 4800 samples or 9600 bytes are due at 48000 Hz.
    const auto in = Sine16(1, 44100, 440, 4410);
    PreparedStream s(from, to, in.size(), 65536);
    ASSERT_TRUE(s.stream);
    std::vector<uint8_t> first;
    // Both runs use the same stream without reopening it. That makes the second run a test of
    // whether the end also cleared the resampler's history and position.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(s.convert(in, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
        // Whatever of the 9600 bytes has not come out yet is still in the filter. The end must
        // deliver that amount to within 4 bytes, which is two samples.
        const size_t held = 4800 * 2 - s.h.cbDstLengthUsed;
        // The output has to be saved before the next conversion, which uses the same header and
        // buffer again.
        std::vector<uint8_t> all = s.output();
        ASSERT_EQ(s.convert({}, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        EXPECT_GT(s.h.cbDstLengthUsed, 0u);
        EXPECT_NEAR(static_cast<double>(s.h.cbDstLengthUsed), static_cast<double>(held), 4.0);
        const auto tail = s.output();
        all.insert(all.end(), tail.begin(), tail.end());
        ASSERT_EQ(s.convert({}, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        EXPECT_EQ(s.h.cbDstLengthUsed, 0u) << "a second end has nothing left";
        if (run == 0)
            first = all;
        else
            EXPECT_EQ(all, first) << "the second run starts like the first";
    }
}

TEST_F(StreamTest, OutputBeyondTheRoomComesWithTheNextConversions) {
    const auto in = Sine16(2, 44100, 440, 10000);
    for (const auto& to : {Pcm(44100_hz, 2_ch, 16_bit), Pcm(32000_hz, 1_ch, 24_bit)}) {
        const Converted whole = ConvertAll(Pcm(44100_hz, 2_ch, 16_bit), to, in);
        ConvertOptions o;
        // 100 bytes of room are far less than a piece of input produces, so the stream must keep
        // the rest and hand it out later. The first format needs 40000 bytes and thus at least 400
        // conversions, and the second about 21800 bytes and thus more than 200. In the 24-bit case
        // 100 is not a whole number of samples either.
        o.room = 100;
        const Converted narrow = ConvertAll(Pcm(44100_hz, 2_ch, 16_bit), to, in, o);
        ASSERT_EQ(narrow.result, MMSYSERR_NOERROR);
        // Output that waited must come in its old order, with nothing doubled or dropped.
        EXPECT_EQ(narrow.out, whole.out);
        EXPECT_GT(narrow.conversions, 100);
    }
}

TEST_F(StreamTest, KeptOutputStaysBoundedAndNothingIsLost) {
    // 8-bit mono 8000 to 32-bit, 64 channels, 384000: each byte becomes 12 KiB.
    const Record from = Pcm(8000_hz, 1_ch, 8_bit), to = Pcm(384000_hz, 64_ch, 32_bit);
    // The full output is 2048 * 12 KiB = 24 MiB, far more than the 64 KiB of room and the 4 MiB
    // the stream may keep.
    std::vector<uint8_t> in(2048);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i) / 10));
    {
        // The block ends this stream before the complete conversion below opens its own.
        PreparedStream s(from, to, in.size(), 65536);
        ASSERT_EQ(s.convert(in, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
        EXPECT_GT(s.h.cbSrcLengthUsed, 0u);
        // 4 MiB are reached after roughly 341 input bytes. The call still reports success, so a
        // caller has to read cbSrcLengthUsed and send the remaining bytes again.
        EXPECT_LT(s.h.cbSrcLengthUsed, in.size()) << "taking no more once 4 MiB are kept";
    }
    ConvertOptions o;
    o.room = 65536;
    o.chunk = 2048;
    const Converted r = ConvertAll(from, to, in, o);
    ASSERT_EQ(r.result, MMSYSERR_NOERROR);
    // A frame takes 64 * 4 = 256 bytes, and the rate grows 48 times, so 2048 input bytes must end
    // as 98304 frames, give or take two.
    EXPECT_NEAR(static_cast<double>(r.out.size()) / 256, 2048.0 * 48, 2.0);
}

TEST_F(StreamTest, SizeGivesRoomForAllTheOutput) {
    const auto in = Sine16(2, 44100, 440, 20000);
    // The rows cover equal, growing and shrinking output: 176400 bytes a second become 176400,
    // 2304000 and 8000. A piece of 333 bytes also ends inside a 4-byte source frame, so the room
    // must allow for bytes carried over from the piece before.
    struct {
        Record to;
        uint32_t chunk;
    } const cases[] = {{Pcm(44100_hz, 2_ch, 16_bit), 1000},
                       {Pcm(96000_hz, 6_ch, 32_bit), 333},
                       {Pcm(8000_hz, 1_ch, 8_bit), 8192}};
    for (const auto& c : cases) {
        ConvertOptions o;
        o.chunk = c.chunk;
        o.checkRoom = true;
        EXPECT_EQ(ConvertAll(Pcm(44100_hz, 2_ch, 16_bit), c.to, in, o).result, MMSYSERR_NOERROR);
    }
}

TEST_F(StreamTest, WithholdingDriversLeavesOnlyTheStepsAllowed) {
    const Record ima = Record::Of(WAVE_FORMAT_DVI_ADPCM, 2, 44100, 512, 4, {0xF9, 0x01});
    const Record msadpcm =
        Record::Of(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4,
                   {0xF4, 0x01, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                    0xFF, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x40, 0x00, 0xF0, 0x00,
                    0x00, 0x00, 0xCC, 0x01, 0x30, 0xFF, 0x88, 0x01, 0x18, 0xFF});
    const Record s16 = Pcm(44100_hz, 2_ch, 16_bit), m16 = Pcm(11025_hz, 1_ch, 16_bit),
                 m8 = Pcm(11025_hz, 1_ch, 8_bit), s8 = Pcm(44100_hz, 2_ch, 8_bit);
    struct Case {
        const char* withheld;
        // These are references, and the row that writes its Pcm record in place relies on the
        // braces: a temporary bound this way lives as long as the array. Giving Case a constructor
        // would end that.
        const Record& from;
        const Record& to;
        bool opens;
    } const cases[] = {
        {"", s16, m8, true},
        {"pcm-combined", s16, m8, false},
        {"pcm-combined", s16, m16, true},
        {"pcm-combined", m16, m8, true},
        {"pcm-combined", s16, s8, true},
        {"pcm-combined", ima, m8, true},
        {"pcm", s16, m16, false},
        {"pcm", ima, s16, true},
        {"decoders", ima, s16, false},
        {"decoders", s16, m8, true},
        {"0x0011", ima, s16, false},
        {"0x11, 0x0031", msadpcm, Pcm(22050_hz, 1_ch, 16_bit), true},
        {"decoder-resample", ima, s16, true},
        {"decoder-resample", ima, m16, false},
        {"decoder-resample", ima, s8, false},
        {"decoder-resample,pcm", s16, m16, false},
    };
    // With pcm-combined withheld, a change of depth together with rate or channels is refused,
    // while s16 to m16 or m16 to m8 alone still opens, and so does a compressed source. With
    // decoder-resample withheld, a decoder may deliver 16 bits at its own rate and channels and
    // nothing else. A codec can also be named by its tag in hex, with or without leading zeros,
    // and a comma separates several names, with a space after it or without.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("withheld: ") + c.withheld);
        // The variable changes from row to row while the library stays loaded, so the library has
        // to look at it again for later calls and cannot settle it once at load time.
        ScopedEnv env("SONIVUE_ACM_WITHHOLD", c.withheld);
        const MMRESULT expected = c.opens ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
        // The query and the real open must agree, or a program that asks first would plan steps it
        // cannot open.
        EXPECT_EQ(acm.acmStreamOpen(nullptr, nullptr, c.from.get(), c.to.get(), nullptr, 0, 0,
                                    ACM_STREAMOPENF_QUERY),
                  expected);
        HACMSTREAM h = nullptr;
        EXPECT_EQ(acm.acmStreamOpen(&h, nullptr, c.from.get(), c.to.get(), nullptr, 0, 0, 0),
                  expected);
        if (h)
            acm.acmStreamClose(h, 0);
    }
}

TEST_F(StreamTest, SuggestionsHonourTheWithheldDrivers) {
    const Record ima = Record::Of(WAVE_FORMAT_DVI_ADPCM, 2, 44100, 512, 4, {0xF9, 0x01});
    // The wanted record goes in at the start of a larger buffer, and its first fields are returned
    // even after a refusal. Callers therefore check r before they use the result.
    auto suggest = [&](const Record& from, TWaveFormatEx wanted, uint32_t flags, MMRESULT* r) {
        std::vector<uint8_t> out(1025);
        std::memcpy(out.data(), &wanted, sizeof wanted);
        *r = acm.acmFormatSuggest(nullptr, from.get(), reinterpret_cast<TWaveFormatEx*>(out.data()),
                                  1025, flags);
        TWaveFormatEx f;
        std::memcpy(&f, out.data(), sizeof f);
        return f;
    };
    MMRESULT r;
    {
        // The first step of 16-bit stereo 44100 -> 8-bit mono 11025 in two.
        ScopedEnv env("SONIVUE_ACM_WITHHOLD", "pcm-combined");
        // The depth is not flagged here. The source's 16 bits must be kept, since 8 would need the
        // very step that is withheld; a second stream can then go from 16 to 8 bits.
        const TWaveFormatEx f =
            suggest(Pcm(44100_hz, 2_ch, 16_bit), {0, 1, 11025, 0, 0, 0, 0},
                    ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC, &r);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nChannels, 1);
        EXPECT_EQ(f.nSamplesPerSec, 11025u);
        // With 8 bits flagged as well, no single step is left that meets the wish, so the call
        // must refuse and not quietly suggest 16.
        suggest(Pcm(44100_hz, 2_ch, 16_bit), {0, 1, 11025, 0, 0, 8, 0},
                ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                    ACM_FORMATSUGGESTF_NBITSPERSAMPLE,
                &r);
        EXPECT_EQ(r, ACMERR_NOTPOSSIBLE);
    }
    {
        ScopedEnv env("SONIVUE_ACM_WITHHOLD", "decoder-resample");
        // Decoding straight to mono at 11025 Hz would need the withheld step.
        suggest(ima, {1, 1, 11025, 0, 0, 0, 0},
                ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                    ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
                &r);
        EXPECT_EQ(r, ACMERR_NOTPOSSIBLE);
        // The wanted record is the same as before, but with the tag alone flagged its single
        // channel and 11025 Hz are ignored. The suggestion is the decoder's own output: stereo,
        // 44100 Hz, 16 bits.
        const TWaveFormatEx f =
            suggest(ima, {1, 1, 11025, 0, 0, 0, 0}, ACM_FORMATSUGGESTF_WFORMATTAG, &r);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        EXPECT_EQ(f.wBitsPerSample, 16);
    }
}

} // namespace
