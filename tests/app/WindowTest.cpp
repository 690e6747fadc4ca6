#include "WindowTestSupport.h"

#include "app/QtMessageBoxes.h"
#include "platform/DateTimeText.h"
#include "support/ForwardingLister.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

std::string EntryText(const std::string& path, int64_t t) {
    char dt[platform::DateTimeText::kDateWidth + platform::DateTimeText::kTimeWidth];
    platform::DateTimeText::System().format(t, dt);
    return std::string(dt, sizeof dt) + path;
}

QPoint RowCentre(const Tpreview& w, int row) {
    return w.ListBox1->visualRect(w.recordings().index(row)).center();
}

// Two fixture drives: recordings in subfolders and in the roots, WAV and MP3
// mixed, each with its own last-write time.
struct TwoDrives {
    TempDir t;
    std::vector<std::string> roots{t.folder("d1"), t.folder("d2")};
    TwoDrives() {
        t.file("d1/a.mp3");
        t.file("d1/c.WAV");
        t.file("d1/sub/b.wav");
        t.file("d1/notes.txt");
        t.file("d2/x.wav");
        t.setTime("d1/a.mp3", 1600000000);
        t.setTime("d1/c.WAV", 1700000000);
        t.setTime("d1/sub/b.wav", 1650000000);
        t.setTime("d2/x.wav", 1500000000);
    }
    // In scan order: a drive's subfolders first, WAV before MP3, drive by drive.
    std::vector<std::string> scanOrder() const {
        return {t / "d1/sub/b.wav", t / "d1/c.WAV", t / "d1/a.mp3", t / "d2/x.wav"};
    }
    std::vector<std::string> calendarOrder() const {
        return {t / "d2/x.wav", t / "d1/a.mp3", t / "d1/sub/b.wav", t / "d1/c.WAV"};
    }
};

} // namespace

TEST_F(WindowTest, StartUpArmsTheTimerAndTheFirstTickScansTheDrives) {
    TwoDrives d;
    Tpreview& w = open(d.roots);

    EXPECT_EQ(startups->count(), 1);
    EXPECT_EQ(scans->count(), 1);
    EXPECT_EQ(w.Timer1->interval(), 10);
    // The scan was the timer's only work: with nothing playing it rests.
    EXPECT_TRUE(WaitFor([&] { return !w.Timer1->isActive(); }));
    EXPECT_FALSE(w.ScanPending);
    EXPECT_EQ(w.MsgContinueSearch, QStringLiteral("Να συνεχιστεί η έρευνα;"));
    EXPECT_EQ(w.MsgSearchEnd, QStringLiteral("Τέλος Έρευνας!"));
    EXPECT_EQ(w.MsgConfirmDelete, QStringLiteral("Είσαι σίγουρος;"));
    EXPECT_EQ(w.MsgCannotPlay,
              QStringLiteral("Η εκτέλεση του επιλεγμένου Αρχείου δεν είναι Δυνατή!"));
    EXPECT_TRUE(w.CURdir().endsWith(QLatin1Char('/')));

    // The list is back, the panel gone, and the lines are the recordings in
    // scan order, each as date, time and path.
    EXPECT_TRUE(w.ListBox1->isVisible());
    EXPECT_FALSE(w.Panel1->isVisible());
    const auto order = d.scanOrder();
    ASSERT_EQ(listed(), order);
    const int64_t times[] = {1650000000, 1700000000, 1600000000, 1500000000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w.recordings().text(i).toStdString(), EntryText(order[i], times[i]));

    // Sorted, the list is in calendar order; back, in scan order.
    QTest::mouseClick(w.soon, Qt::LeftButton);
    EXPECT_TRUE(w.soon->isHidden());
    EXPECT_FALSE(w.soof->isHidden());
    EXPECT_EQ(listed(), d.calendarOrder());
    QTest::mouseClick(w.soof, Qt::LeftButton);
    EXPECT_EQ(listed(), order);
}

TEST_F(WindowTest, GaugeEndsAtItsMaximum) {
    struct Case {
        int drives;
        bool floppyFirst;
        int maximum;
    } cases[] = {
        {1, false, 0}, // one drive item: nothing to show
        {2, true, 20000},
        {3, false, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives);
        TempDir t;
        std::vector<platform::DriveItem> drives;
        for (int i = 0; i < c.drives; ++i) {
            platform::DriveItem item;
            item.mountPoint = t.folder("d" + std::to_string(i));
            t.file("d" + std::to_string(i) + "/f/r.wav");
            item.floppy = c.floppyFirst && i == 0;
            drives.push_back(item);
        }
        Tpreview& w = open(drives);
        EXPECT_EQ(w.Gauge1->maximum(), c.maximum);
        EXPECT_EQ(w.Gauge1->progress(), c.maximum);
        EXPECT_EQ(w.Gauge1->percentDone(), c.maximum ? 100 : 0);
        EXPECT_EQ(w.recordings().count(), c.drives - (c.floppyFirst ? 1 : 0));
        window.reset();
    }
}

