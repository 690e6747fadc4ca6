// The window plays: a click in listening mode plays the current entry by its
// exact path, a recording that cannot be played gives one message, repeat
// mode, the slider, the remaining time, the stop button and closing.

#include "PlayerTestSupport.h"
#include "lang/PreviewTexts.h"

#include <cstdlib>

using namespace std::chrono_literals;
using platform::MsgButtons;
using platform::MsgIcon;

namespace {

const std::string kCannotPlay = kMsgCannotPlay.toStdString();

class WindowPlayTest : public PlayerWindowTest {};

} // namespace

TEST_F(WindowPlayTest, ClickInQuietModeOnlySelectsAndSetsTheSliderToZero) {
    TempDir t;
    const std::string a = Recording(t, "d1/a.wav", 1000);
    const std::string b = Recording(t, "d2/b.wav", 1000);
    Tpreview& w = open({t / "d1", t / "d2"});
    ASSERT_EQ(listed(), (std::vector<std::string>{a, b}));
    quiet();
    w.trackbar1->SetPosition(77);
    clickRow(1);
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(w.trackbar1->Position(), 0);
    EXPECT_EQ(w.ListBox2, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(closed());
    EXPECT_EQ(w.pplayer->FileName(), "");
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, ClickPlaysTheCurrentEntryByItsExactPath) {
    TempDir t;
    const std::string shortOne = Recording(t, "d1/short.wav", 10000);
    // A path longer than the 255 characters that an entry's text shows.
    std::string deep = "d2";
    while (deep.size() < 300)
        deep += "/" + std::string(60, 'f');
    const std::string longOne = Recording(t, deep + "/long.wav", 1000);
    ASSERT_GT(longOne.size(), 255u);
    Tpreview& w = open({t / "d1", t / "d2"});
    ASSERT_EQ(listed(), (std::vector<std::string>{shortOne, longOne}));

    clickRow(1);
    EXPECT_EQ(w.pplayer->FileName(), longOne);
    EXPECT_TRUE(playing());
    EXPECT_FALSE(w.gen->Looping());
    // Ctrl+click adds an entry and makes it current: that one plays.
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(w.currentRow(), 0);
    EXPECT_EQ(w.pplayer->FileName(), shortOne);
    EXPECT_TRUE(playing());
    EXPECT_EQ(w.ListBox2, (std::vector<std::string>{shortOne, longOne}));
    // The same entry again plays it again from its start.
    ASSERT_TRUE(advanceUntil([&] { return !playing(); }));
    EXPECT_EQ(w.pplayer->Position(), 10000);
    clickRow(0);
    EXPECT_TRUE(playing());
    EXPECT_LT(w.pplayer->Position(), 10000);
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, RecordingThatCannotBePlayedGivesOneMessageAndChangesNothing) {
    TempDir t;
    const std::string good = Recording(t, "d1/good.wav", 60000);
    const std::string gone = Recording(t, "d2/gone.wav", 1000);
    t.file("d3/text.wav", "neither a wave file nor MPEG audio");
    t.file("d4/empty.wav", riff::PcmWave(8000_hz, 1_ch, 8_bit, ""));
    Recording(t, "d5/fault.wav", 1000);
    Tpreview& w = open({t / "d1", t / "d2", t / "d3", t / "d4", t / "d5"});
    ASSERT_EQ(w.recordings().count(), 5);
    ASSERT_EQ(::remove(gone.c_str()), 0); // listed, then deleted meanwhile

    struct Case {
        const char* what;
        int row;
        const char* fault; // of the device, when the recording itself is good
    } const cases[] = {
        {"deleted meanwhile", 1, nullptr},
        {"neither kind", 2, nullptr},
        {"no data", 3, nullptr},
        {"device cannot open", 4, "open"},
    };
    QTest::mouseClick(w.line, Qt::LeftButton); // repeat mode on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Something plays.
        clickRow(0);
        ASSERT_TRUE(playing());
        ASSERT_TRUE(WaitFor([&] { return shown() != std::pair(0, 0); }));
        const auto display = shown();
        const std::vector<std::string> list = listed();
        if (c.fault)
            ::setenv("SONIVUE_AUDIO_FAULT", c.fault, 1);

        clickRow(c.row);
        ::unsetenv("SONIVUE_AUDIO_FAULT");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, kCannotPlay);
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
        takeBoxes();
        // The recording that played has been ended all the same.
        EXPECT_FALSE(playing());
        // The list, the modes and the selection are as the click left them;
        // the display keeps what it showed.
        QTest::qWait(50);
        EXPECT_EQ(listed(), list);
        EXPECT_FALSE(w.mon->isHidden());
        EXPECT_FALSE(w.cycle->isHidden());
        EXPECT_EQ(w.currentRow(), c.row);
        EXPECT_EQ(w.ListBox2, std::vector<std::string>{list[size_t(c.row)]});
        EXPECT_EQ(shown(), display);
        EXPECT_TRUE(takeBoxes().empty());
    }
}

