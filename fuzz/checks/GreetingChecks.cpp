#include "GreetingChecks.h"

#include "connection/ServerDetection.h"

QStringList GreetingFindings(const QByteArray& firstChunk)
{
    QStringList findings;
    const bool ftp = IsFtpGreeting(firstChunk);
    // The marks may sit anywhere in the chunk, so bytes around a greeting keep it one.
    if (ftp && !(IsFtpGreeting(firstChunk + "\r\n") && IsFtpGreeting("\xff" + firstChunk)))
        findings << QStringLiteral("a greeting stops being one when bytes are added around it");
    if (!IsFtpGreeting(firstChunk + "220-") || !IsFtpGreeting("220-" + firstChunk))
        findings << QStringLiteral("a chunk with \"220-\" is not taken for a greeting");
    const qsizetype half = firstChunk.size() / 2;
    if (!ftp && (IsFtpGreeting(firstChunk.left(half)) || IsFtpGreeting(firstChunk.mid(half))))
        findings << QStringLiteral("a part of the chunk is a greeting but the whole is not");
    if (!firstChunk.isEmpty() && SocketErrorEventText(firstChunk.front()).isEmpty())
        findings << QStringLiteral("socket error event %1 has no text").arg(int(firstChunk.front()));
    return findings;
}
