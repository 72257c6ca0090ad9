#include "session/MessageLog.h"

#include "base/NativePath.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

// A quoted word of a time format ('h', 'Klock', '' for a quote) is printed as it is and left alone.
const QRegularExpression QuotedWord(QStringLiteral("'(?:[^']|'')*'"));
// The zone field, with the brackets around it and the blanks or comma that part it from the time.
const QRegularExpression ZoneField(QStringLiteral("[\\s,]*[(\\[]?t+[)\\]]?"));
// Letters of the locale data that this Qt does not read as a field (the day period "B" of zh_TW) and
// would print as they are. Hours without an am/pm field are 24-hour, so dropping one loses nothing.
const QRegularExpression UnknownField(QStringLiteral("[B-GI-OQ-Zb-gi-lnoq-ru-y]"));

QString WithoutZone(QString unquoted)
{
    return unquoted.remove(UnknownField).remove(ZoneField);
}

// The locale's long time format without the zone: the log shows the time of day only.
QString BuildTimeOfDayFormat(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator words = QuotedWord.globalMatch(format); words.hasNext();) {
        const QRegularExpressionMatch word = words.next();
        result += WithoutZone(format.mid(done, word.capturedStart() - done)) + word.captured();
        done = word.capturedEnd();
    }
    result += WithoutZone(format.mid(done));
    return result.trimmed();
}

// Every logged line needs it, thousands in a transfer of many small files, and the locale hardly ever
// changes: the format is built once for each locale in turn.
QString TimeOfDayFormat(const QLocale& locale)
{
    thread_local QLocale builtFor = QLocale::c();
    thread_local QString format = BuildTimeOfDayFormat(builtFor);
    if (locale != builtFor) {
        builtFor = locale;
        format = BuildTimeOfDayFormat(locale);
    }
    return format;
}

// The date changes once a day: each line of the day reuses it.
QString ShortDate(const QDate& date, const QLocale& locale)
{
    thread_local QLocale builtFor = QLocale::c();
    thread_local QDate builtOn;
    thread_local QString text;
    if (date != builtOn || locale != builtFor) {
        builtFor = locale;
        builtOn = date;
        text = locale.toString(date, QLocale::ShortFormat);
    }
    return text;
}

} // namespace

QDateTime LocalNow()
{
    constexpr qint64 MinuteMs = qint64{60} * 1000;
    thread_local qint64 offsetMinute = std::numeric_limits<qint64>::min();
    thread_local int offsetSeconds = 0;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 ms = utc.toMSecsSinceEpoch();
    const qint64 minute = ms >= 0 ? ms / MinuteMs : (ms + 1) / MinuteMs - 1;
    if (minute != offsetMinute) {
        offsetMinute = minute;
        offsetSeconds = utc.toLocalTime().offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
}

QString FormatLogLine(const QDateTime& when, const QString& text, const QLocale& locale)
{
    QString stamp = ShortDate(when.date(), locale);
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        stamp += QLatin1Char(' ') + locale.toString(time, TimeOfDayFormat(locale));
    return stamp + QLatin1Char(' ') + text;
}

void MessageLogFile::appendLine(const QString& line) const
{
    // Opened for appending (created if missing, never truncated, shared with other readers and
    // writers), one write of the line and the platform's line end, closed: thousands of lines a
    // second cost the opening and little else.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    Platform::AppendToFile(NativePath(path_).forSystem(), bytes.constData(), bytes.size());
}

QString ChooseLogFilePath(const QString& executablePath, bool folderWritable, bool systemFolder,
                          const QString& stateHome)
{
    const QFileInfo exe(executablePath);
    const QString name =
        (exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName()) + QStringLiteral(".log");
    if (folderWritable && !systemFolder)
        return exe.absolutePath() + QLatin1Char('/') + name;
    return stateHome + QStringLiteral("/HalvorLoader/") + name;
}

namespace {

bool IsSystemFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    static const QStringList SystemRoots = {QStringLiteral("/usr"), QStringLiteral("/bin"),
                                            QStringLiteral("/sbin"), QStringLiteral("/opt")};
    const bool underRoot = std::any_of(SystemRoots.begin(), SystemRoots.end(), [&](const QString& root) {
        return path == root || path.startsWith(root + QLatin1Char('/'));
    });
    return underRoot && Platform::IsOwnedBySystem(NativePath(path).forSystem());
}

QString StateHome()
{
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.local/state");
}

} // namespace

QString LogFilePathFor(const QString& executablePath)
{
    const QString folder = QFileInfo(executablePath).absolutePath();
    const bool writable = Platform::IsWritableFolder(NativePath(folder).forSystem());
    QString path = ChooseLogFilePath(executablePath, writable, IsSystemFolder(folder), StateHome());
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QString MessageLogFile::defaultPath()
{
    return LogFilePathFor(QCoreApplication::applicationFilePath());
}
