/*
 * Subscribes to the client's signals and turns each into a short text that goes through record(),
 * which stores it and then calls the test's hook. The slots run directly inside the client's emit,
 * as log and client share a thread, so an answer written through a handled flag is there when the
 * emit returns.
 */
#include "FtpEventLog.h"

// The client becomes the parent and deletes the log with itself, so a log on the stack must be
// destroyed before its client.
FtpEventLog::FtpEventLog(FtpClient& client)
    : QObject(&client)
{
    // The slot keeps only the pointer to name, which therefore has to outlive the connection; the
    // string literals below do.
    const auto plain = [this, &client](auto signal, const char* name) {
        connect(&client, signal, this, [this, name] { record(QString::fromLatin1(name)); });
    };
    plain(&FtpClient::OnConnect, "Connect");
    plain(&FtpClient::OnDisconnect, "Disconnect");
    plain(&FtpClient::OnConnectionFailed, "ConnectionFailed");
    plain(&FtpClient::OnHostResolved, "HostResolved");
    plain(&FtpClient::OnTransactionStart, "TransactionStart");
    plain(&FtpClient::OnTransactionStop, "TransactionStop");
    plain(&FtpClient::OnPacketRecvd, "PacketRecvd");
    plain(&FtpClient::OnPacketSent, "PacketSent");
    // The flag is left as the client set it, here and in the two authentication signals.
    connect(&client, &FtpClient::OnInvalidHost, this,
            [this](bool*) { record(QStringLiteral("InvalidHost")); });
    connect(&client, &FtpClient::OnAuthenticationNeeded, this,
            [this](bool*) { record(QStringLiteral("AuthenticationNeeded")); });
    connect(&client, &FtpClient::OnAuthenticationFailed, this,
            [this](bool*) { record(QStringLiteral("AuthenticationFailed")); });
    // The answer is written before the event is recorded, so a hook that changes
    // handleConnectionRequired affects the next notification, not this one.
    connect(&client, &FtpClient::OnConnectionRequired, this, [this](bool* handled) {
        *handled = handleConnectionRequired;
        record(QStringLiteral("ConnectionRequired"));
    });
    connect(&client, &FtpClient::OnStatus, this,
            [this](const QString& status) { record(QStringLiteral("Status ") + status); });
    connect(&client, &FtpClient::OnError, this,
            [this](quint16, const QString&) { record(QStringLiteral("Error")); });
    connect(&client, &FtpClient::OnFailure, this, [this](bool* handled, int kind) {
        *handled = handleFailures;
        record(QStringLiteral("Failure %1").arg(kind));
    });
    connect(&client, &FtpClient::OnSuccess, this,
            [this](int kind) { record(QStringLiteral("Success %1").arg(kind)); });
    connect(&client, &FtpClient::OnUnSupportedFunction, this,
            [this](int kind) { record(QStringLiteral("UnSupportedFunction %1").arg(kind)); });
    connect(&client, &FtpClient::OnListItem, this, [this](const QString& line) {
        // Stored before the event is recorded, so that the hook already finds the line.
        listItems.append(line);
        record(QStringLiteral("ListItem"));
    });
}

// PacketRecvd, PacketRecvd, PacketSent, PacketRecvd becomes PacketRecvd, PacketSent, PacketRecvd:
// only neighbours are merged. Other events stay even when repeated, so a doubled Error still
// shows.
QStringList FtpEventLog::withRunsCollapsed() const
{
    QStringList collapsed;
    for (const QString& event : events) {
        const bool repeated = event.startsWith(QLatin1String("Packet")) || event == QLatin1String("ListItem");
        if (!repeated || collapsed.isEmpty() || collapsed.last() != event)
            collapsed.append(event);
    }
    return collapsed;
}

// The answers and the hook stay set, so a test can go on to its next operation with the same log.
void FtpEventLog::clear()
{
    events.clear();
    listItems.clear();
}

void FtpEventLog::record(const QString& event)
{
    events.append(event);
    if (onEvent)
        onEvent(event);
}
