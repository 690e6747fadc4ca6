#pragma once
// The main window: the recording list with its toolbar, the scan panel, the
// search, and (with playback) the play controls.
//
// Start-up: at the first activation the window runs FormActivate once (the
// language of the window, also of the buttons of its message boxes, the
// timer armed with a scan pending, the message texts); the first tick of
// Timer1 runs the scan. Later activations, such as
// the return of the focus when a message box closes, run nothing. A window
// that the window manager does not activate within a second of being shown
// starts up all the same.
//
// Playing: a click on the list in listening mode (or Enter in the list)
// plays the current entry through the audio file source pplayer and the wave
// output gen, which refills from a thread of its own; every tick of Timer1
// after the scan shows pplayer's position on trackbar1 and the remaining
// minutes and seconds on mm1 and ss1. The timer ticks only while there is
// something to follow: a pending scan, a play, a slider move; a window that
// plays nothing wakes up for nothing. The window changes pplayer (its file,
// its position, Close) only while gen is closed, stopped or paused.
//
// Deleting: after one confirmation, which names each file of ListBox2 that
// is still the file the scan listed (or says that none will go) and keeps
// them unless Yes is chosen, the delete button stops and closes the
// recording that plays, removes each of those files by its exact path while
// it is still that file (files only: never a folder, never recursively,
// never through a link; a file that cannot be removed, or another that has
// taken the name, is passed over), scans the drives again and makes the
// entry at the remembered position current.
//
// The window owns every control (Qt parent links) and its three lists:
// ListBox1's entries (the model the view shows), ListBox2 (the exact paths
// selected at the last click) and ListBox3 (the copy of the list that the
// last scan left). Messages to the user go through platform::Messages(); an
// error that a handler does not catch goes to platform::ReportError and the
// window goes on.
//
// Thread: the main thread only. The scan walks the drives on threads of the
// scanner; SEARCHall waits for them in an event loop that handles timers,
// paints and cross-thread calls, repaints the scan panel at least 10 times a
// second and takes no user input (mouse and keys do nothing while a scan
// runs). A close request made meanwhile ends the scan at its next folder and
// closes the window.
//
// Keyboard: Tab reaches every control in the order of the window (toolbar
// from the left, the slider, the list); Delete presses the delete button
// and Escape the stop button, as a click would (Delete in the search field
// edits the text); Ctrl+F takes the focus to the search field; Enter in the
// list plays its current entry. Every control with a hint is named by it
// for screen readers, in the language of the window.
//
// The layout is fixed in device-independent pixels: on a high-density
// screen the whole window scales, and the custom-drawn parts (tool
// pictures, LED digits, gauge, list) are drawn at the screen's resolution.

#include "BarGauge.h"
#include "MMLEDPanel.h"
#include "MMSlider.h"
#include "RecordingList.h"
#include "RecordingView.h"
#include "Scanner.h"
#include "platform/Drives.h"
#include "platform/FolderListing.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AccessibleHints;
class ButtonTexts;
class TAboutBox;
class TLanguage;
class TMMAudioFile;
class TMMWaveOut;

class Tpreview : public QWidget {
    Q_OBJECT
public:
    explicit Tpreview(QWidget* parent = nullptr);
    ~Tpreview() override;

    // --- Controls, by the names the window's texts and handlers use. ---
    QFrame* Panel2;            // the toolbar
    QToolButton* SpeedButton1; // delete the selected recordings (Button1Click)
    QToolButton* SpeedButton3; // stop playing
    QToolButton* mon;          // listening mode on (visible at start)
    QToolButton* mof;          // listening mode off
    QToolButton* soon;         // list in scan order (visible at start)
    QToolButton* soof;         // list sorted
    QToolButton* line;         // play once (visible at start)
    QToolButton* cycle;        // play repeatedly
    QToolButton* SpeedButton5; // find
    QToolButton* SpeedButton2; // exit
    QLineEdit* skeim;          // the search text
    TMMSlider* trackbar1;      // play position, 0 to 200
    TMMLEDPanel* mm1;          // remaining minutes
    QLabel* Label3;
    TMMLEDPanel* ss1; // remaining seconds
    QLabel* Label2;
    QLabel* Panel4; // column headings
    QLabel* Panel3;
    QLabel* Panel5;
    RecordingView* ListBox1; // the recording list; its entries are recordings()
    QFrame* Panel1;          // the scan panel
    QLabel* Label1;
    BarGauge* Gauge1;
    // 10 ms; runs while a scan is pending and while the output plays (or is
    // paused), and once more after it has stopped, so that the display
    // shows where the play ended; idle, it rests.
    QTimer* Timer1;
    // The language component: its Properties are the window's 19
    // translatable texts; its language file is set by the start-up sequence.
    TLanguage* Language1;
    // The audio file source, its Output is gen; and the wave output, its
    // Input is pplayer (20 buffers, positions in ms, refills on its own
    // thread). Owned by the window; made by the constructor, which throws
    // when the decoder library cannot be loaded (its error box shown).
    TMMAudioFile* pplayer;
    TMMWaveOut* gen;

    // --- Keyboard commands besides the buttons' own shortcuts. ---
    QAction* FindAction; // Ctrl+F, anywhere in the window: the focus to skeim
    QAction* PlayAction; // Enter or Return in ListBox1: playWAV

    // --- Data holders, never shown. ---
    // The drive list, the source of every scan; read from the system when
    // first needed unless set with setDriveItems() before.
    std::optional<std::vector<platform::DriveItem>> DriveComboBox1;
    // The exact paths (bytes as on disk, never cut) of the entries selected
    // at the last click on the list, in list order.
    std::vector<std::string> ListBox2;
    // Beside ListBox2, entry by entry: what the scan saw of each file.
    std::vector<platform::FileIdentity> ListBox2Seen;
    // The list as the last scan left it, after each drive item.
    RecordingList ListBox3;

