/*
 * Tests how TLanguage applies a language file to live Qt objects: finding the line's key in the
 * file, resolving the dotted path to an object and property, and converting the text to the
 * property's type. Most tests build a TestPreview, write a small file with UseLanguageFile, call
 * Translate and compare changedLines with what should have changed. Where the file's own parsing
 * would get in the way, they call TranslateLine with a path and value directly. Failed conversions
 * surface as EConvertError, and the lines before them stay translated.
 */
#include "TestPreview.h"

#include "lang/Lang.h"
#include "lang/PreviewTexts.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

namespace {

// An object with a property of each kind.
class Probe : public QObject {
    Q_OBJECT
    Q_PROPERTY(int number MEMBER number)
    Q_PROPERTY(qlonglong big MEMBER big)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QStringList lines MEMBER lines)
    Q_PROPERTY(bool flag MEMBER flag)
    Q_PROPERTY(double real MEMBER real)
public:
    using QObject::QObject;
    int number = 0;
    qlonglong big = 0;
    QString text;
    // Starts with a text, so that a list which was never assigned cannot pass for one set to
    // nothing.
    QStringList lines{QStringLiteral("unchanged")};
    // Properties of type bool and double are not translated; these two exist to show that they
    // keep their values.
    bool flag = false;
    double real = 0;
};

std::string Utf8(const QString& s) {
    return s.toStdString();
}

// A language file in a fixture folder, set as the component's LanguageFile.
void UseLanguageFile(TLanguage& language, const TempDir& dir, std::string_view content) {
    // The file lives in `dir`, so the tests keep that folder alive until the translation has run.
    language.SetLanguageFile(QString::fromStdString(dir.file("Test.lng", content)));
}

// Runs a callable and gives the message of the EConvertError it throws, so a test can compare the
// wording in one line.
constexpr auto ConvertErrorOf = &WhatThrown<EConvertError>;

} // namespace

// The other lines of the window have no key in the file and must keep their texts.
TEST(Language, OneKeyChangesOnlyItsProperty) {
    TestPreview p;
    TempDir t;
    UseLanguageFile(p.language(), t, "[Translations]\npreview.soon.hint=List in folder order\n");
    p.language().Translate();
    EXPECT_EQ(p.changedLines(), std::vector<std::string>{"preview.soon.hint"});
    EXPECT_EQ(Utf8(p.text("preview.soon.hint")), "List in folder order");
}

// A line plays two parts: as written, blanks included, it is the key looked up in the file; split
// at the dots and trimmed, it is the path to the property. So "preview . soon . hint" reaches the
// hint, but only if the file spells the key with the same blanks. Case is ignored in both parts.
TEST(Language, KeysAndNamesMatchAsTheLineIsWritten) {
    struct Case {
        const char* line;
        const char* key;
        bool changes;
    };
    const Case cases[] = {
        {"preview.soon.hint", "PREVIEW.SOON.HINT", true},
        {"PREVIEW.Soon.HINT", "preview.soon.hint", true},
        {"preview . soon . hint", "preview . soon . hint", true},
        {"preview . soon . hint", "preview.soon.hint", false}, // the key is the line itself
        {"preview.soon.hint", "preview.soon.caption", false},
        {"   ", "", false},
    };
    for (const Case& c : cases) {
        TestPreview p;
        TempDir t;
        // Replaces the whole list with one line, so any change can only come from that line.
        p.language().SetProperties({QString::fromLatin1(c.line)});
        UseLanguageFile(p.language(), t, "[Translations]\n" + std::string(c.key) + "=translated\n");
        p.language().Translate();
        EXPECT_EQ(p.text("preview.soon.hint") == "translated", c.changes)
            << c.line << " / " << c.key;
        EXPECT_LE(p.changedLines().size(), 1u);
    }
}

// Folding covers ASCII letters only: SOONISH finds soonish, but accented Latin and Greek letters
// must match exactly.
TEST(Language, ComponentNamesIgnoreOnlyTheCaseOfAToZ) {
    struct Case {
        const char* objectName;
        const char* pathName;
        bool matches;
    };
    const Case cases[] = {
        {"soonish", "SOONISH", true}, {"Λίστα", "Λίστα", true},
        {"Λίστα", "ΛΊΣΤΑ", false},    {"Étage", "étage", false},
        {"soonish", "soonis", false}, {"", "", false}, // an empty name selects nothing
    };
    for (const Case& c : cases) {
        TestPreview p;
        // The window owns the label and deletes it, so there is no delete here.
        auto* label = new QLabel(p.window());
        label->setObjectName(QString::fromUtf8(c.objectName));
        p.language().TranslateLine(
            QStringLiteral("preview.%1.hint").arg(QString::fromUtf8(c.pathName)),
            QStringLiteral("found"));
        EXPECT_EQ(label->toolTip() == "found", c.matches) << c.objectName << " / " << c.pathName;
        // A failed match must not fall back to some other control of the window.
        EXPECT_TRUE(p.changedLines().empty());
    }
}

