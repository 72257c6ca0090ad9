/*
 * Runs one simulated device connection as a chain of socket and timer signals, with phase deciding
 * what each handler may do. After the greeting, incoming bytes gather in pending until
 * takeRequestBytes or the quiet timer finds a whole request. A save request opens a source and
 * hands it to a SocketWriter; a restore request hands the socket, and the data already read, to a
 * SocketReader. However the transfer ends, onDisconnected does the final work: it logs the
 * summary, closes the received file and emits finished.
 */
#include "StreamSession.h"

#include "InboundQuietWatch.h"
#include "SimLog.h"
#include "SocketReader.h"
#include "SocketWriter.h"
#include "StreamSource.h"

#include "image/PartitionStream.h"
#include "platform/Socket.h"

namespace {

// A save request has no line end: the path is what arrives until the peer pauses this long (or up to a
// CR or LF, should a peer send one).
constexpr int RequestQuietMs = 30;
// Nothing the tool sends before its data is this long; more without a line end is not a request.
constexpr qsizetype MaxRequestSize = 4096;

// at must be the index of a CR or LF in bytes. In "a\r\n" index 1 gives 2; a CR that is the last
// byte so far gives 1.
qsizetype lineEndLength(const QByteArray& bytes, qsizetype at)
{
    return bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n' ? 2 : 1;
}

// With neither present the result is -1, because lf is returned as it is when cr is negative.
// "ab\ncd\r" has lf 2 and cr 5 and gives 2.
qsizetype firstLineEnd(const QByteArray& bytes)
{
    const qsizetype cr = bytes.indexOf('\r');
    const qsizetype lf = bytes.indexOf('\n');
    return cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
}

QString printable(const QByteArray& bytes)
{
    QByteArray text = bytes;
    text.replace("\r", "\\r").replace("\n", "\\n");
    return QString::fromLatin1(text);
}

} // namespace

StreamSession::StreamSession(QTcpSocket* socket, const StreamOptions& options, QObject* parent)
    : SimSession(parent)
    , socket(socket)
    , options(options)
{
    // Bounded from the first byte: a stalled restore must push back on the sender, which it cannot do
    // once the socket has already buffered everything the peer sent.
    SocketReader::prepareSocket(socket, readPacing());
    requestQuietTimer.setSingleShot(true);
    connect(&requestQuietTimer, &QTimer::timeout, this, &StreamSession::onRequestQuiet);
    connect(socket, &QTcpSocket::readyRead, this, &StreamSession::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &StreamSession::onDisconnected);
}

void StreamSession::start()
{
    if (options.closeOnConnect) {
        simLog("closing at once");
        close();
    } else if (options.greetingDelayMs > 0) {
        QTimer::singleShot(options.greetingDelayMs, this, &StreamSession::sendGreeting);
    } else {
        sendGreeting();
    }
}

bool StreamSession::stalled() const
{
    return phase == Phase::Receiving && reader && reader->limitReached();
}

void StreamSession::sendGreeting()
{
    // The delay timer can fire after the peer has gone; the phase is Closed by then and nothing
    // must be written.
    if (phase != Phase::Greeting)
        return;
    if (!options.greeting.isEmpty())
        socket->write(options.greeting);
    phase = Phase::AwaitingRequest;
    // Bytes that came during the greeting delay were left in the socket by onReadyRead, and no
    // further signal need come for them, so they are collected here.
    takeRequestBytes();
}

void StreamSession::onReadyRead()
{
    if (phase == Phase::AwaitingRequest)
        takeRequestBytes();
    else if (phase == Phase::Sending || phase == Phase::Parked || phase == Phase::Closing)
        socket->readAll(); // nothing is expected now; reading on is how the peer's close gets noticed
}

void StreamSession::takeRequestBytes()
{
    pending += socket->readAll();
    // Without bytes the quiet timer stays off, so a peer that connects and says nothing is not
    // taken to have sent an empty request.
    if (pending.isEmpty())
        return;
    // Only an LF ends a restore request, never a pause, and what follows it is already image data:
    // "write x\nAB" splits into the request "write x\n" and the data "AB". Past 4096 bytes without
    // an LF it goes to handleRequest, which closes on it as unknown.
    if (pending.startsWith(PartitionStream::RestoreRequestPrefix)) {
        const qsizetype lf = pending.indexOf('\n');
        if (lf >= 0)
            receiveWrite(pending.left(lf + 1), pending.mid(lf + 1));
        else if (pending.size() > MaxRequestSize)
            handleRequest(pending);
        return;
    }
    const qsizetype lineEnd = firstLineEnd(pending);
    if (lineEnd >= 0)
        handleRequest(pending.left(lineEnd + lineEndLength(pending, lineEnd)));
    else if (pending.size() > MaxRequestSize)
        handleRequest(pending);
    else
        requestQuietTimer.start(RequestQuietMs);
}

void StreamSession::onRequestQuiet()
{
    // The prefix is tested again because a fragment such as "wri" starts the timer, which may
    // still be running when the rest of "write " arrives.
    if (phase == Phase::AwaitingRequest && !pending.startsWith(PartitionStream::RestoreRequestPrefix))
        handleRequest(pending);
}

void StreamSession::handleRequest(const QByteArray& request)
{
    // An earlier fragment may have left the timer running; the request must not be handled a
    // second time.
    requestQuietTimer.stop();
    logRequest(request);
    if (request.startsWith(PartitionStream::SaveRequestPrefix)) {
        serveRead(request);
    } else {
        simLog(QStringLiteral("unknown request \"%1\", closing").arg(printable(request)));
        close();
    }
}

