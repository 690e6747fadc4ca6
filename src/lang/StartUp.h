#pragma once
// The main window's start-up steps that belong to the language.

#include <QString>

class TAboutBox;
class TLanguage;

// Shows `box` modally (it returns when the box has closed) and takes its
// language text. Unless that is exactly "Ελληνικά" (or names a folder, which
// could lead outside the program folder), sets the LanguageFile of
// `language` to the program folder + the text + ".lng" and runs Translate; an
// error of Translate goes to the application's default error report
// (platform::ReportError) and start-up goes on. Returns the language text.
QString ShowAboutBoxAndTranslate(TAboutBox& box, TLanguage& language);
