/*
 * Runs a replace as a chain of disk steps in which an empty text means go on and the first error
 * text ends the chain. The steps go through virtual calls, so an installed disk object stands in
 * for the real one.
 */
#include "image/DurableReplace.h"

#include "base/DiskFlush.h"
#include "base/Errors.h"
#include "base/NativePath.h"
#include "base/TestHookValues.h"
#include "platform/Files.h"

#include <QFileInfo>

QString DurableReplaceDisk::flushFile(const QString& path)
{
    return FlushFile(path);
}

QString DurableReplaceDisk::flushFolder(const QString& path)
{
    return FlushFolder(path);
}

QString DurableReplaceDisk::rename(const QString& from, const QString& to)
{
    // Replaces an existing target in one step.
    if (const int code = Platform::RenameReplacing(NativePath(from).forSystem(), NativePath(to).forSystem()))
        return SystemErrorText(code);
    return QString();
}

QString DurableReplace::run(const QString& source, const QString& target, bool* renamed)
{
    DurableReplaceDisk realDisk;
    DurableReplaceDisk* installed = TestHooks::ReplaceDisk();
    DurableReplaceDisk& disk = installed ? *installed : realDisk;
    // Cleared first, so an early return cannot leave the caller's old value standing.
    if (renamed)
        *renamed = false;
    QString failure = disk.flushFile(source);
    if (failure.isEmpty())
        failure = disk.rename(source, target);
    if (!failure.isEmpty())
        return failure;
    // Set before the folder flush, so a failure text with true here means the target was already
    // replaced.
    if (renamed)
        *renamed = true;
    return disk.flushFolder(QFileInfo(target).absolutePath());
}
