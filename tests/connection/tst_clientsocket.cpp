/*
 * Runs ClientSocket and SocketStream over real loopback connections against a peer in the same
 * process and pins down what the owner and a worker thread each get to see. A test opens the
 * socket on its own thread, which plays the UI thread, and lets the peer accept, send, close or
 * reset. Workers get the socket's core and build their own SocketStream on it, so the connection
 * can be used and closed from either side. The notifications and error calls are recorded with
 * them the thread they ran on where that matters. Tests that close under a blocked call first wait
 * until the worker is asleep in the kernel.
 */
#include "base/Errors.h"
#include "connection/ClientSocket.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// An upper bound and not a delay: the waits end as soon as something happens, so it is used up
// when an expected event fails to come.
constexpr int PeerTimeoutMs = 5000;
constexpr int WakeBoundMs = 5000; // far below the 60 s the blocked calls would otherwise wait
const QString Loopback = QStringLiteral("127.0.0.1");

// The text depends on the system and its locale, so expected messages are built from the error
// number instead of being written out.
QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Port 0 asks the system for a free port at bind time, and boundPort() then tells which one it
// was. Address and port both have to be in network byte order.
sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    return address;
}

int boundPort(int fd)
{
    sockaddr_in address{};
    // Read and written by getsockname: it must hold the size of the buffer before the call.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// For a listener, readable means a connection waits to be accepted. For a connection it also
// covers end of stream and a reset, so a true result does not promise data. A timeout and a failed
// poll both give false.
bool readable(int fd, int timeoutMs)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1;
}

// A loopback port that nobody listens on: bound for a moment, never listened on, released.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Has to be asked before the close, while the descriptor still names the bound socket.
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

// The device side of the connection as a plain POSIX listener, so that the test can accept late,
// reset the connection and stop reading: things a QTcpSocket hides.
class LoopbackPeer {
public:
    // A receive buffer has to be set on the listener before listen(), because accepted connections
    // inherit it and the TCP window is negotiated during the handshake. A small one makes the
    // tool's writes block early.
    explicit LoopbackPeer(int backlog = 8, int receiveBuffer = 0)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in address = loopbackAddress(0);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, backlog);
    }
    ~LoopbackPeer()
    {
        closeConnection();
        ::close(listener_);
    }
    // The peer owns two descriptors, and a copy would close them a second time.
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return boundPort(listener_); }
    bool hasPendingConnection() const { return readable(listener_, 0); }

    bool accept()
    {
        // Polling first keeps a test from hanging in a blocking accept when the tool never
        // connects.
        if (!readable(listener_, PeerTimeoutMs))
            return false;
        connection_ = ::accept(listener_, nullptr, nullptr);
        return connection_ >= 0;
    }
    void send(const QByteArray& bytes) { ::send(connection_, bytes.constData(), size_t(bytes.size()), 0); }
    // Collects until at least count bytes have come, the stream ends or nothing arrives within the
    // timeout. It may return more than count, as one recv takes up to 256 bytes, so callers
    // compare the result.
    QByteArray receive(int count)
    {
        QByteArray bytes;
        char buffer[256];
        while (bytes.size() < count && readable(connection_, PeerTimeoutMs)) {
            const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            bytes.append(buffer, got);
        }
        return bytes;
    }
    // True when the tool's side of the connection ended (end of stream or reset).
    bool seesClosed()
    {
        // Data still unread makes this false, since recv then returns 1. Tests read what they
        // expect before they ask.
        char byte;
        return readable(connection_, PeerTimeoutMs) && ::recv(connection_, &byte, 1, 0) <= 0;
    }
    void closeConnection()
    {
        if (connection_ >= 0)
            ::close(connection_);
        // Lets the destructor call this again after a test has closed the connection. Closing the
        // old number twice could hit a descriptor opened since.
        connection_ = -1;
    }
    // What the tool's end of the connection looks like from here: the error of a reset, or 0 for an
    // orderly end (after whatever data came first).
    int endSeen()
    {
        char buffer[4096];
        while (readable(connection_, PeerTimeoutMs)) {
            const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got == 0)
                return 0;
            if (got < 0)
                return errno;
        }
        // Silence gets a code of its own, so a connection left open is not mistaken for an orderly
        // end.
        return ETIMEDOUT;
    }
    void resetConnection()
    {
        // Lingering switched on with a time of 0 makes close() drop unsent data and send a reset
        // instead of an orderly end, which the tool sees as ECONNRESET.
        const linger abort{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closeConnection();
    }

private:
    int listener_ = -1;
    int connection_ = -1;
};

