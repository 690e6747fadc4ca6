#pragma once
// A panel of seven-segment LED digits showing a whole number.
//
// The value is clamped to minimum..maximum and shown with a fixed number of
// digits, with leading zeros; a value with more digits than the panel shows
// its last ones. Lit segments in the digit colour, unlit ones in their own
// colour, on the panel colour.
//
// Thread: the main thread.

#include <QColor>
#include <QWidget>

class TMMLEDPanel : public QWidget {
public:
    explicit TMMLEDPanel(QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);
    void setRange(int min, int max);
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void setDigits(int digits);
    int digits() const { return digits_; }
    // The digits that the panel shows now.
    QString text() const;

    void setDigitColor(QColor c);
    void setUnlitColor(QColor c);
    void setPanelColor(QColor c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_ = 0;
    int min_ = 0;
    int max_ = 100;
    int digits_ = 2;
    QColor digit_ = Qt::black;
    QColor unlit_ = QColor(128, 128, 128);
    QColor panel_ = QColor(192, 192, 192);
};
