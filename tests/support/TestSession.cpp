/*
 * Drives a Session without a window: press() checks what the recording view shows before running a
 * command, and the message helpers read back the view and the log file without stamps. Network
 * prefix, log path and clock are set before FormShow(), so it already runs with them.
 */
#include "TestSession.h"

#include "TestLog.h"

TestSession::TestSession()
    : session_(std::make_unique<Session>(view_, prompts_))
{
    // An address typed without dots stays on the loopback network.
    session_->setNetworkPrefix(QStringLiteral("127.0.0."));
    session_->setLogPath(dir_.filePath(QStringLiteral("HalvorLoader.log")));
    session_->setLogClock(&TestLog::fixedTime);
    session_->FormShow();
    view_.afterPass = [this] { session_->UpdateActions(); };
}

TestSession::~TestSession()
{
    // Cleared before close(), since an event pass made while closing would still call them, and
    // onPass may refer to a test's locals that are gone.
    view_.afterPass = nullptr;
    view_.onPass = nullptr;
    session_->close();
}

bool TestSession::press(Command command)
{
    // Connect and Disconnect share a button: only the one it shows can be clicked.
    const bool onButton = command != Command::Connect && command != Command::Disconnect;
    // With Connect on the shared button, pressing Disconnect returns false even if that command is
    // enabled.
    if (!view_.isEnabled(command) || (!onButton && view_.onConnectButton != command))
        return false;
    session_->runGuarded([this, command] {
        switch (command) {
        case Command::Connect:
            session_->ActionConnectExecute();
            break;
        case Command::Disconnect:
            session_->ActionDisconnectExecute();
            break;
        case Command::Save:
            session_->ActionUploadExecute();
            break;
        case Command::Restore:
            session_->ActionDownloadExecute();
            break;
        case Command::Cancel:
            session_->ActionCancelExecute();
            break;
        }
    });
    return true;
}

void TestSession::connectTo(const QString& address)
{
    // Queued first, because the question comes up while press() runs; if the press is refused, the
    // answer stays queued.
    prompts_.answer(address);
    press(Command::Connect);
}

QStringList TestSession::messages() const
{
    QStringList lines;
    for (const QString& line : view_.messages)
        lines << TestLog::withoutStamp(line);
    return lines;
}

QStringList TestSession::logFileLines() const
{
    return TestLog::fileLines(session_->logPath());
}
