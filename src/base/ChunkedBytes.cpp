/*
 * Puts a piece into the last chunk if its spare capacity suffices, otherwise into a new one, and
 * returns where the piece starts.
 */
#include "base/ChunkedBytes.h"

#include <algorithm>

ChunkedBytes::Place ChunkedBytes::append(QByteArrayView bytes)
{
    if (chunks_.empty() || chunks_.back().size() + bytes.size() > chunks_.back().capacity()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(ChunkSize, bytes.size()));
    }
    QByteArray& chunk = chunks_.back();
    const Place place{quint32(chunks_.size() - 1), quint32(chunk.size())};
    chunk.append(bytes);
    return place;
}
