#pragma once
// Names controls for screen readers by their hints: a followed control's
// accessible name and description are its tool tip, and follow it whenever
// the tool tip changes (a language file translates the hints after the
// window is built). A control without a tool tip keeps the name it has.
//
// Thread: the main thread.

#include <QObject>

class QWidget;

class AccessibleHints final : public QObject {
public:
    explicit AccessibleHints(QObject* parent = nullptr) : QObject(parent) {}

    // Names `control` by its tool tip now and after every change of it.
    void follow(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
