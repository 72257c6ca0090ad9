#include "connection/SocketCore.h"

#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/UiLink.h"
#include "connection/Ipv4Address.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

// The OS layer of the control connection. A Winsock port replaces these helpers (closesocket,
// ioctlsocket, WSAGetLastError, a loopback socket pair as the wake-up channel, SD_SEND for SHUT_WR)
// and polls before each recv/send instead of passing MSG_DONTWAIT; the logic of the core stays as it
// is.
namespace {

constexpr int NoSignal = MSG_NOSIGNAL; // a peer that went away must not kill the program with SIGPIPE

int lastError()
{
    return errno;
}
bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}
bool interrupted(int code)
{
    return code == EINTR;
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::system_category().message(code).c_str());
}

// Creates the socket and the wake-up pipe, both non-blocking. Returns 0, or the error code with
// failedApi naming the call that failed; then nothing stays open.
int createDescriptors(int& socketFd, int& wakeRead, int& wakeWrite, const char*& failedApi)
{
    socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        failedApi = "socket";
        return lastError();
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int code = lastError();
        ::close(socketFd);
        failedApi = "pipe";
        return code;
    }
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    return 0;
}

int startConnect(int socketFd, quint32 address, quint16 port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return 0;
    const int code = lastError();
    return code == EINPROGRESS ? 0 : code;
}

int pendingError(int socketFd)
{
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        return lastError();
    return code;
}

bool setBlocking(int socketFd)
{
    const int flags = ::fcntl(socketFd, F_GETFL);
    return flags >= 0 && ::fcntl(socketFd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool readPeer(int socketFd, QString& address, int& port)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(socketFd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = QString::fromLatin1(text);
    port = ntohs(peer.sin_port);
    return true;
}

// Bytes sent that the peer has not acknowledged yet, -1 when the system does not tell. Winsock has
// no SIOCOUTQ: a port reads TCP_INFO_v0::BytesInFlight through SIO_TCP_INFO instead.
int unacknowledgedBytes(int socketFd)
{
    int count = 0;
    return ::ioctl(socketFd, SIOCOUTQ, &count) == 0 ? count : -1;
}

// A connection reset or broken by the peer, as a failed call reports it.
bool isPeerReset(int code)
{
    return code == ECONNRESET || code == EPIPE;
}

// The pipe is never drained: once written it stays readable, so every later wait ends at once too.
// Every call polls the pipe, so the pipe alone wakes them; the shutdown also tells the peer at once
// that the connection ends in order, which a close that is to reset the connection must not do.
void wakeWaiters(int socketFd, int wakeWrite, bool orderly)
{
    if (orderly)
        ::shutdown(socketFd, SHUT_RDWR);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
}

} // namespace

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
    targetAddress_ = htonl(*parsed);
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
        code = createDescriptors(socket_, wakeRead_, wakeWrite_, failedApi);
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
    code = startConnect(socket_, targetAddress_, targetPort_);
    if (code != 0) {
        endFailedOpening(code, "connect");
        return false;
    }
    return true;
}

SocketCore::Opening SocketCore::continueOpen(int sliceMs)
{
    switch (waitFor(POLLOUT, sliceMs)) {
    case Wait::TimedOut:
        return Opening::Pending;
    case Wait::Closed:
        endFailedOpening(0, "");
        return Opening::Failed;
    case Wait::Failed:
        endFailedOpening(lastError(), "poll");
        return Opening::Failed;
    case Wait::Ready:
        break;
    }
    if (const int code = pendingError(socket_); code != 0) {
        endFailedOpening(code, "connect");
        return Opening::Failed;
    }
    return finishOpening() ? Opening::Open : Opening::Failed;
}

void SocketCore::abandonOpen()
{
    qCDebug(halvorSocket, "opening timed out");
    endFailedOpening(ETIMEDOUT, "connect");
}

bool SocketCore::finishOpening()
{
    if (!setBlocking(socket_)) {
        endFailedOpening(lastError(), "fcntl");
        return false;
    }
    QString address;
    int port = 0;
    if (!readPeer(socket_, address, port)) {
        endFailedOpening(lastError(), "getpeername");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        peerAddress_ = address;
        peerPort_ = port;
    }
    const unsigned before = state_.fetch_or(OpenBit, std::memory_order_acq_rel);
    qCDebug(halvorSocket, "open to %s:%d", qPrintable(address), port);
    leave();
    return !(before & ClosedBit);
}

