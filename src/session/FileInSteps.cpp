/*
 * Copies and deletes large files in bounded steps on the calling thread, running the caller's
 * callback between steps and reporting failure only as false.
 */
#include "session/FileInSteps.h"

#include <QFile>

namespace {

bool CopyBlocks(QFile& source, QFile& target, const std::function<void()>& betweenBlocks)
{
    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(block.data(), block.size());
        if (count < 0)
            return false;
        // QFile buffers writes, so a failed write may show only at this flush.
        if (count == 0)
            return target.flush();
        if (target.write(block.constData(), count) != count)
            return false;
        betweenBlocks();
    }
}

} // namespace

bool RemoveFileInSteps(const QString& path, const std::function<void()>& betweenSteps)
{
    QFile file(path);
    // Shrinking is only a courtesy to the window; the removal decides.
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        // A 150 MiB file shrinks to 86, then 22 MiB; the next size would be negative, so the loop
        // ends and remove() frees the rest.
        for (qint64 size = file.size() - RemoveStepSize; size > 0 && file.resize(size);
             size -= RemoveStepSize)
            betweenSteps();
        file.close();
    }
    return file.remove();
}

bool CopyFileInSteps(const QString& from, const QString& to, const std::function<void()>& betweenBlocks)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QFile target(to);
    // NewOnly fails on an existing target; returning here keeps the cleanup below from deleting
    // that file.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (CopyBlocks(source, target, betweenBlocks))
        return true;
    target.close();
    target.remove();
    return false;
}
