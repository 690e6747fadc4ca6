#include "Unit1.h"

#include "AccessibleHints.h"
#include "PlayerPair.h"
#include "ShownText.h"
#include "ToolPictures.h"
#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"
#include "lang/ButtonTexts.h"
#include "lang/Lang.h"
#include "lang/PreviewTexts.h"
#include "lang/StartUp.h"
#include "platform/FileDelete.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

const QColor kListColor(56, 138, 169);       // the list and the search field
const QColor kSeparatorColor(192, 192, 192); // the column separators
const QColor kUnlitSegmentColor(128, 128, 128);

constexpr int kItemHeight = 13;
constexpr int kStartWithoutActivationMs = 1000;
constexpr int kDateX = 1;
constexpr int kTimeX = 65;
constexpr int kPathX = 115;
constexpr int kSeparators[] = {63, 112};
constexpr int kLineEndMargin = 4;   // after the end of the widest path
constexpr int kHorizontalStep = 20; // pixels of one step of the horizontal scroll bar

// A Greek-capable sans font of the window's metrics.
QFont WindowFont(int pixelSize, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// The colours of a selected entry: the system's highlight, unless it is too
// close to the list's own background to tell a selected entry apart.
std::pair<QColor, QColor> SelectionColors(const QPalette& palette) {
    QColor back = palette.color(QPalette::Active, QPalette::Highlight);
    QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    const int distance = std::abs(back.red() - kListColor.red()) +
                         std::abs(back.green() - kListColor.green()) +
                         std::abs(back.blue() - kListColor.blue());
    if (distance < 96) {
        back = QColor(0, 0, 128);
        text = Qt::white;
    }
    return {back, text};
}

// Letters a to z to capitals; every other character stays as it is.
QString CapitalizeLatin(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return s;
}

QLabel* Heading(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* panel = new QLabel(text, parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->setIndent(1);
    panel->setGeometry(place);
    return panel;
}

// The drive item a path was found under: the longest mount point that leads
// it as whole names (a walk never crosses into a drive mounted below it).
std::string_view DriveRoot(const std::vector<platform::DriveItem>& drives, std::string_view path) {
    std::string_view root;
    for (const platform::DriveItem& d : drives)
        if (platform::LeadsPath(d.mountPoint, path) && d.mountPoint.size() > root.size())
            root = d.mountPoint;
    return root;
}

} // namespace

// Draws each entry through ListBox1DrawItem; every entry is one row high.
class Tpreview::ItemDelegate final : public QStyledItemDelegate {
public:
    explicit ItemDelegate(Tpreview& window) : QStyledItemDelegate(&window), window_(window) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        window_.ListBox1DrawItem(*painter, index.row(), option.rect, option.state);
    }
    // As wide as the widest entry, so that the list scrolls to its end.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(window_.widestLine(), kItemHeight);
    }

private:
    Tpreview& window_;
};

namespace {

// While it lives, the program's windows take no input: the user's mouse,
// keyboard, touch and tablet events are dropped (a shortcut key is claimed
// first, so that it does not fire), so they do nothing now and nothing
// later. Everything else passes, the window system's close request included
// (Qt counts that request as input when it holds input back itself).
class InputHold final : public QObject {
public:
    InputHold() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputHold() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
            e->accept();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::HoverLeave:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

// The scan's view of the window: the gauge, the copy after each drive item,
// and the event loop that runs while a walk goes on: it repaints the panel
// and its gauge every 50 ms whatever the walk does, takes no user input, and
// ends the scan when a close request has come.
class Tpreview::ScanView final : public ScanObserver {
public:
    explicit ScanView(Tpreview& window) : window_(window) { sinceRepaint_.start(); }

