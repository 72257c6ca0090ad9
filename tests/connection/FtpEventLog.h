#pragma once

#include "connection/FtpClient.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Records the client's notifications in order as short texts ("Connect", "Failure 8", "PacketRecvd")
// and answers their handled flags as the window does, so a test can compare what a receiver saw.
class FtpEventLog : public QObject {
    Q_OBJECT
public:
    explicit FtpEventLog(FtpClient& client);

    QStringList events;
    QStringList listItems;
    // The answers given through the handled flags of OnFailure and OnConnectionRequired.
    bool handleFailures = true;
    bool handleConnectionRequired = true;
    // Called after each recorded event, so a test can act in the middle of an operation.
    std::function<void(const QString& event)> onEvent;

    // The events with each run of packet or list-item notifications shown once, so that the order
    // is comparable whatever the number of packets.
    QStringList withRunsCollapsed() const;
    void clear();

private:
    void record(const QString& event);
};
