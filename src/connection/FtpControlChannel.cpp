#include "connection/FtpControlChannel.h"

#include "base/DeviceText.h"
#include "base/EventPass.h"
#include "base/LogCategories.h"

#include "connection/FtpStepFailure.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A command as the trace shows it: the password never appears in it.
QString Traced(const QByteArray& command)
{
    if (command.startsWith("PASS "))
        return QStringLiteral("PASS ****");
    return DeviceText(command);
}

QString Traced(const FtpReply& reply)
{
    return reply.lines.join(QStringLiteral(" | "));
}

} // namespace

FtpControlChannel::FtpControlChannel(int replyTimeoutMs, QObject* parent)
    : QObject(parent)
    , socket_(new QTcpSocket(this))
    , replyTimeoutMs_(replyTimeoutMs)
{
    // A proxy would mean a name lookup and a detour; the device is always reached directly.
    socket_->setProxy(QNetworkProxy::NoProxy);
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        replies_.feed(socket_->readAll());
        wake();
    });
    connect(socket_, &QTcpSocket::stateChanged, this, &FtpControlChannel::wake);
    connect(socket_, &QTcpSocket::errorOccurred, this, &FtpControlChannel::onError);
    connect(socket_, &QTcpSocket::disconnected, this, &FtpControlChannel::onDisconnected);
}

void FtpControlChannel::open(const QHostAddress& address, int port)
{
    if (port < 1 || port > 65535)
        throw FtpStepFailure{FtpFault::Refused, QStringLiteral("FTP connect: invalid port %1").arg(port)};
    close();
    replies_.reset();
    failed_ = false;
    qCDebug(halvorFtp, "connecting to %s:%d", qPrintable(address.toString()), port);
    socket_->connectToHost(address, quint16(port));
    bool overall = false;
    const QDeadlineTimer deadline = deadlineFor(replyTimeoutMs_, &overall);
    while (socket_->state() != QAbstractSocket::ConnectedState) {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            qCDebug(halvorFtp, "connect failed: %s", qPrintable(socket_->errorString()));
            throw FtpStepFailure{FtpFault::Refused,
                                 QStringLiteral("FTP connect: %1").arg(socket_->errorString())};
        }
        if (deadline.hasExpired()) {
            qCDebug(halvorFtp, "connect timed out");
            socket_->abort();
            throw FtpStepFailure{
                FtpFault::TimedOut,
                QStringLiteral("FTP connect: no answer from %1:%2").arg(address.toString()).arg(port)};
        }
        runEventsUntilWoken(deadline);
    }
    up_ = true;
    qCDebug(halvorFtp, "connected");
}

bool FtpControlChannel::close()
{
    const bool wasUp = up_;
    if (wasUp)
        qCDebug(halvorFtp, "closing the control connection");
    up_ = false;
    socket_->abort();
    wake();
    return wasUp;
}

QHostAddress FtpControlChannel::localAddress() const
{
    return socket_->localAddress();
}

QHostAddress FtpControlChannel::peerAddress() const
{
    return socket_->peerAddress();
}

// A line end inside an argument would end the command early and start another one, so such a
// command is never sent.
void FtpControlChannel::requireSendable(QByteArrayView command)
{
    if (command.contains('\r') || command.contains('\n'))
        throw FtpStepFailure{FtpFault::BadArgument,
                             QStringLiteral("FTP: a name holds a line end and was not sent")};
}

void FtpControlChannel::send(const QByteArray& command)
{
    requireSendable(command);
    throwIfInterrupted();
    // A reply that came before the command went out cannot answer it (a device may add a line
    // unasked); passing over it keeps commands and replies in step.
    while (replies_.hasReply()) {
        const FtpReply stray = replies_.takeReply();
        qCDebug(halvorFtp).noquote() << "passed over:" << Traced(stray);
    }
    qCDebug(halvorFtp).noquote() << "sent:" << Traced(command);
    socket_->write(command + "\r\n");
}

FtpReply FtpControlChannel::readReply()
{
    waitFor([this] { return replies_.hasReply(); }, QStringLiteral("reply"));
    FtpReply reply = replies_.takeReply();
    qCDebug(halvorFtp).noquote() << "received:" << Traced(reply);
    return reply;
}

FtpReply FtpControlChannel::readFinalReply(int preliminariesSeen)
{
    FtpReply reply = readReply();
    for (int seen = preliminariesSeen; reply.isPreliminary(); reply = readReply())
        if (++seen > MaxPreliminaryReplies)
            throw FtpStepFailure{FtpFault::Garbled,
                                 QStringLiteral("FTP: more than %1 preliminary replies to one command")
                                     .arg(MaxPreliminaryReplies)};
    return reply;
}

FtpReply FtpControlChannel::command(const QByteArray& command)
{
    send(command);
    return readFinalReply();
}

void FtpControlChannel::waitFor(const std::function<bool()>& ready, int timeoutMs, const QString& what)
{
    bool overall = false;
    const QDeadlineTimer deadline = deadlineFor(timeoutMs, &overall);
    while (!ready()) {
        throwIfInterrupted();
        if (deadline.hasExpired()) {
            qCDebug(halvorFtp, "timed out waiting for a %s", qPrintable(what));
            throw FtpStepFailure{
                FtpFault::TimedOut,
                overall ? QStringLiteral("FTP: the device did not finish within %1 ms").arg(overallMs_)
                        : QStringLiteral("FTP: no %1 from the device within %2 ms").arg(what).arg(timeoutMs)};
        }
        runEventsUntilWoken(deadline);
    }
}

void FtpControlChannel::setOverallDeadline(QDeadlineTimer deadline, int deadlineMs)
{
    overall_ = deadline;
    overallMs_ = deadlineMs;
}

QDeadlineTimer FtpControlChannel::deadlineFor(int timeoutMs, bool* overall) const
{
    const QDeadlineTimer own(timeoutMs);
    *overall = overall_ < own;
    return *overall ? overall_ : own;
}

void FtpControlChannel::wake()
{
    woken_ = true;
}

void FtpControlChannel::throwIfInterrupted() const
{
    if (failed_)
        throw FtpStepFailure{FtpFault::SocketError, errorText_};
    if (!up_)
        throw FtpStepFailure{FtpFault::Closed,
                             QStringLiteral("FTP: the connection to the device was closed")};
    if (replies_.failed())
        throw FtpStepFailure{FtpFault::Garbled,
                             QStringLiteral("FTP: the device sent something that is no FTP reply")};
}

void FtpControlChannel::runEventsUntilWoken(const QDeadlineTimer& deadline)
{
    // Each pass waits for the next event; the timer's is the last one this wait takes. The caller
    // looks at the deadline again: a timer in whole milliseconds may come just before it.
    bool due = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&due] { due = true; });
    timer.start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
    woken_ = false;
    while (!woken_ && !due)
        EventPass::Run(EventWait::ForMore);
}

// A close by the device is no error of its own (onDisconnected() reports it), and an error while
// the connection is being made is the failure of open().
void FtpControlChannel::onError()
{
    if (up_ && socket_->error() != QAbstractSocket::RemoteHostClosedError) {
        qCDebug(halvorFtp, "control connection failed: %s", qPrintable(socket_->errorString()));
        failed_ = true;
        errorText_ = socket_->errorString();
        emit failed(quint16(socket_->error()), errorText_);
    }
    wake();
}

void FtpControlChannel::onDisconnected()
{
    if (close()) {
        qCDebug(halvorFtp, "the device closed the control connection");
        emit lost();
    }
}