TEST(Language, MessagesComeFromTheFileOrStayAsTheyAre) {
    TempDir t;
    // The third message is put under [Translations] on purpose: LookupMessage reads only
    // [Messages], so that message must come back unchanged.
    const std::string file = t.file("Test.lng", "[Messages]\n" + Utf8(kMsgConfirmDelete) +
                                                    "=Are you sure?\n" + Utf8(kMsgSearchEnd) +
                                                    "=End of search!\n"
                                                    "[Translations]\n" +
                                                    Utf8(kMsgCannotPlay) + "=wrong section\n");
    struct Case {
        const char* file; // "" none, "?" a missing file, else the fixture's file
        QString key;
        QString expected;
    };
    // The upper-case Greek key still finds its translation, so message keys ignore case beyond A
    // to Z, unlike component names.
    const Case cases[] = {
        {"f", kMsgConfirmDelete, QStringLiteral("Are you sure?")},
        {"f", kMsgSearchEnd, QStringLiteral("End of search!")},
        {"f", kMsgCannotPlay, kMsgCannotPlay},
        {"f", kMsgContinueSearch, kMsgContinueSearch},
        {"f", QStringLiteral("ΕΊΣΑΙ ΣΊΓΟΥΡΟΣ;"), QStringLiteral("Are you sure?")},
        {"", kMsgConfirmDelete, kMsgConfirmDelete},
        {"", kMsgSearchEnd, kMsgSearchEnd},
        {"?", kMsgConfirmDelete, kMsgConfirmDelete},
    };
    for (const Case& c : cases) {
        TLanguage language;
        // With an empty string SetLanguageFile is not called at all, which tests the component as
        // it is constructed.
        if (c.file[0])
            language.SetLanguageFile(c.file[0] == '?' ? QString::fromStdString(t / "Missing.lng")
                                                      : QString::fromStdString(file));
        EXPECT_EQ(language.LookupMessage(c.key), c.expected) << Utf8(c.key) << " file " << c.file;
    }
    TestPreview p; // no LanguageFile: Translate changes nothing
    p.language().Translate();
    EXPECT_TRUE(p.changedLines().empty());
}

