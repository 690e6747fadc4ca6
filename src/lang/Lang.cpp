/*
 * Sets properties of live objects from a language file. Translate reads a value for each property
 * path and hands both to TranslateLine, which walks the object tree from the application down,
 * finds the property with FindProperty and converts the value to the property's kind before
 * writing it. LookupMessage works apart from this and only reads the file. The separator kept by
 * SetSeparator decides how values for list properties are split. A path that leads nowhere is
 * dropped silently, while a bad number throws and ends the run.
 */
#include "Lang.h"

#include "platform/Profile.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace {

// Blanks are the space and the control characters.
QString TrimBlanks(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && s[from].unicode() <= ' ')
        ++from;
    // The bound is the new start, not 0, so a string of blanks alone ends as an empty one.
    while (to > from && s[to - 1].unicode() <= ' ')
        --to;
    return s.mid(from, to - from);
}

char16_t LowerAz(char16_t c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// Equal with the case of the letters a-z ignored.
bool SameName(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (LowerAz(a[i].unicode()) != LowerAz(b[i].unicode()))
            return false;
    return true;
}

// Another window among an object's descendants belongs to the application,
// not to that object; popups and tool tips stay with their owner.
bool IsOwnWindow(const QObject* o) {
    const auto* w = qobject_cast<const QWidget*>(o);
    if (!w || !w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
        return false;
    default:
        return true;
    }
}

// A child is compared before its own descendants, so with duplicate names the first in depth-first
// order wins. A separate window is skipped together with everything below it.
QObject* FindDescendant(const QObject* owner, const QString& name) {
    for (QObject* child : owner->children()) {
        if (IsOwnWindow(child))
            continue;
        if (SameName(child->objectName(), name))
            return child;
        if (QObject* found = FindDescendant(child, name))
            return found;
    }
    return nullptr;
}

// What the application owns: its top-level windows, then its child objects.
QObject* FindOwnedByApplication(const QString& name) {
    // topLevelWidgets needs a QApplication; under a plain QCoreApplication only the child objects
    // are searched.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (SameName(w->objectName(), name))
                return w;
    }
    for (QObject* child : QCoreApplication::instance()->children())
        if (SameName(child->objectName(), name))
            return child;
    return nullptr;
}

QObject* FindOwned(QObject* owner, const QString& name) {
    // Many objects have no name, and an empty name would match the first of them.
    if (name.isEmpty())
        return nullptr;
    return owner == QCoreApplication::instance() ? FindOwnedByApplication(name)
                                                 : FindDescendant(owner, name);
}

// ---- properties

enum class Kind { Text, Integer, List, Other };

// A property of an object: one of its meta-object properties, or one of the
// form library's names that stands for something else on a Qt object.
struct PropertyRef {
    enum class Special { None, ComboItems, ListItems, PlainLines, RichLines };
    Kind kind = Kind::Other;
    QMetaProperty meta;
    Special special = Special::None;
};

Kind KindOf(const QMetaProperty& p) {
    switch (p.metaType().id()) {
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // An enumeration stays out even where its stored type is an integer, so a number from the
        // file is never written to it.
        return p.isEnumType() ? Kind::Other : Kind::Integer;
    case QMetaType::QStringList:
        return Kind::List;
    default:
        return Kind::Other;
    }
}

// With `want` set, a property of the right name but another kind does not end the search; the loop
// goes on towards the base classes.
std::optional<PropertyRef> MetaProperty(const QObject* o, const char* name, bool caseless,
                                        std::optional<Kind> want = std::nullopt) {
    const QMetaObject* mo = o->metaObject();
    const QString wanted = QString::fromLatin1(name);
    for (int i = mo->propertyCount() - 1; i >= 0; --i) { // the class's own first
        const QMetaProperty p = mo->property(i);
        const QString pname = QString::fromLatin1(p.name());
        if (caseless ? pname.compare(wanted, Qt::CaseInsensitive) != 0 : pname != wanted)
            continue;
        const Kind kind = KindOf(p);
        if (want && kind != *want)
            continue;
        return PropertyRef{kind, p, PropertyRef::Special::None};
    }
    return std::nullopt;
}

