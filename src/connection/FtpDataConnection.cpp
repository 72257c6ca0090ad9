#include "connection/FtpDataConnection.h"

#include "base/Errors.h"
#include "base/EventPacer.h"
#include "connection/DataPortRange.h"
#include "connection/FtpControlChannel.h"
#include "connection/FtpStepFailure.h"
#include "platform/Socket.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>

#include <optional>
#include <utility>

namespace {

// An upload keeps at most this many blocks queued in the socket, so memory stays bounded for any
// file size while the socket never runs dry.
constexpr qint64 QueuedUploadBlocks = 4;
// Qt reads ahead of the receiver without bound: a device that sends faster than the window logs a
// listing would pile the data up in the socket. Beyond this, the device waits (TCP's flow control).
constexpr qint64 ReadAheadBytes = qint64{1024} * 1024;

bool isClosed(const QTcpSocket& socket)
{
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// A close that sends a reset instead of the end of the data: the device sees the transfer broken off.
void resetOnClose(Platform::SocketHandle descriptor)
{
    Platform::SetResetOnClose(descriptor, true);
}

// How the device ended its side so far: 0 for its orderly close, nothing while it has not, else the
// error (a reset, for one). Whatever it sends on an upload's connection means nothing and is passed
// over, one piece per look, so that the wait's time-out still holds.
std::optional<int> deviceEnd(Platform::SocketHandle descriptor)
{
    char scrap[4096];
    const long long count = Platform::ReceiveNow(descriptor, scrap, sizeof scrap);
    if (count > 0)
        return std::nullopt;
    if (count == 0)
        return 0;
    const int code = Platform::LastSocketError();
    if (Platform::WouldBlock(code) || Platform::Interrupted(code))
        return std::nullopt;
    return code;
}

} // namespace

FtpDataConnection::FtpDataConnection(FtpControlChannel& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , server_(new QTcpServer(this))
{
    server_->setProxy(QNetworkProxy::NoProxy);
    connect(server_, &QTcpServer::newConnection, this, &FtpDataConnection::takePendingConnections);
}

FtpDataConnection::~FtpDataConnection()
{
    dropSendingEnd();
}

void FtpDataConnection::listen()
{
    close();
    aborted_ = false;
    resetBeforeTaken_ = false;
    peer_ = control_.peerAddress();
    const QHostAddress local = control_.localAddress();
    const quint16 port = DataPortRange::shared().listenFor(peer_, [this, &local](quint16 wanted) {
        return server_->listen(local, wanted) ? server_->serverPort() : 0;
    });
    if (port == 0)
        throw FtpStepFailure{
            FtpFault::Local,
            QStringLiteral("FTP: cannot listen for the data connection: %1").arg(server_->errorString())};
}

QString FtpDataConnection::portCommand() const
{
    const quint32 address = server_->serverAddress().toIPv4Address();
    const quint16 port = server_->serverPort();
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff)
        .arg(port >> 8)
        .arg(port & 0xff);
}

bool FtpDataConnection::waitForDevice(int timeoutMs)
{
    control_.waitFor([this] { return connection_ || aborted_ || control_.hasReply(); }, timeoutMs,
                     QStringLiteral("data connection"));
    // A device that connects, sends and ends its data connection and then answers may have its answer
    // read before the connection is taken from the listener: the connection counts all the same.
    if (!connection_ && !aborted_ && server_->isListening()) {
        server_->waitForNewConnection(0);
        takePendingConnections();
    }
    if (!connection_ && resetBeforeTaken_)
        throw FtpStepFailure{FtpFault::Aborted, QStringLiteral("FTP: the device reset the data connection")};
    if (!connection_ && !aborted_)
        return false;
    socket();
    return true;
}

void FtpDataConnection::receive(qint64 blockSize, const std::function<void(const char*, qint64)>& sink)
{
    QByteArray block(blockSize, Qt::Uninitialized);
    // While data keeps arriving faster than the sink takes it, the waits return at once and would
    // never let the window have its turn.
    EventPacer pacer;
    for (;;) {
        QTcpSocket& data =
            waitForSocket([](const QTcpSocket& s) { return s.bytesAvailable() > 0 || isClosed(s); });
        // The device ends the data by closing the connection.
        if (data.bytesAvailable() == 0) {
            requireOrderlyEnd(data);
            return;
        }
        const qint64 count = data.read(block.data(), block.size());
        sink(block.constData(), count);
        pacer.step();
    }
}

void FtpDataConnection::send(QFile& file, qint64 blockSize, const std::function<void(qint64)>& sent)
{
    const auto requireOpen = [](const QTcpSocket& data) {
        if (data.state() != QAbstractSocket::ConnectedState)
            throw FtpStepFailure{FtpFault::Aborted,
                                 QStringLiteral("FTP: the device closed the data connection")};
    };
    // The device takes this side's close for the end of the file; the probe would hold it back.
    endProbe_.reset();
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        QTcpSocket& data = waitForSocket([blockSize](const QTcpSocket& s) {
            return s.bytesToWrite() < QueuedUploadBlocks * blockSize ||
                   s.state() != QAbstractSocket::ConnectedState;
        });
        requireOpen(data);
        const qint64 count = file.read(block.data(), block.size());
        if (count < 0)
            throw FtpStepFailure{
                FtpFault::Local,
                QStringLiteral("FTP: cannot read %1: %2").arg(file.fileName(), file.errorString())};
        if (count == 0)
            break;
        data.write(block.constData(), count);
        sent(count);
    }
    // The device takes the end of the data for the end of the file, so everything queued has to leave first.
    QTcpSocket& data = waitForSocket([](const QTcpSocket& s) {
        return s.bytesToWrite() == 0 || s.state() != QAbstractSocket::ConnectedState;
    });
    requireOpen(data);
    awaitDeviceEndAfterSending(data);
}

