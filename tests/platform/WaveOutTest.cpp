// The waveform output service with its null and capture devices: the
// choice of device, the calls' errors, the null device's clock, the capture
// file, the reports and the fault switches.

#include "support/TempDir.h"
#include "support/WaveOutDevice.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

using namespace platform;
using namespace wotest;
using namespace std::chrono_literals;

namespace {

// --- the format mask ---

TEST(WaveFormatMask, BitsFollowRateRangesChannelsAndSampleSize) {
    struct Case {
        uint32_t rate;
        uint16_t channels, bits;
        uint32_t bit;
    };
    // The bit number is 4 times the rate range, plus 1 for stereo, plus 2 for 16 bits. The ranges
    // end at 11025, 22050 and 48000 Hz: 16000 Hz mono 16-bit is range 1, so 4 + 0 + 2 = bit 6,
    // 0x40. Rates just outside the ranges, other channel counts and other sample sizes give 0.
    const Case cases[] = {
        {8000, 1, 8, 0x1},    {11025, 2, 8, 0x2},   {11025, 1, 16, 0x4},   {8000, 2, 16, 0x8},
        {11026, 1, 8, 0x10},  {22050, 2, 8, 0x20},  {16000, 1, 16, 0x40},  {22050, 2, 16, 0x80},
        {22051, 1, 8, 0x100}, {44100, 2, 8, 0x200}, {48000, 1, 16, 0x400}, {44100, 2, 16, 0x800},
        {7999, 2, 16, 0},     {48001, 2, 16, 0},    {96000, 2, 16, 0},     {44100, 3, 16, 0},
        {44100, 2, 24, 0},    {44100, 0, 16, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaveFormatMaskBit(c.rate, c.channels, c.bits), c.bit)
            << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits";
}

// --- the choice of device by SONIVUE_AUDIO ---

TEST(WaveOutSelection, EnvironmentChoosesTheOutput) {
    struct Case {
        const char* setting;
        unsigned devices;
        const char* product; // of device 0, when there is one
    };
    // Names are matched by case, and a prefix with nothing after its colon is refused like an
    // unknown word.
    const Case cases[] = {
        {"null", 1, "Null output"},
        {"capture:/somewhere/out.wav", 1, "Capture to /somewhere/out.wav"},
        {"bogus", 0, nullptr},
        {"alsa:", 0, nullptr},
        {"capture:", 0, nullptr},
        {"Null", 0, nullptr},
    };
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The variable changes from case to case within one process, so the service must not hold
        // on to the first choice it made.
        ScopedEnv env("SONIVUE_AUDIO", c.setting);
        EXPECT_EQ(waveOutGetNumDevs(), c.devices);
        WaveOutCaps caps;
        HWAVEOUT dev = nullptr;
        if (c.product) {
            EXPECT_EQ(WaveOutSetupError(), "");
            ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
            EXPECT_EQ(caps.productName, c.product);
            // The mapper resolves to the one device, while index 1 is already past the end.
            EXPECT_EQ(waveOutGetDevCaps(WAVE_MAPPER, &caps), WAVE_OK);
            EXPECT_EQ(waveOutGetDevCaps(1, &caps), WAVE_ERR_BADDEVICEID);
        } else {
            EXPECT_NE(WaveOutSetupError().find(c.setting), std::string::npos)
                << WaveOutSetupError();
            // A bad setting also leaves zero devices, but the calls report the setting as the
            // cause and not index 0 as out of range.
            EXPECT_EQ(waveOutGetDevCaps(0, &caps), WAVE_ERR_CONFIG);
            EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_CONFIG);
        }
    }
}

// --- errors of the calls ---

class WaveOutNull : public ::testing::Test {
protected:
    // Both variables are set while the fixture is constructed, ahead of the first waveOut call in
    // a test body.
    ScopedEnv audio_{"SONIVUE_AUDIO", "null"};
    ScopedEnv faults_{"SONIVUE_AUDIO_FAULT", nullptr};
};

