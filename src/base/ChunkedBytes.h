#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Bytes appended piece by piece and kept in chunks of a mebibyte (a longer piece in a chunk of its
// own), each piece found again by the place its append gave. Growing never copies what is held, as
// one array would at each doubling of its size, with the old and the new copy held together; and a
// piece costs its bytes and nothing beside them, where a string of its own costs a header and the
// allocator's rounding. Made for the many short lines of a listing or a log.
class ChunkedBytes {
public:
    static constexpr qsizetype ChunkSize = qsizetype{1024} * 1024;

    struct Place {
        quint32 chunk;
        quint32 offset;
    };

    Place append(QByteArrayView bytes);
    QByteArrayView bytes(Place place, qsizetype size) const
    {
        return QByteArrayView(chunks_[place.chunk].constData() + place.offset, size);
    }
    void clear() { chunks_ = {}; }

private:
    std::vector<QByteArray> chunks_;
};
