// Why the images' digest goes through OpenSSL: the time of the program's SHA-256 (image/Sha256) and of
// Qt's QCryptographicHash over the same file, read in the same 1 MiB blocks from the page cache.
// halvor_digest [FILE]: without FILE, a 256 MiB file of pseudo-random bytes is made in a temporary folder.

#include "image/Sha256.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 BlockSize = 1024 * 1024;
constexpr qint64 DefaultSize = 256 * BlockSize;
constexpr int Rounds = 5;

bool MakeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(BlockSize, Qt::Uninitialized);
    quint32 state = 12345;
    for (qint64 done = 0; done < DefaultSize; done += BlockSize) {
        for (char& byte : block) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (file.write(block) != BlockSize)
            return false;
    }
    return true;
}

// Seconds to digest the file once, and the digest.
template <typename Digest> double Time(const QString& path, Digest digest, QByteArray* hex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::vector<char> buffer(BlockSize);
    QElapsedTimer timer;
    timer.start();
    *hex = digest(file, buffer);
    return double(timer.nsecsElapsed()) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir folder;
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : folder.filePath(QStringLiteral("digest.bin"));
    if (argc <= 1 && !MakeFile(path)) {
        std::fprintf(stderr, "halvor_digest: cannot write %s\n", qPrintable(path));
        return 2;
    }
    const auto program = [](QFile& file, std::vector<char>&) {
        Sha256 hash;
        return hash.addAll(file) ? hash.hex() : QByteArray();
    };
    const auto qt = [](QFile& file, std::vector<char>& buffer) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 count; (count = file.read(buffer.data(), BlockSize)) > 0;)
            hash.addData(QByteArrayView(buffer.data(), count));
        return hash.result().toHex();
    };
    std::vector<double> programTimes;
    std::vector<double> qtTimes;
    QByteArray programHex;
    QByteArray qtHex;
    // One round unmeasured first, so that both read the file from the page cache.
    Time(path, program, &programHex);
    for (int round = 0; round < Rounds; ++round) {
        programTimes.push_back(Time(path, program, &programHex));
        qtTimes.push_back(Time(path, qt, &qtHex));
    }
    const qint64 size = QFile(path).size();
    std::printf("file: %lld bytes\n", static_cast<long long>(size));
    std::printf("image/Sha256 (OpenSSL): median %.3f s of %d, %.0f MiB/s\n", Median(programTimes), Rounds,
                double(size) / BlockSize / Median(programTimes));
    std::printf("QCryptographicHash:     median %.3f s of %d, %.0f MiB/s\n", Median(qtTimes), Rounds,
                double(size) / BlockSize / Median(qtTimes));
    if (programHex != qtHex) {
        std::fprintf(stderr, "halvor_digest: the digests differ: %s, %s\n", programHex.constData(),
                     qtHex.constData());
        return 1;
    }
    std::printf("both digests: %s\n", programHex.constData());
    return 0;
}
