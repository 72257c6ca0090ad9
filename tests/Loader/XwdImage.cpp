/*
 * Turns the bytes of an xwd dump into a window name and an image. FromBytes() checks the header
 * and the sizes it gives against the bytes at hand, and only then calls Pixels(), which has no
 * bounds checks of its own and depends on that order.
 */
#include "XwdImage.h"

#include <QtEndian>

namespace {

// The header is 25 big-endian 32-bit fields, followed by the window's name up to HeaderSize.
enum HeaderField {
    HeaderSize = 0,
    FileVersion = 1,
    PixmapFormat = 2,
    PixmapWidth = 4,
    PixmapHeight = 5,
    ByteOrder = 7,
    BitsPerPixel = 11,
    BytesPerLine = 12,
    RedMask = 14,
    GreenMask = 15,
    BlueMask = 16,
    ColourCount = 19,
    FieldCount = 25
};
constexpr quint32 SupportedVersion = 7;
constexpr quint32 ZPixmap = 2;
constexpr quint32 LsbFirst = 0;
constexpr qsizetype ColourEntrySize = 12;

// field is an index, not a byte offset: BytesPerLine (12) is read at byte 48. The caller makes
// sure first that all 100 bytes of fields are present.
quint32 Field(const QByteArray& bytes, HeaderField field)
{
    return qFromBigEndian<quint32>(bytes.constData() + field * 4);
}

QImage Pixels(const QByteArray& bytes, qsizetype offset, int width, int height, qsizetype bytesPerLine,
              bool littleEndian)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Lines are found by bytesPerLine, as a line may be longer than its width * 4 bytes of
        // pixels.
        const char* line = bytes.constData() + offset + y * bytesPerLine;
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 pixel = littleEndian ? qFromLittleEndian<quint32>(line + x * 4)
                                               : qFromBigEndian<quint32>(line + x * 4);
            // The masks checked in FromBytes() match the layout of QRgb, so the colours need no
            // shifting; only the top byte is replaced, to make the pixel opaque.
            target[x] = 0xff000000u | (pixel & 0x00ffffffu);
        }
    }
    return image;
}

} // namespace

XwdImage XwdImage::FromBytes(const QByteArray& bytes)
{
    if (bytes.size() < FieldCount * 4)
        return {};
    const qsizetype headerSize = Field(bytes, HeaderSize);
    const bool trueColour32 = Field(bytes, BitsPerPixel) == 32 && Field(bytes, RedMask) == 0xff0000u &&
                              Field(bytes, GreenMask) == 0x00ff00u && Field(bytes, BlueMask) == 0x0000ffu;
    if (Field(bytes, FileVersion) != SupportedVersion || Field(bytes, PixmapFormat) != ZPixmap ||
        !trueColour32 || headerSize < FieldCount * 4 || headerSize > bytes.size())
        return {};
    const int width = int(Field(bytes, PixmapWidth));
    const int height = int(Field(bytes, PixmapHeight));
    const qsizetype bytesPerLine = Field(bytes, BytesPerLine);
    // The colour table lies between header and pixels and has to be skipped: a header of 107 bytes
    // and 256 entries put the first pixel at 107 + 3072 = 3179.
    const qsizetype pixelOffset = headerSize + qsizetype(Field(bytes, ColourCount)) * ColourEntrySize;
    // A width or height too large for int has turned negative in the cast and is refused here too.
    if (width <= 0 || height <= 0 || bytesPerLine < qsizetype(width) * 4 ||
        pixelOffset + bytesPerLine * height > bytes.size())
        return {};

    XwdImage dump;
    const QByteArray name = bytes.mid(FieldCount * 4, headerSize - FieldCount * 4);
    dump.windowName = QString::fromUtf8(name.left(name.indexOf('\0')));
    dump.image = Pixels(bytes, pixelOffset, width, height, bytesPerLine, Field(bytes, ByteOrder) == LsbFirst);
    return dump;
}
