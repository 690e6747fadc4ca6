// The wave output with the null and capture devices: properties, the open
// and start errors, the buffer cycle in both refill modes, stops that meet a
// running refill, looping, positions and device faults.

#include "support/WaveOutFixture.h"

#include "audio/wave/MMWave.h"
#include "support/Riff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

using namespace wavetest;

namespace {

// 10.7 ms of sound in a buffer of 2048 bytes.
const TWaveFormatEx kFormat = Pcm(48000_hz, 2_ch, 16_bit);
// A frame is 4 bytes here, so a buffer holds 512 frames, and the ring of twenty that most tests
// queue holds 40960 bytes, or about 213 ms. Fault counts and loop lengths below are chosen against
// that ring.
constexpr int32_t kBufferSize = 2048;

// Expected messages take the device's wording from the platform itself, so the tests check which
// error was reported and how it was prefixed, not the phrasing of a table kept elsewhere.
std::string DeviceText(platform::WaveResult r) {
    std::string text;
    platform::waveOutGetErrorText(r, &text);
    return text;
}

// Each test starts on the null device with no fault set. A test that wants another device or a
// fault must say so before it makes its output. Thread checks are differences from threadsBefore_,
// so threads that already ran when the fixture was built do not count.
class WaveOut : public ::testing::Test {
protected:
    // Plays on the capture device from now on (set before the output is made).
    std::string UseCapture() {
        const std::string path = dir_ / "captured.wav";
        // emplace destroys the setting it held before it makes the new one, so a test may call
        // this again in each round of a loop; the path stays the same.
        audio_.emplace("SONIVUE_AUDIO", ("capture:" + path).c_str());
        return path;
    }
    void Fault(const char* items) { fault_.emplace("SONIVUE_AUDIO_FAULT", items); }

    // A fresh output has 10 buffers and cmWindow, so tests that count on a ring of twenty or on a
    // refill thread need this. It has to run while the output is closed, since an open one refuses
    // these changes.
    static void Configure(TMMWaveOut& out, TMMCBMode mode = cmThread) {
        out.SetNumBuffers(20);
        out.SetBufferSize(kBufferSize);
        out.SetCallBackMode(mode);
    }

    TempDir dir_;
    RecordedBoxes boxes_;
    ScopedEnv nullAudio_{"SONIVUE_AUDIO", "null"};
    std::optional<ScopedEnv> audio_;
    std::optional<ScopedEnv> fault_;
    ScopedEnv noFault_{"SONIVUE_AUDIO_FAULT", nullptr};
    // Initialised last, after the other members are set up, as the baseline for every later
    // DSPThreadCount check.
    const int threadsBefore_ = DSPThreadCount();
};

// An output that plays a source of `buffers` numbered buffers.
struct Player {
    // The event handlers are attached before the source is connected, so nothing the connection
    // causes goes unrecorded. The output is left closed; a test calls Start, or Pause first.
    explicit Player(int buffers, TMMCBMode mode = cmThread) : source(kFormat, buffers) {
        out.SetNumBuffers(20);
        out.SetBufferSize(kBufferSize);
        out.SetCallBackMode(mode);
        events.attach(out);
        source.SetOutput(&out);
    }
    Events events; // outlives the output, which may still report
    TMMWaveOut out;
    // Declared last, so it is destroyed first, while the output it is connected to still exists.
    // The tests unpack a Player as [events, out, source], which follows the declaration order, so
    // reordering these members would break them.
    CountedSource source;
};

// ---- properties ----------------------------------------------------------------

TEST_F(WaveOut, SettersKeepTheirRanges) {
    TMMWaveOut out;
    EXPECT_EQ(out.NumBuffers(), 10);
    EXPECT_EQ(out.GetBufferSize(), 2048);
    EXPECT_EQ(out.DeviceID(), 0);
    EXPECT_EQ(out.ProductName(), "Null output");
    EXPECT_EQ(out.CallBackMode(), cmWindow);
    EXPECT_EQ(out.TimeFormat(), tfByte);
    EXPECT_TRUE(out.ShowHourGlass());
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));

    // 1, 0 and -5 end at 10, the count the output starts with, while 1000 is cut to 500 and 2 is
    // taken as it is.
    const struct {
        int32_t set, numBuffers;
    } numBuffers[] = {{1, 10}, {0, 10}, {-5, 10}, {1000, 500}, {2, 2}, {20, 20}};
    for (const auto& c : numBuffers) {
        out.SetNumBuffers(c.set);
        EXPECT_EQ(out.NumBuffers(), c.numBuffers) << c.set;
    }
    // Sizes under 32 are raised to 32. 33 stays 33, so the setter does not round to whole frames
    // or to an even size.
    const struct {
        int32_t set, bufferSize;
    } bufferSizes[] = {{10, 32}, {-1, 32}, {33, 33}, {4096, 4096}};
    for (const auto& c : bufferSizes) {
        out.SetBufferSize(c.set);
        EXPECT_EQ(out.GetBufferSize(), c.bufferSize) << c.set;
    }

    // Looping and the loop count both reload the loops left.
    out.SetLoopCount(3);
    EXPECT_EQ(out.LoopsLeft(), 3);
    out.SetLooping(true);
    EXPECT_EQ(out.LoopsLeft(), 3);
}

