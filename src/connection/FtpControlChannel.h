#pragma once

#include "connection/FtpReply.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpSocket;

// The control connection of an FTP session: commands out, replies in, and the one place where the
// client waits.
//
// Waiting runs event passes (EventPass), so the window keeps painting and may close the session in the
// middle. Socket notifications only record what happened and wake the wait; every failed step is
// thrown as FtpStepFailure from the waiting frame, never from inside Qt's event delivery.
class FtpControlChannel : public QObject {
    Q_OBJECT
public:
    explicit FtpControlChannel(int replyTimeoutMs, QObject* parent = nullptr);

    void setReplyTimeout(int ms) { replyTimeoutMs_ = ms; }

    // Connects within the reply time-out. The address is a number: no name is ever looked up.
    void open(const QHostAddress& address, int port);
    bool isUp() const { return up_; }
    // Closes at once (no QUIT); true when the connection was up.
    bool close();
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;

    // Throws for a command that holds a line end; send() never sends one.
    // Commands are bytes: a name in them goes out exactly as the device listed it.
    static void requireSendable(QByteArrayView command);
    void send(const QByteArray& command);
    FtpReply readReply();
    bool hasReply() const { return replies_.hasReply(); }
    // The next reply that is not preliminary (1xx), after at most MaxPreliminaryReplies of them in
    // all (preliminariesSeen: those the caller already read for the same command).
    static constexpr int MaxPreliminaryReplies = 10;
    FtpReply readFinalReply(int preliminariesSeen = 0);
    FtpReply command(const QByteArray& command);

    // Runs the event loop until ready() holds. Throws when the connection ends or fails first, or
    // when timeoutMs pass without it.
    void waitFor(const std::function<bool()>& ready, int timeoutMs, const QString& what);
    void waitFor(const std::function<bool()>& ready, const QString& what)
    {
        waitFor(ready, replyTimeoutMs_, what);
    }
    // Bounds every wait of this channel, however short each is, until another deadline is set: a
    // device can answer each step just in time and still never finish. Forever by default.
    void setOverallDeadline(QDeadlineTimer deadline, int deadlineMs);

    // Lets a running waitFor() look at its condition again.
    void wake();
    void throwIfInterrupted() const;

signals:
    // The connection ended without close() from this side: the device closed it or it failed.
    void lost();
    // A socket error other than the device closing the connection.
    void failed(quint16 code, const QString& text);

private:
    void runEventsUntilWoken(const QDeadlineTimer& deadline);
    void onError();
    void onDisconnected();

    QTcpSocket* socket_;
    FtpReplyParser replies_;
    bool woken_ = false;
    int replyTimeoutMs_;
    QDeadlineTimer overall_{QDeadlineTimer::Forever};
    int overallMs_ = 0;
    // The sooner of the overall deadline and timeoutMs from now; *overall tells which.
    QDeadlineTimer deadlineFor(int timeoutMs, bool* overall) const;
    bool up_ = false;
    bool failed_ = false;
    QString errorText_;
};
