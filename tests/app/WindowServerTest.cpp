// The window playing through the ALSA default on a desktop sound server
// (PulseAudio, and PipeWire through its PulseAudio service), on a null sink
// of the test's own whose monitor is recorded: a click plays the recording
// to its end without a message, and repeat mode loops it without a gap.

#include "WindowTestSupport.h"
#include "audio/chain/MMWavOut.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/TempDir.h"

#include <deque>

using namespace soundserver;

namespace {

class WindowServerTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // A recording of `seconds`, a sink of the test's own on the server of
    // the test's parameter with the ALSA default routed to it, and the
    // window over the recording's folder; false when there is no server.
    bool prepare(double seconds) {
        const std::optional<Server> server = Find(GetParam());
        if (!server)
            return false;
        dir_.folder("d1");
        EXPECT_TRUE(MakeSweep(dir_ / "d1/a.wav", 44100, 2, 16, seconds));
        expected_ = CapturedAs(dir_ / "d1/a.wav", 44100, dir_);
        EXPECT_FALSE(expected_.empty());
        sink_.emplace(*server, dir_);
        EXPECT_TRUE(sink_->ok());
        for (const auto& [name, value] : sink_->env())
            env_.emplace_back(name.c_str(), value.c_str());
        env_.emplace_back("SONIVUE_AUDIO", "default");
        open({dir_ / "d1"});
        return true;
    }
    bool playing() const { return window->gen->State() & wosStarted; }
    void clickRow(int row) {
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, {},
                          window->ListBox1->visualRect(window->recordings().index(row)).center());
    }

    TempDir dir_;
    std::string expected_; // what the program hands a device for the recording
    std::optional<TestSink> sink_;
    std::deque<ScopedEnv> env_;
};

TEST_P(WindowServerTest, AClickPlaysTheRecordingToItsEndWithoutAMessage) {
    if (!prepare(1))
        GTEST_SKIP() << NoServerReason();
    Tpreview& w = *window;
    MonitorRecording rec(*sink_, dir_);
    ASSERT_TRUE(rec.ok());
    clickRow(0);
    ASSERT_TRUE(playing());
    EXPECT_TRUE(WaitFor([&] { return !playing(); }, 10000)) << "still playing after 10 s";
    const std::string recorded = rec.stop();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(w.gen->State() & wosOpened, uint32_t(wosOpened)) << "the device was closed";
    // The monitor loses up to 50 ms of a stream's start (the sink's render-ahead).
    EXPECT_GE(FindExact(recorded, expected_, 44100 / 20), 0)
        << "the monitor does not hold what was played";
}

TEST_P(WindowServerTest, RepeatModeLoopsWithoutAGapBeyondTheEnvelopeAtEachSeam) {
    if (!prepare(0.5))
        GTEST_SKIP() << NoServerReason();
    Tpreview& w = *window;
    QTest::mouseClick(w.line, Qt::LeftButton); // repeat on
    ASSERT_TRUE(w.gen->Looping());
    MonitorRecording rec(*sink_, dir_);
    ASSERT_TRUE(rec.ok());
    clickRow(0);
    // Four passes, then the stop button.
    QTest::qWait(2000);
    EXPECT_TRUE(playing());
    QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
    const std::string recorded = rec.stop();
    EXPECT_TRUE(takeBoxes().empty());

    // From the first sound to the stop: nothing quiet for longer than the
    // envelope's last and first millisecond at a seam, with some slack for
    // the frames where the two meet.
    const std::vector<int16_t> s = Samples(recorded);
    const auto loud = [&](size_t f) {
        return std::abs(s[2 * f]) > 256 || std::abs(s[2 * f + 1]) > 256;
    };
    size_t first = 0, last = s.size() / 2;
    while (first < last && !loud(first))
        ++first;
    while (last > first && !loud(last - 1))
        --last;
    ASSERT_GT(last - first, size_t(44100 * 3 / 2)) << "less than three passes were heard";
    size_t quiet = 0, longest = 0;
    for (size_t f = first; f < last; ++f) {
        quiet = loud(f) ? 0 : quiet + 1;
        longest = std::max(longest, quiet);
    }
    EXPECT_LE(longest, size_t(44100 * 3 / 1000)) << "a gap of " << longest << " frames";
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowServerTest, ::testing::Values("pulse", "pipewire"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
