#include "session/ConnectionHandlers.h"

#include "base/DeviceText.h"
#include "base/Errors.h"
#include "base/EventPass.h"
#include "base/TestHookValues.h"
#include "connection/AddressCompletion.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "connection/ServerDetection.h"
#include "session/Prompts.h"
#include "session/Session.h"

#include <QDeadlineTimer>

namespace {

// Waits for the connection to become readable while the window keeps handling its events, so
// Disconnect and repaints get through during each wait.
bool waitResponsively(SocketStream& reader, const ClientSocket& socket, int timeoutMs)
{
    constexpr int SliceMs = 20;
    QDeadlineTimer deadline(timeoutMs);
    while (socket.isOpen()) {
        const int slice = int(std::min<qint64>(SliceMs, deadline.remainingTime()));
        if (reader.waitForData(std::max(slice, 0)))
            return true;
        if (deadline.hasExpired())
            return false;
        EventPass::Run();
    }
    return false;
}

} // namespace

ConnectionHandlers::ConnectionHandlers(Session& session)
    : s_(session)
{
    ClientSocket* socket = s_.ClientSocket;
    QObject::connect(socket, &ClientSocket::OnLookup, &s_, [this] { ClientSocketLookup(); });
    QObject::connect(socket, &ClientSocket::OnConnecting, &s_, [this] { ClientSocketConnecting(); });
    QObject::connect(socket, &ClientSocket::OnConnect, &s_,
                     [this] { s_.deferErrors([this] { ClientSocketConnect(); }); });
    QObject::connect(socket, &ClientSocket::OnDisconnect, &s_, [this] { ClientSocketDisconnect(); });
    QObject::connect(socket, &ClientSocket::OnError, &s_,
                     [this](int errorEvent, int* errorCode) { ClientSocketError(errorEvent, errorCode); });
}

void ConnectionHandlers::ActionConnectExecute()
{
    // The opening keeps the window responsive; a command while one runs is ignored.
    if (s_.handlerOnStack())
        return;
    const auto connecting = s_.enterPhase(Session::Phase::Opening);
    const auto waiting = s_.waitCursor();

    s_.ResetProgress();
    s_.BeginLogSession();
    const std::optional<QString> entered = s_.prompts().inputQuery(
        Question::ConnectAddress, QStringLiteral("Connect"),
        QStringLiteral("Insert IP address and port (e.g. 192.168.1.1:7321)."), s_.PeerAddress);
    if (!entered)
        return;

    const ConnectTarget target = CompleteAddress(*entered, s_.networkPrefix(), Session::StreamDevicePort);
    s_.PeerAddress = target.peerAddress;
    if (!target.valid) {
        s_.LogFailure(QStringLiteral("No valid IP address:") + s_.PeerAddress);
        return;
    }
    if (!target.portGiven)
        s_.LogMessage(QStringLiteral("No port number specified. Using port 7321."));

    s_.ClientSocket->Address = target.host;
    s_.ClientSocket->Port = target.port;
    s_.clearSocketFailure();
    s_.clearPendingError();
    // A peer that does not answer keeps the opening going until it times out, and the FTP session
    // tried after it as long again: Disconnect is offered from the start, and ends either at once.
    s_.BindConnectButton(Command::Disconnect);
    s_.UpdateActions();
    const auto offerConnect = qScopeGuard([this] {
        if (!s_.ClientSocket->isOpen() && !s_.NMFTP1->Connected()) {
            s_.BindConnectButton(Command::Connect);
            s_.UpdateActions();
        }
    });
    const bool opened = s_.ClientSocket->open();
    s_.rethrowPending();
    // A device that does not listen on the control port may still be an FTP device. Should it be
    // none either, the stream port's failure is named first: it was tried first. An opening that
    // Disconnect or the window's close ended failed no socket call, so nothing follows it.
    if (!opened && s_.socketFailed()) {
        const QString streamFailure = QStringLiteral("Stream connect to %1:%2: %3")
                                          .arg(target.host)
                                          .arg(target.port)
                                          .arg(s_.ClientSocket->failureText());
        try {
            s_.ConnectFtp();
        } catch (const Exception& error) {
            throw Exception(streamFailure + QStringLiteral("; ") + error.message(), error.kindName());
        }
    }
}

