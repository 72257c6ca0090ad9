#pragma once

#include <QByteArray>
#include <QString>

// Content for the FTP tests: reproducible, so that a shifted or lost block shows.
namespace FtpTestFiles {

// size bytes of a fixed pseudo-random pattern, so that a shifted or lost block shows.
QByteArray patternBytes(qint64 size);

} // namespace FtpTestFiles
