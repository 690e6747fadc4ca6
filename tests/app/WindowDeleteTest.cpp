// The window deletes: after one confirmation the files selected at the last
// click go, by their exact paths, after the recording that plays has been
// stopped and released; then the drives are scanned again and the entry at
// the remembered position is made current. Folders and read-only files stay,
// and so does whatever has taken a listed file's place since the scan.

#include "PlayerTestSupport.h"
#include "app/QtMessageBoxes.h"
#include "lang/PreviewTexts.h"

#include <sys/stat.h>

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

const std::string kConfirm = kMsgConfirmDelete.toStdString();

// Four recordings, one to a drive, so that the list's order is fixed.
class WindowDeleteTest : public PlayerWindowTest {
protected:
    TempDir t;
    const std::vector<std::string> files{
        Recording(t, "d1/alpha.wav", 10000), Recording(t, "d2/bravo.wav", 10000),
        Recording(t, "d3/charlie.wav", 10000), Recording(t, "d4/delta.wav", 10000)};

    Tpreview& openFour() {
        // Written years ago, as recordings on a disk are.
        for (const char* rel : {"d1/alpha.wav", "d2/bravo.wav", "d3/charlie.wav", "d4/delta.wav"})
            t.setTime(rel, 1000000000);
        Tpreview& w = open({t / "d1", t / "d2", t / "d3", t / "d4"});
        EXPECT_EQ(listed(), files);
        return w;
    }
    std::vector<bool> present() const {
        std::vector<bool> p;
        for (const std::string& f : files)
            p.push_back(Exists(f));
        return p;
    }
    void pressDelete(MsgResult answer) {
        boxes.answers.push_back(answer);
        QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
    }
};

} // namespace

