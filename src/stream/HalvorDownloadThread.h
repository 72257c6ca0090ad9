#pragma once

#include "stream/MvHalvorWorker.h"

class QFile;
class SocketStream;

namespace Morvel {

// The restore worker: sends the restore request over the open control connection, then the image
// file Source unchanged, and succeeds when every byte of the file was written. The window's closing
// of the connection afterwards is the end-of-data signal for the device.
class MvHalvorDownload : public MvHalvorWorker {
    Q_OBJECT
public:
    using MvHalvorWorker::MvHalvorWorker;

protected:
    void Execute() override;
    void ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const override;

private:
    void SendFile(SocketStream& stream, QFile& image, char* buffer);
};

} // namespace Morvel