TEST_F(WaveOut, UnknownDeviceIsMarkedInvalidAndRefusedByOpen) {
    TMMWaveOut out;
    Events events(out);
    CountedSource source(kFormat, 5);
    source.SetOutput(&out);
    // The last row follows a good one: an unknown id must displace the valid MapperId, not leave
    // it in force. It also leaves the output on badDeviceId, which the Open below depends on.
    const struct {
        TMMDeviceId set, id;
        const char* name;
    } cases[] = {{5, badDeviceId, "No wave audio playing device found"},
                 {-3, badDeviceId, "No wave audio playing device found"},
                 {MapperId, MapperId, "Null output"},
                 {1, badDeviceId, "No wave audio playing device found"}};
    for (const auto& c : cases) {
        out.SetDeviceID(c.set);
        EXPECT_EQ(out.DeviceID(), c.id) << c.set;
        EXPECT_EQ(out.ProductName(), c.name) << c.set;
    }
    try {
        out.Open();
        FAIL() << "opened";
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "Invalid DeviceID");
    }
    EXPECT_EQ(events.error, 1); // the checks before the guard fire it once
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
}

TEST_F(WaveOut, PropertiesRefuseChangesWhileOpen) {
    TMMWaveOut out;
    Events events(out);
    CountedSource source(kFormat, 5);
    source.SetOutput(&out);
    out.Open();
    ASSERT_EQ(out.State(), TMMWaveOutStates(wosOpened));
    // Each value differs from the one in force, so the checks after the loop can tell a refusal
    // from a setter that stored the value and threw afterwards.
    const std::function<void()> changes[] = {
        [&] { out.SetBufferSize(4096); },
        [&] { out.SetNumBuffers(30); },
        [&] { out.SetDeviceID(MapperId); },
        [&] { out.SetCallBackMode(cmThread); },
    };
    for (const auto& change : changes) {
        const int before = events.error;
        try {
            change();
            ADD_FAILURE() << "changed while open";
        } catch (const EMMWaveOutError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
        EXPECT_EQ(events.error, before + 1);
    }
    EXPECT_EQ(out.GetBufferSize(), 2048);
    EXPECT_EQ(out.NumBuffers(), 10);
    EXPECT_EQ(out.DeviceID(), 0);
    EXPECT_EQ(out.CallBackMode(), cmWindow);
    out.Close();
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
    // The four refusals appear as errors between open and close, with no stop or second open: a
    // refused change leaves the open device undisturbed.
    EXPECT_EQ(events.log(),
              (std::vector<std::string>{"open", "error", "error", "error", "error", "close"}));
}

TEST_F(WaveOut, CallbackModeIsRefusedWithAMessageBox) {
    TMMWaveOut out;
    // Unlike the refusals while open, this one does not throw: the mode stays cmWindow and the
    // user is told in a box, which boxes_ records.
    out.SetCallBackMode(cmCallback);
    EXPECT_EQ(out.CallBackMode(), cmWindow);
    out.SetCallBackMode(cmThread);
    EXPECT_EQ(out.CallBackMode(), cmThread);
    const auto shown = boxes_.shown();
    // Exactly one box: the accepted change to cmThread adds none. The assert also guards the index
    // below.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "TMMWaveOut");
    EXPECT_EQ(shown[0].text, "\"CallBacks\" are called at interrupt time !\n\rThis is currently "
                             "only supported under Windows 95");
}

TEST_F(WaveOut, FormatsTheDeviceCannotPlayAreRefused) {
    TMMWaveOut out;
    const TWaveFormatEx twelveBits = Pcm(44100_hz, 2_ch, 12_bit);
    const TWaveFormatEx adpcm = Pcm(22050_hz, 1_ch, 4_bit, WAVE_FORMAT_ADPCM);
    // Both the id and the format have to fit. The null device answers to 0 and MapperId; 1 and -2
    // are refused even with a playable format, and a null format is answered with false.
    EXPECT_TRUE(out.CanPlayFormat(0, &kFormat));
    EXPECT_TRUE(out.CanPlayFormat(MapperId, &kFormat));
    EXPECT_FALSE(out.CanPlayFormat(1, &kFormat));
    EXPECT_FALSE(out.CanPlayFormat(-2, &kFormat));
    EXPECT_FALSE(out.CanPlayFormat(0, nullptr));
    EXPECT_FALSE(out.CanPlayFormat(0, &twelveBits));
    EXPECT_FALSE(out.CanPlayFormat(0, &adpcm));
}

// ---- open and start errors -----------------------------------------------------

TEST_F(WaveOut, OpenErrorsFireOnErrorOnceOrTwiceAndLeaveItClosed) {
    const struct {
        const char* name;
        const char* audio; // SONIVUE_AUDIO
        const char* fault;
        TWaveFormatEx format;
        // When false, the source is never connected, so the output reaches Open without a format.
        bool withFormat;
        std::string message;
        // A missing device or format is found by the early checks and reported once. A format the
        // device refuses, or a device that fails to open, is reported twice.
        int errors;
    } cases[] = {
        {"no device", "nothing-known", nullptr, kFormat, true, "No wave audio playing device found",
         1},
        {"no format", "null", nullptr, kFormat, false, "WaveOutOpen:\n\rInvalid wave format", 1},
        {"format refused", "null", nullptr, Pcm(44100_hz, 2_ch, 12_bit), true,
         "WaveOutOpen:\n\rThe actual device can't play this format", 2},
        {"device fails", "null", "open", kFormat, true,
         "WaveOutOpen:\n\r" + DeviceText(platform::WAVE_ERR_FAILED), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv audio("SONIVUE_AUDIO", c.audio);
        ScopedEnv fault("SONIVUE_AUDIO_FAULT", c.fault);
        TMMWaveOut out;
        // Thread mode makes the thread count below meaningful: an open that fails must not leave a
        // refill thread behind.
        out.SetCallBackMode(cmThread);
        Events events(out);
        CountedSource source(c.format, 5);
        if (c.withFormat)
            source.SetOutput(&out);
        try {
            out.Open();
            ADD_FAILURE() << "opened";
        } catch (const EMMWaveOutError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(events.error, c.errors);
        // No open event may come before the failure, and the source must not stay open although
        // the output tried to open.
        EXPECT_EQ(events.open, 0);
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
        EXPECT_FALSE(source.IsOpen());
    }
}

TEST_F(WaveOut, StartErrorsFireOnErrorTwiceAndEndClosed) {
    const struct {
        const char* name;
        int buffers; // what the source has
        const char* fault;
        std::string message;
    } cases[] = {
        {"no data", 0, nullptr, "WaveOutStart:\n\rUnable to start device"},
        {"a write refused while the ring is filled", 100, "write:5",
         "WaveOutWrite:\n\r" + DeviceText(platform::WAVE_ERR_FAILED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseCapture();
        // Declared before the player, so the fault is in force when the output is made and stays
        // until the output is gone. With write:5 the failure falls inside the first twenty writes,
        // so Start itself throws with part of the ring already queued.
        ScopedEnv fault("SONIVUE_AUDIO_FAULT", c.fault);
        Player p(c.buffers);
        auto& [events, out, source] = p;
        try {
            out.Start();
            ADD_FAILURE() << "started";
        } catch (const EMMWaveOutError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Start opened the device itself, so its failure has to undo that as well: the output and
        // the source end closed, the thread is gone and no start event was sent.
        EXPECT_EQ(events.error, 2);
        EXPECT_EQ(events.start, 0);
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
    }
}

TEST_F(WaveOut, StartOpensAClosedOutputAndShowsTheBusyCursorForALargeRing) {
    std::vector<bool> cursor;
    // The hook is global and refers to the local vector, so it is taken out again before the
    // vector goes out of scope.
    SetWaveOutBusyCursor([&](bool busy) { cursor.push_back(busy); });
    for (const bool show : {true, false}) {
        TMMWaveOut out;
        Configure(out);
        // The ring is now 163840 bytes, four times the usual one, which is large enough for the
        // busy cursor.
        out.SetBufferSize(8192); // 20 x 8192 bytes
        out.SetShowHourGlass(show);
        Events events(out);
        CountedSource source(kFormat, 100);
        source.SetOutput(&out);
        out.Start();
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosOpened | wosStarted));
        EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "start"}));
        EXPECT_EQ(events.filled, 20);
        out.Close();
    }
    SetWaveOutBusyCursor(nullptr);
    // Both entries come from the first round, on while the ring is filled and off again. With
    // ShowHourGlass off the second round adds none; otherwise there would be four.
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

// ---- the buffer cycle ----------------------------------------------------------

class WaveOutCycle : public WaveOut,
                     public ::testing::WithParamInterface<std::tuple<const char*, TMMCBMode>> {
protected:
    // The parameter is a const char*, so it is turned into a string first; comparing the pointers
    // would compare addresses.
    bool Captured() const { return std::string(std::get<0>(GetParam())) == "capture"; }
    TMMCBMode Mode() const { return std::get<1>(GetParam()); }
    // SetUp runs before the test body, so the capture setting is in place before the body makes
    // its output.
    void SetUp() override {
        if (Captured())
            capture_ = UseCapture();
    }
    std::string capture_;
};

// Start queues 20 of the 23 buffers and the refills add the other 3. After that the returned
// buffers find no more data, and the play may end only when the last one queued has come back.
TEST_P(WaveOutCycle, TwentyQueuedAndThreeMorePlayTwentyThreeAndStopOnce) {
    Player p(23, Mode());
    auto& [events, out, source] = p;
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
    EXPECT_EQ(events.filled, 23);
    EXPECT_EQ(events.ready, 23);
    EXPECT_EQ(source.loads, 23);
    EXPECT_EQ(events.stop, 1);
    EXPECT_TRUE(events.stopInMainThread);
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosOpened)); // the device stays open
    EXPECT_FALSE(source.IsStarted());
    EXPECT_TRUE(source.IsOpen());
    // Running out of data stops the play but does not close the device: in thread mode the refill
    // thread lives on until Close, and in window mode there was none.
    EXPECT_EQ(DSPThreadCount(), threadsBefore_ + (Mode() == cmThread ? 1 : 0));
    out.Close();
    EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_EQ(DSPThreadCount(), threadsBefore_);
    if (Captured()) {
        EXPECT_TRUE(WavData(capture_) == source.delivered()) << "the device got other bytes";
    }
}