std::optional<PropertyRef> FindProperty(const QObject* o, const QString& name) {
    const QByteArray latin = name.toLatin1();
    // The object's real properties come first. The names below are only tried when the class has
    // no property spelled that way.
    if (auto own = MetaProperty(o, latin.constData(), true))
        return own;
    const auto is = [&](const char* n) {
        return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    using S = PropertyRef::Special;
    if (is("hint"))
        return MetaProperty(o, "toolTip", false, Kind::Text);
    if (is("caption")) {
        const auto* w = qobject_cast<const QWidget*>(o);
        // The window test must come first: a top-level widget may also have a text property, but
        // its caption is the window title.
        if (w && w->isWindow())
            return MetaProperty(o, "windowTitle", false, Kind::Text);
        if (auto text = MetaProperty(o, "text", false, Kind::Text))
            return text;
        return MetaProperty(o, "title", false, Kind::Text);
    }
    if (is("items")) {
        // `meta` stays invalid for these entries, so they can only be written by way of `special`.
        if (qobject_cast<const QComboBox*>(o))
            return PropertyRef{Kind::List, {}, S::ComboItems};
        if (qobject_cast<const QListWidget*>(o))
            return PropertyRef{Kind::List, {}, S::ListItems};
    }
    if (is("lines")) {
        if (qobject_cast<const QPlainTextEdit*>(o))
            return PropertyRef{Kind::List, {}, S::PlainLines};
        if (qobject_cast<const QTextEdit*>(o))
            return PropertyRef{Kind::List, {}, S::RichLines};
    }
    return std::nullopt;
}

QString ReadText(const QObject* o, const PropertyRef& p) {
    return p.kind == Kind::Text ? p.meta.read(o).toString() : QString();
}

void WriteList(QObject* o, const PropertyRef& p, const QStringList& lines) {
    using S = PropertyRef::Special;
    // The casts below rely on FindProperty, which sets `special` only after a qobject_cast of the
    // same object to that class. The old items are cleared first because addItems appends.
    switch (p.special) {
    case S::None:
        p.meta.write(o, lines);
        break;
    case S::ComboItems: {
        auto* combo = static_cast<QComboBox*>(o);
        combo->clear();
        combo->addItems(lines);
        break;
    }
    case S::ListItems: {
        auto* list = static_cast<QListWidget*>(o);
        list->clear();
        list->addItems(lines);
        break;
    }
    case S::PlainLines:
        static_cast<QPlainTextEdit*>(o)->setPlainText(lines.join(u'\n'));
        break;
    case S::RichLines:
        static_cast<QTextEdit*>(o)->setPlainText(lines.join(u'\n'));
        break;
    }
}

// A whole number: an optional sign, then decimal digits or "$" and hex digits.
std::int32_t StrToInt(const QString& text) {
    const auto fail = [&]() -> std::int32_t {
        throw EConvertError("'" + text.toStdString() + "' is not a valid integer value");
    };
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const bool hex = i < text.size() && text[i] == u'$';
    if (hex)
        ++i;
    if (i == text.size())
        return fail();
    // The limit depends on the sign and the base: "-2147483648" passes, "2147483648" fails, and
    // "$FFFFFFFF" passes and becomes -1.
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t n = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return fail();
        n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // Checking after each digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit n cannot overflow however long the text is.
        if (n > limit)
            return fail();
    }
    const auto value = static_cast<std::uint32_t>(n); // hex above $7FFFFFFF wraps
    // Negating as unsigned lets 0x80000000 come out as the lowest 32-bit value without signed
    // overflow.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// Empty items between separators are kept, but an empty last one is dropped: "a, b,,c," split at
// "," gives "a", "b", "" and "c". The separator must not be empty, since indexOf would then find
// it at 0 for ever and the loop would not end; SetSeparator ensures this.
QStringList BuildList(QString value, const QString& separator) {
    QStringList lines;
    for (qsizetype at; (at = value.indexOf(separator)) >= 0;) {
        lines << TrimBlanks(value.left(at));
        value.remove(0, at + separator.size());
    }
    if (const QString last = TrimBlanks(value); !last.isEmpty())
        lines << last;
    return lines;
}

std::string FileName(const QString& file) {
    return QFile::encodeName(file).toStdString();
}

} // namespace

TLanguage::TLanguage(QObject* owner) : QObject(owner) {}

TLanguage::~TLanguage() = default;

void TLanguage::SetSeparator(const QString& separator) {
    // Blanks around a separator are kept and count when splitting: with "; " the value "a;b" stays
    // one item.
    FSeparator = TrimBlanks(separator).isEmpty() ? QStringLiteral(",") : separator;
}

void TLanguage::Translate() {
    if (OnBeforeTranslation)
        OnBeforeTranslation(this);
    // Made after OnBeforeTranslation has run, so that handler can still choose another language
    // file.
    const platform::ProfileFile ini(FileName(FLanguageFile));
    const QStringList lines = FProperties; // a line may change the list itself
    for (const QString& line : lines) {
        if (TrimBlanks(line).isEmpty())
            continue;
        const std::string value = ini.ReadString("Translations", line.toStdString(), "");
        TranslateLine(line, QString::fromStdString(value));
    }
    if (OnAfterTranslation)
        OnAfterTranslation(this);
}

void TLanguage::TranslateLine(const QString& Path, const QString& Value) {
    QString path = TrimBlanks(Path);
    if (path.isEmpty())
        return;
    // A QPointer turns null when its object is destroyed, which the check after the OnTranslate
    // handler depends on.
    QPointer<QObject> current = QCoreApplication::instance();
    // For "preview.ListBox1.hint" the first round finds the window "preview", the second finds
    // "ListBox1" below it, and "hint" is left in `path` as the property name. After a failed
    // lookup `current` stays null.
    for (qsizetype dot; (dot = path.indexOf(u'.')) >= 0;) {
        const QString name = TrimBlanks(path.left(dot));
        path = TrimBlanks(path.mid(dot + 1));
        if (current)
            current = FindOwned(current, name);
    }
    if (!current || Value.isEmpty())
        return;
    const std::optional<PropertyRef> prop = FindProperty(current, path);
    QString value = Value;
    // The handler is also called when no property was found, with an empty old text, so it can
    // deal with such a name itself. It may change `value`, even to an empty string: a text
    // property is then cleared, while an integer property makes StrToInt throw.
    if (OnTranslate) {
        OnTranslate(this, current, path, prop ? ReadText(current, *prop) : QString(), value);
        if (!current) // the handler removed it
            return;
    }
    if (!prop)
        return;
    switch (prop->kind) {
    case Kind::Text:
        prop->meta.write(current, value);
        break;
    case Kind::Integer:
        // StrToInt throws before the write, so the property keeps its old value when the text is
        // no number.
        prop->meta.write(current, StrToInt(value));
        break;
    case Kind::List:
        WriteList(current, *prop, BuildList(value, FSeparator));
        break;
    case Kind::Other:
        break;
    }
}

QString TLanguage::LookupMessage(const QString& Text) const {
    const platform::ProfileFile ini(FileName(FLanguageFile));
    const std::string text = Text.toStdString();
    // The text serves as both key and default, so a message without an entry comes back unchanged.
    return QString::fromStdString(ini.ReadString("Messages", text, text));
}
