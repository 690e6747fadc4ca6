// The window at the density of the screen it runs on: built into one test
// program at the normal density and into one with a scale factor of 2
// (QT_SCALE_FACTOR), so each case holds at both. The layout scales as a
// whole, the tool pictures are drawn at the screen's resolution, and every
// text fits its control in every language of the window.

#include "WindowTestSupport.h"
#include "lang/Lang.h"
#include "platform/ProgramDir.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QPainter>

#include <cmath>
#include <limits>

namespace {

const QColor kListColor(56, 138, 169);

// The sum of the colour differences of `part` placed at `at` in `image`.
long long Difference(const QImage& image, const QImage& part, QPoint at) {
    long long sum = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            const QRgb a = image.pixel(at.x() + x, at.y() + y);
            const QRgb b = part.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    return sum;
}

// The least difference of `part` at any place inside `image`.
long long BestFit(const QImage& image, const QImage& part) {
    long long best = std::numeric_limits<long long>::max();
    for (int y = 0; y + part.height() <= image.height(); ++y)
        for (int x = 0; x + part.width() <= image.width(); ++x)
            best = std::min(best, Difference(image, part, QPoint(x, y)));
    return best;
}

// `picture` (device pixels, with its ratio) over a plain background.
QImage Over(const QPixmap& picture, QColor background) {
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    QPixmap unscaled = picture;
    unscaled.setDevicePixelRatio(1);
    p.drawPixmap(0, 0, unscaled);
    return out;
}

} // namespace

TEST_F(WindowTest, LayoutScalesAsAWholeWithTheScreen) {
    Tpreview& w = open();
    const qreal s = w.devicePixelRatio();
    EXPECT_EQ(s, qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                     ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                     : 1.0);
    // The layout stays in device-independent pixels...
    EXPECT_EQ(w.size(), QSize(494, 338));
    EXPECT_EQ(w.ListBox1->geometry(), QRect(8, 92, 477, 237));
    EXPECT_EQ(w.skeim->geometry(), QRect(128, 6, 121, 22));

    // ... and lands on the screen at s times each place: the inside of the
    // (empty) list and of the search field is the list colour from the
    // scaled edge of its frame on, and only there.
    const QImage image = w.grab().toImage();
    ASSERT_EQ(image.size(), QSize(494, 338) * s);
    auto at = [&](qreal x, qreal y) { return QColor(image.pixel(int(x * s), int(y * s))); };
    const qreal listFrame = 2; // a sunken panel of two lines
    const qreal midList = 92 + 237 / 2.0;
    EXPECT_EQ(at(8 + listFrame, midList), kListColor);
    EXPECT_EQ(at(485 - listFrame - 1.0 / s, midList), kListColor);
    EXPECT_NE(at(8 - 1.0 / s, midList), kListColor);
    EXPECT_NE(at(485, midList), kListColor);
    EXPECT_EQ(at(8 + 477 / 2.0, 92 + listFrame), kListColor);
    EXPECT_NE(at(8 + 477 / 2.0, 92 - 1.0 / s), kListColor);
    EXPECT_EQ(at(128 + 121 / 2.0, 6 + 22 / 2.0), kListColor);
    EXPECT_NE(at(128 - 1.0 / s, 6 + 22 / 2.0), kListColor);
}

TEST_F(WindowTest, ToolPicturesAreDrawnAtTheResolutionOfTheScreen) {
    Tpreview& w = open();
    const qreal s = w.devicePixelRatio();
    for (QToolButton* b : w.Panel2->findChildren<QToolButton*>()) {
        if (b->isHidden())
            continue;
        SCOPED_TRACE(b->objectName().toStdString());
        const QImage shown = b->grab().toImage();
        ASSERT_EQ(shown.size(), QSize(25, 25) * s);
        const QColor background = shown.pixel(0, 0);

        // The picture as drawn for this density is on the button as it is...
        const QPixmap sharp = b->icon().pixmap(QSize(16, 16), s);
        ASSERT_EQ(sharp.size(), QSize(16, 16) * s);
        const long long fit = BestFit(shown, Over(sharp, background));
        EXPECT_LT(fit, 16 * 16 * s * s * 3) << "the picture is not on the button";
        if (s > 1) {
            // ... and not the small picture blown up.
            const QPixmap small = b->icon().pixmap(QSize(16, 16), 1.0);
            QPixmap blownUp =
                small.scaled(QSize(16, 16) * s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LT(fit * 2, BestFit(shown, Over(blownUp, background)));
        }
    }
}

TEST_F(WindowTest, EveryTextFitsItsControlInEveryLanguage) {
    for (const char* language : {"", "English", "Francais", "Deutsch"}) {
        SCOPED_TRACE(*language ? language : "Ελληνικά");
        Tpreview w;
        if (*language) {
            w.Language1->SetLanguageFile(QString::fromStdString(platform::ProgramDir()) +
                                         QLatin1String(language) + QLatin1String(".lng"));
            w.Language1->Translate();
        }
        const QList<QLabel*> labels = w.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 6); // three headings, the scan text, two marks
        for (QLabel* label : labels) {
            SCOPED_TRACE(label->objectName().toStdString());
            const QString text = label->text();
            ASSERT_FALSE(text.isEmpty());
            const QFontMetrics fm = label->fontMetrics();
            const QRect room = label->contentsRect().adjusted(label->indent(), 0, 0, 0);
            EXPECT_LE(fm.horizontalAdvance(text), room.width()) << text.toStdString();
            EXPECT_LE(fm.height(), room.height()) << text.toStdString();
            // The control itself lies inside what holds it.
            QWidget* holder = label->parentWidget();
            const QRect inside = holder == &w ? w.rect() : holder->contentsRect();
            EXPECT_TRUE(inside.contains(label->geometry())) << text.toStdString();
        }
        // The scan text stays clear of the gauge below it.
        EXPECT_LE(w.Label1->geometry().bottom(), w.Gauge1->geometry().top());
    }
}
