#include "StartUp.h"

#include "Lang.h"
#include "Unit2.h"

#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"

#include <QFile>

QString ShowAboutBoxAndTranslate(TAboutBox& box, TLanguage& language) {
    box.exec();
    const QString text = box.LanguageText();
    // The text names a file in the program folder and nothing else: a name
    // with a folder separator (typed, or from the stored value) loads none.
    if (text != kGreekLanguage && !text.contains(QLatin1Char('/'))) {
        language.SetLanguageFile(QFile::decodeName(platform::ProgramDir().c_str()) + text +
                                 QStringLiteral(".lng"));
        try {
            language.Translate();
        } catch (const EConvertError& e) {
            platform::ReportError(e.what());
        }
    }
    return text;
}
