/*
 * Checks the list of fade points and the scaling that ApplyFades does with it on PCM buffers. A
 * test fills a TMMFadeList, sets its running state (current index, position and gains) to the
 * start of the data, and passes buffers through ApplyFades. That changes the samples in place and
 * moves the state on, so the next buffer continues where the last one ended. Positions count
 * bytes, and gains are integers with 16384 as unity.
 */
#include "audio/wave/MMFade.h"
#include "audio/wave/MMWaveIO.h"
#include "support/Pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Takes 32-bit positions only; the step test needs larger ones and fills its points in braces
// instead.
TMMFadePoint Point(int32_t pos, int32_t vol, int32_t left, int32_t right) {
    return {pos, vol, left, right, 0};
}

// Makes `l` one ramp from `from` gains at position 0 to `to` at `at`.
void Ramp(TMMFadeList& l, int32_t from, int32_t to, int32_t at) {
    l.Clear();
    l.Add(Point(0, from, from, from));
    l.Add(Point(at, to, to, to));
    // The index names the point the ramp heads for, which is also what FindIndex gives for
    // position 0. The running gains start out equal to those of the first point.
    l.CurIndex = 1;
    l.CurPosition = 0;
    l.CurLeftGain = l.CurRightGain = from;
}

// 100 stereo frames make 200 samples, which are the 400 bytes passed to ApplyFades.
std::vector<int16_t> Samples(int frames, int channels, int16_t value) {
    return std::vector<int16_t>(static_cast<size_t>(frames * channels), value);
}

} // namespace

TEST(FadeList, GrowthSortFindAndVolume) {
    TMMFadeList l;
    std::vector<int> capacities;
    for (int i = 0; i < 18; ++i) {
        l.Add(Point(i, 0, 0, 0));
        capacities.push_back(l.Capacity());
    }
    // 4 while below 5, then 8 while 5 to 8, then 16.
    EXPECT_EQ(capacities[0], 4);
    // Index 4 is the fifth point, the first that does not fit in 4; the ninth and the seventeenth
    // double the capacity in the same way.
    EXPECT_EQ(capacities[4], 8);
    EXPECT_EQ(capacities[8], 16);
    EXPECT_EQ(capacities[16], 32);
    // 18 points have the indexes 0 to 17, so 18 is the first one out of range.
    EXPECT_THROW(l.Points(18), std::out_of_range);
    EXPECT_THROW(l.Points(-1), std::out_of_range);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Capacity(), 0);
    // An empty list answers with -1 and 0 instead of throwing.
    EXPECT_EQ(l.FindIndex(5), -1);
    EXPECT_EQ(l.VolumeAt(5), 0);

    // Equal positions keep the order in which they were added.
    for (auto [pos, vol] : {std::pair{300, 1}, {100, 2}, {100, 3}, {200, 4}})
        l.Add(Point(pos, vol, 0, 0));
    l.Sort();
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < l.Count(); ++i)
        order.emplace_back(l.Points(i).Position, l.Points(i).Volume);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{100, 2}, {100, 3}, {200, 4}, {300, 1}}));

    // A large list sorts with several gaps (stable only below 9 points).
    TMMFadeList big;
    // 37 and 50 share no factor, so each position from 0 to 49 comes up four times and out of
    // order: 0, 37, 24, 11 and so on.
    for (int i = 0; i < 200; ++i)
        big.Add(Point((i * 37) % 50, i, 0, 0));
    big.Sort();
    for (int i = 1; i < big.Count(); ++i) {
        ASSERT_LE(big.Points(i - 1).Position, big.Points(i).Position);
    }

    TMMFadeList f;
    for (int pos : {0, 100, 200})
        f.Add(Point(pos, 0, 0, 0));
    struct Case {
        int32_t x, index;
    };
    // The index is that of the first point beyond x, so a point's own position already counts as
    // passed: 99 gives 1, 100 gives 2. From the last point on the result is 3, the point count,
    // which is not a valid index for Points.
    for (Case c : {Case{-1, 0}, {0, 1}, {50, 1}, {99, 1}, {100, 2}, {199, 2}, {200, 3}, {250, 3}})
        EXPECT_EQ(f.FindIndex(c.x), c.index) << c.x;

    TMMFadeList v;
    v.Add(Point(0, 0, 0, 0));
    v.Add(Point(1000, 16384, 0, 0));
    // Here the second field holds the expected volume. 250 of 1000 gives 16384 / 4 = 4096. Past
    // the last point the line goes on (1.5 * 16384 = 24576), but before the first point the volume
    // stays 0 instead of going negative.
    for (Case c : {Case{250, 4096}, {1000, 16384}, {1500, 24576}, {0, 0}, {-10, 0}})
        EXPECT_EQ(v.VolumeAt(c.x), c.index) << c.x;
}

