/*
 * Builds a small window of real Qt controls for the language component to translate, and reads
 * their texts back for comparison. The constructor makes the controls first and then hands the
 * component its list of properties. To read a text, the object name is cut out of a Properties
 * line and looked up among the window's children; the list of changed lines comes from doing so
 * for each built-in text. A separate fixture class redirects the program folder while it lives.
 */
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

namespace {

// The object named in a Properties line.
QString ObjectName(const char* line) {
    // The second part between dots: "preview.Label1.caption" gives "Label1", and a line without a
    // dot gives an empty name.
    return QString::fromLatin1(line).section(u'.', 1, 1);
}

template <class W>
W* Make(QWidget* parent, const char* name) {
    // The parent owns the new control and deletes it along with itself.
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setToolTip(BuiltInText(QString::fromLatin1(name)));
    return w;
}

void MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(BuiltInText(QString::fromLatin1(name)), parent);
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
    // The search goes through nested frames as well, so the buttons inside Panel2 are found. Case
    // is ignored, and with several matches the last one wins.
    for (QWidget* c : window_->findChildren<QWidget*>())
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            w = c;
    if (!w)
        return QStringLiteral("<no control>");
    // The cast is unchecked, so a line ending in ".caption" must name a QLabel; other lines are
    // read from the tool tip.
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
    // The temporary folder exists by now, because members are built before this body runs.
    platform::OverrideProgramDir(program_.path());
}

FixtureFolders::~FixtureFolders() {
    // Runs before the members go, so the override stops naming the temporary folder before that is
    // destroyed. It sets the build folder, not whatever was set earlier.
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
}
