/*
 * Feeds bytes block by block into an OpenSSL digest context and gives the result once, as hex. The
 * context pointer is the only state: when it is null there is no digest, which add() and hex()
 * both learn through available(). All bytes must be added before hex() is called.
 */
#include "image/Sha256.h"

#include <QIODevice>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

namespace {

// Large enough that a big file costs few reads, small enough to keep memory use flat.
constexpr qint64 BlockSize = qint64{1024} * 1024;

} // namespace

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256()
    : context_(std::make_unique<Context>())
{
    // A failed allocation and a failed init both end as a null hash.
    if (!context_->hash || EVP_DigestInit_ex(context_->hash.get(), EVP_sha256(), nullptr) != 1)
        context_->hash.reset();
}

Sha256::~Sha256() = default;

bool Sha256::available() const
{
    return context_->hash != nullptr;
}

void Sha256::add(QByteArrayView bytes)
{
    if (available())
        EVP_DigestUpdate(context_->hash.get(), bytes.data(), size_t(bytes.size()));
}

bool Sha256::addAll(QIODevice& device)
{
    std::vector<char> buffer(BlockSize);
    for (;;) {
        const qint64 count = device.read(buffer.data(), BlockSize);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        add(QByteArrayView(buffer.data(), count));
    }
}

QByteArray Sha256::hex()
{
    if (!available())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_DigestFinal_ex(context_->hash.get(), digest, &digestSize);
    // A finished context takes no more data; from here add() does nothing and another hex()
    // returns empty.
    context_->hash.reset();
    return QByteArray(reinterpret_cast<const char*>(digest), int(digestSize)).toHex();
}

void Sha256::releaseThreadState()
{
    OPENSSL_thread_stop();
}
