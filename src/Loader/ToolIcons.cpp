#include "Loader/ToolIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

namespace {

constexpr double GridSize = 32.0;
const QColor MarkBlue(31, 58, 104);
const QColor PlugGrey(70, 70, 70);
const QColor SocketGreen(46, 125, 50);
const QColor DiskGrey(96, 108, 120);
const QColor ArrowBlue(25, 118, 210);
const QColor StopRed(198, 40, 40);

using Drawing = void (*)(QPainter&);

// Renders a drawing made on the 32 x 32 grid at several sizes, so that it stays sharp wherever it is shown.
QIcon PaintedIcon(Drawing draw, std::initializer_list<int> sizes = {16, 32, 64})
{
    QIcon icon;
    for (const int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / GridSize, size / GridSize);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A plug whose body starts at x, with its cable running in from the left edge and its two prongs
// pointing right.
void DrawPlug(QPainter& painter, double x)
{
    painter.setPen(QPen(PlugGrey, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(1, 16), QPointF(x, 16));
    painter.setPen(Qt::NoPen);
    painter.setBrush(PlugGrey);
    painter.drawRoundedRect(QRectF(x, 10, 9, 12), 2, 2);
    painter.drawRect(QRectF(x + 9, 12, 5, 2));
    painter.drawRect(QRectF(x + 9, 18, 5, 2));
}

void DrawSocket(QPainter& painter, double x)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(SocketGreen);
    painter.drawRoundedRect(QRectF(x, 7, 8, 18), 2, 2);
}

void DrawConnect(QPainter& painter)
{
    DrawPlug(painter, 9);
    DrawSocket(painter, 23);
}

void DrawDisconnect(QPainter& painter)
{
    DrawPlug(painter, 4);
    DrawSocket(painter, 24);
    // The gap between plug and socket is what reads as "unplugged"; the flash makes it plain.
    painter.setPen(QPen(StopRed, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(21, 6), QPointF(19, 11), QPointF(22, 11), QPointF(20, 16)}));
}

void DrawDisk(QPainter& painter)
{
    painter.setPen(QPen(DiskGrey.darker(130), 1));
    painter.setBrush(DiskGrey);
    painter.drawRoundedRect(QRectF(3, 20, 26, 10), 2, 2);
    painter.setBrush(QColor(120, 220, 120));
    painter.drawEllipse(QRectF(23, 24, 3, 3));
}

// A thick arrow on the vertical centre line, its head at headY, its tail at tailY.
void DrawVerticalArrow(QPainter& painter, double tailY, double headY)
{
    const double direction = headY > tailY ? 1.0 : -1.0;
    const double neckY = headY - direction * 7;
    QPainterPath arrow;
    arrow.moveTo(13, tailY);
    arrow.lineTo(19, tailY);
    arrow.lineTo(19, neckY);
    arrow.lineTo(24, neckY);
    arrow.lineTo(16, headY);
    arrow.lineTo(8, neckY);
    arrow.lineTo(13, neckY);
    arrow.closeSubpath();
    painter.setPen(QPen(ArrowBlue.darker(140), 1));
    painter.setBrush(ArrowBlue);
    painter.drawPath(arrow);
}

void DrawSave(QPainter& painter)
{
    DrawDisk(painter);
    DrawVerticalArrow(painter, 1, 22);
}

void DrawRestore(QPainter& painter)
{
    DrawDisk(painter);
    DrawVerticalArrow(painter, 22, 1);
}

void DrawCancel(QPainter& painter)
{
    const QPolygonF octagon({QPointF(10, 2), QPointF(22, 2), QPointF(30, 10), QPointF(30, 22),
                             QPointF(22, 30), QPointF(10, 30), QPointF(2, 22), QPointF(2, 10)});
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(StopRed);
    painter.drawPolygon(octagon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(8, 14, 16, 4));
}

// The product mark: a blue tile carrying a white H.
void DrawMark(QPainter& painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(MarkBlue);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(8, 7, 4, 18));
    painter.drawRect(QRectF(20, 7, 4, 18));
    painter.drawRect(QRectF(12, 14, 8, 4));
}

} // namespace

QIcon ConnectIcon()
{
    return PaintedIcon(DrawConnect);
}

QIcon DisconnectIcon()
{
    return PaintedIcon(DrawDisconnect);
}

QIcon SaveIcon()
{
    return PaintedIcon(DrawSave);
}

QIcon RestoreIcon()
{
    return PaintedIcon(DrawRestore);
}

QIcon CancelIcon()
{
    return PaintedIcon(DrawCancel);
}

QPixmap LogoPicture()
{
    constexpr int Height = 36;
    constexpr int MarkSize = 36;
    QFont lettering(QStringLiteral("Sans Serif"));
    lettering.setBold(true);
    lettering.setPixelSize(28);
    const QString name = QStringLiteral("HALVOR");
    const int textWidth = QFontMetrics(lettering).horizontalAdvance(name);

    QPixmap logo(MarkSize + 6 + textWidth + 8, Height);
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    // A light plate keeps the blue lettering readable on the caption bar's blue and on its grey.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(logo.rect()), 7, 7);
    painter.save();
    painter.scale(MarkSize / GridSize, MarkSize / GridSize);
    DrawMark(painter);
    painter.restore();
    painter.setFont(lettering);
    painter.setPen(MarkBlue);
    painter.drawText(QRect(MarkSize + 6, 0, textWidth + 2, Height), Qt::AlignLeft | Qt::AlignVCenter, name);
    return logo;
}

QIcon AppIcon()
{
    return PaintedIcon(DrawMark, {16, 32, 48, 64, 128});
}