TEST_F(WaveOutNull, OpenChecksFormatDeviceAndArguments) {
    struct Case {
        const char* what;
        TWaveFormatEx format;
        int device;
        WaveResult result;
    };
    // 16-bit stereo needs 4 bytes a frame, so a block align of 2 contradicts the other fields.
    TWaveFormatEx badAlign = Pcm(44100_hz, 2_ch, 16_bit);
    badAlign.nBlockAlign = 2;
    const Case cases[] = {
        {"16-bit stereo", Pcm(44100_hz, 2_ch, 16_bit), 0, WAVE_OK},
        {"8-bit mono", Pcm(8000_hz, 1_ch, 8_bit), 0, WAVE_OK},
        {"24-bit 6 channels", Pcm(96000_hz, 6_ch, 24_bit), 0, WAVE_OK},
        {"float", Pcm(48000_hz, 2_ch, 32_bit, WAVE_FORMAT_IEEE_FLOAT), 0, WAVE_OK},
        {"the mapper", Pcm(22050_hz, 1_ch, 16_bit), WAVE_MAPPER, WAVE_OK},
        {"12-bit", Pcm(44100_hz, 1_ch, 12_bit), 0, WAVE_ERR_BADFORMAT},
        {"ADPCM", Pcm(44100_hz, 1_ch, 4_bit, WAVE_FORMAT_ADPCM), 0, WAVE_ERR_BADFORMAT},
        {"64-bit float", Pcm(44100_hz, 1_ch, 64_bit, WAVE_FORMAT_IEEE_FLOAT), 0,
         WAVE_ERR_BADFORMAT},
        {"no channels", Pcm(44100_hz, 0_ch, 16_bit), 0, WAVE_ERR_BADFORMAT},
        {"rate 0", Pcm(0_hz, 2_ch, 16_bit), 0, WAVE_ERR_BADFORMAT},
        {"block align", badAlign, 0, WAVE_ERR_BADFORMAT},
        {"device 1", Pcm(44100_hz, 2_ch, 16_bit), 1, WAVE_ERR_BADDEVICEID},
        {"device -2", Pcm(44100_hz, 2_ch, 16_bit), -2, WAVE_ERR_BADDEVICEID},
    };
    // Each case is asked twice, as a query and as a real open, and the two must agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waveOutOpen(nullptr, c.device, &c.format, nullptr, 0, WAVE_FORMAT_QUERY),
                  c.result);
        Reports reports;
        HWAVEOUT dev = nullptr;
        ASSERT_EQ(waveOutOpen(&dev, c.device, &c.format, &Reports::Proc, reports.instance(), 0),
                  c.result);
        if (c.result == WAVE_OK) {
            EXPECT_EQ(waveOutClose(dev), WAVE_OK);
            // Counted straight after the close returns, so the open and close reports must both
            // have been delivered by then.
            EXPECT_EQ(reports.count(MM_WOM_OPEN), 1u);
            EXPECT_EQ(reports.count(MM_WOM_CLOSE), 1u);
        } else {
            // A refused open reports nothing, not even MM_WOM_OPEN.
            EXPECT_TRUE(reports.list().empty());
        }
    }
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    EXPECT_EQ(waveOutOpen(nullptr, 0, nullptr, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_ERR_INVALPARAM);
    // A null handle pointer is accepted only together with WAVE_FORMAT_QUERY.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, 0), WAVE_ERR_INVALPARAM);
    HWAVEOUT dev = nullptr;
    EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0x100), WAVE_ERR_INVALPARAM);
}

// Walks one header through its states: unprepared, prepared, queued, done, unprepared again, with
// the calls that each state forbids. The checks on the queued header rely on its one second of
// sound not having played out yet.
TEST_F(WaveOutNull, HeaderAndHandleMisuseIsRefused) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    HWAVEOUT dev = nullptr;
    ASSERT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_OK);
    Buffers b;
    TWaveHdr* h = b.add(std::string(16000, 'x')); // one second: stays queued
    EXPECT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_ERR_UNPREPARED);
    // A size one byte short of the structure is refused.
    EXPECT_EQ(waveOutPrepareHeader(dev, h, sizeof *h - 1), WAVE_ERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(dev, nullptr, sizeof *h), WAVE_ERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(dev, h, sizeof *h), WAVE_OK);
    EXPECT_TRUE(WaveHeaderFlags(h) & WHDR_PREPARED);
    ASSERT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_OK);
    EXPECT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_ERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(dev, h, sizeof *h), WAVE_ERR_STILLPLAYING);
    // A refused close leaves the handle valid, and the reset below goes on using it.
    EXPECT_EQ(waveOutClose(dev), WAVE_ERR_STILLPLAYING);

    // Reset is the way out of the queued state: once it returns, the header is done and can be
    // unprepared.
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    EXPECT_TRUE(WaveHeaderFlags(h) & WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(dev, h, sizeof *h), WAVE_OK);
    EXPECT_FALSE(WaveHeaderFlags(h) & WHDR_PREPARED);
    // Zero initialisation leaves the data pointer null, which a length of 4 contradicts.
    TWaveHdr noData{};
    noData.dwBufferLength = 4;
    EXPECT_EQ(waveOutPrepareHeader(dev, &noData, sizeof noData), WAVE_ERR_INVALPARAM);
    ASSERT_EQ(waveOutClose(dev), WAVE_OK);

    // The handle is gone.
    WaveTime t;
    WaveOutStats stats;
    EXPECT_EQ(waveOutClose(dev), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutPrepareHeader(dev, h, sizeof *h), WAVE_ERR_INVALHANDLE);
    // The header is unprepared by now, yet the answer concerns the handle: the handle is checked
    // before the header.
    EXPECT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(dev), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(dev), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(dev), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(dev, &t), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetStats(dev, &stats), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(nullptr), WAVE_ERR_INVALHANDLE);
}

