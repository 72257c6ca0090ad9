#pragma once

#include "base/NativePath.h"
#include "connection/FtpListing.h"

#include <QObject>
#include <QString>

#include <memory>

// The FTP client of the session with an FTP device (see the .cpp for why it is our own).
//
// Every operation is synchronous for its caller and keeps the window responsive by running event
// passes while it waits (EventPass), so a Disconnect or Cancel can close the session under a running
// operation; the operation then returns and Connected() is false. Refusals are reported through
// OnFailure(), which the receiver marks handled; socket errors are reported through OnError() and then
// raised as EFtpError to the caller. Notifications are emitted synchronously from inside the operation
// that raises them. While an operation runs, another call of an operation fails (OnFailure) instead of
// running nested, and the client may only be deleted with deleteLater().
class FtpClient : public QObject {
    Q_OBJECT
public:
    // Transfer kinds as the notifications number them.
    enum TransType {
        cmdChangeDir = 0,
        cmdMakeDir = 1,
        cmdDelete = 2,
        cmdRemoveDir = 3,
        cmdList = 4,
        cmdRename = 5,
        cmdUpRestore = 6,
        cmdDownRestore = 7,
        cmdDownload = 8,
        cmdUpload = 9,
        cmdAppend = 10,
        cmdReInit = 11,
        cmdAllocate = 12,
        cmdNList = 13,
        cmdDoCommand = 14,
        cmdCurrentDir = 15,
    };
    Q_ENUM(TransType)

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    QString Host;
    int Port = 21;
    QString UserID = QStringLiteral("anonymous");
    QString Password;

    // Connects, reads the greeting, logs in (USER, then PASS when the server asks for it). Emits
    // OnConnect() on success before it returns; on failure emits OnInvalidHost() or OnConnectionFailed()
    // and raises EFtpError. A failure after the TCP connection was made closes it (OnDisconnect()).
    void Connect();
    // SYST before the first listing of a session, then LIST over an active data connection.
    void List();
    // 1 "TYPE A", 2 "TYPE I", 3 "TYPE L 8", and "TYPE I" when the device refuses that: both move the
    // bytes unchanged. Fails when the device refuses the type asked for (for 3, both).
    void Mode(int mode);
    void ChangeDir(const QString& dirName);
    // Remote names are the bytes the device listed (FtpListing::RawName), sent unchanged.
    void Download(const QByteArray& remoteFile, const NativePath& localFile);
    void Upload(const NativePath& localFile, const QByteArray& remoteFile);
    void Delete(const QByteArray& fileName);

    qint64 BytesRecvd() const;
    qint64 BytesSent() const;
    bool Connected() const;
    // Closes the control connection at once, without QUIT; OnDisconnect() is emitted inside the call.
    void Disconnect();
    // Stops a running data transfer; the operation then ends with a failure.
    void Abort();

    // The listing of the last List() that succeeded; empty after one that failed.
    const FtpListing& FTPDirectoryList() const;
    // The device's reply that made the last operation fail, as text; empty when the operation did not
    // fail or failed without a reply of the device (a local file, a lost connection).
    const QString& FailureReply() const;
    // What made the last operation fail, as text (a reset data connection, a time-out, a refusal);
    // empty when it did not fail.
    const QString& FailureReason() const;

    // How long an operation waits for a reply (or, during a transfer, for the next piece of data) and
    // for the device to open the data connection before it fails. A wait that runs out drops the
    // session, because a late reply would be taken for the answer to the next command.
    static constexpr int ReplyTimeoutMs = 60000;
    static constexpr int DataConnectTimeoutMs = 30000;
    // Bounds every operation from now on until the next call: once deadlineMs have passed, each wait
    // fails as timed out and the session is dropped. 0 or less: no bound, as at the start.
    void setDeadline(int deadlineMs);

    // Replaces both time limits of this client (a value of 0 or less keeps the default), as setDeadline
    // bounds its operations: a limit of one client, not of the program. The session keeps the defaults,
    // which a slow device needs; a caller that knows its peer answers at once may wait less.
    void setTimeouts(int replyMs, int dataConnectMs);

signals:
    void OnConnect();
    // The control connection is open; the greeting and the login follow.
    void OnControlOpen();
    void OnDisconnect();
    void OnConnectionFailed();
    void OnInvalidHost(bool* handled);
    // Never emitted: hosts are numeric addresses and never looked up.
    void OnHostResolved();
    void OnAuthenticationNeeded(bool* handled);
    void OnAuthenticationFailed(bool* handled);
    void OnConnectionRequired(bool* handled);
    // Never emitted: the session runs at report level 0, without status texts.
    void OnStatus(const QString& status);
    void OnError(quint16 errNo, const QString& errMsg);
    void OnFailure(bool* handled, int transType);
    void OnSuccess(int transType);
    void OnUnSupportedFunction(int transType);
    // The raw line as DeviceText shows it.
    void OnListItem(const QString& listing);
    void OnTransactionStart();
    void OnTransactionStop();
    void OnPacketRecvd();
    void OnPacketSent();

private:
    class Private;
    std::unique_ptr<Private> d;
};
