/*
 * Talks FTP over blocking sockets so that a test can run one step after the other without an event
 * loop. Bytes from the control connection gather in one buffer, from which complete replies are
 * cut one at a time, so what arrives early stays there for the next call. A transfer listens on a
 * port of its own, announces it with PORT, and then takes the opening reply, the data and the
 * closing reply in that order. Connecting and logging in come first.
 */
#include "FtpProbe.h"

#include <QDeadlineTimer>
#include <QTcpServer>

namespace {

constexpr int WaitMs = 10000;

QByteArray readUntilClosed(QTcpSocket& socket)
{
    QByteArray data;
    const QDeadlineTimer deadline(WaitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The result is not needed: when the peer closes, the state changes and ends the loop, and
        // the read after the loop fetches what came last.
        socket.waitForReadyRead(int(deadline.remainingTime()));
        data += socket.readAll();
    }
    return data + socket.readAll();
}

} // namespace

bool FtpProbe::connectTo(quint16 port, const QHostAddress& address)
{
    control.connectToHost(address, port);
    if (!control.waitForConnected(WaitMs))
        return false;
    greeting = readReply();
    return code(greeting) == 220;
}

bool FtpProbe::loginAnonymously()
{
    return code(command("USER anonymous")) == 331 && code(command("PASS ")) == 230;
}

QByteArray FtpProbe::command(const QByteArray& line)
{
    control.write(line + "\r\n");
    return readReply();
}

FtpProbe::Transfer FtpProbe::transfer(const QByteArray& line, const QByteArray& upload)
{
    Transfer result;
    QTcpServer listener;
    const QHostAddress own = control.localAddress();
    if (!listener.listen(own))
        return result;
    const quint32 host = own.toIPv4Address();
    const quint16 port = listener.serverPort();
    const QString hostAndPort = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                    .arg(host >> 24)
                                    .arg((host >> 16) & 0xff)
                                    .arg((host >> 8) & 0xff)
                                    .arg(host & 0xff)
                                    .arg(port >> 8)
                                    .arg(port & 0xff);
    if (code(command("PORT " + hostAndPort.toLatin1())) != 200)
        return result;
    // The simulator connects before it answers 150, so a 1xx means the connection is waiting.
    result.opening = command(line);
    if (code(result.opening) / 100 != 1 || !listener.waitForNewConnection(WaitMs))
        return result;
    QTcpSocket* data = listener.nextPendingConnection();
    result.dataPeer = data->peerAddress();
    // An empty upload selects receiving, so this method cannot send a file of zero bytes.
    if (upload.isEmpty()) {
        result.data = readUntilClosed(*data);
    } else {
        data->write(upload);
        data->disconnectFromHost();
        // The socket may already be closed here, and waiting for a disconnect is not allowed in
        // that state.
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(WaitMs);
    }
    result.closing = readReply();
    return result;
}

bool FtpProbe::controlClosed()
{
    return readUntilClosed(control).isEmpty() && control.state() == QAbstractSocket::UnconnectedState;
}

QByteArray FtpProbe::readReply()
{
    const QDeadlineTimer deadline(WaitMs);
    for (;;) {
        // The buffer is tried before the socket: two replies can arrive together, and waiting for
        // the second would then run into the time limit. An unfinished reply stays in the buffer.
        const QByteArray reply = takeCompleteReply();
        if (!reply.isEmpty() || deadline.hasExpired() ||
            !control.waitForReadyRead(int(deadline.remainingTime())))
            return reply;
    }
}

// RFC 959: "123-" opens a multi-line reply that the first line starting with "123 " ends.
QByteArray FtpProbe::takeCompleteReply()
{
    pending += control.readAll();
    if (pending.size() < 4)
        return {};
    // For "220-A\r\n220 B\r\n" this is "\r\n220 ", found at the end of the first line; the CR LF
    // searched behind it ends the reply. A single-line reply leaves it empty and ends at its first
    // CR LF.
    const QByteArray last = pending[3] == '-' ? "\r\n" + pending.left(3) + " " : QByteArray();
    const qsizetype lastStart = last.isEmpty() ? 0 : pending.indexOf(last);
    if (lastStart < 0)
        return {};
    const qsizetype end = pending.indexOf("\r\n", lastStart + last.size());
    if (end < 0)
        return {};
    const QByteArray reply = pending.left(end + 2);
    pending.remove(0, end + 2);
    return reply;
}