TEST(WaveOutErrorText, EveryResultHasItsOwnTextAndUnknownCodesNone) {
    std::set<std::string> texts;
    // Relies on the result codes running without gaps from WAVE_OK to WAVE_ERR_SAMEFILE as the
    // last one. A code added after it needs a new bound here and in the two checks below.
    for (unsigned code = WAVE_OK; code <= WAVE_ERR_SAMEFILE; ++code) {
        std::string text;
        ASSERT_EQ(waveOutGetErrorText(static_cast<WaveResult>(code), &text), WAVE_OK) << code;
        EXPECT_FALSE(text.empty());
        EXPECT_LT(text.size(), 256u);
        texts.insert(text);
    }
    // The set drops duplicates, so its size equals the number of codes only if no two share a
    // text.
    EXPECT_EQ(texts.size(), WAVE_ERR_SAMEFILE + 1u);
    std::string kept = "kept";
    EXPECT_EQ(waveOutGetErrorText(static_cast<WaveResult>(WAVE_ERR_SAMEFILE + 1), &kept),
              WAVE_ERR_INVALPARAM);
    // A refused call leaves the caller's string as it was.
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(waveOutGetErrorText(WAVE_OK, nullptr), WAVE_ERR_INVALPARAM);
}

// --- the null device's clock ---

std::atomic<int64_t> gNowNs{0};

// Puts the null device on a clock that moves only when a test calls Advance, so positions can be
// checked exactly. The time is atomic because the device may read it from a thread other than the
// test's.
class WaveOutNullClock : public WaveOutNull {
protected:
    void SetUp() override {
        // The time is global and outlives each test, so every test sets it back to the same start.
        gNowNs = 1'000'000'000;
        SetNullOutputClock([] { return std::chrono::nanoseconds(gNowNs.load()); });
    }
    // Keeps the hand-driven clock out of later tests; one of them needs time that runs by itself.
    void TearDown() override { SetNullOutputClock(nullptr); }
    // Moves the time only. Done reports may arrive later from another thread, which is why tests
    // use waitFor after advancing and not a plain count.
    static void Advance(std::chrono::milliseconds d) {
        gNowNs += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
};

TEST_F(WaveOutNullClock, PositionFollowsTheClockAndPauseStopsIt) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit); // 2 bytes a frame
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    Queue(dev, b.add(Pattern(8000, 1))); // 4000 frames, 0.5 s each
    Queue(dev, b.add(Pattern(8000, 2)));
    EXPECT_EQ(Position(dev), 0u);

    Advance(250ms);
    // A quarter second at 8000 Hz is 2000 frames, or 4000 bytes: half of the first buffer, so
    // nothing is done yet.
    EXPECT_EQ(Position(dev), 2000u);
    EXPECT_EQ(Position(dev, TIME_BYTES), 4000u);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 0u);

    Advance(250ms);
    // The clock now stands exactly at the end of the first buffer, and that is enough to finish
    // it.
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 1));
    EXPECT_EQ(Position(dev), 4000u);
    EXPECT_TRUE(WaveHeaderFlags(b[0]) & WHDR_DONE);
    EXPECT_FALSE(WaveHeaderFlags(b[1]) & WHDR_DONE);

    // Paused, time passes without playing.
    ASSERT_EQ(waveOutPause(dev), WAVE_OK);
    // A second pause is accepted and does not need a second restart.
    ASSERT_EQ(waveOutPause(dev), WAVE_OK);
    Advance(10s);
    EXPECT_EQ(Position(dev), 4000u);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 1u);

    ASSERT_EQ(waveOutRestart(dev), WAVE_OK);
    // The ten seconds spent paused must not be added when play resumes.
    EXPECT_EQ(Position(dev), 4000u);
    Advance(125ms);
    // 125 ms are 1000 frames on top of 4000; the next 375 ms complete the second buffer at 8000.
    EXPECT_EQ(Position(dev), 5000u);
    Advance(375ms);
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 2));
    EXPECT_EQ(Position(dev), 8000u);

    // Time with nothing to play is not made up later.
    Advance(5s);
    Queue(dev, b.add(Pattern(8000, 3)));
    EXPECT_EQ(Position(dev), 8000u);
    Advance(100ms);
    // Counted from the moment the third buffer was queued: 100 ms are 800 frames. Had the idle
    // five seconds counted, the buffer would already be finished.
    EXPECT_EQ(Position(dev), 8800u);

    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    // The third buffer was only 800 of its 4000 frames in, but reset reports it as done all the
    // same.
    EXPECT_EQ(reports.count(MM_WOM_DONE), 3u);
    EXPECT_EQ(Position(dev), 0u);
    ASSERT_EQ(dev.close(), WAVE_OK);
}

