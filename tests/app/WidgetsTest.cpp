#include "app/BarGauge.h"
#include "app/MMLEDPanel.h"
#include "app/MMSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <QTest>

#include <gtest/gtest.h>

namespace {

class CountingGauge final : public BarGauge {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        BarGauge::paintEvent(e);
    }
};

} // namespace

TEST(BarGauge, ClampsAndShowsWholePerCents) {
    BarGauge g;
    g.setMaximum(20000);
    struct Case {
        int progress, shown, percent;
    } cases[] = {{0, 0, 0},           {199, 199, 0},       {200, 200, 1}, {19999, 19999, 99},
                 {20000, 20000, 100}, {25000, 20000, 100}, {-5, 0, 0}};
    for (const Case& c : cases) {
        g.setProgress(c.progress);
        EXPECT_EQ(g.progress(), c.shown) << c.progress;
        EXPECT_EQ(g.percentDone(), c.percent) << c.progress;
    }
    g.setProgress(20000);
    g.setMaximum(10000); // a smaller maximum takes the progress with it
    EXPECT_EQ(g.progress(), 10000);
    g.setMaximum(0);
    EXPECT_EQ(g.percentDone(), 0);
    g.addProgress(2);
    EXPECT_EQ(g.progress(), 0);
}

TEST(BarGauge, RepaintsOnlyWhenThePercentageChanges) {
    CountingGauge g;
    g.resize(241, 17);
    g.setMaximum(20000);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QTest::qWait(20);
    const int before = g.paints;
    for (int i = 0; i < 100; ++i) // 2 to 200 units: 0 % and then 1 %
        g.addProgress(2);
    EXPECT_EQ(g.percentDone(), 1);
    EXPECT_EQ(g.paints, before + 1);
    g.setProgress(20000);
    EXPECT_EQ(g.paints, before + 2);
}

TEST(MMLEDPanel, ShowsTwoDigitsWithLeadingZero) {
    TMMLEDPanel p;
    p.setDigits(2);
    p.setRange(0, 100);
    struct Case {
        int value;
        const char* text;
    } cases[] = {{0, "00"}, {5, "05"}, {59, "59"}, {100, "00"}, {-3, "00"}, {250, "00"}};
    for (const Case& c : cases) {
        p.setValue(c.value);
        EXPECT_EQ(p.text().toStdString(), c.text) << c.value;
    }
}

namespace {

// The slider of the window, with counters of its two events.
struct Slider {
    TMMSlider s;
    QSignalSpy track{&s, &TMMSlider::OnTrack};
    QSignalSpy end{&s, &TMMSlider::OnTrackEnd};
    Slider() { s.resize(417, 28); }