    bool ScanPending = false; // the next tick of Timer1 runs the scan

    // Filled by language().
    QString MsgCannotPlay;
    QString MsgConfirmDelete;
    QString MsgContinueSearch;
    QString MsgSearchEnd;
    // The notes of the delete question; MsgDeleteMany has %1 for the count.
    QString MsgDeleteOne;
    QString MsgDeleteMany;
    QString MsgDeleteNone;

    // ListBox1's entries.
    RecordingList& recordings() { return entries_; }
    const RecordingList& recordings() const { return entries_; }
    // The row of ListBox1's current entry, or -1.
    int currentRow() const;

    // Drive items that stand in for the machine's drives (the FOLDERs of
    // the command line, or fixture folders).
    void setDriveItems(std::vector<platform::DriveItem> drives);
    const std::vector<platform::DriveItem>& driveItems();
    // The lister of later scans (not owned; it must outlive the window).
    void setFolderLister(platform::FolderLister& lister);
    // The about box that the start-up sequence shows and whose language
    // choice it takes (not owned). Without one the window keeps its Greek
    // texts and starts at once.
    void setAboutBox(TAboutBox* box) { aboutBox_ = box; }

    // Whether FormActivate has run.
    bool started() const { return started_; }
    // Whether SEARCHall is running.
    bool scanning() const { return scanning_; }

    // --- Start-up, timer and closing. ---
    void FormActivate();
    void Timer1Timer();
    void FormClose();
    void SpeedButton2Click();
    void language();
    // The program folder, ending with "/".
    QString CURdir() const;

    // --- The recording list. ---
    void ListBox1DrawItem(QPainter& painter, int index, const QRect& rect, QStyle::State state);
    // The width of the widest entry as drawn, in pixels (measured once for
    // each content of the list); the list scrolls that far.
    int widestLine() const;
    void ListBox1Click();
    void selITEMS();
    void soonClick();

    // --- The scan. ---
    void SEARCHall();

    // --- Find in list. ---
    void searoot();
    void SpeedButton5Click();
    void skeimKeyPress(QChar key);

    // --- Playing and deleting. ---
    void playWAV();
    void monClick();
    void lineClick();
    void SpeedButton3Click();
    void trackbar1Track();
    void trackbar1TrackEnd();
    // The playback display, refreshed on every tick without a pending scan.
    void refreshDisplay();
    // The play position of what is heard now, in ms within [0, duration].
    int64_t HeardPosition(int64_t duration);
    // Timer1 runs (after start-up) until a tick finds the output resting:
    // neither playing nor paused, and no scan pending.
    void followOutput();
    // Timer tick: a recording that ended while repeat mode was on plays again.
    void repeatEndedRecording();
    void Button1Click();

signals:
    // FormActivate has run.
    void startupDone();
    // SEARCHall has shown the list again.
    void scanDone();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class ScanView;
    class ItemDelegate;

    void buildControls();
    QToolButton* toolButton(const char* name, int x, const QString& hint, int picture);
    // `twin`: the other button of a pair, which takes the focus when the
    // keyboard pressed `button` and the handler swapped the two.
    void onClick(QToolButton* button, void (Tpreview::*handler)(), QToolButton* twin = nullptr);
    // Shortcuts, Tab order and the names for screen readers.
    void bindKeys();
    // Runs a handler; an error it throws goes to the default error report.
    template <class F>
    void guarded(F&& handler);

    // The about box, then the language file of its choice.
    void chooseLanguage();
    void cannotPlay();
    // gen_ and pplayer_ made and linked; gen and pplayer point at them.
    void makePlayerPair();
    // Closes gen. When it went on without a refill that a read of the file
    // holds (a mount that stopped answering), the pair is still in use: it
    // goes aside, kept until that read returns, and a new pair takes its
    // place, so that the next play does not wait for the old one.
    void closeOutput();
    // The places in ListBox2 of its files that are still the files the scan
    // saw: one that went (a second press after a delete) or that another
    // has replaced since is neither named nor deleted.
    std::vector<size_t> stillListed();
    // MsgConfirmDelete, naming the files of ListBox2 at `going`; true for Yes.
    bool confirmDelete(const std::vector<size_t>& going);

    void setSingleSelection();
    void makeCurrent(int row);

    RecordingList entries_; // ListBox1's model
    // The player pair: gen goes after pplayer, which still links to it.
    std::unique_ptr<TMMWaveOut> gen_;
    std::unique_ptr<TMMAudioFile> pplayer_;
    struct PlayerPair {
        std::unique_ptr<TMMWaveOut> out;
        std::unique_ptr<TMMAudioFile> player;
    };
    // Pairs set aside by closeOutput until their read returns.
    std::vector<PlayerPair> heldPairs_;
    platform::FolderLister* lister_;
    TAboutBox* aboutBox_ = nullptr;
    // Yes, No and OK of the message boxes in the window's language, from
    // the start-up sequence on.
    std::unique_ptr<ButtonTexts> buttonTexts_;
    AccessibleHints* hints_;
    QColor highlight_;     // selected entries' background
    QColor highlightText_; // and text
    bool started_ = false;
    bool placed_ = false;
    bool scanning_ = false;
    bool closePending_ = false;   // a close request came during a scan
    bool listLostFocus_ = false;  // ListBox1 had the focus when it was hidden
    mutable int widestLine_ = -1; // widestLine(), or -1 when the list has changed since
};
