#include "connection/SocketCore.h"

#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/UiLink.h"
#include "connection/Ipv4Address.h"
#include "platform/Socket.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <optional>

// A caller inside a call on an open connection; leaving may release the descriptors.
class SocketCore::Use {
public:
    explicit Use(SocketCore& core)
        : core_(core)
        , entered_(core.enter())
    {
    }
    ~Use()
    {
        if (entered_)
            core_.leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return entered_; }

private:
    SocketCore& core_;
    const bool entered_;
};

SocketCore::SocketCore(std::shared_ptr<UiLink> link, std::function<void()> disconnectNotice)
    : link_(std::move(link))
    , disconnectNotice_(std::move(disconnectNotice))
    , uiThread_(QThread::currentThread())
{
}

SocketCore::~SocketCore()
{
    std::lock_guard lock(mutex_);
    releaseDescriptorsLocked();
}

std::shared_ptr<SocketCore> SocketCore::successor() const
{
    auto next = std::make_shared<SocketCore>(link_, disconnectNotice_);
    std::lock_guard lock(mutex_);
    next->uiThread_ = uiThread_;
    next->errorThread_ = errorThread_;
    next->errorProc_ = errorProc_;
    return next;
}

void SocketCore::setErrorProc(ErrorProc proc)
{
    std::lock_guard lock(mutex_);
    errorThread_ = std::this_thread::get_id();
    errorProc_ = std::move(proc);
}

void SocketCore::detachNotice()
{
    link_->detach();
}

bool SocketCore::setTarget(const QString& address, int port)
{
    const std::optional<quint32> parsed = ParseIpv4Address(address);
    if (!parsed) {
        reportInvalidTarget(QStringLiteral("Invalid IP address '%1'").arg(address));
        return false;
    }
    if (port < 1 || port > 65535) {
        reportInvalidTarget(QStringLiteral("Port %1 is outside 1 to 65535").arg(port));
        return false;
    }
    qCDebug(halvorSocket, "target %s:%d", qPrintable(address), port);
    targetAddress_ = qToBigEndian(*parsed);
    targetPort_ = quint16(port);
    return true;
}

bool SocketCore::beginOpen()
{
    int code = 0;
    const char* failedApi = "";
    {
        std::lock_guard lock(mutex_);
        // A handler of the lookup or connecting notification may already have closed it.
        if (state_.load(std::memory_order_acquire) & ClosedBit)
            return false;
        code = Platform::CreateConnectionSocket(socket_, wake_, failedApi);
        if (code == 0) {
            descriptorsCreated_ = true;
            state_.fetch_add(UserUnit, std::memory_order_acq_rel); // the opener's own use
            state_.fetch_or(OpeningBit, std::memory_order_acq_rel);
        }
    }
    if (code != 0) {
        if (!(state_.fetch_or(ClosedBit, std::memory_order_acq_rel) & ClosedBit))
            reportCallFailure(code, failedApi);
        return false;
    }
    qCDebug(halvorSocket, "opening");
    code = Platform::StartConnect(socket_, targetAddress_, targetPort_);
    if (code != 0) {
        endFailedOpening(code, "connect");
        return false;
    }
    return true;
}

SocketCore::Opening SocketCore::continueOpen(int sliceMs)
{
    switch (waitFor(Platform::SocketWait::Writable, sliceMs)) {
    case Wait::TimedOut:
        return Opening::Pending;
    case Wait::Closed:
        endFailedOpening(0, "");
        return Opening::Failed;
    case Wait::Failed:
        endFailedOpening(Platform::LastSocketError(), "poll");
        return Opening::Failed;
    case Wait::Ready:
        break;
    }
    if (const int code = Platform::PendingError(socket_); code != 0) {
        endFailedOpening(code, "connect");
        return Opening::Failed;
    }
    return finishOpening() ? Opening::Open : Opening::Failed;
}

void SocketCore::abandonOpen()
{
    qCDebug(halvorSocket, "opening timed out");
    endFailedOpening(Platform::TimedOutCode(), "connect");
}

