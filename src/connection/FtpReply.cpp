#include "connection/FtpReply.h"

#include "base/DeviceText.h"

#include <cctype>

namespace {

// A reply is far smaller than these (and its lines than MaxFtpLineLength), and a device sends no more
// replies than it is asked for; a peer that sends more is not an FTP server, and holding all of it would
// let a device grow the tool without end.
constexpr qsizetype MaxReplyLines = 1000;
constexpr qsizetype MaxReplyBytes = qsizetype{1024} * 1024;

bool startsWithCode(QByteArrayView line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

void FtpReplyParser::feed(const QByteArray& bytes)
{
    if (!failed_ && !lines_.feed(bytes, [this](QByteArrayView line) { return parseLine(line); }))
        failed_ = true;
}

FtpReply FtpReplyParser::takeReply()
{
    FtpReply reply = complete_.takeFirst();
    heldLines_ -= reply.lines.size();
    heldBytes_ -= completeBytes_.takeFirst();
    return reply;
}

void FtpReplyParser::reset()
{
    lines_.reset();
    current_ = FtpReply();
    currentBytes_ = 0;
    inMultiLine_ = false;
    complete_.clear();
    completeBytes_.clear();
    heldLines_ = 0;
    heldBytes_ = 0;
    failed_ = false;
}

// False when the line breaks the rules: nothing after it is read.
bool FtpReplyParser::parseLine(QByteArrayView line)
{
    if (heldLines_ >= MaxReplyLines || heldBytes_ + line.size() > MaxReplyBytes)
        return false;
    ++heldLines_;
    heldBytes_ += line.size();
    if (!inMultiLine_) {
        beginReply(line);
        return !failed_;
    }
    currentBytes_ += line.size();
    current_.lines.append(DeviceText(line));
    const bool lastLine =
        startsWithCode(line) && line.first(3).toInt() == current_.code && line.size() > 3 && line[3] == ' ';
    if (lastLine)
        completeCurrent();
    return true;
}

void FtpReplyParser::completeCurrent()
{
    complete_.append(current_);
    completeBytes_.append(currentBytes_);
    inMultiLine_ = false;
}

void FtpReplyParser::beginReply(QByteArrayView line)
{
    if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        failed_ = true;
        return;
    }
    current_ = FtpReply{line.first(3).toInt(), {DeviceText(line)}};
    currentBytes_ = line.size();
    inMultiLine_ = line.size() > 3 && line[3] == '-';
    if (!inMultiLine_)
        completeCurrent();
}
