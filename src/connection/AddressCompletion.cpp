/*
 * Turns a typed address into a host and port in one pass: blanks are trimmed, a text without dots
 * is completed, and the result is cut at its first colon.
 */
#include "connection/AddressCompletion.h"

QString TrimBlanksAndControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

ConnectTarget SplitAddress(const QString& address, int defaultPort)
{
    ConnectTarget target;
    target.peerAddress = address;
    target.valid = address.count(QLatin1Char('.')) == 3;
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        target.host = address;
        target.port = defaultPort;
        return target;
    }
    target.host = address.left(colon);
    bool ok = false;
    const int port = address.mid(colon + 1).toInt(&ok, 10);
    target.port = ok ? port : 0;
    target.portGiven = true;
    return target;
}

ConnectTarget CompleteAddress(const QString& entered, const QString& prefix, int defaultPort)
{
    QString address = TrimBlanksAndControls(entered);
    if (!address.contains(QLatin1Char('.')))
        address = prefix + address + QStringLiteral(":21");
    return SplitAddress(address, defaultPort);
}
