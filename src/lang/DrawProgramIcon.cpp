// Build tool: draws the about box's picture (168 x 98, 24 bits per pixel) and
// saves it as a PNG file: a recording's waveform under a magnifying glass
// that holds a play sign.
//
//   sonivue_draw_icon <output.png>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    QImage image(168, 98, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 98);
    sky.setColorAt(0, QColor(0x0b, 0x1f, 0x3a));
    sky.setColorAt(1, QColor(0x12, 0x50, 0x7a));
    p.fillRect(image.rect(), sky);

    // The waveform: bars around the middle line, loudest near the centre.
    const double mid = 49;
    for (int x = 6; x <= 150; x += 4) {
        const double t = (x - 78) / 62.0;
        const double envelope = std::exp(-2.2 * t * t);
        const double wobble = 0.35 + 0.65 * std::fabs(std::sin(x * 0.23) * std::cos(x * 0.071));
        const double h = 4 + 34 * envelope * wobble;
        QLinearGradient bar(0, mid - h, 0, mid + h);
        bar.setColorAt(0, QColor(0xff, 0xff, 0xff));
        bar.setColorAt(0.5, QColor(0x7f, 0xe3, 0xff));
        bar.setColorAt(1, QColor(0xff, 0xff, 0xff));
        p.fillRect(QRectF(x, mid - h, 2.5, 2 * h), bar);
    }

    // The magnifying glass over the right half, a play sign inside it.
    const QPointF centre(112, 44);
    const double r = 24;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(centre, r, r);
    p.setPen(QPen(QColor(0xf0, 0xc0, 0x40), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(129, 61), QPointF(150, 84));
    p.setPen(QPen(QColor(0xf4, 0xf4, 0xf4), 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    QPainterPath play;
    play.moveTo(104, 32);
    play.lineTo(104, 56);
    play.lineTo(125, 44);
    play.closeSubpath();
    p.fillPath(play, QColor(0xf0, 0xc0, 0x40));
    p.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
