#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

// A program started under xvfb-run on an X server of its own, with no window manager unless one is
// asked for. The server lives as long as the program; other X clients (xwd) reach it through
// environment().
class XvfbProgram {
public:
    static constexpr QSize ScreenSize{1024, 768};

    XvfbProgram() = default;
    XvfbProgram(const XvfbProgram&) = delete;
    XvfbProgram& operator=(const XvfbProgram&) = delete;
    ~XvfbProgram();

    // The window manager's command line (words parted by blanks) runs on the server before the program,
    // which starts once the manager has taken the screen.
    void useWindowManager(const QString& commandLine) { windowManager = commandLine; }
    // The program's environment, the test's own unless set.
    void setEnvironment(const QProcessEnvironment& environment) { programEnvironment = environment; }
    bool start(const QString& program, QDeadlineTimer deadline, const QStringList& arguments = {});
    // The rest of the program's next output line that starts with prefix; empty when none came in time.
    QString waitForLine(const QString& prefix, QDeadlineTimer deadline);
    // Ends the program; xvfb-run then takes its X server down.
    void stop();
    // Sends the program a signal, as a logout or a session manager would.
    void signal(int number);
    // True once the program, and with it xvfb-run, has ended; the program's exit status in *exitCode (128
    // and the signal's number when a signal ended it, -1 when it never reported one).
    bool waitForEnd(QDeadlineTimer deadline, int* exitCode);
    bool running() const { return xvfbRun.state() != QProcess::NotRunning; }
    QProcessEnvironment environment() const { return clientEnvironment; }
    // What xvfb-run and the program wrote, for a failure message.
    QString output();

private:
    QProcess xvfbRun;
    QProcessEnvironment programEnvironment = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment clientEnvironment;
    QString windowManager;
    qint64 programPid = 0;
    // What waitForEnd read past, for output().
    QString unreadOutput;
};
