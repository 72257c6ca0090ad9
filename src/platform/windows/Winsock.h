#pragma once

// What the Windows implementation's sockets and its signal wake-up share; Windows only, and inside
// the seam only.
#include <winsock2.h>

namespace Platform {

// Winsock needs starting once per process before the first call; it stays up until the process ends.
void StartWinsock();
// A TCP socket that no child process inherits.
SOCKET NewTcpSocket();
// A connected pair of loopback sockets, both non-blocking, whose read end is connected to this write
// end and to no other program's: a pipe for a program that can only watch sockets.
bool MakeWakePair(SOCKET& readEnd, SOCKET& writeEnd);

} // namespace Platform
