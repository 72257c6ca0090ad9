#pragma once

#include <QWidget>

#include <functional>

// A horizontal meter inside a lowered single bevel: the used share of the inner width on the left,
// the free share on the right. The owner paints both parts; without a handler they are filled with
// the palette's highlight and base colours.
class DiskMeter : public QWidget {
    Q_OBJECT
public:
    using PaintHandler = std::function<void(QPainter& painter, const QRect& usedRect, const QRect& freeRect,
                                            const QRect& wholeRect)>;

    explicit DiskMeter(QWidget* parent = nullptr);

    // Called with the pen set to the meter's text colour (white) and the meter's font.
    PaintHandler OnPaint;

    // Clamped to 0..100; the meter repaints only when its position changes.
    void setPercent(int percent);
    int position() const { return position_; }

    QSize sizeHint() const override { return {609, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The area inside the bevel, split at the position.
    QRect wholeRect() const;
    QRect usedRect() const;
    QRect freeRect() const;
    int usedWidth() const;

    int position_ = 0;
};
