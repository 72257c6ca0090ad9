// The FTP session with an FTP device: its opening and every notification of the FTP client.

#include "Loader/Errors.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MessagePane.h"
#include "Loader/TestSettings.h"
#include "connection/AddressCompletion.h"
#include "connection/EventPacer.h"
#include "connection/FtpClient.h"
#include "connection/FtpFailureText.h"

QString FtpFailureText(int transType)
{
    static const char* const texts[] = {
        "Error: CD",       "Error: MKDIR",  "Error: DEL",        "Error: RMDIR",
        "Error: LIST",     "Error: RENAME", "Error: UP_RESTORE", "Error: DOWN_RESTORE",
        "Error: DOWNLOAD", "Error: UPLOAD", "Error: APPEND",     "Error: REINIT",
        "Error: ALLOCATE", "Error: NLIST",  "Error: DO_COMMAND", "Error: CURRENT_DIR"};
    if (transType < 0 || transType >= int(std::size(texts)))
        return QStringLiteral("Error: unknown");
    return QString::fromLatin1(texts[transType]);
}

namespace {

// Sums wrap instead of overflowing; a save whose listed sizes do not fit the counters fails anyway.
qint64 wrappingAdd(qint64 a, qint64 b)
{
    return qint64(quint64(a) + quint64(b));
}

} // namespace

void TMainForm::connectFtpHandlers()
{
    connect(NMFTP1, &FtpClient::OnConnect, this, [this] { deferErrors([this] { NMFTP1Connect(); }); });
    connect(NMFTP1, &FtpClient::OnControlOpen, this, &TMainForm::NMFTP1ControlOpen);
    connect(NMFTP1, &FtpClient::OnDisconnect, this, &TMainForm::NMFTP1Disconnect);
    connect(NMFTP1, &FtpClient::OnConnectionFailed, this, &TMainForm::NMFTP1ConnectionFailed);
    connect(NMFTP1, &FtpClient::OnInvalidHost, this, &TMainForm::NMFTP1InvalidHost);
    connect(NMFTP1, &FtpClient::OnHostResolved, this, &TMainForm::NMFTP1HostResolved);
    connect(NMFTP1, &FtpClient::OnAuthenticationNeeded, this, &TMainForm::NMFTP1AuthenticationNeeded);
    connect(NMFTP1, &FtpClient::OnAuthenticationFailed, this, &TMainForm::NMFTP1AuthenticationFailed);
    connect(NMFTP1, &FtpClient::OnConnectionRequired, this, &TMainForm::NMFTP1ConnectionRequired);
    connect(NMFTP1, &FtpClient::OnStatus, this, &TMainForm::NMFTP1Status);
    connect(NMFTP1, &FtpClient::OnError, this, &TMainForm::NMFTP1Error);
    connect(NMFTP1, &FtpClient::OnFailure, this, &TMainForm::NMFTP1Failure);
    connect(NMFTP1, &FtpClient::OnSuccess, this, &TMainForm::NMFTP1Success);
    connect(NMFTP1, &FtpClient::OnUnSupportedFunction, this, &TMainForm::NMFTP1UnSupportedFunction);
    connect(NMFTP1, &FtpClient::OnListItem, this, &TMainForm::NMFTP1ListItem);
    connect(NMFTP1, &FtpClient::OnTransactionStart, this, &TMainForm::NMFTP1TransactionStart);
    connect(NMFTP1, &FtpClient::OnTransactionStop, this, &TMainForm::NMFTP1TransactionStop);
    connect(NMFTP1, &FtpClient::OnPacketRecvd, this, &TMainForm::NMFTP1PacketRecvd);
    connect(NMFTP1, &FtpClient::OnPacketSent, this, &TMainForm::NMFTP1PacketSent);
}

void TMainForm::ConnectFtp()
{
    const ConnectTarget target = SplitAddress(PeerAddress, FtpPort);
    if (!target.valid) {
        LogMessage(QStringLiteral("FTP: No valid IP address:") + PeerAddress);
        return;
    }
    NMFTP1->Host = target.host;
    NMFTP1->Port = target.port;
    const auto loggingIn = enterPhase(Phase::FtpLogin);
    // Every single wait of the login and the first listing has its time-out, but a device could
    // answer each just in time for ever: the whole set-up gets one deadline.
    NMFTP1->setDeadline(TestSettings::scaledMs(FtpConnectDeadlineMs));
    const auto unbounded = qScopeGuard([this] { NMFTP1->setDeadline(0); });
    endedByUser_ = false;
    pendingError_ = nullptr;
    try {
        NMFTP1->Connect();
    } catch (const Exception&) {
        if (!endedByUser_)
            throw;
    }
    // Disconnect during the set-up ends it silently, as during a stream device's greeting wait.
    if (endedByUser_)
        pendingError_ = nullptr;
    rethrowPending();
}

void TMainForm::NMFTP1ControlOpen()
{
    BindConnectButton(ActionDisconnect);
    UpdateActions();
}

void TMainForm::NMFTP1Connect()
{
    UpdateActions();
    Messages->clear();
    setCell(1, NMFTP1->Host + QLatin1Char(':') + QString::number(NMFTP1->Port));
    setCell(2, QStringLiteral("TQC 7"));
    LogMessage(QStringLiteral("FTP: Connection to the server has been opened."));
    ServerType = 2;
    try {
        NMFTP1->List();
    } catch (...) {
        // The Connect command reports the error once the client has returned; the session ends.
        pendingError_ = std::current_exception();
        NMFTP1->Disconnect();
        return;
    }
    LogMessage(QString());
    LogMessage(QStringLiteral("Directory List:"));
    try {
        // A copy: the window gets its turn between the lines of a long listing, and a Disconnect
        // then may clear the client's.
        const FtpListing listing = NMFTP1->FTPDirectoryList();
        EventPacer pacer;
        for (int i = 0; i < listing.count(); ++i) {
            LogMessage(listing.Name.at(i) + QStringLiteral("   (") + listing.Attribute.at(i) +
                       QLatin1Char(')'));
            pacer.step();
        }
    } catch (...) {
        LogMessage(QStringLiteral("NMFTP1Connect: *** Exception ***"));
    }
    LogMessage(QStringLiteral("---"));
    // A session the device or the user ended during the listing stays ended: its disconnect
    // notification has already put the window back to Connect.
    if (!NMFTP1->Connected())
        return;
    ServerType = 2;
    BindConnectButton(ActionDisconnect);
    UpdateActions();
}