TEST_F(WaveOutNullClock, PauseBeforeWritingHoldsEverythingUntilRestart) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    ASSERT_EQ(waveOutPause(dev), WAVE_OK);
    Buffers b;
    // 4410 * 4 / 10 is 1764 bytes, which is 441 frames of 4 bytes.
    for (unsigned i = 0; i < 20; ++i)
        Queue(dev, b.add(Pattern(4410 * 4 / 10, i))); // 10 ms each
    Advance(1s);
    EXPECT_EQ(Position(dev), 0u);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 0u);

    ASSERT_EQ(waveOutRestart(dev), WAVE_OK);
    EXPECT_EQ(Position(dev), 0u);
    Advance(1s);
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 20));
    // The twenty buffers last 200 ms, and the position stops at their end, 8820 frames, although a
    // whole second passed.
    EXPECT_EQ(Position(dev), 20u * 441);
    ASSERT_EQ(dev.close(), WAVE_OK);
}

TEST_F(WaveOutNull, RealClockNeverPlaysFasterThanTheRate) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 8_bit);
    // Taken before the open, so the measured time can only be longer than the playing time and the
    // upper bound below stays valid.
    const auto start = std::chrono::steady_clock::now();
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    for (unsigned i = 0; i < 4; ++i)
        Queue(dev, b.add(Pattern(400, i))); // 50 ms each
    uint64_t last = 0;
    while (reports.count(MM_WOM_DONE) < 4) {
        // The position must be read before the time. The other way round, a delay between the two
        // reads could let the position pass the bound without the device being too fast.
        const uint64_t pos = Position(dev);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(pos, last);
        // Microseconds to frames: 50000 us give 400 frames.
        EXPECT_LE(pos, static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
                           8000 / 1000000);
        last = pos;
        std::this_thread::sleep_for(5ms);
        // Ends the loop if the reports stop coming, which would otherwise hang the test.
        ASSERT_LT(elapsed, 20s) << "the null device stopped playing";
    }
    // Four buffers of 50 ms cannot be over sooner; together they are 1600 one-byte frames.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(Position(dev), 1600u);
    ASSERT_EQ(dev.close(), WAVE_OK);
}

// --- reports ---

TEST_F(WaveOutNull, ResetReturnsEveryQueuedBufferDoneOnceInOrder) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    // Twenty seconds of sound are queued, so nearly all of it has to come back unplayed.
    for (unsigned i = 0; i < 20; ++i)
        Queue(dev, b.add(Pattern(16000, i))); // a second each
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    // Reset has returned: every buffer is done and reported, nothing more comes.
    const auto done = reports.done();
    ASSERT_EQ(done.size(), 20u);
    for (unsigned i = 0; i < 20; ++i) {
        EXPECT_EQ(done[i], b[i]);
        EXPECT_TRUE(WaveHeaderFlags(b[i]) & WHDR_DONE);
    }
    EXPECT_EQ(Position(dev), 0u);
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(dev, &stats), WAVE_OK);
    // Buffers returned by a reset count as done in the statistics as well.
    EXPECT_EQ(stats.buffersDone, 20u);
    EXPECT_EQ(stats.failure, WAVE_OK);
    // Empty resets are harmless; the device plays on afterwards.
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    // The same header goes out a second time, which brings the done count to 21; the close
    // afterwards must add none.
    Queue(dev, b[0]);
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 21u);
    ASSERT_EQ(dev.close(), WAVE_OK);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 21u);
}

// Sends output to a WAV file in a temporary folder. The declaration order matters: path_ is built
// from dir_, and audio_ from path_.
class WaveOutCapture : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_ / "out.wav";
    ScopedEnv audio_{"SONIVUE_AUDIO", ("capture:" + path_).c_str()};
    ScopedEnv faults_{"SONIVUE_AUDIO_FAULT", nullptr};
};

TEST_F(WaveOutCapture, ReportsComeFromTheServiceThreadOpenDoneClose) {
    const TWaveFormatEx f = Pcm(22050_hz, 2_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    for (unsigned i = 0; i < 50; ++i)
        Queue(dev, b.add(Pattern(1024, i)));
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 50));
    ASSERT_EQ(dev.close(), WAVE_OK);

    const auto list = reports.list(); // complete: the close has been reported
    // One open, 50 done and one close.
    ASSERT_EQ(list.size(), 52u);
    EXPECT_EQ(list.front().message, MM_WOM_OPEN);
    EXPECT_EQ(list.back().message, MM_WOM_CLOSE);
    std::set<std::thread::id> threads;
    for (const auto& r : list)
        threads.insert(r.thread);
    // The open and close reports also come from that single thread, and it is not the thread that
    // made the calls.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    const auto done = reports.done();
    for (unsigned i = 0; i < 50; ++i)
        EXPECT_EQ(done[i], b[i]) << i;
}

