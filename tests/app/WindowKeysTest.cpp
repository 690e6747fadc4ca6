// The window from the keyboard and for screen readers: the keys of the
// buttons, the search and the list, the Tab order, and the names that
// assistive technology reads, in every language of the window.

#include "WindowTestSupport.h"
#include "lang/Lang.h"
#include "lang/PreviewTexts.h"
#include "platform/ProgramDir.h"
#include "support/TempDir.h"

#include <QAccessible>
#include <QLabel>

#include <map>

#include <sys/stat.h>

using platform::MsgResult;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class WindowKeysTest : public WindowTest {
protected:
    // The window, active, so that keys reach the focus.
    Tpreview& openActive(const std::vector<std::string>& folders = {}) {
        Tpreview& w = open(folders);
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // Listening mode off: clicks on the list only select.
    void quiet(Tpreview& w) {
        QTest::mouseClick(w.mon, Qt::LeftButton);
        ASSERT_FALSE(w.mof->isHidden());
    }

    void clickRow(Tpreview& w, int row) {
        QTest::mouseClick(w.ListBox1->viewport(), Qt::LeftButton, {},
                          w.ListBox1->visualRect(w.recordings().index(row)).center());
    }
};

} // namespace

TEST_F(WindowKeysTest, DeleteKeyPressesTheDeleteButtonExceptInTheSearchField) {
    TempDir t;
    t.file("r/a.wav");
    t.file("r/b.wav");
    Tpreview& w = openActive({t / "r"});
    ASSERT_EQ(w.recordings().count(), 2);
    quiet(w);
    clickRow(w, 0);
    ASSERT_EQ(w.ListBox2.size(), 1u);
    QSignalSpy pressed(w.SpeedButton1, &QToolButton::clicked);

    // What the button asks when clicked and answered No...
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(pressed.count(), 1);
    const std::vector<std::string> asked = takeBoxes();

    // ... the key asks too, from the list, and No keeps every file.
    ASSERT_TRUE(w.ListBox1->hasFocus());
    QTest::keyClick(w.ListBox1, Qt::Key_Delete);
    EXPECT_TRUE(WaitFor([&] { return pressed.count() == 2; }, 2000));
    EXPECT_EQ(takeBoxes(), asked);
    EXPECT_TRUE(Exists(t / "r/a.wav"));
    EXPECT_TRUE(Exists(t / "r/b.wav"));

    // In the search field Delete removes the character after the cursor.
    w.skeim->setFocus();
    w.skeim->setText(QStringLiteral("abc"));
    w.skeim->setCursorPosition(0);
    QTest::keyClick(w.skeim, Qt::Key_Delete);
    QTest::qWait(300); // longer than a button's pressed look
    EXPECT_EQ(w.skeim->text(), QStringLiteral("bc"));
    EXPECT_EQ(pressed.count(), 2);
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowKeysTest, EscapePressesTheStopButtonWhereverTheFocusIs) {
    Tpreview& w = openActive();
    QSignalSpy pressed(w.SpeedButton3, &QToolButton::clicked);
    QWidget* const places[] = {w.ListBox1, w.skeim, w.trackbar1, w.SpeedButton5};
    int expected = 0;
    for (QWidget* place : places) {
        SCOPED_TRACE(place->objectName().toStdString());
        place->setFocus();
        ASSERT_TRUE(place->hasFocus());
        QTest::keyClick(place, Qt::Key_Escape);
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return pressed.count() == expected; }, 2000));
    }
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(WindowKeysTest, CtrlFTakesTheFocusToTheSearchFieldWithItsTextSelected) {
    Tpreview& w = openActive();
    w.skeim->setText(QStringLiteral("old"));
    for (QWidget* place : {static_cast<QWidget*>(w.ListBox1), static_cast<QWidget*>(w.trackbar1)}) {
        SCOPED_TRACE(place->objectName().toStdString());
        place->setFocus();
        QTest::keyClick(place, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(w.skeim->hasFocus());
        EXPECT_EQ(w.skeim->selectedText(), QStringLiteral("old"));
    }
    // Typing replaces the old word; Enter searches it.
    QTest::keyClicks(w.skeim, QStringLiteral("new"));
    EXPECT_EQ(w.skeim->text(), QStringLiteral("new"));
    QTest::keyClick(w.skeim, Qt::Key_Return);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kMsgSearchEnd.toStdString()});
}