TEST_F(WindowPlayTest, RepeatModeSwitchedOnWhilePlayingRestartsTheRecordingAtItsEnd) {
    TempDir t;
    // Longer than the output's ring holds, so that it is still being read
    // when repeat mode goes on.
    Recording(t, "d1/a.wav", 10000);
    Tpreview& w = open({t / "d1"});
    std::atomic<int> loops{0}, stops{0};
    w.gen->OnLooping = [&](TMMPersistent*) { ++loops; };
    w.gen->OnStop = [&](TMMPersistent*) { ++stops; };
    clickRow(0);
    ASSERT_TRUE(playing());
    EXPECT_FALSE(w.gen->Looping());

    QTest::mouseClick(w.line, Qt::LeftButton);
    EXPECT_FALSE(w.cycle->isHidden());
    EXPECT_TRUE(w.gen->Looping());
    // Three times its length: it went back to its start each time.
    ASSERT_TRUE(advanceUntil([&] { return loops >= 2; }));
    EXPECT_TRUE(playing());
    EXPECT_EQ(stops, 0);

    // Off again: this pass is the last.
    QTest::mouseClick(w.cycle, Qt::LeftButton);
    EXPECT_FALSE(w.gen->Looping());
    ASSERT_TRUE(advanceUntil([&] { return !playing(); }));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, RepeatModeSwitchedOnAfterTheLastDataStillRestartsTheRecording) {
    TempDir t;
    // Shorter than the output's ring: all of it has been loaded when repeat
    // mode goes on, so the output itself cannot loop it.
    Recording(t, "d1/a.wav", 1000);
    Tpreview& w = open({t / "d1"});
    std::atomic<int> stops{0};
    w.gen->OnStop = [&](TMMPersistent*) { ++stops; };
    clickRow(0);
    ASSERT_TRUE(playing());
    QTest::mouseClick(w.line, Qt::LeftButton);
    ASSERT_TRUE(w.gen->Looping());
    // It ends, and plays again from its start.
    ASSERT_TRUE(advanceUntil([&] { return stops == 1 && playing(); }));
    EXPECT_LT(w.pplayer->Position(), 1000);
    // Now the output loops it by itself; with repeat off again it ends.
    ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 500; }));
    QTest::mouseClick(w.cycle, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return !playing(); }));
    QTest::qWait(50);
    EXPECT_FALSE(playing());
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, SliderMovePausesSeeksAndResumes) {
    TempDir t;
    Recording(t, "d1/a.wav", 60000);
    Tpreview& w = open({t / "d1"});
    std::atomic<int> pauses{0}, restarts{0};
    w.gen->OnPause = [&](TMMPersistent*) { ++pauses; };
    w.gen->OnRestart = [&](TMMPersistent*) { ++restarts; };
    clickRow(0);
    ASSERT_TRUE(playing());

    pressSlider(100);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(playing());
    EXPECT_FALSE(paused());
    // The clock stands still: nothing has been delivered since the seek.
    EXPECT_EQ(w.pplayer->Position(), 30000);
    ASSERT_TRUE(WaitFor([&] { return shown() == std::pair(0, 30); }));
    EXPECT_EQ(w.trackbar1->Position(), 100);
    // And playing goes on from there.
    ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 31000; }));
    EXPECT_TRUE(playing());

    // Keys move it too; the End key seeks to the end.
    w.trackbar1->setFocus();
    QTest::keyClick(w.trackbar1, Qt::Key_End);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(restarts, 2);
    ASSERT_TRUE(WaitFor([&] { return shown() == std::pair(0, 0); }));
    EXPECT_EQ(w.trackbar1->Position(), 200);
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, SliderMoveAfterPlayingEndedPlaysFromThere) {
    TempDir t;
    Recording(t, "d1/a.wav", 4000);
    Tpreview& w = open({t / "d1"});
    struct Case {
        const char* what;
        bool stopButton; // else the recording plays to its end
    } const cases[] = {{"stopped", true}, {"played to its end", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickRow(0);
        ASSERT_TRUE(playing());
        if (c.stopButton)
            QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
        else
            ASSERT_TRUE(advanceUntil([&] { return !playing(); }));
        ASSERT_FALSE(playing());

        pressSlider(100);
        EXPECT_TRUE(playing());
        EXPECT_FALSE(paused());
        // From the middle to the end: two seconds of the clock (a guard of
        // ten), then it has ended.
        EXPECT_TRUE(advanceUntil([&] { return !playing(); }, 100ms, 200));
        EXPECT_EQ(w.pplayer->Position(), 4000);
        EXPECT_TRUE(takeBoxes().empty());
    }
}

// The slider taken to its end leaves nothing to play: the recording ends,
// with no message, whether it was playing or stopped.
TEST_F(WindowPlayTest, SliderAtTheEndEndsTheRecordingWithoutAMessage) {
    TempDir t;
    Recording(t, "d1/a.wav", 4000);
    Tpreview& w = open({t / "d1"});
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped" : "playing");
        clickRow(0);
        ASSERT_TRUE(playing());
        if (stopFirst)
            QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
        w.trackbar1->setFocus();
        QTest::keyClick(w.trackbar1, Qt::Key_End);
        EXPECT_TRUE(advanceUntil([&] { return !playing(); }, 100ms, 100));
        EXPECT_TRUE(takeBoxes().empty());
    }
}

