#pragma once
// The position slider of the main window: horizontal, 0 to 200 by default,
// drawn without a scale and without a bevel, its thumb on a lowered groove.
//
// Tracking. OnTrack fires when the user presses the left button on the
// slider (a press away from the thumb first moves the thumb there), each time
// a drag of the thumb changes the position, and each time a key changes it:
// Left and Down by 1 towards MinValue, Right and Up by 1 towards MaxValue,
// Page Down and Page Up by 5 in the same directions, Home and End to the
// ends. A key that cannot move the thumb any further fires nothing.
// OnTrackEnd fires when the left button, or the key, is released after at
// least one OnTrack. Setting the position from the program (SetPosition,
// setValue) fires neither; neither does the mouse wheel, which the slider
// leaves to its parent.
//
// Thread: the main thread.

#include <QSlider>

class TMMSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 11;
    static constexpr int kLineStep = 1;
    static constexpr int kPageStep = 5;

    explicit TMMSlider(QWidget* parent = nullptr);

    int MinValue() const { return minimum(); }
    void SetMinValue(int v) { setMinimum(v); }
    int MaxValue() const { return maximum(); }
    void SetMaxValue(int v) { setMaximum(v); }
    int Position() const { return value(); }
    // Fires neither event.
    void SetPosition(int v) { setValue(v); }

    // Where the thumb is drawn, in the slider's coordinates.
    QRect thumbRect() const;
    // The position whose thumb centre is nearest to x.
    int positionAt(int x) const;

signals:
    void OnTrack();
    void OnTrackEnd();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The position a navigation key moves to, or none for another key.
    bool keyTarget(int key, int& target) const;

    bool dragging_ = false; // a left press awaits its release
    int grabOffset_ = 0;    // from the thumb's centre to where it was grabbed
    int trackKey_ = 0;      // the key that tracked and awaits its release
};
