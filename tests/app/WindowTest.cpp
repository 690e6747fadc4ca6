#include "WindowTestSupport.h"

#include "app/QtMessageBoxes.h"
#include "platform/DateTimeText.h"
#include "support/ForwardingLister.h"
#include "support/TempDir.h"

#include <QMessageBox>
#include <QPushButton>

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
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 10);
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
    ASSERT_TRUE(w.Timer1->isActive());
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
                     std::atomic<uint64_t>* progress) override {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released; });
        lock.unlock();
        return real.readEntries(folder, out, progress);
    }
};

TEST_F(WindowTest, PanelStandsInForTheListWhileAScanRunsAndCloseWaitsForIt) {
    TwoDrives d;
    Tpreview& w = open(d.roots);
    HeldLister held;
    w.setFolderLister(held);

    bool seenPanel = false, seenList = true, stillOpen = false;
    QTimer::singleShot(100, [&] {
        // The window goes on handling events while the walk waits.
        seenPanel = w.Panel1->isVisible() && w.Gauge1->isVisible();
        seenList = w.ListBox1->isVisible();
        w.close();
        stillOpen = w.isVisible();
        held.release();
    });
    w.SEARCHall();
    EXPECT_TRUE(seenPanel);
    EXPECT_FALSE(seenList);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(listed(), d.scanOrder());
    EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.Timer1->isActive());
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
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            shownIcon = box->icon();
            shownButtons = box->standardButtons();
            shownText = box->text();
            box->button(c.click)->click();
        });
        answer.start();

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
