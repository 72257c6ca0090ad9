#include "stream/HalvorDownloadThread.h"

#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/TestHookValues.h"
#include "connection/ClientSocket.h"
#include "image/PartitionStream.h"
#include "stream/TransferHost.h"

#include <QFile>

#include <vector>

using namespace PartitionStream;

namespace {

const char* SendEndName(SocketCore::SendEnd end)
{
    switch (end) {
    case SocketCore::SendEnd::Confirmed:
        return "confirmed";
    case SocketCore::SendEnd::Reset:
        return "reset by the device";
    case SocketCore::SendEnd::Unconfirmed:
        return "unconfirmed";
    case SocketCore::SendEnd::Closed:
        return "closed by this side";
    }
    return "unknown";
}

} // namespace

namespace Morvel {

void MvHalvorDownload::ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const
{
    host.ShowProgress(done, total);
}

void MvHalvorDownload::Execute()
{
    CancelRequested = 0;
    TotalBytes = 0;
    DoneBytes = 0;
    ReportProgress();
    QFile image(Source);
    const bool readable = image.open(QIODevice::ReadOnly);
    qCDebug(halvorStream).noquote() << "restore worker started: source" << Source << "destination"
                                    << Destination << (readable ? "readable" : "unreadable");
    try {
        SocketStream stream(Socket, TestHooks::ScaledMs(StreamTimeoutMs));
        std::vector<char> buffer(StreamChunkSize);
        if (!readable)
            ReportFailure(QStringLiteral("Can't read file ") + Source);
        ReportMessage(QStringLiteral("Writing Header..."));
        if (readable && stream.connected()) {
            // From the request on, the device takes an orderly close for the end of complete data:
            // until it has confirmed every byte, any end of the connection is a reset.
            stream.setResetOnClose(true);
            const QByteArray request = RestoreRequest(Destination.toLocal8Bit());
            stream.write(request.constData(), request.size());
        }
        // Measured in 64 bits: an image of 2 GiB or more must never look complete after a short send.
        const qint64 size = readable ? image.size() : -1;
        TotalBytes = size;
        ReportProgress();
        if (readable)
            SendFile(stream, image, buffer.data());
        const bool allWritten = size >= 0 && size == DoneBytes && !StopRequested();
        qCDebug(halvorStream, "sent %lld of %lld bytes", DoneBytes, size);
        Succeeded = allWritten && Delivered(stream) ? 1 : 0;
        if (Succeeded != 0) {
            stream.setResetOnClose(false);
            ReportMessage(QStringLiteral("Ready"));
        }
    } catch (const Exception& error) {
        // A write that meets the device's reset fails outright; the reset is the reason to show.
        ReportFailure(Socket->peerReset() ? DeviceResetText() : error.kindName() + error.message());
        Succeeded = 0;
    } catch (...) {
        Succeeded = 0;
    }
    qCDebug(halvorStream, "restore worker ended: %lld bytes sent, %s", DoneBytes,
            Succeeded != 0 ? "succeeded" : "failed");
    ReportEnd();
}

// Written is not delivered: the device may reset the connection with data still unread, or stop
// reading altogether, and its system acknowledges bytes that it never reads. Only the device's own
// orderly close after our end of the data confirms that it took them all.
bool MvHalvorDownload::Delivered(SocketStream& stream)
{
    // The window shows the whole file sent while the device takes the rest.
    FlushProgress();
    const int drainMs = TestHooks::ScaledMs(RestoreDrainMs);
    const SocketCore::SendEnd end = stream.finishWriting(drainMs);
    qCDebug(halvorStream, "end of the data: %s", SendEndName(end));
    switch (end) {
    case SocketCore::SendEnd::Confirmed:
        return true;
    case SocketCore::SendEnd::Reset:
        ReportFailure(DeviceResetText());
        return false;
    case SocketCore::SendEnd::Unconfirmed:
        ReportFailure(QStringLiteral("The device did not confirm the end of the data: it neither closed "
                                     "nor reset the connection within %1 s")
                          .arg(drainMs / 1000.0));
        return false;
    case SocketCore::SendEnd::Closed:
        // Our own close (Cancel) is no failure of the device.
        return false;
    }
    return false;
}

QString MvHalvorDownload::DeviceResetText()
{
    return QStringLiteral("The device reset the connection before it confirmed the end of the data");
}

void MvHalvorDownload::SendFile(SocketStream& stream, QFile& image, char* buffer)
{
    bool fileEnded = false;
    while (!fileEnded && !StopRequested() && stream.connected()) {
        if (DoneBytes == 0)
            ReportMessage(QStringLiteral("Start writing data..."));
        const qint64 count = image.read(buffer, StreamChunkSize);
        // A short read is the end of the file, or a file that became unreadable: this round is the last.
        fileEnded = count < StreamChunkSize;
        if (count <= 0)
            continue;
        if (stream.write(buffer, count) != 0) {
            SetDoneBytes(DoneBytes + count);
        } else if (!StopRequested() && stream.connected()) {
            // Not written within the time-out; a write cut short by our own close (Cancel) is none.
            ReportFailure(QStringLiteral("Timeout"));
            stream.disconnect();
        }
    }
}

} // namespace Morvel
