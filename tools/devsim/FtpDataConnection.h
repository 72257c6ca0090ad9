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
    // What a send does once pacing.byteLimit bytes are out: close the data and the control connection,
    // or reset the data connection and report the transfer complete all the same.
    enum class AtLimit { DropSession, ResetData };

    // localAddress, localPort: the end to send from; null and 0 for the system's choice.
    FtpDataConnection(const QHostAddress& localAddress, quint16 localPort, QObject* parent = nullptr);

    void open(const QHostAddress& address, quint16 port);
    // source and sink become children of this connection.
    void send(QIODevice* source, const WritePacing& pacing, AtLimit atLimit);
    void receive(QIODevice* sink, qint64 bytesPerSecond);
    // Closes at once; no further signal.
    void abort();
    qint64 bytesMoved() const;

signals:
    void opened();
    void openFailed();
    // complete: everything was sent, or the peer closed after sending. False when the peer left early.
    void finished(bool complete);
    // The send limit of AtLimit::DropSession was reached and the connection closed (no finished()).
    void dropped();

private:
    void resetAfterLastByte();
    void onConnected();
    void onError();
    void onDisconnected();

    QHostAddress localAddress;
    quint16 localPort;
    QTcpSocket socket;
    QTimer connectTimer;
    SocketWriter* writer = nullptr;
    SocketReader* reader = nullptr;
    QIODevice* receivedInto = nullptr;
    bool everythingSent = false;
    bool dropping = false;
};
