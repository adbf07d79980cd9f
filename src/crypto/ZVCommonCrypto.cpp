#include "crypto/ZVCommonCrypto.h"

#include "crypto/OpenSslProviders.h"
#include "crypto/RandomInt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <memory>
#include <new>

using namespace ZVCommonCryptoInternals;

namespace {

constexpr qsizetype kBlock = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::atomic<quint64> g_derivations{0};

QByteArray fail(int32_t *status, int32_t code)
{
    if (status)
        *status = code;
    return QByteArray();
}

} // namespace

// ---------------------------------------------------------------------------
// Building blocks

QByteArray ZVCommonCryptoInternals::passwordKeyBytes(const QString &password)
{
    if (password.isNull())
        return QByteArray();
    // UTF-8 is never shorter than the UTF-16 count, so the cut stays inside it.
    QByteArray bytes = password.toUtf8();
    bytes.truncate(password.size());
    return bytes;
}

bool ZVCommonCryptoInternals::pbkdf2HmacSha1(const QByteArray &passwordBytes, const QByteArray &salt,
                                             int iterations, int length, QByteArray *out)
{
    if (passwordBytes.size() > INT_MAX || salt.size() > INT_MAX || iterations < 1 || length < 1)
        return false;
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    QByteArray key(length, '\0');
    static const unsigned char kNoBytes[1] = {0};
    const int ok = PKCS5_PBKDF2_HMAC(
        passwordBytes.isEmpty() ? reinterpret_cast<const char *>(kNoBytes) : passwordBytes.constData(),
        int(passwordBytes.size()),
        salt.isEmpty() ? kNoBytes : reinterpret_cast<const unsigned char *>(salt.constData()),
        int(salt.size()), iterations, EVP_sha1(), length,
        reinterpret_cast<unsigned char *>(key.data()));
    if (ok != 1)
        return false;
    *out = key;
    return true;
}

quint64 ZVCommonCryptoInternals::derivationCount()
{
    return g_derivations.load(std::memory_order_relaxed);
}

namespace {

bool failed(int32_t *status, int32_t code)
{
    if (status)
        *status = code;
    return false;
}

// The output length of a pass over n bytes, before padding is stripped.
qsizetype passOutputSize(qsizetype n, bool encrypting, bool padded)
{
    return (encrypting && padded) ? (n / kBlock + 1) * kBlock : n;
}

} // namespace

bool ZVCommonCryptoInternals::aesPassInto(const QByteArray &key, const QByteArray &iv,
                                          const QByteArray &data, uint32_t operation,
                                          uint32_t options, char *destination, qsizetype *written,
                                          int32_t *status, qsizetype largestUpdate)
{
    *written = 0;
    if (largestUpdate < 1 || largestUpdate > kLargestUpdate)
        largestUpdate = kLargestUpdate;
    if (operation != ZVCommonCrypto::kCCEncrypt && operation != ZVCommonCrypto::kCCDecrypt)
        return failed(status, ZVCommonCrypto::kStatusParamError);
    if (key.size() != kKeyLength || iv.size() < kIVLength)
        return failed(status, ZVCommonCrypto::kStatusParamError);

    const bool encrypting = operation == ZVCommonCrypto::kCCEncrypt;
    const bool padded = (options & ZVCommonCrypto::kPaddingPKCS7) != 0;
    const bool ecb = (options & ZVCommonCrypto::kPaddingECBMode) != 0;
    const qsizetype n = data.size();

    // Without padding (and always when decrypting) only whole blocks go through.
    if ((!encrypting || !padded) && n % kBlock != 0)
        return failed(status, ZVCommonCrypto::kStatusAlignmentError);
    if (!encrypting && padded && n == 0)
        return failed(status, ZVCommonCrypto::kStatusDecodeError); // no padding block to strip
    if (n == 0 && !padded) {
        if (status)
            *status = ZVCommonCrypto::kStatusSuccess;
        return true;
    }

    const EVP_CIPHER *cipher = ecb ? OpenSslProviders::aes256Ecb() : OpenSslProviders::aes256Cbc();
    if (cipher == nullptr)
        return failed(status, ZVCommonCrypto::kStatusUnimplemented);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return failed(status, ZVCommonCrypto::kStatusMemoryFailure);
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()),
                          ecb ? nullptr : reinterpret_cast<const unsigned char *>(iv.constData()),
                          encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), padded ? 1 : 0) != 1)
        return failed(status, ZVCommonCrypto::kStatusParamError);

    auto *dst = reinterpret_cast<unsigned char *>(destination);
    const auto *src = reinterpret_cast<const unsigned char *>(data.constData());
    qsizetype out = 0;
    for (qsizetype done = 0; done < n;) {
        const int piece = int(std::min(n - done, largestUpdate));
        int outl = 0;
        if (EVP_CipherUpdate(ctx.get(), dst + out, &outl, src + done, piece) != 1)
            return failed(status, ZVCommonCrypto::kStatusParamError);
        done += piece;
        out += outl;
    }
    int finl = 0;
    if (EVP_CipherFinal_ex(ctx.get(), dst + out, &finl) != 1)
        return failed(status, padded && !encrypting ? ZVCommonCrypto::kStatusDecodeError
                                                     : ZVCommonCrypto::kStatusAlignmentError);
    *written = out + finl;
    if (status)
        *status = ZVCommonCrypto::kStatusSuccess;
    return true;
}

