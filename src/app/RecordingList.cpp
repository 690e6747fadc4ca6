/*
 * Builds the shown texts of the entries on demand from their stored path and time, and offers them
 * to views as a Qt model. Recordings calls beginChange() and endChange() around its changes, and
 * here they become a model reset, after which views must not use the indexes they held before.
 */
#include "RecordingList.h"

#include "platform/DateTimeText.h"

RecordingList::RecordingList(QObject* parent) : QAbstractListModel(parent) {}

RecordingList::~RecordingList() = default;

void RecordingList::beginChange() {
    beginResetModel();
}

void RecordingList::endChange() {
    endResetModel();
}

QString RecordingList::dateTimeText(int row) const {
    char buf[platform::DateTimeText::kDateWidth + platform::DateTimeText::kTimeWidth];
    platform::DateTimeText::System().format(lastWrite(row), buf);
    // The length is given, so no terminator is needed and the columns keep their fixed width ahead
    // of the path.
    return QString::fromLatin1(buf, sizeof buf);
}

QString RecordingList::text(int row) const {
    return dateTimeText(row) + QString::fromUtf8(exactPath(row));
}

QString RecordingList::pathText(int row) const {
    // The cut counts UTF-16 units after decoding, not bytes of the path.
    return QString::fromUtf8(exactPath(row)).left(kPathLimit);
}

QStringList RecordingList::widestPathTexts() const {
    QStringList out;
    for (const std::string_view p : widestPaths())
        out << QString::fromUtf8(p.data(), qsizetype(p.size())).left(kPathLimit);
    return out;
}

int RecordingList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RecordingList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row());
    if (role == Qt::ToolTipRole) {
        // Rich text, so that a name like "<b>.wav" shows as it is; it wraps
        // where the path allows.
        return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
            .arg(WholePathText(exactPath(index.row())).toHtmlEscaped());
    }
    return {};
}