TEST_F(WindowTest, OrderToggleTwiceGivesBackTheOrderOfTheLastScan) {
    for (const bool sortedScan : {false, true}) {
        SCOPED_TRACE(sortedScan);
        TwoDrives d;
        Tpreview& w = open(d.roots);
        if (sortedScan) {
            w.soonClick();
            w.SEARCHall();
        }
        const auto lastScan = sortedScan ? d.calendarOrder() : d.scanOrder();
        ASSERT_EQ(listed(), lastScan);

        QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(w, 0));
        const std::vector<std::string> clicked{lastScan[0]};
        ASSERT_EQ(w.ListBox2, clicked);

        // Into sorted mode, or into scan order with the copy of a sorted
        // scan: calendar order either way.
        w.soonClick();
        EXPECT_EQ(listed(), d.calendarOrder());
        EXPECT_TRUE(SelectedRows(w).empty());
        w.soonClick();
        EXPECT_EQ(listed(), lastScan);
        EXPECT_TRUE(SelectedRows(w).empty());
        EXPECT_EQ(w.ListBox2, clicked);
        window.reset();
    }
}

TEST_F(WindowTest, ClicksFillTheSelectionListWithExactPaths) {
    Tpreview& w = open();
    const std::string odd = "/m/\xff\xfe odd.wav";                       // not UTF-8
    const std::string longPath = "/m/" + std::string(300, 'x') + ".wav"; // longer than shown
    const std::vector<RecordingEntry> entries = {
        {"/m/0.wav", 1}, {odd, 2}, {"/m/2.wav", 3}, {longPath, 4}, {"/m/4.wav", 5}};
    fill(entries);

    struct Step {
        Qt::KeyboardModifiers mods;
        int row; // clicked row, or -1 for the Down key
        std::vector<int> selected;
    } steps[] = {
        {Qt::NoModifier, 0, {0}},
        {Qt::ControlModifier, 2, {0, 2}},
        {Qt::ShiftModifier, 4, {2, 3, 4}}, // from the last Ctrl+click
        {Qt::ControlModifier, 3, {2, 4}},
        {Qt::NoModifier, 1, {1}},
        {Qt::ControlModifier, 1, {}}, // the only selected entry: nothing left
        {Qt::NoModifier, 3, {3}},
        {Qt::NoModifier, -1, {4}}, // the Down key moves the selection
        {Qt::ControlModifier, 0, {0, 4}},
        {Qt::ControlModifier | Qt::ShiftModifier, 2, {0, 1, 2, 4}}, // a range added
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        w.trackbar1->setValue(50);
        if (s.row >= 0)
            QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, s.mods, RowCentre(w, s.row));
        else
            QTest::keyClick(w.ListBox1, Qt::Key_Down);
        std::vector<std::string> expected;
        for (int r : s.selected)
            expected.push_back(entries[static_cast<size_t>(r)].path);
        EXPECT_EQ(w.ListBox2, expected);
        EXPECT_EQ(w.trackbar1->value(), 0);
    }
    EXPECT_EQ(w.recordings().pathText(3).size(), 255);
}

