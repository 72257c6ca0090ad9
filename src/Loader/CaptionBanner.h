#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

// Width of the logo once scaled to the 18 pixels the caption bar gives it.
int LogoWidthFor(QSize picture);

// The caption with enough blanks in front to start to the right of a logo of logoWidth pixels, in a font
// whose blank is blankWidth pixels wide. A caption that already carries the blanks comes back unchanged.
QString PadCaption(const QString& caption, int logoWidth, int blankWidth);

// The styled caption bar, drawn as a strip across the top of the window: a solid bar while the window is
// active and a gradient while it is not, with the logo and the caption over it.
class CaptionBanner : public QWidget {
    Q_OBJECT
public:
    using PaintHandler = std::function<void(QPainter& painter, const QRect& bar)>;

    explicit CaptionBanner(QWidget* parent = nullptr);

    // Draws over the bar's background instead of the logo and the caption.
    PaintHandler OnPaint;

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    void setLogo(const QPixmap& logo);
    bool isActive() const { return active_; }
    void setActive(bool active);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBackground(QPainter& painter) const;
    void paintLogoAndCaption(QPainter& painter) const;
    QFont captionFont() const;

    QString caption_;
    QPixmap logo_;
    bool active_ = false;
};
