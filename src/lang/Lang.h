#pragma once
// TLanguage: a non-visual component that replaces texts of the program's
// windows from a language file and looks up message texts in it.
//
// The language file is a profile (INI) file, read through platform/Profile.h,
// with two sections:
//   [Translations]  key = a line of Properties, value = the text to set
//   [Messages]      key = a message text as the program holds it (Greek),
//                   value = the text to show instead
// A missing file, section or key changes nothing (Translate) or gives back the
// key text (LookupMessage). The file is opened anew by each Translate and each
// LookupMessage, and only read.
//
// A property path (one line of Properties) is names separated by dots; blanks
// around each name do not count. The first name selects a top-level window
// of the application by object name (then an object owned by the application
// object); each further name selects an object among the descendants of the
// one before (depth first, in the order of creation), not going into other
// windows. Object names match with the case of a-z ignored; an empty name
// selects nothing. A path without a dot names a property of the application
// object. The last name is the property, matched without letter case:
//   - a meta-object property of the object's class or its ancestors
//     (QString: text, integer types: whole number, QStringList: list);
//   - else the names of the original form library:
//       Hint     the tool tip (toolTip)
//       Caption  the title of a window (windowTitle); else the object's text
//                (a label, a panel made of a label, a button, an action), or
//                its title (a group box, a menu)
//       Items    the items of a combo box or list widget (a list)
//       Lines    the lines of a plain or rich text edit (a list)
// A property of another kind (Boolean, enumeration, floating point, ...) is
// passed over, as is a path to an object or property that does not exist.
//
// Thread: the user-interface thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// The conversion error: "'<value>' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLanguage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString LanguageFile READ LanguageFile WRITE SetLanguageFile)
    Q_PROPERTY(QStringList Properties READ Properties WRITE SetProperties)
    Q_PROPERTY(QString Separator READ Separator WRITE SetSeparator)

public:
    // A notify event: Sender is the component.
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    // Fired for each property about to change. OldValue is the property's
    // value when it is a text property, else empty; the handler may change NewValue.
    using TLanguageNotifyEvent =
        std::function<void(QObject* Sender, QObject* AComponent, const QString& PropertyName,
                           const QString& OldValue, QString& NewValue)>;

    explicit TLanguage(QObject* owner = nullptr);
    ~TLanguage() override;

    // Full path of the language file; empty at creation.
    QString LanguageFile() const { return FLanguageFile; }
    void SetLanguageFile(const QString& file) { FLanguageFile = file; }

    // The property paths, one a line; setting copies the given lines.
    const QStringList& Properties() const { return FProperties; }
    QStringList& Properties() { return FProperties; }
    void SetProperties(const QStringList& lines) { FProperties = lines; }

    // Separates the items of a value meant for a list property; "," at
    // creation. A value that is empty after trimming blanks stores ",", any
    // other is stored as it stands.
    QString Separator() const { return FSeparator; }
    void SetSeparator(const QString& separator);

    TNotifyEvent OnBeforeTranslation; // at the start of Translate
    TNotifyEvent OnAfterTranslation;  // at the end of a Translate that did not fail
    TLanguageNotifyEvent OnTranslate;

    // Applies [Translations] of LanguageFile to every line of Properties, in
    // order; empty lines, and lines whose value is empty or missing, change
    // nothing. Throws EConvertError when an integer property's value is no
    // whole number; the lines after it then stay as they are.
    void Translate();
    // Resolves `Path` and sets the property to `Value` (nothing for an empty
    // Value). Throws EConvertError as Translate does.
    void TranslateLine(const QString& Path, const QString& Value);
    // The [Messages] value of `Text` in LanguageFile, or `Text` when there is none.
    QString LookupMessage(const QString& Text) const;

private:
    QString FLanguageFile;
    QStringList FProperties;
    QString FSeparator = QStringLiteral(",");
};
