/*
 * Shows modal message boxes from any thread and turns the button pressed into a MsgResult. show()
 * fills a MsgBox and passes it to showBox(), which calls showHere() directly on the thread of
 * context_, or queues the call there and blocks until it has an answer. showHere() builds the
 * QMessageBox with its texts and default button and only then lets AddLines() put the list into
 * its layout, since QMessageBox lays itself out anew when those change.
 */
#include "QtMessageBoxes.h"

#include "ShownText.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <climits>

using platform::MsgBox;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

constexpr int kMostRowsShown = 10;
constexpr int kLinesMinWidth = 360;
constexpr int kLinesMaxWidth = 640;

// A box's lines as a model: each converted when the view shows it.
class LinesModel final : public QAbstractListModel {
public:
    explicit LinesModel(std::span<const std::string> lines, QObject* parent)
        : QAbstractListModel(parent), lines_(lines) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The list is flat: a valid parent is itself a row and has no children. Qt counts rows in
        // int, so the count is capped.
        return parent.isValid() ? 0 : int(std::min<size_t>(lines_.size(), INT_MAX));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const std::string& line = lines_[size_t(index.row())];
        return QString::fromUtf8(line.data(), qsizetype(line.size()));
    }

private:
    // A view of the caller's strings, not a copy: they must stay alive and unchanged while the
    // model exists. That holds because the model is a child of the view, the view of the box, and
    // the box lives only within showHere(), which returns after exec().
    std::span<const std::string> lines_;
};

// The list of a box's lines: one uniform row each, as wide as the widest.
QListView* LinesView(std::span<const std::string> lines, QWidget* parent) {
    auto* view = new QListView(parent);
    view->setObjectName(QStringLiteral("Lines"));
    view->setModel(new LinesModel(lines, view));
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideNone);
    // Uniform rows take their width from one of them: make it the widest.
    const QFontMetrics metrics(view->font());
    // Measuring every line would mean converting every line, so only the candidates kept here are
    // measured in pixels. INT_MAX leaves the lines uncut, and the loop stops where an index would
    // no longer fit the 32-bit ids.
    WidestCandidates candidates;
    for (size_t i = 0; i < lines.size() && i <= UINT32_MAX; ++i)
        candidates.offer(lines[i], INT_MAX, uint32_t(i));
    int widest = 0;
    for (uint32_t i : candidates.ids())
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(lines[i])));
    view->setGridSize(
        QSize(widest + 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8,
              metrics.height() + 2));
    const int frame = 2 * view->frameWidth();
    const int rows = int(std::min<size_t>(lines.size(), kMostRowsShown));
    // For example, 3 lines in cells 900 wide and 18 high with a frame width of 1 give a frame of 2
    // and a width clamped to 640. The height is 3 * 18 + 2 = 56, plus the horizontal bar, as 902
    // is more than 640.
    const int width =
        std::clamp(view->gridSize().width() + frame + view->verticalScrollBar()->sizeHint().width(),
                   kLinesMinWidth, kLinesMaxWidth);
    int height = rows * view->gridSize().height() + frame;
    // The horizontal bar takes its height from the rows, so the view grows by that much to keep
    // the last row in sight.
    if (view->gridSize().width() + frame > width)
        height += view->horizontalScrollBar()->sizeHint().height();
    // Equal minimum and maximum heights fix the height, while the width may still grow with the
    // box.
    view->setMinimumSize(width, height);
    view->setMaximumHeight(height);
    return view;
}

// Puts `lines` under the texts of `box`, above its buttons; where the box is
// not laid out as this expects, they go into its details.
void AddLines(QMessageBox& box, std::span<const std::string> lines) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttons = box.findChild<QDialogButtonBox*>();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // The label's name and the grid belong to QMessageBox's inner layout, so each is checked
    // before use. indexOf() gives -1 for a widget the grid does not hold, and getItemPosition()
    // would then leave the positions unset.
    if (!grid || !buttons || !label || grid->indexOf(label) < 0 || grid->indexOf(buttons) < 0) {
        QString text;
        for (const std::string& line : lines)
            text += QString::fromUtf8(line.data(), qsizetype(line.size())) + QLatin1Char('\n');
        box.setDetailedText(text);
        return;
    }
    int labelRow, labelColumn, span, columnSpan;
    grid->getItemPosition(grid->indexOf(label), &labelRow, &labelColumn, &span, &columnSpan);
    int row, column;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &span, &columnSpan);
    // The list takes the row of the buttons, and they move one down: buttons in row 2 end up in
    // row 3, with the list in row 2 under the label's column. removeWidget() only takes them out
    // of the layout; the box still owns them.
    grid->removeWidget(buttons);
    grid->addWidget(LinesView(lines, &box), row, labelColumn, 1, 1);
    grid->addWidget(buttons, row + 1, column, 1, columnSpan);
}

} // namespace

QtMessageBoxes::QtMessageBoxes(QWidget* owner) : owner_(owner) {}

QtMessageBoxes::~QtMessageBoxes() = default;

MsgResult QtMessageBoxes::show(const std::string& caption, const std::string& text, MsgIcon icon,
                               MsgButtons buttons) {
    MsgBox box;
    box.caption = caption;
    box.text = text;
    box.icon = icon;
    box.buttons = buttons;
    box.defaultButton = buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    return showBox(box);
}

MsgResult QtMessageBoxes::showBox(const MsgBox& box) {
    // A blocking queued call to the thread it is made from would deadlock, so the box is shown
    // directly there.
    if (QThread::currentThread() == context_.thread())
        return showHere(box);
    MsgResult result = MsgResult::Closed;
    // The lambda may capture by reference because this thread waits until it has run, so `box` and
    // `result` outlive it.
    QMetaObject::invokeMethod(
        &context_, [&] { return showHere(box); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

MsgResult QtMessageBoxes::showHere(const MsgBox& msg) {
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (msg.icon) {
    case MsgIcon::Information:
        qicon = QMessageBox::Information;
        break;
    case MsgIcon::Question:
        qicon = QMessageBox::Question;
        break;
    case MsgIcon::Warning:
        qicon = QMessageBox::Warning;
        break;
    case MsgIcon::Error:
        qicon = QMessageBox::Critical;
        break;
    }
    const bool question = msg.buttons == MsgButtons::YesNo;
    const auto qbuttons = question ? QMessageBox::Yes | QMessageBox::No
                                   : QMessageBox::StandardButtons(QMessageBox::Ok);
    // The QPointer turns null when the owner is destroyed, so a box asked for after that, or while
    // the owner is hidden, has no parent.
    QWidget* parent = owner_ && owner_->isVisible() ? owner_.data() : nullptr;
    QMessageBox box(qicon, QString::fromStdString(msg.caption), QString::fromStdString(msg.text),
                    qbuttons, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    if (!msg.note.empty())
        box.setInformativeText(QString::fromStdString(msg.note));
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    // For a question, any default other than No means Yes. A box with only an Ok button ignores
    // msg.defaultButton.
    if (question)
        defaultButton = msg.defaultButton == MsgResult::No ? QMessageBox::No : QMessageBox::Yes;
    box.setDefaultButton(defaultButton);
    // After every change that lays the box out anew.
    if (!msg.lines.empty())
        AddLines(box, msg.lines);
    // The default button has the focus, so that Space presses it too.
    box.button(defaultButton)->setFocus(Qt::OtherFocusReason);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgResult::Ok;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        return MsgResult::Closed;
    }
}