TEST_F(WindowKeysTest, EnterInTheListPlaysTheCurrentEntryAsAClickWould) {
    TempDir t;
    t.file("r/gone.wav");
    Tpreview& w = openActive({t / "r"});
    ASSERT_EQ(w.recordings().count(), 1);
    ::remove((t / "r/gone.wav").c_str()); // listed, but no longer there to play
    fill({{"/m/other.wav", 1}});
    QSignalSpy plays(w.PlayAction, &QAction::triggered);

    // What a click in listening mode does with the entry...
    clickRow(w, 0);
    const std::vector<std::string> clickPlay = takeBoxes();
    EXPECT_EQ(plays.count(), 0);

    // ... Enter and the keypad's Enter do in either mode, on the current
    // entry, and leave the selection as it is.
    quiet(w);
    const std::vector<std::string> selected = w.ListBox2;
    w.ListBox1->setFocus();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } const keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    int expected = 0;
    for (const Key& k : keys) {
        QTest::keyClick(w.ListBox1, k.key, k.mods);
        EXPECT_EQ(plays.count(), ++expected) << k.key;
        EXPECT_EQ(takeBoxes(), clickPlay) << k.key;
        EXPECT_EQ(w.currentRow(), 0);
        EXPECT_EQ(w.ListBox2, selected);
    }

    // Enter elsewhere is not a play: in the search field it searches.
    w.skeim->setText(QStringLiteral("not in the list"));
    w.skeim->setFocus();
    QTest::keyClick(w.skeim, Qt::Key_Return);
    EXPECT_EQ(plays.count(), expected);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kMsgSearchEnd.toStdString()});
}

TEST_F(WindowKeysTest, TabReachesEveryControlInTheOrderOfTheWindow) {
    Tpreview& w = openActive();
    // The list has the focus at start, also after the scan hid it.
    EXPECT_TRUE(w.ListBox1->hasFocus());

    auto cycle = [&](bool forward) {
        std::vector<std::string> seen;
        for (int i = 0; i < 11; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            seen.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        return seen;
    };
    const std::vector<std::string> order = {
        "SpeedButton1", "SpeedButton3", "mon",       "soon",     "line",        "skeim",
        "SpeedButton5", "SpeedButton2", "trackbar1", "ListBox1", "SpeedButton1"};
    EXPECT_EQ(cycle(true), order);
    const std::vector<std::string> back = {
        "ListBox1", "trackbar1", "SpeedButton2", "SpeedButton5", "skeim",   "line",
        "soon",     "mon",       "SpeedButton3", "SpeedButton1", "ListBox1"};
    EXPECT_EQ(cycle(false), back);

    // Space presses a focused button; a pair's other button takes the focus
    // and its place in the order.
    w.mon->setFocus();
    QTest::keyClick(w.mon, Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return !w.mof->isHidden(); }, 2000));
    EXPECT_TRUE(w.mof->hasFocus());
    QTest::keyClick(w.mof, Qt::Key_Tab);
    EXPECT_TRUE(w.soon->hasFocus());
    QTest::keyClick(w.soon, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(w.mof->hasFocus());

    // A click on a button leaves the focus where it was.
    w.ListBox1->setFocus();
    QTest::mouseClick(w.SpeedButton5, Qt::LeftButton);
    takeBoxes();
    EXPECT_TRUE(w.ListBox1->hasFocus());
}

TEST_F(WindowKeysTest, ScreenReadersReadEachHintInTheLanguageOfTheWindow) {
    std::map<std::string, std::string> greek; // control -> its name in the built-in texts
    for (const char* language : {"", "English", "Francais", "Deutsch"}) {
        SCOPED_TRACE(language);
        Tpreview w;
        if (*language) {
            // Translated after the window is built, as the start-up does.
            w.Language1->SetLanguageFile(QString::fromStdString(platform::ProgramDir()) +
                                         QLatin1String(language) + QLatin1String(".lng"));
            w.Language1->Translate();
        }
        int named = 0;
        for (QWidget* control : w.findChildren<QWidget*>()) {
            const std::string id = control->objectName().toStdString();
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(a, nullptr) << id;
            const QString hint = control->toolTip();
            if (hint.isEmpty()) {
                // Labels and headings are read by their text.
                if (auto* label = qobject_cast<QLabel*>(control)) {
                    EXPECT_EQ(a->text(QAccessible::Name), label->text()) << id;
                }
                continue;
            }
            ++named;
            const std::string name = a->text(QAccessible::Name).toStdString();
            EXPECT_EQ(name, hint.toStdString()) << id;
            EXPECT_EQ(a->text(QAccessible::Description).toStdString(), hint.toStdString()) << id;
            if (*language)
                EXPECT_NE(name, greek[id]) << id;
            else
                greek[id] = name;
        }
        // Ten buttons, the search field, the slider, two LED panels, the list.
        EXPECT_EQ(named, 15);
    }
}
