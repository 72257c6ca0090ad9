#pragma once

#include <QString>

// Bringing what was written to the disk: a file's data, and a folder's entries (a new name, a rename),
// without which a power loss may bring back the folder as it was. Each returns the empty text, or the
// system's text of its failure. What each system can promise: platform/Files.h.
QString FlushDescriptor(int descriptor);
QString FlushFile(const QString& path);
QString FlushFolder(const QString& path);
