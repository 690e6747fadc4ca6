// Yes, No and OK of the message boxes in the window's language: Qt's own
// translations where they are installed, the program's Greek texts for a
// Greek window without them, Qt's English otherwise.

#include "lang/ButtonTexts.h"
#include "lang/Lang.h"
#include "lang/Unit2.h"
#include "support/TempDir.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

struct Buttons {
    std::string yes, no, ok;
    // Compares all three texts, so that one EXPECT_EQ covers a whole set of buttons.
    bool operator==(const Buttons&) const = default;
};

// Lets a failed EXPECT_EQ print the texts as "Yes / No / OK" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Buttons& b) {
    return os << b.yes << " / " << b.no << " / " << b.ok;
}

// The texts of the buttons of boxes made now, mnemonics left out.
Buttons Shown() {
    QMessageBox question(QMessageBox::Question, {}, {}, QMessageBox::Yes | QMessageBox::No);
    QMessageBox information(QMessageBox::Information, {}, {}, QMessageBox::Ok);
    // Qt marks the shortcut letter with an ampersand, so "&Yes" becomes "Yes". Platforms and
    // translations may place it differently, and the comparison must not depend on that.
    auto text = [](QAbstractButton* b) { return b->text().remove(QLatin1Char('&')).toStdString(); };
    return {text(question.button(QMessageBox::Yes)), text(question.button(QMessageBox::No)),
            text(information.button(QMessageBox::Ok))};
}

const Buttons kEnglish{"Yes", "No", "OK"};
const Buttons kGreek{"Ναι", "Όχι", "OK"};

} // namespace

TEST(ButtonTexts, QtTranslationsGiveTheButtonsOfTheLanguage) {
    // Installed by scripts/setup (qt6-translations-l10n).
    ASSERT_TRUE(QFile::exists(QtTranslationsFolder() + "/qtbase_fr.qm")) << "Qt translations";
    struct Case {
        QString language;
        Buttons shown;
    } const cases[] = {
        {QStringLiteral("Francais"), {"Oui", "Non", "OK"}},
        {QStringLiteral("Deutsch"), {"Ja", "Nein", "OK"}},
        {kGreekLanguage, kGreek}, // Qt's own when installed, else the program's
        {QStringLiteral("English"), kEnglish},
        {QStringLiteral("Klingon"), kEnglish},
    };
    // One object serves all the cases, so each use() must also replace the language before it.
    // English and Klingon come after Greek and would show leftovers.
    ButtonTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        texts.use(c.language);
        EXPECT_EQ(Shown(), c.shown);
    }
    // Gone with the object.
    texts.use(QStringLiteral("Deutsch"));
    {
        // When this scope ends, French must go with its object while the outer one keeps its
        // German: "Ja" again, neither "Oui" nor "Yes".
        ButtonTexts other;
        other.use(QStringLiteral("Francais"));
    }
    EXPECT_EQ(Shown().yes, "Ja");
}

TEST(ButtonTexts, WithoutQtTranslationsAGreekWindowHasTheProgramsOwn) {
    // An empty folder stands in for the Qt translations, so nothing can be loaded from it whatever
    // the machine has installed.
    TempDir empty;
    ButtonTexts texts(QString::fromStdString(empty.path()));
    texts.use(kGreekLanguage);
    EXPECT_EQ(texts.source(), ButtonTexts::Source::Own);
    EXPECT_EQ(Shown(), kGreek);
    // Only Greek has texts of the program's own. French finds no source here and must also clear
    // the Greek left by the call before.
    texts.use(QStringLiteral("Francais"));
    EXPECT_EQ(texts.source(), ButtonTexts::Source::None);
    EXPECT_EQ(Shown(), kEnglish);
}

TEST(ButtonTexts, TheWindowsLanguageIsTheLanguageFileInForce) {
    TempDir t;
    // The file holds no button texts, just a section header. The buttons turn French because of
    // the file's name.
    const std::string french = t.file("Francais.lng", "[Messages]\n");
    struct Case {
        const char* what;
        QString languageFile;
        Buttons shown;
    } const cases[] = {
        {"no language file: Greek", QString(), kGreek},
        {"a language file that is there", QString::fromStdString(french), {"Oui", "Non", "OK"}},
        {"a language file that is not there: Greek", QString::fromStdString(t / "Deutsch.lng"),
         kGreek},
    };
    ButtonTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLanguage language;
        // The last case names a file that does not exist. The window then stays Greek, and the
        // buttons must follow the window rather than the name Deutsch.
        language.SetLanguageFile(c.languageFile);
        texts.use(language);
        EXPECT_EQ(Shown(), c.shown);
    }
}