// What the window would see of a ClientSocket: its notifications and error procedure calls.
struct SocketWatch {
    explicit SocketWatch(ClientSocket& socket)
    {
        QObject::connect(&socket, &ClientSocket::OnLookup, [this] { events << QStringLiteral("lookup"); });
        QObject::connect(&socket, &ClientSocket::OnConnecting,
                         [this] { events << QStringLiteral("connecting"); });
        QObject::connect(&socket, &ClientSocket::OnConnect, [this] { events << QStringLiteral("connect"); });
        // A lambda connected without a context object runs directly on the emitting thread, so the
        // thread recorded is the one that ClientSocket emits from. Disconnects are kept apart from
        // events, so comparing events says nothing about them.
        QObject::connect(&socket, &ClientSocket::OnDisconnect,
                         [this] { disconnectThreads << QThread::currentThread(); });
        socket.setErrorProc([this](int code, const QString& text) { errors << qMakePair(code, text); });
    }
    QStringList events;
    QList<QThread*> disconnectThreads;
    QList<QPair<int, QString>> errors;
};

bool openTo(ClientSocket& socket, int port)
{
    socket.Address = Loopback;
    socket.Port = port;
    return socket.open();
}

// A thread blocked in a system call sleeps; that is the moment a close has to wake it.
bool isSleeping(pid_t thread)
{
    if (thread == 0)
        return false;
    // Linux keeps one such file per thread under its kernel thread id, which is why the workers
    // store gettid().
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads "id (name) state ...", and the name may itself hold blanks and parentheses.
    // Counting from the last ')' finds the state two characters on: "7 (a) b) S" gives "S".
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "S";
}

} // namespace

class tst_ClientSocket : public QObject {
    Q_OBJECT
private slots:
    void openNotifiesInOrderAndKnowsItsPeer();
    void refusedPortCallsErrorProcOnce();
    void invalidTargetIsNeverTried_data();
    void invalidTargetIsNeverTried();
    void closeDuringPendingConnectEndsSilently();
    void closeWakesBlockedCallAtOnce_data();
    void closeWakesBlockedCallAtOnce();
    void workerCloseNotifiesOnUiThread_data();
    void workerCloseNotifiesOnUiThread();
    void peerCloseEndsReadsButKeepsItOpen();
    void peerResetFailsTheRead_data();
    void peerResetFailsTheRead();
    void writeGivesUpWhenPeerStopsReading();
    void streamOutlivesItsSocket_data();
    void streamOutlivesItsSocket();
    void finishWritingTellsHowThePeerEnded_data();
    void finishWritingTellsHowThePeerEnded();
    void closeEndsInOrderOrWithReset_data();
    void closeEndsInOrderOrWithReset();
};

void tst_ClientSocket::openNotifiesInOrderAndKnowsItsPeer()
{
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QString peerInConnect;
    // Runs inside open(), so the peer's address and port must already be readable when OnConnect
    // is emitted.
    QObject::connect(&socket, &ClientSocket::OnConnect, [&] {
        peerInConnect = socket.remoteAddress() + ':' + QString::number(socket.remotePort());
    });

    QVERIFY(openTo(socket, peer.port()));
    QCOMPARE(watch.events, QStringList({"lookup", "connecting", "connect"}));
    QCOMPARE(peerInConnect, Loopback + ':' + QString::number(peer.port()));
    QVERIFY(socket.isOpen());
    QVERIFY(watch.errors.isEmpty());
    // The accept can come after open() has succeeded, because the system completes the handshake
    // for a listening socket on its own.
    QVERIFY(peer.accept());
}

