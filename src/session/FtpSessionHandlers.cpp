#include "session/FtpSessionHandlers.h"

#include "base/Errors.h"
#include "base/EventPacer.h"
#include "base/TestHookValues.h"
#include "connection/AddressCompletion.h"
#include "connection/FtpClient.h"
#include "connection/FtpFailureText.h"
#include "session/Session.h"

namespace {

// Sums wrap instead of overflowing; a save whose listed sizes do not fit the counters fails anyway.
qint64 wrappingAdd(qint64 a, qint64 b)
{
    return qint64(quint64(a) + quint64(b));
}

} // namespace

FtpSessionHandlers::FtpSessionHandlers(Session& session)
    : s_(session)
{
    FtpClient* ftp = s_.NMFTP1;
    QObject::connect(ftp, &FtpClient::OnConnect, &s_,
                     [this] { s_.deferErrors([this] { NMFTP1Connect(); }); });
    QObject::connect(ftp, &FtpClient::OnControlOpen, &s_, [this] { NMFTP1ControlOpen(); });
    QObject::connect(ftp, &FtpClient::OnDisconnect, &s_, [this] { NMFTP1Disconnect(); });
    QObject::connect(ftp, &FtpClient::OnConnectionFailed, &s_, [this] { NMFTP1ConnectionFailed(); });
    QObject::connect(ftp, &FtpClient::OnInvalidHost, &s_,
                     [this](bool* handled) { NMFTP1InvalidHost(handled); });
    QObject::connect(ftp, &FtpClient::OnHostResolved, &s_, [this] { NMFTP1HostResolved(); });
    QObject::connect(ftp, &FtpClient::OnAuthenticationNeeded, &s_,
                     [this](bool* handled) { NMFTP1AuthenticationNeeded(handled); });
    QObject::connect(ftp, &FtpClient::OnAuthenticationFailed, &s_,
                     [this](bool* handled) { NMFTP1AuthenticationFailed(handled); });
    QObject::connect(ftp, &FtpClient::OnConnectionRequired, &s_,
                     [this](bool* handled) { NMFTP1ConnectionRequired(handled); });
    QObject::connect(ftp, &FtpClient::OnStatus, &s_, [this](const QString& status) { NMFTP1Status(status); });
    QObject::connect(ftp, &FtpClient::OnError, &s_,
                     [this](quint16 errNo, const QString& errMsg) { NMFTP1Error(errNo, errMsg); });
    QObject::connect(ftp, &FtpClient::OnFailure, &s_,
                     [this](bool* handled, int transType) { NMFTP1Failure(handled, transType); });
    QObject::connect(ftp, &FtpClient::OnSuccess, &s_, [this](int transType) { NMFTP1Success(transType); });
    QObject::connect(ftp, &FtpClient::OnUnSupportedFunction, &s_,
                     [this](int transType) { NMFTP1UnSupportedFunction(transType); });
    QObject::connect(ftp, &FtpClient::OnListItem, &s_,
                     [this](const QString& listing) { NMFTP1ListItem(listing); });
    QObject::connect(ftp, &FtpClient::OnTransactionStart, &s_, [this] { NMFTP1TransactionStart(); });
    QObject::connect(ftp, &FtpClient::OnTransactionStop, &s_, [this] { NMFTP1TransactionStop(); });
    QObject::connect(ftp, &FtpClient::OnPacketRecvd, &s_, [this] { NMFTP1PacketRecvd(); });
    QObject::connect(ftp, &FtpClient::OnPacketSent, &s_, [this] { NMFTP1PacketSent(); });
}

void FtpSessionHandlers::ConnectFtp()
{
    const ConnectTarget target = SplitAddress(s_.PeerAddress, Session::FtpPort);
    if (!target.valid) {
        s_.LogFailure(QStringLiteral("FTP: No valid IP address:") + s_.PeerAddress);
        return;
    }
    s_.NMFTP1->Host = target.host;
    s_.NMFTP1->Port = target.port;
    const auto loggingIn = s_.enterPhase(Session::Phase::FtpLogin);
    // Every single wait of the login and the first listing has its time-out, but a device could
    // answer each just in time for ever: the whole set-up gets one deadline.
    s_.NMFTP1->setDeadline(TestHooks::ScaledMs(Session::FtpConnectDeadlineMs));
    const auto unbounded = qScopeGuard([this] { s_.NMFTP1->setDeadline(0); });
    endedByUser_ = false;
    s_.clearPendingError();
    try {
        s_.NMFTP1->Connect();
    } catch (const Exception&) {
        if (!endedByUser_)
            throw;
    }
    // Disconnect during the set-up ends it silently, as during a stream device's greeting wait.
    if (endedByUser_)
        s_.clearPendingError();
    s_.rethrowPending();
}