// Records every event in order. OnTranslate runs before the value is assigned and gets the new
// text by reference, so what the handler leaves there is what the property receives.
TEST(Language, EventsFireAroundTranslationAndMayChangeTheText) {
    TestPreview p;
    auto* timer = new QTimer(p.window());
    timer->setObjectName(QStringLiteral("Timer1"));
    TLanguage& lang = p.language();
    TempDir t;
    UseLanguageFile(lang, t,
                    "[Translations]\npreview.soon.hint=List in folder order\n"
                    "preview.Timer1.Interval=250\npreview.nothing.hint=x\npreview.soon.nosuch=y\n");
    // Of the four lines the third names no existing component and fires no event. The fourth finds
    // its component but no such property, so its event fires and nothing is assigned.
    lang.SetProperties(
        {QStringLiteral("preview.soon.hint"), QStringLiteral("preview.Timer1.Interval"),
         QStringLiteral("preview.nothing.hint"), QStringLiteral("preview.soon.nosuch")});
    std::vector<std::string> events;
    lang.OnBeforeTranslation = [&](QObject* sender) {
        events.push_back(sender == &lang ? "before" : "before: wrong sender");
    };
    lang.OnAfterTranslation = [&](QObject* sender) {
        events.push_back(sender == &lang ? "after" : "after: wrong sender");
    };
    lang.OnTranslate = [&](QObject* sender, QObject* component, const QString& property,
                           const QString& oldValue, QString& newValue) {
        EXPECT_EQ(sender, &lang);
        events.push_back(
            Utf8(component->objectName() + "." + property + " [" + oldValue + "] " + newValue));
        // Changes hints only, so the interval stays a plain number that can still be converted.
        if (property == "hint")
            newValue += QStringLiteral(" (checked)");
    };
    lang.Translate();
    // Five entries for four lines: three translation events between one "before" and one "after".
    const std::vector<std::string> expected = {
        "before",
        "soon.hint [Λίστα με σειρά Υποκαταλόγων] List in folder order",
        "Timer1.Interval [] 250", // not a text property: no old value
        "soon.nosuch [] y",       // no such property: announced, then passed over
        "after",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(Utf8(p.text("preview.soon.hint")), "List in folder order (checked)");
    EXPECT_EQ(timer->interval(), 250);
}

// Integers may have a sign, leading blanks or a $ for hexadecimal. $FFFFFFFF fills all 32 bits and
// wraps to -1 in an int. Lists are cut at the separator and blanks at the start of each piece are
// dropped: "a, b,,c" gives a, b, an empty line and c. A separator at the very end adds no line, so
// "a,b," gives two.
TEST(Language, ValuesByThePropertysKind) {
    struct Case {
        const char* property;
        const char* value;
        const char* separator; // nullptr: the default
        const char* result;    // the property after, as text (each line of a list ends with ';')
    };
    // The " | " row shows that a longer separator must match in full: "a | b|c" splits once, and
    // the bare bar stays in the second piece.
    const Case cases[] = {
        {"number", "42", nullptr, "42"},
        {"NUMBER", "-42", nullptr, "-42"},
        {"number", "+7", nullptr, "7"},
        {"number", " 8", nullptr, "8"},
        {"number", "$1F", nullptr, "31"},
        {"number", "-$10", nullptr, "-16"},
        {"number", "$FFFFFFFF", nullptr, "-1"},
        {"number", "2147483647", nullptr, "2147483647"},
        {"number", "-2147483648", nullptr, "-2147483648"},
        {"big", "$7fffffff", nullptr, "2147483647"},
        {"text", " kept as it stands ", nullptr, " kept as it stands "},
        {"lines", "a, b,,c", nullptr, "a;b;;c;"},
        {"lines", "a,b,", nullptr, "a;b;"},
        {"lines", "single", nullptr, "single;"},
        {"lines", " , ", nullptr, ";"}, // one empty line
        {"lines", "a;b, c", ";", "a;b, c;"},
        {"lines", "a,b", "  ", "a;b;"}, // a blank separator is ","
        {"lines", "a | b|c", " | ", "a;b|c;"},
        {"flag", "true", nullptr, "false"}, // other kinds are passed over
        {"real", "1.5", nullptr, "0"},
        {"missing", "1", nullptr, ""},
    };
    for (const Case& c : cases) {
        TestPreview p;
        auto* probe = new Probe(p.window());
        probe->setObjectName(QStringLiteral("probe"));
        // Without a separator in the row the component keeps its default, the comma.
        if (c.separator)
            p.language().SetSeparator(QString::fromLatin1(c.separator));
        p.language().TranslateLine(QStringLiteral("preview.probe.") +
                                       QString::fromLatin1(c.property),
                                   QString::fromLatin1(c.value));
        // QObject::property is case-sensitive, so the name is lowered to read back what "NUMBER"
        // has set. An unknown name gives an invalid QVariant, which reads as an empty text.
        const QVariant v = probe->property(QString::fromLatin1(c.property).toLower().toLatin1());
        QString got = v.toString();
        if (v.typeId() == QMetaType::QStringList) {
            // A list is written out line by line with a closing ';', which makes empty lines
            // visible: one empty line reads ";", an empty list "".
            got.clear();
            for (const QString& line : v.toStringList())
                got += line + u';';
        }
        EXPECT_EQ(got, QString::fromLatin1(c.result)) << c.property << " = '" << c.value << "'";
    }
}

// A separator made only of blanks, a tab included, falls back to the comma. One with any other
// character is stored untouched, so " ; " keeps its blanks.
TEST(Language, SeparatorRule) {
    struct Case {
        const char* set;
        const char* stored;
    };
    const Case cases[] = {{"", ","}, {"   ", ","}, {"\t", ","}, {";", ";"}, {" ; ", " ; "}};
    for (const Case& c : cases) {
        TLanguage language;
        EXPECT_EQ(language.Separator(), ",");
        language.SetSeparator(QString::fromLatin1(c.set));
        EXPECT_EQ(language.Separator(), QString::fromLatin1(c.stored)) << "'" << c.set << "'";
    }
}

// The limits are tight: 2147483648 is one above the largest int, -2147483649 one below the
// smallest, and $100000000 needs 33 bits. A bare sign or $ has no digits, and 0x is not accepted
// for hexadecimal.
TEST(Language, AWholeNumberThatIsNotOneStopsTranslate) {
    const char* bad[] = {"12x", "2147483648", "-2147483649", "$", "$100000000", "0x10", "1.5", "-"};
    for (const char* value : bad) {
        TestPreview p;
        auto* probe = new Probe(p.window());
        probe->setObjectName(QStringLiteral("probe"));
        TempDir t;
        UseLanguageFile(p.language(), t,
                        "[Translations]\npreview.soon.hint=first\npreview.probe.number=" +
                            std::string(value) + "\npreview.soof.hint=after\n");
        // The bad number sits between two good hints, to show what has happened before the error
        // and what no longer happens after it.
        p.language().SetProperties({QStringLiteral("preview.soon.hint"),
                                    QStringLiteral("preview.probe.number"),
                                    QStringLiteral("preview.soof.hint")});
        bool after = false;
        p.language().OnAfterTranslation = [&](QObject*) { after = true; };
        EXPECT_EQ(ConvertErrorOf([&] { p.language().Translate(); }),
                  "'" + std::string(value) + "' is not a valid integer value");
        // There is no rollback: the first hint stays translated, and the third is never reached.
        EXPECT_EQ(p.changedLines(), std::vector<std::string>{"preview.soon.hint"}) << value;
        // OnAfterTranslation is skipped when Translate throws, so a handler cannot rely on it for
        // clean-up.
        EXPECT_FALSE(after) << value;
        EXPECT_EQ(probe->number, 0) << value;
    }
    TestPreview p; // a blank after the digits, which a file's value cannot have
    auto* probe = new Probe(p.window());
    probe->setObjectName(QStringLiteral("probe"));
    EXPECT_EQ(ConvertErrorOf([&] {
                  p.language().TranslateLine(QStringLiteral("preview.probe.number"),
                                             QStringLiteral("8 "));
              }),
              "'8 ' is not a valid integer value");
}

// Paths use form-library names that have to land on the matching Qt property: caption is the title
// of a window or group box but the text of a label or button, and hint is the tool tip.
TEST(Language, FormLibraryNamesResolveOnQtObjects) {
    TestPreview p;
    QWidget* w = p.window();
    auto* button = new QPushButton(QStringLiteral("old"), w);
    button->setObjectName(QStringLiteral("Button1"));
    auto* group = new QGroupBox(QStringLiteral("old"), w);
    group->setObjectName(QStringLiteral("group"));
    // Sits inside the group, yet its path is preview.combo: a control is found by name at any
    // depth of its window.
    auto* combo = new QComboBox(group);
    combo->setObjectName(QStringLiteral("combo"));
    combo->addItems({QStringLiteral("x")});
    auto* memo = new QPlainTextEdit(w);
    memo->setObjectName(QStringLiteral("memo"));
    auto* timer = new QTimer(w);
    timer->setObjectName(QStringLiteral("Timer1"));
    // Has no object name, so it is what an empty path part such as "preview..hint" would hit if
    // empty names were matched.
    auto* unnamed = new QLabel(w);
    unnamed->setToolTip(QStringLiteral("untouched"));
    auto* inner = new QDialog(w); // a window of its own, not a control of preview
    inner->setObjectName(QStringLiteral("inner"));
    inner->setWindowTitle(QStringLiteral("old"));
    // The application name belongs to the whole process and one case changes it, so it is saved
    // here and restored at the end for the tests that follow.
    const QString appName = QCoreApplication::applicationName();

    struct Case {
        const char* path;
        const char* value;
        // Each case brings its own reader, because the results sit in different properties of
        // different classes.
        std::function<QString()> read;
        const char* expected;
    };
    auto* skeim = w->findChild<QLineEdit*>(QStringLiteral("skeim"));
    auto* label1 = w->findChild<QLabel*>(QStringLiteral("Label1"));
    // The order of the rows counts, since they all act on one window. The inner dialog must still
    // read "old" when addressed through preview, before the next row sets it under its own name.
    // The last rows expect the Greek hint, so no earlier row may change it. They cover an unknown
    // window, a path without a property and an empty value, none of which changes anything.
    const Case cases[] = {
        {"preview.caption", "Window", [&] { return w->windowTitle(); }, "Window"},
        {"preview.Label1.Caption", "Scan", [&] { return label1->text(); }, "Scan"},
        {"preview.Panel1.Label1.caption", "Deeper", [&] { return label1->text(); }, "Deeper"},
        {"preview.button1.CAPTION", "Go", [&] { return button->text(); }, "Go"},
        {"preview.group.caption", "Group", [&] { return group->title(); }, "Group"},
        {"preview.combo.Items", "one, two",
         [&] {
             QStringList items;
             for (int i = 0; i < combo->count(); ++i)
                 items << combo->itemText(i);
             return items.join(u'|');
         },
         "one|two"},
        {"preview.memo.Lines", "l1,l2", [&] { return memo->toPlainText(); }, "l1\nl2"},
        {"preview.skeim.PlaceholderText", "Search", [&] { return skeim->placeholderText(); },
         "Search"},
        {"preview.skeim.Hint", "Find", [&] { return skeim->toolTip(); }, "Find"},
        {"preview.Timer1.hint", "x", [&] { return QString::number(timer->interval()); }, "0"},
        {"preview.inner.caption", "Not here", [&] { return inner->windowTitle(); }, "old"},
        {"inner.caption", "Own window", [&] { return inner->windowTitle(); }, "Own window"},
        {"ApplicationName", "renamed", [&] { return QCoreApplication::applicationName(); },
         "renamed"},
        {"preview..hint", "x", [&] { return unnamed->toolTip(); }, "untouched"},
        {"preview. .hint", "x", [&] { return unnamed->toolTip(); }, "untouched"},
        {"nowindow.soon.hint", "x", [&] { return p.text("preview.soon.hint"); },
         "Λίστα με σειρά Υποκαταλόγων"},
        {"preview.soon", "x", [&] { return p.text("preview.soon.hint"); },
         "Λίστα με σειρά Υποκαταλόγων"},
        {"preview.soon.hint", "", [&] { return p.text("preview.soon.hint"); },
         "Λίστα με σειρά Υποκαταλόγων"},
    };
    // TranslateLine must pass over paths that lead nowhere without throwing, or the remaining rows
    // would not run.
    for (const Case& c : cases) {
        p.language().TranslateLine(QString::fromUtf8(c.path), QString::fromUtf8(c.value));
        EXPECT_EQ(c.read(), QString::fromUtf8(c.expected)) << c.path;
    }
    QCoreApplication::setApplicationName(appName);
}

TEST(Language, DamagedLanguageFilesNeverCrash) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(1253);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string huge = "[Translations]\npreview.soon.hint=from a huge file\n";
    // Grows the file to 17 MiB behind a valid first entry. The hint is expected to stay Greek, so
    // an oversized file is refused as a whole and not read up to some limit.
    huge.resize(17 * 1024 * 1024, 'x');
    const QString greek = QStringLiteral("Λίστα με σειρά Υποκαταλόγων");
    struct Case {
        const char* what;
        std::string bytes;
        QString soon; // the hint afterwards
    };
    // A file cut inside a value still counts: the hint becomes the part that is there. A single
    // value of 3 MiB is shortened to 1023 characters instead of being refused.
    const Case cases[] = {
        {"noise", noise, greek},
        {"zero bytes", std::string(4096, '\0'), greek},
        {"cut in a header", "[Transl", greek},
        {"cut in a value", "[Translations]\npreview.soon.hint=List in fo",
         QStringLiteral("List in fo")},
        {"huge", huge, greek},
        {"one huge line", "[Translations]\npreview.soon.hint=" + std::string(3 * 1024 * 1024, 'y'),
         QString(1023, u'y')},
    };
    for (const Case& c : cases) {
        TestPreview p;
        TempDir t;
        UseLanguageFile(p.language(), t, c.bytes);
        p.language().Translate();
        EXPECT_EQ(p.text("preview.soon.hint"), c.soon) << c.what;
        // At most the one hint may change; damaged bytes must not reach any other text of the
        // window.
        EXPECT_LE(p.changedLines().size(), 1u) << c.what;
        // Messages are read from the same damaged file, so the lookup has to survive it too and
        // give back its key.
        EXPECT_EQ(p.language().LookupMessage(kMsgSearchEnd), kMsgSearchEnd) << c.what;
    }
}

#include "LangTest.moc"
