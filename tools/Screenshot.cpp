// Takes a picture of the main window as the screen shows it, after a scan of
// the FOLDERs given, with two entries selected; or of the about box as a
// first start shows it.
//
//   sonivue_screenshot [--language NAME] OUT.png FOLDER...
//   sonivue_screenshot --about OUT.png
//
// Meant to run under a display of its own (xvfb-run); see scripts/screenshot.

#include "app/ScanCommand.h"
#include "app/Unit1.h"
#include "lang/Lang.h"
#include "lang/Unit2.h"
#include "platform/ProgramDir.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

bool Save(const QPixmap& shot, const char* out) {
    if (!shot.save(QString::fromLocal8Bit(out))) {
        std::fprintf(stderr, "sonivue_screenshot: cannot write %s\n", out);
        return false;
    }
    std::printf("%s: %dx%d\n", out, shot.width(), shot.height());
    return true;
}

QPixmap Grab(QWidget& w) {
    const QRect frame = w.frameGeometry();
    QPixmap shot = w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shot.isNull() ? w.grab() : shot;
}

// The about box of a first start (the caller gives it an empty store).
int AboutBox(int argc, char** argv, const char* out) {
    QApplication app(argc, argv);
    TAboutBox box;
    box.show();
    QEventLoop wait;
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    return Save(Grab(box), out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    if (argc == 3 && std::string(argv[1]) == "--about")
        return AboutBox(argc, argv, argv[2]);
    QString language;
    if (argc > 2 && std::string(argv[1]) == "--language") {
        language = QString::fromLocal8Bit(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: sonivue_screenshot [--language NAME] OUT.png FOLDER...\n"
                             "       sonivue_screenshot --about OUT.png\n");
        return 2;
    }
    std::string missing;
    auto drives = FolderDrives(std::vector<std::string>(argv + 2, argv + argc), missing);
    if (!missing.empty()) {
        std::fprintf(stderr, "sonivue_screenshot: %s: no such folder\n", missing.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    Tpreview window;
    window.setDriveItems(std::move(drives));
    if (!language.isEmpty()) {
        window.Language1->SetLanguageFile(window.CURdir() + language + QStringLiteral(".lng"));
        window.Language1->Translate();
    }
    QEventLoop wait;
    QObject::connect(&window, &Tpreview::scanDone, &wait, &QEventLoop::quit);
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    window.show();
    wait.exec();
    if (window.recordings().count() < 3) {
        std::fprintf(stderr, "sonivue_screenshot: the scan found fewer than 3 recordings\n");
        return 1;
    }

    // Two entries selected, the second one current, as after a Ctrl+click.
    auto* sel = window.ListBox1->selectionModel();
    sel->select(window.recordings().index(1), QItemSelectionModel::Select);
    sel->setCurrentIndex(window.recordings().index(3), QItemSelectionModel::Select);
    window.ListBox1->setFocus();
    window.skeim->setText(QStringLiteral("wav"));

    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    return Save(Grab(window), argv[1]) ? 0 : 1;
}
