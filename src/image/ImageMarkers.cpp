#include "image/ImageMarkers.h"

#include "image/PartitionStream.h"

#include <QFile>

using namespace PartitionStream;

namespace ImageMarkers {

Check CheckFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Check::Unreadable;
    // The markers never overlap: a file shorter than both together lacks one of them.
    const qint64 size = file.size();
    if (size < HeaderSize + TrailerSize)
        return Check::Unmarked;
    const QByteArray header = file.read(HeaderSize);
    if (!file.seek(size - TrailerSize))
        return Check::Unreadable;
    const QByteArray trailer = file.read(TrailerSize);
    return header == HeaderMarker && trailer == TrailerMarker ? Check::Marked : Check::Unmarked;
}

} // namespace ImageMarkers