QByteArray ZVCommonCryptoInternals::aesPass(const QByteArray &key, const QByteArray &iv,
                                            const QByteArray &data, uint32_t operation,
                                            uint32_t options, int32_t *status,
                                            qsizetype largestUpdate)
{
    // The result is written in place into an array of its largest size, trimmed at the end.
    const qsizetype outSize = passOutputSize(data.size(), operation == ZVCommonCrypto::kCCEncrypt,
                                             (options & ZVCommonCrypto::kPaddingPKCS7) != 0);
    QByteArray out;
    try {
        out = QByteArray(outSize, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return fail(status, ZVCommonCrypto::kStatusMemoryFailure);
    }
    qsizetype written = 0;
    if (!aesPassInto(key, iv, data, operation, options, out.data(), &written, status, largestUpdate))
        return QByteArray();
    out.resize(written);
    return out;
}

// ---------------------------------------------------------------------------
// ZVCommonCrypto

ZVCommonCrypto::ZVCommonCrypto(const QString &password)
    : m_password(password)
{
    recalcIV_Salt_AESKey();
}

void ZVCommonCrypto::recalcIV_Salt_AESKey()
{
    m_IV = randomDataOfLength(kIVLength);
    m_salt = randomDataOfLength(kSaltLength);
    deriveCurrentKey();
}

void ZVCommonCrypto::setPasswordToDecrypt(const QString &password, const QByteArray &iv,
                                          const QByteArray &salt)
{
    m_password = password;
    m_IV = iv;
    m_salt = salt;
}

void ZVCommonCrypto::setPasswordToEncrypt(const QString &password)
{
    m_password = password;
    recalcIV_Salt_AESKey();
}

bool ZVCommonCrypto::deriveCurrentKey()
{
    // A derivation costs 10000 HMAC-SHA1 rounds; the object keeps its last one and
    // reuses it while the bytes that enter it are the same. The cache is keyed on
    // those inputs only, so a key set through setAESKey() is never taken for it.
    const QByteArray passwordBytes = passwordKeyBytes(m_password);
    if (m_haveCachedKey && passwordBytes == m_cachedPasswordBytes && m_salt == m_cachedSalt) {
        m_AESKey = m_cachedKey;
        return true;
    }
    QByteArray key;
    if (!pbkdf2HmacSha1(passwordBytes, m_salt, kKeyIterations, kKeyLength, &key)) {
        m_AESKey = QByteArray(kKeyLength, '\0');
        m_haveCachedKey = false;
        return false;
    }
    m_cachedPasswordBytes = passwordBytes;
    m_cachedSalt = m_salt;
    m_cachedKey = key;
    m_haveCachedKey = true;
    m_AESKey = key;
    return true;
}

QByteArray ZVCommonCrypto::doCipher(const QByteArray &data, const QByteArray &key,
                                    uint32_t operation, uint32_t *padding, int32_t *status)
{
    Q_UNUSED(key); // the pass always uses the key derived from password and salt
    uint32_t word = padding ? *padding : kPaddingPKCS7;
    if (operation == kCCEncrypt) {
        if (word != kPaddingECBMode)
            word = kPaddingPKCS7;
        if (padding)
            *padding = word;
    }
    // A failed derivation would leave the all-zero key: never encrypt or decrypt
    // under it, refuse the pass instead.
    if (!deriveCurrentKey())
        return fail(status, kStatusParamError);
    return aesPass(m_AESKey, m_IV, data, operation, word, status);
}

bool ZVCommonCrypto::encryptInto(const QByteArray &data, char *destination, int32_t *status)
{
    if (!deriveCurrentKey())
        return failed(status, kStatusParamError);
    qsizetype written = 0;
    return aesPassInto(m_AESKey, m_IV, data, kCCEncrypt, kPaddingPKCS7, destination, &written, status);
}

QByteArray ZVCommonCrypto::encrypt(const QByteArray &data, const QByteArray &key, uint32_t *padding)
{
    return doCipher(data, key, kCCEncrypt, padding, nullptr);
}

QByteArray ZVCommonCrypto::decrypt(const QByteArray &data, const QByteArray &key, uint32_t *padding)
{
    return doCipher(data, key, kCCDecrypt, padding, nullptr);
}

QByteArray ZVCommonCrypto::encrypt(const QByteArray &data, int32_t *status)
{
    uint32_t padding = kPaddingPKCS7;
    // The key argument (the password's UTF-8 bytes) is ignored by the pass.
    return doCipher(data, QByteArray(), kCCEncrypt, &padding, status);
}

QByteArray ZVCommonCrypto::decrypt(const QByteArray &data, int32_t *status)
{
    uint32_t padding = kPaddingPKCS7;
    return doCipher(data, QByteArray(), kCCDecrypt, &padding, status);
}

QString ZVCommonCrypto::password() const { return m_password; }
void ZVCommonCrypto::setPassword(const QString &password) { m_password = password; }
QByteArray ZVCommonCrypto::salt() const { return m_salt; }
// Salt and IV are kept as copies of their own: a caller may hand a view into a buffer (an archive being
// read) that goes away before the next pass, and the key cache compares against the kept salt.
void ZVCommonCrypto::setSalt(const QByteArray &salt)
{
    m_salt = salt.isNull() ? QByteArray() : QByteArray(salt.constData(), salt.size());
}
QByteArray ZVCommonCrypto::AESKey() const { return m_AESKey; }
void ZVCommonCrypto::setAESKey(const QByteArray &key) { m_AESKey = key; }
QByteArray ZVCommonCrypto::IV() const { return m_IV; }
void ZVCommonCrypto::setIV(const QByteArray &iv)
{
    m_IV = iv.isNull() ? QByteArray() : QByteArray(iv.constData(), iv.size());
}

// ---------------------------------------------------------------------------
// Class-level operations

QString ZVCommonCrypto::generateRandom256AsciiString()
{
    QString s(256, Qt::Uninitialized);
    for (QChar &ch : s) {
        // Codes 1..127 are ASCII; 128..255 become the Latin-1 characters
        // U+0080..U+00FF. Nothing reads this string back, so any fixed choice does.
        ch = QChar(char16_t(randomIntBetween(1, 255)));
    }
    return s;
}

QByteArray ZVCommonCrypto::randomDataOfLength(quint64 length)
{
    if (length > quint64(std::numeric_limits<qsizetype>::max() / 2))
        return QByteArray();
    QByteArray bytes;
    try {
        bytes = QByteArray(qsizetype(length), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
    auto *p = reinterpret_cast<unsigned char *>(bytes.data());
    for (qsizetype done = 0; done < bytes.size();) {
        const int piece = int(std::min<qsizetype>(bytes.size() - done, INT_MAX));
        // OpenSSL's generator, seeded and reseeded from the operating system.
        if (RAND_bytes(p + done, piece) != 1)
            return QByteArray();
        done += piece;
    }
    return bytes;
}

QByteArray ZVCommonCrypto::AESKeyForPassword(const QString &password, const QByteArray &salt)
{
    QByteArray key;
    if (!pbkdf2HmacSha1(passwordKeyBytes(password), salt, kKeyIterations, kKeyLength, &key))
        return QByteArray(kKeyLength, '\0');
    return key;
}

QByteArray ZVCommonCrypto::dataSHA1(const QByteArray &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    static const char kNoBytes[1] = {0};
    if (EVP_Digest(data.isEmpty() ? kNoBytes : data.constData(), size_t(data.size()), md, &mdLength,
                   EVP_sha1(), nullptr) != 1
        || mdLength != 20)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(md), int(mdLength));
}
