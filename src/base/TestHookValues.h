#pragma once

#include "base/NativePath.h"

#include <QtGlobal>

class DurableReplaceDisk;

// The values the test hooks stand in for, as the engine reads them. Each gives the product's own value
// unless a test or a benchmark has set a hook through base/TestHooks.h, which src/ and tools/ never
// include: so the program always runs with its built-in values.
namespace TestHooks {

// A long wait of the product (greeting wait, stream time-out, silent waits), divided by the wait
// divisor so that no test waits minutes.
int ScaledMs(int productMs);

// The size a restore takes for a local file it uploads: the file's own size.
qint64 LocalFileSize(qint64 actualSize);

// The file a save writes for the local path of a file it downloads: the path's own file.
NativePath ResolvedLocalPath(const NativePath& path);

// The most entries and bytes a listing may hold (FtpListingReceiver): the product's bounds.
qint64 ListingEntryBound(qint64 productEntries);
qint64 ListingByteBound(qint64 productBytes);

// The disk a durable replace flushes and renames on: nullptr for the real one. Only held here.
DurableReplaceDisk* ReplaceDisk();

} // namespace TestHooks
