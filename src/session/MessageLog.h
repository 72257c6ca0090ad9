#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>

// The log line: the user's short date, one blank and the long time (left out at exactly 00:00:00),
// one blank, then the text unchanged.
QString FormatLogLine(const QDateTime& when, const QString& text, const QLocale& locale = QLocale::system());

// The local time now, as the stamps of the log lines need it. The system's offset from UTC is asked
// once a minute, since it changes only on whole minutes; asking it for every line costs a look at the
// system's time zone file each time, eight of them for every file of an FTP transfer.
QDateTime LocalNow();

// The separator line that starts the log file's section of each Connect.
inline const QString LogSeparatorLine = QString(62, QLatin1Char('-'));

// The log file: one line appended per call, the file opened, written, flushed and closed each time, so
// it holds every line up to a sudden end of the program and other programs may read it meanwhile.
// Failures are silent; the next line tries again.
class MessageLogFile {
public:
    explicit MessageLogFile(QString path)
        : path_(std::move(path))
    {
    }

    void appendLine(const QString& line) const;
    const QString& path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    // The window's log file: LogFilePathFor the running executable.
    static QString defaultPath();

private:
    QString path_;
};

// The log file of the executable at that path: its path with the extension replaced by ".log", where
// its folder is writable and not a folder of the installed system (at or below /usr, /bin, /sbin or
// /opt, and owned by root; a folder a user made there for a program of their own is theirs). Else the
// same name in HalvorLoader/ of $XDG_STATE_HOME (~/.local/state), which is made when missing.
QString LogFilePathFor(const QString& executablePath);

// The rule of LogFilePathFor on what was found out about the executable's folder.
QString ChooseLogFilePath(const QString& executablePath, bool folderWritable, bool systemFolder,
                          const QString& stateHome);
