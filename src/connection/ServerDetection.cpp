#include "connection/ServerDetection.h"

bool IsFtpGreeting(const QByteArray& firstChunk)
{
    // Servers that greet in RFC 959's single-line form ("220 text", as vsftpd, proftpd and pyftpdlib
    // do) carry no dash; a blank after 220 counts only at the very start, where a reply code stands.
    return firstChunk.startsWith("220 ") || firstChunk.contains("220-") ||
           (firstChunk.contains("J*N*O*S") && firstChunk.contains("FTP"));
}

QString SocketErrorEventText(int errorEvent)
{
    switch (errorEvent) {
    case 0:
        return QStringLiteral("General error message");
    case 1:
        return QStringLiteral("An error occurred when trying to write to the socket connection");
    case 2:
        return QStringLiteral("An error occurred when trying to read from the socket connection");
    case 3:
        return QStringLiteral("A connection request that was already accepted could not be completed");
    case 4:
        return QStringLiteral("An error occurred when trying to close a connection");
    case 5:
        return QStringLiteral("A problem occurred when trying to accept a client connection request");
    default:
        return QStringLiteral("Unkown error event");
    }
}
