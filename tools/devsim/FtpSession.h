/*
 * Holds the state of one FTP session and the handlers that work on it. Input moves from lineBuffer
 * through parse into queue, and execute picks the handler. Login state, data target and running
 * transfer together decide how a command is answered.
 */
#pragma once

#include "FtpDirectory.h"
#include "FtpListingFormatter.h"
#include "SimOptions.h"
#include "SimSession.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <functional>
#include <optional>

class FtpDataConnection;

// The control connection of the simulated FTP device: anonymous login, active-mode transfers only,
// one transfer at a time. Commands that arrive during a transfer wait for its end, except ABOR.
class FtpSession : public SimSession {
    Q_OBJECT
public:
    FtpSession(QTcpSocket* control, const FtpOptions& options, QObject* parent = nullptr);

    void start() override;

private:
    struct Command {
        // Upper case, as the handler table expects.
        QByteArray verb;
        QString argument;
    };
    struct DataTarget {
        QHostAddress address;
        quint16 port = 0;
    };
    using Handler = void (FtpSession::*)(const QString& argument);

    static const QHash<QByteArray, Handler>& handlers();
    static Command parse(QByteArray line);

    void onReadyRead();
    void runQueuedCommands();
    void execute(const Command& command);
    void reply(const QString& text);

    void user(const QString& name);
    void pass(const QString& password);
    void syst(const QString&);
    void type(const QString& type);
    void cwd(const QString& folder);
    void pwd(const QString&);
    void port(const QString& hostAndPort);
    void pasv(const QString&);
    void list(const QString& argument);
    void retr(const QString& name);
    void stor(const QString& name);
    void dele(const QString& name);
    void abor(const QString&);
    void noop(const QString&);
    void quit(const QString&);

    void startTransfer(const QString& description, const std::function<void(FtpDataConnection*)>& onOpened);
    QHostAddress dataConnectionAddress() const;
    void finishTransfer(const QString& replyText);
    void dropConnections();
    void onControlDisconnected();

    QTcpSocket* control;
    // The session's own copy, so it does not depend on the caller's object staying alive.
    FtpOptions options;
    FtpDirectory directory;
    FtpListingFormatter formatter;
    // Bytes received after the last complete line.
    QByteArray lineBuffer;
    QList<Command> queue;
    // Set or cleared by USER and required by PASS.
    bool anonymousUserGiven = false;
    bool loggedIn = false;
    // Never goes back to false; from then on no queued command runs.
    bool closing = false;
    // Filled by an accepted PORT and emptied once a transfer has been started with it.
    std::optional<DataTarget> dataTarget;
    // Null when no transfer is running, which is what lets the queue proceed.
    FtpDataConnection* transfer = nullptr;
    // Used only for log lines.
    QString transferDescription;
};
