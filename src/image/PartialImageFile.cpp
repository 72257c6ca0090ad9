#include "image/PartialImageFile.h"

#include "image/DurableReplace.h"

#include <QFileInfo>

namespace {

// Names tried before the save gives up; more leftovers than this of earlier saves are not expected.
constexpr int MaxNameAttempts = 100;

QString CandidateName(const QString& destination, int attempt)
{
    if (attempt == 0)
        return destination + QStringLiteral(".part");
    return destination + u'.' + QString::number(attempt) + QStringLiteral(".part");
}

} // namespace

PartialImageFile::PartialImageFile(const QString& destination)
{
    if (!open(destination))
        fail();
}

PartialImageFile::~PartialImageFile()
{
    close();
}

bool PartialImageFile::open(const QString& destination)
{
    // NewOnly: a name that appeared since the check is never opened, so no file is ever overwritten.
    const auto mode = QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        path_ = CandidateName(destination, attempt);
        file_.setFileName(path_);
        if (file_.open(mode))
            return true;
        if (!QFileInfo::exists(path_))
            return false;
    }
    path_ = CandidateName(destination, 0);
    return false;
}

void PartialImageFile::fail()
{
    failed_ = true;
    failure_ = file_.errorString();
}

qint64 PartialImageFile::append(const char* data, qsizetype count)
{
    if (failed_)
        return 0;
    // A disk that fills up takes the first part of a piece and refuses the rest with its reason.
    qint64 written = 0;
    while (written < count) {
        const qint64 step = file_.write(data + written, count - written);
        if (step <= 0) {
            fail();
            break;
        }
        written += step;
    }
    size_ += written;
    return written;
}

QByteArray PartialImageFile::readBack(qint64 offset, int count)
{
    QByteArray bytes(count, '\0');
    if (failed_ || offset < 0 || offset + count > size_)
        return bytes;
    if (!file_.seek(offset) || file_.read(bytes.data(), count) != count)
        bytes.fill('\0');
    if (!file_.seek(size_))
        fail();
    return bytes;
}

void PartialImageFile::close()
{
    file_.close();
}

QString PartialImageFile::moveOver(const QString& target)
{
    close();
    return DurableReplace::run(path_, target);
}