// Both halves ask for a stop during load 21, the first refill. In thread mode another thread is
// inside that load; in window mode the request comes from within the load's own handler. The
// checks at the end are the same for both.
TEST_P(WaveOutCycle, StopWhileARefillRunsCompletesWhenItEnds) {
    Player p(1000, Mode());
    auto& [events, out, source] = p;
    if (Mode() == cmThread) {
        // The first refill after the ring is queued waits until the stop has
        // reset the device (its position goes back to 0).
        source.blockAt = 20;
        out.Start();
        ASSERT_TRUE(source.entered.Wait(60s));
        // Stop waits for the refill that is held, so this thread cannot release it and a helper
        // has to. The helper gives up watching after about 60 s and releases anyway, so a device
        // that is never reset does not leave Stop waiting for good.
        std::thread releaser([&] {
            for (int i = 0; i < 60000 && out.DevicePosition() != 0; ++i)
                std::this_thread::sleep_for(1ms);
            source.release.Set();
        });
        out.Stop();
        releaser.join();
        // The stop event has already fired when Stop returns, without any messages being pumped.
        EXPECT_EQ(events.stop, 1);
        out.Close();
    } else {
        // The refill runs in this thread: a stop and a close asked for inside
        // it complete after it, through the window's messages.
        out.OnBufferLoad = [&](TMMDSPComponent*, PWaveHdr, bool&) {
            // The handler runs before the source counts the load: loads still reads 20 while
            // buffer 21 is being loaded, and ends at 21 below. Stop and Close return here with
            // nothing done yet, because the buffer in use cannot be taken away from under the
            // refill.
            if (source.loads == 20) {
                out.Stop();
                out.Close();
                EXPECT_EQ(events.stop, 0);
                EXPECT_EQ(events.close, 0);
                EXPECT_TRUE(out.State() & wosOpened);
            }
        };
        out.Start();
        ASSERT_TRUE(PumpUntil(out, [&] { return events.close > 0; }));
    }
    EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_TRUE(events.stopInMainThread);
    EXPECT_EQ(events.filled, 20); // the load that was running went nowhere
    EXPECT_EQ(source.loads, 21);
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
    EXPECT_EQ(DSPThreadCount(), threadsBefore_);
    if (Captured()) {
        // The source also handed out the buffer that was dropped, so its bytes are cut to the
        // first 20 * 2048 = 40960, which is what the device was given.
        EXPECT_TRUE(WavData(capture_) == source.delivered().substr(0, 20 * kBufferSize));
    }
}