TEST_F(WindowTest, SearchStopsAtEveryOccurrenceUntilTheAnswerIsNo) {
    using A = MsgResult;
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        QString needle;
        std::vector<A> answers;
        std::vector<int> asked; // current entry at each question
        bool endShown;
        bool viaEnter;
    } cases[] = {
        {"yes yes no",
         {"/r/ab-ab.wav", "/r/xab.mp3", "/r/ab.wav"},
         "ab",
         {A::Yes, A::Yes, A::No},
         {0, 0, 1},
         false,
         false},
        {"all yes, upper case",
         {"/r/ab-ab.wav", "/r/xab.mp3"},
         "AB",
         {A::Yes, A::Yes, A::Yes},
         {0, 0, 1},
         true,
         true},
        {"closed box stops", {"/r/ab.wav", "/r/ab.wav"}, "ab", {A::Closed}, {0}, false, false},
        {"overlapping", {"/r/aaa.wav"}, "aa", {A::Yes, A::Yes}, {0, 0}, true, false},
        {"no match", {"/r/a.wav", "/r/b.wav"}, "zzz", {}, {}, true, true},
        {"greek case must match", {"/r/Αρχείο.wav"}, "αρχείο", {}, {}, true, false},
        {"greek", {"/r/Αρχείο.wav"}, "Αρχ", {A::Yes}, {0}, true, false},
        {"empty text stops at once", {"/r/a.wav"}, "", {A::No}, {0}, false, false},
        {"empty list", {}, "wav", {}, {}, true, false},
        {"empty list, empty text", {}, "", {}, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tpreview& w = open();
        std::vector<RecordingEntry> entries;
        for (const auto& p : c.paths)
            entries.push_back({p, 1000000000});
        fill(entries);
        w.ListBox2 = {"/selected/at/the/last/click"};
        boxes.shown.clear();
        boxes.answers.assign(c.answers.begin(), c.answers.end());

        w.skeim->setText(c.needle);
        if (c.viaEnter) {
            w.skeim->setFocus(); // keys go where the focus is (the list at start)
            QTest::keyClick(w.skeim, Qt::Key_Return);
        } else {
            QTest::mouseClick(w.SpeedButton5, Qt::LeftButton);
        }

        std::vector<int> asked;
        for (size_t i = 0; i < boxes.shown.size(); ++i) {
            const ShownBox& b = boxes.shown[i];
            if (b.buttons == MsgButtons::YesNo) {
                EXPECT_EQ(b.text, w.MsgContinueSearch.toStdString());
                EXPECT_EQ(b.icon, MsgIcon::Question);
                asked.push_back(b.currentRow);
            }
        }
        EXPECT_EQ(asked, c.asked);
        const bool endShown = !boxes.shown.empty() && boxes.shown.back().buttons == MsgButtons::Ok;
        EXPECT_EQ(endShown, c.endShown);
        if (endShown) {
            EXPECT_EQ(boxes.shown.back().text, w.MsgSearchEnd.toStdString());
        }
        EXPECT_EQ(boxes.shown.size(), asked.size() + (c.endShown ? 1 : 0));

        // The last entry found stays selected, alone; the selection list is untouched.
        EXPECT_EQ(w.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        if (!c.asked.empty()) {
            EXPECT_EQ(SelectedRows(w), std::vector<int>{c.asked.back()});
        }
        EXPECT_EQ(w.ListBox2, std::vector<std::string>{"/selected/at/the/last/click"});
        window.reset();
    }
}

TEST_F(WindowTest, ClickAfterSearchSwitchesBackToMultipleSelection) {
    Tpreview& w = open();
    fill({{"/r/a.wav", 1}, {"/r/b.wav", 2}, {"/r/c.wav", 3}});
    QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(w, 0));
    QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(w, 2));
    w.skeim->setText("b.wav");
    w.searoot(); // answered No: b stays found
    EXPECT_EQ(SelectedRows(w), std::vector<int>{1});
    EXPECT_EQ(w.ListBox2, (std::vector<std::string>{"/r/a.wav", "/r/c.wav"}));

    QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(w, 0));
    QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(w, 1));
    EXPECT_EQ(w.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(w.ListBox2, (std::vector<std::string>{"/r/a.wav", "/r/b.wav"}));
}

TEST_F(WindowTest, StartUpDoesNotRunAgainWhenAMessageBoxCloses) {
    Tpreview& w = open();
    QtMessageBoxes real(&w);
    platform::SetMessageBoxes(&real);
    for (int i = 0; i < 2; ++i) {
        QTimer::singleShot(50, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box)
                box->button(QMessageBox::Ok)->click();
        });
        platform::ShowInformation("box");
        QTest::qWait(100);
    }
    // And after another window has had the focus.
    {
        QWidget other;
        other.show();
        other.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    }
    w.activateWindow();
    QTest::qWait(100);
    platform::SetMessageBoxes(&boxes);

    EXPECT_EQ(startups->count(), 1);
    EXPECT_EQ(scans->count(), 1);
    EXPECT_FALSE(w.ScanPending);
}

