/*
 * Encrypts and decrypts values with Blowfish in CBC mode with PKCS#7 padding through OpenSSL, on
 * malloc'd buffers in the free functions and on QByteArrays in ZVCrypto. All paths share
 * runBlowfish. A ZVCrypto keeps a password and an IV; the password becomes the key as Mac OS Roman
 * bytes, of which the first 16 are used, zero-padded. Encrypting needs both a non-empty password
 * and an IV (isReady). Decrypting and a decrypting stream take a null password as empty and a
 * missing IV as all zeros. The crypt* and decryptTo* pairs turn strings into Mac Roman bytes and
 * integers into little-endian bytes around the cipher call.
 */
#include "crypto/ZVCrypto.h"

#include "crypto/CipherStream.h"
#include "crypto/MacRoman.h"
#include "crypto/OpenSslProviders.h"
#include "crypto/SecretBytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The longest input whose ciphertext length, 8 * (n / 8 + 1), still fits in int32.
constexpr int32_t kLongestEncryptInput = INT32_MAX - kBlowfishBlockLength;

// Stands in for an absent IV, so a missing IV decrypts as an all-zero one instead of failing.
const unsigned char kZeroIV[kBlowfishBlockLength] = {};

// The 16-byte cipher key: the first 16 key bytes, zero-padded when shorter.
struct CipherKey {
    // Bytes past a short key stay zero. A null or empty key therefore yields an all-zero key
    // rather than an error.
    unsigned char bytes[kBlowfishKeyLength] = {};
    CipherKey(const unsigned char *key, int32_t keyLength)
    {
        if (key != nullptr && keyLength > 0)
            std::memcpy(bytes, key, std::min<int32_t>(keyLength, kBlowfishKeyLength));
    }
    // A CipherKey built as a temporary in a call argument lives to the end of that full
    // expression, so it is wiped right after runBlowfish returns.
    ~CipherKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Runs Blowfish-CBC with PKCS#7 padding over `length` bytes (1 <= length <= INT32_MAX)
// into `out`: for encryption it has room for 8 * (length / 8 + 1) bytes, for decryption
// for length + 8. Returns a BlowfishError; *written gets the byte count on success.
int32_t runBlowfish(bool encrypting, const unsigned char *in, int32_t length,
                    const CipherKey &key, const unsigned char *iv, unsigned char *out,
                    int32_t *written)
{
    *written = 0;
    // The provider may lack Blowfish; that case reports kBlowfishCipherUnavailable, the same as a
    // failed context setup.
    const EVP_CIPHER *cipher = OpenSslProviders::blowfishCbc();
    if (cipher == nullptr)
        return kBlowfishCipherUnavailable;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Keyed with the cipher's default key length, 16 bytes.
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.bytes, iv ? iv : kZeroIV,
                             encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1)
        return kBlowfishCipherUnavailable;
    int updated = 0;
    // When decrypting, OpenSSL may write up to one block more than the input here, which is why
    // callers reserve length + block bytes.
    if (EVP_CipherUpdate(ctx.get(), out, &updated, in, length) != 1)
        return kBlowfishUpdateFailed;
    int finished = 0;
    // When decrypting, this step checks the padding of the last block, so a wrong key, a wrong IV
    // or damaged data usually fails here as kBlowfishFinalFailed.
    if (EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return kBlowfishFinalFailed;
    *written = updated + finished;
    return kBlowfishSuccess;
}

BlowfishBuffer noBuffer()
{
    return BlowfishBuffer(nullptr, std::free);
}

// Always at least one block more than the whole blocks of the input, because PKCS#7 adds a full
// padding block to aligned input. With 8-byte blocks, 13 bytes give 16 and 16 bytes give 24.
int32_t encryptedLength(int32_t inputLength)
{
    return kBlowfishBlockLength * (inputLength / kBlowfishBlockLength + 1);
}

} // namespace

BlowfishBuffer blowfishEncryptBytes(const unsigned char *input, int32_t inputLength,
                                    const unsigned char *key, int32_t keyLength,
                                    const unsigned char *iv, int32_t *outputLength)
{
    int32_t ignored = 0;
    // Lets the rest of the function write the length unconditionally; a null outputLength writes
    // into a local instead.
    int32_t &outLen = outputLength ? *outputLength : ignored;
    outLen = 0;
    // Empty input gives a null buffer here, unlike ZVCrypto::encryptBytes, which returns an empty
    // array. The upper bound keeps encryptedLength from overflowing int32.
    if (inputLength < 1 || inputLength > kLongestEncryptInput || input == nullptr)
        return noBuffer();
    const int32_t size = encryptedLength(inputLength);
    BlowfishBuffer out(static_cast<unsigned char *>(std::malloc(size_t(size))), std::free);
    if (!out)
        return noBuffer();
    int32_t written = 0;
    if (runBlowfish(true, input, inputLength, CipherKey(key, keyLength), iv, out.get(), &written)
        != kBlowfishSuccess)
        return noBuffer();
    outLen = written;
    return out;
}

