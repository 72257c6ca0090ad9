#pragma once

#include "image/PartitionStream.h"
#include "stream/MvHalvorWorker.h"

#include <array>

class PartialImageFile;
class SocketStream;

namespace Morvel {

// The save worker: sends the save request over the open control connection, receives the partition
// stream into the image file Destination, byte for byte and markers included, decides whether the
// save succeeded, disposes of the file of a failed save and hands the result to the window.
class MvHalvorUpload : public MvHalvorWorker {
    Q_OBJECT
public:
    // The progress total for the whole run: the size of a save is not known in advance.
    static constexpr qint64 SaveSizeCeiling = 7158278826;

    using MvHalvorWorker::MvHalvorWorker;

protected:
    void Execute() override;
    void ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const override;

private:
    void ReceiveStream(SocketStream& stream, PartialImageFile& image, char* buffer);
    bool WaitForData(SocketStream& stream);
    void TakeChunk(PartialImageFile& image, const char* chunk, qint64 count);
    void CheckHeader(PartialImageFile& image);
    void UpdateTailWindow(const char* chunk, qint64 count);
    void CheckStreamEnd(PartialImageFile& image);
    void KeepOrDispose(PartialImageFile& image);
    void ReportCantWrite(const QString& path, const QString& reason);
    void Dispose(const QString& path);

    // The last bytes received, oldest first, across reads: the trailer as it came off the wire.
    std::array<char, PartitionStream::TrailerSize> TailWindow{};
    bool HeaderFound = false;
    bool TrailerFound = false;
};

} // namespace Morvel
