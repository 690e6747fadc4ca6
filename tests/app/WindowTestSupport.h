#pragma once
// Shared parts of the window tests: the application object, message boxes
// that answer as a test scripts them, and a window over fixture folders.

#include "app/ScanCommand.h"
#include "app/Unit1.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One box as the window asked for it.
struct ShownBox {
    std::string text;
    platform::MsgIcon icon;
    platform::MsgButtons buttons;
    int currentRow; // ListBox1's current entry while the box was up
    std::string note;
    std::vector<std::string> lines;
    platform::MsgResult defaultButton;
};

// Answers each question with the next scripted answer (No when the script
// has run out) and records every box; `whileShown`, when set, runs once while
// the next box is up, before it is answered.
class ScriptedBoxes final : public platform::MessageBoxes {
public:
    std::deque<platform::MsgResult> answers;
    std::vector<ShownBox> shown;
    const Tpreview* window = nullptr;
    std::function<void()> whileShown;

    platform::MsgResult show(const std::string& caption, const std::string& text,
                             platform::MsgIcon icon, platform::MsgButtons buttons) override {
        platform::MsgBox box;
        box.caption = caption;
        box.text = text;
        box.icon = icon;
        box.buttons = buttons;
        box.defaultButton = buttons == platform::MsgButtons::YesNo ? platform::MsgResult::Yes
                                                                   : platform::MsgResult::Ok;
        return showBox(box);
    }
    platform::MsgResult showBox(const platform::MsgBox& box) override {
        shown.push_back({box.text, box.icon, box.buttons, window ? window->currentRow() : -1,
                         box.note, std::vector<std::string>(box.lines.begin(), box.lines.end()),
                         box.defaultButton});
        if (whileShown)
            std::exchange(whileShown, nullptr)();
        if (box.buttons == platform::MsgButtons::Ok)
            return platform::MsgResult::Ok;
        if (answers.empty())
            return platform::MsgResult::No;
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Handles the next message box that shows, once it is the active window (as
// a window manager makes it; keys reach it only then): `handle` looks at it
// and answers it. Waits for the box while the object lives.
class NextBox {
public:
    explicit NextBox(std::function<void(QMessageBox&)> handle) : handle_(std::move(handle)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        timer_.stop();
        handle_(*box);
    }

    std::function<void(QMessageBox&)> handle_;
    QTimer timer_;
};

// The lines that a box lists under its note, as the list shows them.
inline QStringList BoxLines(const QMessageBox& box) {
    QStringList lines;
    if (auto* view = box.findChild<QListView*>(QStringLiteral("Lines")))
        for (int r = 0; r < view->model()->rowCount(); ++r)
            lines << view->model()->index(r, 0).data().toString();
    return lines;
}

// Whether the box's default button is its No button and has the focus, so
// that Enter and Space press it.
inline bool NoIsDefault(const QMessageBox& box) {
    QAbstractButton* no = box.button(QMessageBox::No);
    return no && box.defaultButton() == no && box.focusWidget() == no;
}

// A key pressed where the box has its focus.
inline void PressKey(QMessageBox& box, Qt::Key key) {
    QWidget* focus = box.focusWidget();
    QTest::keyClick(focus ? focus : &box, key);
}

// Waits up to `ms` for `done`, handling events meanwhile.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The selected rows of ListBox1, in order.
inline std::vector<int> SelectedRows(const Tpreview& w) {
    std::vector<int> rows;
    for (const QModelIndex& i : w.ListBox1->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A main window whose drive list is the given folders (never the machine's
// drives), shown and left after its first scan. Installs scripted boxes.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMessageBoxes(&boxes); }
    void TearDown() override {
        window.reset();
        platform::SetMessageBoxes(nullptr);
    }

    Tpreview& open(const std::vector<std::string>& folders = {}) {
        std::string missing;
        auto drives = FolderDrives(folders, missing);
        EXPECT_EQ(missing, "");
        return open(std::move(drives));
    }

    Tpreview& open(std::vector<platform::DriveItem> drives) {
        window = std::make_unique<Tpreview>();
        window->setDriveItems(std::move(drives));
        boxes.window = window.get();
        startups = std::make_unique<QSignalSpy>(window.get(), &Tpreview::startupDone);
        scans = std::make_unique<QSignalSpy>(window.get(), &Tpreview::scanDone);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(WaitFor([&] { return scans->count() > 0; })) << "no scan after start-up";
        return *window;
    }

    // Fills ListBox1 as a scan would, ListBox3 included.
    void fill(const std::vector<RecordingEntry>& entries) {
        window->recordings().append(entries);
        window->ListBox3.assign(window->recordings());
    }

    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < window->recordings().count(); ++i)
            out.emplace_back(window->recordings().exactPath(i));
        return out;
    }

    // The texts of the boxes shown since the last call.
    std::vector<std::string> takeBoxes() {
        std::vector<std::string> texts;
        for (const ShownBox& b : boxes.shown)
            texts.push_back(b.text);
        boxes.shown.clear();
        return texts;
    }

    ScriptedBoxes boxes;
    std::unique_ptr<Tpreview> window;
    std::unique_ptr<QSignalSpy> startups, scans;
};
