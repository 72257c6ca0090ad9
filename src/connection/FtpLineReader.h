#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// The longest line, without its line end, that a reply or a listing may hold. Real ones are far
// shorter; a peer that sends more is no FTP device.
inline constexpr qsizetype MaxFtpLineLength = qsizetype{64} * 1024;

// Cuts the bytes of a connection into lines as they arrive, in pieces of any size: a line ends at LF,
// and one CR before the LF belongs to the line end. Each byte is looked at once, and only the part of
// a line that is still incomplete is kept, so the cost is linear in the bytes whatever the cuts.
//
// A line longer than maxLineLength (without its line end) stops the reader for good: a peer may not
// make it hold more than that, and whatever follows cannot be trusted to start a line.
class FtpLineReader {
public:
    explicit FtpLineReader(qsizetype maxLineLength);

    // Hands each line completed by bytes to takeLine, without its line end; takeLine returns false to
    // stop the reader. False once the reader is stopped.
    bool feed(QByteArrayView bytes, const std::function<bool(QByteArrayView line)>& takeLine);
    // The bytes after the last line end, for a connection that ended without one.
    QByteArray takeRest();
    bool stopped() const { return stopped_; }
    // The bytes of the incomplete line held, at most maxLineLength and the CR of its line end.
    qsizetype kept() const { return rest_.size(); }
    void reset();

private:
    void takeCompleted(QByteArrayView line, const std::function<bool(QByteArrayView)>& takeLine);
    bool keepRest(QByteArrayView bytes);

    qsizetype maxLineLength_;
    QByteArray rest_;
    bool stopped_ = false;
};
