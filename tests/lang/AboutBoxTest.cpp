/*
 * Drives the about box through whole program starts and checks what it shows, what it stores and
 * which language the preview window ends up in. StartUp queues a callback and then runs the box;
 * the callback acts as the user and has to bring the box to its end. Start builds on it for the
 * common path and fills a Seen with what was on screen. FixtureFolders holds the program and
 * config folders, so two starts under one fixture share the stored choice, while a fresh
 * TestPreview stands for each new start.
 */
#include "TestPreview.h"

#include "lang/PreviewTexts.h"
#include "lang/StartUp.h"
#include "lang/Unit2.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/Registry.h"
#include "support/RecordedBoxes.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using platform::RegRoot;
using platform::RegValue;

namespace {

RegValue StoredChoice() {
    return platform::ReadRegistryValue(RegRoot::CurrentUser, kLanguageRegistryKey,
                                       kLanguageRegistryValue, std::string("<none>"));
}

// The start-up steps of the main window; `whileShown` runs once the box is
// on screen and must let it close.
QString StartUp(TAboutBox& box, TLanguage& language, const std::function<void()>& whileShown) {
    // Queued before the box is shown, because the call below returns only when the box has closed.
    // The callback therefore runs from the box's own event loop.
    QTimer::singleShot(0, &box, whileShown);
    // Ends a hanging box after 20 seconds with a failure instead of blocking the whole test run.
    // With the box as context, the timer is dropped if the box is destroyed first.
    QTimer::singleShot(20000, &box, [&box] {
        ADD_FAILURE() << "the about box stayed open";
        box.done(0);
    });
    return ShowAboutBoxAndTranslate(box, language);
}

// What a start shows: the choice (pressing ">>" after `choose` has run) or the
// splash (letting its timer run out).
struct Seen {
    // Read at the moment the callback runs, before anything is typed or clicked. The defaults stay
    // if the callback never ran.
    int height = 0;
    bool choiceShown = false;
    QString offered;
    bool timerRunning = false;
};

// Returns the text that start-up reports. `choose` is called only if the choice is visible, so on
// a splash start it has no effect, and a start without it accepts the offered language.
QString Start(TestPreview& p, Seen& seen, const std::function<void(TAboutBox&)>& choose = {}) {
    TAboutBox box;
    return StartUp(box, p.language(), [&] {
        seen.height = box.height();
        seen.choiceShown = box.lans->isVisible() && box.Button1->isVisible();
        seen.offered = box.lans->currentText();
        seen.timerRunning = box.Timer1->isActive();
        // Either branch lets the box close: the click ends the choice, the short interval ends the
        // splash. Without one of them the 20 second guard in StartUp would fail the test.
        if (seen.choiceShown) {
            if (choose)
                choose(box);
            QTest::mouseClick(box.Button1, Qt::LeftButton);
        } else {
            box.Timer1->setInterval(1); // three ticks without the three seconds
        }
    });
}

// Copies a language file from the build's output folder into the fixture's program folder, so the
// test reads the real translations.
void CopyShippedFile(const FixtureFolders& f, const char* name) {
    f.program().file(name, ReadFileBytes(std::string(SONIVUE_BIN_DIR) + "/" + name));
}

} // namespace

// Checks a box that was never shown. The language list at y 280 and the button at y 281 lie below
// the 280 pixel high form, so they have no room until the box grows to 332 for the choice.
TEST(AboutBox, LayoutAndContent) {
    TAboutBox box;
    EXPECT_EQ(box.objectName(), "AboutBox");
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(box.size(), QSize(176, 280));
    EXPECT_EQ(box.palette().color(QPalette::Window), QColor(Qt::black));
    struct Case {
        QWidget* control;
        const char* name;
        QRect geometry;
    };
    const Case cases[] = {
        {box.ProgramIcon, "ProgramIcon", QRect(4, 4, 168, 98)},
        {box.Memo1, "Memo1", QRect(4, 108, 169, 169)},
        {box.Button1, "Button1", QRect(100, 281, 74, 22)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->objectName(), c.name);
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.name;
    }
    // Only position and width are fixed here; the list's height is left unchecked.
    EXPECT_EQ(box.lans->pos(), QPoint(4, 280));
    EXPECT_EQ(box.lans->width(), 93);

    const QPixmap picture = box.ProgramIcon->pixmap();
    EXPECT_EQ(picture.size(), QSize(168, 98)); // drawn at build time, from the resources
    EXPECT_TRUE(box.Memo1->isReadOnly());
    EXPECT_EQ(box.Memo1->palette().color(QPalette::Base), QColor(Qt::blue));
    EXPECT_TRUE(box.Memo1->toPlainText().startsWith(QStringLiteral("Sonivue\nΈκδοση ")));
    EXPECT_TRUE(box.Memo1->font().bold());

    QStringList items;
    for (int i = 0; i < box.lans->count(); ++i)
        items << box.lans->itemText(i);
    EXPECT_EQ(items, (QStringList{"English", "Ελληνικά", "Francais", "Deutsch"}));
    EXPECT_TRUE(box.lans->isEditable());
    EXPECT_EQ(box.lans->currentText(), "English");
    EXPECT_TRUE(box.lans->isHidden());
    EXPECT_TRUE(box.Button1->isHidden());
    EXPECT_EQ(box.Button1->text(), ">>");
    EXPECT_EQ(box.Timer1->interval(), 1000);
    EXPECT_FALSE(box.Timer1->isActive());
}

