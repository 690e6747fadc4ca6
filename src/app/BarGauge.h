#pragma once
// A horizontal bar gauge in a thin black frame: a black bar on white growing
// from the left, with the percentage done written across it.
//
// Progress is clamped to minimum..maximum. The gauge repaints itself at once
// when the percentage it shows changes, and only then: a long scan moves the
// progress many thousand times and must not pay a paint for each step.
//
// Thread: the main thread.

#include <QWidget>

class BarGauge : public QWidget {
public:
    explicit BarGauge(QWidget* parent = nullptr);

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    int progress() const { return progress_; }
    void setMaximum(int max);
    void setProgress(int progress);
    void addProgress(int delta);

    // Whole per cent done, 0 when the range is empty.
    int percentDone() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed(int oldPercent);

    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
};
