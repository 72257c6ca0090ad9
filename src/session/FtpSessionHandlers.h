#pragma once

#include <QString>

class Session;

// The FTP session with an FTP device: its opening and every notification of the FTP client.
class FtpSessionHandlers {
public:
    explicit FtpSessionHandlers(Session& session);

    void ConnectFtp();
    // Disconnect ran during the FTP set-up: the set-up ends silently.
    void NoteEndedByUser() { endedByUser_ = true; }

    void NMFTP1Connect();
    void NMFTP1ControlOpen();
    void NMFTP1Disconnect();
    void NMFTP1ConnectionFailed();
    void NMFTP1InvalidHost(bool* handled);
    void NMFTP1HostResolved();
    void NMFTP1AuthenticationNeeded(bool* handled);
    void NMFTP1AuthenticationFailed(bool* handled);
    void NMFTP1ConnectionRequired(bool* handled);
    void NMFTP1Status(const QString& status);
    void NMFTP1Error(quint16 errNo, const QString& errMsg);
    void NMFTP1Failure(bool* handled, int transType);
    void NMFTP1Success(int transType);
    void NMFTP1UnSupportedFunction(int transType);
    void NMFTP1ListItem(const QString& listing);
    void NMFTP1TransactionStart();
    void NMFTP1TransactionStop();
    void NMFTP1PacketRecvd();
    void NMFTP1PacketSent();

private:
    Session& s_;
    bool endedByUser_ = false;
};