TEST(AboutBox, FirstRunStoresEnglishAndLaterStartsAreASplash) {
    FixtureFolders f;
    CopyShippedFile(f, "English.lng");
    RecordedBoxes boxes;
    {
        // The preview and box of the first start end with this scope, so the second start can know
        // the language only from the registry value kept under the fixture.
        TestPreview p;
        TAboutBox box;
        const QString text = StartUp(box, p.language(), [&] {
            // The choice adds 52 pixels to the 280 of the splash, making room for the list and the
            // button.
            EXPECT_EQ(box.size(), QSize(176, 332));
            EXPECT_TRUE(box.lans->isVisible());
            EXPECT_TRUE(box.Button1->isVisible());
            EXPECT_EQ(box.lans->currentText(), "English");
            // No timer may run here, or the box would close before the user has chosen.
            EXPECT_FALSE(box.Timer1->isActive());
            QTest::keyClick(&box, Qt::Key_Escape); // the box waits for ">>"
            EXPECT_TRUE(box.isVisible());
            QTest::mouseClick(box.Button1, Qt::LeftButton);
        });
        EXPECT_EQ(text, "English");
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(StoredChoice(), RegValue(std::string("English")));
        EXPECT_EQ(p.language().LanguageFile(), QString::fromStdString(f.program() / "English.lng"));
        // Every line in PreviewTexts must change, which shows that the shipped English file covers
        // the whole window.
        EXPECT_EQ(p.changedLines().size(), PreviewTexts().size());
        EXPECT_EQ(p.text("preview.soon.hint"), "List in folder order");
        EXPECT_EQ(p.text("preview.panel4.caption"), "Date");
        EXPECT_EQ(p.language().LookupMessage(kMsgConfirmDelete), "Are you sure?");
    }
    {
        TestPreview p;
        TAboutBox box;
        const QString text = StartUp(box, p.language(), [&] {
            EXPECT_EQ(box.size(), QSize(176, 280));
            EXPECT_TRUE(box.lans->isHidden());
            EXPECT_TRUE(box.Button1->isHidden());
            EXPECT_TRUE(box.Timer1->isActive());
            EXPECT_EQ(box.Timer1->interval(), 1000);
            // Two ticks are made by hand and must leave the box open. The third is left to the
            // running timer, which proves that it is connected to the handler.
            box.Timer1Timer();
            box.Timer1Timer();
            EXPECT_TRUE(box.isVisible()) << "closed before the third tick";
            box.Timer1->setInterval(1); // the third tick comes from the timer itself
        });
        // Exactly three: closing has also stopped the timer, so no further tick was counted.
        EXPECT_EQ(box.SplashTicks, 3);
        EXPECT_FALSE(box.Timer1->isActive());
        EXPECT_EQ(text, "English");
        EXPECT_EQ(p.text("preview.soon.hint"), "List in folder order");
        EXPECT_EQ(StoredChoice(), RegValue(std::string("English")));
    }
    // Neither start may have raised a message box.
    EXPECT_TRUE(boxes.texts().empty());
}

