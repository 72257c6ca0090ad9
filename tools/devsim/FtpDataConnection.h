#pragma once

#include "SocketReader.h"
#include "SocketWriter.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// One active-mode data connection: the sim connects to the address the peer announced with PORT,
// then either sends a device (LIST, RETR) or receives into one (STOR).
class FtpDataConnection : public QObject {
    Q_OBJECT
public:
    // localAddress: the address to send from; null for the system's choice.
    explicit FtpDataConnection(const QHostAddress& localAddress, QObject* parent = nullptr);

    void open(const QHostAddress& address, quint16 port);
    // source and sink become children of this connection.
    void send(QIODevice* source, const WritePacing& pacing);
    void receive(QIODevice* sink, qint64 bytesPerSecond);
    // Closes at once; no further signal.
    void abort();
    qint64 bytesMoved() const;

signals:
    void opened();
    void openFailed();
    // complete: everything was sent, or the peer closed after sending. False when the peer left early.
    void finished(bool complete);
    // The send limit was reached and the connection closed (a deliberate drop, no finished()).
    void dropped();

private:
    void onConnected();
    void onError();
    void onDisconnected();

    QHostAddress localAddress;
    QTcpSocket socket;
    QTimer connectTimer;
    SocketWriter* writer = nullptr;
    SocketReader* reader = nullptr;
    QIODevice* receivedInto = nullptr;
    bool everythingSent = false;
    bool dropping = false;
};
