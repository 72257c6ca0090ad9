#include "connection/FtpReply.h"

#include <cctype>

namespace {

// A reply is far smaller than these; a peer that sends more is not an FTP server, and holding all of
// it would let a device grow the tool without end.
constexpr qsizetype MaxLineLength = 64 * 1024;
constexpr qsizetype MaxReplyLines = 1000;
constexpr qsizetype MaxReplyBytes = 1024 * 1024;

bool startsWithCode(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

void FtpReplyParser::feed(const QByteArray& bytes)
{
    if (failed_)
        return;
    pending_.append(bytes);
    qsizetype start = 0;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0 && !failed_; end = pending_.indexOf('\n', start)) {
        parseLine(pending_.mid(start, end - start));
        start = end + 1;
    }
    pending_.remove(0, start);
    if (pending_.size() > MaxLineLength)
        failed_ = true;
}

void FtpReplyParser::reset()
{
    pending_.clear();
    current_ = FtpReply();
    currentBytes_ = 0;
    inMultiLine_ = false;
    complete_.clear();
    failed_ = false;
}

void FtpReplyParser::parseLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > MaxLineLength) {
        failed_ = true;
        return;
    }
    if (!inMultiLine_) {
        beginReply(line);
        return;
    }
    currentBytes_ += line.size();
    if (current_.lines.size() >= MaxReplyLines || currentBytes_ > MaxReplyBytes) {
        failed_ = true;
        return;
    }
    current_.lines.append(QString::fromLocal8Bit(line));
    const bool lastLine =
        startsWithCode(line) && line.left(3).toInt() == current_.code && line.size() > 3 && line[3] == ' ';
    if (lastLine) {
        complete_.append(current_);
        inMultiLine_ = false;
    }
}

void FtpReplyParser::beginReply(const QByteArray& line)
{
    if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        failed_ = true;
        return;
    }
    current_ = FtpReply{line.left(3).toInt(), {QString::fromLocal8Bit(line)}};
    currentBytes_ = line.size();
    inMultiLine_ = line.size() > 3 && line[3] == '-';
    if (!inMultiLine_)
        complete_.append(current_);
}
