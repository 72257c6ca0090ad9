#pragma once

#include "connection/ConnectionEndProbe.h"
#include "platform/Socket.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

class FtpControlChannel;
class QFile;
class QSocketNotifier;
class QTcpServer;

// The data connection of one active-mode FTP transfer: the client listens, the device connects.
//
// It listens only while a transfer is expected and takes exactly one connection, and only from the
// control connection's peer: any other connection is closed unread, so nobody else on the network
// can feed a listing or a download into the session or receive an upload. Once the device's
// connection is taken it stops listening. Its waits run on the control channel, so a session that
// ends or an Abort() stops them; failures are thrown as FtpStepFailure.
class FtpDataConnection : public QObject {
    Q_OBJECT
public:
    FtpDataConnection(FtpControlChannel& control, QObject* parent = nullptr);
    ~FtpDataConnection() override;

    // Listens on the control connection's local address at a free port this peer has not had lately.
    void listen();
    // The PORT command that announces the listener.
    QString portCommand() const;
    // Waits for the device's connection. False when the device sent a reply instead (it could
    // not open the connection, or its connection was refused here).
    bool waitForDevice(int timeoutMs);
    // Hands the data to sink in blocks of at most blockSize bytes until the device closes the connection.
    // Throws when the connection ended in a reset or an error instead: the data may be incomplete.
    void receive(qint64 blockSize, const std::function<void(const char* data, qint64 size)>& sink);
    // Sends the file in blocks of blockSize bytes, calling sent(size) after each, then ends this side
    // and waits for the device's close. Throws when the device reset the connection or it failed: the
    // device may not have taken the whole file.
    void send(QFile& file, qint64 blockSize, const std::function<void(qint64 size)>& sent);
    // Throws when the session ended or the transfer was aborted.
    void throwIfStopped() const;

    // The transfer in progress stops at its next step.
    void abort();
    // Stops listening and drops the connection at once, with a reset when it has not ended in order,
    // so that a device never takes a part of a file for the whole; ready for the next transfer.
    void close();
    bool isOpen() const;

private:
    QTcpSocket& socket() const;
    QTcpSocket& waitForSocket(const std::function<bool(const QTcpSocket&)>& ready);
    void requireOrderlyEnd(const QTcpSocket& data) const;
    void awaitDeviceEndAfterSending(QTcpSocket& data);
    void dropSendingEnd();
    void takePendingConnections();

    FtpControlChannel& control_;
    QTcpServer* server_;
    QHostAddress peer_;
    QPointer<QTcpSocket> connection_;
    // The connection of the transfer before. Whoever called close() may still be inside code that
    // holds the socket, so it goes at the next close(). deleteLater() would wait for the event loop
    // that runs the whole command: a save of thousands of files would pile them up in its queue,
    // which every event pass then runs through.
    std::unique_ptr<QTcpSocket> retired_;
    std::optional<ConnectionEndProbe> endProbe_;
    // An upload's connection after this side has ended its data: a descriptor of our own, because Qt
    // would close both directions at once and never see how the device ends its side.
    Platform::SocketHandle sendingEnd_ = Platform::NoSocket;
    std::unique_ptr<QSocketNotifier> sendingEndNotifier_;
    bool aborted_ = false;
    // A connection reached the listener already ended by a reset, before it could be taken.
    bool resetBeforeTaken_ = false;
};
