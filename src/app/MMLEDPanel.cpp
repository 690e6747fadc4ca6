/*
 * Paints a number as a row of seven-segment digits. The setters store their value and call
 * update(), which leaves the painting to the event loop. paintEvent takes the characters from
 * text(), splits the width into digits_ equal cells and has DrawDigit draw each one, lit and unlit
 * bars alike.
 */
#include "MMLEDPanel.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace {

// Segments a to g of each digit, as bits 0 to 6.
constexpr unsigned char kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66,
                                         0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// One digit in `box`: seven bevelled bars.
void DrawDigit(QPainter& p, const QRectF& box, int digit, QColor lit, QColor unlit) {
    // A box 20 wide gives bars 4 thick; below a width of 7.5 the minimum of 1.5 applies.
    const qreal t = std::max<qreal>(1.5, box.width() / 5); // bar thickness
    const qreal l = box.left(), r = box.right();
    const qreal top = box.top(), mid = box.center().y(), bottom = box.bottom();
    const qreal h = t / 2;
    // A six-sided bar around the centre line y. Its pointed ends lie half a thickness inside the
    // box, where the outer bars meet the tips of the vertical ones at the corners.
    auto horizontal = [&](qreal y) {
        return QPolygonF({QPointF(l + h, y), QPointF(l + t, y - h), QPointF(r - t, y - h),
                          QPointF(r - h, y), QPointF(r - t, y + h), QPointF(l + t, y + h)});
    };
    auto vertical = [&](qreal x, qreal y0, qreal y1) {
        return QPolygonF({QPointF(x, y0 + h), QPointF(x + h, y0 + t), QPointF(x + h, y1 - t),
                          QPointF(x, y1 - h), QPointF(x - h, y1 - t), QPointF(x - h, y0 + t)});
    };
    const QPolygonF bars[7] = {
        horizontal(top + h),          // a
        vertical(r - h, top, mid),    // b
        vertical(r - h, mid, bottom), // c
        horizontal(bottom - h),       // d
        vertical(l + h, mid, bottom), // e
        vertical(l + h, top, mid),    // f
        horizontal(mid),              // g
    };
    p.setPen(Qt::NoPen);
    for (int s = 0; s < 7; ++s) {
        p.setBrush((kSegments[digit] >> s) & 1 ? lit : unlit);
        p.drawPolygon(bars[s]);
    }
}

} // namespace

TMMLEDPanel::TMMLEDPanel(QWidget* parent) : QWidget(parent) {}

void TMMLEDPanel::setValue(int value) {
    value = std::clamp(value, min_, max_);
    if (value != value_) {
        value_ = value;
        update();
    }
}

void TMMLEDPanel::setRange(int min, int max) {
    min_ = min;
    // A maximum below the minimum is raised to it, since std::clamp needs its bounds in order.
    max_ = std::max(min, max);
    value_ = std::clamp(value_, min_, max_);
    update();
}

void TMMLEDPanel::setDigits(int digits) {
    // At least one digit, because paintEvent divides by digits_.
    digits_ = std::clamp(digits, 1, 9);
    update();
}

QString TMMLEDPanel::text() const {
    // The sign is dropped. With two digits 7 and -7 both give "07", and 123 gives "23". The result
    // has exactly digits_ characters, which paintEvent relies on when it indexes them.
    const QString all = QString::number(std::abs(value_)).rightJustified(digits_, QLatin1Char('0'));
    return all.right(digits_);
}

void TMMLEDPanel::setDigitColor(QColor c) {
    digit_ = c;
    update();
}

void TMMLEDPanel::setUnlitColor(QColor c) {
    unlit_ = c;
    update();
}

void TMMLEDPanel::setPanelColor(QColor c) {
    panel_ = c;
    update();
}

void TMMLEDPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), panel_);
    p.setRenderHint(QPainter::Antialiasing);
    const QString shown = text();
    const qreal margin = 2;
    const qreal gap = 2;
    // Two digits in a width of 40 get (40 - 4 - 2) / 2 = 17 each.
    const qreal cellW = (width() - 2 * margin - gap * (digits_ - 1)) / digits_;
    for (int i = 0; i < digits_; ++i) {
        const QRectF box(margin + i * (cellW + gap), margin, cellW, height() - 2 * margin);
        DrawDigit(p, box, shown[i].digitValue(), digit_, unlit_);
    }
}
