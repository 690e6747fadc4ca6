#include "PreviewTexts.h"

QStringList PreviewProperties() {
    return {
        QStringLiteral("preview.speedbutton1.hint"), QStringLiteral("preview.SpeedButton3.hint"),
        QStringLiteral("preview.mof.hint"),          QStringLiteral("preview.mon.hint"),
        QStringLiteral("preview.soon.hint"),         QStringLiteral("preview.soof.hint"),
        QStringLiteral("preview.line.hint"),         QStringLiteral("preview.cycle.hint"),
        QStringLiteral("preview.skeim.hint"),        QStringLiteral("preview.SpeedButton5.hint"),
        QStringLiteral("preview.SpeedButton2.hint"), QStringLiteral("preview.trackbar1.hint"),
        QStringLiteral("preview.ListBox1.hint"),     QStringLiteral("preview.label1.caption"),
        QStringLiteral("preview.mm1.hint"),          QStringLiteral("preview.ss1.hint"),
        QStringLiteral("preview.panel4.caption"),    QStringLiteral("preview.panel3.caption"),
        QStringLiteral("preview.panel5.caption"),
    };
}
