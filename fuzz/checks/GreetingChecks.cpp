#include "GreetingChecks.h"

#include "connection/ServerDetection.h"

QStringList GreetingFindings(const QByteArray& firstChunk)
{
    QStringList findings;
    const bool ftp = IsFtpGreeting(firstChunk);
    // "220 " counts at the start of the chunk only; the other marks may sit anywhere in it. So bytes
    // after a greeting keep it one, and bytes before it keep it one unless it began with "220 ".
    if (ftp && !IsFtpGreeting(firstChunk + "\r\n"))
        findings << QStringLiteral("a greeting stops being one when bytes are added after it");
    if (ftp && !firstChunk.startsWith("220 ") && !IsFtpGreeting("\xff" + firstChunk))
        findings << QStringLiteral("a greeting stops being one when bytes are added before it");
    if (!ftp && IsFtpGreeting("\xff" + firstChunk))
        findings << QStringLiteral("bytes before a chunk make it a greeting");
    if (!IsFtpGreeting(firstChunk + "220-") || !IsFtpGreeting("220-" + firstChunk))
        findings << QStringLiteral("a chunk with \"220-\" is not taken for a greeting");
    if (!IsFtpGreeting("220 " + firstChunk))
        findings << QStringLiteral("a chunk that begins with \"220 \" is not taken for a greeting");
    // The second half stands after the first, so a "220 " at its start is no reply code there.
    const qsizetype half = firstChunk.size() / 2;
    if (!ftp && (IsFtpGreeting(firstChunk.left(half)) || IsFtpGreeting("\xff" + firstChunk.mid(half))))
        findings << QStringLiteral("a part of the chunk is a greeting but the whole is not");
    if (!firstChunk.isEmpty() && SocketErrorEventText(firstChunk.front()).isEmpty())
        findings << QStringLiteral("socket error event %1 has no text").arg(int(firstChunk.front()));
    return findings;
}