TEST_F(WindowPlayTest, RemainingTimeOfA65SecondRecordingCountsDownToZero) {
    TempDir t;
    Recording(t, "d1/a.wav", 65000);
    Tpreview& w = open({t / "d1"});
    clickRow(0);
    ASSERT_TRUE(playing());
    ASSERT_TRUE(WaitFor([&] { return w.trackbar1->Position() > 0; }));
    // Back to the start (the clock stands still: nothing delivered since).
    w.trackbar1->setFocus();
    QTest::keyClick(w.trackbar1, Qt::Key_Home);
    ASSERT_TRUE(WaitFor([&] { return shown() == std::pair(1, 5); }));

    std::vector<std::pair<int, int>> seen{shown()};
    ASSERT_TRUE(advanceUntil(
        [&] {
            if (shown() != seen.back())
                seen.push_back(shown());
            return !playing();
        },
        50ms));
    QTest::qWait(30);
    if (shown() != seen.back())
        seen.push_back(shown());
    EXPECT_EQ(seen.back(), std::pair(0, 0));
    EXPECT_EQ(w.trackbar1->Position(), 200);
    // Down by the second, past the minute, never up again.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i].first * 60 + seen[i].second, seen[i - 1].first * 60 + seen[i - 1].second)
            << i;
    EXPECT_GE(seen.size(), 60u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair(0, 59)), seen.end());
}