TEST_F(WindowTest, ModeButtonsSwapTheirPairs) {
    Tpreview& w = open();
    EXPECT_EQ(w.size(), QSize(494, 338));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Pair {
        QToolButton* on;  // visible at start
        QToolButton* off; // hidden at start
    } pairs[] = {{w.mon, w.mof}, {w.soon, w.soof}, {w.line, w.cycle}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.on->objectName().toStdString());
        EXPECT_EQ(p.on->geometry(), p.off->geometry());
        EXPECT_FALSE(p.on->isHidden());
        EXPECT_TRUE(p.off->isHidden());
        QTest::mouseClick(p.on, Qt::LeftButton);
        EXPECT_TRUE(p.on->isHidden());
        EXPECT_FALSE(p.off->isHidden());
        QTest::mouseClick(p.off, Qt::LeftButton);
        EXPECT_FALSE(p.on->isHidden());
        EXPECT_TRUE(p.off->isHidden());
    }
}

TEST_F(WindowTest, ExitButtonClosesTheWindowAndStopsTheTimer) {
    Tpreview& w = open();
    w.Timer1->start();
    QTest::mouseClick(w.SpeedButton2, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(WindowTest, EntriesAreDrawnInColumnsWithUnbrokenSeparators) {
    Tpreview& w = open();
    fill({{"/r/a.wav", 1}, {"/r/b.wav", 2}, {"/r/c.wav", 3}});
    w.ListBox1->selectionModel()->select(w.recordings().index(1), QItemSelectionModel::Select);
    QTest::qWait(20);
    const QImage img = w.ListBox1->viewport()->grab().toImage();
    const QColor list(56, 138, 169);
    const QColor silver(192, 192, 192);
    auto at = [&](int x, int y) { return img.pixelColor(x, y); };

    for (int x : {63, 112}) {
        SCOPED_TRACE(x);
        for (int y = 0; y < 3 * 13 + 1; ++y) // three items and one pixel more
            ASSERT_EQ(at(x, y), silver) << "y " << y;
        EXPECT_EQ(at(x, 3 * 13 + 1), list);
    }
    // Between a separator and the next column: the item's background.
    EXPECT_EQ(at(64, 5), list);
    const QColor selected = at(64, 13 + 5);
    EXPECT_NE(selected, list);
    EXPECT_EQ(at(64, 13), selected); // the selected item begins at 13
    EXPECT_EQ(at(64, 12), list);
    EXPECT_EQ(at(64, 26), list); // and ends before 26
    // Some text in each column of the first item.
    auto inked = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 13; ++y)
                if (at(x, y) != list && at(x, y) != silver)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(1, 63));
    EXPECT_TRUE(inked(65, 112));
    EXPECT_TRUE(inked(115, 200));
}

