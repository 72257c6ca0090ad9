#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

constexpr qint64 CopyBlockSize = qint64{1024} * 1024;

// Copies the file from to a new file to, block by block, calling betweenBlocks after each block, so
// that a copy of hundreds of megabytes on the UI thread can let the window have its turn. Like
// QFile::copy it never replaces an existing file and leaves no partial copy behind: false then.
bool CopyFileInSteps(const QString& from, const QString& to, const std::function<void()>& betweenBlocks);
// Removes the file, first shrinking it by RemoveStepSize at a time with betweenSteps after each step:
// the file system frees a large file's blocks on removal, which for hundreds of megabytes holds
// the window noticeably. False when the file could not be removed.
bool RemoveFileInSteps(const QString& path, const std::function<void()>& betweenSteps);

constexpr qint64 RemoveStepSize = qint64{64} * 1024 * 1024;
