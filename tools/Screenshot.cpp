// Takes a picture of the main window as the screen shows it, after a scan of
// the FOLDERs given, with two entries selected.
//
//   sonivue_screenshot OUT.png FOLDER...
//
// Meant to run under a display of its own (xvfb-run); see scripts/screenshot.

#include "app/ScanCommand.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sonivue_screenshot OUT.png FOLDER...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    std::string missing;
    auto drives = FolderDrives(std::vector<std::string>(argv + 2, argv + argc), missing);
    if (!missing.empty()) {
        std::fprintf(stderr, "sonivue_screenshot: %s: no such folder\n", missing.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    Tpreview window;
    window.setDriveItems(std::move(drives));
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
    QScreen* screen = window.screen();
    const QRect frame = window.frameGeometry();
    QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull())
        shot = window.grab();
    if (!shot.save(out)) {
        std::fprintf(stderr, "sonivue_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[1], shot.width(), shot.height());
    return 0;
}