void TMainForm::NMFTP1Disconnect()
{
    setCell(1, QStringLiteral("???"));
    LogMessage(QStringLiteral("FTP: Connection to the server has been closed."));
    ServerType = 0;
    BindConnectButton(ActionConnect);
    UpdateActions();
}

void TMainForm::NMFTP1Failure(bool* handled, int transType)
{
    LogMessage(QStringLiteral("FTP: ") + FtpFailureText(transType));
    // The fixed line says what failed; the device's own words, when it had any, say why.
    if (!NMFTP1->FailureReply().isEmpty())
        LogMessage(QStringLiteral("FTP: Reply: ") + NMFTP1->FailureReply());
    // A failed listing, download or upload may have moved no bytes at all, so the sums cannot show it.
    // A refused folder change, transfer type or deletion leaves the run going: common servers refuse
    // the empty folder name.
    if (transType == FtpClient::cmdList || transType == FtpClient::cmdDownload ||
        transType == FtpClient::cmdUpload)
        ++FailedFtpSteps;
    UpdateActions();
    *handled = true;
}

void TMainForm::NMFTP1Success(int transType)
{
    if (transType == FtpClient::cmdDownload || transType == FtpClient::cmdUpload) {
        // With "TYPE L 8" a whole file arrives with at least its listed size: fewer bytes are a
        // truncated file, whatever the device answered. More bytes are a file that grew since the listing.
        if (transType == FtpClient::cmdDownload && NMFTP1->BytesRecvd() < CurrentFileSize) {
            LogMessage(QStringLiteral("FTP: ") + FtpFailureText(FtpClient::cmdDownload));
            ++FailedFtpSteps;
            return;
        }
        LogMessage(QStringLiteral("FTP: File transferred ") + QString::number(CurrentFileSize) +
                   QStringLiteral(" Bytes"));
        TransferredBytes = wrappingAdd(TransferredBytes, CurrentFileSize);
    } else {
        LogMessage(QStringLiteral("FTP: NMFTP1Success"));
    }
}

void TMainForm::NMFTP1PacketRecvd()
{
    const qint64 received = NMFTP1->BytesRecvd();
    LogMessage(QStringLiteral("FTP: NMFTP1PacketRecvd: %1(%2)   %3(%4)")
                   .arg(received)
                   .arg(CurrentFileSize)
                   .arg(TransferredBytes + received)
                   .arg(ExpectedBytes));
    ShowMaxProgress(TransferredBytes + received, ExpectedBytes, received, CurrentFileSize);
}

void TMainForm::NMFTP1PacketSent()
{
    const qint64 sent = NMFTP1->BytesSent();
    LogMessage(QStringLiteral("FTP: NMFTP1PacketSent: %1(%2)   %3(%4)")
                   .arg(sent)
                   .arg(CurrentFileSize)
                   .arg(TransferredBytes + sent)
                   .arg(ExpectedBytes));
    ShowMaxProgress(TransferredBytes + sent, ExpectedBytes, sent, CurrentFileSize);
}

void TMainForm::NMFTP1TransactionStart()
{
    LogMessage(QStringLiteral("FTP: NMFTP1TransactionStart"));
    ShowMaxProgress(TransferredBytes, ExpectedBytes, 0, CurrentFileSize);
}

void TMainForm::NMFTP1TransactionStop()
{
    LogMessage(QStringLiteral("FTP: NMFTP1TransactionStop"));
}

void TMainForm::NMFTP1ListItem(const QString& listing)
{
    LogMessage(QStringLiteral("FTP: NMFTP1ListItem: ") + listing);
}

void TMainForm::NMFTP1Error(quint16, const QString& errMsg)
{
    LogMessage(QStringLiteral("FTP Error: ") + errMsg);
}

void TMainForm::NMFTP1Status(const QString& status)
{
    LogMessage(QStringLiteral("FTP Status: ") + status);
}

void TMainForm::NMFTP1ConnectionFailed()
{
    LogMessage(QStringLiteral("FTP: NMFTP1ConnectionFailed"));
}

void TMainForm::NMFTP1ConnectionRequired(bool* handled)
{
    LogMessage(QStringLiteral("FTP: NMFTP1ConnectionRequired"));
    *handled = true;
}

void TMainForm::NMFTP1InvalidHost(bool*)
{
    LogMessage(QStringLiteral("FTP: NMFTP1InvalidHost"));
}

void TMainForm::NMFTP1HostResolved()
{
    LogMessage(QStringLiteral("FTP: NMFTP1HostResolved"));
}

void TMainForm::NMFTP1AuthenticationNeeded(bool*)
{
    LogMessage(QStringLiteral("FTP: NMFTP1AuthenticationNeeded"));
}

void TMainForm::NMFTP1AuthenticationFailed(bool*)
{
    LogMessage(QStringLiteral("FTP: NMFTP1AuthenticationFailed"));
}

void TMainForm::NMFTP1UnSupportedFunction(int)
{
    LogMessage(QStringLiteral("FTP: NMFTP1UnSupportedFunction"));
}
