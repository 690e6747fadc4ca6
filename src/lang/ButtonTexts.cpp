/*
 * Keeps one translator for the standard buttons installed in the application. The overload taking
 * a TLanguage turns its file into a language name and passes it to the other overload, which drops
 * the old translator, maps the name to a code and loads Qt's file for it, with the built-in texts
 * as the fallback for Greek. translator_ and source_ change together: source_ is None exactly when
 * translator_ is empty.
 */
#include "ButtonTexts.h"

#include "Lang.h"
#include "Unit2.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The program's own Greek texts of the buttons: the sources as Qt's
// platform themes ask for them.
class GreekButtons final : public QTranslator {
public:
    // A QTranslator without a loaded file counts as empty, and installing an empty one sends no
    // LanguageChange event.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        const QLatin1String c(context), s(sourceText);
        if (c != QLatin1String("QPlatformTheme") && c != QLatin1String("QGnomeTheme"))
            return {};
        if (s == QLatin1String("&Yes") || s == QLatin1String("Yes"))
            return QStringLiteral("&Ναι");
        if (s == QLatin1String("&No") || s == QLatin1String("No"))
            return QStringLiteral("Ό&χι");
        if (s == QLatin1String("OK") || s == QLatin1String("&OK"))
            return QStringLiteral("OK");
        // A null string means "no text here", so Qt goes on to the next translator.
        return {};
    }
};

// Qt's code of a language name, or empty when Qt's own texts serve.
QString QtCode(const QString& languageName) {
    if (languageName == kGreekLanguage)
        return QStringLiteral("el");
    if (languageName == QLatin1String("Francais"))
        return QStringLiteral("fr");
    if (languageName == QLatin1String("Deutsch"))
        return QStringLiteral("de");
    return {};
}

} // namespace

QString QtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

ButtonTexts::ButtonTexts(QString folder) : folder_(std::move(folder)) {}

ButtonTexts::~ButtonTexts() = default; // a translator leaves the application as it goes

void ButtonTexts::use(const TLanguage& language) {
    const QString file = language.LanguageFile();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        use(kGreekLanguage);
    else
        use(QFileInfo(file).completeBaseName());
}

void ButtonTexts::use(const QString& languageName) {
    // Destroying the translator also uninstalls it, so a name without a code ends with none
    // installed.
    translator_.reset();
    source_ = Source::None;
    const QString code = QtCode(languageName);
    if (code.isEmpty())
        return;
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_") + code, folder_)) {
        translator_ = std::move(qt);
        source_ = Source::Qt;
    } else if (code == QLatin1String("el")) {
        translator_ = std::make_unique<GreekButtons>();
        source_ = Source::Own;
    } else {
        return;
    }
    // The application does not take ownership; translator_ must keep the object alive.
    QCoreApplication::installTranslator(translator_.get());
}