void FtpSessionHandlers::NMFTP1ControlOpen()
{
    s_.BindConnectButton(Command::Disconnect);
    s_.UpdateActions();
}

void FtpSessionHandlers::NMFTP1Connect()
{
    s_.UpdateActions();
    s_.view().clearMessages();
    s_.setCell(SettingsRow::Ip, s_.NMFTP1->Host + QLatin1Char(':') + QString::number(s_.NMFTP1->Port));
    s_.setCell(SettingsRow::ServerType, QStringLiteral("TQC 7"));
    s_.LogMessage(QStringLiteral("FTP: Connection to the server has been opened."));
    s_.ServerType = DeviceKind::Ftp;
    try {
        s_.NMFTP1->List();
    } catch (...) {
        // The Connect command reports the error once the client has returned; the session ends.
        s_.keepError(std::current_exception());
        s_.NMFTP1->Disconnect();
        return;
    }
    // A session the device or the user ended during the listing stays ended, and nothing more of the
    // listing is logged: its disconnect notification has already put the window back to Connect.
    if (!s_.NMFTP1->Connected())
        return;
    s_.LogMessage(QString());
    s_.LogMessage(QStringLiteral("Directory List:"));
    try {
        // A copy: the window gets its turn between the lines of a long listing, and a Disconnect
        // then may clear the client's.
        const FtpListing listing = s_.NMFTP1->FTPDirectoryList();
        EventPacer pacer;
        for (int i = 0; i < listing.count() && s_.NMFTP1->Connected(); ++i) {
            s_.LogMessage(listing.Name.at(i) + QStringLiteral("   (") + listing.Attribute.at(i) +
                          QLatin1Char(')'));
            pacer.step();
        }
    } catch (...) {
        s_.LogMessage(QStringLiteral("NMFTP1Connect: *** Exception ***"));
    }
    if (!s_.NMFTP1->Connected())
        return;
    s_.LogMessage(QStringLiteral("---"));
    s_.ServerType = DeviceKind::Ftp;
    s_.BindConnectButton(Command::Disconnect);
    s_.UpdateActions();
}

void FtpSessionHandlers::NMFTP1Disconnect()
{
    s_.setCell(SettingsRow::Ip, QStringLiteral("???"));
    s_.LogMessage(QStringLiteral("FTP: Connection to the server has been closed."));
    s_.ServerType = DeviceKind::None;
    s_.BindConnectButton(Command::Connect);
    s_.UpdateActions();
}

void FtpSessionHandlers::NMFTP1Failure(bool* handled, int transType)
{
    // A failed listing, download or upload may have moved no bytes at all, so the sums cannot show it.
    // A refused folder change or deletion leaves the run going: common servers refuse the empty folder
    // name. A refused transfer type does not: without a binary type every file could be altered on its
    // way.
    const bool failsRun = transType == FtpClient::cmdList || transType == FtpClient::cmdDownload ||
                          transType == FtpClient::cmdUpload || transType == FtpClient::cmdDoCommand;
    if (failsRun)
        s_.LogFailure(QStringLiteral("FTP: ") + FtpFailureText(transType));
    else
        s_.LogMessage(QStringLiteral("FTP: ") + FtpFailureText(transType));
    // The fixed line says what failed; the device's own words say why when it refused, and otherwise
    // what happened (a reset data connection, a time-out): a device may well answer 226 to a transfer
    // whose data connection it reset.
    const QString& reply = s_.NMFTP1->FailureReply();
    const QString& reason = s_.NMFTP1->FailureReason();
    const bool refused = reply.startsWith(QLatin1Char('4')) || reply.startsWith(QLatin1Char('5'));
    if (!reason.isEmpty() && !refused)
        s_.LogMessage(reason);
    else if (!reply.isEmpty())
        s_.LogMessage(QStringLiteral("FTP: Reply: ") + reply);
    if (failsRun)
        s_.countFailedFtpStep();
    s_.UpdateActions();
    *handled = true;
    // Without a binary transfer type the session ends before anything is listed, deleted or moved.
    if (transType == FtpClient::cmdDoCommand)
        s_.NMFTP1->Disconnect();
}

