#include "RecordingView.h"

void RecordingView::showCell(int row, int col, const QString& text)
{
    if (row >= 0 && row < int(cells.size()) && col >= 0 && col < 2)
        cells[size_t(row)][size_t(col)] = text;
}

void RecordingView::showDiskUsage(const QString& label, int percent, const QString&, const QString&)
{
    diskLabel = label;
    diskPercent = percent;
}

void RecordingView::processPendingEvents(EventWait wait)
{
    const int pass = ++passes;
    if (onPass)
        onPass(pass);
    EventPass::processEvents(wait);
    if (afterPass)
        afterPass();
}