TEST_P(WaveOutCycle, MessagesOfAnEndedPlayDoNotReachTheNextOne) {
    TMMWaveOut out;
    Configure(out, Mode());
    Events events(out);
    {
        // The data ends; the output is stopped before its stop message is read.
        CountedSource first(kFormat, 3);
        first.SetOutput(&out);
        out.Start();
        // In thread mode buffers are counted as returned without the window, so the stop message
        // can be left unread. In window mode the returns themselves need the pump, so the play
        // ends by itself first and the Stop below must add nothing.
        if (Mode() == cmThread) {
            // Without reading the window's messages: the stop message waits.
            for (int i = 0; i < 60000 && events.ready < 3; ++i)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(events.ready, 3);
        } else {
            ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
        }
        out.Stop();
        // One stop in both modes: in thread mode it comes from this call, in window mode from the
        // end of the data before it.
        EXPECT_EQ(events.stop, 1);
        const int ready = events.ready;
        out.ProcessMessages(50ms); // what came after the stop is only counted
        EXPECT_EQ(events.ready, ready);
        EXPECT_EQ(events.stop, 1);
        // The first source is destroyed at the end of this block, so it is disconnected while it
        // still exists.
        out.SetInput(nullptr);
    }
    CountedSource second(kFormat, 30);
    second.SetOutput(&out);
    out.Start();
    // The counters run on across both plays, so the second end is the second stop. A stop message
    // left over from the first play would end this one early, with fewer than 30 loads.
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 1; }));
    EXPECT_EQ(second.loads, 30);
    EXPECT_EQ(events.filled, 3 + 30);
    EXPECT_EQ(events.stop, 2);
    out.Close();
}

