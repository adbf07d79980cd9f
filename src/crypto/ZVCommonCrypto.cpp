// SHA1_Init/SHA1_Transform are deprecated in OpenSSL 3 but remain the only way to reach its SHA-1 block
// function with a state of our own; the key derivation needs exactly that. Set before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/ZVCommonCrypto.h"

#include "crypto/CipherStream.h"
#include "crypto/OpenSslProviders.h"
#include "crypto/RandomInt.h"
#include "crypto/SecretBytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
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

void ZVCommonCryptoInternals::clearUpperVectorState()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // A thread whose upper vector-register halves are left dirty (by AVX code elsewhere in the process, a GUI
    // toolkit's drawing for one; new threads inherit the state) pays a state-transition penalty on every
    // legacy-SSE instruction, and OpenSSL's SHA-1 is such code: a derivation then takes twice its time.
    // vzeroupper marks the upper halves clean; the vector registers are declared clobbered so that code
    // built for AVX keeps nothing in them across it. It only exists on processors with AVX, hence the check.
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ __volatile__("vzeroupper" ::: "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                             "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

namespace {

constexpr int kSha1Block = 64;
constexpr int kSha1Length = 20;

// The digest in a SHA-1 state, big-endian.
void stateDigest(const SHA_CTX &state, unsigned char out[kSha1Length])
{
    const SHA_LONG h[5] = {state.h0, state.h1, state.h2, state.h3, state.h4};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(h[i]);
    }
}

// HMAC-SHA1 with its key already absorbed: the inner and outer states after the padded key block, computed
// once per password. Every PBKDF2 round hashes a 20-byte message, which with SHA-1's padding fills exactly
// one block, so a round is two block transforms on copies of these states and nothing else: no context
// set-up, no copies of OpenSSL's HMAC objects, the same bytes.
struct HmacSha1Key
{
    SHA_CTX inner;
    SHA_CTX outer;

    explicit HmacSha1Key(const QByteArray &password)
    {
        unsigned char key[kSha1Block] = {};
        if (password.size() > kSha1Block) {
            SHA1(reinterpret_cast<const unsigned char *>(password.constData()), size_t(password.size()), key);
        } else if (!password.isEmpty()) {
            std::memcpy(key, password.constData(), size_t(password.size()));
        }
        unsigned char pad[kSha1Block];
        for (int i = 0; i < kSha1Block; ++i)
            pad[i] = key[i] ^ 0x36;
        SHA1_Init(&inner);
        SHA1_Update(&inner, pad, kSha1Block);
        for (int i = 0; i < kSha1Block; ++i)
            pad[i] = key[i] ^ 0x5c;
        SHA1_Init(&outer);
        SHA1_Update(&outer, pad, kSha1Block);
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    ~HmacSha1Key()
    {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }

    // HMAC of a message of any length (the first round: salt and block number).
    void mac(const unsigned char *message, size_t length, const unsigned char *tail, size_t tailLength,
             unsigned char out[kSha1Length]) const
    {
        SHA_CTX ctx = inner;
        SHA1_Update(&ctx, message, length);
        SHA1_Update(&ctx, tail, tailLength);
        unsigned char innerDigest[kSha1Length];
        SHA1_Final(innerDigest, &ctx);
        ctx = outer;
        SHA1_Update(&ctx, innerDigest, kSha1Length);
        SHA1_Final(out, &ctx);
        OPENSSL_cleanse(&ctx, sizeof ctx);
    }

    // HMAC of a 20-byte message in place: one block per state, padded by hand (0x80, zeros, the bit length
    // of key block plus message: (64 + 20) * 8 = 672).
    void macOfDigest(unsigned char block[kSha1Block]) const
    {
        SHA_CTX ctx = inner;
        SHA1_Transform(&ctx, block);
        stateDigest(ctx, block);
        ctx = outer;
        SHA1_Transform(&ctx, block);
        stateDigest(ctx, block);
    }

    static void padDigestBlock(unsigned char block[kSha1Block])
    {
        std::memset(block + kSha1Length, 0, kSha1Block - kSha1Length);
        block[kSha1Length] = 0x80;
        block[kSha1Block - 2] = 0x02; // 672 = 0x02A0
        block[kSha1Block - 1] = 0xA0;
    }
};

} // namespace

bool ZVCommonCryptoInternals::pbkdf2HmacSha1(const QByteArray &passwordBytes, const QByteArray &salt,
                                             int iterations, int length, QByteArray *out)
{
    if (passwordBytes.size() > INT_MAX || salt.size() > INT_MAX || iterations < 1 || length < 1)
        return false;
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    clearUpperVectorState();

    const HmacSha1Key hmac(passwordBytes);
    QByteArray key(length, '\0');
    auto *dst = reinterpret_cast<unsigned char *>(key.data());
    unsigned char block[kSha1Block];
    unsigned char sum[kSha1Length];
    for (quint32 index = 1, done = 0; done < quint32(length); ++index) {
        const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24),
                                          static_cast<unsigned char>(index >> 16),
                                          static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        hmac.mac(reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), counter, 4, block);
        std::memcpy(sum, block, kSha1Length);
        HmacSha1Key::padDigestBlock(block);
        for (int round = 1; round < iterations; ++round) {
            hmac.macOfDigest(block);
            for (int i = 0; i < kSha1Length; ++i)
                sum[i] ^= block[i];
        }
        const quint32 take = std::min<quint32>(kSha1Length, quint32(length) - done);
        std::memcpy(dst + done, sum, take);
        done += take;
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(sum, sizeof sum);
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

ZVCommonCrypto::~ZVCommonCrypto()
{
    forgetKeys();
}

void ZVCommonCrypto::forgetKeys()
{
    // AESKey shares its bytes with the cached key: let it go first, so that the last holder wipes them.
    wipeSecret(m_AESKey);
    wipeSecret(m_cachedKey);
    wipeSecret(m_cachedPasswordBytes);
    m_haveCachedKey = false;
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
    const ScopedSecret passwordBytes(passwordKeyBytes(m_password));
    if (m_haveCachedKey && passwordBytes.bytes() == m_cachedPasswordBytes && m_salt == m_cachedSalt) {
        if (m_AESKey.constData() != m_cachedKey.constData()) {
            wipeSecret(m_AESKey); // a key set from outside
            m_AESKey = m_cachedKey;
        }
        return true;
    }
    forgetKeys();
    QByteArray key;
    if (!pbkdf2HmacSha1(passwordBytes.bytes(), m_salt, kKeyIterations, kKeyLength, &key)) {
        m_AESKey = QByteArray(kKeyLength, '\0');
        return false;
    }
    // A copy of its own: the scoped bytes are wiped when this returns.
    m_cachedPasswordBytes = QByteArray(passwordBytes.bytes().constData(), passwordBytes.bytes().size());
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

bool ZVCommonCrypto::beginStream(uint32_t operation, CipherStream *stream, int32_t *status)
{
    if (operation != kCCEncrypt && operation != kCCDecrypt)
        return failed(status, kStatusParamError);
    if (!deriveCurrentKey() || m_IV.size() < kIVLength)
        return failed(status, kStatusParamError);
    if (!stream->begin(OpenSslProviders::aes256Cbc(), reinterpret_cast<const unsigned char *>(m_AESKey.constData()),
                       reinterpret_cast<const unsigned char *>(m_IV.constData()), operation == kCCEncrypt))
        return failed(status, kStatusUnimplemented);
    if (status)
        *status = kStatusSuccess;
    return true;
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
void ZVCommonCrypto::setAESKey(const QByteArray &key)
{
    wipeSecret(m_AESKey);
    m_AESKey = key;
}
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
    const ScopedSecret passwordBytes(passwordKeyBytes(password));
    if (!pbkdf2HmacSha1(passwordBytes.bytes(), salt, kKeyIterations, kKeyLength, &key))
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
