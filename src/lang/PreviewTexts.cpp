/*
 * One table pairs the property paths of the main window with their Greek texts, and the two other
 * functions are derived from it: one lists the paths, the other finds a text by control name. An
 * entry added to the table therefore reaches both.
 */
#include "PreviewTexts.h"

const std::vector<PreviewText>& PreviewTexts() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<PreviewText> texts = {
        {"preview.speedbutton1.hint", "Διαγραφή Επιλεγμένης/νων Ηχογράφησης/σεων"},
        {"preview.SpeedButton3.hint", "Σταμάτημα Εκτέλεσης"},
        {"preview.mof.hint", "Ησυχία"},
        {"preview.mon.hint", "Άκουσμα Επιλεγμένης Ηχογράφησης"},
        {"preview.soon.hint", "Λίστα με σειρά Υποκαταλόγων"},
        {"preview.soof.hint", "Λίστα με Ημερολογιακή Σειρά"},
        {"preview.line.hint", "Κανονική εκτέλεση Επιλογής"},
        {"preview.cycle.hint", "Επαναλαμβανόμενη εκτέλεση"},
        {"preview.skeim.hint", "Εδώ γράφεις τη λέξη που θέλεις να Βρείς στη Λίστα"},
        {"preview.SpeedButton5.hint", "Πάτησε για Εύρεση"},
        {"preview.SpeedButton2.hint", "Έξοδος"},
        {"preview.trackbar1.hint", "Σύρε για Αλλαγή θέσης Ηχογράφησης"},
        {"preview.ListBox1.hint", "Υπάρχοντα Ηχογραφήματα"},
        {"preview.label1.caption", "Παρακαλώ περιμένετε ... Ανίχνευση Ηχογραφήσεων !"},
        {"preview.mm1.hint", "Υπόλοιπος Χρόνος"},
        {"preview.ss1.hint", "Υπόλοιπος Χρόνος"},
        {"preview.panel4.caption", "Ημερομηνία"},
        {"preview.panel3.caption", "Ώρα"},
        {"preview.panel5.caption", "Όνομα Αρχείου"},
    };
    return texts;
}

QStringList PreviewProperties() {
    QStringList lines;
    for (const PreviewText& t : PreviewTexts())
        lines << QString::fromLatin1(t.line);
    return lines;
}

QString BuiltInText(QStringView object) {
    for (const PreviewText& t : PreviewTexts())
        if (QString::fromLatin1(t.line).section(u'.', 1, 1).compare(object, Qt::CaseInsensitive) ==
            0)
            return QString::fromUtf8(t.greek);
    return {};
}