TEST_F(WaveOutCapture, ABufferWrittenAloneIsDoneWhileManyArePrepared) {
    // The device lets written buffers gather before it takes them; a writer
    // that sends one and waits for it (the last buffers of a play) must
    // still get each one back, in order, whether the device sleeps idle or
    // has just taken the one before.
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Buffers b;
    for (unsigned i = 0; i < 20; ++i) {
        TWaveHdr* h = b.add(Pattern(2048, i));
        ASSERT_EQ(waveOutPrepareHeader(dev, h, sizeof *h), WAVE_OK);
    }
    for (unsigned i = 0; i < 20; ++i) {
        ASSERT_EQ(waveOutWrite(dev, b[i], sizeof(TWaveHdr)), WAVE_OK);
        // The time limit is the check: a device that held out for more buffers would never return
        // this one.
        ASSERT_TRUE(dev.reports.waitFor(MM_WOM_DONE, i + 1, std::chrono::seconds(5))) << i;
        // Only odd rounds sleep, so buffer 1 follows buffer 0 at once, while buffer 2 meets a
        // device that has been left without work for 10 ms.
        if (i % 2 == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(dev.close(), WAVE_OK);
    const auto done = dev.reports.done();
    for (unsigned i = 0; i < 20; ++i)
        EXPECT_EQ(done[i], b[i]) << i;
    // For PCM the header takes 44 bytes: 12 for RIFF and WAVE, 8 + 16 for the fmt chunk, and 8 for
    // the head of the data chunk.
    EXPECT_EQ(ReadFileBytes(path_).substr(44), b.all());
}

TEST_F(WaveOutCapture, EveryWrittenBufferIsReportedExactlyOnceUnderConcurrentUse) {
    // Writers on four threads keep their buffers going, a fifth resets and
    // asks positions. Each header must come back once for each write.
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    // 32 headers written 40 times each make 1280 writes.
    constexpr unsigned kThreads = 4, kHeaders = 8, kRounds = 40;
    Buffers b;
    for (unsigned i = 0; i < kThreads * kHeaders; ++i) {
        TWaveHdr* h = b.add(Pattern(256 + i, i));
        ASSERT_EQ(waveOutPrepareHeader(dev, h, sizeof *h), WAVE_OK);
        // Marked done by hand because the writers wait for this flag before every write, the first
        // included; without it they would spin forever.
        h->dwFlags |= WHDR_DONE;
    }
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    std::atomic<unsigned> writes{0};
    for (unsigned t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (unsigned round = 0; round < kRounds; ++round)
                for (unsigned k = 0; k < kHeaders; ++k) {
                    // Each writer keeps to its own eight headers, thread 1 to numbers 8 to 15, so
                    // no header is ever written by two threads.
                    TWaveHdr* h = b[t * kHeaders + k];
                    while (!(WaveHeaderFlags(h) & WHDR_DONE))
                        std::this_thread::yield();
                    // A failed ASSERT only leaves this thread's lambda. The shortfall then shows
                    // in the total of writes checked after the joins.
                    ASSERT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_OK);
                    ++writes;
                }
        });
    // Resets race with the writes, so a buffer may come back played or dropped; either way it must
    // be reported once.
    std::thread resetter([&] {
        while (writing) {
            EXPECT_EQ(waveOutReset(dev), WAVE_OK);
            Position(dev);
            std::this_thread::yield();
        }
    });
    for (auto& w : writers)
        w.join();
    // Cleared only after the writers are joined, so that resets go on for as long as anything is
    // written.
    writing = false;
    resetter.join();
    // Brings back whatever was written after the last racing reset, so the close finds nothing
    // queued.
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    ASSERT_EQ(writes.load(), kThreads * kHeaders * kRounds);
    ASSERT_EQ(dev.close(), WAVE_OK);

    std::map<const TWaveHdr*, unsigned> perHeader;
    for (const TWaveHdr* h : reports.done())
        ++perHeader[h];
    // Each header must appear with exactly 40 reports: fewer means a lost one, more a repeated
    // one.
    ASSERT_EQ(perHeader.size(), kThreads * kHeaders);
    for (const auto& [h, n] : perHeader)
        EXPECT_EQ(n, kRounds);
}

