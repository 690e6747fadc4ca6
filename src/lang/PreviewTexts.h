#pragma once
// The main window's translatable texts: the property paths of its language
// component's Properties (their built-in texts are Greek) and the Greek
// message texts, which are also the keys of [Messages] in a language file.

#include <QString>
#include <QStringList>

// The 19 lines of the main window's Properties, in their order.
QStringList PreviewProperties();

inline const QString kMsgCannotPlay =
    QStringLiteral("Η εκτέλεση του επιλεγμένου Αρχείου δεν είναι Δυνατή!");
inline const QString kMsgConfirmDelete = QStringLiteral("Είσαι σίγουρος;");
inline const QString kMsgContinueSearch = QStringLiteral("Να συνεχιστεί η έρευνα;");
inline const QString kMsgSearchEnd = QStringLiteral("Τέλος Έρευνας!");