void tst_ClientSocket::refusedPortCallsErrorProcOnce()
{
    ClientSocket socket;
    SocketWatch watch(socket);

    QVERIFY(!openTo(socket, freePort()));
    QCOMPARE(watch.errors, QList({qMakePair(int(ECONNREFUSED), systemText(ECONNREFUSED))}));
    QVERIFY(!watch.events.contains("connect"));
    QVERIFY(!socket.isOpen());
    // OnDisconnect belongs to a connection that was established; a failed opening reports through
    // its result and the error procedure.
    QVERIFY(watch.disconnectThreads.isEmpty());
}

void tst_ClientSocket::invalidTargetIsNeverTried_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("atListener"); // port = the listener's port (or 0) + offset
    QTest::addColumn<int>("portOffset");
    QTest::addColumn<QString>("expected");
    const QString badAddress = QStringLiteral("Invalid IP address '<address>'");
    const QString badPort = QStringLiteral("Port <port> is outside 1 to 65535");
    QTest::newRow("letters") << "a.b.c.d" << true << 0 << badAddress;
    QTest::newRow("host name, never looked up") << "localhost" << true << 0 << badAddress;
    QTest::newRow("three parts") << "127.0.1" << true << 0 << badAddress;
    QTest::newRow("leading zeros") << "127.000.000.001" << true << 0 << badAddress;
    QTest::newRow("port 0") << Loopback << false << 0 << badPort;
    QTest::newRow("port 65536") << Loopback << false << 65536 << badPort;
    // Cut to 16 bits, this is the listener's own port again: 40000 + 65536 = 105536, which wraps
    // to 40000. Without a range check before the cast, the socket would connect to the listener.
    QTest::newRow("port that would wrap onto the listener") << Loopback << true << 65536 << badPort;
}

void tst_ClientSocket::invalidTargetIsNeverTried()
{
    QFETCH(QString, address);
    QFETCH(bool, atListener);
    QFETCH(int, portOffset);
    QFETCH(QString, expected);
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    socket.Address = address;
    socket.Port = (atListener ? peer.port() : 0) + portOffset;

    QVERIFY(!socket.open());
    // The listener's port is known only at run time, so the placeholders are filled in here.
    expected.replace("<address>", address).replace("<port>", QString::number(socket.Port));
    QCOMPARE(watch.errors, QList({qMakePair(int(EINVAL), expected)}));
    // Not even the lookup is announced: address and port are checked before the first
    // notification.
    QVERIFY(watch.events.isEmpty());
    QVERIFY(!peer.hasPendingConnection());
}