    // The x at which the thumb's centre stands for `position`.
    int xOf(int position) {
        const int keep = s.Position();
        s.SetPosition(position);
        const int x = s.thumbRect().center().x();
        s.SetPosition(keep);
        return x;
    }
    void mouse(QEvent::Type type, int x, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF at(x, 14);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent e(type, at, s.mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(&s, &e);
    }
};

} // namespace

TEST(MMSlider, KeysMoveByStepsAndEachMoveIsOneTrackEndedByTheRelease) {
    struct Case {
        int from;
        Qt::Key key;
        int to;
        int tracks; // OnTrack, and as many OnTrackEnd
    } cases[] = {
        {100, Qt::Key_Right, 101, 1},  {100, Qt::Key_Up, 101, 1},
        {100, Qt::Key_Left, 99, 1},    {100, Qt::Key_Down, 99, 1},
        {100, Qt::Key_PageUp, 105, 1}, {100, Qt::Key_PageDown, 95, 1},
        {198, Qt::Key_PageUp, 200, 1}, {3, Qt::Key_PageDown, 0, 1},
        {100, Qt::Key_Home, 0, 1},     {100, Qt::Key_End, 200, 1},
        {200, Qt::Key_End, 200, 0},    {200, Qt::Key_Right, 200, 0},
        {0, Qt::Key_Left, 0, 0},       {0, Qt::Key_Home, 0, 0},
        {100, Qt::Key_A, 100, 0},      {100, Qt::Key_Escape, 100, 0},
    };
    for (const Case& c : cases) {
        Slider sl;
        sl.s.SetPosition(c.from);
        QTest::keyClick(&sl.s, c.key);
        EXPECT_EQ(sl.s.Position(), c.to) << c.from << " key " << c.key;
        EXPECT_EQ(sl.track.count(), c.tracks) << c.from << " key " << c.key;
        EXPECT_EQ(sl.end.count(), c.tracks) << c.from << " key " << c.key;
    }

    // A held key tracks at each repeat and ends once, at its release.
    Slider sl;
    sl.s.SetPosition(10);
    for (int i = 0; i < 3; ++i)
        QTest::keyPress(&sl.s, Qt::Key_Right);
    EXPECT_EQ(sl.track.count(), 3);
    EXPECT_EQ(sl.end.count(), 0);
    QTest::keyRelease(&sl.s, Qt::Key_Right);
    EXPECT_EQ(sl.s.Position(), 13);
    EXPECT_EQ(sl.end.count(), 1);
}

TEST(MMSlider, PressMovesTheThumbThereAndTracksDragStepsUntilTheRelease) {
    Slider sl;
    ASSERT_EQ(sl.s.MinValue(), 0);
    ASSERT_EQ(sl.s.MaxValue(), 200);
    // Away from the thumb: the thumb jumps under the pointer, one track.
    sl.mouse(QEvent::MouseButtonPress, sl.xOf(150));
    EXPECT_EQ(sl.s.Position(), 150);
    EXPECT_EQ(sl.track.count(), 1);
    EXPECT_EQ(sl.end.count(), 0);
    // Each step of the drag that changes the position is a track; the
    // program setting the position meanwhile is not.
    sl.mouse(QEvent::MouseMove, sl.xOf(60));
    EXPECT_EQ(sl.s.Position(), 60);
    sl.mouse(QEvent::MouseMove, sl.xOf(60));
    sl.s.SetPosition(61);
    EXPECT_EQ(sl.track.count(), 2);
    sl.mouse(QEvent::MouseMove, sl.xOf(-50)); // past the left end
    EXPECT_EQ(sl.s.Position(), 0);
    EXPECT_EQ(sl.track.count(), 3);
    sl.mouse(QEvent::MouseButtonRelease, sl.xOf(0));
    EXPECT_EQ(sl.end.count(), 1);
    // A move without the button is no drag.
    sl.mouse(QEvent::MouseMove, sl.xOf(100));
    EXPECT_EQ(sl.s.Position(), 0);
    EXPECT_EQ(sl.track.count(), 3);

    // Grabbed off its centre the thumb stays, and then keeps that offset.
    sl.s.SetPosition(100);
    const int grab = sl.s.thumbRect().center().x() + 3;
    sl.mouse(QEvent::MouseButtonPress, grab);
    EXPECT_EQ(sl.s.Position(), 100);
    EXPECT_EQ(sl.track.count(), 4);
    sl.mouse(QEvent::MouseMove, sl.xOf(120) + 3);
    EXPECT_EQ(sl.s.Position(), 120);
    EXPECT_EQ(sl.track.count(), 5);
    sl.mouse(QEvent::MouseButtonRelease, sl.xOf(120) + 3);
    EXPECT_EQ(sl.end.count(), 2);

    // The right button and the wheel leave the slider as it is.
    sl.mouse(QEvent::MouseButtonPress, sl.xOf(10), Qt::RightButton);
    sl.mouse(QEvent::MouseButtonRelease, sl.xOf(10), Qt::RightButton);
    QWheelEvent wheel(QPointF(50, 14), sl.s.mapToGlobal(QPointF(50, 14)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&sl.s, &wheel);
    EXPECT_EQ(sl.s.Position(), 120);
    EXPECT_EQ(sl.track.count(), 5);
    EXPECT_EQ(sl.end.count(), 2);
}