TEST(FadeList, RampOverOneBufferOrTwoReachesTheTargetExactly) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    // One 400-byte buffer: 100 frames from gain 0 to 16384.
    {
        TMMFadeList l;
        Ramp(l, 0, 16384, 400);
        auto data = Samples(100, 2, 10000);
        // False means that no sample was clipped.
        EXPECT_FALSE(ApplyFades(&f, data.data(), 400, l));
        EXPECT_EQ(data[0], 0); // the first frame is scaled by 0
        EXPECT_EQ(data[1], 0);
        // The state holds the gain for the frame after the buffer. The last frame itself is still
        // below the target, as 99 steps of at most 164 come to 16236.
        EXPECT_EQ(l.CurLeftGain, 16384);
        EXPECT_EQ(l.CurRightGain, 16384);
        EXPECT_EQ(l.CurPosition, 400);
        // Gains rise by 163 or 164 a frame: the samples follow.
        for (int k = 1; k < 100; ++k) {
            // 16384 over 100 frames is 163.84 a frame. On a sample of 10000 that is a rise of
            // about 100, and the bounds work out as 98 and 101 to leave room for rounding.
            const int step =
                data[static_cast<size_t>(2 * k)] - data[static_cast<size_t>(2 * k - 2)];
            EXPECT_GE(step, 163 * 10000 / 16384 - 1) << k;
            EXPECT_LE(step, 164 * 10000 / 16384 + 1) << k;
        }
    }
    // Two 200-byte buffers: half way after the first, exact after the second,
    // and the samples differ from the unbroken ramp by at most one gain step.
    {
        TMMFadeList whole;
        Ramp(whole, 0, 16384, 400);
        auto once = Samples(100, 2, 20000);
        ApplyFades(&f, once.data(), 400, whole);

        TMMFadeList split;
        Ramp(split, 0, 16384, 400);
        auto twice = Samples(100, 2, 20000);
        ApplyFades(&f, twice.data(), 200, split);
        EXPECT_EQ(split.CurLeftGain, 8192);
        EXPECT_EQ(split.CurRightGain, 8192);
        // The offset counts 16-bit samples: 100 of them are the 200 bytes already done.
        ApplyFades(&f, twice.data() + 100, 200, split);
        EXPECT_EQ(split.CurLeftGain, 16384);
        EXPECT_EQ(split.CurRightGain, 16384);
        // A gain that is off by 1 moves a sample of 20000 by 1.2, which rounding down can turn
        // into 2.
        for (size_t i = 0; i < once.size(); ++i)
            EXPECT_LE(std::abs(once[i] - twice[i]), 2) << i;
    }
}

TEST(FadeList, UnitySilenceAndDataBeyondTheLastPoint) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    auto orig = Samples(50, 2, -1234);
    // A full-scale sample must pass unity gain without being changed or reported as clipped.
    orig[7] = 32767;
    {
        TMMFadeList l;
        Ramp(l, 16384, 16384, 200);
        auto data = orig;
        EXPECT_FALSE(ApplyFades(&f, data.data(), 200, l));
        EXPECT_EQ(data, orig);
    }
    {
        TMMFadeList l;
        Ramp(l, 0, 0, 100); // silence, then beyond the last point unchanged
        auto data = orig;
        ApplyFades(&f, data.data(), 200, l);
        // The last point lies at byte 100, which is sample 50. From there on the data passes
        // unchanged, even though the gain reached was 0.
        for (size_t i = 0; i < 50; ++i)
            EXPECT_EQ(data[i], 0) << i;
        for (size_t i = 50; i < 100; ++i)
            EXPECT_EQ(data[i], orig[i]) << i;
    }
    {
        // 8-bit silence is 128.
        const TWaveFormatEx f8 = Pcm(44100_hz, 1_ch, 8_bit);
        TMMFadeList l;
        Ramp(l, 0, 0, 10);
        std::vector<uint8_t> data(10, 200);
        ApplyFades(&f8, data.data(), 10, l);
        EXPECT_EQ(data, std::vector<uint8_t>(10, 128));
    }
    {
        // Not PCM: untouched, false.
        TWaveFormatEx adpcm = f;
        adpcm.wFormatTag = 2;
        TMMFadeList l;
        Ramp(l, 0, 0, 200);
        auto data = orig;
        EXPECT_FALSE(ApplyFades(&adpcm, data.data(), 200, l));
        // A missing format is treated like one that is not PCM.
        EXPECT_FALSE(ApplyFades(nullptr, data.data(), 200, l));
        EXPECT_EQ(data, orig);
    }
}

