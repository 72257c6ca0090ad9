// The FTP client of the session with an FTP device.
//
// It is our own rather than a library because no well-kept FTP library speaks the dialect these
// devices expect while reporting what the window shows: the devices only do active mode (the client
// listens and announces itself with PORT), take the transfer type as "TYPE L 8", are sent "CWD " with
// an empty folder name to stay in their root, are asked SYST before the first LIST so that the
// listing can be parsed in the right style, and the window wants a notification for every packet
// that moves. Qt Network gives us the sockets; the protocol is the few functions below, the control
// connection (FtpControlChannel) and the data connection (FtpDataConnection).
//
// Each operation runs its steps one after the other; a step that cannot go on throws FtpStepFailure,
// which the operation turns into the notifications. The notifications of an operation are emitted
// from its own frame, never from inside a socket's signal, so an error raised by a receiver travels
// up to the operation's caller. Only OnError() and the OnDisconnect() of a connection that the device
// closed come when the socket reports them, as they may happen between operations.

#include "connection/FtpClient.h"

#include "base/Errors.h"
#include "base/EventPacer.h"
#include "base/LogCategories.h"
#include "base/NativePath.h"
#include "connection/FtpControlChannel.h"
#include "connection/FtpDataConnection.h"
#include "connection/FtpListingReceiver.h"
#include "connection/FtpReply.h"
#include "connection/FtpStepFailure.h"
#include "connection/Ipv4Address.h"

#include <QFile>
#include <QScopeGuard>

#include <functional>
#include <optional>

namespace {

// Data moves in blocks of this size: one file write and one packet notification each.
constexpr qint64 DataBlockSize = qint64{256} * 1024;
// Every listing line is logged; in smaller blocks the window gets its turn between them.
constexpr qint64 ListingBlockSize = qint64{8} * 1024;

std::optional<QByteArray> typeCommand(int mode)
{
    switch (mode) {
    case 1:
        return QByteArrayLiteral("TYPE A");
    case 2:
        return QByteArrayLiteral("TYPE I");
    case 3:
        return QByteArrayLiteral("TYPE L 8");
    default:
        return std::nullopt;
    }
}

FtpStepFailure refusal(const FtpReply& reply, const QByteArray& command)
{
    const FtpFault fault = reply.isUnknownCommand() ? FtpFault::Unsupported : FtpFault::Refused;
    const QString verb = QString::fromLatin1(command.split(' ').constFirst());
    return {fault, QStringLiteral("FTP %1: %2").arg(verb, reply.text()), reply.text()};
}

void requireCompletion(const FtpReply& reply, const QByteArray& command)
{
    if (!reply.isPositiveCompletion())
        throw refusal(reply, command);
}

// A transfer ends with 226 or 250, or with a refusal. Any other code cannot answer it: the device sent
// a reply nobody asked for, and its real answer is still to come.
void requireTransferEnd(const FtpReply& reply, const QByteArray& command)
{
    if (reply.code == 226 || reply.code == 250)
        return;
    if (reply.code >= 400)
        throw refusal(reply, command);
    const QString verb = QString::fromLatin1(command.split(' ').constFirst());
    const QString message = QStringLiteral("FTP %1: the reply %2 cannot end the transfer");
    throw FtpStepFailure{FtpFault::Garbled, message.arg(verb, reply.text()), reply.text()};
}

FtpStepFailure fileFailure(const NativePath& path, const char* verb, const QString& error)
{
    return {FtpFault::Local,
            QStringLiteral("FTP: cannot %1 %2: %3").arg(QLatin1String(verb), path.text(), error)};
}

} // namespace

class FtpClient::Private {
public:
    explicit Private(FtpClient* client);

    std::optional<FtpStepFailure> attempt(const std::function<void()>& body);
    void run(int kind, bool reportSuccess, const std::function<void()>& body);
    void report(int kind, const FtpStepFailure& failure);
    void disconnectSession();

    void readGreeting();
    void logIn();
    void learnSystem();

    void transfer(const QByteArray& command, const std::function<void()>& dataPhase,
                  const std::function<void()>& beforeStart = nullptr);
    void openTransfer(const QByteArray& command);
    void drainTransferAnswer();
    void receiveListing();

    FtpClient* q;
    FtpControlChannel* control;
    FtpDataConnection* data;
    int dataConnectTimeoutMs = DataConnectTimeoutMs;
    bool busy = false;
    // The transfer command was accepted and its final reply has not been read yet.
    bool transferAnswerDue = false;
    bool systemKnown = false;
    FtpListingStyle listingStyle = FtpListingStyle::Unix;
    FtpListing listing;
    qint64 bytesRecvd = 0;
    qint64 bytesSent = 0;
    QString failureReply;
    QString failureReason;
};

