#pragma once

#include "platform/SystemError.h"

#include <QString>

#include <exception>

// The system's text for the error code of one of its calls.
inline QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(Platform::SystemErrorText(code));
}

// The errors this program raises. Every error has a kind name and a message: a worker logs both,
// run together, and the error box shows the message alone.
class Exception : public std::exception {
public:
    explicit Exception(QString message, QString kindName = QStringLiteral("Exception"))
        : message_(std::move(message))
        , kindName_(std::move(kindName))
        , utf8_(message_.toUtf8())
    {
    }
    const QString& message() const noexcept { return message_; }
    const QString& kindName() const noexcept { return kindName_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString kindName_;
    QByteArray utf8_;
};

// A failed socket call outside the UI thread (the UI thread has its error procedure instead).
class ESocketError : public Exception {
public:
    explicit ESocketError(QString message)
        : Exception(std::move(message), QStringLiteral("ESocketError"))
    {
    }
};

// A failure of the FTP client that reaches the caller of an operation.
class EFtpError : public Exception {
public:
    explicit EFtpError(QString message)
        : Exception(std::move(message), QStringLiteral("EFtpError"))
    {
    }
};
