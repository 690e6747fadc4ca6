#pragma once
// The recording list: the recordings found by the scan (Recordings.h), with
// the texts that show them, as a QtCore model so a view can show it.
//
// An entry's text is its date (characters 1 to 10), its time (11 to 18) and
// its full path (19 onward), all from the entry's exact path and last-write
// time. The shown text is cut at 255 characters and shows a name that is not
// valid UTF-8 with replacement characters; readers that open or delete a
// file use the exact path.
//
// As a model, an entry's display text is its text and its tool tip its whole
// path (WholePathText, never cut), as rich text that shows it verbatim.
//
// Thread: the owner's (the main thread in the window).

#include "Recordings.h"
#include "ShownText.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

class RecordingList : public QAbstractListModel, public Recordings {
    Q_OBJECT
public:
    // Where the path begins in an entry's text (counted from 0).
    static constexpr int kPathColumn = 18;

    explicit RecordingList(QObject* parent = nullptr);
    ~RecordingList() override;

    QString text(int row) const;     // the whole entry text
    QString pathText(int row) const; // characters 19 onward, at most 255
    // The date and time columns (18 characters).
    QString dateTimeText(int row) const;

    // The path texts (pathText) of the few entries that may be drawn
    // widest, so that the widest line is found by measuring these alone.
    QStringList widestPathTexts() const;

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    void beginChange() override;
    void endChange() override;
};
