// The language files that ship with the program, as the build puts them into
// the program folder.

#include "TestPreview.h"

#include "lang/PreviewTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// SONIVUE_BIN_DIR is a string fixed when the test is built, so the files come from the build's own
// folder whatever the working directory is.
std::string Shipped(const char* name) {
    return std::string(SONIVUE_BIN_DIR) + "/" + name;
}

} // namespace

TEST(LanguageFiles, EachTranslatesEveryTextOfTheMainWindow) {
    const QString messages[] = {kMsgCannotPlay, kMsgConfirmDelete, kMsgContinueSearch,
                                kMsgSearchEnd,  kMsgDeleteOne,     kMsgDeleteMany,
                                kMsgDeleteNone};
    for (const char* name : {"English.lng", "Francais.lng", "Deutsch.lng"}) {
        SCOPED_TRACE(name);
        // An empty read ends the whole test here, not just this round, so the languages after it
        // go unchecked.
        const std::string bytes = ReadFileBytes(Shipped(name));
        ASSERT_FALSE(bytes.empty());
        const QString text = QString::fromStdString(bytes);
        // Decoding replaces malformed UTF-8 with a substitute character, so the bytes come back
        // the same only if they were valid.
        EXPECT_EQ(text.toStdString(), bytes) << "not UTF-8";

        // Every key of [Translations] is a line of the main window's list.
        QStringList keys;
        QString section;
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u';'))
                continue;
            // A heading must match in full: with a carriage return left at its end no key would be
            // collected and the comparison below would fail.
            if (line.startsWith(u'['))
                section = line;
            else if (section == "[Translations]")
                keys << line.section(u'=', 0, 0);
        }
        // Compares order and repeats too, so a key that is moved, doubled or missing fails.
        EXPECT_EQ(keys, PreviewProperties());

        TestPreview p;
        // Each language gets a new preview, so its controls start from the Greek texts and not
        // from the previous language's.
        p.language().SetLanguageFile(QString::fromStdString(Shipped(name)));
        p.language().Translate();
        EXPECT_EQ(p.changedLines().size(), PreviewTexts().size());
        for (const PreviewText& t : PreviewTexts())
            EXPECT_FALSE(p.text(t.line).trimmed().isEmpty()) << t.line;
        for (const QString& m : messages) {
            const QString shown = p.language().LookupMessage(m);
            EXPECT_NE(shown, m) << m.toStdString();
            EXPECT_FALSE(shown.isEmpty());
            // Where the count goes.
            EXPECT_EQ(shown.contains(QLatin1String("%1")), m.contains(QLatin1String("%1")))
                << m.toStdString();
        }
    }
}
