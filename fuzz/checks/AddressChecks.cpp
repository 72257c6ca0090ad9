/*
 * Recomputes from the same text what trimming, splitting and completion must give, and gathers a
 * message for each rule that fails. Each decoding of the input is trimmed, split as it stands, and
 * completed both with a prefix and without one. A completed target then goes through the same
 * split rules as the raw text.
 */
#include "AddressChecks.h"

#include "connection/AddressCompletion.h"

namespace {

constexpr int DefaultPort = 7321;

// Covers 0x00 to 0x20; DEL and the no-break space do not count.
bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

void CheckTrim(const QString& text, QStringList& findings)
{
    const QString trimmed = TrimBlanksAndControls(text);
    // front() and back() need a non-empty text, so input of blanks alone skips this rule.
    if (!trimmed.isEmpty() && (IsBlankOrControl(trimmed.front()) || IsBlankOrControl(trimmed.back())))
        findings << QStringLiteral("trimmed text still begins or ends with a blank: '%1'").arg(trimmed);
    if (TrimBlanksAndControls(trimmed) != trimmed)
        findings << QStringLiteral("trimming twice changes the text: '%1'").arg(trimmed);
    if (!text.contains(trimmed))
        findings << QStringLiteral("trimmed text is not part of the input: '%1'").arg(trimmed);
}

// Host and port must be cut from the address text itself, at its first colon.
void CheckSplit(const ConnectTarget& target, QStringList& findings)
{
    const QString& address = target.peerAddress;
    if (target.valid != (address.count(QLatin1Char('.')) == 3))
        findings << QStringLiteral("valid does not match three dots: '%1'").arg(address);
    if (target.host.contains(QLatin1Char(':')) || !address.startsWith(target.host))
        findings << QStringLiteral("host '%1' is not the text before the first colon of '%2'")
                        .arg(target.host, address);
    if (target.portGiven != address.contains(QLatin1Char(':')))
        findings << QStringLiteral("portGiven does not match a colon: '%1'").arg(address);
    if (!target.portGiven && (target.port != DefaultPort || target.host != address))
        findings << QStringLiteral("an address without a colon lost its default port: '%1'").arg(address);
}

void CheckCompletion(const QString& entered, const QString& prefix, QStringList& findings)
{
    const ConnectTarget target = CompleteAddress(entered, prefix, DefaultPort);
    const QString trimmed = TrimBlanksAndControls(entered);
    const QString expected =
        trimmed.contains(QLatin1Char('.')) ? trimmed : prefix + trimmed + QStringLiteral(":21");
    if (target.peerAddress != expected)
        findings << QStringLiteral("'%1' completed to '%2'").arg(entered, target.peerAddress);
    CheckSplit(target, findings);
}

} // namespace

QStringList AddressFindings(const QByteArray& input)
{
    QStringList findings;
    for (const QString& entered : {QString::fromUtf8(input), QString::fromLatin1(input)}) {
        CheckTrim(entered, findings);
        CheckSplit(SplitAddress(entered, DefaultPort), findings);
        for (const QString& prefix : {QStringLiteral("192.168.0."), QString()})
            CheckCompletion(entered, prefix, findings);
    }
    return findings;
}