// Types a text into the editable list and starts twice under one fixture. The Greek choice sets no
// language file even though one of that name exists, because Greek is the window's own language.
// Klingon without a file still sets the path, but the texts stay Greek. An empty text is stored
// too, yet counts as no choice, so the next start asks again.
TEST(AboutBox, TheChoiceDecidesTheLanguageFile) {
    const QString greekSoon = QStringLiteral("Λίστα με σειρά Υποκαταλόγων");
    struct Case {
        QString typed;
        const char* file; // a language file in the program folder, named after the text
        QString languageFile;
        QString soon;
        bool offeredAgain;
    };
    const Case cases[] = {
        {QStringLiteral("Ελληνικά"), "Ελληνικά.lng", QString(), greekSoon, false},
        {QStringLiteral("Klingon"), nullptr, QStringLiteral("Klingon.lng"), greekSoon, false},
        {QStringLiteral("Klingon"), "Klingon.lng", QStringLiteral("Klingon.lng"),
         QStringLiteral("translated"), false},
        {QString(), nullptr, QStringLiteral(".lng"), greekSoon, true},
        // A name that leads into a folder is no language file at all.
        {QStringLiteral("sub/Klingon"), "sub/Klingon.lng", QString(), greekSoon, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        FixtureFolders f;
        // One property and one message are enough to tell whether the file was used for both kinds
        // of text.
        if (c.file)
            f.program().file(c.file, "[Translations]\npreview.soon.hint=translated\n"
                                     "[Messages]\nΤέλος Έρευνας!=translated\n");
        // Joining with an empty name gives the program folder with its trailing slash, to which
        // the file name is added. An empty languageFile means that none is set, not the bare
        // folder.
        const QString expectedFile =
            c.languageFile.isEmpty() ? QString()
                                     : QString::fromStdString(f.program() / "") + c.languageFile;
        // Start 0 makes the choice and start 1 has to reach the same text, file and translation
        // from the store alone.
        for (int start = 0; start < 2; ++start) {
            TestPreview p;
            Seen seen;
            const QString text =
                Start(p, seen, [&](TAboutBox& box) { box.lans->setCurrentText(c.typed); });
            // For Klingon this is true at start 0 and false at start 1; for the empty text it is
            // true both times.
            EXPECT_EQ(seen.choiceShown, start == 0 || c.offeredAgain) << "start " << start;
            EXPECT_EQ(seen.height, seen.choiceShown ? 332 : 280);
            EXPECT_EQ(seen.timerRunning, !seen.choiceShown);
            EXPECT_EQ(text, c.typed);
            EXPECT_EQ(StoredChoice(), RegValue(c.typed.toStdString()));
            EXPECT_EQ(p.language().LanguageFile(), expectedFile);
            EXPECT_EQ(p.text("preview.soon.hint"), c.soon);
            const bool translated = c.soon != greekSoon;
            // The file names a single property, so one changed line is the most a translation can
            // give.
            EXPECT_EQ(p.changedLines().size(), translated ? 1u : 0u);
            // A message without a translation comes back as its own key.
            EXPECT_EQ(p.language().LookupMessage(kMsgSearchEnd),
                      translated ? QStringLiteral("translated") : kMsgSearchEnd);
        }
    }
}

TEST(AboutBox, DamagedStoreOffersTheChoiceAgain) {
    std::string huge = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n"
                       "\"language\"=\"Deutsch\"\n";
    // Pads valid content with newlines to 100 bytes over the limit. The entry itself would be
    // readable, so the size alone must make the store refuse it.
    huge.resize(platform::RegistryFileMax + 100, '\n');
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage", "language=Deutsch\n"},
        {"truncated",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n\"language\"=\"Deu"},
        {"binary", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0",
                               10)},
        {"huge", huge},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFolders f;
        RecordedBoxes boxes;
        f.config().file("sonivue/registry.reg", c.bytes);
        TestPreview p;
        Seen seen;
        // No damaged store may leak "Deutsch" or "Deu" into the choice; the box offers English,
        // and accepting it replaces the store with a readable one.
        EXPECT_EQ(Start(p, seen), "English");
        EXPECT_TRUE(seen.choiceShown);
        EXPECT_EQ(seen.offered, "English");
        EXPECT_EQ(StoredChoice(), RegValue(std::string("English")));
        EXPECT_TRUE(boxes.texts().empty());
    }
}

TEST(AboutBox, StoreErrorsAreReportedAndNeverKeepTheBoxOpen) {
    {
        SCOPED_TRACE("a stored number");
        FixtureFolders f;
        RecordedBoxes boxes;
        // Stores an integer where a text is expected, so reading finds the value but not the right
        // type.
        platform::WriteRegistryValue(RegRoot::CurrentUser, kLanguageRegistryKey,
                                     kLanguageRegistryValue, std::int32_t{7});
        TestPreview p;
        Seen seen;
        EXPECT_EQ(Start(p, seen), "English");
        EXPECT_TRUE(seen.choiceShown);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Invalid data type for 'language'"});
        EXPECT_EQ(StoredChoice(), RegValue(std::string("English"))); // ">>" stored a text over it
    }
    {
        SCOPED_TRACE("a store that cannot be written");
        FixtureFolders f;
        CopyShippedFile(f, "English.lng");
        RecordedBoxes boxes;
        // A plain file takes the name of the store's folder, so the folder cannot be created and
        // writing must fail.
        f.config().file("sonivue", "in the way of the store's folder");
        TestPreview p;
        Seen seen;
        EXPECT_EQ(Start(p, seen), "English");
        EXPECT_TRUE(seen.choiceShown);
        // One message and no more: the failed write is reported, and the box still closes.
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Failed to set data for 'language'"});
        EXPECT_EQ(p.text("preview.soon.hint"), "List in folder order"); // holds for this run
        EXPECT_EQ(ReadFileBytes(f.config() / "sonivue"), "in the way of the store's folder");
    }
}

TEST(AboutBox, ATranslationErrorIsReportedAndStartUpGoesOn) {
    FixtureFolders f;
    RecordedBoxes boxes;
    f.program().file("Odd.lng", "[Translations]\npreview.trackbar1.maximum=lots\n"
                                "preview.soon.hint=not reached\n");
    TestPreview p;
    // The order matters: the bad number comes first and stops the translation, so the hint after
    // it must stay as it was.
    p.language().SetProperties(
        {QStringLiteral("preview.trackbar1.maximum"), QStringLiteral("preview.soon.hint")});
    Seen seen;
    EXPECT_EQ(
        Start(p, seen, [](TAboutBox& box) { box.lans->setCurrentText(QStringLiteral("Odd")); }),
        "Odd");
    // The error reaches the user as a message box, while start-up still returns the chosen text
    // "Odd".
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"'lots' is not a valid integer value"});
    EXPECT_TRUE(p.changedLines().empty());
}
