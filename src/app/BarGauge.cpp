/*
 * Turns a clamped progress value into a bar width and a whole percentage, both rounded down. Each
 * setter takes the percentage before it changes a field and hands it to changed(), which compares
 * it with the new one to decide on a repaint.
 */
#include "BarGauge.h"

#include <QPainter>

#include <algorithm>

BarGauge::BarGauge(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the widget with the frame, the bar and the rest, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int BarGauge::percentDone() const {
    const int64_t range = int64_t{max_} - min_;
    if (range <= 0)
        return 0;
    return static_cast<int>((int64_t{progress_} - min_) * 100 / range);
}

void BarGauge::setMaximum(int max) {
    const int old = percentDone();
    max_ = std::max(max, min_);
    progress_ = std::clamp(progress_, min_, max_);
    changed(old);
}

void BarGauge::setProgress(int progress) {
    const int old = percentDone();
    progress_ = std::clamp(progress, min_, max_);
    changed(old);
}

void BarGauge::addProgress(int delta) {
    // Added in 64 bits and clamped before the cast, as a large delta could overflow an int.
    setProgress(static_cast<int>(std::clamp<int64_t>(int64_t{progress_} + delta, min_, max_)));
}

void BarGauge::changed(int oldPercent) {
    if (percentDone() != oldPercent && isVisible())
        repaint();
}

void BarGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect all = rect().adjusted(1, 1, -1, -1);
    const int64_t range = int64_t{max_} - min_;
    const int barWidth =
        range > 0 ? static_cast<int>((int64_t{progress_} - min_) * all.width() / range) : 0;
    const QRect bar(all.left(), all.top(), barWidth, all.height());
    const QRect rest(all.left() + barWidth, all.top(), all.width() - barWidth, all.height());
    const QString text = QString::number(percentDone()) + QLatin1Char('%');

    // The text in black over the white part and in white over the bar.
    p.fillRect(rest, Qt::white);
    p.setPen(Qt::black);
    p.setClipRect(rest);
    p.drawText(all, Qt::AlignCenter, text);
    p.setClipRect(bar);
    // The clip to the bar is still set, so the white text below cannot spill onto the white part.
    p.fillRect(bar, Qt::black);
    p.setPen(Qt::white);
    p.drawText(all, Qt::AlignCenter, text);
}
