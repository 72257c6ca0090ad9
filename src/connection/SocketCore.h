#pragma once

#include "platform/Socket.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QDeadlineTimer;
class QThread;
class UiLink;

// One control connection, shared by the ClientSocket that opened it and the stream wrappers that use
// it on the UI thread and on a worker. Every system call it makes is the platform seam's (platform/Socket.h).
//
// A close may come from any thread while another thread is blocked in a wait, read or write. So a
// close only marks the connection closed and wakes the blocked calls (a wake channel that every wait
// also watches, and a shutdown unless the close is to reset the connection); the descriptors are
// released by whoever leaves the connection last.
// Until then the descriptor number stays allocated, so no call ever touches a descriptor that was
// closed or handed out again. The count of callers inside a call lives in one atomic word together
// with the state bits, so a read costs two atomic operations and no lock.
//
// A core serves one connection: each opening of the ClientSocket makes a successor, so a stream that
// a worker still holds keeps seeing its own (closed) connection and never the next one.
class SocketCore {
public:
    using ErrorProc = std::function<void(int code, const QString& text)>;
    enum class Opening { Pending, Open, Failed };

    // disconnectNotice runs on the UI thread while link is attached; the core is created there.
    SocketCore(std::shared_ptr<UiLink> link, std::function<void()> disconnectNotice);
    ~SocketCore();
    SocketCore(const SocketCore&) = delete;
    SocketCore& operator=(const SocketCore&) = delete;

    // A fresh, never opened core for the next connection, with the same error procedure and
    // disconnect notification.
    std::shared_ptr<SocketCore> successor() const;

    // Failures on the calling thread go to proc from now on; elsewhere they raise ESocketError.
    void setErrorProc(ErrorProc proc);
    // UI thread: the disconnect notification is dropped from now on, also when already queued.
    void detachNotice();

    // Opening, on the UI thread. setTarget checks the numeric address and port (no lookup) and
    // reports EINVAL when they do not make a target. beginOpen starts a non-blocking connect;
    // continueOpen waits up to sliceMs for it to complete; abandonOpen gives up with ETIMEDOUT.
    // Every failure but a close by this side is reported; a close during the opening ends it
    // silently. Once open, the connection is in blocking mode.
    bool setTarget(const QString& address, int port);
    bool beginOpen();
    Opening continueOpen(int sliceMs);
    void abandonOpen();

    bool isOpen() const;
    // True while a connect is in progress: the descriptor is still in non-blocking mode.
    bool isOpening() const;
    // Marks the connection closed and wakes every blocked call; any thread, any number of times.
    // Returns whether this call closed an open connection (and so sent the disconnect notification).
    bool close();

    QString peerAddress() const;
    int peerPort() const;
    // The text of the last failure reported, empty while none was.
    QString lastFailure() const;

    // The stream wrapper's calls, from any thread. Each returns the failed result (false, 0) on a
    // time-out, when this side closed, or after a failure was reported.
    bool waitReadable(int timeoutMs);
    qint64 receive(char* buffer, qint64 count, int timeoutMs);
    qint64 send(const char* buffer, qint64 count, int timeoutMs);
    // How the peer took the orderly end of a send.
    enum class SendEnd {
        Confirmed,   // it closed its side in order after acknowledging every byte, the end included
        Reset,       // it reset the connection
        Unconfirmed, // it neither closed nor reset the connection in the time given
        Closed,      // this side closed the connection meanwhile
    };
    // The orderly end of a send: stops sending, so the peer sees the end of the data, then reads and
    // drops whatever the peer still sends until it closes, for at most drainMs (it ends at once on
    // the peer's close or reset). A failure other than a reset is reported as for receive().
    SendEnd finishSending(int drainMs);

    // While on, every close of this connection is a reset (RST) instead of an orderly end (FIN), the
    // system's own close at the end of the process included: for a peer that takes an orderly end as
    // the end of complete data, a transfer broken off must not look like one. Any thread.
    void setResetOnClose(bool on);
    // True once a call on this connection failed because the peer reset it.
    bool peerReset() const;

private:
    class Use;
    enum class Wait { Ready, TimedOut, Closed, Failed };

    bool enter();
    void leave();
    void releaseDescriptorsLocked();
    bool finishOpening();
    void endFailedOpening(int code, const char* api);
    Wait waitFor(Platform::SocketWait wait, int timeoutMs);
    bool waitSucceeded(Platform::SocketWait wait, int timeoutMs);
    SendEnd drainUntilPeerCloses(const QDeadlineTimer& deadline);
    SendEnd awaitAcknowledgement(const QDeadlineTimer& deadline);
    bool pause(int ms);
    SendEnd failedDrain(int code);
    qint64 failedStreamCall(const char* operation, int code);
    void notifyDisconnect();

    void reportInvalidTarget(const QString& text);
    void reportCallFailure(int code, const char* api);
    static QString callFailureText(const QString& text, int code, const char* api);
    void report(int code, const QString& procText, const QString& raisedText);

    static constexpr unsigned ClosedBit = 1;
    static constexpr unsigned OpeningBit = 2;
    static constexpr unsigned OpenBit = 4;
    static constexpr unsigned ResetOnCloseBit = 8;
    static constexpr unsigned PeerResetBit = 16;
    static constexpr unsigned UserUnit = 32; // callers inside a call, counted above the state bits

    std::atomic<unsigned> state_{0};

    mutable std::mutex mutex_; // the descriptors' creation and release, the peer, the error route
    Platform::SocketHandle socket_ = Platform::NoSocket;
    Platform::WakeChannel wake_;
    bool descriptorsCreated_ = false;
    bool descriptorsReleased_ = false;
    quint32 targetAddress_ = 0; // network byte order
    quint16 targetPort_ = 0;
    QString peerAddress_;
    int peerPort_ = 0;
    QString lastFailure_;
    std::thread::id errorThread_;
    ErrorProc errorProc_;

    std::shared_ptr<UiLink> link_;
    std::function<void()> disconnectNotice_;
    QThread* uiThread_;
};
