// Notifications of the control connection, the greeting wait and the choice of the device kind.

#include "Loader/Errors.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/TestSettings.h"
#include "connection/AddressCompletion.h"
#include "connection/ClientSocket.h"
#include "connection/DeviceText.h"
#include "connection/ServerDetection.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

// Waits for the connection to become readable while the window keeps handling its events, so
// Disconnect and repaints get through during each wait.
bool waitResponsively(SocketStream& reader, const ClientSocket& socket, int timeoutMs)
{
    constexpr int SliceMs = 20;
    QDeadlineTimer deadline(timeoutMs);
    // Asked again on each round because the events handled below may have closed the socket.
    while (socket.isOpen()) {
        // A wait of 50 ms is cut into slices of 20, 20 and at most 10. A deadline that never
        // expires reports -1, which the max below turns into a plain poll.
        const int slice = int(std::min<qint64>(SliceMs, deadline.remainingTime()));
        if (reader.waitForData(std::max(slice, 0)))
            return true;
        // Checked after the wait, so that even a time-out of 0 looks at the socket once.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return false;
}

} // namespace

void TMainForm::connectSocketHandlers()
{
    connect(ClientSocket, &ClientSocket::OnLookup, this, &TMainForm::ClientSocketLookup);
    connect(ClientSocket, &ClientSocket::OnConnecting, this, &TMainForm::ClientSocketConnecting);
    // This handler runs the greeting wait and perhaps a whole FTP login, so its errors are
    // deferred: ActionConnectExecute calls rethrowPending() once open() has returned, instead of
    // letting them pass through the signal.
    connect(ClientSocket, &ClientSocket::OnConnect, this,
            [this] { deferErrors([this] { ClientSocketConnect(); }); });
    connect(ClientSocket, &ClientSocket::OnDisconnect, this, &TMainForm::ClientSocketDisconnect);
    connect(ClientSocket, &ClientSocket::OnError, this, &TMainForm::ClientSocketError);
}

void TMainForm::ClientSocketLookup()
{
    LogMessage(QStringLiteral("Look up for the server socket ") + ClientSocket->Address + QLatin1Char(':') +
               QString::number(ClientSocket->Port));
    UpdateActions();
}

void TMainForm::ClientSocketConnecting()
{
    LogMessage(QStringLiteral("Server socket has been located"));
    UpdateActions();
}

void TMainForm::ClientSocketConnect()
{
    UpdateActions();
    LogMessage(QStringLiteral("Connection to the server has been opened"));
    ServerType = 1;
    BindConnectButton(ActionDisconnect);
    setCell(1,
            ClientSocket->remoteAddress() + QLatin1Char(':') + QString::number(ClientSocket->remotePort()));
    setCell(2, QStringLiteral("TQX 230/232"));
    runGreetingWait();
    // runGreetingWait() switched actions off directly, so their state has to be worked out again.
    UpdateActions();
}

void TMainForm::runGreetingWait()
{
    // While this phase lasts, the events handled during the wait cannot start another Connect.
    const auto waiting = enterPhase(Phase::GreetingWait);
    bool received = false;
    bool switchToFtp = false;
    {
        SocketStream reader(ClientSocket->core(), TestSettings::scaledMs(GreetingReadTimeoutMs));
        // ActionDisconnect is left out of the list, so that the user can still end the wait.
        for (QAction* action : {ActionConnect, ActionDownload, ActionCancel, ActionUpload})
            action->setEnabled(false);
        try {
            QByteArray buffer(GreetingBufferSize, '\0');
            // The longest silence is GreetingWaits times GreetingWaitMs; a greeting or a close by
            // this side ends the loop sooner.
            for (int pass = 0; pass < GreetingWaits && ClientSocket->isOpen() && !received; ++pass) {
                if (waitResponsively(reader, *ClientSocket, TestSettings::scaledMs(GreetingWaitMs))) {
                    const qint64 count = reader.read(buffer.data(), buffer.size());
                    // A peer that has closed also makes the connection readable, but the read then
                    // gives 0. That is no greeting, so received stays false and the socket is
                    // closed at the end.
                    if (count > 0) {
                        const QByteArray greeting = buffer.left(count);
                        LogMessage(QStringLiteral("Read: ") +
                                   WithControlsEscaped(TrimBlanksAndControls(QString::fromLatin1(greeting))));
                        // Any bytes count as a greeting. One that is not FTP leaves the socket
                        // open for the session.
                        received = true;
                        if (IsFtpGreeting(greeting)) {
                            // OnDisconnect is handled inside this call, so ServerType and the
                            // Connect button are reset before the FTP session starts.
                            ClientSocket->close();
                            UpdateActions();
                            switchToFtp = true;
                        }
                    }
                }
                QCoreApplication::processEvents();
            }
        } catch (const Exception&) {
            // An error while waiting ends the wait; what was read so far decides.
        }
        // Called outside the try block, because the catch above would swallow the errors of the
        // FTP connection.
        if (switchToFtp)
            ConnectFtp();
    }
    // A device that stayed silent is not kept. If Disconnect already closed the socket, this does
    // nothing.
    if (!received)
        ClientSocket->close();
}

// Takes back what ClientSocketConnect() set. A close on the UI thread runs it before close()
// returns, so callers find the state already reset.
void TMainForm::ClientSocketDisconnect()
{
    setCell(1, QStringLiteral("???"));
    LogMessage(QStringLiteral("Connection to the server socket was closed"));
    ServerType = 0;
    BindConnectButton(ActionConnect);
    UpdateActions();
}

void TMainForm::ClientSocketError(int errorEvent, int* errorCode)
{
    LogMessage(SocketErrorEventText(errorEvent) + QStringLiteral(" (") + QString::number(*errorCode) +
               QLatin1Char(')'));
    *errorCode = 0;
    UpdateActions();
}
