#pragma once
// The position slider of the main window: a horizontal slider without a
// scale, 0 to 200 by default.
//
// Thread: the main thread.

#include <QSlider>

class TMMSlider : public QSlider {
public:
    explicit TMMSlider(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {
        setRange(0, 200);
        setTickPosition(QSlider::NoTicks);
    }
};
