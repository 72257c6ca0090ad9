#include "stream/HalvorUploadThread.h"

#include "base/DeviceText.h"
#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/RecycleBin.h"
#include "base/TestHookValues.h"
#include "connection/ClientSocket.h"
#include "image/PartialImageFile.h"
#include "stream/StreamText.h"
#include "stream/TransferHost.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace PartitionStream;
using StreamText::QuoteBytes;
using StreamText::QuoteText;

namespace Morvel {

void MvHalvorUpload::ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const
{
    // -1, -1: a save has no item progress, so the item bar and its byte label stay hidden.
    host.ShowMaxProgress(done, total, -1, -1);
}

void MvHalvorUpload::Execute()
{
    CancelRequested = 0;
    Succeeded = 0;
    TotalBytes = SaveSizeCeiling;
    DoneBytes = 0;
    ReportProgress();
    PartialImageFile image(Destination);
    TailWindow.fill('\0');
    HeaderFound = false;
    TrailerFound = false;
    qCDebug(halvorStream).noquote() << "save worker started: source" << Source << "destination"
                                    << Destination;
    try {
        SocketStream stream(Socket, TestHooks::ScaledMs(StreamTimeoutMs));
        std::vector<char> buffer(StreamChunkSize);
        if (stream.connected()) {
            const QByteArray request = SaveRequest(Source.toLocal8Bit());
            stream.write(request.constData(), request.size());
        }
        ReceiveStream(stream, image, buffer.data());
    } catch (const Exception& error) {
        ReportFailure(error.kindName() + error.message());
        Succeeded = 0;
    } catch (...) {
        Succeeded = 0;
    }
    KeepOrDispose(image);
    ReportMessage(QStringLiteral("Total Bytes received: ") + QString::number(DoneBytes));
    qCDebug(halvorStream, "save worker ended: %lld bytes received, %s", DoneBytes,
            Succeeded != 0 ? "succeeded" : "failed");
    ReportEnd();
}

void MvHalvorUpload::ReceiveStream(SocketStream& stream, PartialImageFile& image, char* buffer)
{
    int silentWaits = 0;
    while (!image.failed() && !StopRequested() && stream.connected()) {
        if (!WaitForData(stream)) {
            // A wait ended by our own close (Cancel) is no silence of the device.
            if (stream.connected() && ++silentWaits >= MaxSilentWaits) {
                qCDebug(halvorStream, "the device was silent for %d waits", silentWaits);
                ReportFailure(QStringLiteral("Timeout"));
                stream.disconnect();
            }
            continue;
        }
        const qint64 count = stream.read(buffer, StreamChunkSize);
        silentWaits = 0;
        if (count > 0) {
            TakeChunk(image, buffer, count);
        } else if (!StopRequested() && stream.connected()) {
            // The device closed its side: the stream is complete.
            qCDebug(halvorStream, "the device closed the stream after %lld bytes", DoneBytes);
            CheckStreamEnd(image);
            stream.disconnect();
        }
    }
}

bool MvHalvorUpload::WaitForData(SocketStream& stream)
{
    // Progress held back must not wait in here for the device's next chunk: once the device pauses
    // longer than the progress interval, the window gets it, and the wait goes on for the rest of the
    // time-out.
    const int timeoutMs = TestHooks::ScaledMs(StreamTimeoutMs);
    const int firstMs = std::min(ProgressIntervalMs, timeoutMs);
    if (stream.waitForData(firstMs))
        return true;
    FlushProgress();
    return timeoutMs > firstMs && stream.waitForData(timeoutMs - firstMs);
}

void MvHalvorUpload::TakeChunk(PartialImageFile& image, const char* chunk, qint64 count)
{
    // Only what the file took counts: a full disk must not show bytes that are not in the image.
    const qint64 written = image.append(chunk, count);
    if (!HeaderFound && image.size() >= HeaderSize)
        CheckHeader(image);
    UpdateTailWindow(chunk, count);
    SetDoneBytes(DoneBytes + written);
}

void MvHalvorUpload::CheckHeader(PartialImageFile& image)
{
    // Read back from the file, not taken from the chunk: the header may have come in several reads.
    const QByteArray header = image.readBack(0, HeaderSize);
    if (image.failed())
        return;
    qCDebug(halvorStream, "header marker %s", header == HeaderMarker ? "found" : "wrong");
    if (header != HeaderMarker)
        throw Exception(QStringLiteral("Wrong File Header: ") + DeviceText(header));
    HeaderFound = true;
    ReportMessage(QStringLiteral("Receive File Header..."));
    ReportMessage(QStringLiteral("Start reading data..."));
}

void MvHalvorUpload::UpdateTailWindow(const char* chunk, qint64 count)
{
    const auto size = qint64(TailWindow.size());
    if (count >= size) {
        std::memcpy(TailWindow.data(), chunk + count - size, std::size_t(size));
        return;
    }
    std::memmove(TailWindow.data(), TailWindow.data() + count, std::size_t(size - count));
    std::memcpy(TailWindow.data() + size - count, chunk, std::size_t(count));
}

void MvHalvorUpload::CheckStreamEnd(PartialImageFile& image)
{
    const QByteArray fileEnd = image.readBack(image.size() - TrailerSize, TrailerSize);
    qCDebug(halvorStream, "trailer marker: at the file's end %s, in the last chunks %s",
            fileEnd == TrailerMarker ? "yes" : "no",
            QByteArrayView(TailWindow.data(), qsizetype(TailWindow.size())) == TrailerMarker ? "yes" : "no");
    if (fileEnd == TrailerMarker) {
        ReportMessage(QStringLiteral("Receive File End"));
        TrailerFound = true;
    } else if (QByteArrayView(TailWindow.data(), qsizetype(TailWindow.size())) == TrailerMarker) {
        ReportMessage(QStringLiteral("Receive File End(2)"));
        TrailerFound = true;
    } else {
        ReportFailure(QStringLiteral("Wrong File End: ") + QuoteBytes(fileEnd));
    }
    Succeeded = TrailerFound && HeaderFound ? 1 : 0;
}

void MvHalvorUpload::KeepOrDispose(PartialImageFile& image)
{
    image.close();
    if (image.failed()) {
        Succeeded = 0;
        ReportCantWrite(image.path(), image.failure());
    }
    if (StopRequested())
        Succeeded = 0;
    if (Succeeded != 0) {
        const QString failure = image.moveOver(Destination);
        if (!failure.isEmpty()) {
            Succeeded = 0;
            ReportCantWrite(Destination, failure);
            // A folder not flushed after the rename: the whole image has its name, nothing to dispose of.
            if (!QFile::exists(image.path()))
                return;
        }
    }
    if (Succeeded == 0)
        Dispose(image.path());
}

void MvHalvorUpload::ReportCantWrite(const QString& path, const QString& reason)
{
    ReportFailure(QStringLiteral("Can't write file ") + path);
    if (!reason.isEmpty())
        ReportMessage(QStringLiteral("Reason: ") + reason);
}

void MvHalvorUpload::Dispose(const QString& path)
{
    // The line names what was done: a deleted file is not in the recycle bin.
    const Disposal disposal = CurrentDisposal();
    if (DisposeOf(path, disposal)) {
        ReportMessage((disposal == Disposal::Delete ? QStringLiteral("File deleted: ")
                                                    : QStringLiteral("File moved to Recycle Bin: ")) +
                      QuoteText(path));
    } else {
        // QFile::rename never replaces an existing file, so an earlier ".err" file survives.
        const QString errorName = path + QStringLiteral(".err");
        QFile::rename(path, errorName);
        ReportMessage(QStringLiteral("Renaming file to : ") + QuoteText(errorName));
    }
    ReportMessage(QStringLiteral("Last buffer content: ") +
                  QuoteBytes(QByteArrayView(TailWindow.data(), qsizetype(TailWindow.size()))));
}

} // namespace Morvel
