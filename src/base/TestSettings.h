#pragma once

#include "base/NativePath.h"

#include <QString>

#include <functional>

// Settings that only the test suite and the benchmarks change. The product never touches them, so the
// program runs with its built-in values.
namespace TestSettings {

// Divides the product's long waits (greeting wait, stream time-out, silent waits) so that no test
// waits minutes. 1 in the product.
void setWaitDivisor(int divisor);
int scaledMs(int productMs);

// Replaces the network prefix that completes a dotless address at Connect. Empty in the product,
// which then uses DefaultNetworkPrefix.
void setNetworkPrefix(const QString& prefix);
QString networkPrefix(const QString& productPrefix);

// Replaces the size a restore takes for each local file it uploads, so that a test can give sizes no
// test file should have. Unset in the product, which takes the file's own size.
void setLocalFileSizeSource(std::function<qint64(qint64 actualSize)> source);
qint64 localFileSize(qint64 actualSize);

// Replaces how a save maps the local path of a file it downloads to the file actually written, so that
// a test can play a folder whose file system folds case (a FAT stick, an SMB share). Unset in the
// product: the path names its own file.
void setLocalPathResolver(std::function<NativePath(const NativePath&)> resolver);
NativePath resolvedLocalPath(const NativePath& path);

// Replaces the most entries and bytes a listing may hold (FtpListingReceiver), so that a test can pass
// them without sending a million lines. 0 or less: the product's bound, which the product always uses.
void setListingBounds(qint64 entries, qint64 bytes);
qint64 listingEntryBound(qint64 productEntries);
qint64 listingByteBound(qint64 productBytes);

} // namespace TestSettings