TEST_F(WindowDeleteTest, ConfirmedDeletesTheFilesOfTheLastClickAfterStoppingThePlayer) {
    Tpreview& w = openFour();
    // alpha, then charlie added with Ctrl: charlie plays.
    clickRow(0);
    clickRow(2, Qt::ControlModifier);
    ASSERT_TRUE(playing());
    ASSERT_EQ(w.pplayer->FileName(), files[2]);
    // A search then makes bravo current; the selection of the click holds.
    w.skeim->setText(QStringLiteral("bravo."));
    boxes.answers.push_back(MsgResult::No);
    QTest::mouseClick(w.SpeedButton5, Qt::LeftButton);
    ASSERT_EQ(w.currentRow(), 1);
    takeBoxes();
    std::vector<bool> playingFileThereAtStop;
    w.gen->OnStop = [&](TMMPersistent*) { playingFileThereAtStop.push_back(Exists(files[2])); };
    const int scansBefore = scans->count();

    pressDelete(MsgResult::Yes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, kConfirm);
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Question);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
    // The question names the files of the click, not the entry on screen.
    EXPECT_EQ(boxes.shown[0].currentRow, 1);
    EXPECT_EQ(boxes.shown[0].note, kMsgDeleteMany.arg(2).toStdString());
    EXPECT_EQ(boxes.shown[0].lines, (std::vector<std::string>{files[0], files[2]}));
    EXPECT_EQ(boxes.shown[0].defaultButton, MsgResult::No);
    takeBoxes();
    EXPECT_EQ(present(), (std::vector<bool>{false, true, false, true}));
    // The player stopped while its file was still there, and let it go.
    EXPECT_EQ(playingFileThereAtStop, std::vector<bool>{true});
    EXPECT_FALSE(playing());
    EXPECT_EQ(w.pplayer->FileName(), "");
    EXPECT_EQ(w.pplayer->Duration(), 0);
    // Scanned again; the entry at bravo's old place (now delta's) is current.
    EXPECT_EQ(scans->count(), scansBefore + 1);
    EXPECT_EQ(listed(), (std::vector<std::string>{files[1], files[3]}));
    EXPECT_EQ(w.currentRow(), 1);
    EXPECT_EQ(SelectedRows(w), std::vector<int>{1});
    EXPECT_EQ(w.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(w.ListBox2, (std::vector<std::string>{files[0], files[2]}));
    // The modes are as they were.
    EXPECT_FALSE(w.mon->isHidden());
    EXPECT_FALSE(w.soon->isHidden());
    EXPECT_FALSE(w.line->isHidden());

    // Pressed again before another click: nothing more goes, not even a new
    // recording written meanwhile at a deleted path (it may well get the
    // freed inode number); a scan runs.
    // The question names none of the gone files.
    Recording(t, "d1/alpha.wav", 5000);
    pressDelete(MsgResult::Yes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].note, kMsgDeleteNone.toStdString());
    EXPECT_TRUE(boxes.shown[0].lines.empty());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kConfirm});
    EXPECT_EQ(present(), (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(scans->count(), scansBefore + 2);
    EXPECT_EQ(listed(), (std::vector<std::string>{files[0], files[1], files[3]}));
}

TEST_F(WindowDeleteTest, DeclinedChangesNothing) {
    Tpreview& w = openFour();
    clickRow(1);
    clickRow(3, Qt::ShiftModifier);
    ASSERT_TRUE(playing());
    const std::vector<std::string> selected = w.ListBox2;
    ASSERT_EQ(selected.size(), 3u);
    const int scansBefore = scans->count();

    for (MsgResult answer : {MsgResult::No, MsgResult::Closed}) {
        pressDelete(answer);
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{kConfirm});
        EXPECT_EQ(present(), (std::vector<bool>{true, true, true, true}));
        EXPECT_TRUE(playing());
        EXPECT_EQ(w.pplayer->FileName(), files[3]);
        EXPECT_EQ(scans->count(), scansBefore);
        EXPECT_EQ(listed(), files);
        EXPECT_EQ(SelectedRows(w), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(w.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(w.ListBox2, selected);
    }
}

TEST_F(WindowDeleteTest, BeforeAnyClickDeletesNothingAndScansAgain) {
    Tpreview& w = openFour();
    const int scansBefore = scans->count();
    pressDelete(MsgResult::Yes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    // It says that nothing will go.
    EXPECT_EQ(boxes.shown[0].note, kMsgDeleteNone.toStdString());
    EXPECT_TRUE(boxes.shown[0].lines.empty());
    EXPECT_EQ(boxes.shown[0].defaultButton, MsgResult::No);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kConfirm});
    EXPECT_EQ(present(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(scans->count(), scansBefore + 1);
    EXPECT_EQ(listed(), files);
    // At most the entry that had the focus is selected.
    const int current = w.currentRow();
    EXPECT_EQ(SelectedRows(w), current >= 0 ? std::vector<int>{current} : std::vector<int>{});
}

// The question as the user sees it: the files of the last click after a
// search has selected another entry, one of them alone, or none; Enter or
// Space on the untouched box keeps every file.
TEST_F(WindowDeleteTest, RealQuestionNamesTheFilesOfTheLastClickAndItsKeysKeepThem) {
    Tpreview& w = openFour();
    QtMessageBoxes real(&w);
    struct Seen {
        QString text, note;
        QStringList lines;
        bool noIsDefault = false;
    };
    // Presses delete; `key` goes to the box's focus when it is up.
    auto ask = [&](Qt::Key key) {
        Seen seen;
        NextBox answer([&](QMessageBox& box) {
            seen.text = box.text();
            seen.note = box.informativeText();
            seen.lines = BoxLines(box);
            seen.noIsDefault = NoIsDefault(box);
            PressKey(box, key);
        });
        platform::SetMessageBoxes(&real);
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        platform::SetMessageBoxes(&boxes);
        return seen;
    };
    const auto asText = [](const std::vector<std::string>& paths) {
        QStringList out;
        for (const std::string& p : paths)
            out << QString::fromStdString(p);
        return out;
    };

    // alpha and charlie by the click, then a search makes bravo current.
    quiet();
    clickRow(0);
    clickRow(2, Qt::ControlModifier);
    w.skeim->setText(QStringLiteral("bravo."));
    QTest::mouseClick(w.SpeedButton5, Qt::LeftButton);
    ASSERT_EQ(w.currentRow(), 1);
    takeBoxes();
    const int scansBefore = scans->count();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(int(key));
        const Seen seen = ask(key);
        EXPECT_EQ(seen.text, kMsgConfirmDelete);
        EXPECT_EQ(seen.note, kMsgDeleteMany.arg(2));
        EXPECT_EQ(seen.lines, asText({files[0], files[2]}));
        EXPECT_TRUE(seen.noIsDefault);
        EXPECT_EQ(present(), (std::vector<bool>{true, true, true, true}));
        EXPECT_EQ(scans->count(), scansBefore);
    }

    // One file.
    clickRow(3);
    Seen seen = ask(Qt::Key_Return);
    EXPECT_EQ(seen.note, kMsgDeleteOne);
    EXPECT_EQ(seen.lines, asText({files[3]}));
    // None: Ctrl+click on the only selected entry.
    clickRow(3, Qt::ControlModifier);
    ASSERT_TRUE(w.ListBox2.empty());
    seen = ask(Qt::Key_Return);
    EXPECT_EQ(seen.note, kMsgDeleteNone);
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_TRUE(seen.noIsDefault);
    EXPECT_EQ(present(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(scans->count(), scansBefore);
}

class WindowDeleteKindsTest : public PlayerWindowTest {};

TEST_F(WindowDeleteKindsTest, OnlyFilesGoAndWhatCannotBeDeletedIsPassedOver) {
    TempDir t;
    const std::string plain = Recording(t, "d/plain.wav", 1000);
    const std::string readOnly = Recording(t, "d/readonly.wav", 1000);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string emptyFolder = t.folder("d/empty.wav");
    const std::string fullFolder = t.folder("d/full.wav");
    const std::string inside = t.file("d/full.wav/notes.txt", "kept");
    const std::string gone = Recording(t, "d/gone.wav", 1000);
    // A path longer than the 255 characters an entry's text shows.
    std::string deep = "d/deep";
    while (deep.size() < 300)
        deep += "/" + std::string(60, 'f');
    const std::string longOne = Recording(t, deep + "/long.wav", 1000);
    // And one longer than the system's path limit, 4,500 bytes and more.
    const std::string deeper = t.deepFile("d", std::string(250, 'p'), 18, "deeper.wav",
                                          RecordingHead(1000) + std::string(8000, '\0'));
    ASSERT_GE(deeper.size(), 4500u);
    Tpreview& w = open({t / "d"});
    ASSERT_EQ(w.recordings().count(), 7);
    ASSERT_EQ(::remove(gone.c_str()), 0); // gone before the delete button

    quiet();
    clickRow(0);
    clickRow(6, Qt::ShiftModifier);
    ASSERT_EQ(w.ListBox2.size(), 7u);
    boxes.answers.push_back(MsgResult::Yes);
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);

    // One question, no report of what could not go.
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kConfirm});
    EXPECT_FALSE(Exists(plain));
    EXPECT_FALSE(Exists(longOne));
    EXPECT_TRUE(Exists(t / deep)); // the folders it was in stay
    EXPECT_TRUE(Exists(readOnly));
    EXPECT_TRUE(Exists(emptyFolder));
    EXPECT_EQ(ReadFileBytes(inside), "kept");
    std::vector<std::string> left = listed();
    std::sort(left.begin(), left.end());
    // The scan that follows reaches the deepest folder: its recording is gone.
    EXPECT_EQ(left, (std::vector<std::string>{emptyFolder, fullFolder, readOnly}));
    // The remembered position (the last of seven) is past the end now.
    EXPECT_TRUE(SelectedRows(w).empty());
}

// Whatever took a listed file's place stays, whether it came before the
// question (which then names no file) or while the question was up.
TEST_F(WindowDeleteKindsTest, WhatTookAListedFilesPlaceStays) {
    for (const bool whileAsked : {false, true}) {
        SCOPED_TRACE(whileAsked ? "while asked" : "before the question");
        TempDir t;
        const std::string underLink = Recording(t, "d/sub/sel.wav", 1000);
        const std::string swapped = Recording(t, "d/swap.wav", 1000);
        const std::string outside = Recording(t, "outside/sel.wav", 1000);
        for (const char* rel : {"d/sub/sel.wav", "d/swap.wav", "outside/sel.wav"})
            t.setTime(rel, 1000000000);
        Tpreview& w = open({t / "d"});
        ASSERT_EQ(listed(), (std::vector<std::string>{underLink, swapped}));
        quiet();
        clickRow(0);
        clickRow(1, Qt::ShiftModifier);
        ASSERT_EQ(w.ListBox2.size(), 2u);

        // The folder of one recording moves away and a link to a folder
        // outside the drive takes its name; the other recording moves away
        // and a new file takes its name.
        const std::string newcomer = RecordingHead(2000);
        const auto swap = [&] {
            ASSERT_EQ(::rename((t / "d/sub").c_str(), (t / "moved").c_str()), 0);
            ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "d/sub").c_str()), 0);
            ASSERT_EQ(::rename(swapped.c_str(), (t / "away.wav").c_str()), 0);
            t.file("d/swap.wav", newcomer);
        };
        if (whileAsked)
            boxes.whileShown = swap;
        else
            swap();
        boxes.answers.push_back(MsgResult::Yes);
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);

        ASSERT_EQ(boxes.shown.size(), 1u);
        const std::vector<std::string> named =
            whileAsked ? std::vector<std::string>{underLink, swapped} : std::vector<std::string>{};
        EXPECT_EQ(boxes.shown[0].lines, named);
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{kConfirm});
        EXPECT_TRUE(Exists(outside));
        EXPECT_TRUE(Exists(t / "moved/sel.wav"));
        EXPECT_TRUE(Exists(t / "away.wav"));
        EXPECT_EQ(ReadFileBytes(swapped), newcomer);
        EXPECT_EQ(listed(), std::vector<std::string>{swapped});
    }
}