INSTANTIATE_TEST_SUITE_P(Devices, WaveOutCycle,
                         ::testing::Combine(::testing::Values("null", "capture"),
                                            ::testing::Values(cmThread, cmWindow)),
                         [](const auto& info) {
                             // Gives names such as nullThread and captureWindow. GoogleTest needs
                             // them unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == cmThread ? "Thread" : "Window");
                         });

TEST_F(WaveOut, CloseWhilePlayingEndsTheThreadAndOpenMakesANewOne) {
    // 100000 buffers of 10.67 ms are nearly 18 minutes of sound, so the data cannot run out during
    // the test and the stops come from Close.
    Player p(100000);
    auto& [events, out, source] = p;
    for (int round = 0; round < 2; ++round) {
        out.Start();
        EXPECT_EQ(DSPThreadCount(), threadsBefore_ + 1);
        // Counts carry over from the first round, so three more returned buffers are waited for,
        // not three in all.
        const int ready = events.ready;
        ASSERT_TRUE(PumpUntil(out, [&] { return events.ready >= ready + 3; }));
        out.Close();
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
        EXPECT_EQ(events.close, round + 1);
        // Close on a playing output sends a stop as well as a close, once in each round.
        EXPECT_EQ(events.stop, round + 1);
    }
    EXPECT_EQ(events.open, 2);
}

TEST_F(WaveOut, DestroyingAPlayingOutputEndsItQuietly) {
    auto out = std::make_unique<TMMWaveOut>();
    Configure(*out);
    Events events(*out);
    CountedSource source(kFormat, 100000);
    source.SetOutput(out.get());
    out->Start();
    ASSERT_TRUE(PumpUntil(*out, [&] { return events.ready >= 3; }));
    out.reset();
    // Close would send both events; the destructor sends neither, yet still ends the thread,
    // closes the source and disconnects it.
    EXPECT_EQ(events.stop, 0);
    EXPECT_EQ(events.close, 0);
    EXPECT_EQ(DSPThreadCount(), threadsBefore_);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetOutput(), nullptr);
}