bool SocketCore::finishOpening()
{
    if (!Platform::SettleConnected(socket_)) {
        endFailedOpening(Platform::LastSocketError(), "fcntl");
        return false;
    }
    std::string address;
    int port = 0;
    if (!Platform::ReadPeer(socket_, address, port)) {
        endFailedOpening(Platform::LastSocketError(), "getpeername");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        peerAddress_ = QString::fromStdString(address);
        peerPort_ = port;
    }
    const unsigned before = state_.fetch_or(OpenBit, std::memory_order_acq_rel);
    qCDebug(halvorSocket, "open to %s:%d", address.c_str(), port);
    leave();
    return !(before & ClosedBit);
}

// Ends an opening that holds the opener's use. code 0, or a close by this side that came first,
// ends it silently: the one who closed it has nothing to be told.
void SocketCore::endFailedOpening(int code, const char* api)
{
    const unsigned before = state_.fetch_or(ClosedBit, std::memory_order_acq_rel);
    qCDebug(halvorSocket, "opening ended: %s",
            code != 0 ? qPrintable(SystemErrorText(code)) : "closed by this side");
    leave();
    if (code != 0 && !(before & ClosedBit))
        reportCallFailure(code, api);
}

bool SocketCore::isOpen() const
{
    return (state_.load(std::memory_order_acquire) & (OpenBit | ClosedBit)) == OpenBit;
}

bool SocketCore::isOpening() const
{
    return (state_.load(std::memory_order_acquire) & (OpeningBit | OpenBit | ClosedBit)) == OpeningBit;
}

bool SocketCore::close()
{
    unsigned before = 0;
    {
        std::lock_guard lock(mutex_);
        before = state_.fetch_or(ClosedBit, std::memory_order_acq_rel);
        if (before & ClosedBit)
            return false;
        if (descriptorsCreated_ && before >= UserUnit) // the last of them releases the descriptors
            Platform::WakeWaiters(socket_, wake_, !(before & ResetOnCloseBit));
        else
            releaseDescriptorsLocked();
    }
    const bool wasOpen = before & OpenBit;
    qCDebug(halvorSocket, "closed%s%s", wasOpen ? "" : " (was not open)",
            (before & ResetOnCloseBit) ? " with a reset" : "");
    if (wasOpen)
        notifyDisconnect();
    return wasOpen;
}

QString SocketCore::peerAddress() const
{
    std::lock_guard lock(mutex_);
    return peerAddress_;
}

int SocketCore::peerPort() const
{
    std::lock_guard lock(mutex_);
    return peerPort_;
}

