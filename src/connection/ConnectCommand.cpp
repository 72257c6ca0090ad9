// The Connect and Disconnect commands.

#include "Loader/Errors.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/TestSettings.h"
#include "connection/AddressCompletion.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "morvel/MvWaitCursor.h"

#include <QCoreApplication>

void TMainForm::ActionConnectExecute()
{
    // The opening keeps the window responsive; a command while one runs is ignored.
    if (phase_ != Phase::Idle)
        return;
    // Entered before the opening, which handles window events, so that a second Connect meanwhile
    // stops at the check above.
    const auto connecting = enterPhase(Phase::Opening);
    Morvel::MvWaitCursor waitCursor;

    ResetProgress();
    BeginLogSession();
    const std::optional<QString> entered = prompts_->inputQuery(
        QStringLiteral("Connect"), QStringLiteral("Insert IP address and port (e.g. 192.168.1.1:7321)."),
        PeerAddress);
    if (!entered)
        return;

    const ConnectTarget target =
        CompleteAddress(*entered, TestSettings::networkPrefix(DefaultNetworkPrefix), StreamDevicePort);
    // Kept even when it turns out invalid, so that the next prompt is given the completed text.
    PeerAddress = target.peerAddress;
    if (!target.valid) {
        LogMessage(QStringLiteral("No valid IP address:") + PeerAddress);
        return;
    }
    if (!target.portGiven)
        LogMessage(QStringLiteral("No port number specified. Using port 7321."));

    ClientSocket->Address = target.host;
    ClientSocket->Port = target.port;
    // Both are cleared here so that what is read after open() comes from this attempt alone.
    socketFailed_ = false;
    pendingError_ = nullptr;
    // OnConnect is emitted inside this call, so on success the greeting wait, and a switch to FTP
    // if it chose one, is already over when it returns.
    const bool opened = ClientSocket->open();
    rethrowPending();
    // A device that does not listen on the control port may still be an FTP device.
    if (!opened && socketFailed_)
        ConnectFtp();
}

void TMainForm::ActionDisconnectExecute()
{
    // The login is still running in an outer frame when this command arrives, so the flag has to
    // be set before Disconnect() below makes it fail.
    if (phase_ == Phase::FtpLogin)
        endedByUser_ = true;
    if (ClientSocket->isOpen())
        ClientSocket->close();
    if (NMFTP1->Connected()) {
        LogMessage(QStringLiteral("FTP: Disconnecting..."));
        // Lets the window show the line above before the session is taken down.
        QCoreApplication::processEvents();
        try {
            NMFTP1->Disconnect();
            NMFTP1->Abort();
        } catch (const Exception& error) {
            LogMessage(QStringLiteral("FTP *** EXCEPTION ***: ") + error.message());
        }
    }
}