TEST_F(WaveOutCapture, ReportsMayWriteAndAskButNotClose) {
    // A report that queues its buffer again, as a refill in the callback does.
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 8_bit);
    Reports reports;
    Buffers b;
    TWaveHdr* h = b.add(Pattern(100, 7));
    std::atomic<int> rounds{0};
    std::vector<uint64_t> positions;
    WaveResult closeInside = WAVE_OK;
    // The callback also gets the open and close messages, hence the filter. It refers to locals of
    // this test, so the device has to be closed before they go out of scope.
    reports.onReport = [&](HWAVEOUT dev, unsigned message, uintptr_t) {
        if (message != MM_WOM_DONE)
            return;
        positions.push_back(Position(dev, TIME_BYTES));
        // Four refills follow the first write; the fifth report tries to close the device instead.
        if (++rounds < 5)
            EXPECT_EQ(waveOutWrite(dev, h, sizeof *h), WAVE_OK);
        else
            closeInside = waveOutClose(dev);
    };
    HWAVEOUT dev = nullptr;
    ASSERT_EQ(waveOutOpen(&dev, 0, &f, &Reports::Proc, reports.instance(), 0), WAVE_OK);
    Queue(dev, h);
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 5));
    ASSERT_EQ(waveOutClose(dev), WAVE_OK);
    // Close is refused inside a report, and the refusal does no harm: the same close from outside
    // has just succeeded.
    EXPECT_EQ(closeInside, WAVE_ERR_INCALLBACK);
    // The position seen in a report already includes the reported buffer, 100 bytes for each
    // round.
    EXPECT_EQ(positions, (std::vector<uint64_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(ReadFileBytes(path_).size(), 44u + 500);
}

// --- the capture file ---

// The parts of a WAV file as the capture device writes it.
struct WavFile {
    // Stays false until ReadWav has found every part it expects, so check it before using the
    // other fields.
    bool ok = false;
    uint32_t riffSize = 0, fmtSize = 0, dataSize = 0;
    TWaveFormatEx format{};
    std::string data, after; // the data chunk, and what follows it
};

// Copies the four bytes because the offset may be unaligned. It takes them in the host's byte
// order, which must be little-endian, and the caller must make sure that they exist.
uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Accepts just one layout, the fmt chunk directly followed by the data chunk; a file with another
// chunk between them comes back with ok false.
WavFile ReadWav(const std::string& bytes) {
    WavFile w;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return w;
    w.riffSize = Le32(bytes, 4);
    if (bytes.compare(12, 4, "fmt ") != 0)
        return w;
    w.fmtSize = Le32(bytes, 16);
    // The smaller of the two sizes keeps a longer fmt chunk from overrunning the structure. Fields
    // that a 16-byte chunk does not reach stay zero.
    std::memcpy(&w.format, bytes.data() + 20, std::min<size_t>(w.fmtSize, sizeof w.format));
    // 12 bytes of RIFF header and 8 of chunk header come before the format, so a 16-byte format
    // puts the data chunk at 36 and its bytes at 44.
    const size_t data = 20 + w.fmtSize;
    if (bytes.size() < data + 8 || bytes.compare(data, 4, "data") != 0)
        return w;
    w.dataSize = Le32(bytes, data + 4);
    w.data = bytes.substr(data + 8, w.dataSize);
    // The start is limited to the file's size because substr throws beyond it, as it would if the
    // stated data size were too large.
    w.after = bytes.substr(std::min(bytes.size(), data + 8 + w.dataSize));
    w.ok = true;
    return w;
}

TEST_F(WaveOutCapture, FileIsAValidWavHoldingTheWrittenBytes) {
    struct Case {
        const char* what;
        TWaveFormatEx format;
        std::vector<size_t> lengths;
    };
    // The first case adds up to 3051 bytes, an odd number that needs padding. In the 24-bit case a
    // frame is 6 bytes, so the buffers of 7 and 5 bytes form two frames only when joined.
    const Case cases[] = {
        {"8-bit mono, odd total", Pcm(11025_hz, 1_ch, 8_bit), {1000, 1, 2047, 0, 3}},
        {"16-bit stereo", Pcm(44100_hz, 2_ch, 16_bit), {4096, 4096, 4096, 1024}},
        {"24-bit stereo, frames split", Pcm(48000_hz, 2_ch, 24_bit), {6000, 7, 5, 6000}},
        {"float", Pcm(48000_hz, 2_ch, 32_bit, WAVE_FORMAT_IEEE_FLOAT), {8192, 8}},
        {"nothing written", Pcm(22050_hz, 1_ch, 16_bit), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device dev(c.format);
        ASSERT_EQ(dev.opened, WAVE_OK);
        Reports& reports = dev.reports;
        Buffers b;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            Queue(dev, b.add(Pattern(c.lengths[i], static_cast<unsigned>(i))));
        ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, c.lengths.size()));
        const std::string expected = b.all();
        // Dividing and multiplying again drops a partial frame at the end: 7 bytes with 6-byte
        // frames would count as 6.
        EXPECT_EQ(Position(dev, TIME_BYTES),
                  expected.size() / c.format.nBlockAlign * c.format.nBlockAlign);
        ASSERT_EQ(dev.close(), WAVE_OK);

        const std::string file = ReadFileBytes(path_);
        const WavFile w = ReadWav(file);
        ASSERT_TRUE(w.ok);
        const bool pcm = c.format.wFormatTag == WAVE_FORMAT_PCM;
        // Formats other than PCM carry an additional two-byte size field.
        EXPECT_EQ(w.fmtSize, pcm ? 16u : 18u);
        EXPECT_EQ(w.format.wFormatTag, c.format.wFormatTag);
        EXPECT_EQ(w.format.nChannels, c.format.nChannels);
        EXPECT_EQ(w.format.nSamplesPerSec, c.format.nSamplesPerSec);
        EXPECT_EQ(w.format.nAvgBytesPerSec, c.format.nAvgBytesPerSec);
        EXPECT_EQ(w.format.nBlockAlign, c.format.nBlockAlign);
        EXPECT_EQ(w.format.wBitsPerSample, c.format.wBitsPerSample);
        EXPECT_EQ(w.dataSize, expected.size());
        EXPECT_TRUE(w.data == expected) << "the data chunk differs from the written bytes";
        // RIFF chunks are padded to an even length. The pad byte is left out of the data size but
        // counts in the RIFF size: 3051 data bytes make a file of 3096 and a RIFF size of 3088.
        EXPECT_EQ(w.after, expected.size() % 2 ? std::string(1, '\0') : std::string());
        EXPECT_EQ(w.riffSize, file.size() - 8);
    }
}

