#pragma once
// The list view of the recording list: one uniform row per entry, so that a
// list of a million entries lays out, scrolls and selects at once.
//
// userChanged() is emitted when the user has changed the selection or the
// current entry, with the mouse or the keyboard: once for each click on an
// entry (a press and release of the left button, also when the selection
// stays as it was), once for a drag that changed the selection, once for
// each key that changed it. Changes made by the program are not announced.
// Only the left button selects. Shift with a click or a moving key selects
// the range from the anchor alone; Ctrl+Shift adds the range to what is
// selected.
//
// Thread: the main thread.

#include <QListView>

class RecordingView : public QListView {
    Q_OBJECT
public:
    explicit RecordingView(QWidget* parent = nullptr);

    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    // Type-ahead is off: entries begin with their dates, and a look through a
    // million texts for each key would stall the list.
    void keyboardSearch(const QString&) override {}

signals:
    void userChanged();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void press(QMouseEvent* event, bool doubleClick);

    uint64_t changes_ = 0;      // selection or current changes seen
    uint64_t pressChanges_ = 0; // changes_ when the left button went down
    bool leftDown_ = false;     // a left press in this view awaits its release
    bool onEntry_ = false;      // that press hit an entry
};
