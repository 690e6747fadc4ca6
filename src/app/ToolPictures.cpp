/*
 * Paints the tool button pictures as vector shapes whenever an icon is asked for. ToolIcon wraps a
 * picture in an icon engine; the engine's paint works out the device pixels needed and calls its
 * pixmap, which scales a painter to the 16 x 16 space and lets Draw run the shapes. Draw's cases
 * set their own pens and brushes, since the helpers Speaker and Arrowhead leave theirs changed on
 * the painter.
 */
#include "ToolPictures.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace {

const QColor kInk(32, 32, 32);
const QColor kRed(200, 30, 30);
const QColor kBlue(30, 80, 170);
const QColor kGreen(20, 130, 50);

// Stays left of x = 9, which leaves the right side free for the sound waves or the cross.
void Speaker(QPainter& p) {
    QPainterPath body;
    body.moveTo(1.5, 5.5);
    body.lineTo(4.5, 5.5);
    body.lineTo(8.5, 2);
    body.lineTo(8.5, 14);
    body.lineTo(4.5, 10.5);
    body.lineTo(1.5, 10.5);
    body.closeSubpath();
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(90, 90, 90));
    p.drawPath(body);
}

// Leaves the painter without a pen, so a caller that draws an outline or a line afterwards has to
// set one again, as PlayOnce does.
void Arrowhead(QPainter& p, QPointF tip, QPointF back1, QPointF back2, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({tip, back1, back2}));
}

// Draws `picture` in a 16 x 16 coordinate space.
void Draw(QPainter& p, ToolPicture picture) {
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case ToolPicture::Delete: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(170, 170, 170));
        p.drawRect(QRectF(4.5, 4.5, 7, 10));
        p.drawRect(QRectF(2.5, 2.5, 11, 2));
        p.drawRect(QRectF(6.5, 1, 3, 1.5));
        p.setPen(QPen(kInk, 1));
        for (qreal x : {6.5, 8.0, 9.5})
            p.drawLine(QPointF(x, 6.5), QPointF(x, 12.5));
        // Drawn last, so that the red cross lies over the lower right of the bin.
        p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 9), QPointF(15, 14));
        p.drawLine(QPointF(15, 9), QPointF(10, 14));
        break;
    }
    case ToolPicture::Stop:
        p.setPen(QPen(kInk, 1));
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1, 1);
        break;
    case ToolPicture::ListenOn:
        Speaker(p);
        p.setPen(QPen(kGreen, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: this
        // runs from 50 degrees below the horizontal to 50 above, opening away from the speaker.
        p.drawArc(QRectF(6, 5, 6, 6), -50 * 16, 100 * 16);
        p.drawArc(QRectF(5, 2.5, 10, 11), -50 * 16, 100 * 16);
        break;
    case ToolPicture::ListenOff:
        Speaker(p);
        p.setPen(QPen(kRed, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 5.5), QPointF(15, 10.5));
        p.drawLine(QPointF(15, 5.5), QPointF(10.5, 10.5));
        break;
    case ToolPicture::ScanOrder: {
        p.setPen(QPen(kInk, 1));
        // The connecting lines come before the boxes, so the top box covers the upper end of the
        // trunk.
        p.drawLine(QPointF(3.5, 4), QPointF(3.5, 12.5));
        p.drawLine(QPointF(3.5, 8.5), QPointF(7, 8.5));
        p.drawLine(QPointF(3.5, 12.5), QPointF(7, 12.5));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(1.5, 1.5, 6, 3));
        p.drawRect(QRectF(7.5, 7, 6, 3));
        p.drawRect(QRectF(7.5, 11, 6, 3));
        break;
    }
    case ToolPicture::Sorted: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.setBrush(kRed);
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        p.setPen(QPen(kInk, 1));
        p.drawLine(QPointF(4.5, 1), QPointF(4.5, 3.5));
        p.drawLine(QPointF(11.5, 1), QPointF(11.5, 3.5));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // Columns start at x = 3, 6, 9 and 12 and rows at y = 7, 9.5 and 12; the last square ends
        // at 13.6 both ways, inside the frame's 14.5.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                p.drawRect(QRectF(3 + col * 3, 7 + row * 2.5, 1.6, 1.6));
        break;
    }
    case ToolPicture::PlayOnce:
        Arrowhead(p, QPointF(11, 8), QPointF(3, 3), QPointF(3, 13), kGreen);
        p.setPen(QPen(kInk, 1));
        p.setBrush(kInk);
        p.drawRect(QRectF(11.5, 3.5, 2, 9));
        break;
    case ToolPicture::PlayRepeat: {
        p.setPen(QPen(kBlue, 1.8, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // The left arc spans 100 to 260 degrees and the right one -80 to 80, which leaves gaps of
        // 20 degrees at the top and bottom for the arrowheads.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 160 * 16);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), -80 * 16, 160 * 16);
        // The corner that points along the loop is the last argument here; the filled triangle is
        // the same in whatever order its corners come. The top head points left and the bottom one
        // right, so the loop turns counter-clockwise.
        Arrowhead(p, QPointF(10.5, 0.5), QPointF(10.5, 5.5), QPointF(6.5, 3), kBlue);
        Arrowhead(p, QPointF(5.5, 15.5), QPointF(5.5, 10.5), QPointF(9.5, 13), kBlue);
        break;
    }
    case ToolPicture::Find:
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(QColor(200, 230, 250));
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
        break;
    case ToolPicture::Exit:
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(150, 100, 50));
        p.drawRect(QRectF(1.5, 1.5, 8, 13));
        p.setBrush(kInk);
        p.drawEllipse(QRectF(6.5, 7.5, 1.5, 1.5));
        p.setPen(QPen(kRed, 1.8, Qt::SolidLine, Qt::RoundCap));
        // The shaft ends at x = 14, beneath the arrowhead that reaches from 12 to 15.5, so its
        // round cap does not show beyond the tip.
        p.drawLine(QPointF(9, 8), QPointF(14, 8));
        Arrowhead(p, QPointF(15.5, 8), QPointF(12, 5), QPointF(12, 11), kRed);
        break;
    }
}

