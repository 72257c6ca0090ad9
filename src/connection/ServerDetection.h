#pragma once

#include <QByteArray>
#include <QString>

// Greeting wait of the control connection.
inline constexpr int GreetingWaits = 20;
inline constexpr int GreetingWaitMs = 500;
inline constexpr int GreetingBufferSize = 512;
inline constexpr int GreetingReadTimeoutMs = 10000;

// An FTP device greets with "220 " at the start of its first chunk, "220-" anywhere in it, or with
// both "J*N*O*S" and "FTP".
bool IsFtpGreeting(const QByteArray& firstChunk);

// The text of the socket layer's error notification for an error kind (0 to 5).
QString SocketErrorEventText(int errorEvent);
