#include "WindowCommand.h"

#include "QtMessageBoxes.h"
#include "ScanCommand.h"
#include "Unit1.h"
#include "lang/Unit2.h"

#include <QApplication>

#include <exception>
#include <memory>

int RunWindow(const CliOptions& options, int& argc, char** argv, FILE* err) {
    std::vector<platform::DriveItem> drives;
    if (!options.folders.empty()) {
        std::string missing;
        drives = FolderDrives(options.folders, missing);
        if (!missing.empty()) {
            std::fprintf(err, "sonivue: %s: no such folder\n", missing.c_str());
            return 2;
        }
    }

    QApplication app(argc, argv);
    // The main window first (closing it ends the program), then the about
    // box, hidden until the window's start-up sequence shows it. Without the
    // decoder library there is no window: its box says so, and the program
    // ends.
    std::unique_ptr<Tpreview> window;
    {
        QtMessageBoxes early;
        platform::SetMessageBoxes(&early);
        try {
            window = std::make_unique<Tpreview>();
        } catch (const std::exception& e) {
            platform::SetMessageBoxes(nullptr);
            std::fprintf(err, "sonivue: %s\n", e.what());
            return 1;
        }
        platform::SetMessageBoxes(nullptr);
    }
    Tpreview& preview = *window;
    TAboutBox aboutBox;
    preview.setAboutBox(&aboutBox);
    if (!options.folders.empty())
        preview.setDriveItems(std::move(drives));
    QtMessageBoxes boxes(&preview);
    platform::SetMessageBoxes(&boxes);
    preview.show();
    const int status = app.exec();
    platform::SetMessageBoxes(nullptr);
    return status;
}
