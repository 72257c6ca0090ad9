#pragma once

#include <QByteArray>
#include <QString>

// Files for the FTP tests: reproducible content, written and read back whole.
namespace FtpTestFiles {

// size bytes of a fixed pseudo-random pattern, so that a shifted or lost block shows.
QByteArray patternBytes(qint64 size);
bool writeFile(const QString& path, const QByteArray& bytes);
// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace FtpTestFiles