TEST_F(WaveOutCapture, EachOpenStartsTheFileAnew) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    // The longer play comes first, so anything kept from it would show: the second file must hold
    // 100 bytes of data, not 4000 or 4100.
    for (size_t len : {4000u, 100u}) {
        Device dev(f);
        ASSERT_EQ(dev.opened, WAVE_OK);
        Reports& reports = dev.reports;
        Buffers b;
        Queue(dev, b.add(Pattern(len, 9)));
        ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 1));
        // Reset sets the position back to zero but takes nothing out of the file, as the
        // comparison below shows.
        ASSERT_EQ(waveOutReset(dev), WAVE_OK);
        EXPECT_EQ(Position(dev), 0u);
        ASSERT_EQ(dev.close(), WAVE_OK);
        const WavFile w = ReadWav(ReadFileBytes(path_));
        ASSERT_TRUE(w.ok);
        EXPECT_TRUE(w.data == b.all());
    }
}

TEST(WaveOutCaptureFile, AFileThatCannotBeMadeFailsTheOpen) {
    TempDir dir;
    ScopedEnv audio("SONIVUE_AUDIO", ("capture:" + (dir / "missing/out.wav")).c_str());
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    HWAVEOUT dev = nullptr;
    // A query does not touch the file, so the missing folder is noticed only by the real open.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_OK);
    EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_FILE);
}

// What plays is held open by its reader: a target that names a file this
// process holds open, links followed, is refused and left as it was.
TEST(WaveOutCaptureFile, AFileThisProcessHoldsOpenIsNeverTheTarget) {
    TempDir dir;
    const std::string recording = dir.file("rec.wav", "the recording");
    ASSERT_EQ(::symlink(recording.c_str(), (dir / "symlink.wav").c_str()), 0);
    // A hard link is a second name for the same file, so comparing paths, even resolved ones,
    // would not recognise it.
    ASSERT_EQ(::link(recording.c_str(), (dir / "hardlink.wav").c_str()), 0);
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    const int reader = ::open(recording.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const char* name : {"rec.wav", "symlink.wav", "hardlink.wav"}) {
        SCOPED_TRACE(name);
        ScopedEnv audio("SONIVUE_AUDIO", ("capture:" + (dir / name)).c_str());
        HWAVEOUT dev = nullptr;
        EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_SAMEFILE);
        // The refusal must come before the file is emptied or written.
        EXPECT_EQ(ReadFileBytes(recording), "the recording");
    }
    // Once no longer held open it is a file like any other.
    ::close(reader);
    ScopedEnv audio("SONIVUE_AUDIO", ("capture:" + (dir / "hardlink.wav")).c_str());
    HWAVEOUT dev = nullptr;
    ASSERT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_OK);
    ASSERT_EQ(waveOutClose(dev), WAVE_OK);
    EXPECT_TRUE(ReadWav(ReadFileBytes(dir / "hardlink.wav")).ok);
    // The hard link was just used as the target and now holds a WAV file, while the recording is
    // unchanged. The open must therefore put a new file under that name; writing into the existing
    // one would change both names.
    EXPECT_EQ(ReadFileBytes(recording), "the recording");
}

// --- fault switches ---

