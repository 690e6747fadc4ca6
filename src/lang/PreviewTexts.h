#pragma once
// The main window's translatable texts: the property paths of its language
// component's Properties with their built-in Greek texts, which the window
// shows until a language file says otherwise, and the Greek message texts,
// which are also the keys of [Messages] in a language file.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

struct PreviewText {
    const char* line;  // the Properties line, "preview.<control>.<hint|caption>"
    const char* greek; // the built-in text (UTF-8)
};

// The 19 lines of the main window's Properties with their texts, in their order.
const std::vector<PreviewText>& PreviewTexts();

// The 19 lines alone, in their order.
QStringList PreviewProperties();

// The built-in text of the control named `object` (the lines spell the
// names in another case, so case does not count); empty for a control
// without one.
QString BuiltInText(QStringView object);

inline const QString kMsgCannotPlay =
    QStringLiteral("Η εκτέλεση του επιλεγμένου Αρχείου δεν είναι Δυνατή!");
inline const QString kMsgConfirmDelete = QStringLiteral("Είσαι σίγουρος;");
inline const QString kMsgContinueSearch = QStringLiteral("Να συνεχιστεί η έρευνα;");
inline const QString kMsgSearchEnd = QStringLiteral("Τέλος Έρευνας!");
// The notes of the delete question: how many files go (their paths follow),
// or that none does and the recordings are only searched for again.
inline const QString kMsgDeleteOne = QStringLiteral("Θα διαγραφεί 1 αρχείο:");
inline const QString kMsgDeleteMany = QStringLiteral("Θα διαγραφούν %1 αρχεία:");
inline const QString kMsgDeleteNone =
    QStringLiteral("Κανένα αρχείο δεν θα διαγραφεί. Θα γίνει μόνο νέα ανίχνευση ηχογραφήσεων.");