void FtpSessionHandlers::NMFTP1Success(int transType)
{
    if (transType == FtpClient::cmdDownload || transType == FtpClient::cmdUpload) {
        // A download whose size the listing could not tell (a link's) is as long as what arrived.
        if (transType == FtpClient::cmdDownload && s_.CurrentFileSize < 0)
            s_.CurrentFileSize = s_.NMFTP1->BytesRecvd();
        // With "TYPE L 8" a whole file arrives with at least its listed size: fewer bytes are a
        // truncated file, whatever the device answered. More bytes are a file that grew since the listing.
        if (transType == FtpClient::cmdDownload && s_.NMFTP1->BytesRecvd() < s_.CurrentFileSize) {
            s_.LogFailure(QStringLiteral("FTP: ") + FtpFailureText(FtpClient::cmdDownload));
            s_.countFailedFtpStep();
            return;
        }
        s_.LogMessage(QStringLiteral("FTP: File transferred ") + QString::number(s_.CurrentFileSize) +
                      QStringLiteral(" Bytes"));
        s_.TransferredBytes = wrappingAdd(s_.TransferredBytes, s_.CurrentFileSize);
    } else {
        s_.LogMessage(QStringLiteral("FTP: NMFTP1Success"));
    }
}

void FtpSessionHandlers::NMFTP1PacketRecvd()
{
    const qint64 received = s_.NMFTP1->BytesRecvd();
    s_.LogMessage(QStringLiteral("FTP: NMFTP1PacketRecvd: %1(%2)   %3(%4)")
                      .arg(received)
                      .arg(s_.CurrentFileSize)
                      .arg(s_.TransferredBytes + received)
                      .arg(s_.ExpectedBytes));
    s_.ShowMaxProgress(s_.TransferredBytes + received, s_.ExpectedBytes, received, s_.CurrentFileSize);
}

void FtpSessionHandlers::NMFTP1PacketSent()
{
    const qint64 sent = s_.NMFTP1->BytesSent();
    s_.LogMessage(QStringLiteral("FTP: NMFTP1PacketSent: %1(%2)   %3(%4)")
                      .arg(sent)
                      .arg(s_.CurrentFileSize)
                      .arg(s_.TransferredBytes + sent)
                      .arg(s_.ExpectedBytes));
    s_.ShowMaxProgress(s_.TransferredBytes + sent, s_.ExpectedBytes, sent, s_.CurrentFileSize);
}

void FtpSessionHandlers::NMFTP1TransactionStart()
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1TransactionStart"));
    s_.ShowMaxProgress(s_.TransferredBytes, s_.ExpectedBytes, 0, s_.CurrentFileSize);
}

void FtpSessionHandlers::NMFTP1TransactionStop()
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1TransactionStop"));
}

void FtpSessionHandlers::NMFTP1ListItem(const QString& listing)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1ListItem: ") + listing);
}

void FtpSessionHandlers::NMFTP1Error(quint16, const QString& errMsg)
{
    s_.LogFailure(QStringLiteral("FTP Error: ") + errMsg);
}

void FtpSessionHandlers::NMFTP1Status(const QString& status)
{
    s_.LogMessage(QStringLiteral("FTP Status: ") + status);
}

void FtpSessionHandlers::NMFTP1ConnectionFailed()
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1ConnectionFailed"));
}

void FtpSessionHandlers::NMFTP1ConnectionRequired(bool* handled)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1ConnectionRequired"));
    *handled = true;
}

void FtpSessionHandlers::NMFTP1InvalidHost(bool*)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1InvalidHost"));
}

void FtpSessionHandlers::NMFTP1HostResolved()
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1HostResolved"));
}

void FtpSessionHandlers::NMFTP1AuthenticationNeeded(bool*)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1AuthenticationNeeded"));
}

void FtpSessionHandlers::NMFTP1AuthenticationFailed(bool*)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1AuthenticationFailed"));
}

void FtpSessionHandlers::NMFTP1UnSupportedFunction(int)
{
    s_.LogMessage(QStringLiteral("FTP: NMFTP1UnSupportedFunction"));
}
