#pragma once
// The texts of the standard buttons of message boxes (Yes, No, OK) in the
// window's language.
//
// Qt draws these buttons with texts it translates through the translators
// installed in the application. For the language of the window this
// installs Qt's own translation (qtbase_<code>.qm in Qt's translations
// folder, from the distribution's Qt translations package): el for Greek, fr
// for "Francais", de for "Deutsch"; English, and a language of no known
// code, needs none. A Greek window without Qt's Greek translation gets the
// program's own texts: "Ναι", "Όχι", "OK".
//
// The window's language is Greek unless its language component has a
// language file that exists: then it is that file's name without ".lng".
//
// Thread: the main thread, after the application object is made.

#include <QString>

#include <memory>

class QTranslator;
class TLanguage;

// Qt's translations folder.
QString QtTranslationsFolder();

class ButtonTexts {
public:
    // Reads the translations from `folder`.
    explicit ButtonTexts(QString folder = QtTranslationsFolder());
    // Removes what it installed.
    ~ButtonTexts();
    ButtonTexts(const ButtonTexts&) = delete;
    ButtonTexts& operator=(const ButtonTexts&) = delete;

    // Installs the button texts for the window that `language` translated,
    // in place of those installed before.
    void use(const TLanguage& language);
    // Installs the button texts for a language name ("Ελληνικά", "English",
    // "Francais", "Deutsch", ...), in place of those installed before.
    void use(const QString& languageName);

    // What is installed: Qt's translation, the program's own Greek texts,
    // or nothing.
    enum class Source { None, Qt, Own };
    Source source() const { return source_; }

private:
    QString folder_;
    std::unique_ptr<QTranslator> translator_;
    Source source_ = Source::None;
};