    void gaugeChanged(int progress, int maximum) override {
        window_.Gauge1->setMaximum(maximum);
        window_.Gauge1->setProgress(progress);
    }
    void driveDone(int) override { window_.ListBox3.assign(window_.entries_); }
    void idle() override {
        QCoreApplication::processEvents();
        if (sinceRepaint_.elapsed() >= kRepaintMs) {
            window_.Panel1->repaint();
            window_.Gauge1->repaint();
            sinceRepaint_.restart();
        }
    }
    bool stopRequested() override { return window_.closePending_; }

private:
    static constexpr int kRepaintMs = 50;
    Tpreview& window_;
    InputHold hold_;
    QElapsedTimer sinceRepaint_;
};

Tpreview::Tpreview(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      lister_(&platform::SystemFolderLister()), buttonTexts_(std::make_unique<ButtonTexts>()) {
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(QStringLiteral("Sonivue"));
    setFixedSize(494, 338);
    setFont(WindowFont(11, false));
    // The player pair first: without the decoder library there is no window.
    gen_ = std::make_unique<TMMWaveOut>();
    pplayer_ = std::make_unique<TMMAudioFile>();
    gen = gen_.get();
    pplayer = pplayer_.get();
    LinkPlayerPair(*pplayer, *gen);
    buildControls();
    language();
}

Tpreview::~Tpreview() {
    Timer1->stop();
    // The output's thread ends before the source goes.
    gen->Close();
    ListBox1->setModel(nullptr);
}

void Tpreview::buildControls() {
    // The toolbar.
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    Panel2->setGeometry(0, 0, width(), 33);

    using P = ToolPicture;
    SpeedButton1 = toolButton("SpeedButton1", 4, BuiltInText(u"SpeedButton1"), int(P::Delete));
    SpeedButton3 = toolButton("SpeedButton3", 28, BuiltInText(u"SpeedButton3"), int(P::Stop));
    mon = toolButton("mon", 52, BuiltInText(u"mon"), int(P::ListenOn));
    mof = toolButton("mof", 52, BuiltInText(u"mof"), int(P::ListenOff));
    soon = toolButton("soon", 76, BuiltInText(u"soon"), int(P::ScanOrder));
    soof = toolButton("soof", 76, BuiltInText(u"soof"), int(P::Sorted));
    line = toolButton("line", 100, BuiltInText(u"line"), int(P::PlayOnce));
    cycle = toolButton("cycle", 100, BuiltInText(u"cycle"), int(P::PlayRepeat));
    SpeedButton5 = toolButton("SpeedButton5", 252, BuiltInText(u"SpeedButton5"), int(P::Find));
    SpeedButton2 = toolButton("SpeedButton2", 464, BuiltInText(u"SpeedButton2"), int(P::Exit));
    mof->hide();
    soof->hide();
    cycle->hide();

    skeim = new QLineEdit(Panel2);
    skeim->setObjectName(QStringLiteral("skeim"));
    skeim->setGeometry(128, 6, 121, 22);
    skeim->setFont(WindowFont(11, true));
    {
        QPalette pal = skeim->palette();
        pal.setColor(QPalette::Base, kListColor);
        pal.setColor(QPalette::Text, Qt::white);
        skeim->setPalette(pal);
    }
    skeim->setToolTip(BuiltInText(u"skeim"));

    // The play position and the remaining time.
    trackbar1 = new TMMSlider(this);
    trackbar1->setObjectName(QStringLiteral("trackbar1"));
    trackbar1->setGeometry(3, 40, 417, 28);
    trackbar1->setToolTip(BuiltInText(u"trackbar1"));
    connect(trackbar1, &TMMSlider::OnTrack, this, [this] { trackbar1Track(); });
    connect(trackbar1, &TMMSlider::OnTrackEnd, this,
            [this] { guarded([this] { trackbar1TrackEnd(); }); });

    auto led = [this](const char* name, int x) {
        auto* panel = new TMMLEDPanel(this);
        panel->setObjectName(QLatin1String(name));
        panel->setGeometry(x, 43, 23, 21);
        panel->setDigits(2);
        panel->setRange(0, 100);
        panel->setDigitColor(Qt::black);
        panel->setUnlitColor(kUnlitSegmentColor);
        panel->setPanelColor(palette().color(QPalette::Button));
        panel->setToolTip(BuiltInText(QString::fromLatin1(name)));
        return panel;
    };
    auto mark = [this](const char* name, const QString& text, int x) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setFont(WindowFont(13, true));
        label->move(x, 42);
        label->adjustSize();
        return label;
    };
    mm1 = led("mm1", 428);
    Label3 = mark("Label3", QStringLiteral("'"), 452);
    ss1 = led("ss1", 457);
    Label2 = mark("Label2", QStringLiteral("''"), 481);

    // The list and its column headings.
    Panel4 = Heading(this, "Panel4", BuiltInText(u"Panel4"), QRect(9, 76, 65, 17));
    Panel3 = Heading(this, "Panel3", BuiltInText(u"Panel3"), QRect(74, 76, 49, 17));
    Panel5 = Heading(this, "Panel5", BuiltInText(u"Panel5"), QRect(123, 76, 363, 17));

    ListBox1 = new RecordingView(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 92, 477, 237);
    ListBox1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    ListBox1->setFont(WindowFont(11, true));
    // A path wider than the list scrolls into view; the date and time
    // columns stay where they are.
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListBox1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListBox1->horizontalScrollBar()->setSingleStep(kHorizontalStep);
    {
        QPalette pal = ListBox1->palette();
        pal.setColor(QPalette::Base, kListColor);
        pal.setColor(QPalette::Text, Qt::white);
        ListBox1->setPalette(pal);
        std::tie(highlight_, highlightText_) = SelectionColors(pal);
    }
    ListBox1->setToolTip(BuiltInText(u"ListBox1"));
    ListBox1->setItemDelegate(new ItemDelegate(*this));
    ListBox1->setModel(&entries_);
    connect(&entries_, &QAbstractItemModel::modelReset, this, [this] { widestLine_ = -1; });
    connect(ListBox1, &RecordingView::userChanged, this,
            [this] { guarded([this] { ListBox1Click(); }); });

    // The scan panel, over the list while a scan runs.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setGeometry(96, 124, 297, 85);
    Label1 = new QLabel(BuiltInText(u"Label1"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    // As wide as the panel leaves it, so that a longer translation fits.
    Label1->adjustSize();
    Label1->setGeometry(16, 16, 297 - 2 * 16, Label1->height());
    Gauge1 = new BarGauge(Panel1);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(28, 48, 241, 17);
    Panel1->hide();
    Panel1->raise();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });

    Language1 = new TLanguage(this);
    Language1->setObjectName(QStringLiteral("Language1"));
    Language1->SetProperties(PreviewProperties());

    onClick(SpeedButton1, &Tpreview::Button1Click);
    onClick(SpeedButton3, &Tpreview::SpeedButton3Click);
    onClick(mon, &Tpreview::monClick, mof);
    onClick(mof, &Tpreview::monClick, mon);
    onClick(soon, &Tpreview::soonClick, soof);
    onClick(soof, &Tpreview::soonClick, soon);
    onClick(line, &Tpreview::lineClick, cycle);
    onClick(cycle, &Tpreview::lineClick, line);
    onClick(SpeedButton5, &Tpreview::SpeedButton5Click);
    onClick(SpeedButton2, &Tpreview::SpeedButton2Click);
    connect(skeim, &QLineEdit::returnPressed, this,
            [this] { guarded([this] { skeimKeyPress(QChar(13)); }); });
    bindKeys();
}

QToolButton* Tpreview::toolButton(const char* name, int x, const QString& hint, int picture) {
    auto* b = new QToolButton(Panel2);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    // Reached with Tab; a click leaves the focus where it was (in the list).
    b->setFocusPolicy(Qt::TabFocus);
    b->setGeometry(x, 4, 25, 25);
    b->setIconSize(QSize(16, 16));
    b->setIcon(ToolIcon(static_cast<ToolPicture>(picture)));
    b->setToolTip(hint);
    return b;
}

void Tpreview::onClick(QToolButton* button, void (Tpreview::*handler)(), QToolButton* twin) {
    connect(button, &QToolButton::clicked, this, [this, button, handler, twin] {
        const bool focused = button->hasFocus();
        guarded([this, handler] { (this->*handler)(); });
        if (focused && twin && button->isHidden() && !twin->isHidden())
            twin->setFocus(Qt::OtherFocusReason);
    });
}

void Tpreview::bindKeys() {
    // Each key does what the button does, confirmation included.
    SpeedButton1->setShortcut(QKeySequence(Qt::Key_Delete));
    SpeedButton3->setShortcut(QKeySequence(Qt::Key_Escape));

    FindAction = new QAction(this);
    FindAction->setObjectName(QStringLiteral("FindAction"));
    FindAction->setShortcut(QKeySequence::Find);
    addAction(FindAction);
    connect(FindAction, &QAction::triggered, this, [this] {
        skeim->setFocus(Qt::ShortcutFocusReason);
        skeim->selectAll();
    });

    PlayAction = new QAction(ListBox1);
    PlayAction->setObjectName(QStringLiteral("PlayAction"));
    PlayAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    PlayAction->setShortcutContext(Qt::WidgetShortcut);
    ListBox1->addAction(PlayAction);
    connect(PlayAction, &QAction::triggered, this, [this] { guarded([this] { playWAV(); }); });

    // Tab: the toolbar from the left (of a pair, the visible button), the
    // slider, the list. The list has the focus at start and takes it back
    // after each scan.
    QWidget* const order[] = {SpeedButton1, SpeedButton3, mon,     mof,   soon,
                              soof,         line,         cycle,   skeim, SpeedButton5,
                              SpeedButton2, trackbar1,    ListBox1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    ListBox1->setFocus(Qt::OtherFocusReason);
    ListBox1->installEventFilter(this);

    hints_ = new AccessibleHints(this);
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->toolTip().isEmpty())
            hints_->follow(w);
}

template <class F>
void Tpreview::guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        platform::ReportError(e.what());
    } catch (...) {
        platform::ReportError("Unknown error");
    }
}