QString SocketCore::lastFailure() const
{
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

bool SocketCore::waitReadable(int timeoutMs)
{
    const Use use(*this);
    return use && waitSucceeded(Platform::SocketWait::Readable, timeoutMs);
}

qint64 SocketCore::receive(char* buffer, qint64 count, int timeoutMs)
{
    const Use use(*this);
    if (!use || count <= 0)
        return 0;
    // Try first and wait only when nothing is there: while a stream flows, a read is one system call.
    for (;;) {
        const qint64 received = Platform::ReceiveNow(socket_, buffer, count);
        if (received >= 0)
            return received;
        const int code = Platform::LastSocketError();
        if (Platform::Interrupted(code))
            continue;
        if (!Platform::WouldBlock(code))
            return failedStreamCall("Read", code);
        if (!waitSucceeded(Platform::SocketWait::Readable, timeoutMs))
            return 0;
    }
}

qint64 SocketCore::send(const char* buffer, qint64 count, int timeoutMs)
{
    const Use use(*this);
    if (!use)
        return 0;
    qint64 sent = 0;
    while (sent < count) {
        const qint64 written = Platform::SendNow(socket_, buffer + sent, count - sent);
        if (written >= 0) {
            sent += written;
            continue;
        }
        const int code = Platform::LastSocketError();
        if (Platform::Interrupted(code))
            continue;
        if (!Platform::WouldBlock(code))
            return failedStreamCall("Write", code);
        if (!waitSucceeded(Platform::SocketWait::Writable, timeoutMs))
            return 0;
    }
    return count;
}

SocketCore::SendEnd SocketCore::finishSending(int drainMs)
{
    const Use use(*this);
    if (!use)
        return SendEnd::Closed;
    const QDeadlineTimer deadline(drainMs);
    qCDebug(halvorSocket, "end of sending, waiting up to %d ms for the peer's close", drainMs);
    if (!Platform::ShutdownSending(socket_)) {
        // A connection the peer has reset already cannot be shut down; its pending error says so.
        const int code = Platform::LastSocketError();
        const int pending = Platform::PendingError(socket_);
        return failedDrain(pending != 0 ? pending : code);
    }
    return drainUntilPeerCloses(deadline);
}

void SocketCore::setResetOnClose(bool on)
{
    // The bit first: a close that comes in between already leaves the shutdown out.
    qCDebug(halvorSocket, "reset on close: %s", on ? "on" : "off");
    if (on)
        state_.fetch_or(ResetOnCloseBit, std::memory_order_acq_rel);
    const Use use(*this);
    if (use)
        Platform::SetResetOnClose(socket_, on);
    if (!on)
        state_.fetch_and(~ResetOnCloseBit, std::memory_order_acq_rel);
}

bool SocketCore::peerReset() const
{
    return state_.load(std::memory_order_acquire) & PeerResetBit;
}

// Input left unread when the connection is closed makes the system reset it, and a reset may cost the
// peer data it has not taken yet; so what the peer still sends is read and dropped. A peer that
// neither closes nor stops talking ends the wait at the deadline like a silent one.
SocketCore::SendEnd SocketCore::drainUntilPeerCloses(const QDeadlineTimer& deadline)
{
    char discarded[4096];
    for (;;) {
        const qint64 received = Platform::ReceiveNow(socket_, discarded, sizeof discarded);
        if (received == 0)
            return awaitAcknowledgement(deadline);
        if (received > 0) {
            if (deadline.hasExpired())
                return SendEnd::Unconfirmed;
            continue;
        }
        const int code = Platform::LastSocketError();
        if (Platform::Interrupted(code))
            continue;
        if (!Platform::WouldBlock(code))
            return failedDrain(code);
        switch (waitFor(Platform::SocketWait::Readable, int(deadline.remainingTime()))) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return SendEnd::Unconfirmed;
        case Wait::Closed:
            return SendEnd::Closed;
        case Wait::Failed:
            reportCallFailure(Platform::LastSocketError(), "poll");
            return SendEnd::Unconfirmed;
        }
    }
}

// The peer's end of its stream may have left before our last bytes reached it (a peer that closes
// as soon as it has the request): those bytes then meet a closed socket and come back as a reset.
// So the close confirms the data only once the peer has acknowledged every byte, our end included.
SocketCore::SendEnd SocketCore::awaitAcknowledgement(const QDeadlineTimer& deadline)
{
    constexpr int LookIntervalMs = 5;
    for (;;) {
        if (const int code = Platform::PendingError(socket_); code != 0)
            return failedDrain(code);
        // Where the system cannot count the bytes in flight (Windows before 10 version 1703), the
        // peer's orderly close with no reset pending is taken as the confirmation: a reset that comes
        // back later for bytes it never took then goes unseen, and the transfer counts as ended. A
        // count the system keeps but could not read confirms nothing: the wait goes on to its deadline.
        const long long unacknowledged = Platform::UnacknowledgedBytes(socket_);
        if (unacknowledged == 0 || unacknowledged == Platform::NoCount)
            return SendEnd::Confirmed;
        if (deadline.hasExpired())
            return SendEnd::Unconfirmed;
        if (!pause(int(std::min<qint64>(LookIntervalMs, deadline.remainingTime()))))
            return SendEnd::Closed;
    }
}

// Waits ms unless this side closes the connection meanwhile; false then.
bool SocketCore::pause(int ms)
{
    Platform::PauseUnlessWoken(wake_, ms);
    return !(state_.load(std::memory_order_acquire) & ClosedBit);
}