BlowfishBuffer blowfishDecryptBytes(const unsigned char *input, int32_t inputLength,
                                    const unsigned char *key, int32_t keyLength,
                                    const unsigned char *iv, int32_t *outputLength,
                                    int32_t *errorCode)
{
    int32_t ignoredLength = 0, ignoredCode = 0;
    int32_t &outLen = outputLength ? *outputLength : ignoredLength;
    int32_t &code = errorCode ? *errorCode : ignoredCode;
    outLen = 0;
    code = kBlowfishSuccess;
    // Empty input returns null while the code stays kBlowfishSuccess, so callers must look at the
    // buffer as well as the code.
    if (inputLength < 1)
        return noBuffer();
    // Not whole blocks: the final step would refuse it after decrypting everything.
    if (inputLength % kBlowfishBlockLength != 0 || input == nullptr) {
        code = kBlowfishFinalFailed;
        return noBuffer();
    }
    const size_t workSize = size_t(inputLength) + kBlowfishBlockLength;
    auto *work = static_cast<unsigned char *>(std::malloc(workSize));
    if (work == nullptr) {
        // A failed allocation is reported with the cipher-unavailable code; no separate memory
        // code is used.
        code = kBlowfishCipherUnavailable;
        return noBuffer();
    }
    int32_t written = 0;
    code = runBlowfish(false, input, inputLength, CipherKey(key, keyLength), iv, work, &written);
    if (code != kBlowfishSuccess) {
        std::free(work);
        return noBuffer();
    }
    // Hand back a buffer of the exact size (realloc shrinks in place where it can).
    if (written > 0) {
        // If realloc fails, the original block stays valid and is returned, larger than outLen. A
        // zero-length result keeps the work buffer as is and is never resized to zero.
        if (auto *exact = static_cast<unsigned char *>(std::realloc(work, size_t(written))))
            work = exact;
    }
    outLen = written;
    return BlowfishBuffer(work, std::free);
}

// ---------------------------------------------------------------------------

ZVCrypto::ZVCrypto(const unsigned char *vector, const QString &password)
    : myPassword(password)
{
    setInitVector(vector);
}

// The password is empty rather than null and there is no IV, so the object is not ready to encrypt
// until both are set.
ZVCrypto::ZVCrypto()
    : ZVCrypto(nullptr, QString(""))
{
}

ZVCrypto::~ZVCrypto() = default;

bool ZVCrypto::isReady() const
{
    return !myPassword.isEmpty() && !myIV.isNull();
}

void ZVCrypto::setInitVector(const unsigned char *vector)
{
    // Copies exactly one block from `vector`, so the caller must supply at least
    // kBlowfishBlockLength bytes.
    if (vector != nullptr)
        myIV = QByteArray(reinterpret_cast<const char *>(vector), kBlowfishBlockLength);
    else
        myIV = QByteArray();
}

void ZVCrypto::setPassword(const QString &password)
{
    myPassword = password;
}

QByteArray ZVCrypto::encryptBytes(const char *bytes, qsizetype length)
{
    if (!isReady())
        return QByteArray();
    // A null encoding means the password cannot be written in Mac Roman; decryptBytes reports that
    // case as kBlowfishPasswordNotMacRoman.
    const ScopedSecret roman(MacRoman::encode(myPassword));
    const QByteArray &key = roman.bytes();
    if (key.isNull())
        return QByteArray();
    // Reached only after the readiness and key checks, so empty input yields an empty array only
    // for a usable configuration.
    if (length < 1)
        return QByteArray(""); // empty data, not absent
    if (length > kLongestEncryptInput)
        return QByteArray();
    const auto n = static_cast<int32_t>(length);
    // Encrypt straight into the result: no copy of the ciphertext.
    QByteArray out(encryptedLength(n), Qt::Uninitialized);
    int32_t written = 0;
    const int32_t code = runBlowfish(true, reinterpret_cast<const unsigned char *>(bytes), n,
                                     CipherKey(reinterpret_cast<const unsigned char *>(key.constData()),
                                               int32_t(std::min<qsizetype>(key.size(), INT32_MAX))),
                                     reinterpret_cast<const unsigned char *>(myIV.constData()),
                                     reinterpret_cast<unsigned char *>(out.data()), &written);
    if (code != kBlowfishSuccess)
        return QByteArray();
    // Trims the output to what OpenSSL wrote, which for encryption equals the preallocated size.
    out.resize(written);
    return out;
}