// A path wider than the list: its tool tip is the whole path, shown as it
// is, and the list scrolls to its end while the date and time columns and
// the separators stay where they are drawn.
TEST_F(WindowTest, LongPathShowsWhollyOnHoverAndTheListScrollsToItsEnd) {
    Tpreview& w = open();
    std::string deep = "/r";
    while (deep.size() < 200)
        deep += "/" + std::string(30, 'd');
    const std::string longPath = deep + "/<b>name &amp; end.wav"; // reads like rich text
    fill({{"/r/a.wav", 1}, {longPath, 2}, {"/r/caf\xE9 \xFF.wav", 3}});
    QTest::qWait(20);
    QWidget* viewport = w.ListBox1->viewport();

    // The tool tip that the list shows over each entry, read back as text.
    auto tipAt = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        return QTextDocumentFragment::fromHtml(tip).toPlainText().toStdString();
    };
    EXPECT_EQ(tipAt(RowCentre(w, 0)), "/r/a.wav");
    EXPECT_EQ(tipAt(RowCentre(w, 1)), longPath);
    // Bytes that are not UTF-8 as their values.
    EXPECT_EQ(tipAt(RowCentre(w, 2)), "/r/caf\\xE9 \\xFF.wav");
    // Below the entries, the list's own hint.
    EXPECT_EQ(tipAt(QPoint(200, viewport->height() - 3)), w.ListBox1->toolTip().toStdString());

    // The last pixel column with ink of the text in row 1, left of `limit`.
    const QColor list(56, 138, 169), silver(192, 192, 192);
    auto lastInk = [&](const QImage& img) {
        for (int x = img.width() - 1; x >= 0; --x)
            for (int y = 13; y < 26; ++y)
                if (img.pixelColor(x, y) != list && img.pixelColor(x, y) != silver)
                    return x;
        return -1;
    };
    QScrollBar* bar = w.ListBox1->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage before = viewport->grab().toImage();
    EXPECT_EQ(lastInk(before), viewport->width() - 1); // cut at the list's edge

    bar->setValue(bar->maximum());
    QTest::qWait(20);
    const QImage after = viewport->grab().toImage();
    // The end of the path is in view, a few pixels short of the edge.
    EXPECT_LT(lastInk(after), viewport->width() - 2);
    EXPECT_GT(lastInk(after), viewport->width() - 12);
    // The date and time columns and the separators are as they were drawn.
    EXPECT_EQ(after.copy(0, 0, 113, 3 * 13), before.copy(0, 0, 113, 3 * 13));
    for (int x : {63, 112})
        EXPECT_EQ(after.pixelColor(x, 20), silver);
    // The short entries scrolled out of sight: their paths are gone.
    auto inked = [&](const QImage& img, int row) {
        for (int x = 113; x < img.width(); ++x)
            for (int y = row * 13; y < row * 13 + 13; ++y)
                if (img.pixelColor(x, y) != list)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(before, 0));
    EXPECT_FALSE(inked(after, 0));

    // A list of short entries does not scroll.
    w.recordings().clear();
    fill({{"/r/a.wav", 1}});
    QTest::qWait(20);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(WindowTest, AMillionEntriesFillAndToggleOrder) {
    Tpreview& w = open();
    constexpr int kCount = 1000000;
    std::vector<RecordingEntry> entries;
    entries.reserve(kCount);
    for (int i = 0; i < kCount; ++i) // times run backwards through the scan order
        entries.push_back({"/m/f" + std::to_string(i % 1000) + "/r" + std::to_string(i) + ".wav",
                           2000000000 - int64_t{i} * 2});
    fill(entries);
    ASSERT_EQ(w.recordings().count(), kCount);

    w.soonClick();
    ASSERT_EQ(w.recordings().count(), kCount);
    EXPECT_EQ(w.recordings().exactPath(0), entries.back().path);
    for (int i = 1; i < kCount; ++i)
        ASSERT_LE(w.recordings().lastWrite(i - 1), w.recordings().lastWrite(i)) << i;

    w.soonClick();
    for (int i = 0; i < kCount; i += 997)
        ASSERT_EQ(w.recordings().exactPath(i), entries[static_cast<size_t>(i)].path) << i;
    // The view reaches and selects the last entry.
    QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(w, 0));
    QTest::keyClick(w.ListBox1, Qt::Key_End);
    EXPECT_EQ(w.currentRow(), kCount - 1);
    EXPECT_EQ(w.ListBox2, std::vector<std::string>{entries.back().path});
}

// A lister whose walks wait in their first folder until released.
class HeldLister final : public ForwardingLister {
public:
    std::mutex m;
    std::condition_variable cv;
    bool released = false;

    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    bool readEntries(int folder, std::vector<platform::FolderEntry>& out,
                     std::atomic<uint64_t>* progress, platform::EntryFilter* filter) override {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released; });
        lock.unlock();
        return real.readEntries(folder, out, progress, filter);
    }
};

TEST_F(WindowTest, WhileAScanRunsThePanelRepaintsInputDoesNothingAndACloseEndsIt) {
    TwoDrives d;
    Tpreview& w = open(d.roots);
    static HeldLister& held = *new HeldLister; // outlives the walk that the close ends
    w.setFolderLister(held);

    // Paints of the panel and of the gauge while the walk is held.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } panelPaints, gaugePaints;
    w.Panel1->installEventFilter(&panelPaints);
    w.Gauge1->installEventFilter(&gaugePaints);

    bool seenPanel = false, seenList = true, stillOpen = false;
    std::pair<int, int> paintsAtStart, paintsWhileHeld;
    QElapsedTimer sinceClose;
    QTimer::singleShot(100, [&] {
        // The window goes on handling events while the walk waits.
        seenPanel = w.Panel1->isVisible() && w.Gauge1->isVisible();
        seenList = w.ListBox1->isVisible();
        paintsAtStart = {panelPaints.paints, gaugePaints.paints};
        // The user's input does nothing, now or after the scan: the order
        // toggle stays, Escape (the stop button) does not close the window.
        QTest::mouseClick(w.soon, Qt::LeftButton);
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    QTimer::singleShot(700, [&] {
        paintsWhileHeld = {panelPaints.paints - paintsAtStart.first,
                           gaugePaints.paints - paintsAtStart.second};
        // A close request as the window system makes it.
        sinceClose.start();
        QCoreApplication::postEvent(w.windowHandle(), new QCloseEvent);
        QCoreApplication::processEvents();
        stillOpen = w.isVisible();
    });
    QTimer::singleShot(5000, [&] { held.release(); }); // should the close not end the scan
    w.SEARCHall(); // returns when the close request has ended the scan
    EXPECT_TRUE(seenPanel);
    EXPECT_FALSE(seenList);
    EXPECT_TRUE(stillOpen);
    // At least 10 repaints a second over 0.6 s.
    EXPECT_GE(paintsWhileHeld.first, 6);
    EXPECT_GE(paintsWhileHeld.second, 6);
    EXPECT_TRUE(w.soon->isVisible());
    EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }));
    EXPECT_LT(sinceClose.elapsed(), 500);
    EXPECT_FALSE(w.Timer1->isActive());
    held.release();
}

