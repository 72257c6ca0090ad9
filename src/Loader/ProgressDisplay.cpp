// Progress bars, the byte counts of settings rows 5 and 6, and the disk meter.

#include "Loader/ByteCount.h"
#include "Loader/DiskMeter.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/RepaintThrottle.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStorageInfo>
#include <QTimer>

namespace {

constexpr int RowTransferred = 5;
constexpr int RowFileSize = 6;

// Progress reports arrive per data block; the disk is asked again only this often, which is still
// faster than a person can read the meter.
constexpr qint64 DiskQueryIntervalMs = 250;

// A progress bar repaints at once for every whole percent; with many small files both bars sweep
// their range per file, so the throttle lets only the first change of an interval through at once.
void setPosition(QProgressBar* bar, RepaintThrottle* throttle, qint64 percent)
{
    const int clamped = int(std::clamp<qint64>(percent, bar->minimum(), bar->maximum()));
    if (bar->value() == clamped)
        return;
    throttle->changed();
    bar->setValue(clamped);
}

} // namespace

void TMainForm::setReportedCell(int row, const QString& text)
{
    gridRepaint_->changed();
    setCell(row, text);
}

void TMainForm::ShowProgress(qint64 done, qint64 total)
{
    const QString doneText = FormatByteCount(done);
    if (cell(RowTransferred) != doneText)
        setReportedCell(RowTransferred, doneText);
    const QString totalText = FormatByteCount(total);
    if (cell(RowFileSize) != totalText)
        setReportedCell(RowFileSize, totalText);
    setPosition(Progress, progressRepaint_, ExactPercent(done, total));
    UpdateDiskUsageThrottled();
}

void TMainForm::ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize)
{
    const bool itemVisible = itemDone >= 0 || itemSize >= 0;
    ProgressLocal->setVisible(itemVisible);
    BytesLabel->setVisible(itemVisible);
    if (itemVisible) {
        if (itemSize != 0) {
            setPosition(ProgressLocal, itemProgressRepaint_, (itemDone * 100 + itemSize - 1) / itemSize);
            const QString bytes = QStringLiteral("%1KB / %2KB").arg(done / 1024).arg(max / 1024);
            if (BytesLabel->text() != bytes) {
                bytesLabelRepaint_->changed();
                BytesLabel->setText(bytes);
            }
        } else {
            setPosition(ProgressLocal, itemProgressRepaint_, 0);
            BytesLabel->clear();
        }
    }
    const QString doneText = FormatByteCount(done);
    if (cell(RowTransferred) != doneText)
        setReportedCell(RowTransferred, doneText);
    const QString maxText = QStringLiteral("max. ") + FormatByteCount(max);
    if (cell(RowFileSize) != maxText)
        setReportedCell(RowFileSize, maxText);
    setPosition(Progress, progressRepaint_, BoundPercent(done, max));
    UpdateDiskUsageThrottled();
}

void TMainForm::ResetProgress()
{
    setBarColour(Progress, palette().color(QPalette::Button));
    Progress->setValue(0);
}

void TMainForm::UpdateDiskUsageThrottled()
{
    const qint64 sinceLast = lastDiskQuery_.isValid() ? lastDiskQuery_.elapsed() : DiskQueryIntervalMs;
    if (sinceLast >= DiskQueryIntervalMs) {
        UpdateDiskUsage();
        return;
    }
    // The report may be a transfer's last: the skipped query still runs when the interval is over.
    if (!skippedDiskQuery_) {
        skippedDiskQuery_ = new QTimer(this);
        skippedDiskQuery_->setSingleShot(true);
        connect(skippedDiskQuery_, &QTimer::timeout, this, &TMainForm::UpdateDiskUsage);
    }
    if (!skippedDiskQuery_->isActive())
        skippedDiskQuery_->start(int(DiskQueryIntervalMs - sinceLast));
}

void TMainForm::UpdateDiskUsage()
{
    lastDiskQuery_.start();
    if (skippedDiskQuery_)
        skippedDiskQuery_->stop();

    // Off Windows there are no drive letters: the disk is the file system of the image's folder (the
    // current folder before an image was chosen), named by its mount point.
    const QString folder = ImageFolder.isEmpty() ? QDir::currentPath() : ImageFolder;
    const QStorageInfo disk(folder);
    const qint64 size = disk.isValid() ? disk.bytesTotal() : -1;
    const qint64 free = disk.isValid() ? disk.bytesAvailable() : -1;
    const QString drive = ImageDrive != 0 ? QString(QChar(64 + ImageDrive)) : disk.rootPath();
    HDLabel->setText(QStringLiteral("Harddisk Usage ") + drive);
    UsedText = QStringLiteral("Used: ") + FormatByteCount(size - free);
    FreeText = QStringLiteral("Free: ") + FormatByteCount(free);
    Memory->setPercent(DiskUsagePercent(size, free));
}

void TMainForm::MemoryPaint(QPainter& painter, const QRect& usedRect, const QRect& freeRect)
{
    const bool full = Memory->position() >= 90;
    const QColor textColour = full ? QColor(Qt::black) : QColor(Qt::white);
    const QColor usedColour = full ? QColor(255, 0, 0) : QColor(0, 0, 255);
    const QColor freeColour = full ? QColor(255, 255, 0) : QColor(255, 0, 255);
    painter.setPen(textColour);
    const QFontMetrics metrics(painter.font());

    auto drawPart = [&](const QRect& part, const QColor& colour, const QString& text, int x) {
        painter.fillRect(part, colour);
        const int w = metrics.horizontalAdvance(text);
        if (w < part.width() - 10) {
            painter.save();
            painter.setClipRect(part);
            painter.drawText(QPoint(x, 2 + metrics.ascent()), text);
            painter.restore();
        }
    };
    drawPart(usedRect, usedColour, UsedText, (usedRect.width() - metrics.horizontalAdvance(UsedText)) / 2);
    drawPart(freeRect, freeColour, FreeText,
             freeRect.left() + (freeRect.width() - metrics.horizontalAdvance(FreeText)) / 2);
}

void TMainForm::ZipperArchiveSaveProgress(int percent)
{
    ShowMaxProgress(1, 1, percent, 100);
    QCoreApplication::processEvents();
}

void TMainForm::ZipperArchiveItemProgress(int percent)
{
    ShowMaxProgress(1, 1, percent, 100);
    QCoreApplication::processEvents();
}

void TMainForm::UnZipperArchiveProgress(int percent)
{
    ShowMaxProgress(0, 1, percent, 100);
    QCoreApplication::processEvents();
}
