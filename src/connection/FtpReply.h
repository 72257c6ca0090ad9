#pragma once

#include "connection/FtpLineReader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One complete reply of an FTP server: its three-digit code and all its lines, without line ends, as
// DeviceText shows them.
struct FtpReply {
    int code = 0;
    QStringList lines;

    bool isPreliminary() const { return code / 100 == 1; }
    bool isPositiveCompletion() const { return code / 100 == 2; }
    // 500 and 502: the server does not know the command.
    bool isUnknownCommand() const { return code == 500 || code == 502; }
    // The reply as one text for messages: its lines joined by blanks.
    QString text() const { return lines.join(QLatin1Char(' ')); }
};

// Cuts the bytes of an FTP control connection into replies, following RFC 959: a reply is either one
// line "ddd text", or a first line "ddd-text", continuation lines that may begin with anything, and a
// last line that begins with the same code and a blank. Lines may end in CR LF or in LF alone.
//
// A line where a reply must begin that does not begin with three digits, a line over 64 KiB, or more
// than 1000 lines or 1 MiB held is a protocol error: the parser stops and failed() turns true, because
// nothing after it can be trusted to belong to the right command. Held are the lines of the reply
// being read and of every complete reply not taken yet, so replies that arrive while no command waits
// for them count as well as one long reply.
class FtpReplyParser {
public:
    void feed(const QByteArray& bytes);
    bool hasReply() const { return !complete_.isEmpty(); }
    FtpReply takeReply();
    bool failed() const { return failed_; }
    // Forgets everything fed so far, for a new connection.
    void reset();

private:
    bool parseLine(QByteArrayView line);
    void beginReply(QByteArrayView line);
    void completeCurrent();

    FtpLineReader lines_{MaxFtpLineLength};
    FtpReply current_;
    qsizetype currentBytes_ = 0;
    bool inMultiLine_ = false;
    QList<FtpReply> complete_;
    // The bytes of each reply in complete_, and the lines and bytes held in all.
    QList<qsizetype> completeBytes_;
    qsizetype heldLines_ = 0;
    qsizetype heldBytes_ = 0;
    bool failed_ = false;
};