TEST(QtMessageBoxes, ShowsTheIconAndButtonsAskedForFromAnyThread) {
    struct Case {
        MsgIcon icon;
        MsgButtons buttons;
        QMessageBox::Icon qicon;
        QMessageBox::StandardButton click;
        MsgResult result;
        bool otherThread;
    } cases[] = {
        {MsgIcon::Information, MsgButtons::Ok, QMessageBox::Information, QMessageBox::Ok,
         MsgResult::Ok, false},
        {MsgIcon::Question, MsgButtons::YesNo, QMessageBox::Question, QMessageBox::Yes,
         MsgResult::Yes, false},
        {MsgIcon::Question, MsgButtons::YesNo, QMessageBox::Question, QMessageBox::No,
         MsgResult::No, true},
        {MsgIcon::Error, MsgButtons::Ok, QMessageBox::Critical, QMessageBox::Ok, MsgResult::Ok,
         true},
    };
    QtMessageBoxes boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.click));
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons shownButtons;
        QString shownText;
        NextBox answer([&](QMessageBox& box) {
            shownIcon = box.icon();
            shownButtons = box.standardButtons();
            shownText = box.text();
            box.button(c.click)->click();
        });

        std::atomic<int> result{-1};
        const auto show = [&] {
            result = int(boxes.show("Sonivue", "Κείμενο", c.icon, c.buttons));
        };
        if (c.otherThread) {
            std::thread t(show);
            EXPECT_TRUE(WaitFor([&] { return result >= 0; }));
            t.join();
        } else {
            show();
        }
        EXPECT_EQ(result, int(c.result));
        EXPECT_EQ(shownIcon, c.qicon);
        EXPECT_EQ(shownText, QStringLiteral("Κείμενο"));
        EXPECT_EQ(shownButtons, c.buttons == MsgButtons::YesNo
                                    ? QMessageBox::Yes | QMessageBox::No
                                    : QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

// A box with a note and lines: every line is in a list under the note that
// scrolls both ways, and the default button (No here) takes Enter and Space
// on a box nobody has touched.
TEST(QtMessageBoxes, ShowsANoteAndEveryLineAndTheDefaultButtonTakesTheKeys) {
    std::vector<std::string> lines;
    for (int i = 0; i < 25; ++i)
        lines.push_back("/r/line " + std::to_string(i) + ".wav");
    lines.push_back("/r/" + std::string(300, 'w') + "/the end.wav");
    QtMessageBoxes boxes;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(int(key));
        QString note;
        QStringList shownLines;
        bool scrollsDown = false, scrollsRight = false, noIsDefault = false;
        NextBox answer([&](QMessageBox& box) {
            note = box.informativeText();
            shownLines = BoxLines(box);
            if (auto* view = box.findChild<QListView*>(QStringLiteral("Lines"))) {
                scrollsDown = view->isVisible() && view->verticalScrollBar()->maximum() > 0;
                scrollsRight = view->horizontalScrollBar()->maximum() > 0;
            }
            noIsDefault = NoIsDefault(box);
            PressKey(box, key);
        });

        platform::MsgBox question;
        question.text = "Είσαι σίγουρος;";
        question.note = "26 files";
        question.lines = lines;
        question.icon = MsgIcon::Question;
        question.buttons = MsgButtons::YesNo;
        question.defaultButton = MsgResult::No;
        EXPECT_EQ(boxes.showBox(question), MsgResult::No);
        EXPECT_EQ(note, QStringLiteral("26 files"));
        ASSERT_EQ(shownLines.size(), 26);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(shownLines[qsizetype(i)].toStdString(), lines[i]);
        EXPECT_TRUE(scrollsDown);
        EXPECT_TRUE(scrollsRight);
        EXPECT_TRUE(noIsDefault);
    }
}