// A refill held in its source's load (a read on a mount that stopped
// answering) holds Close and the destructor only for their wait: the output
// goes on without it and its thread, which end by themselves once the load
// returns, into a buffer that is still there (the sanitizers watch it).
TEST_F(WaveOut, ARefillHeldInItsSourceIsLeftBehindByCloseAndTheDestructor) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "Close");
        Events events; // outlives the output
        CountedSource source(kFormat, 40);
        auto out = std::make_unique<TMMWaveOut>();
        Configure(*out);
        events.attach(*out);
        source.SetOutput(out.get());
        source.blockAt = 20; // the first refill
        out->Start();
        ASSERT_TRUE(source.entered.Wait(60s));
        const auto asked = std::chrono::steady_clock::now();
        if (destroy)
            out.reset();
        else
            out->Close();
        // Bounded (the wait is 5 s), not a time to meet: a wait without a
        // bound would hang here.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
        EXPECT_EQ(DSPThreadCount(), threadsBefore_ + 1); // the refill's thread, still held
        if (destroy) {
            EXPECT_EQ(source.GetOutput(), nullptr);
        } else {
            EXPECT_EQ(out->State(), TMMWaveOutStates(wosClosed));
            EXPECT_EQ(events.close, 1);
            EXPECT_TRUE(out->ChainHeld());
            EXPECT_TRUE(source.IsStarted()); // the chain in use is left alone
            // While the old refill is inside the source, a new play would use the same chain from
            // two threads, so Start is refused, and the refusal must not stop or close the source
            // either.
            EXPECT_THROW(out->Start(), EMMWaveOutError);
            EXPECT_TRUE(source.IsStarted());
        }
        source.release.Set();
        // The held thread is still inside the source, so the wait comes before the destructor
        // round leaves the loop body and destroys that source.
        for (int i = 0; i < 60000 && DSPThreadCount() != threadsBefore_; ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
        if (destroy)
            continue;
        // The next play tells the chain of the end it missed and plays on
        // from where the chain is; the load that was held went nowhere.
        EXPECT_FALSE(out->ChainHeld());
        // Taken as a baseline because events keeps counting from the play that Close ended.
        const int stops = events.stop;
        out->Start();
        ASSERT_TRUE(PumpUntil(*out, [&] { return events.stop > stops; }));
        EXPECT_EQ(source.loads, 40);
        // Of the 40 loads, 20 filled the first ring and number 21 was the held one that was
        // dropped. The remaining 19 belong to the second play, which shows that the source was not
        // rewound.
        EXPECT_EQ(events.filled, 20 + 19);
        out->Close();
        EXPECT_FALSE(source.IsOpen());
    }
}

TEST_F(WaveOut, PauseBeforeStartKeepsTheDeviceHeldUntilRestart) {
    const std::string captured = UseCapture();
    Player p(25);
    auto& [events, out, source] = p;
    // Pause on a closed output opens it first, as the log below shows with open before pause.
    out.Pause();
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosOpened | wosPaused));
    out.Start();
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosOpened | wosStarted | wosPaused));
    // Start fills the whole ring although the device is held. The other 5 of the 25 buffers have
    // to wait for returned ones, so they are loaded after Restart.
    EXPECT_EQ(events.filled, 20);
    EXPECT_EQ(out.DevicePosition(), 0); // queued, not taken
    EXPECT_EQ(events.ready, 0);
    out.Restart();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
    EXPECT_EQ(events.log(),
              (std::vector<std::string>{"open", "pause", "start", "restart", "stop"}));
    out.Close();
    EXPECT_TRUE(WavData(captured) == source.delivered());
}

TEST_F(WaveOut, NewFormatWhilePlayingClosesTheDeviceFirst) {
    Player p(100000);
    auto& [events, out, source] = p;
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.ready >= 2; }));
    const TWaveFormatEx other = Pcm(22050_hz, 1_ch, 8_bit);
    // The format travels down the chain to an output that is open with the old one. It therefore
    // stops and closes before it takes the new format, and it does not reopen by itself.
    source.SetWaveFormat(&other);
    EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
    EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    ASSERT_NE(out.GetWaveFormat(), nullptr);
    EXPECT_EQ(out.GetWaveFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(DSPThreadCount(), threadsBefore_);
}

TEST_F(WaveOut, FlushRefillsFromWhereTheChainIs) {
    Player p(60);
    auto& [events, out, source] = p;
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.ready >= 2; }));
    // The 42 below is 20 loads for the first ring, 2 refills for the buffers seen back and 20 for
    // the ring queued again. Further refills may have happened by then, so it is a lower bound.
    out.Flush();
    // The queued buffers went; the ring is queued again from what follows.
    EXPECT_GE(source.loads, 42);
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
    // The total is still 60: Flush neither rewinds the source nor loads anything twice. It also
    // sends no stop of its own, which leaves the single one from the end of the data.
    EXPECT_EQ(source.loads, 60);
    EXPECT_EQ(events.stop, 1);
    out.Close();
}

// ---- positions -----------------------------------------------------------------