int Tpreview::currentRow() const {
    const QModelIndex i = ListBox1->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void Tpreview::setDriveItems(std::vector<platform::DriveItem> drives) {
    DriveComboBox1 = std::move(drives);
}

const std::vector<platform::DriveItem>& Tpreview::driveItems() {
    if (!DriveComboBox1)
        DriveComboBox1 = platform::ReadDrives();
    return *DriveComboBox1;
}

void Tpreview::setFolderLister(platform::FolderLister& lister) {
    lister_ = &lister;
}

// ---------------------------------------------------------------------------
// Start-up, timer and closing

bool Tpreview::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate && !started_)
        guarded([this] { FormActivate(); });
    return handled;
}

bool Tpreview::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ListBox1) {
        // A scan hides the list, and Qt passes its focus on to the next
        // control: the list takes it back when it shows again.
        if (e->type() == QEvent::Hide && focusWidget() == ListBox1) {
            listLostFocus_ = true;
        } else if (e->type() == QEvent::Show && listLostFocus_) {
            listLostFocus_ = false;
            ListBox1->setFocus(Qt::OtherFocusReason);
        }
    }
    return QWidget::eventFilter(watched, e);
}

void Tpreview::showEvent(QShowEvent* e) {
    if (!placed_) {
        placed_ = true;
        if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        // A window manager that keeps new windows from taking the focus
        // would leave the window waiting for a click: start up anyway.
        QTimer::singleShot(kStartWithoutActivationMs, this, [this] {
            if (!started_ && isVisible())
                guarded([this] { FormActivate(); });
        });
    }
    QWidget::showEvent(e);
    activateWindow();
}

