#pragma once

#include <QByteArray>
#include <QIODevice>

// A read-only partition stream made on the fly: header + payload + trailer, so even a stream of
// several GiB needs no memory and no disk. The payload is deterministic: its 8-byte word k (little
// endian) is the k-th output of SplitMix64 seeded with the seed, so equal seeds give equal bytes at
// every offset, however the stream is read.
class GeneratedStream : public QIODevice {
    Q_OBJECT
public:
    GeneratedStream(const QByteArray& header, qint64 payloadSize, quint64 seed, const QByteArray& trailer,
                    QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void fillPayload(char* out, qint64 offset, qint64 count) const;
    quint64 payloadWord(quint64 index) const;

    QByteArray header;
    qint64 payloadSize;
    quint64 seed;
    QByteArray trailer;
};
