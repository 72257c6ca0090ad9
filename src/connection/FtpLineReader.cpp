/*
 * Cuts a byte stream into lines at LF. A line lying whole in one piece goes to the callback as a
 * view of that piece; one cut between pieces is joined in rest_ first. Once stopped_ is set,
 * feed() takes nothing more until reset().
 */
#include "connection/FtpLineReader.h"

#include <cstring>

namespace {

QByteArrayView withoutCr(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

} // namespace

FtpLineReader::FtpLineReader(qsizetype maxLineLength)
    : maxLineLength_(maxLineLength)
{
}

bool FtpLineReader::feed(QByteArrayView bytes, const std::function<bool(QByteArrayView)>& takeLine)
{
    qsizetype pos = 0;
    while (!stopped_ && pos < bytes.size()) {
        const void* found = std::memchr(bytes.data() + pos, '\n', size_t(bytes.size() - pos));
        if (!found)
            return keepRest(bytes.sliced(pos));
        const qsizetype end = static_cast<const char*>(found) - bytes.data();
        if (rest_.isEmpty()) {
            takeCompleted(bytes.sliced(pos, end - pos), takeLine);
        } else if (keepRest(bytes.sliced(pos, end - pos))) {
            // Empties rest_ before the callback runs, while the local array keeps the viewed bytes
            // alive.
            const QByteArray line = std::exchange(rest_, QByteArray());
            takeCompleted(line, takeLine);
        }
        pos = end + 1;
    }
    return !stopped_;
}

QByteArray FtpLineReader::takeRest()
{
    return std::exchange(rest_, QByteArray());
}

void FtpLineReader::reset()
{
    rest_.clear();
    stopped_ = false;
}

void FtpLineReader::takeCompleted(QByteArrayView line, const std::function<bool(QByteArrayView)>& takeLine)
{
    const QByteArrayView text = withoutCr(line);
    // The length is tested first, so takeLine never sees an overlong line.
    stopped_ = text.size() > maxLineLength_ || !takeLine(text);
}

// The incomplete line may already hold the CR of its line end, which does not count.
bool FtpLineReader::keepRest(QByteArrayView bytes)
{
    rest_.append(bytes);
    // With a limit of 4, "abcd" plus CR is kept, but "abcde" stops the reader.
    if (withoutCr(rest_).size() > maxLineLength_) {
        rest_.clear();
        stopped_ = true;
    }
    return !stopped_;
}
