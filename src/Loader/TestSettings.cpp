/*
 * Holds process-wide overrides, each read through a function that falls back to the caller's value
 * or the real file while none is set. Only the divisor is atomic; the others have no lock, so set
 * them while no other thread reads them.
 */
#include "Loader/TestSettings.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> waitDivisor{1};
QString prefixOverride;
std::function<qint64(const QFileInfo&)> fileSizeSource;
std::function<QString(const QString&)> pathResolver;
} // namespace

namespace TestSettings {

void setWaitDivisor(int divisor)
{
    waitDivisor = std::max(1, divisor);
}

int scaledMs(int productMs)
{
    // Whole division: with a divisor of 100, 30000 becomes 300, while 50 becomes 0 and is raised
    // to 1.
    return std::max(1, productMs / waitDivisor.load());
}

void setNetworkPrefix(const QString& prefix)
{
    prefixOverride = prefix;
}

QString networkPrefix(const QString& productPrefix)
{
    return prefixOverride.isEmpty() ? productPrefix : prefixOverride;
}

void setLocalFileSizeSource(std::function<qint64(const QFileInfo&)> source)
{
    fileSizeSource = std::move(source);
}

qint64 localFileSize(const QFileInfo& file)
{
    return fileSizeSource ? fileSizeSource(file) : file.size();
}

void setLocalPathResolver(std::function<QString(const QString&)> resolver)
{
    pathResolver = std::move(resolver);
}

QString resolvedLocalPath(const QString& path)
{
    return pathResolver ? pathResolver(path) : path;
}

} // namespace TestSettings
