#pragma once

#include "base/TestHookValues.h"

#include <functional>

// The test interface: what only the test suite, the benchmarks and the fuzzers change, so that no test
// waits minutes, sends a million lines or needs a disk that fails. No file of src/ or tools/ includes
// this header (tests/layout/include-rule checks it); the engine reads the values through
// base/TestHookValues.h, and without a hook set each is the product's own.
namespace TestHooks {

// Divides the product's long waits. 1, the product's, when not set.
void SetWaitDivisor(int divisor);

// Replaces the size a restore takes for each local file it uploads, so that a test can give sizes no
// test file should have. nullptr: the file's own size.
void SetLocalFileSizeSource(std::function<qint64(qint64 actualSize)> source);

// Replaces how a save maps the local path of a file it downloads to the file actually written, so that
// a test can play a folder whose file system folds case (a FAT stick, an SMB share). nullptr: the path
// names its own file.
void SetLocalPathResolver(std::function<NativePath(const NativePath&)> resolver);

// Replaces the most entries and bytes a listing may hold, so that a test can pass them without sending
// a million lines. 0 or less: the product's bound.
void SetListingBounds(qint64 entries, qint64 bytes);

// The disk every durable replace uses from now on, to watch the order of its steps or to make one of
// them fail; nullptr for the real one.
void SetReplaceDisk(DurableReplaceDisk* disk);

} // namespace TestHooks
