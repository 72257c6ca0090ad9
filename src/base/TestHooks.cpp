/*
 * Holds the hooks' values for the whole process: the setters store them, and the readers fall back
 * to the value the caller passes in while no hook is set.
 */
#include "base/TestHooks.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> waitDivisor{1};
// Unlike the atomics, these two function objects have no protection of their own: set them while
// no other thread reads them.
std::function<qint64(qint64)> fileSizeSource;
std::function<NativePath(const NativePath&)> pathResolver;
std::atomic<qint64> listingEntries{0};
std::atomic<qint64> listingBytes{0};
std::atomic<DurableReplaceDisk*> replaceDisk{nullptr};
} // namespace

namespace TestHooks {

void SetWaitDivisor(int divisor)
{
    // At least 1, so that ScaledMs() never divides by zero.
    waitDivisor = std::max(1, divisor);
}

int ScaledMs(int productMs)
{
    // With a divisor of 100, 30000 ms becomes 300, and 50 ms becomes 1 instead of 0.
    return std::max(1, productMs / waitDivisor.load());
}

void SetLocalFileSizeSource(std::function<qint64(qint64 actualSize)> source)
{
    fileSizeSource = std::move(source);
}

qint64 LocalFileSize(qint64 actualSize)
{
    return fileSizeSource ? fileSizeSource(actualSize) : actualSize;
}

void SetLocalPathResolver(std::function<NativePath(const NativePath&)> resolver)
{
    pathResolver = std::move(resolver);
}

NativePath ResolvedLocalPath(const NativePath& path)
{
    return pathResolver ? pathResolver(path) : path;
}

void SetListingBounds(qint64 entries, qint64 bytes)
{
    listingEntries = entries;
    listingBytes = bytes;
}

qint64 ListingEntryBound(qint64 productEntries)
{
    return listingEntries > 0 ? listingEntries.load() : productEntries;
}

qint64 ListingByteBound(qint64 productBytes)
{
    return listingBytes > 0 ? listingBytes.load() : productBytes;
}

void SetReplaceDisk(DurableReplaceDisk* disk)
{
    // Only the pointer is kept, so the disk must outlive its use here.
    replaceDisk.store(disk);
}

DurableReplaceDisk* ReplaceDisk()
{
    return replaceDisk.load();
}

} // namespace TestHooks
