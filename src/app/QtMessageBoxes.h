#pragma once
// The message boxes of the window mode: modal Qt message boxes with the
// icon and the buttons asked for. A box's note stands under its text; its
// lines fill a list under the note that scrolls both ways (however many
// lines, all are there; a few make it only as high as they need). The
// standard buttons speak the language of the Qt translations installed
// (ButtonTexts).
//
// Thread: show() may be called from any thread. On the main thread it shows
// the box at once; from another thread it hands the box to the main thread's
// event loop and waits for the answer, so the main thread must not be
// waiting for that thread meanwhile. The object is made on the main thread,
// after the application object.

#include "platform/MessageBox.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QtMessageBoxes final : public platform::MessageBoxes {
public:
    // Boxes are centred over `owner` while it is shown (not owned).
    explicit QtMessageBoxes(QWidget* owner = nullptr);
    ~QtMessageBoxes() override;

    platform::MsgResult show(const std::string& caption, const std::string& text,
                             platform::MsgIcon icon, platform::MsgButtons buttons) override;
    platform::MsgResult showBox(const platform::MsgBox& box) override;

private:
    platform::MsgResult showHere(const platform::MsgBox& box);

    QObject context_;         // lives on the main thread: boxes from other threads go through it
    QPointer<QWidget> owner_; // main thread
};