QByteArray ZVCrypto::decryptBytes(const QByteArray &data, int32_t *errorCode)
{
    int32_t ignored = 0;
    int32_t &code = errorCode ? *errorCode : ignored;
    // Unlike encrypting, decryption runs without isReady: a null password is treated as empty, and
    // the key check below comes first, so a non-Mac-Roman password is reported even for empty
    // data.
    const ScopedSecret roman(MacRoman::encode(myPassword.isNull() ? QString("") : myPassword));
    const QByteArray &key = roman.bytes();
    if (key.isNull()) {
        code = kBlowfishPasswordNotMacRoman;
        return QByteArray();
    }
    code = kBlowfishSuccess;
    if (data.isEmpty())
        return QByteArray(""); // empty data, not absent
    if (data.size() > INT32_MAX) {
        code = kBlowfishInputTooLong;
        return QByteArray();
    }
    const auto n = static_cast<int32_t>(data.size());
    // Rejects partial blocks before any work is done, with the same code the final step would
    // give.
    if (n % kBlowfishBlockLength != 0) {
        code = kBlowfishFinalFailed;
        return QByteArray();
    }
    // Decrypt straight into the result and trim it: no copy of the plaintext.
    QByteArray out(qsizetype(n) + kBlowfishBlockLength, Qt::Uninitialized);
    int32_t written = 0;
    code = runBlowfish(false, reinterpret_cast<const unsigned char *>(data.constData()), n,
                       CipherKey(reinterpret_cast<const unsigned char *>(key.constData()),
                                 int32_t(std::min<qsizetype>(key.size(), INT32_MAX))),
                       myIV.isNull() ? nullptr : reinterpret_cast<const unsigned char *>(myIV.constData()),
                       reinterpret_cast<unsigned char *>(out.data()), &written);
    if (code != kBlowfishSuccess)
        return QByteArray();
    out.resize(written);
    return out;
}

int32_t ZVCrypto::beginStream(bool encrypting, CipherStream *stream) const
{
    // Only encryption requires a password and IV. A decrypting stream keys itself like
    // decryptBytes: empty key bytes for a null password and a zero IV.
    if (encrypting && !isReady())
        return kBlowfishCipherUnavailable;
    const ScopedSecret roman(MacRoman::encode(myPassword.isNull() ? QString("") : myPassword));
    const QByteArray &key = roman.bytes();
    if (key.isNull())
        return kBlowfishPasswordNotMacRoman;
    const CipherKey cipherKey(reinterpret_cast<const unsigned char *>(key.constData()),
                              int32_t(std::min<qsizetype>(key.size(), INT32_MAX)));
    const unsigned char *iv = myIV.isNull() ? kZeroIV : reinterpret_cast<const unsigned char *>(myIV.constData());
    // cipherKey is wiped when this function returns, so the stream must take the key during begin.
    if (!stream->begin(OpenSslProviders::blowfishCbc(), cipherKey.bytes, iv, encrypting))
        return kBlowfishCipherUnavailable;
    return kBlowfishSuccess;
}

QByteArray ZVCrypto::cryptString(const QString &text)
{
    if (!isReady())
        return QByteArray();
    // Characters outside Mac Roman give null bytes here and thus a null result, not a lossy
    // encryption.
    const QByteArray bytes = MacRoman::encode(text);
    if (bytes.isNull())
        return QByteArray();
    return encryptBytes(bytes.constData(), bytes.size());
}

QByteArray ZVCrypto::cryptData(const QByteArray &data)
{
    return encryptBytes(data.constData(), data.size());
}

QByteArray ZVCrypto::cryptLong(qint64 value)
{
    unsigned char bytes[8];
    // Little-endian regardless of the host. For example, 1 becomes 01 00 00 00 00 00 00 00, which
    // encrypts to two blocks.
    const auto v = static_cast<quint64>(value);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    return encryptBytes(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray ZVCrypto::cryptLongToInt32(qint64 value)
{
    unsigned char bytes[4];
    // Keeps only the low 32 bits. For example, 0x100000002 becomes 02 00 00 00.
    const auto v = static_cast<quint32>(static_cast<quint64>(value));
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    return encryptBytes(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QString ZVCrypto::decryptToString(const QByteArray &data, int32_t *errorCode)
{
    int32_t code = kBlowfishSuccess;
    const QByteArray plain = decryptBytes(data, &code);
    if (errorCode)
        *errorCode = code;
    if (code != kBlowfishSuccess)
        return QString();
    // The plaintext is read as Mac OS Roman, the fixed byte encoding that plain
    // C strings had on the system these archives come from. Every byte decodes.
    return MacRoman::decode(plain);
}

QByteArray ZVCrypto::decryptToData(const QByteArray &data, int32_t *errorCode)
{
    return decryptBytes(data, errorCode);
}

qint64 ZVCrypto::decryptToLong(const QByteArray &data, int32_t *errorCode)
{
    int32_t code = kBlowfishSuccess;
    const QByteArray plain = decryptBytes(data, &code);
    if (errorCode)
        *errorCode = code;
    // Any decrypt failure returns 0 with the code passed out. A plaintext that is not 4 or 8 bytes
    // also returns 0, but the code stays success.
    if (code != kBlowfishSuccess)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(plain.constData());
    if (plain.size() == 4) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v |= quint32(p[i]) << (8 * i);
        // Four bytes are read as a signed 32-bit value and sign-extended. For example, FF FF FF FF
        // gives -1, mirroring cryptLongToInt32.
        return static_cast<qint64>(static_cast<qint32>(v));
    }
    if (plain.size() == 8) {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v |= quint64(p[i]) << (8 * i);
        return static_cast<qint64>(v);
    }
    return 0;
}
