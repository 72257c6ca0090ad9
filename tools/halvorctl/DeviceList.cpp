#include "DeviceList.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

// A file name may have 255 bytes; the stamp, a collision count and ".hpi.sha256" need the rest.
constexpr qsizetype MaxNameBytes = 200;

bool IsControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || c.category() == QChar::Other_Format ||
           code == 0x2028 || code == 0x2029;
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

} // namespace

QString DeviceNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("the name \"%1\" contains a path separator").arg(name);
    if (name.contains(QStringLiteral("..")) || name == QStringLiteral("."))
        return QStringLiteral("the name \"%1\" contains \"..\" or is \".\"").arg(name);
    for (QChar c : name) {
        if (IsControl(c))
            return QStringLiteral("the name contains the control character U+%1")
                .arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
    }
    if (name.toUtf8().size() > MaxNameBytes)
        return QStringLiteral("the name is longer than %1 bytes").arg(MaxNameBytes);
    return {};
}

DeviceList ParseDeviceList(const QByteArray& text, const QString& fileLabel)
{
    DeviceList list;
    QHash<QString, int> lineOfName;
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int lineNumber = int(index + 1);
        QByteArray raw = lines[index];
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = WithoutComment(QString::fromUtf8(raw)).trimmed();
        if (line.isEmpty())
            continue;
        const auto fail = [&](const QString& reason) {
            list.devices.clear();
            list.error = QStringLiteral("%1:%2: %3").arg(fileLabel).arg(lineNumber).arg(reason);
            return list;
        };
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() > 2)
            return fail(QStringLiteral("expected ADDRESS [NAME], found %1 words").arg(fields.size()));
        FleetDevice device;
        device.address = fields[0];
        device.name = fields.size() == 2
                          ? fields[1]
                          : QString(device.address).replace(QLatin1Char(':'), QLatin1Char('_'));
        device.line = lineNumber;
        const QString problem = DeviceNameProblem(device.name);
        if (!problem.isEmpty())
            return fail(problem);
        const auto earlier = lineOfName.constFind(device.name);
        if (earlier != lineOfName.cend())
            return fail(
                QStringLiteral("the name \"%1\" is already used on line %2").arg(device.name).arg(*earlier));
        lineOfName.insert(device.name, lineNumber);
        list.devices.append(device);
    }
    return list;
}

DeviceList ReadDeviceList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DeviceList list;
        list.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return list;
    }
    return ParseDeviceList(file.readAll(), path);
}
