#pragma once

#include <QStringView>

#include <optional>

// The one reading of a device's address for the whole program: four decimal numbers from 0 to 255
// joined by three dots, in ASCII digits, nothing before, between or after them. A number with a leading
// zero is refused: some readers of addresses take "010" for octal 8, others for ten, so such a text
// names no one device. No text is ever looked up as a host name.
// The address in host byte order (127.0.0.1 is 0x7f000001), or nothing when the text is none.
std::optional<quint32> ParseIpv4Address(QStringView text);