// Draws the picture at whatever size a button asks for, in device pixels, so
// that it stays sharp at every screen density (1.25, 1.5, 2, 3 ...), not
// only at the ratios of pixmaps made beforehand. QIcon asks pixmap() for
// the size times the device pixel ratio and sets the ratio on the result.
class ToolIconEngine final : public QIconEngine {
public:
    explicit ToolIconEngine(ToolPicture picture) : picture_(picture) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // A painter without a device counts as ratio 1. At ratio 1.25 a 16 x 16 rect asks for a 20
        // x 20 pixmap.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pm = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        // Without the ratio, the 20 pixels of that example would be drawn 20 logical units wide
        // and spill over the rect.
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), pm);
    }

    // `size` in device pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        if (size.isEmpty())
            return QPixmap();
        QPixmap pm(size);
        // A new pixmap's contents are undefined until it is filled, and the picture leaves much of
        // its area unpainted.
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the style reads the pixmap and pm is
            // assigned anew.
            QPainter p(&pm);
            // For 20 pixels the factor is 1.25, so pen widths grow with the shapes. A size that is
            // not square stretches the picture.
            p.scale(size.width() / 16.0, size.height() / 16.0);
            Draw(p, picture_);
        }
        // The style derives the greyed or highlighted look from the finished picture; the normal
        // and active modes return it as drawn, and the on/off state makes no difference.
        if (mode == QIcon::Disabled || mode == QIcon::Selected) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        }
        return pm;
    }

    // QIcon calls this when a shared icon has to detach; the copy needs only the picture, as
    // nothing drawn is cached here.
    QIconEngine* clone() const override { return new ToolIconEngine(picture_); }
    QString key() const override { return QStringLiteral("sonivue-tool"); }

private:
    ToolPicture picture_;
};

} // namespace

QIcon ToolIcon(ToolPicture picture) {
    // The QIcon takes ownership of the engine and deletes it.
    return QIcon(new ToolIconEngine(picture));
}