void Tpreview::FormActivate() {
    if (started_)
        return;
    started_ = true;
    chooseLanguage();
    Gauge1->setProgress(0);
    Timer1->start();
    ScanPending = true;
    language();
    emit startupDone();
}

void Tpreview::chooseLanguage() {
    if (aboutBox_)
        ShowAboutBoxAndTranslate(*aboutBox_, *Language1);
    buttonTexts_->use(*Language1);
}

void Tpreview::language() {
    MsgCannotPlay = Language1->LookupMessage(kMsgCannotPlay);
    MsgConfirmDelete = Language1->LookupMessage(kMsgConfirmDelete);
    MsgContinueSearch = Language1->LookupMessage(kMsgContinueSearch);
    MsgSearchEnd = Language1->LookupMessage(kMsgSearchEnd);
    MsgDeleteOne = Language1->LookupMessage(kMsgDeleteOne);
    MsgDeleteMany = Language1->LookupMessage(kMsgDeleteMany);
    MsgDeleteNone = Language1->LookupMessage(kMsgDeleteNone);
}

QString Tpreview::CURdir() const {
    return QFile::decodeName(platform::ProgramDir().c_str());
}

void Tpreview::Timer1Timer() {
    if (ScanPending) {
        ScanPending = false;
        SEARCHall();
    } else {
        repeatEndedRecording();
        refreshDisplay();
    }
    // Once the output rests, the display has shown its last values: no more
    // ticks until the next play (followOutput).
    if (!ScanPending && !(gen->State() & wosStarted))
        Timer1->stop();
}