TEST_F(WaveOutCapture, FaultSwitchesBreakTheDeviceAsTheyName) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    struct Case {
        const char* faults;
        WaveResult open;
        unsigned written;      // of the 5 writes, how many are accepted
        unsigned reported;     // done reports
        WaveResult failure;    // the device's failure
        WaveResult writeAfter; // a write once all settled
    };
    // "write:2" takes two writes and refuses the rest; "done:2" takes all five but reports only
    // two, even after a reset. A lost device still returns all five as done. An unknown name, a
    // count that is no number, and a count on "open" are configuration errors.
    const Case cases[] = {
        {"", WAVE_OK, 5, 5, WAVE_OK, WAVE_OK},
        {"open", WAVE_ERR_FAILED, 0, 0, WAVE_OK, WAVE_OK},
        {"write:2", WAVE_OK, 2, 2, WAVE_OK, WAVE_ERR_FAILED},
        {"done:2", WAVE_OK, 5, 2, WAVE_OK, WAVE_OK},
        {"lost:1", WAVE_OK, 5, 5, WAVE_ERR_DEVICELOST, WAVE_ERR_DEVICELOST},
        {"lost:0,write:9", WAVE_OK, 5, 5, WAVE_ERR_DEVICELOST, WAVE_ERR_DEVICELOST},
        {"bogus", WAVE_ERR_CONFIG, 0, 0, WAVE_OK, WAVE_OK},
        {"write:x", WAVE_ERR_CONFIG, 0, 0, WAVE_OK, WAVE_OK},
        {"open:1", WAVE_ERR_CONFIG, 0, 0, WAVE_OK, WAVE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ScopedEnv fault("SONIVUE_AUDIO_FAULT", c.faults);
        // A query succeeds whatever the switches say; they take effect, and are checked for form,
        // only in a real open.
        EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_OK);
        Device dev(f);
        ASSERT_EQ(dev.opened, c.open);
        if (c.open != WAVE_OK)
            continue;
        Reports& reports = dev.reports;
        // Queued while paused, so the device meets them all at once.
        ASSERT_EQ(waveOutPause(dev), WAVE_OK);
        Buffers b;
        unsigned accepted = 0;
        for (unsigned i = 0; i < 5; ++i) {
            TWaveHdr* h = b.add(Pattern(200, i));
            ASSERT_EQ(waveOutPrepareHeader(dev, h, sizeof *h), WAVE_OK);
            // The comparison adds 1 for each accepted write, so refused ones are counted out
            // without ending the test.
            accepted += waveOutWrite(dev, h, sizeof *h) == WAVE_OK;
        }
        EXPECT_EQ(accepted, c.written);
        ASSERT_EQ(waveOutRestart(dev), WAVE_OK);
        WaveOutStats stats;
        for (int i = 0; i < 2000; ++i) { // until every accepted byte is taken
            Position(dev);
            ASSERT_EQ(waveOutGetStats(dev, &stats), WAVE_OK);
            // A lost device may never take all the bytes, so its failure ends the wait too.
            // Otherwise the target is 1000 bytes, or 400 when only two writes were accepted.
            if (stats.failure != WAVE_OK || stats.bytesTaken == 200u * accepted)
                break;
            std::this_thread::sleep_for(1ms);
        }
        // Forces out the reports still owed, so the counts below are final without waiting.
        ASSERT_EQ(waveOutReset(dev), WAVE_OK);
        EXPECT_EQ(reports.count(MM_WOM_DONE), c.reported);
        EXPECT_EQ(reports.count(MM_WOM_ERROR), c.failure != WAVE_OK ? 1u : 0u);
        ASSERT_EQ(waveOutGetStats(dev, &stats), WAVE_OK);
        EXPECT_EQ(stats.failure, c.failure);
        // Reports come in order, so the done flags must cover exactly the first ones: with
        // "done:2" buffers 0 and 1 have the flag and 2 to 4 do not.
        for (unsigned i = 0; i < accepted; ++i)
            EXPECT_EQ((WaveHeaderFlags(b[i]) & WHDR_DONE) != 0, i < c.reported) << i;

        TWaveHdr* extra = b.add(Pattern(200, 99));
        ASSERT_EQ(waveOutPrepareHeader(dev, extra, sizeof *extra), WAVE_OK);
        EXPECT_EQ(waveOutWrite(dev, extra, sizeof *extra), c.writeAfter);
        // A failed device still pauses, resumes, resets and closes.
        EXPECT_EQ(waveOutPause(dev), WAVE_OK);
        EXPECT_EQ(waveOutRestart(dev), WAVE_OK);
        EXPECT_EQ(waveOutReset(dev), WAVE_OK);
        // Includes "done:2", where three headers never got their done flag: the reset has emptied
        // the queue, so they do not block the close.
        EXPECT_EQ(dev.close(), WAVE_OK);
        EXPECT_EQ(reports.count(MM_WOM_CLOSE), 1u);
    }
}

} // namespace
