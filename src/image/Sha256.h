#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

class QIODevice;

// The SHA-256 of an image and of anything checked against one. Every digest of the program is made here,
// through OpenSSL: it is several times faster than Qt's own on images of gigabytes (bench/halvor_digest).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the system offers no SHA-256; then nothing is digested and hex() is empty.
    bool available() const;
    void add(QByteArrayView bytes);
    // Adds everything the device reads from where it stands to its end; false when a read failed (the
    // device's errorString() tells why).
    bool addAll(QIODevice& device);
    // The lower-case hex digest of all that was added; the digest is finished by it.
    QByteArray hex();

    // OpenSSL keeps some state per thread and frees it when the thread exits, which may be after the
    // program has begun to exit; a thread that made digests and is about to end frees it here first.
    static void releaseThreadState();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