void StreamSession::serveRead(const QByteArray& request)
{
    QString error;
    QIODevice* source = openStreamSource(options, this, &error);
    if (!source) {
        simLog(error);
        close();
        return;
    }
    WritePacing pacing;
    if (options.chunkSize > 0) {
        pacing.pieceSize = options.chunkSize;
        pacing.separateWrites = true;
    }
    pacing.pieceDelayMs = options.chunkDelayMs;
    pacing.bytesPerSecond = options.rate;
    pacing.byteLimit = servedByteLimit(options);
    writer = new SocketWriter(socket, source, pacing, this);
    // Both endings lead to the same slot, whether the source ran out or the byte limit came first.
    // The connections and the phase are set before start(), so an end reported from within it is
    // neither missed nor overwritten by Sending.
    connect(writer, &SocketWriter::sourceExhausted, this, &StreamSession::onSendingDone);
    connect(writer, &SocketWriter::limitReached, this, &StreamSession::onSendingDone);
    phase = Phase::Sending;
    simLog(QStringLiteral("\"%1\": sending %2 bytes").arg(printable(request)).arg(source->size()));
    writer->start();
}

void StreamSession::receiveWrite(const QByteArray& request, const QByteArray& data)
{
    // The quiet timer may still be running here, but it does nothing once the phase has left
    // AwaitingRequest.
    logRequest(request);
    phase = Phase::Receiving;
    if (!options.receivedPath.isEmpty()) {
        receivedFile = new QFile(options.receivedPath, this);
        // Unbuffered, so a test sees every byte in the file as soon as the sim has read it.
        if (!receivedFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            simLog(
                QStringLiteral("cannot write %1: %2").arg(options.receivedPath, receivedFile->errorString()));
            close();
            return;
        }
    }
    if (!options.statusText.isEmpty())
        socket->write(options.statusText);
    reader = new SocketReader(socket, receivedFile, readPacing(), this);
    connect(reader, &SocketReader::stalled, this, &StreamSession::onReadingStopped);
    simLog(QStringLiteral("\"%1\": receiving").arg(printable(request)));
    // These bytes were read together with the request and are no longer in the socket, so the
    // reader must be given them first.
    reader->start(data);
}

// The first limit that is not negative wins, in the order close, reset, stall, and 0 counts as
// set. With closeAfterReceiving -1, resetAfterReceiving 4096 and stallAfter 100 the limit is 4096.
// The constructor and receiveWrite both use this, so socket and reader get the same pacing.
ReadPacing StreamSession::readPacing() const
{
    const qint64 limit = options.closeAfterReceiving >= 0   ? options.closeAfterReceiving
                         : options.resetAfterReceiving >= 0 ? options.resetAfterReceiving
                                                            : options.stallAfter;
    return ReadPacing{options.receiveRate, limit};
}

void StreamSession::onReadingStopped()
{
    simLog(QStringLiteral("stopped reading after %1 bytes").arg(reader->bytesReceived()));
    if (options.resetAfterReceiving >= 0) {
        simLog("resetting the connection");
        // A zero linger time makes the close a reset whatever is left unread.
        Platform::SetResetOnClose(Platform::SocketHandle(socket->socketDescriptor()), true);
        // The linger time has to be set before this call, as abort() closes the descriptor it
        // applies to.
        socket->abort();
        return;
    }
    // A plain stall: the connection stays open and unread, and only stalling() tells the owner.
    if (options.closeAfterReceiving < 0) {
        emit stalling();
        return;
    }
    // Closed only once the sender has handed over what it had: the close then meets unread data.
    auto* watch = new InboundQuietWatch(socket, this);
    connect(watch, &InboundQuietWatch::quiet, this, [this] {
        simLog("closing with data unread");
        socket->abort();
    });
    watch->start();
}

void StreamSession::onSendingDone()
{
    if (options.silenceAfter >= 0 || options.stayOpen) {
        phase = Phase::Parked;
        simLog(QStringLiteral("%1 bytes sent, staying open until the peer closes").arg(writer->bytesSent()));
    } else {
        close();
    }
}

void StreamSession::close()
{
    // Set before disconnecting, since with nothing left to write the socket can report
    // disconnected within the call, and the Closed set there must be the last word.
    phase = Phase::Closing;
    socket->disconnectFromHost();
}

void StreamSession::onDisconnected()
{
    requestQuietTimer.stop();
    // The reader takes what is left before the summary is made and the file closed, so those bytes
    // can still be counted and stored.
    if (reader)
        reader->drainRemaining();
    if (writer)
        writer->stop();
    // The summary looks at the phase to recognise an unfinished request, so it must be made before
    // Closed is set.
    simLog(summary());
    if (receivedFile)
        receivedFile->close();
    phase = Phase::Closed;
    emit finished();
}

void StreamSession::logRequest(const QByteArray& request) const
{
    if (options.requestLogPath.isEmpty())
        return;
    // Opened for each request and appended to byte for byte, with no separator added; comparing
    // the written size also catches a short write.
    QFile log(options.requestLogPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(request) != request.size())
        simLog(QStringLiteral("cannot append to %1: %2").arg(options.requestLogPath, log.errorString()));
}

QString StreamSession::summary() const
{
    if (writer)
        return QStringLiteral("closed after sending %1 bytes").arg(writer->bytesSent());
    if (reader)
        return QStringLiteral("closed after receiving %1 bytes").arg(reader->bytesReceived());
    if (!pending.isEmpty() && phase == Phase::AwaitingRequest)
        return QStringLiteral("closed before the request \"%1\" was complete").arg(printable(pending));
    return QStringLiteral("closed");
}
