/*
 * Logs the flushes and renames of a durable replace and can make one kind fail. The object
 * installs itself as the replace disk while it lives, and its overrides hand the real operation to
 * step().
 */
#include "RecordingDisk.h"

#include "base/TestHooks.h"

#include <cerrno>
#include <cstring>

RecordingDisk::RecordingDisk()
{
    TestHooks::SetReplaceDisk(this);
}

RecordingDisk::~RecordingDisk()
{
    // Clears the hook whichever disk is installed, so two of these must not overlap.
    TestHooks::SetReplaceDisk(nullptr);
}

QString RecordingDisk::flushFile(const QString& path)
{
    return step(QStringLiteral("flush file"), path, [&] { return DurableReplaceDisk::flushFile(path); });
}

QString RecordingDisk::flushFolder(const QString& path)
{
    return step(QStringLiteral("flush folder"), path, [&] { return DurableReplaceDisk::flushFolder(path); });
}

QString RecordingDisk::rename(const QString& from, const QString& to)
{
    return step(QStringLiteral("rename"), from + QStringLiteral(" -> ") + to,
                [&] { return DurableReplaceDisk::rename(from, to); });
}

QString RecordingDisk::systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString RecordingDisk::step(const QString& kind, const QString& what, const std::function<QString()>& real)
{
    steps << kind + u' ' + what + (endReported() ? QStringLiteral(" (after the end)") : QString());
    // Logged first, so a failed step is listed too. With failing set to "rename", real() is not
    // called and nothing is renamed, while flushes still run.
    return kind == failing ? systemText(EIO) : real();
}
