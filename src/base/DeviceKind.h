#pragma once

#include <QtGlobal>

// The kind of a device: the one a session is connected to (its ServerType: 0, 1, 2), and the one an
// image was taken from.
enum class DeviceKind : quint8 {
    None = 0,   // no device recognised yet; an image of neither kind
    Stream = 1, // a stream device; its image is the partition stream
    Ftp = 2     // an FTP device; its image is a ZIP archive of its root folder's files
};