// Only the device's orderly close after our end of the data says that it took the file; a reset says
// it broke the file off, whatever it answers then.
void FtpDataConnection::awaitDeviceEndAfterSending(QTcpSocket& data)
{
    sendingEnd_ = Platform::DuplicateSocket(data.socketDescriptor());
    if (sendingEnd_ == Platform::NoSocket)
        throw FtpStepFailure{FtpFault::Local, QStringLiteral("FTP: cannot end the data connection: %1")
                                                  .arg(SystemErrorText(Platform::LastSocketError()))};
    // Qt lets go of its descriptor; the connection lives on in ours.
    data.abort();
    retired_.reset(connection_.data());
    connection_ = nullptr;
    Platform::ShutdownSending(sendingEnd_);
    sendingEndNotifier_ = std::make_unique<QSocketNotifier>(sendingEnd_, QSocketNotifier::Read);
    connect(sendingEndNotifier_.get(), &QSocketNotifier::activated, &control_, &FtpControlChannel::wake);
    std::optional<int> end;
    control_.waitFor(
        [&] {
            if (aborted_ || sendingEnd_ == Platform::NoSocket)
                return true;
            end = deviceEnd(sendingEnd_);
            return end.has_value();
        },
        QStringLiteral("end of the data connection"));
    control_.throwIfInterrupted();
    if (aborted_ || sendingEnd_ == Platform::NoSocket)
        throw FtpStepFailure{FtpFault::Aborted, QStringLiteral("FTP: the transfer was aborted")};
    if (Platform::IsPeerReset(*end))
        throw FtpStepFailure{FtpFault::Aborted, QStringLiteral("FTP: the device reset the data connection")};
    if (*end != 0)
        throw FtpStepFailure{
            FtpFault::Aborted,
            QStringLiteral("FTP: the data connection failed: %1").arg(SystemErrorText(*end))};
    // Both sides have ended in order: nothing is left to reset.
    sendingEndNotifier_.reset();
    Platform::CloseSocket(std::exchange(sendingEnd_, Platform::NoSocket));
}

void FtpDataConnection::dropSendingEnd()
{
    sendingEndNotifier_.reset();
    if (sendingEnd_ == Platform::NoSocket)
        return;
    resetOnClose(sendingEnd_);
    Platform::CloseSocket(std::exchange(sendingEnd_, Platform::NoSocket));
}

void FtpDataConnection::throwIfStopped() const
{
    socket();
}

void FtpDataConnection::abort()
{
    if (!isOpen())
        return;
    aborted_ = true;
    close();
    control_.wake();
}

void FtpDataConnection::close()
{
    server_->close();
    dropSendingEnd();
    if (connection_) {
        // Still open: the transfer did not end in order. The probe's descriptor, too, belongs to the
        // connection, so the reset goes out when the last of them closes.
        if (connection_->socketDescriptor() >= 0)
            resetOnClose(connection_->socketDescriptor());
        connection_->abort();
        retired_.reset(connection_.data());
        connection_ = nullptr;
    }
    endProbe_.reset();
}

bool FtpDataConnection::isOpen() const
{
    return server_->isListening() || connection_ || sendingEnd_ != Platform::NoSocket;
}

QTcpSocket& FtpDataConnection::socket() const
{
    control_.throwIfInterrupted();
    if (aborted_ || !connection_)
        throw FtpStepFailure{FtpFault::Aborted, QStringLiteral("FTP: the transfer was aborted")};
    return *connection_;
}

// Waits until ready() holds for the device's connection. The time-out counts from the last
// progress, not from the start, so a large file may take as long as it needs.
QTcpSocket& FtpDataConnection::waitForSocket(const std::function<bool(const QTcpSocket&)>& ready)
{
    control_.waitFor([&] { return aborted_ || !connection_ || ready(*connection_); }, QStringLiteral("data"));
    return socket();
}

void FtpDataConnection::requireOrderlyEnd(const QTcpSocket& data) const
{
    if (endProbe_ && endProbe_->wasReset())
        throw FtpStepFailure{FtpFault::Aborted, QStringLiteral("FTP: the device reset the data connection")};
    if (data.error() != QAbstractSocket::RemoteHostClosedError)
        throw FtpStepFailure{FtpFault::Aborted,
                             QStringLiteral("FTP: the data connection failed: %1").arg(data.errorString())};
}

void FtpDataConnection::takePendingConnections()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Reset before it was taken, a connection no longer knows its peer; only the device was told
        // where to connect, and such a connection carries nothing to take.
        if (!connection_ && socket->peerAddress().isNull())
            resetBeforeTaken_ = true;
        if (connection_ || !socket->peerAddress().isEqual(peer_, QHostAddress::ConvertV4MappedToIPv4)) {
            // Taken from the listener just now: nothing else holds it.
            socket->abort();
            delete socket;
            continue;
        }
        connection_ = socket;
        socket->setReadBufferSize(ReadAheadBytes);
        // Before Qt reads anything from it, so that no end of the connection can pass unseen.
        endProbe_.emplace(socket->socketDescriptor());
        server_->close();
        connect(socket, &QTcpSocket::readyRead, &control_, &FtpControlChannel::wake);
        connect(socket, &QTcpSocket::bytesWritten, &control_, &FtpControlChannel::wake);
        connect(socket, &QTcpSocket::stateChanged, &control_, &FtpControlChannel::wake);
        control_.wake();
    }
}
