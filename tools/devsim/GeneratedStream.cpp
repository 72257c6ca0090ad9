/*
 * Computes every byte from its position alone, so a read may start anywhere and have any length.
 * readData splits a request at the borders between header, payload and trailer, and fillPayload
 * builds the payload part from 8-byte words.
 */
#include "GeneratedStream.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

GeneratedStream::GeneratedStream(const QByteArray& header, qint64 payloadSize, quint64 seed,
                                 const QByteArray& trailer, QObject* parent)
    : QIODevice(parent)
    , header(header)
    , payloadSize(payloadSize)
    , seed(seed)
    , trailer(trailer)
{
}

qint64 GeneratedStream::size() const
{
    return header.size() + payloadSize + trailer.size();
}

qint64 GeneratedStream::readData(char* data, qint64 maxSize)
{
    const qint64 start = pos();
    // At or past the end nothing is left, and the clamp turns a negative rest into 0.
    const qint64 count = std::clamp<qint64>(size() - start, 0, maxSize);
    const qint64 payloadStart = header.size();
    const qint64 trailerStart = payloadStart + payloadSize;
    // With a 16-byte header, a read of 20 bytes at offset 10 takes 6 from the header, then 14 from
    // the payload.
    for (qint64 done = 0; done < count;) {
        const qint64 offset = start + done;
        qint64 piece = 0;
        if (offset < payloadStart) {
            piece = std::min(count - done, payloadStart - offset);
            std::memcpy(data + done, header.constData() + offset, size_t(piece));
        } else if (offset < trailerStart) {
            piece = std::min(count - done, trailerStart - offset);
            fillPayload(data + done, offset - payloadStart, piece);
        } else {
            piece = count - done;
            std::memcpy(data + done, trailer.constData() + (offset - trailerStart), size_t(piece));
        }
        done += piece;
    }
    return count;
}

void GeneratedStream::fillPayload(char* out, qint64 offset, qint64 count) const
{
    // Offset 13 lies in word 1 with 5 bytes to skip, so the first piece is 3 bytes long and whole
    // words follow.
    quint64 word = quint64(offset / 8);
    qint64 skip = offset % 8;
    while (count > 0) {
        if (skip == 0 && count >= 8) {
            qToLittleEndian(payloadWord(word++), out);
            out += 8;
            count -= 8;
            continue;
        }
        char bytes[8];
        qToLittleEndian(payloadWord(word++), bytes);
        const qint64 piece = std::min<qint64>(8 - skip, count);
        std::memcpy(out, bytes + skip, size_t(piece));
        out += piece;
        count -= piece;
        skip = 0;
    }
}

quint64 GeneratedStream::payloadWord(quint64 index) const
{
    // Multiplying by index + 1 reaches the state directly, without stepping through earlier words.
    // Unsigned overflow simply wraps.
    quint64 z = seed + (index + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
