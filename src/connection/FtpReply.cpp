#include "connection/FtpReply.h"

#include "base/DeviceText.h"

#include <cctype>

namespace {

// A reply is far smaller than these (and its lines than MaxFtpLineLength); a peer that sends more is not an
// FTP server, and holding all of it would let a device grow the tool without end.
constexpr qsizetype MaxReplyLines = 1000;
constexpr qsizetype MaxReplyBytes = 1024 * 1024;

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

void FtpReplyParser::reset()
{
    lines_.reset();
    current_ = FtpReply();
    currentBytes_ = 0;
    inMultiLine_ = false;
    complete_.clear();
    failed_ = false;
}

// False when the line breaks the rules: nothing after it is read.
bool FtpReplyParser::parseLine(QByteArrayView line)
{
    if (!inMultiLine_) {
        beginReply(line);
        return !failed_;
    }
    currentBytes_ += line.size();
    if (current_.lines.size() >= MaxReplyLines || currentBytes_ > MaxReplyBytes)
        return false;
    current_.lines.append(DeviceText(line));
    const bool lastLine =
        startsWithCode(line) && line.first(3).toInt() == current_.code && line.size() > 3 && line[3] == ' ';
    if (lastLine) {
        complete_.append(current_);
        inMultiLine_ = false;
    }
    return true;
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
        complete_.append(current_);
}
