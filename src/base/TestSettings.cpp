/*
 * Keeps process-wide overrides, each with a setter and a reader. A reader gets the product's value
 * as its argument and returns it unchanged, or for waits divided by 1, until an override is set.
 */
#include "base/TestSettings.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> waitDivisor{1};
// The string and the two function objects are not atomic, so they must not be set while another
// thread reads them.
QString prefixOverride;
std::function<qint64(qint64)> fileSizeSource;
std::function<NativePath(const NativePath&)> pathResolver;
std::atomic<qint64> listingEntries{0};
std::atomic<qint64> listingBytes{0};
} // namespace

namespace TestSettings {

void setWaitDivisor(int divisor)
{
    // A divisor of 0 or less counts as 1, which keeps the division in scaledMs() valid.
    waitDivisor = std::max(1, divisor);
}

int scaledMs(int productMs)
{
    // Integer division could reach 0 for a short wait: 20 ms with a divisor of 50 gives 1.
    return std::max(1, productMs / waitDivisor.load());
}

void setNetworkPrefix(const QString& prefix)
{
    prefixOverride = prefix;
}

QString networkPrefix(const QString& productPrefix)
{
    // An empty override means none, so a test cannot set an empty prefix.
    return prefixOverride.isEmpty() ? productPrefix : prefixOverride;
}

void setLocalFileSizeSource(std::function<qint64(qint64 actualSize)> source)
{
    fileSizeSource = std::move(source);
}

qint64 localFileSize(qint64 actualSize)
{
    return fileSizeSource ? fileSizeSource(actualSize) : actualSize;
}

void setLocalPathResolver(std::function<NativePath(const NativePath&)> resolver)
{
    pathResolver = std::move(resolver);
}

NativePath resolvedLocalPath(const NativePath& path)
{
    return pathResolver ? pathResolver(path) : path;
}

void setListingBounds(qint64 entries, qint64 bytes)
{
    listingEntries = entries;
    listingBytes = bytes;
}

qint64 listingEntryBound(qint64 productEntries)
{
    return listingEntries > 0 ? listingEntries.load() : productEntries;
}

qint64 listingByteBound(qint64 productBytes)
{
    return listingBytes > 0 ? listingBytes.load() : productBytes;
}

} // namespace TestSettings
