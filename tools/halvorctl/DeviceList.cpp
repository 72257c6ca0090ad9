#include "DeviceList.h"

#include "connection/AddressCompletion.h"
#include "connection/Ipv4Address.h"
#include "session/Session.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <optional>

namespace {

// A file name may have 255 bytes; the stamp, a collision count and ".hpi.sha256" need the rest.
constexpr qsizetype MaxNameBytes = 200;

bool IsControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || c.category() == QChar::Other_Format ||
           code == 0x2028 || code == 0x2029;
}

// The first control character of text, if it has one.
std::optional<QChar> FirstControl(const QString& text)
{
    for (QChar c : text) {
        if (IsControl(c))
            return c;
    }
    return std::nullopt;
}

QString ControlProblem(const QString& what, QChar c)
{
    return QStringLiteral("the %1 contains the control character U+%2")
        .arg(what)
        .arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
}

// A whole number from 1 to 65535 in decimal digits alone.
bool IsPort(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

// Why Connect could never reach address, or empty when it can: it is completed as Connect completes
// it, then its host and its port are checked as the connection checks them when it opens.
QString AddressProblem(const QString& address, const QString& prefix)
{
    if (const std::optional<QChar> control = FirstControl(address))
        return ControlProblem(QStringLiteral("address"), *control);
    const ConnectTarget target = CompleteAddress(address, prefix, Session::StreamDevicePort);
    const QString shown =
        target.peerAddress == address
            ? QStringLiteral("\"%1\"").arg(address)
            : QStringLiteral("\"%1\" (completed to \"%2\")").arg(address, target.peerAddress);
    if (!target.valid || !ParseIpv4Address(target.host))
        return QStringLiteral("the address %1 is no IPv4 address: four numbers from 0 to 255 (as "
                              "192.168.1.20), without leading zeros")
            .arg(shown);
    if (target.portGiven && !IsPort(target.peerAddress.section(QLatin1Char(':'), 1)))
        return QStringLiteral("the port of the address %1 is not a whole number from 1 to 65535").arg(shown);
    return {};
}

// The line without its comment: a "#" that starts the line or follows a blank begins one.
QString WithoutComment(const QString& line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('#') && (i == 0 || line[i - 1].isSpace()))
            return line.left(i);
    }
    return line;
}

// Why the line numbered lineNumber cannot be used, or empty when it can; then device holds its device,
// unless the line is blank or a comment (device.line stays 0). names maps each name seen so far to its
// line.
QString LineProblem(const QByteArray& raw, int lineNumber, const QString& prefix, QHash<QString, int>& names,
                    FleetDevice& device)
{
    // Each line on its own: a bad byte is blamed on its line. An undecodable byte becomes U+0000, which
    // marks it; a byte order mark is kept as a character (only the file's first is dropped, before). The
    // line's end is decoded with it, so that a sequence cut short by it counts as undecodable.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInvalidToNull |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = QString(decoder.decode(raw + '\n')).chopped(1);
    const bool undecodable = decoder.hasError();
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    // Undecodable bytes in a comment harm no device: a comment in another encoding stays a comment.
    const QStringList fields = WithoutComment(decoded).trimmed().split(blanks, Qt::SkipEmptyParts);
    if (fields.isEmpty())
        return {};
    if (fields.size() > 2)
        return QStringLiteral("expected ADDRESS [NAME], found %1 words").arg(fields.size());
    const QStringList what{QStringLiteral("address"), QStringLiteral("name")};
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (undecodable && fields[i].contains(QChar::Null))
            return QStringLiteral("the %1 \"%2\" is not valid UTF-8")
                .arg(what[i], QString(fields[i]).replace(QChar::Null, QChar::ReplacementCharacter));
    }
    device.address = fields[0];
    device.name =
        fields.size() == 2 ? fields[1] : QString(device.address).replace(QLatin1Char(':'), QLatin1Char('_'));
    device.line = lineNumber;
    // A line names its first problem, but a bad address does not hide the name: a later line with the
    // same name is named as well.
    QString problem = AddressProblem(device.address, prefix);
    const QString nameProblem = DeviceNameProblem(device.name);
    if (!nameProblem.isEmpty()) {
        if (problem.isEmpty())
            problem = nameProblem;
    } else if (const auto earlier = names.constFind(device.name); earlier != names.cend()) {
        if (problem.isEmpty())
            problem =
                QStringLiteral("the name \"%1\" is already used on line %2").arg(device.name).arg(*earlier);
    } else {
        names.insert(device.name, lineNumber);
    }
    return problem;
}

} // namespace

QString DeviceNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("the name \"%1\" contains a path separator").arg(name);
    if (name.contains(QStringLiteral("..")) || name == QStringLiteral("."))
        return QStringLiteral("the name \"%1\" contains \"..\" or is \".\"").arg(name);
    if (const std::optional<QChar> control = FirstControl(name))
        return ControlProblem(QStringLiteral("name"), *control);
    if (name.toUtf8().size() > MaxNameBytes)
        return QStringLiteral("the name is longer than %1 bytes").arg(MaxNameBytes);
    return {};
}

DeviceList ParseDeviceList(const QByteArray& text, const QString& fileLabel, const QString& prefix)
{
    const QString completion = prefix.isEmpty() ? Session::DefaultNetworkPrefix : prefix;
    // Editors on Windows begin a UTF-8 file with a byte order mark.
    const QByteArray bom("\xef\xbb\xbf");
    const QList<QByteArray> lines = (text.startsWith(bom) ? text.mid(bom.size()) : text).split('\n');
    DeviceList list;
    QStringList problems;
    int unreported = 0;
    QHash<QString, int> names;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int lineNumber = int(index + 1);
        QByteArray raw = lines[index];
        if (raw.endsWith('\r'))
            raw.chop(1);
        FleetDevice device;
        const QString problem = LineProblem(raw, lineNumber, completion, names, device);
        if (!problem.isEmpty()) {
            if (problems.size() < MaxReportedLines)
                problems.append(QStringLiteral("%1:%2: %3").arg(fileLabel).arg(lineNumber).arg(problem));
            else
                ++unreported;
        } else if (device.line != 0) {
            list.devices.append(device);
        }
    }
    if (unreported > 0)
        problems.append(QStringLiteral("%1: %2 more bad lines").arg(fileLabel).arg(unreported));
    if (!problems.isEmpty()) {
        list.devices.clear();
        list.error = problems.join(QLatin1Char('\n'));
    }
    return list;
}

DeviceList ReadDeviceList(const QString& path, const QString& prefix)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DeviceList list;
        list.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return list;
    }
    return ParseDeviceList(file.readAll(), path, prefix);
}
