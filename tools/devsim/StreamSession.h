#pragma once

#include "SimOptions.h"
#include "SimSession.h"
#include "SocketReader.h"

#include <QByteArray>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

class SocketWriter;

// One connection of the simulated stream device: greeting, one request, then the partition stream out
// ("read ") or the restore data in ("write "), ended by a close.
class StreamSession : public SimSession {
    Q_OBJECT
public:
    StreamSession(QTcpSocket* socket, const StreamOptions& options, QObject* parent = nullptr);

    void start() override;
    bool stalled() const override;

private:
    enum class Phase { Greeting, AwaitingRequest, Sending, Receiving, Parked, Closing, Closed };

    void sendGreeting();
    void onReadyRead();
    void takeRequestBytes();
    void onRequestQuiet();
    void handleRequest(const QByteArray& request);
    void serveRead(const QByteArray& request);
    void receiveWrite(const QByteArray& request, const QByteArray& data);
    ReadPacing readPacing() const;
    void onReadingStopped();
    void onSendingDone();
    void close();
    void onDisconnected();
    void logRequest(const QByteArray& request) const;
    QString summary() const;

    QTcpSocket* socket;
    StreamOptions options;
    Phase phase = Phase::Greeting;
    QByteArray pending;
    QTimer requestQuietTimer;
    SocketWriter* writer = nullptr;
    SocketReader* reader = nullptr;
    QFile* receivedFile = nullptr;
};