TEST_F(WindowPlayTest, RecordingOfHoursKeepsTheSliderInItsRangeAndDropsWholeHours) {
    TempDir t;
    Recording(t, "d1/long.wav", 12'000'000); // 3 h 20 min: 200 x 60 s
    Tpreview& w = open({t / "d1"});
    clickRow(0);
    ASSERT_TRUE(playing());
    ASSERT_EQ(w.pplayer->Duration(), 12'000'000);
    struct Case {
        int position;
        std::pair<int, int> remaining; // minutes within the hour, seconds
    } const cases[] = {{199, {1, 0}}, {150, {50, 0}}, {1, {19, 0}}, {200, {0, 0}}, {0, {20, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        pressSlider(c.position);
        EXPECT_EQ(w.pplayer->Position(), int64_t(c.position) * 60000);
        ASSERT_TRUE(WaitFor([&] { return shown() == c.remaining; }));
        EXPECT_EQ(w.trackbar1->Position(), c.position);
    }
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, RecordingOfMoreThanTwoGigabytesPlaysAndSeeksAcrossIt) {
    TempDir t;
    // 3.2 GB of 8 kHz 8-bit mono, as a sparse file: 111 h 6 min 40 s.
    Recording(t, "d1/take.wav", 400'000'000);
    Tpreview& w = open({t / "d1"});
    clickRow(0);
    ASSERT_TRUE(playing());
    ASSERT_EQ(w.pplayer->Duration(), 400'000'000);
    struct Case {
        int position;
        std::pair<int, int> remaining; // minutes within the hour, seconds
    } const cases[] = {{199, {33, 20}}, {150, {46, 40}}, {100, {33, 20}}, {0, {6, 40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        pressSlider(c.position);
        EXPECT_EQ(w.pplayer->Position(), int64_t(c.position) * 2'000'000);
        ASSERT_TRUE(WaitFor([&] { return shown() == c.remaining; }));
        EXPECT_EQ(w.trackbar1->Position(), c.position);
        EXPECT_TRUE(playing());
    }
    EXPECT_TRUE(takeBoxes().empty());
}

// Timer1 ticks while the display has something to follow and rests once a
// tick has shown where the output stopped; what the display shows is what
// it would show with the timer ticking all along.
TEST_F(WindowPlayTest, TimerTicksOnlyWhileTheDisplayHasSomethingToFollow) {
    TempDir t;
    Recording(t, "d1/a.wav", 4000);
    Tpreview& w = open({t / "d1"});
    ASSERT_TRUE(WaitFor([&] { return !w.Timer1->isActive(); })) << "ticking after the scan";
    std::atomic<int> loops{0};
    w.gen->OnLooping = [&](TMMPersistent*) { ++loops; };

    struct Case {
        const char* what;
        bool stopButton; // else the recording plays to its end
    } const cases[] = {{"played to its end", false}, {"stopped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickRow(0);
        ASSERT_TRUE(playing());
        EXPECT_TRUE(w.Timer1->isActive());
        ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() >= 1500; }));
        if (c.stopButton)
            QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
        else
            ASSERT_TRUE(advanceUntil([&] { return !playing(); }));
        ASSERT_TRUE(WaitFor([&] { return !w.Timer1->isActive(); }));
        // The last tick showed where the output stopped.
        const int64_t at = w.pplayer->Position();
        EXPECT_EQ(w.trackbar1->Position(), int(at * 200 / 4000));
        EXPECT_EQ(shown(), std::pair(0, int((4000 - at) / 1000)));
    }

    // The End key on the slider of a stopped recording starts nothing, and
    // the display still follows it there.
    w.trackbar1->setFocus();
    QTest::keyClick(w.trackbar1, Qt::Key_End);
    EXPECT_FALSE(playing());
    ASSERT_TRUE(WaitFor([&] { return shown() == std::pair(0, 0); }));
    EXPECT_EQ(w.trackbar1->Position(), 200);
    EXPECT_TRUE(WaitFor([&] { return !w.Timer1->isActive(); }));

    // Repeat mode: the ends of the passes do not stop the timer.
    QTest::mouseClick(w.line, Qt::LeftButton);
    w.ListBox1->setFocus();
    clickRow(0);
    ASSERT_TRUE(advanceUntil([&] { return loops >= 2; }));
    EXPECT_TRUE(playing());
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowPlayTest, StopButtonStopsAndClosingStopsBeforeTheFileIsReleased) {
    TempDir t;
    Recording(t, "d1/a.wav", 60000);
    Tpreview& w = open({t / "d1"});
    std::vector<int> durationAtStop;
    w.gen->OnStop = [&](TMMPersistent*) { durationAtStop.push_back(w.pplayer->Duration()); };

    clickRow(0);
    ASSERT_TRUE(playing());
    QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
    EXPECT_FALSE(playing());
    EXPECT_EQ(durationAtStop, std::vector<int>{60000});
    // A stopped recording stays loaded; the stop button again does nothing.
    QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(w.pplayer->Duration(), 60000);

    clickRow(0);
    ASSERT_TRUE(playing());
    durationAtStop.clear();
    QTest::mouseClick(w.SpeedButton2, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(playing());
    EXPECT_EQ(durationAtStop, std::vector<int>{60000});
    EXPECT_EQ(w.pplayer->Duration(), 0);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_TRUE(takeBoxes().empty());
}
