#pragma once

#include "connection/ConnectionEndProbe.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// Stands in for a stream device on 127.0.0.1: accepts one connection on a free port, records what
// the tool sends and sends what the test hands it. A peer that does not read lets the tool's writes
// back up until they block.
class LoopbackPeer : public QObject {
    Q_OBJECT
public:
    enum class Reading { Reads, Stalls };

    explicit LoopbackPeer(Reading reading = Reading::Reads);

    quint16 port() const { return server_.serverPort(); }
    bool accepted() const { return !socket_.isNull(); }
    // The connection has ended: the tool closed it (or this side did).
    bool ended() const { return ended_; }
    const QByteArray& received() const { return received_; }
    // The tool ended the connection with a reset, not in order.
    bool resetSeen() const;

    void send(const QByteArray& bytes);
    // Closes this side: the end of a partition stream.
    void close();

private:
    void accept();
    void readAvailable();

    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    Reading reading_;
    QByteArray received_;
    bool ended_ = false;
    // Until the connection ends: a peer that reads lets it go then, so that its close reaches the tool.
    std::unique_ptr<ConnectionEndProbe> probe_;
    bool reset_ = false;
};