void ConnectionHandlers::ActionDisconnectExecute()
{
    // Also while the connection is still being opened: the opening then ends as failed, silently.
    s_.ClientSocket->close();
    if (s_.NMFTP1->Connected()) {
        s_.LogMessage(QStringLiteral("FTP: Disconnecting..."));
        EventPass::Run();
        try {
            s_.NMFTP1->Disconnect();
            s_.NMFTP1->Abort();
        } catch (const Exception& error) {
            s_.LogMessage(QStringLiteral("FTP *** EXCEPTION ***: ") + error.message());
        }
    } else if (s_.phase() == Session::Phase::FtpLogin) {
        // The FTP control connection is still being opened: closing it ends the opening.
        s_.NMFTP1->Disconnect();
    }
}

void ConnectionHandlers::ClientSocketLookup()
{
    s_.LogMessage(QStringLiteral("Look up for the server socket ") + s_.ClientSocket->Address +
                  QLatin1Char(':') + QString::number(s_.ClientSocket->Port));
    s_.UpdateActions();
}

void ConnectionHandlers::ClientSocketConnecting()
{
    s_.LogMessage(QStringLiteral("Server socket has been located"));
    s_.UpdateActions();
}

void ConnectionHandlers::ClientSocketConnect()
{
    s_.UpdateActions();
    s_.LogMessage(QStringLiteral("Connection to the server has been opened"));
    s_.ServerType = DeviceKind::Stream;
    s_.BindConnectButton(Command::Disconnect);
    s_.setCell(SettingsRow::Ip, s_.ClientSocket->remoteAddress() + QLatin1Char(':') +
                                    QString::number(s_.ClientSocket->remotePort()));
    s_.setCell(SettingsRow::ServerType, QStringLiteral("TQX 230/232"));
    RunGreetingWait();
    s_.UpdateActions();
}

void ConnectionHandlers::RunGreetingWait()
{
    const auto waiting = s_.enterPhase(Session::Phase::GreetingWait);
    bool received = false;
    bool switchToFtp = false;
    {
        SocketStream reader(s_.ClientSocket->core(), TestHooks::ScaledMs(GreetingReadTimeoutMs));
        for (Command command : {Command::Connect, Command::Restore, Command::Cancel, Command::Save})
            s_.setCommandEnabled(command, false);
        try {
            QByteArray buffer(GreetingBufferSize, '\0');
            for (int pass = 0; pass < GreetingWaits && s_.ClientSocket->isOpen() && !received; ++pass) {
                if (waitResponsively(reader, *s_.ClientSocket, TestHooks::ScaledMs(GreetingWaitMs))) {
                    const qint64 count = reader.read(buffer.data(), buffer.size());
                    if (count > 0) {
                        const QByteArray greeting = buffer.left(count);
                        // Trimmed byte for byte (Latin-1 maps each byte to one character and back),
                        // then shown as every device text.
                        s_.LogMessage(
                            QStringLiteral("Read: ") +
                            DeviceText(TrimBlanksAndControls(QString::fromLatin1(greeting)).toLatin1()));
                        received = true;
                        if (IsFtpGreeting(greeting)) {
                            s_.ClientSocket->close();
                            s_.UpdateActions();
                            switchToFtp = true;
                        }
                    }
                }
                EventPass::Run();
            }
        } catch (const Exception&) {
            // An error while waiting ends the wait; what was read so far decides.
        }
        if (switchToFtp)
            s_.ConnectFtp();
    }
    if (!received)
        s_.ClientSocket->close();
}

void ConnectionHandlers::ClientSocketDisconnect()
{
    s_.setCell(SettingsRow::Ip, QStringLiteral("???"));
    s_.LogMessage(QStringLiteral("Connection to the server socket was closed"));
    s_.ServerType = DeviceKind::None;
    s_.BindConnectButton(Command::Connect);
    s_.UpdateActions();
}

void ConnectionHandlers::ClientSocketError(int errorEvent, int* errorCode)
{
    s_.LogMessage(SocketErrorEventText(errorEvent) + QStringLiteral(" (") + QString::number(*errorCode) +
                  QLatin1Char(')'));
    *errorCode = 0;
    s_.UpdateActions();
}
