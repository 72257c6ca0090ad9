#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// Watches what the system holds unread for a socket that is no longer read, and tells once that queue
// has stopped growing: the peer has handed over all it will send for now.
class InboundQuietWatch : public QObject {
    Q_OBJECT
public:
    explicit InboundQuietWatch(QTcpSocket* socket, QObject* parent = nullptr);

    void start();

signals:
    void quiet();

private:
    void check();
    qint64 queuedBytes() const;

    QTcpSocket* socket;
    QTimer pollTimer;
    qint64 lastQueued = -1;
    int unchangedPolls = 0;
};
