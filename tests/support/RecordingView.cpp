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

// The action comes after the pass's events, as a click that arrived among them would: a wait for more
// events must not begin after it, since what it did (a Disconnect) may have woken the waiting code.
void RecordingView::processPendingEvents(EventWait wait)
{
    const int pass = ++passes;
    EventPass::ProcessEvents(wait);
    if (onPass)
        onPass(pass);
    if (afterPass)
        afterPass();
}
