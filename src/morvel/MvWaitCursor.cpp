#include "morvel/MvWaitCursor.h"

#include <QGuiApplication>

namespace Morvel {

MvWaitCursor::MvWaitCursor()
{
    if (const QCursor* current = QGuiApplication::overrideCursor())
        remembered_ = *current;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

MvWaitCursor::~MvWaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
    // Code under the guard may have set cursors of its own and not taken them back, or taken back more
    // than it set: either way the cursor that was in effect before the guard is the one to show.
    while (const QCursor* current = QGuiApplication::overrideCursor()) {
        if (remembered_ && *current == *remembered_)
            return;
        QGuiApplication::restoreOverrideCursor();
    }
    if (remembered_)
        QGuiApplication::setOverrideCursor(*remembered_);
}

} // namespace Morvel