TEST(FadeList, ScalingSaturatesAndRoundsDown) {
    struct Case {
        int16_t in;
        int32_t gain;
        int16_t out;
        bool clipped;
    };
    // Twice 20000 is 40000, which is cut to 32767 and reported. Half of 1 rounds down to 0, and
    // 32767 * 16383 / 16384 is just above 32765.
    const Case cases16[] = {
        {20000, 32768, 32767, true},   {20000, 16384, 20000, false},
        {-20000, 32768, -32768, true}, {-1, 8192, -1, false}, // floor(-0.5) = -1
        {1, 8192, 0, false},           {32767, 16383, 32765, false},
    };
    const TWaveFormatEx f16 = Pcm(44100_hz, 1_ch, 16_bit);
    for (const Case& c : cases16) {
        TMMFadeList l;
        // Both ends have the same gain, so the single sample is scaled by exactly that gain.
        Ramp(l, c.gain, c.gain, 2);
        int16_t s = c.in;
        EXPECT_EQ(ApplyFades(&f16, &s, 2, l), c.clipped) << c.in << "*" << c.gain;
        EXPECT_EQ(s, c.out) << c.in << "*" << c.gain;
    }
    struct Case8 {
        uint8_t in;
        int32_t gain;
        uint8_t out;
        bool clipped;
    };
    // Scaling works on the distance from 128: 200 is 72 above it, half of that is 36, and the
    // result is 164. 255 doubled would be 128 + 254 and is cut to 255.
    const Case8 cases8[] = {
        {200, 8192, 164, false}, {0, 8192, 64, false},     {255, 32768, 255, true},
        {0, 32768, 0, true},     {128, 32768, 128, false},
    };
    const TWaveFormatEx f8 = Pcm(44100_hz, 1_ch, 8_bit);
    for (const Case8& c : cases8) {
        TMMFadeList l;
        Ramp(l, c.gain, c.gain, 1);
        uint8_t s = c.in;
        EXPECT_EQ(ApplyFades(&f8, &s, 1, l), c.clipped) << int(c.in) << "*" << c.gain;
        EXPECT_EQ(s, c.out) << int(c.in) << "*" << c.gain;
    }
}

TEST(FadeList, StereoChannelsHaveGainsOfTheirOwn) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    TMMFadeList l;
    l.Add(Point(0, 16384, 16384, 0));
    l.Add(Point(400, 16384, 16384, 0));
    l.CurIndex = 1;
    l.CurLeftGain = 16384;
    l.CurRightGain = 0;
    auto data = Samples(100, 2, 1000);
    ApplyFades(&f, data.data(), 400, l);
    for (size_t k = 0; k < 100; ++k) {
        EXPECT_EQ(data[2 * k], 1000);
        EXPECT_EQ(data[2 * k + 1], 0);
    }
    // Mono leaves the right gain as it was.
    const TWaveFormatEx m = Pcm(44100_hz, 1_ch, 16_bit);
    TMMFadeList mono;
    Ramp(mono, 0, 16384, 200);
    // An arbitrary value that no step of this ramp would leave in both gains, so a write to the
    // right one shows.
    mono.CurRightGain = 777;
    auto md = Samples(100, 1, 1000);
    ApplyFades(&m, md.data(), 200, mono);
    EXPECT_EQ(mono.CurRightGain, 777);
    EXPECT_EQ(mono.CurLeftGain, 16384);
}

// Two points at one position are a step: unity up to it, silence from it on,
// whether a buffer ends there or runs across it. Positions may lie beyond
// 2^31 bytes (a few hours of CD audio).
TEST(FadeList, PointsAtOnePositionMakeAStepAnywhereInTheStream) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    for (const int64_t base : {int64_t(0), int64_t(3) << 30}) {
        // With 400 one buffer runs across the step, with 200 a buffer ends on it, and with 100
        // there are further buffer ends on either side.
        for (const int32_t split : {400, 200, 100}) {
            SCOPED_TRACE(testing::Message() << "base " << base << ", split " << split);
            TMMFadeList l;
            l.Add({base, 16384, 16384, 16384, 0});
            l.Add({base + 200, 16384, 16384, 16384, 0});
            // Must be added after its twin at the same position: the first is the end of the unity
            // stretch, the second the start of the silence.
            l.Add({base + 200, 0, 0, 0, 0});
            // Keeps all 400 bytes inside the list; data beyond the last point would pass unchanged
            // instead of silent.
            l.Add({base + 4000, 0, 0, 0, 0});
            l.CurIndex = 1;
            l.CurPosition = base;
            l.CurLeftGain = l.CurRightGain = 16384;
            auto data = Samples(100, 2, 1234);
            for (int32_t at = 0; at < 400; at += split)
                ApplyFades(&f, data.data() + at / 2, split, l);
            for (size_t i = 0; i < 100; ++i)
                EXPECT_EQ(data[i], 1234) << i;
            for (size_t i = 100; i < 200; ++i)
                EXPECT_EQ(data[i], 0) << i;
            EXPECT_EQ(l.CurPosition, base + 400);
            EXPECT_EQ(l.CurLeftGain, 0);
        }
    }
}