TEST_F(WaveOut, PositionFollowsTheDeviceInEachTimeFormat) {
    // Atomic because the play may read the clock from another thread while this one moves it.
    std::atomic<int64_t> now{1'000'000'000};
    platform::SetNullOutputClock([&] { return std::chrono::nanoseconds(now.load()); });
    {
        TMMWaveOut out;
        Configure(out);
        CountedSource source(kFormat, 100000);
        source.SetOutput(&out);
        EXPECT_EQ(out.Position(), 0); // closed
        out.Start();
        // The device's clock starts with its first write, which may come
        // after this point: move the clock on in steps until it has played.
        ASSERT_TRUE(PumpUntil(out, [&] {
            now += 25'000'000; // 25 ms: 1200 samples
            return out.DevicePosition() >= 4800;
        }));
        const int64_t samples = out.DevicePosition(); // the clock stands still now
        // The clock moves in steps of 25 ms, and 48000 * 0.025 = 1200, so the position is a whole
        // number of steps.
        EXPECT_EQ(samples % 1200, 0);
        // A position of 4800 samples reads as 100 ms or as 19200 bytes at 4 bytes a frame. The
        // division by 48 leaves no remainder, because 1200 is a multiple of 48.
        const struct {
            TMMTimeFormats format;
            int64_t position;
        } cases[] = {{tfSample, samples}, {tfMillisecond, samples / 48}, {tfByte, samples * 4}};
        for (const auto& c : cases) {
            out.SetTimeFormat(c.format);
            EXPECT_EQ(out.Position(), c.position) << c.format;
        }
        out.Close();
        EXPECT_EQ(out.Position(), 0);
    }
    // Done after the block, when the output is gone, since the clock function refers to the local
    // now.
    platform::SetNullOutputClock(nullptr);
}

// ---- looping -------------------------------------------------------------------

class WaveOutLooping : public WaveOut, public ::testing::WithParamInterface<size_t> {};

TEST_P(WaveOutLooping, EveryPassIsPlayedAndEachSeamToldOnce) {
    const std::string captured = UseCapture();
    const std::string data = riff::Ramp(GetParam());
    TMMWaveFile file;
    file.Wave()->SetFileName(dir_.file("loop.wav", riff::PcmWave(48000_hz, 2_ch, 16_bit, data)));
    // Atomic because in thread mode the source may reach its seam in the refill thread.
    std::atomic<int> sourceLoopings{0};
    file.OnLooping = [&](TMMPersistent*) { ++sourceLoopings; };
    TMMWaveOut out;
    Configure(out);
    out.SetLooping(true);
    // The count is of repeats, not passes: 2 gives three passes with two seams between them.
    out.SetLoopCount(2);
    Events events(out);
    file.SetOutput(&out);
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
    EXPECT_EQ(sourceLoopings, 2);
    EXPECT_EQ(events.looping, 2);
    // Three pass ends take the count from 2 to -1, not to 0.
    EXPECT_EQ(out.LoopsLeft(), -1);
    out.Close();
    // Neither length fills whole buffers: 5000 is 2 * 2048 + 904, and the longer one has 100 bytes
    // over. Padding or a dropped tail at a seam would therefore show here.
    EXPECT_TRUE(WavData(captured) == data + data + data) << "the passes were not played whole";
}

// A pass shorter than the ring (loaded whole by Start), and one that is refilled.
INSTANTIATE_TEST_SUITE_P(PassLengths, WaveOutLooping, ::testing::Values(5000, 30 * 2048 + 100));

TEST_F(WaveOut, EndlessLoopPlaysUntilStopped) {
    const std::string data = riff::Ramp(4800);
    TMMWaveFile file;
    file.Wave()->SetFileName(dir_.file("loop.wav", riff::PcmWave(48000_hz, 2_ch, 16_bit, data)));
    TMMWaveOut out;
    Configure(out);
    // No loop count is set, so looping has no end of its own. A pass is 4800 bytes, or 25 ms, and
    // after three seams the play must still be running until Stop ends it.
    out.SetLooping(true);
    Events events(out);
    file.SetOutput(&out);
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.looping >= 3; }));
    EXPECT_EQ(events.stop, 0);
    out.Stop();
    EXPECT_EQ(events.stop, 1);
    out.Close();
}

// ---- what a play delivers ------------------------------------------------------

TEST_F(WaveOut, CapturedPlayEqualsTheFileByteForByte) {
    const std::string captured = UseCapture();
    // The last buffer is a partial one in each case: 10000 bytes leave 1808 after four buffers,
    // 400012 leave 652 after 195, and the third file is a single 16-bit sample. Its true length
    // must reach the device, without padding.
    const struct {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        size_t bytes;
    } cases[] = {{1, 11025, 8, 10000}, {2, 44100, 16, 100003 * 4}, {1, 8000, 16, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string data = wotest::Pattern(c.bytes, unsigned(c.bytes));
        TMMWaveFile file;
        file.Wave()->SetFileName(
            dir_.file("play.wav", riff::PcmWave(pcm::Rate(c.rate), pcm::Channels(c.channels),
                                                pcm::Bits(c.bits), data)));
        TMMWaveOut out;
        Configure(out);
        Events events(out);
        file.SetOutput(&out);
        out.Start();
        ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0; }));
        out.Close();
        const std::string played = WavData(captured);
        EXPECT_EQ(played.size(), data.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 400 kB of binary
        // data; the size check before it gives a readable number.
        EXPECT_TRUE(played == data) << "the device got other bytes";
    }
}

