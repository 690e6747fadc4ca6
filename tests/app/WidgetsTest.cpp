#include "app/BarGauge.h"
#include "app/MMLEDPanel.h"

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
