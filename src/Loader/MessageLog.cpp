#include "Loader/MessageLog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

QString FormatLogLine(const QDateTime& when, const QString& text, const QLocale& locale)
{
    QString stamp = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0) {
        // The long format names the time zone on most systems; the log shows the time of day only.
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(QLatin1Char('t'));
        stamp += QLatin1Char(' ') + locale.toString(time, format.trimmed());
    }
    return stamp + QLatin1Char(' ') + text;
}

void MessageLogFile::appendLine(const QString& line) const
{
    // stdio in append mode: shared with other readers and writers, no truncation, the platform's
    // line end, and closed after every line.
    std::FILE* file = std::fopen(QFile::encodeName(path_).constData(), "a");
    if (!file)
        return;
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fputc('\n', file);
    std::fflush(file);
    std::fclose(file);
}

QString MessageLogFile::defaultPath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString base = exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName();
    return exe.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".log");
}
