// The real window with the real about box and the shipped language files:
// the first start offers the language, later starts are a splash.

#include "WindowTestSupport.h"
#include "app/QtMessageBoxes.h"
#include "lang/Lang.h"
#include "lang/PreviewTexts.h"
#include "lang/Unit2.h"
#include "platform/ProgramDir.h"
#include "platform/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QPushButton>

#include <cstdlib>

namespace {

class WindowLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMessageBoxes(&boxes); }
    void TearDown() override { platform::SetMessageBoxes(nullptr); }

    struct StartSeen {
        int boxHeight = 0;
        bool choiceOffered = false;
        QString offered;
    };

    // One start of the program: window and about box; `choose` sets the
    // choice before ">>" when the choice is offered.
    StartSeen start(const std::function<void(TAboutBox&)>& choose = {}) {
        StartSeen seen;
        about.reset(); // one program at a time: the old window goes before the new one comes
        window.reset();
        window = std::make_unique<Tpreview>();
        about = std::make_unique<TAboutBox>();
        window->setAboutBox(about.get());
        std::string missing;
        window->setDriveItems(FolderDrives({drive.path()}, missing));
        QSignalSpy scans(window.get(), &Tpreview::scanDone);
        // The about box runs modally inside the window's start-up.
        QTimer::singleShot(0, about.get(), [&] { answer(seen, choose); });
        window->show();
        EXPECT_TRUE(WaitFor([&] { return scans.count() > 0; }, 20000));
        return seen;
    }

    void answer(StartSeen& seen, const std::function<void(TAboutBox&)>& choose) {
        if (!about->isVisible()) {
            QTimer::singleShot(5, about.get(), [this, &seen, choose] { answer(seen, choose); });
            return;
        }
        seen.boxHeight = about->height();
        seen.choiceOffered = about->Button1->isVisible();
        seen.offered = about->lans->currentText();
        if (seen.choiceOffered) {
            if (choose)
                choose(*about);
            QTest::mouseClick(about->Button1, Qt::LeftButton);
        } else {
            about->Timer1->setInterval(1); // the three ticks, without the three seconds
        }
    }

    TempDir config, drive;
    ScopedEnv store{"XDG_CONFIG_HOME", config.path().c_str()};
    ScriptedBoxes boxes;
    std::unique_ptr<Tpreview> window;
    std::unique_ptr<TAboutBox> about;
};

} // namespace

// The text that a Properties line names on a window: "preview.<control>.hint"
// is the control's tooltip, ".caption" its text.
QString TextOf(Tpreview& w, const QString& line) {
    const QString name = line.section('.', 1, 1).trimmed();
    const QString prop = line.section('.', 2, 2).trimmed().toLower();
    QObject* control = nullptr;
    for (QObject* o : w.findChildren<QObject*>())
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
            control = o;
    if (!control)
        return QStringLiteral("<no control %1>").arg(name);
    if (prop == QLatin1String("hint"))
        return control->property("toolTip").toString();
    return control->property("text").toString();
}

TEST_F(WindowLanguageTest, FirstRunChoiceTranslatesTheWholeWindowAndIsKept) {
    const QStringList lines = PreviewProperties();
    ASSERT_EQ(lines.size(), 19);
    QStringList designed; // the built-in Greek texts; one window named preview at a time
    {
        Tpreview w;
        for (const QString& line : lines)
            designed << TextOf(w, line);
    }

    for (const char* language : {"English", "Francais", "Deutsch"}) {
        SCOPED_TRACE(language);
        // A first start: nothing stored yet.
        std::remove((config.path() + "/sonivue/registry.reg").c_str());
        StartSeen first = start([&](TAboutBox& box) { box.lans->setCurrentText(language); });
        EXPECT_TRUE(first.choiceOffered);
        EXPECT_EQ(first.boxHeight, 332);
        EXPECT_EQ(first.offered, QStringLiteral("English"));

        // Every hint, the scan text, the column headings and the four messages.
        QStringList translated;
        for (int i = 0; i < lines.size(); ++i) {
            const QString now = TextOf(*window, lines[i]);
            EXPECT_NE(now.toStdString(), designed[i].toStdString()) << lines[i].toStdString();
            EXPECT_FALSE(now.isEmpty()) << lines[i].toStdString();
            translated << now;
        }
        EXPECT_NE(window->MsgCannotPlay, kMsgCannotPlay);
        EXPECT_NE(window->MsgConfirmDelete, kMsgConfirmDelete);
        EXPECT_NE(window->MsgContinueSearch, kMsgContinueSearch);
        EXPECT_NE(window->MsgSearchEnd, kMsgSearchEnd);
        EXPECT_NE(window->MsgDeleteOne, kMsgDeleteOne);
        EXPECT_NE(window->MsgDeleteMany, kMsgDeleteMany);
        EXPECT_NE(window->MsgDeleteNone, kMsgDeleteNone);

        // The next start is a splash that closes itself and keeps the language.
        StartSeen next = start();
        EXPECT_FALSE(next.choiceOffered);
        EXPECT_EQ(next.boxHeight, 280);
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_EQ(TextOf(*window, lines[i]).toStdString(), translated[i].toStdString());
    }
}

TEST_F(WindowLanguageTest, GreekLoadsNoFileAndKeepsTheDesignedTexts) {
    start([](TAboutBox& box) { box.lans->setCurrentText(QStringLiteral("Ελληνικά")); });
    EXPECT_TRUE(window->Language1->LanguageFile().isEmpty());
    EXPECT_EQ(window->soon->toolTip(), QStringLiteral("Λίστα με σειρά Υποκαταλόγων"));
    EXPECT_EQ(window->MsgSearchEnd, kMsgSearchEnd);
    start();
    EXPECT_TRUE(window->Language1->LanguageFile().isEmpty());
}

// The question boxes of the window answer in its language: Qt's translation
// of Yes and No for French (installed by scripts/setup), the program's own
// Greek texts where Qt has none.
TEST_F(WindowLanguageTest, QuestionBoxesHaveTheButtonsOfTheWindowsLanguage) {
    struct Case {
        QString language;
        QString yes, no;
    } const cases[] = {
        {QStringLiteral("Francais"), QStringLiteral("Oui"), QStringLiteral("Non")},
        {kGreekLanguage, QStringLiteral("Ναι"), QStringLiteral("Όχι")},
        {QStringLiteral("English"), QStringLiteral("Yes"), QStringLiteral("No")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        std::remove((config.path() + "/sonivue/registry.reg").c_str());
        start([&](TAboutBox& box) { box.lans->setCurrentText(c.language); });
        QtMessageBoxes real(window.get());
        platform::SetMessageBoxes(&real);
        QString yes, no;
        NextBox answer([&](QMessageBox& box) {
            yes = box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
            no = box.button(QMessageBox::No)->text().remove(QLatin1Char('&'));
            box.button(QMessageBox::No)->click();
        });
        EXPECT_FALSE(platform::AskYesNo(window->MsgConfirmDelete.toStdString()));
        platform::SetMessageBoxes(&boxes);
        EXPECT_EQ(yes, c.yes);
        EXPECT_EQ(no, c.no);
    }
}
