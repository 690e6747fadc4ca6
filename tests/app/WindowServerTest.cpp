// The window playing through the ALSA default on a desktop sound server
// (PulseAudio, and PipeWire through its PulseAudio service), on a null sink
// of the test's own whose monitor is recorded: a click plays the recording
// to its end without a message, and repeat mode loops it without a gap.

#include "WindowTestSupport.h"
#include "audio/chain/MMWavOut.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <deque>

using namespace soundserver;

namespace {

class WindowServerTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // A 44.1 kHz stereo recording of `seconds` in folder d1 of `dir`, and
    // what the program hands a device for it (as raw s16 stereo).
    std::string recording(const TempDir& dir, double seconds, std::string* expected) {
        const std::string wav = dir / "d1/a.wav";
        dir.folder("d1");
        EXPECT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav + "' synth " +
                               std::to_string(seconds) +
                               " sine 200-3000 sine 300-2000 vol 0.6 2>/dev/null")
                                  .c_str()),
                  0);
        const Outcome o = soundserver::Run({SonivueProgram(), "--play", wav},
                                           {{"SONIVUE_AUDIO", "capture:" + (dir / "cap.wav")}});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(std::system(("sox '" + (dir / "cap.wav") + "' -t raw '" + (dir / "cap.raw") +
                               "' 2>/dev/null")
                                  .c_str()),
                  0);
        *expected = ReadFileBytes(dir / "cap.raw");
        return wav;
    }
    void route(const TestSink& sink) {
        for (const auto& [name, value] : sink.env())
            env_.emplace_back(name.c_str(), value.c_str());
        env_.emplace_back("SONIVUE_AUDIO", "default");
    }
    bool playing() const { return window->gen->State() & wosStarted; }
    void clickRow(int row) {
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, {},
                          window->ListBox1->visualRect(window->recordings().index(row)).center());
    }

    std::deque<ScopedEnv> env_;
};

TEST_P(WindowServerTest, AClickPlaysTheRecordingToItsEndWithoutAMessage) {
    const std::optional<Server> server = Find(GetParam());
    if (!server)
        GTEST_SKIP() << NoServerReason();
    TempDir dir;
    std::string expected;
    recording(dir, 1, &expected);
    TestSink sink(*server, dir);
    ASSERT_TRUE(sink.ok());
    route(sink);
    Tpreview& w = open({dir / "d1"});
    MonitorRecording rec(sink, dir);
    ASSERT_TRUE(rec.ok());
    clickRow(0);
    ASSERT_TRUE(playing());
    EXPECT_TRUE(WaitFor([&] { return !playing(); }, 10000)) << "still playing after 10 s";
    const std::string recorded = rec.stop();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(w.gen->State() & wosOpened, uint32_t(wosOpened)) << "the device was closed";
    // The monitor loses up to 50 ms of a stream's start (the sink's render-ahead).
    EXPECT_GE(FindExact(recorded, expected, 44100 / 20), 0)
        << "the monitor does not hold what was played";
}

TEST_P(WindowServerTest, RepeatModeLoopsWithoutAGapBeyondTheEnvelopeAtEachSeam) {
    const std::optional<Server> server = Find(GetParam());
    if (!server)
        GTEST_SKIP() << NoServerReason();
    TempDir dir;
    std::string expected;
    recording(dir, 0.5, &expected);
    TestSink sink(*server, dir);
    ASSERT_TRUE(sink.ok());
    route(sink);
    Tpreview& w = open({dir / "d1"});
    QTest::mouseClick(w.line, Qt::LeftButton); // repeat on
    ASSERT_TRUE(w.gen->Looping());
    MonitorRecording rec(sink, dir);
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