// The listener's queue is full, so the connect stays pending while the window handles its events;
// a close from one of them (Disconnect, closing the window) ends the opening without an error.
void tst_ClientSocket::closeDuringPendingConnectEndsSilently()
{
    // With a backlog of 0 Linux still queues one connection. The filler takes that place and is
    // never accepted, so the handshake of the socket under test cannot complete.
    LoopbackPeer peer(0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(peer.port());
    QCOMPARE(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ClientSocket socket;
    SocketWatch watch(socket);
    // Fires once open() handles events while it waits. If open() blocked without doing so, the
    // close would not run during the attempt.
    QTimer::singleShot(0, &socket, [&] { socket.close(); });

    QVERIFY(!openTo(socket, peer.port()));
    ::close(filler);
    QCOMPARE(watch.events, QStringList({"lookup", "connecting"}));
    QVERIFY(watch.errors.isEmpty());
    QVERIFY(watch.disconnectThreads.isEmpty());
    QVERIFY(!socket.isOpen());
}

void tst_ClientSocket::closeWakesBlockedCallAtOnce_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("waitForData") << false;
    QTest::newRow("read") << true;
}

void tst_ClientSocket::closeWakesBlockedCallAtOnce()
{
    QFETCH(bool, reading);
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    // Stays 0 until the worker has stored its id, which isSleeping() takes as not asleep yet. The
    // -1 below likewise means that the call has not returned.
    std::atomic<pid_t> workerThread{0};
    std::atomic<qint64> result{-1};
    // The core is copied on this thread, so the worker does not touch the ClientSocket. Declared
    // after the atomics, the jthread is joined before they go, even when a check fails and leaves
    // the test early.
    std::jthread worker([&, core = socket.core()] {
        SocketStream stream(core, 60000);
        char buffer[16];
        workerThread = ::gettid();
        result = reading ? stream.read(buffer, sizeof buffer) : qint64(stream.waitForData(60000));
    });
    // Closing before the worker blocks would test a call on a closed connection instead of the
    // waking of one in progress.
    QTRY_VERIFY_WITH_TIMEOUT(isSleeping(workerThread), WakeBoundMs);

    socket.close();
    QCOMPARE(watch.disconnectThreads, QList({QThread::currentThread()}));
    QTRY_COMPARE_WITH_TIMEOUT(result.load(), qint64(0), WakeBoundMs);
    // A second close is harmless and must not notify again.
    socket.close();
    QCOMPARE(watch.disconnectThreads.size(), 1);
    QVERIFY(peer.seesClosed());
}

void tst_ClientSocket::workerCloseNotifiesOnUiThread_data()
{
    QTest::addColumn<bool>("throughStream");
    QTest::newRow("SocketStream::disconnect") << true;
    QTest::newRow("ClientSocket::close") << false;
}

void tst_ClientSocket::workerCloseNotifiesOnUiThread()
{
    QFETCH(bool, throughStream);
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());

    // The temporary thread is joined in the same statement, so no event is handled here between
    // the close and the checks that follow.
    std::jthread([&, core = socket.core()] {
        if (throughStream)
            SocketStream(core, 1000).disconnect();
        else
            socket.close();
    }).join();
    QVERIFY(!socket.isOpen());
    QVERIFY(watch.disconnectThreads.isEmpty()); // queued, not run on the worker
    // QTRY_COMPARE runs the event loop while it waits, and that delivers the queued notification.
    QTRY_COMPARE_WITH_TIMEOUT(watch.disconnectThreads.size(), 1, PeerTimeoutMs);
    QCOMPARE(watch.disconnectThreads.first(), QThread::currentThread());
    QVERIFY(peer.seesClosed());
}

void tst_ClientSocket::peerCloseEndsReadsButKeepsItOpen()
{
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    SocketStream stream(socket.core(), PeerTimeoutMs);
    QCOMPARE(stream.write("hello", 5), qint64(5));
    QCOMPARE(peer.receive(5), QByteArray("hello"));

    peer.send("world");
    peer.closeConnection();
    char buffer[64];
    QVERIFY(stream.waitForData(PeerTimeoutMs));
    QCOMPARE(QByteArray(buffer, stream.read(buffer, sizeof buffer)), QByteArray("world"));
    QCOMPARE(stream.read(buffer, sizeof buffer), qint64(0));
    // True at end of stream as well: it means a read would not block, not that bytes are there. A
    // reader has to recognise the end by read() returning 0.
    QVERIFY(stream.waitForData(PeerTimeoutMs));
    // The peer's close ends the reading but leaves the socket open until this side closes it.
    QVERIFY(socket.isOpen());
    QVERIFY(stream.connected());
    QVERIFY(watch.errors.isEmpty());
    QVERIFY(watch.disconnectThreads.isEmpty());
}

void tst_ClientSocket::peerResetFailsTheRead_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("worker thread raises") << true;
    QTest::newRow("UI thread calls the error procedure") << false;
}

