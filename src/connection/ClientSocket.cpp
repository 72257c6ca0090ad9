#include "connection/ClientSocket.h"

#include "base/Errors.h"
#include "base/EventPass.h"
#include "base/TestHookValues.h"
#include "base/UiLink.h"
#include "connection/SocketCore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>

namespace {

// Guards the core_ pointer of every ClientSocket: open() replaces it on the UI thread while close()
// may read it on a worker. Held only to copy or swap the pointer, never during a socket call.
std::mutex coreSlotMutex;

// Short enough that the window answers at once while a connect is pending.
constexpr int OpenPollSliceMs = 20;

bool waitUntilOpen(SocketCore& core)
{
    const QDeadlineTimer deadline(TestHooks::ScaledMs(ClientSocket::OpenTimeoutMs));
    for (;;) {
        const int sliceMs = int(std::min<qint64>(OpenPollSliceMs, deadline.remainingTime()));
        switch (core.continueOpen(sliceMs)) {
        case SocketCore::Opening::Open:
            return true;
        case SocketCore::Opening::Failed:
            return false;
        case SocketCore::Opening::Pending:
            break;
        }
        if (deadline.hasExpired()) {
            core.abandonOpen();
            return false;
        }
        EventPass::Run();
    }
}

} // namespace

ClientSocket::ClientSocket(QObject* parent)
    : QObject(parent)
    , core_(std::make_shared<SocketCore>(UiLink::create(this), [this] { emit OnDisconnect(); }))
{
}

// A worker may still hold a stream on the connection and close it later; by then this object is
// gone, so its notification must be dropped. The connection itself ends when its last holder lets go.
ClientSocket::~ClientSocket()
{
    core()->detachNotice();
}

void ClientSocket::setErrorProc(ErrorProc proc)
{
    core()->setErrorProc(std::move(proc));
}

// Each opening gets a fresh core, so that a stream a worker still holds on the previous connection
// never reaches this one. Address and port are checked before anything is sent: a failure there is
// reported with EINVAL and the texts "Invalid IP address '...'" or "Port ... is outside 1 to 65535".
// A close() while the connection is still being made (the window handles its events meanwhile, so
// Disconnect or closing the window can do it) ends the opening as failed without calling the error
// procedure: whoever closed it knows. Opening an open socket, or one being opened, does nothing.
bool ClientSocket::open()
{
    const auto current = core();
    if (current->isOpen() || current->isOpening())
        return current->isOpen();
    const auto next = current->successor();
    {
        std::lock_guard lock(coreSlotMutex);
        core_ = next;
    }
    if (!next->setTarget(Address, Port))
        return false;
    emit OnLookup();
    emit OnConnecting();
    if (!next->beginOpen() || !waitUntilOpen(*next))
        return false;
    // The greeting wait runs nested in the handler of this notification.
    emit OnConnect();
    return true;
}

bool ClientSocket::isOpen() const
{
    return core()->isOpen();
}

void ClientSocket::close()
{
    core()->close();
}

QString ClientSocket::failureText() const
{
    return core()->lastFailure();
}

QString ClientSocket::remoteAddress() const
{
    return core()->peerAddress();
}

int ClientSocket::remotePort() const
{
    return core()->peerPort();
}

std::shared_ptr<SocketCore> ClientSocket::core() const
{
    std::lock_guard lock(coreSlotMutex);
    return core_;
}

// A stream made after this side closed the connection (a worker that starts after Cancel) is no
// error: it behaves closed, so the worker sees connected() false and ends.
SocketStream::SocketStream(std::shared_ptr<SocketCore> core, int timeoutMs)
    : core_(std::move(core))
    , timeoutMs_(timeoutMs)
{
    if (core_->isOpening())
        throw ESocketError(QStringLiteral("Socket must be in blocking mode"));
}

bool SocketStream::waitForData(int timeoutMs)
{
    return core_->waitReadable(timeoutMs);
}

qint64 SocketStream::read(char* buffer, qint64 count)
{
    return core_->receive(buffer, count, timeoutMs_);
}

qint64 SocketStream::write(const char* buffer, qint64 count)
{
    return core_->send(buffer, count, timeoutMs_);
}

SocketCore::SendEnd SocketStream::finishWriting(int drainMs)
{
    return core_->finishSending(drainMs);
}

void SocketStream::setResetOnClose(bool on)
{
    core_->setResetOnClose(on);
}

bool SocketStream::peerReset() const
{
    return core_->peerReset();
}

bool SocketStream::connected() const
{
    return core_->isOpen();
}

void SocketStream::disconnect()
{
    core_->close();
}
