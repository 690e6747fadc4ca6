#pragma once
// The message boxes of the window mode: modal Qt message boxes with the
// icon and the buttons asked for.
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

private:
    platform::MsgResult showHere(const std::string& caption, const std::string& text,
                                 platform::MsgIcon icon, platform::MsgButtons buttons);

    QObject context_;         // lives on the main thread: boxes from other threads go through it
    QPointer<QWidget> owner_; // main thread
};