void tst_ClientSocket::peerResetFailsTheRead()
{
    QFETCH(bool, onWorker);
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    peer.resetConnection();

    qint64 result = -1;
    QString raised;
    const auto readOnce = [&, core = socket.core()] {
        SocketStream stream(core, PeerTimeoutMs);
        char buffer[16];
        // The exception has to be caught inside the lambda, since one that leaves a thread's
        // function ends the whole process.
        try {
            result = stream.read(buffer, sizeof buffer);
        } catch (const ESocketError& error) {
            raised = error.message();
        }
    };
    if (onWorker)
        std::jthread(readOnce).join();
    else
        readOnce();

    if (onWorker) {
        // On Linux with English texts this is "Read error 104, Connection reset by peer". The
        // error procedure must stay untouched on a worker.
        QCOMPARE(raised, QStringLiteral("Read error %1, %2").arg(ECONNRESET).arg(systemText(ECONNRESET)));
        QVERIFY(watch.errors.isEmpty());
    } else {
        // On the UI thread a failed read returns 0, just like an end of stream; the error
        // procedure is what tells them apart.
        QCOMPARE(result, qint64(0));
        QCOMPARE(watch.errors, QList({qMakePair(int(ECONNRESET), systemText(ECONNRESET))}));
    }
}

void tst_ClientSocket::writeGivesUpWhenPeerStopsReading()
{
    LoopbackPeer peer(8, 4096);
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    SocketStream stream(socket.core(), 200);
    // 16 << 20 is 16777216 bytes, far beyond the peer's 4096-byte receive buffer and the send
    // buffer, so the write stalls and runs into the stream's 200 ms timeout.
    const QByteArray moreThanTheBuffersHold(16 << 20, 'x');

    // The result is 0 and not the part already handed to the system, so after a timeout the caller
    // cannot tell how much went out.
    QCOMPARE(stream.write(moreThanTheBuffersHold.constData(), moreThanTheBuffersHold.size()), qint64(0));
    QVERIFY(stream.connected());
    QVERIFY(watch.errors.isEmpty());
}

void tst_ClientSocket::streamOutlivesItsSocket_data()
{
    QTest::addColumn<bool>("closeOnWorker");
    QTest::newRow("worker closes") << true;
    QTest::newRow("UI thread closes") << false;
}

// The window (and its socket) is gone while a worker still holds its stream: the worker may still
// use and close the connection, and nothing reaches the destroyed socket.
void tst_ClientSocket::streamOutlivesItsSocket()
{
    QFETCH(bool, closeOnWorker);
    LoopbackPeer peer;
    // Held by pointer so that the test can destroy it while the stream keeps the core alive.
    auto socket = std::make_unique<ClientSocket>();
    QVERIFY(openTo(*socket, peer.port()));
    QVERIFY(peer.accept());
    SocketStream stream(socket->core(), PeerTimeoutMs);
    QSemaphore socketGone;
    std::atomic<bool> connectedAfter{false};
    std::jthread worker([&] {
        socketGone.acquire();
        connectedAfter = stream.connected();
        if (closeOnWorker)
            stream.disconnect();
    });

    socket.reset();
    socketGone.release();
    worker.join();
    if (!closeOnWorker)
        stream.disconnect();
    // Delivers whatever the close may have queued, so a notification still aimed at the destroyed
    // socket would surface here.
    QCoreApplication::sendPostedEvents();
    QVERIFY(connectedAfter);
    QVERIFY(!stream.connected());
    QVERIFY(peer.seesClosed());
}

// Lets the enum be a column type of the test table; it has to stand at global scope, before its
// first use in addColumn.
Q_DECLARE_METATYPE(SocketCore::SendEnd)

void tst_ClientSocket::finishWritingTellsHowThePeerEnded_data()
{
    QTest::addColumn<QString>("peerDoes");
    QTest::addColumn<SocketCore::SendEnd>("end");
    QTest::newRow("reads everything, then closes") << "read, close" << SocketCore::SendEnd::Confirmed;
    QTest::newRow("reads everything, then resets") << "read, reset" << SocketCore::SendEnd::Reset;
    // The peer has all the data, but without an end from its side finishWriting() cannot confirm
    // that and gives up after its time limit.
    QTest::newRow("reads, then neither closes nor resets") << "read" << SocketCore::SendEnd::Unconfirmed;
    QTest::newRow("reads nothing, closes nothing") << "" << SocketCore::SendEnd::Unconfirmed;
    // Its orderly close comes before the data, which then meets a closed socket.
    QTest::newRow("closes before the data comes") << "close first" << SocketCore::SendEnd::Reset;
}

