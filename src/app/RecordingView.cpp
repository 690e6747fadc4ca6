/*
 * Tells selection changes made by the user from those made by the program. The selection model's
 * signals raise changes_ whoever caused them; the mouse and key handlers compare the counter
 * before and after a gesture to decide whether to emit userChanged(). press() serves single and
 * double clicks and notes the state that mouseReleaseEvent() reads.
 */
#include "RecordingView.h"

#include <QKeyEvent>
#include <QMouseEvent>

RecordingView::RecordingView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

void RecordingView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QListView::setSelectionModel(selectionModel);
    if (!selectionModel)
        return;
    connect(selectionModel, &QItemSelectionModel::selectionChanged, this, [this] { ++changes_; });
    connect(selectionModel, &QItemSelectionModel::currentChanged, this, [this] { ++changes_; });
}

QItemSelectionModel::SelectionFlags RecordingView::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
    auto flags = QListView::selectionCommand(index, event);
    if (selectionMode() != QAbstractItemView::ExtendedSelection || !event)
        return flags;
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::KeyPress)
        return flags;
    const Qt::KeyboardModifiers mods = static_cast<const QInputEvent*>(event)->modifiers();
    // Current alone replaces the range from the anchor but keeps entries selected earlier; Clear
    // drops those too. For example, with row 2 selected and row 8 added by Ctrl+click, Shift+click
    // on row 10 leaves rows 8 to 10.
    if ((mods & Qt::ShiftModifier) && !(mods & Qt::ControlModifier) &&
        (flags & QItemSelectionModel::Current))
        flags |= QItemSelectionModel::Clear;
    return flags;
}

void RecordingView::press(QMouseEvent* event, bool doubleClick) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    leftDown_ = true;
    onEntry_ = indexAt(event->position().toPoint()).isValid();
    // Noted before the base class handles the press, since the press itself may change the
    // selection.
    pressChanges_ = changes_;
    if (doubleClick)
        QListView::mouseDoubleClickEvent(event);
    else
        QListView::mousePressEvent(event);
}

void RecordingView::mousePressEvent(QMouseEvent* event) {
    press(event, false);
}

void RecordingView::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, true);
}

void RecordingView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void RecordingView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
    // A release without a press noted here announces nothing, and neither does a click on empty
    // space that changed nothing.
    if (!leftDown_)
        return;
    leftDown_ = false;
    if (onEntry_ || changes_ != pressChanges_)
        emit userChanged();
}

void RecordingView::keyPressEvent(QKeyEvent* event) {
    // One key may move the current entry and the selection, raising the counter twice, yet it is
    // announced once.
    const uint64_t before = changes_;
    QListView::keyPressEvent(event);
    if (changes_ != before)
        emit userChanged();
}
