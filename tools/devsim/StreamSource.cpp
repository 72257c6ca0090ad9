/*
 * Chooses and opens the bytes that answer a save request, either an image file or a generated
 * stream, and works out how many of them are sent. dumpStream goes through the same
 * openStreamSource and servedByteLimit as a live session, which keeps the dumped file equal to
 * what a peer would receive.
 */
#include "StreamSource.h"

#include "GeneratedStream.h"

#include "image/PartitionStream.h"

#include <QFile>

#include <memory>

namespace {

constexpr qint64 DumpBlockSize = 1 << 20;

QByteArray headerFor(const StreamOptions& options)
{
    QByteArray header = PartitionStream::HeaderMarker.toByteArray();
    if (options.wrongHeader)
        header.back() = '0'; // "UserPartitionBeginV0": right length, wrong version
    return header;
}

} // namespace

QIODevice* openStreamSource(const StreamOptions& options, QObject* parent, QString* error)
{
    std::unique_ptr<QIODevice> source;
    if (options.imagePath.isEmpty()) {
        const QByteArray trailer =
            options.noTrailer ? QByteArray() : PartitionStream::TrailerMarker.toByteArray();
        source =
            std::make_unique<GeneratedStream>(headerFor(options), options.payloadSize, options.seed, trailer);
    } else {
        source = std::make_unique<QFile>(options.imagePath);
    }
    if (!source->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot read %1: %2").arg(options.imagePath, source->errorString());
        return nullptr;
    }
    // Ownership passes to the parent only after a successful open; on failure the unique_ptr
    // deletes the device.
    source->setParent(parent);
    return source.release();
}

qint64 servedByteLimit(const StreamOptions& options)
{
    // closeAfter wins when both are set, even at 0; with both negative the result is negative and
    // means no limit.
    return options.closeAfter >= 0 ? options.closeAfter : options.silenceAfter;
}

bool dumpStream(const StreamOptions& options, QString* error)
{
    std::unique_ptr<QIODevice> source(openStreamSource(options, nullptr, error));
    if (!source)
        return false;
    QFile dump(options.dumpPath);
    if (!dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(options.dumpPath, dump.errorString());
        return false;
    }
    const qint64 limit = servedByteLimit(options);
    qint64 left = limit >= 0 ? limit : source->size();
    QByteArray block(DumpBlockSize, Qt::Uninitialized);
    while (left > 0) {
        // A limit of 2.5 MiB is read as 1, 1 and 0.5 MiB. A limit beyond the source's end stops at
        // the empty read, which is not an error.
        const qint64 count = source->read(block.data(), std::min(left, DumpBlockSize));
        if (count <= 0)
            break;
        if (dump.write(block.constData(), count) != count) {
            *error = QStringLiteral("cannot write %1: %2").arg(options.dumpPath, dump.errorString());
            return false;
        }
        left -= count;
    }
    return true;
}