FtpClient::Private::Private(FtpClient* client)
    : q(client)
    , control(new FtpControlChannel(ReplyTimeoutMs, client))
    , data(new FtpDataConnection(*control, client))
{
    QObject::connect(control, &FtpControlChannel::lost, q, [this] {
        data->close();
        emit q->OnDisconnect();
    });
    QObject::connect(control, &FtpControlChannel::failed, q, &FtpClient::OnError);
}

// Runs the steps of an operation as busy; a failed step is returned, not raised.
std::optional<FtpStepFailure> FtpClient::Private::attempt(const std::function<void()>& body)
{
    busy = true;
    const auto notBusy = qScopeGuard([this] { busy = false; });
    try {
        body();
    } catch (const FtpStepFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Runs one operation: refuses re-entry and a closed session, and turns a failed step into the
// notifications. The final notification comes when the operation is no longer busy, so that its
// receiver may start the next operation.
void FtpClient::Private::run(int kind, bool reportSuccess, const std::function<void()>& body)
{
    if (busy) {
        report(kind, {FtpFault::Busy, QStringLiteral("The FTP client is busy with another operation")});
        return;
    }
    failureReply.clear();
    failureReason.clear();
    if (!control->isUp()) {
        bool handled = false;
        emit q->OnConnectionRequired(&handled);
        if (!handled)
            throw EFtpError(QStringLiteral("Not connected to an FTP server"));
        return;
    }
    if (const std::optional<FtpStepFailure> failure = attempt(body))
        report(kind, *failure);
    else if (reportSuccess)
        emit q->OnSuccess(kind);
}

void FtpClient::Private::report(int kind, const FtpStepFailure& failure)
{
    qCDebug(halvorFtp).noquote() << "step failed:" << failure.message;
    switch (failure.fault) {
    case FtpFault::SocketError:
        // OnError() was emitted when the socket failed; the caller gets the error itself.
        throw EFtpError(failure.message);
    case FtpFault::TimedOut:
    case FtpFault::Garbled:
        // A late or garbled reply would be taken for the answer to the next command.
        disconnectSession();
        break;
    case FtpFault::Unsupported:
        emit q->OnUnSupportedFunction(kind);
        break;
    default:
        break;
    }
    failureReply = failure.reply;
    failureReason = failure.message;
    bool handled = false;
    emit q->OnFailure(&handled, kind);
    if (!handled)
        throw EFtpError(failure.message);
}

void FtpClient::Private::disconnectSession()
{
    data->close();
    if (control->close())
        emit q->OnDisconnect();
}

void FtpClient::Private::readGreeting()
{
    // readFinalReply() passes over a 120 that announces a delay.
    const FtpReply greeting = control->readFinalReply();
    if (!greeting.isPositiveCompletion())
        throw FtpStepFailure{FtpFault::Refused, QStringLiteral("FTP greeting: %1").arg(greeting.text())};
}

void FtpClient::Private::logIn()
{
    if (q->UserID.isEmpty() || q->Password.isEmpty()) {
        bool handled = false;
        emit q->OnAuthenticationNeeded(&handled);
    }
    FtpReply reply = control->command("USER " + q->UserID.toLocal8Bit());
    // "PASS " and the password even when it is empty, command and argument separated as RFC 959
    // writes it; pyftpdlib and the devices take it as the empty password.
    if (reply.code == 331)
        reply = control->command("PASS " + q->Password.toLocal8Bit());
    if (reply.code == 530)
        throw FtpStepFailure{FtpFault::LoginRefused,
                             QStringLiteral("FTP login refused: %1").arg(reply.text())};
    if (!reply.isPositiveCompletion())
        throw FtpStepFailure{FtpFault::Refused, QStringLiteral("FTP login failed: %1").arg(reply.text())};
}

// The listing style follows the system type. A device that does not know SYST lists in the usual
// Unix style; that is no reason to fail its listing.
void FtpClient::Private::learnSystem()
{
    const FtpReply reply = control->command("SYST");
    listingStyle = reply.isPositiveCompletion() ? ListingStyleForSystem(reply.text()) : FtpListingStyle::Unix;
    systemKnown = true;
}

// One data transfer: PORT, the command, its preliminary reply and the device's data connection, then
// beforeStart, the transaction notifications around dataPhase, and the final reply. A failed step
// drops the data connection and still reads the final reply, so the next command gets its own.
void FtpClient::Private::transfer(const QByteArray& command, const std::function<void()>& dataPhase,
                                  const std::function<void()>& beforeStart)
{
    bytesRecvd = 0;
    bytesSent = 0;
    transferAnswerDue = false;
    // Also when an error raised by a receiver of a notification leaves the transfer.
    const auto dataClosed = qScopeGuard([this] { data->close(); });
    bool started = false;
    try {
        openTransfer(command);
        if (beforeStart)
            beforeStart();
        started = true;
        emit q->OnTransactionStart();
        dataPhase();
        data->close();
        qCDebug(halvorFtp, "data connection closed: %lld bytes in, %lld bytes out", bytesRecvd, bytesSent);
        started = false;
        emit q->OnTransactionStop();
        // The preliminary reply that opened the transfer counts.
        const FtpReply reply = control->readFinalReply(1);
        transferAnswerDue = false;
        requireTransferEnd(reply, command);
    } catch (const FtpStepFailure& failure) {
        data->close();
        if (started)
            emit q->OnTransactionStop();
        // After a time-out or a garbled reply the session is dropped anyway.
        if (failure.fault != FtpFault::TimedOut && failure.fault != FtpFault::Garbled)
            drainTransferAnswer();
        throw;
    }
}

void FtpClient::Private::openTransfer(const QByteArray& command)
{
    // Checked before PORT goes out, so that nothing at all is sent for such a name.
    FtpControlChannel::requireSendable(command);
    data->listen();
    requireCompletion(control->command(data->portCommand().toLatin1()), "PORT");
    control->send(command);
    const FtpReply reply = control->readReply();
    if (!reply.isPreliminary())
        throw refusal(reply, command);
    transferAnswerDue = true;
    if (!data->waitForDevice(dataConnectTimeoutMs)) {
        const FtpReply answer = control->readFinalReply(1);
        transferAnswerDue = false;
        // A completion without any data connection is no refusal, and no transfer either.
        if (answer.isPositiveCompletion())
            throw FtpStepFailure{FtpFault::Aborted,
                                 QStringLiteral("FTP: the device answered without a data connection: ") +
                                     answer.text(),
                                 answer.text()};
        throw refusal(answer, command);
    }
}

void FtpClient::Private::drainTransferAnswer()
{
    try {
        if (transferAnswerDue && control->isUp())
            control->readFinalReply(1);
    } catch (const FtpStepFailure&) {
        // The device did not finish its side in time; only a new session is in step with it again.
        disconnectSession();
    }
    transferAnswerDue = false;
}

// Every line is logged by the receiver of OnListItem, which may take longer than the data takes to
// arrive: the window handles its events between lines now and then, not only when the data pauses.
void FtpClient::Private::receiveListing()
{
    EventPacer pacer;
    FtpListingReceiver receiver(listingStyle, listing, [this, &pacer](const QString& shownLine) {
        // A receiver of the previous line, or the events since, may have ended the session.
        data->throwIfStopped();
        emit q->OnListItem(shownLine);
        pacer.step();
    });
    data->receive(ListingBlockSize, [this, &receiver](const char* bytes, qint64 size) {
        bytesRecvd += size;
        receiver.feed(QByteArrayView(bytes, size));
    });
    receiver.finish();
}

FtpClient::FtpClient(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

FtpClient::~FtpClient() = default;

void FtpClient::Connect()
{
    if (d->busy)
        throw EFtpError(QStringLiteral("The FTP client is busy with another operation"));
    d->disconnectSession();
    // Devices are reached by number only: no text here is ever handed to a name lookup.
    const std::optional<quint32> number = ParseIpv4Address(Host);
    if (!number) {
        bool handled = false;
        emit OnInvalidHost(&handled);
        throw EFtpError(QStringLiteral("FTP: %1 is no numeric IPv4 address").arg(Host));
    }
    const QHostAddress address(*number);
    std::optional<FtpStepFailure> failure = d->attempt([this, &address] {
        d->systemKnown = false;
        d->control->open(address, Port);
        emit OnControlOpen();
        d->readGreeting();
        d->logIn();
    });
    // A close during the last wait (Disconnect from the window) leaves the reply that was already
    // in: the login is still over.
    if (!failure && !d->control->isUp())
        failure =
            FtpStepFailure{FtpFault::Closed, QStringLiteral("FTP: the connection to the device was closed")};
    if (!failure) {
        emit OnConnect();
        return;
    }
    if (failure->fault == FtpFault::LoginRefused) {
        bool handled = false;
        emit OnAuthenticationFailed(&handled);
    }
    emit OnConnectionFailed();
    d->disconnectSession();
    throw EFtpError(failure->message);
}

void FtpClient::List()
{
    d->run(cmdList, true, [this] {
        d->listing.clear();
        // A listing that did not end in order names only some files, or none that exist: it is not
        // kept, nor the memory of an endless one.
        auto partial = qScopeGuard([this] { d->listing = FtpListing(); });
        if (!d->systemKnown)
            d->learnSystem();
        d->transfer("LIST", [this] { d->receiveListing(); });
        partial.dismiss();
    });
}

void FtpClient::Mode(int mode)
{
    d->run(cmdDoCommand, false, [this, mode] {
        const std::optional<QByteArray> command = typeCommand(mode);
        if (!command)
            throw FtpStepFailure{FtpFault::BadArgument, QStringLiteral("FTP: no transfer type %1").arg(mode)};
        const FtpReply reply = d->control->command(*command);
        if (reply.isPositiveCompletion())
            return;
        // "TYPE I" moves the same 8-bit bytes unchanged and every server knows it; a device that takes
        // neither would alter the files in ASCII mode.
        if (mode != 3)
            throw refusal(reply, *command);
        const QByteArray image = *typeCommand(2);
        requireCompletion(d->control->command(image), image);
    });
}

void FtpClient::ChangeDir(const QString& dirName)
{
    d->run(cmdChangeDir, true, [this, &dirName] {
        // Sent as given: the devices are sent "CWD " with an empty name to stay in their root
        // folder; pyftpdlib, too, takes it for its root ('250 "/" is the current directory.').
        const QByteArray command = "CWD " + dirName.toLocal8Bit();
        requireCompletion(d->control->command(command), command);
    });
}

void FtpClient::Download(const QByteArray& remoteFile, const NativePath& localFile)
{
    d->run(cmdDownload, true, [this, &remoteFile, &localFile] {
        QFile file;
        // Opened once the device has accepted RETR, so that a refused download leaves no empty file.
        const auto openFile = [&file, &localFile] {
            QString error;
            if (!localFile.open(file, QIODevice::WriteOnly | QIODevice::Truncate, &error))
                throw fileFailure(localFile, "write", error);
        };
        const auto receive = [this, &file, &localFile] {
            d->data->receive(DataBlockSize, [this, &file, &localFile](const char* bytes, qint64 size) {
                if (file.write(bytes, size) != size)
                    throw fileFailure(localFile, "write", file.errorString());
                d->bytesRecvd += size;
                emit OnPacketRecvd();
            });
            if (!file.flush())
                throw fileFailure(localFile, "write", file.errorString());
        };
        d->transfer("RETR " + remoteFile, receive, openFile);
    });
}

void FtpClient::Upload(const NativePath& localFile, const QByteArray& remoteFile)
{
    d->run(cmdUpload, true, [this, &remoteFile, &localFile] {
        QFile file;
        QString error;
        // Opened before STOR, so that an unreadable file never leaves an empty file on the device.
        if (!localFile.open(file, QIODevice::ReadOnly, &error))
            throw fileFailure(localFile, "read", error);
        const auto send = [this, &file] {
            d->data->send(file, DataBlockSize, [this](qint64 size) {
                d->bytesSent += size;
                emit OnPacketSent();
            });
        };
        d->transfer("STOR " + remoteFile, send);
    });
}

void FtpClient::Delete(const QByteArray& fileName)
{
    d->run(cmdDelete, true, [this, &fileName] {
        const QByteArray command = "DELE " + fileName;
        requireCompletion(d->control->command(command), command);
    });
}

qint64 FtpClient::BytesRecvd() const
{
    return d->bytesRecvd;
}

qint64 FtpClient::BytesSent() const
{
    return d->bytesSent;
}

bool FtpClient::Connected() const
{
    return d->control->isUp();
}

void FtpClient::Disconnect()
{
    d->disconnectSession();
}

void FtpClient::Abort()
{
    d->data->abort();
}

const QString& FtpClient::FailureReply() const
{
    return d->failureReply;
}

const QString& FtpClient::FailureReason() const
{
    return d->failureReason;
}

const FtpListing& FtpClient::FTPDirectoryList() const
{
    return d->listing;
}

void FtpClient::setDeadline(int deadlineMs)
{
    d->control->setOverallDeadline(
        deadlineMs > 0 ? QDeadlineTimer(deadlineMs) : QDeadlineTimer(QDeadlineTimer::Forever), deadlineMs);
}

void FtpClient::setTimeouts(int replyMs, int dataConnectMs)
{
    d->control->setReplyTimeout(replyMs > 0 ? replyMs : ReplyTimeoutMs);
    d->dataConnectTimeoutMs = dataConnectMs > 0 ? dataConnectMs : DataConnectTimeoutMs;
}
