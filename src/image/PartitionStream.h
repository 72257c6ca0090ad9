#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The exchange with a stream device: one request on the open control connection, then the partition
// stream "UserPartitionBeginV1" + payload + "UserPartitionEndV1" in one direction, ended by closing
// the connection. No length field, no checksum, no acknowledgement.
namespace PartitionStream {

inline constexpr QByteArrayView HeaderMarker{"UserPartitionBeginV1"};
inline constexpr QByteArrayView TrailerMarker{"UserPartitionEndV1"};
inline constexpr int HeaderSize = 20;
inline constexpr int TrailerSize = 18;
static_assert(HeaderMarker.size() == HeaderSize && TrailerMarker.size() == TrailerSize);

inline constexpr int StreamChunkSize = 4096;  // largest piece read or written at once
inline constexpr int StreamTimeoutMs = 60000; // one wait, one read, one write
inline constexpr int MaxSilentWaits = 6;      // consecutive silent waits before a save gives up
inline constexpr int RestoreDrainMs = 60000;  // after a restore's last byte: the device's time to close

inline constexpr QByteArrayView SaveRequestPrefix{"read "};     // + remote path, no line end
inline constexpr QByteArrayView RestoreRequestPrefix{"write "}; // + remote path + CR LF

inline constexpr const char* SaveRemotePath = "/morvel/part1.out.gzip";
inline constexpr const char* RestoreRemotePath = "/morvel/part1.in.gzip";

inline QByteArray SaveRequest(const QByteArray& remotePath)
{
    return SaveRequestPrefix.toByteArray() + remotePath;
}

inline QByteArray RestoreRequest(const QByteArray& remotePath)
{
    return RestoreRequestPrefix.toByteArray() + remotePath + "\r\n";
}

} // namespace PartitionStream
