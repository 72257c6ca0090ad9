/*
 * Paints a caption strip of fixed height: the background follows the active state, then either the
 * OnPaint handler or the built-in drawing goes over it. The setters store their value and call
 * update(), so painting happens later from the event loop and reads the stored state. Logo and
 * caption share a left edge; blanks in front of the caption, counted from the scaled logo width,
 * keep them apart.
 */
#include "Loader/CaptionBanner.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int BannerHeight = 26;
constexpr int LogoHeight = 18;
constexpr int LogoLeft = 24;
// 4 above, 18 of logo and 4 below fill the 26 of the bar.
constexpr int LogoTop = 4;
// The caption starts where the logo starts; its leading blanks carry it past the logo.
constexpr int CaptionLeft = LogoLeft;
constexpr int CaptionRightMargin = 4;
} // namespace

int LogoWidthFor(QSize picture)
{
    // A null pixmap has height 0, which must not become the divisor below.
    if (picture.height() <= 0)
        return 0;
    const double factor = double(LogoHeight) / picture.height();
    return int(picture.width() * factor);
}

QString PadCaption(const QString& caption, int logoWidth, int blankWidth)
{
    // A logo 50 wide and blanks of 4 give 12 + 5 = 17, of which the loop uses 16: 64 pixels, past
    // the logo. max keeps a blank width of 0 from dividing.
    const int blanks = logoWidth / std::max(blankWidth, 1) + 5;
    QString padded = caption;
    for (int i = 1; i <= blanks - 1; ++i) {
        // Leading blanks the caption already has count towards the total, so a caption with 2 of
        // them gains 14 instead of 16.
        const bool blankAlreadyThere = padded.size() > i && padded.at(i - 1) == QLatin1Char(' ');
        if (!blankAlreadyThere)
            padded.prepend(QLatin1Char(' '));
    }
    return padded;
}

CaptionBanner::CaptionBanner(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(BannerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CaptionBanner::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void CaptionBanner::setLogo(const QPixmap& logo)
{
    logo_ = logo;
    update();
}

void CaptionBanner::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    update();
}

QSize CaptionBanner::sizeHint() const
{
    return {619, BannerHeight};
}

void CaptionBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter);
    if (OnPaint)
        OnPaint(painter, rect());
    else
        paintLogoAndCaption(painter);
}

void CaptionBanner::paintBackground(QPainter& painter) const
{
    if (active_) {
        painter.fillRect(rect(), palette().brush(QPalette::Active, QPalette::Highlight));
        return;
    }
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0.0, palette().color(QPalette::Inactive, QPalette::Dark));
    gradient.setColorAt(1.0, palette().color(QPalette::Inactive, QPalette::Window));
    painter.fillRect(rect(), gradient);
}

void CaptionBanner::paintLogoAndCaption(QPainter& painter) const
{
    const int logoWidth = LogoWidthFor(logo_.size());
    if (!logo_.isNull())
        painter.drawPixmap(QRect(LogoLeft, LogoTop, logoWidth, LogoHeight), logo_);

    // The blanks are measured in the font that draws them; another font would shift the caption
    // against the logo.
    const QFont font = captionFont();
    const QFontMetrics metrics(font);
    const QString padded = PadCaption(caption_, logoWidth, metrics.horizontalAdvance(QLatin1Char(' ')));
    const QRect textRect(CaptionLeft, 0, width() - CaptionLeft - CaptionRightMargin, height());
    painter.setFont(font);
    painter.setPen(palette().color(active_ ? QPalette::HighlightedText : QPalette::BrightText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(padded, Qt::ElideRight, textRect.width()));
}

QFont CaptionBanner::captionFont() const
{
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(13);
    return font;
}
