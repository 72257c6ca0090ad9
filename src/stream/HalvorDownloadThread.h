#pragma once

#include "stream/MvHalvorWorker.h"

class QFile;
class SocketStream;

namespace Morvel {

// The restore worker: sends the restore request over the open control connection, then the image
// file Source unchanged, ends its sending side in order and succeeds when the device has then closed
// its side in order. Every other end of the connection, from the request on, is a reset, so that the
// device never takes a partial image for a whole one.
class MvHalvorDownload : public MvHalvorWorker {
    Q_OBJECT
public:
    using MvHalvorWorker::MvHalvorWorker;

protected:
    void Execute() override;
    void ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const override;

private:
    void SendFile(SocketStream& stream, QFile& image, char* buffer);
    bool Delivered(SocketStream& stream);
    static QString DeviceResetText();
};

} // namespace Morvel
