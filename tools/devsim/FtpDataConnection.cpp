#include "FtpDataConnection.h"

#include "platform/Socket.h"

namespace {
// A peer that announced a port but does not accept on it gets a 425 after this long.
constexpr int DataConnectTimeoutMs = 10000;
} // namespace

FtpDataConnection::FtpDataConnection(const QHostAddress& localAddress, quint16 localPort, QObject* parent)
    : QObject(parent)
    , localAddress(localAddress)
    , localPort(localPort)
{
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        socket.abort();
        emit openFailed();
    });
    connect(&socket, &QTcpSocket::connected, this, &FtpDataConnection::onConnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &FtpDataConnection::onError);
    connect(&socket, &QTcpSocket::disconnected, this, &FtpDataConnection::onDisconnected);
}

void FtpDataConnection::open(const QHostAddress& address, quint16 port)
{
    const bool fixedEnd = !localAddress.isNull() || localPort != 0;
    // Reusing the address lets a fixed port send again while its earlier connections linger in
    // TIME_WAIT; only a new connection to the very same peer port is then refused by the system.
    const QHostAddress from = localAddress.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : localAddress;
    if (fixedEnd && !socket.bind(from, localPort, QAbstractSocket::ReuseAddressHint)) {
        QTimer::singleShot(0, this, &FtpDataConnection::openFailed);
        return;
    }
    connectTimer.start(DataConnectTimeoutMs);
    socket.connectToHost(address, port);
}

void FtpDataConnection::send(QIODevice* source, const WritePacing& pacing, AtLimit atLimit)
{
    source->setParent(this);
    writer = new SocketWriter(&socket, source, pacing, this);
    connect(writer, &SocketWriter::sourceExhausted, this, [this] {
        everythingSent = true;
        socket.disconnectFromHost();
    });
    connect(writer, &SocketWriter::limitReached, this, [this, atLimit] {
        if (atLimit == AtLimit::ResetData) {
            resetAfterLastByte();
            return;
        }
        dropping = true;
        socket.disconnectFromHost();
    });
    writer->start();
}

void FtpDataConnection::receive(QIODevice* sink, qint64 bytesPerSecond)
{
    sink->setParent(this);
    receivedInto = sink;
    reader = new SocketReader(&socket, sink, ReadPacing{bytesPerSecond, -1}, this);
    reader->start(QByteArray());
}

void FtpDataConnection::abort()
{
    connectTimer.stop();
    socket.disconnect(this);
    socket.abort();
}

// The bytes sent so far reach the peer first; then a zero linger time turns the close into a reset
// (RST) instead of an orderly end (FIN).
void FtpDataConnection::resetAfterLastByte()
{
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(DataConnectTimeoutMs)) {
    }
    socket.disconnect(this);
    Platform::SetResetOnClose(Platform::SocketHandle(socket.socketDescriptor()), true);
    socket.abort();
    emit finished(true);
}

qint64 FtpDataConnection::bytesMoved() const
{
    return writer ? writer->bytesSent() : reader ? reader->bytesReceived() : 0;
}

void FtpDataConnection::onConnected()
{
    connectTimer.stop();
    emit opened();
}

void FtpDataConnection::onError()
{
    // Only a failed connect is handled here; a connection that was open ends through onDisconnected().
    if (!connectTimer.isActive())
        return;
    connectTimer.stop();
    emit openFailed();
}

void FtpDataConnection::onDisconnected()
{
    if (reader) {
        reader->drainRemaining();
        // Closed before the session reports the transfer complete, so the file is whole by then.
        receivedInto->close();
    }
    if (writer)
        writer->stop();
    if (dropping)
        emit dropped();
    else
        emit finished(everythingSent || reader != nullptr);
}
