#pragma once

#include <QString>

// Why a step of an FTP operation could not go on.
enum class FtpFault {
    Refused,      // the device answered with something other than the expected completion
    Unsupported,  // the device does not know the command (500, 502)
    LoginRefused, // 530 to the login
    BadArgument,  // nothing was sent: an argument holds a line end, or there is no such mode
    Busy,         // another operation of the client is still running
    Local,        // a local file or the data listener failed
    Aborted,      // Abort(), or a data connection that ended before all data was sent
    Closed,       // the control connection is gone
    TimedOut,     // no reply, no data or no data connection within the time-out
    Garbled,      // the device sent something that is no FTP reply
    SocketError,  // the control connection failed for another reason than a close
};

// Thrown by the steps of an FTP operation and caught by the operation, which reports it through
// the client's notifications. It never leaves the client.
struct FtpStepFailure {
    FtpFault fault;
    QString message;
    QString reply = {}; // the device's reply that ended the step; empty when it had none for it
};