void Tpreview::followOutput() {
    if (started_ && !Timer1->isActive())
        Timer1->start();
}

void Tpreview::repeatEndedRecording() {
    // Repeat mode went on after the last data of a short recording had gone
    // to the output, so the output ended the play: it begins again here.
    if (!gen->EndedWhileLooping() || cycle->isHidden() || pplayer->Duration() < 1)
        return;
    try {
        pplayer->SetPosition(0);
        gen->SetLooping(true);
        gen->Start();
    } catch (...) {
        cannotPlay();
    }
}

void Tpreview::refreshDisplay() {
    if (!pplayer->IsOpen())
        return;
    // Products in 64 bits: 200 times a position of hours passes 32 bits.
    const int64_t duration = pplayer->Duration();
    if (duration < 1)
        return;
    const int64_t position = pplayer->Position();
    trackbar1->SetPosition(int(std::clamp<int64_t>(position * 200 / duration, 0, 200)));
    const int64_t remaining = duration - position;
    int64_t minutes = 0, seconds = 0;
    if (remaining > 0) {
        minutes = (remaining / 60000) % 60; // whole hours are not shown
        seconds = (remaining % 60000) / 1000;
    }
    mm1->setValue(int(minutes));
    ss1->setValue(int(seconds));
}

void Tpreview::closeEvent(QCloseEvent* e) {
    if (scanning_) {
        // The scan ends at its next look at the window, then the window closes.
        closePending_ = true;
        e->ignore();
        return;
    }
    guarded([this] { FormClose(); });
    e->accept();
}

void Tpreview::FormClose() {
    // The output stops before its file is released.
    gen->Stop();
    pplayer->Close();
    Timer1->stop();
}

void Tpreview::SpeedButton2Click() {
    close();
}

// ---------------------------------------------------------------------------
// The recording list

void Tpreview::ListBox1DrawItem(QPainter& p, int index, const QRect& rect, QStyle::State state) {
    const bool selected = state & QStyle::State_Selected;
    const QColor text = selected ? highlightText_ : QColor(Qt::white);
    // Scrolled to the right, the item begins left of the list: the date and
    // time stay in their columns, the path moves under the separator.
    const int left = rect.left() + ListBox1->horizontalScrollBar()->value();
    const int pathLeft = kSeparators[1] + 1;
    p.save();
    p.fillRect(rect, selected ? highlight_ : kListColor);
    p.setFont(ListBox1->font());
    p.setPen(text);
    const QString dateTime = entries_.dateTimeText(index);
    const int baseline = rect.top() + QFontMetrics(p.font()).ascent();
    p.drawText(QPoint(left + kDateX, baseline), dateTime.left(10));
    p.drawText(QPoint(left + kTimeX, baseline), dateTime.mid(10, 8));
    p.save();
    p.setClipRect(QRect(QPoint(left + pathLeft, rect.top()), rect.bottomRight()));
    p.drawText(QPoint(rect.left() + kPathX, baseline), entries_.pathText(index));
    p.restore();

    // The separators run one pixel past the item, unbroken down the list.
    p.setPen(QPen(kSeparatorColor, 0));
    for (int x : kSeparators)
        p.drawLine(x, rect.top(), x, rect.top() + kItemHeight);

    if (state & QStyle::State_HasFocus) {
        QPen dots(text, 0, Qt::CustomDashLine);
        dots.setDashPattern({1, 1});
        p.setPen(dots);
        p.setBrush(Qt::NoBrush);
        // Around what the list shows of the item.
        const QRect shown =
            rect.intersected(QRect(left, rect.top(), ListBox1->viewport()->width(), rect.height()));
        p.drawRect(shown.adjusted(0, 0, -1, -1));
    }
    p.restore();
}

