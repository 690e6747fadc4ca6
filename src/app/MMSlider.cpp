/*
 * Replaces QSlider's drawing and its mouse, key and wheel handling. thumbRect() maps the value to
 * pixels for painting and for testing a press, and positionAt() maps a pointer position back to a
 * value. dragging_ lasts from a left press to its release, trackKey_ from a key that moved the
 * thumb to the release of that key, and each of these releases emits OnTrackEnd.
 */
#include "MMSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <algorithm>

namespace {

constexpr int kGrooveHeight = 4;

} // namespace

TMMSlider::TMMSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 200);
    setTickPosition(QSlider::NoTicks);
    setSingleStep(kLineStep);
    setPageStep(kPageStep);
    setFocusPolicy(Qt::StrongFocus);
}

QRect TMMSlider::thumbRect() const {
    // The thumb's left edge travels over this span: a width of 111 leaves 100, so value 50 of 0 to
    // 200 puts it at 25.
    const int span = std::max(0, width() - kThumbWidth);
    const int range = maximum() - minimum();
    const int left =
        range > 0 ? int(int64_t(span) * (value() - minimum()) / range) : 0; // 64 bits: any range
    return QRect(left, 2, kThumbWidth, std::max(0, height() - 4));
}

int TMMSlider::positionAt(int x) const {
    const int span = width() - kThumbWidth;
    const int64_t range = int64_t(maximum()) - minimum();
    // Without room to move or a range to cover there is only one answer, and the division below
    // would fail on a span of 0.
    if (span <= 0 || range <= 0)
        return minimum();
    const int64_t offset = std::clamp<int64_t>(x - kThumbWidth / 2, 0, span);
    // Half the span is added to round to the nearest value. At width 111, x = 30 gives offset 25
    // and (25 * 200 + 50) / 100 = 50.
    return int(minimum() + (offset * range + span / 2) / span);
}

void TMMSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    // The groove, lowered, from the first to the last centre of the thumb.
    const QRect groove(kThumbWidth / 2, (height() - kGrooveHeight) / 2,
                       std::max(0, width() - kThumbWidth), kGrooveHeight);
    qDrawShadePanel(&p, groove, pal, true, 1, &pal.brush(QPalette::Base));
    // The thumb, raised (pressed while it is dragged).
    qDrawWinButton(&p, thumbRect(), pal, dragging_, &pal.brush(QPalette::Button));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(0, 0, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void TMMSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const int x = e->position().toPoint().x();
    const QRect thumb = thumbRect();
    // On the thumb it moves with the pointer from where it was grabbed;
    // elsewhere it jumps under the pointer first.
    grabOffset_ = thumb.contains(e->position().toPoint()) ? x - thumb.center().x() : 0;
    dragging_ = true;
    // With the thumb's centre at 30 and a grab at 33, the offset of 3 is taken off here and in
    // each move, so the pointer keeps its place on the thumb.
    setValue(positionAt(x - grabOffset_));
    update();
    emit OnTrack();
}

void TMMSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) {
        e->ignore();
        return;
    }
    const int to = positionAt(e->position().toPoint().x() - grabOffset_);
    if (to != value()) {
        setValue(to);
        emit OnTrack();
    }
}

void TMMSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !dragging_) {
        e->ignore();
        return;
    }
    dragging_ = false;
    update();
    emit OnTrackEnd();
}

bool TMMSlider::keyTarget(int key, int& target) const {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        target = value() - kLineStep;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        target = value() + kLineStep;
        break;
    case Qt::Key_PageDown:
        target = value() - kPageStep;
        break;
    case Qt::Key_PageUp:
        target = value() + kPageStep;
        break;
    case Qt::Key_Home:
        target = minimum();
        break;
    case Qt::Key_End:
        target = maximum();
        break;
    default:
        return false;
    }
    // At an end the clamped target equals the current value, by which keyPressEvent knows to emit
    // nothing.
    target = std::clamp(target, minimum(), maximum());
    return true;
}

void TMMSlider::keyPressEvent(QKeyEvent* e) {
    int target = 0;
    // The keypad flag is masked out so that keypad arrows work; with Ctrl, Shift or Alt held the
    // key is passed on.
    if (e->modifiers() & ~Qt::KeypadModifier || !keyTarget(e->key(), target)) {
        QWidget::keyPressEvent(e); // to the window: its shortcuts and Tab
        return;
    }
    if (target != value()) {
        setValue(target);
        // A second key that moves the thumb replaces the first, and then only its own release ends
        // the tracking.
        trackKey_ = e->key();
        emit OnTrack();
    }
}

void TMMSlider::keyReleaseEvent(QKeyEvent* e) {
    // A held key can send auto-repeat releases, which must not end the tracking while it is still
    // down.
    if (e->isAutoRepeat() || trackKey_ == 0 || e->key() != trackKey_) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    trackKey_ = 0;
    emit OnTrackEnd();
}

void TMMSlider::wheelEvent(QWheelEvent* e) {
    e->ignore();
}
