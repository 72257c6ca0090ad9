/*
 * Runs the pyftpdlib script as a child process and learns its port from the first line it prints.
 * start() turns access and greeting into command-line options, then gathers stdout until that line
 * is complete, the child ends or the deadline passes. port_ is set only on success, errorText_
 * only on failure.
 */
#include "PyFtpServer.h"

#include <QDeadlineTimer>

namespace {
constexpr int StartTimeoutMs = 15000;

// pyftpdlib's permission letters: e change folder, l list, r download, a d f m w M T the changes.
const char* permissionsOf(PyFtpServer::Access access)
{
    switch (access) {
    case PyFtpServer::Access::ReadOnly:
        return "elr";
    case PyFtpServer::Access::NoDownload:
        return "el";
    case PyFtpServer::Access::NoListing:
        return "er";
    case PyFtpServer::Access::ReadWrite:
        // Leaves the switch for the return below it, which gives the full set of letters.
        break;
    }
    return "elradfmwMT";
}
} // namespace

PyFtpServer::~PyFtpServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(StartTimeoutMs);
}

bool PyFtpServer::start(const QString& root, Access access, Greeting greeting)
{
    QStringList arguments{QStringLiteral(HALVOR_PYFTPD_SCRIPT), QStringLiteral("--root"), root,
                          QStringLiteral("--perm"), QString::fromLatin1(permissionsOf(access))};
    if (greeting == Greeting::SingleLine)
        arguments << QStringLiteral("--single-line-banner");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    const QDeadlineTimer deadline(StartTimeoutMs);
    // Kept across reads, as one read may end inside the line: "LISTENING 21" followed by "21\n"
    // must give 2121, not 21.
    QByteArray output;
    while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        // The result is not needed: what has arrived is read either way, and the loop condition
        // notices an exit or the time-out.
        process_.waitForReadyRead(int(deadline.remainingTime()));
        output += process_.readAllStandardOutput();
        const qsizetype lineEnd = output.indexOf('\n');
        if (lineEnd < 0)
            continue;
        const QByteArray line = output.left(lineEnd).trimmed();
        bool ok = false;
        // Without the prefix ok stays false, so such a line ends in the error below.
        const uint port = line.startsWith("LISTENING ") ? line.mid(10).toUInt(&ok) : 0;
        if (ok && port > 0 && port <= 65535) {
            port_ = quint16(port);
            return true;
        }
        errorText_ = QStringLiteral("unexpected first line from pyftpdlib: ") + QString::fromLocal8Bit(line);
        return false;
    }
    errorText_ = QStringLiteral("pyftpdlib did not start: ") + process_.errorString();
    return false;
}