void tst_ClientSocket::finishWritingTellsHowThePeerEnded()
{
    QFETCH(QString, peerDoes);
    QFETCH(SocketCore::SendEnd, end);
    LoopbackPeer peer;
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    SocketStream stream(socket.core(), PeerTimeoutMs);
    // Small enough for the socket buffers, so the write succeeds in full even in the rows where
    // the peer reads nothing.
    const QByteArray data(20000, 'd');
    if (peerDoes == "close first")
        peer.closeConnection();
    QCOMPARE(stream.write(data.constData(), data.size()), qint64(data.size()));
    // Everything has to be read before the peer closes: Linux answers a close over unread data
    // with a reset, which would turn the Confirmed row into Reset.
    if (peerDoes.startsWith("read"))
        QCOMPARE(peer.receive(int(data.size())).size(), data.size());
    if (peerDoes.endsWith(", close"))
        peer.closeConnection();
    if (peerDoes.endsWith(", reset"))
        peer.resetConnection();

    QCOMPARE(stream.finishWriting(300), end);
    QCOMPARE(stream.peerReset(), end == SocketCore::SendEnd::Reset);
    QVERIFY(watch.errors.isEmpty());
    QVERIFY(stream.connected());
}

void tst_ClientSocket::closeEndsInOrderOrWithReset_data()
{
    QTest::addColumn<bool>("resetOnClose");
    QTest::addColumn<bool>("whileWriting"); // a worker is blocked in a write when the UI thread closes
    QTest::addColumn<int>("peerSees");
    QTest::newRow("orderly") << false << false << 0;
    QTest::newRow("orderly, waking a blocked write") << false << true << 0;
    QTest::newRow("reset") << true << false << int(ECONNRESET);
    QTest::newRow("reset, waking a blocked write") << true << true << int(ECONNRESET);
}

void tst_ClientSocket::closeEndsInOrderOrWithReset()
{
    QFETCH(bool, resetOnClose);
    QFETCH(bool, whileWriting);
    QFETCH(int, peerSees);
    LoopbackPeer peer(8, 4096);
    ClientSocket socket;
    SocketWatch watch(socket);
    QVERIFY(openTo(socket, peer.port()));
    QVERIFY(peer.accept());
    // The setting is kept in the shared core and not in this temporary stream, so it still holds
    // when the ClientSocket closes.
    SocketStream(socket.core(), PeerTimeoutMs).setResetOnClose(resetOnClose);
    std::atomic<pid_t> writerThread{0};
    std::atomic<qint64> written{-1};
    // Holds no thread until assigned, so the rows without a blocked write have nothing to join.
    std::jthread writer;
    if (whileWriting) {
        writer = std::jthread([&, core = socket.core()] {
            SocketStream stream(core, 60000);
            const QByteArray moreThanTheBuffersHold(16 << 20, 'x');
            writerThread = ::gettid();
            written = stream.write(moreThanTheBuffersHold.constData(), moreThanTheBuffersHold.size());
        });
        QTRY_VERIFY_WITH_TIMEOUT(isSleeping(writerThread), WakeBoundMs);
    }

    socket.close();
    if (whileWriting) {
        QTRY_COMPARE_WITH_TIMEOUT(written.load(), qint64(0), WakeBoundMs);
        writer.join();
    }
    // endSeen() first drains what the blocked write had already passed on. An orderly close then
    // shows as 0, a reset as ECONNRESET.
    QCOMPARE(peer.endSeen(), peerSees);
    QVERIFY(watch.errors.isEmpty());
}

// Creates an application object without a GUI; the timer, the queued notifications and the QTRY
// checks need its event loop.
QTEST_GUILESS_MAIN(tst_ClientSocket)
#include "tst_clientsocket.moc"