// Ends an opening that holds the opener's use. code 0, or a close by this side that came first,
// ends it silently: the one who closed it has nothing to be told.
void SocketCore::endFailedOpening(int code, const char* api)
{
    const unsigned before = state_.fetch_or(ClosedBit, std::memory_order_acq_rel);
    qCDebug(halvorSocket, "opening ended: %s",
            code != 0 ? qPrintable(systemText(code)) : "closed by this side");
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
            wakeWaiters(socket_, wakeWrite_, !(before & ResetOnCloseBit));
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
    return use && waitSucceeded(POLLIN, timeoutMs);
}

qint64 SocketCore::receive(char* buffer, qint64 count, int timeoutMs)
{
    const Use use(*this);
    if (!use || count <= 0)
        return 0;
    // Try first and wait only when nothing is there: while a stream flows, a read is one system call.
    for (;;) {
        const ssize_t received = ::recv(socket_, buffer, size_t(count), MSG_DONTWAIT);
        if (received >= 0)
            return received;
        const int code = lastError();
        if (interrupted(code))
            continue;
        if (!wouldBlock(code))
            return failedStreamCall("Read", code);
        if (!waitSucceeded(POLLIN, timeoutMs))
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
        const ssize_t written = ::send(socket_, buffer + sent, size_t(count - sent), MSG_DONTWAIT | NoSignal);
        if (written >= 0) {
            sent += written;
            continue;
        }
        const int code = lastError();
        if (interrupted(code))
            continue;
        if (!wouldBlock(code))
            return failedStreamCall("Write", code);
        if (!waitSucceeded(POLLOUT, timeoutMs))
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
    if (::shutdown(socket_, SHUT_WR) != 0) {
        // A connection the peer has reset already cannot be shut down; its pending error says so.
        const int code = lastError();
        const int pending = pendingError(socket_);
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
    if (use) {
        const linger option{on ? 1 : 0, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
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
        const ssize_t received = ::recv(socket_, discarded, sizeof discarded, MSG_DONTWAIT);
        if (received == 0)
            return awaitAcknowledgement(deadline);
        if (received > 0) {
            if (deadline.hasExpired())
                return SendEnd::Unconfirmed;
            continue;
        }
        const int code = lastError();
        if (interrupted(code))
            continue;
        if (!wouldBlock(code))
            return failedDrain(code);
        switch (waitFor(POLLIN, int(deadline.remainingTime()))) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return SendEnd::Unconfirmed;
        case Wait::Closed:
            return SendEnd::Closed;
        case Wait::Failed:
            reportCallFailure(lastError(), "poll");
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
        if (const int code = pendingError(socket_); code != 0)
            return failedDrain(code);
        if (unacknowledgedBytes(socket_) == 0)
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
    pollfd wake{wakeRead_, POLLIN, 0};
    ::poll(&wake, 1, ms);
    return !(state_.load(std::memory_order_acquire) & ClosedBit);
}

SocketCore::SendEnd SocketCore::failedDrain(int code)
{
    if (state_.load(std::memory_order_acquire) & ClosedBit)
        return SendEnd::Closed;
    if (isPeerReset(code)) {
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
    ::close(socket_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    descriptorsReleased_ = true;
}

SocketCore::Wait SocketCore::waitFor(short events, int timeoutMs)
{
    pollfd watched[2] = {{socket_, events, 0}, {wakeRead_, POLLIN, 0}};
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int ready = ::poll(watched, 2, int(deadline.remainingTime()));
        if (state_.load(std::memory_order_acquire) & ClosedBit)
            return Wait::Closed;
        if (ready > 0)
            return Wait::Ready;
        if (ready == 0)
            return Wait::TimedOut;
        if (!interrupted(lastError()))
            return Wait::Failed;
    }
}

bool SocketCore::waitSucceeded(short events, int timeoutMs)
{
    const Wait result = waitFor(events, timeoutMs);
    if (result == Wait::TimedOut)
        qCDebug(halvorSocket, "no %s within %d ms", (events & POLLIN) ? "data" : "room to send", timeoutMs);
    if (result == Wait::Failed)
        reportCallFailure(lastError(), "poll");
    return result == Wait::Ready;
}

// A call that fails because this side closed the connection under it is no failure: the caller
// asked for the close and only sees the closed result.
qint64 SocketCore::failedStreamCall(const char* operation, int code)
{
    if (state_.load(std::memory_order_acquire) & ClosedBit)
        return 0;
    qCDebug(halvorSocket, "%s failed: %s", operation, qPrintable(systemText(code)));
    if (isPeerReset(code))
        state_.fetch_or(PeerResetBit, std::memory_order_acq_rel);
    report(code, systemText(code),
           QStringLiteral("%1 error %2, %3")
               .arg(QLatin1String(operation), QString::number(code), systemText(code)));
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
    report(EINVAL, text, callFailureText(text, EINVAL, "connect"));
}

void SocketCore::reportCallFailure(int code, const char* api)
{
    const QString text = systemText(code);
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
