#include "image/DurableReplace.h"

#include "base/DiskFlush.h"
#include "base/Errors.h"
#include "base/TestHookValues.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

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
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return SystemErrorText(errno);
    return QString();
}

QString DurableReplace::run(const QString& source, const QString& target, bool* renamed)
{
    DurableReplaceDisk realDisk;
    DurableReplaceDisk* installed = TestHooks::ReplaceDisk();
    DurableReplaceDisk& disk = installed ? *installed : realDisk;
    if (renamed)
        *renamed = false;
    QString failure = disk.flushFile(source);
    if (failure.isEmpty())
        failure = disk.rename(source, target);
    if (!failure.isEmpty())
        return failure;
    if (renamed)
        *renamed = true;
    return disk.flushFolder(QFileInfo(target).absolutePath());
}