SocketCore::SendEnd SocketCore::failedDrain(int code)
{
    if (state_.load(std::memory_order_acquire) & ClosedBit)
        return SendEnd::Closed;
    if (Platform::IsPeerReset(code)) {
        qCDebug(halvorSocket, "the peer reset the connection");
        state_.fetch_or(PeerResetBit, std::memory_order_acq_rel);
        return SendEnd::Reset;
    }
    failedStreamCall("Read", code);
    return SendEnd::Unconfirmed;
}

bool SocketCore::enter()
{
    const unsigned before = state_.fetch_add(UserUnit, std::memory_order_acquire);
    if ((before & (OpenBit | ClosedBit)) == OpenBit)
        return true;
    leave();
    return false;
}

void SocketCore::leave()
{
    const unsigned after = state_.fetch_sub(UserUnit, std::memory_order_acq_rel) - UserUnit;
    if ((after & ClosedBit) && after < UserUnit) {
        std::lock_guard lock(mutex_);
        releaseDescriptorsLocked();
    }
}

// A late caller that found the connection closed may get here after the last real user: the flag
// makes the release happen once.
void SocketCore::releaseDescriptorsLocked()
{
    if (!descriptorsCreated_ || descriptorsReleased_)
        return;
    Platform::CloseSocket(socket_);
    Platform::CloseWakeChannel(wake_);
    descriptorsReleased_ = true;
}

SocketCore::Wait SocketCore::waitFor(Platform::SocketWait wait, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int ready = Platform::WaitForSocket(socket_, wait, wake_, int(deadline.remainingTime()));
        if (state_.load(std::memory_order_acquire) & ClosedBit)
            return Wait::Closed;
        if (ready > 0)
            return Wait::Ready;
        if (ready == 0)
            return Wait::TimedOut;
        if (!Platform::Interrupted(Platform::LastSocketError()))
            return Wait::Failed;
    }
}

bool SocketCore::waitSucceeded(Platform::SocketWait wait, int timeoutMs)
{
    const Wait result = waitFor(wait, timeoutMs);
    if (result == Wait::TimedOut)
        qCDebug(halvorSocket, "no %s within %d ms",
                wait == Platform::SocketWait::Readable ? "data" : "room to send", timeoutMs);
    if (result == Wait::Failed)
        reportCallFailure(Platform::LastSocketError(), "poll");
    return result == Wait::Ready;
}

// A call that fails because this side closed the connection under it is no failure: the caller
// asked for the close and only sees the closed result.
qint64 SocketCore::failedStreamCall(const char* operation, int code)
{
    if (state_.load(std::memory_order_acquire) & ClosedBit)
        return 0;
    qCDebug(halvorSocket, "%s failed: %s", operation, qPrintable(SystemErrorText(code)));
    if (Platform::IsPeerReset(code))
        state_.fetch_or(PeerResetBit, std::memory_order_acq_rel);
    report(code, SystemErrorText(code),
           QStringLiteral("%1 error %2, %3")
               .arg(QLatin1String(operation), QString::number(code), SystemErrorText(code)));
    return 0;
}

void SocketCore::notifyDisconnect()
{
    if (QThread::currentThread() != uiThread_)
        link_->post(disconnectNotice_);
    else if (link_->attached())
        disconnectNotice_();
}

void SocketCore::reportInvalidTarget(const QString& text)
{
    report(Platform::InvalidArgumentCode(), text,
           callFailureText(text, Platform::InvalidArgumentCode(), "connect"));
}

void SocketCore::reportCallFailure(int code, const char* api)
{
    const QString text = SystemErrorText(code);
    report(code, text, callFailureText(text, code, api));
}

QString SocketCore::callFailureText(const QString& text, int code, const char* api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(text, QString::number(code), QLatin1String(api));
}

void SocketCore::report(int code, const QString& procText, const QString& raisedText)
{
    ErrorProc proc;
    {
        std::lock_guard lock(mutex_);
        lastFailure_ = procText;
        if (errorThread_ == std::this_thread::get_id())
            proc = errorProc_;
    }
    if (!proc)
        throw ESocketError(raisedText);
    proc(code, procText);
}
