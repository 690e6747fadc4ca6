/*
 * Copies a control's tool tip into its accessible name and description, once when it is followed
 * and again from an event filter on each ToolTipChange event.
 */
#include "AccessibleHints.h"

#include <QEvent>
#include <QWidget>

namespace {

void NameByHint(QWidget& control) {
    const QString hint = control.toolTip();
    if (hint.isEmpty())
        return;
    control.setAccessibleName(hint);
    control.setAccessibleDescription(hint);
}

} // namespace

void AccessibleHints::follow(QWidget* control) {
    control->installEventFilter(this);
    NameByHint(*control);
}

bool AccessibleHints::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTipChange && watched->isWidgetType())
        NameByHint(*static_cast<QWidget*>(watched));
    // False lets the control handle the event as well.
    return false;
}
