// Takes a picture of the main window as the screen shows it, after a scan of
// the FOLDERs given, with two entries selected (or with entry ROW playing,
// a third of the way in); or of the question of the delete button after two
// entries have been clicked (answered No: nothing is deleted); or of the
// about box as a first start shows it.
//
//   sonivue_screenshot [--language NAME] [--play ROW | --delete] OUT.png FOLDER...
//   sonivue_screenshot --about OUT.png
//
// Meant to run under a display of its own (xvfb-run); see scripts/screenshot.

#include "app/QtMessageBoxes.h"
#include "app/ScanCommand.h"
#include "app/Unit1.h"
#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"
#include "lang/Lang.h"
#include "lang/Unit2.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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
    int playRow = -1;
    bool deleteQuestion = false;
    if (argc > 2 && std::string(argv[1]) == "--play") {
        playRow = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    } else if (argc > 1 && std::string(argv[1]) == "--delete") {
        deleteQuestion = true;
        argv += 1;
        argc -= 1;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: sonivue_screenshot [--language NAME] [--play ROW | --delete] "
                             "OUT.png FOLDER...\n"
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

    auto* sel = window.ListBox1->selectionModel();
    if (playRow >= 0) {
        // One entry clicked and playing, then the slider moved a third on.
        if (playRow >= window.recordings().count()) {
            std::fprintf(stderr, "sonivue_screenshot: no entry %d to play\n", playRow);
            return 1;
        }
        sel->setCurrentIndex(window.recordings().index(playRow),
                             QItemSelectionModel::ClearAndSelect);
        window.selITEMS();
        window.playWAV();
        if (!window.gen->IsStarted()) {
            std::fprintf(stderr, "sonivue_screenshot: entry %d does not play\n", playRow);
            return 1;
        }
        window.trackbar1->SetPosition(window.trackbar1->MaxValue() / 3);
        window.trackbar1Track();
    } else if (deleteQuestion) {
        // Two entries clicked, then the delete button; the question is
        // pictured and answered No.
        sel->select(window.recordings().index(1), QItemSelectionModel::Select);
        sel->setCurrentIndex(window.recordings().index(3), QItemSelectionModel::Select);
        window.selITEMS();
        QtMessageBoxes boxes(&window);
        platform::SetMessageBoxes(&boxes);
        QPixmap shot;
        QTimer::singleShot(700, &window, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                shot = Grab(*box);
                box->close();
            }
        });
        window.Button1Click();
        platform::SetMessageBoxes(nullptr);
        return !shot.isNull() && Save(shot, argv[1]) ? 0 : 1;
    } else {
        // Two entries selected, the second one current, as after a Ctrl+click.
        sel->select(window.recordings().index(1), QItemSelectionModel::Select);
        sel->setCurrentIndex(window.recordings().index(3), QItemSelectionModel::Select);
        window.skeim->setText(QStringLiteral("wav"));
    }
    window.ListBox1->setFocus();

    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    return Save(Grab(window), argv[1]) ? 0 : 1;
}