TEST_F(WaveOut, EndOfDataStopsThroughTheEventLoop) {
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // locals declared before it.
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Player p(30);
    auto& [events, out, source] = p;
    QEventLoop loop;
    // This takes the place of the stop handler that events had attached, so it notes the stop
    // itself to keep the count, then leaves the loop. No PumpUntil is used here: Qt's own loop has
    // to deliver the stop.
    out.OnStop = [&](TMMPersistent*) {
        events.note("stop", events.stop);
        loop.quit();
    };
    // If the timer ends the loop first, the stop count is still 0 and the check below fails.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a guard against a hang
    out.Start();
    loop.exec();
    EXPECT_EQ(events.stop, 1);
    EXPECT_EQ(source.loads, 30);
    out.Close();
}

// What another thread posts to the component window reaches its handler in
// the main thread's event loop, in order, handed over under the window's own
// synchronisation: the main thread learns of the posts here only through a
// relaxed flag, as it does through Qt's queue, which a thread checker cannot
// see into.
TEST(WaveOutWindow, PostsOfAnotherThreadReachTheHandlerInTheMainThread) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<unsigned> seen; // main thread
    TMMWaveOutWindow window([&](const platform::ThreadMessage& msg) {
        EXPECT_TRUE(IsMainThread());
        seen.push_back(msg.message);
    });
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        for (unsigned message = 1; message <= 3; ++message)
            window.Post(message, 0, 0);
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3}));
    // Joined only after the checks: an earlier join would synchronise the two threads and hide
    // whether the window does so itself. The checks above do not return early, so the thread is
    // always joined before it is destroyed.
    poster.join();
}

// ---- failures while playing ----------------------------------------------------

TEST_F(WaveOut, DeviceFaultsEndThePlayWithAnErrorAndNoThread) {
    // The ring takes 20 writes, so write:25 lets Start succeed and strikes in a later refill,
    // where no caller is there to catch an exception. The failure is reported through the error
    // event and a box instead.
    const struct {
        const char* fault;
        std::string text; // part of the report
    } cases[] = {
        {"write:25", "WaveOutWrite:\n\r" + DeviceText(platform::WAVE_ERR_FAILED)},
        {"lost:30", DeviceText(platform::WAVE_ERR_DEVICELOST)},
        {"done:25", "WaveOut:\n\r" + DeviceText(platform::WAVE_ERR_DEVICELOST)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        UseCapture();
        Fault(c.fault);
        Player p(100000);
        auto& [events, out, source] = p;
        // The boxes add up over the rounds, so each round checks for one more than before.
        const size_t reportsBefore = boxes_.shown().size();
        out.Start();
        ASSERT_TRUE(PumpUntil(out, [&] { return events.close > 0; }));
        EXPECT_GE(events.error, 1);
        EXPECT_TRUE(out.ThreadFailed());
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
        const auto shown = boxes_.shown();
        ASSERT_EQ(shown.size(), reportsBefore + 1);
        EXPECT_NE(shown.back().text.find(c.text), std::string::npos) << shown.back().text;
        // The output plays again once the device works.
        fault_.reset();
        // The same output is used again with a new source. The play that failed has already sent a
        // stop, so the wait below is for the second one, and a successful start must also clear
        // ThreadFailed.
        CountedSource next(kFormat, 5);
        next.SetOutput(&out);
        out.Start();
        ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 1; }));
        EXPECT_FALSE(out.ThreadFailed());
        out.Close();
    }
}

TEST_F(WaveOut, AChainThatPromisesDataAndGivesNoneEndsThePlay) {
    for (const TMMCBMode mode : {cmThread, cmWindow}) {
        SCOPED_TRACE(mode);
        Player p(1000, mode);
        auto& [events, out, source] = p;
        // Past the ring of twenty, so Start succeeds and the empty load comes in a refill: in the
        // thread in one mode, in this thread's message handling in the other.
        source.emptyAt = 25;
        source.SetOutput(&out);
        const size_t reportsBefore = boxes_.shown().size();
        out.Start();
        ASSERT_TRUE(PumpUntil(out, [&] { return events.close > 0; }));
        EXPECT_GE(events.error, 2); // the error, and the refill it left
        EXPECT_EQ(out.State(), TMMWaveOutStates(wosClosed));
        EXPECT_EQ(DSPThreadCount(), threadsBefore_);
        const auto shown = boxes_.shown();
        // The error event fires at least twice, but the user sees one box.
        ASSERT_EQ(shown.size(), reportsBefore + 1);
        EXPECT_EQ(shown.back().text, "Error filling wave buffer");
    }
}

} // namespace
