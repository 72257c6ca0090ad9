#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

constexpr qint64 CopyBlockSize = 1024 * 1024;

// Copies the file from to a new file to, block by block, calling betweenBlocks after each block, so
// that a copy of hundreds of megabytes on the UI thread can let the window have its turn. Like
// QFile::copy it never replaces an existing file and leaves no partial copy behind: false then.
bool CopyFileInSteps(const QString& from, const QString& to, const std::function<void()>& betweenBlocks);
