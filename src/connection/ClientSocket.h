#pragma once

#include "connection/SocketCore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The control connection to the device: a blocking TCP client over the OS socket API.
//
// The UI thread opens it, runs the greeting wait on it and closes it; a worker streams the partition
// over it through a SocketStream and may be blocked in a wait or read when the UI thread closes it
// (Cancel). Qt's sockets belong to one thread, so this is our own thin class: the descriptor lives in
// a SocketCore shared with the stream wrappers, a close wakes every blocked wait or read at once, and
// the descriptor is released only when no thread uses it any more.
//
// Failed socket calls on the thread that installed an error procedure (the UI thread) call that
// procedure with the error code and its text and go on with the failed result; on any other thread
// they raise ESocketError.
class ClientSocket : public QObject {
    Q_OBJECT
public:
    using ErrorProc = std::function<void(int code, const QString& text)>;

    // How long the opening may take before it counts as failed.
    static constexpr int OpenTimeoutMs = 10000;

    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    QString Address; // numeric IPv4 address in dotted form; no host-name lookup is ever made
    int Port = 0;

    // Installs the error procedure of the calling thread (the UI thread).
    void setErrorProc(ErrorProc proc);

    // Opens the connection. Emits OnLookup, OnConnecting and, once open, OnConnect, all before it
    // returns. While the connection is being made the window keeps processing its events. Returns
    // false when the opening failed: an address that is no numeric IPv4 address, a port outside
    // 1 to 65535, a refusal, an unreachable peer, or no answer within OpenTimeoutMs; the error
    // procedure has then been called.
    bool open();

    // True from the moment the connection is open until it is closed by this side. A peer that closes
    // its side does not make this false.
    bool isOpen() const;

    // Closes the connection, from any thread. When it was open, OnDisconnect is emitted: inside this
    // call on the UI thread, queued to the UI thread from any other thread. Closing a closed socket
    // does nothing.
    void close();

    // The system's text of the last failure reported on the current connection (a failed opening's,
    // say), empty while none was.
    QString failureText() const;

    // The peer of the open connection, as the connection reports it.
    QString remoteAddress() const;
    int remotePort() const;

    // The shared connection state, for a SocketStream on this connection.
    std::shared_ptr<SocketCore> core() const;

signals:
    void OnLookup();
    void OnConnecting();
    void OnConnect();
    void OnDisconnect();
    // The socket layer's error notification (kind 0 to 5, code in and out); not raised in blocking
    // mode, kept for completeness of the handler table.
    void OnError(int errorEvent, int* errorCode);

private:
    std::shared_ptr<SocketCore> core_;
};

// The stream wrapper over an open ClientSocket: reads, writes and waits with a time-out. Usable from
// any thread; on the UI thread failures go to the error procedure, elsewhere they raise ESocketError
// ("Read error %d, %s" and "Write error %d, %s").
class SocketStream {
public:
    // Raises ESocketError("Socket must be in blocking mode") for a socket that is not open in
    // blocking mode.
    SocketStream(std::shared_ptr<SocketCore> core, int timeoutMs);

    // True when the connection became readable within timeoutMs (data waiting, or the peer closed);
    // false on time-out or when this side closed the connection.
    bool waitForData(int timeoutMs);
    // The count read; 0 when the peer has closed, the read timed out, or this side closed.
    qint64 read(char* buffer, qint64 count);
    // The count written (all of it), or 0 when the write did not complete within the time-out or
    // this side closed the connection.
    qint64 write(const char* buffer, qint64 count);
    // Ends the sending side in order and waits up to drainMs for the peer to close; how the peer took
    // it (see SocketCore::finishSending).
    SocketCore::SendEnd finishWriting(int drainMs);
    // See SocketCore::setResetOnClose and SocketCore::peerReset.
    void setResetOnClose(bool on);
    bool peerReset() const;
    bool connected() const;
    // Closes the connection (same as ClientSocket::close).
    void disconnect();

private:
    std::shared_ptr<SocketCore> core_;
    int timeoutMs_;
};
