#include "TestPreview.h"

#include "lang/PreviewTexts.h"
#include "platform/ProgramDir.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QToolButton>

#include <cstdlib>

const std::vector<PreviewText>& PreviewTexts() {
    static const std::vector<PreviewText> texts = {
        {"preview.speedbutton1.hint", "Διαγραφή Επιλεγμένης/νων Ηχογράφησης/σεων"},
        {"preview.SpeedButton3.hint", "Σταμάτημα Εκτέλεσης"},
        {"preview.mof.hint", "Ησυχία"},
        {"preview.mon.hint", "Άκουσμα Επιλεγμένης Ηχογράφησης"},
        {"preview.soon.hint", "Λίστα με σειρά Υποκαταλόγων"},
        {"preview.soof.hint", "Λίστα με Ημερολογιακή Σειρά"},
        {"preview.line.hint", "Κανονική εκτέλεση Επιλογής"},
        {"preview.cycle.hint", "Επαναλαμβανόμενη εκτέλεση"},
        {"preview.skeim.hint", "Εδώ γράφεις τη λέξη που θέλεις να Βρείς στη Λίστα"},
        {"preview.SpeedButton5.hint", "Πάτησε για Εύρεση"},
        {"preview.SpeedButton2.hint", "Έξοδος"},
        {"preview.trackbar1.hint", "Σύρε για Αλλαγή θέσης Ηχογράφησης"},
        {"preview.ListBox1.hint", "Υπάρχοντα Ηχογραφήματα"},
        {"preview.label1.caption", "Παρακαλώ περιμένετε ... Ανίχνευση Ηχογραφήσεων !"},
        {"preview.mm1.hint", "Υπόλοιπος Χρόνος"},
        {"preview.ss1.hint", "Υπόλοιπος Χρόνος"},
        {"preview.panel4.caption", "Ημερομηνία"},
        {"preview.panel3.caption", "Ώρα"},
        {"preview.panel5.caption", "Όνομα Αρχείου"},
    };
    return texts;
}

namespace {

// The object named in a Properties line.
QString ObjectName(const char* line) {
    return QString::fromLatin1(line).section(u'.', 1, 1);
}

// The built-in text of the control `name` (the lines spell names in another case).
QString GreekFor(const char* name) {
    for (const PreviewText& t : PreviewTexts())
        if (ObjectName(t.line).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(t.greek);
    return {};
}

template <class W>
W* Make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setToolTip(GreekFor(name));
    return w;
}

void MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(GreekFor(name), parent);
    label->setObjectName(QString::fromLatin1(name));
}

} // namespace

TestPreview::TestPreview() : window_(std::make_unique<QWidget>()) {
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("preview"));
    w->setWindowTitle(QStringLiteral("Sonivue"));
    auto* toolbar = new QFrame(w);
    toolbar->setObjectName(QStringLiteral("Panel2"));
    for (const char* name : {"SpeedButton1", "SpeedButton3", "mon", "mof", "soon", "soof", "line",
                             "cycle", "SpeedButton5", "SpeedButton2"})
        Make<QToolButton>(toolbar, name);
    Make<QLineEdit>(toolbar, "skeim");
    Make<QSlider>(w, "trackbar1");
    Make<QLabel>(w, "mm1"); // the minutes and seconds displays
    Make<QLabel>(w, "ss1");
    MakeLabel(w, "Panel4");
    MakeLabel(w, "Panel3");
    MakeLabel(w, "Panel5");
    Make<QListWidget>(w, "ListBox1");
    auto* scanPanel = new QFrame(w);
    scanPanel->setObjectName(QStringLiteral("Panel1"));
    MakeLabel(scanPanel, "Label1");

    language_ = new TLanguage(w);
    language_->setObjectName(QStringLiteral("Language1"));
    language_->SetProperties(PreviewProperties());
}

TestPreview::~TestPreview() = default;

QString TestPreview::text(const char* line) const {
    const QString name = ObjectName(line);
    QWidget* w = nullptr;
    for (QWidget* c : window_->findChildren<QWidget*>())
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            w = c;
    if (!w)
        return QStringLiteral("<no control>");
    if (QString::fromLatin1(line).endsWith(QLatin1String(".caption")))
        return static_cast<QLabel*>(w)->text();
    return w->toolTip();
}

std::vector<std::string> TestPreview::changedLines() const {
    std::vector<std::string> lines;
    for (const PreviewText& t : PreviewTexts())
        if (text(t.line) != QString::fromUtf8(t.greek))
            lines.push_back(t.line);
    return lines;
}

FixtureFolders::FixtureFolders() {
    platform::OverrideProgramDir(program_.path());
}

FixtureFolders::~FixtureFolders() {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
}