int Tpreview::widestLine() const {
    if (widestLine_ < 0) {
        const QFontMetrics metrics(ListBox1->font());
        int widest = 0;
        for (const QString& path : entries_.widestPathTexts())
            widest = std::max(widest, metrics.horizontalAdvance(path));
        widestLine_ = widest > 0 ? kPathX + widest + kLineEndMargin : 1;
    }
    return widestLine_;
}

void Tpreview::ListBox1Click() {
    trackbar1->setValue(0);
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    selITEMS();
    if (!mon->isHidden())
        playWAV();
}

void Tpreview::selITEMS() {
    ListBox2.clear();
    ListBox2Seen.clear();
    std::vector<int> rows;
    for (const QItemSelectionRange& r : ListBox1->selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    ListBox2.reserve(rows.size());
    ListBox2Seen.reserve(rows.size());
    for (int row : rows) {
        ListBox2.emplace_back(entries_.exactPath(row));
        ListBox2Seen.push_back(entries_.identity(row));
    }
}

void Tpreview::soonClick() {
    soon->setVisible(!soof->isHidden());
    soof->setVisible(soon->isHidden());
    entries_.clear();
    entries_.setSorted(!soof->isHidden());
    entries_.assign(ListBox3);
}

void Tpreview::setSingleSelection() {
    // One entry at most stays selected: the current one, if it was.
    QItemSelectionModel* sel = ListBox1->selectionModel();
    const QModelIndex current = ListBox1->currentIndex();
    if (ListBox1->selectionMode() != QAbstractItemView::SingleSelection &&
        sel->selection().size() > 0) {
        const bool keep = current.isValid() && sel->isSelected(current);
        sel->clearSelection();
        if (keep)
            sel->select(current, QItemSelectionModel::Select);
    }
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
}

void Tpreview::makeCurrent(int row) {
    const QModelIndex i = entries_.index(row);
    ListBox1->setCurrentIndex(i);
    ListBox1->scrollTo(i);
}

// ---------------------------------------------------------------------------
// The scan

void Tpreview::SEARCHall() {
    if (scanning_)
        return;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(scanning_);

    ListBox1->hide();
    Gauge1->setProgress(0);
    Panel1->show();
    Panel1->repaint();

    ScanView view(*this);
    RecordingScanner scanner(*lister_);
    try {
        scanner.scan(driveItems(), entries_, view);
    } catch (...) {
        ListBox1->show();
        Panel1->hide();
        throw;
    }
    ListBox1->show();
    Panel1->hide();
    emit scanDone();
    if (closePending_) {
        closePending_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// ---------------------------------------------------------------------------
// Find in list

void Tpreview::searoot() {
    const QString needle = CapitalizeLatin(skeim->text());
    const qsizetype n = needle.size();
    setSingleSelection();
    for (int row = 0; row < entries_.count(); ++row) {
        const QString text = CapitalizeLatin(entries_.text(row));
        // Every position of the text where the needle begins, overlapping
        // ones included; an empty needle begins at every character.
        for (qsizetype j = 0; j < text.size(); ++j) {
            if (n > 0) {
                j = text.indexOf(needle, j);
                if (j < 0)
                    break;
            }
            makeCurrent(row);
            if (!platform::AskYesNo(MsgContinueSearch.toStdString()))
                return;
        }
    }
    platform::ShowInformation(MsgSearchEnd.toStdString());
}

void Tpreview::SpeedButton5Click() {
    searoot();
}

void Tpreview::skeimKeyPress(QChar key) {
    if (key == QChar(13))
        searoot();
}

// ---------------------------------------------------------------------------
// Playing and deleting

void Tpreview::cannotPlay() {
    platform::ShowInformation(MsgCannotPlay.toStdString());
}

void Tpreview::playWAV() {
    // Each step that can fail ends the attempt with one message.
    try {
        const int row = currentRow();
        if (row < 0)
            throw std::runtime_error("no current entry");
        // The entry's exact path: its text would cut a long one.
        const std::string path(entries_.exactPath(row));
        gen->Close();
        pplayer->SetFileName(path);
    } catch (...) {
        cannotPlay();
        return;
    }
    if (pplayer->Duration() < 1) {
        cannotPlay();
        return;
    }
    try {
        gen->SetLooping(!cycle->isHidden());
        gen->Start();
    } catch (...) {
        cannotPlay();
    }
    followOutput();
}

void Tpreview::monClick() {
    mon->setVisible(!mof->isHidden());
    mof->setVisible(mon->isHidden());
}

void Tpreview::lineClick() {
    line->setVisible(!cycle->isHidden());
    cycle->setVisible(line->isHidden());
    gen->SetLooping(!cycle->isHidden());
}

void Tpreview::SpeedButton3Click() {
    gen->Stop();
}

void Tpreview::trackbar1Track() {
    // A failure while the slider moves is of no consequence: ignored.
    try {
        // Only a play is held for the seek. A stopped output is left as it
        // is: a pause marked on it would outlast the move, since Restart
        // resumes started plays only, and the Start at the end of the move
        // would queue the recording without ever playing it.
        const bool started = gen->State() & wosStarted;
        if (started)
            gen->Pause();
        const int64_t at = int64_t(trackbar1->Position()) * pplayer->Duration() / 200;
        pplayer->SetPosition(at);
        if (started)
            gen->Restart();
    } catch (...) {
    }
    // Also a stopped recording shows its new position.
    followOutput();
}

void Tpreview::trackbar1TrackEnd() {
    // The slider at its end leaves nothing to play: without repeat the
    // recording has ended there, and a start would find no data and report
    // the device as unable to start.
    if (trackbar1->Position() >= trackbar1->MaxValue() && !gen->Looping())
        return;
    gen->Start();
    followOutput();
}

std::vector<size_t> Tpreview::stillListed() {
    std::vector<size_t> going;
    for (size_t i = 0; i < ListBox2.size() && i < ListBox2Seen.size(); ++i)
        if (platform::StillThere(DriveRoot(driveItems(), ListBox2[i]), ListBox2[i],
                                 ListBox2Seen[i]))
            going.push_back(i);
    return going;
}

bool Tpreview::confirmDelete(const std::vector<size_t>& going) {
    // The last click decides, and the screen may show another selection
    // since (a search selects its hits): the question names the files.
    std::vector<std::string> lines;
    lines.reserve(going.size());
    for (size_t i : going)
        lines.push_back(WholePathText(ListBox2[i]).toStdString());
    const QString note = going.empty()       ? MsgDeleteNone
                         : going.size() == 1 ? MsgDeleteOne
                                             : MsgDeleteMany.arg(qsizetype(going.size()));
    return platform::AskYesNoDefaultNo(MsgConfirmDelete.toStdString(), note.toStdString(), lines);
}

void Tpreview::Button1Click() {
    const std::vector<size_t> going = stillListed();
    if (!confirmDelete(going))
        return;
    setSingleSelection();
    const int remembered = currentRow();
    // The recording that plays ends and its file is released first.
    gen->Stop();
    pplayer->Close();
    // Files only, each by its exact path and only while it is the file the
    // scan saw; one that cannot go stays.
    for (size_t i : going)
        platform::DeleteFile(DriveRoot(driveItems(), ListBox2[i]), ListBox2[i], ListBox2Seen[i]);
    SEARCHall();
    ListBox1->selectionModel()->clearSelection();
    if (remembered >= 0 && remembered < entries_.count()) {
        makeCurrent(remembered);
        ListBox1->selectionModel()->select(entries_.index(remembered),
                                           QItemSelectionModel::ClearAndSelect);
    } else {
        ListBox1->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    }
}
