#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class CipherStream;

// The AES cipher object of "omlocx" and "omlocz" archives.
//
// It holds a password, a salt, an IV and the key derived from password and salt
// (PBKDF2-HMAC-SHA1, 10000 iterations, 32 bytes), and encrypts or decrypts one
// whole buffer per call with AES-256, CBC mode and PKCS7 padding unless the
// padding word asks otherwise. The bytes are fixed by archives already stored.
//
// An object is used by one thread at a time (one run's worker); its properties
// are plain members.
class ZVCommonCrypto
{
public:
    enum : uint32_t { kCCEncrypt = 0, kCCDecrypt = 1 };

    // Padding word bits: 1 PKCS7 padding, 2 ECB mode; 0 is CBC without padding.
    enum : uint32_t { kPaddingPKCS7 = 1, kPaddingECBMode = 2 };

    // Status values of a cipher pass; callers only test against 0.
    enum Status : int32_t {
        kStatusSuccess = 0,
        kStatusParamError = -4300,     // bad operation, IV absent or shorter than 16 bytes, no key
        kStatusMemoryFailure = -4302,
        kStatusAlignmentError = -4303, // not whole 16-byte blocks where whole blocks are needed
        kStatusDecodeError = -4304,    // bad padding (wrong password, salt or IV, or damaged data)
        kStatusUnimplemented = -4305   // the cipher is not available
    };

    // Keeps the password (may be absent); then draws a 16-byte IV and an 8-byte
    // salt and derives the key, in this order.
    explicit ZVCommonCrypto(const QString &password = QString());
    // The derived keys and the password bytes kept for them are wiped (where no copy handed out still
    // shares them); so is a key when a new one replaces it.
    ~ZVCommonCrypto();
    ZVCommonCrypto(const ZVCommonCrypto &) = default;
    ZVCommonCrypto &operator=(const ZVCommonCrypto &) = default;

    // New random IV (16 bytes), then salt (8 bytes), then the key of the kept
    // password with the new salt.
    void recalcIV_Salt_AESKey();
    // Sets password, IV and salt; derives nothing (the next pass does).
    void setPasswordToDecrypt(const QString &password, const QByteArray &iv, const QByteArray &salt);
    // Sets the password, then does what recalcIV_Salt_AESKey does.
    void setPasswordToEncrypt(const QString &password);

    // One cipher pass over `data` with the key derived from password() and salt()
    // (also stored in AESKey()) and the first 16 bytes of IV(). `key` is ignored.
    // Encrypting: a padding word of 2 is used as is (ECB, no padding); any other
    // word is rewritten to 1 (CBC, PKCS7). Decrypting: the word is used as is
    // (bit 1 PKCS7 padding, bit 2 ECB mode) and never rewritten. A null `padding`
    // counts as 1. Returns the output and status 0, or a null QByteArray and a
    // non-zero status; never a partial output. `status` may be nullptr.
    QByteArray doCipher(const QByteArray &data, const QByteArray &key, uint32_t operation,
                        uint32_t *padding, int32_t *status);
    QByteArray encrypt(const QByteArray &data, const QByteArray &key, uint32_t *padding);
    QByteArray decrypt(const QByteArray &data, const QByteArray &key, uint32_t *padding);
    // A pass with padding word 1.
    QByteArray encrypt(const QByteArray &data, int32_t *status);
    QByteArray decrypt(const QByteArray &data, int32_t *status);
    // encrypt(data, status) written into the caller's buffer, which holds at least
    // encryptedSize(data.size()) bytes: lets an archive writer put a large ciphertext
    // straight where it belongs. False with a non-zero status on failure (the buffer's
    // content is then undefined).
    bool encryptInto(const QByteArray &data, char *destination, int32_t *status);
    // Keys `stream` for the pass that encrypt(data, status) or decrypt(data, status) would make (operation
    // kCCEncrypt or kCCDecrypt), to be fed in pieces: the key derived from password() and salt() (and kept
    // in AESKey()), the first 16 bytes of IV(). False with a non-zero status when it cannot start.
    bool beginStream(uint32_t operation, CipherStream *stream, int32_t *status);
    // The length of the CBC/PKCS7 ciphertext of `plainLength` bytes.
    static constexpr qsizetype encryptedSize(qsizetype plainLength) { return (plainLength / 16 + 1) * 16; }

    QString password() const;
    void setPassword(const QString &password);
    QByteArray salt() const;
    void setSalt(const QByteArray &salt);
    // The key derived last (32 bytes). Setting it has no effect on any pass.
    QByteArray AESKey() const;
    void setAESKey(const QByteArray &key);
    QByteArray IV() const;
    void setIV(const QByteArray &iv);

    // 256 characters, each randomIntBetween(1, 255) taken as a Latin-1 character.
    static QString generateRandom256AsciiString();
    // `length` bytes from the OS-seeded cryptographic generator; null on failure.
    static QByteArray randomDataOfLength(quint64 length);
    // The 32-byte key of `password` and `salt` (32 zero bytes if the derivation fails).
    static QByteArray AESKeyForPassword(const QString &password, const QByteArray &salt);
    // The 20-byte SHA-1 digest; absent data hashes as the empty message; null on failure.
    static QByteArray dataSHA1(const QByteArray &data);

private:
    // Derives the key for the current password and salt into AESKey, reusing the
    // last derivation when its inputs are the same. False when the derivation failed.
    bool deriveCurrentKey();
    // Lets the kept keys and password bytes go, wiped.
    void forgetKeys();

    QString m_password;
    QByteArray m_salt;
    QByteArray m_AESKey;
    QByteArray m_IV;

    // The inputs and result of the last successful derivation made by this object.
    bool m_haveCachedKey = false;
    QByteArray m_cachedPasswordBytes;
    QByteArray m_cachedSalt;
    QByteArray m_cachedKey;
};

// Building blocks, exposed for tests.
namespace ZVCommonCryptoInternals {

inline constexpr int kKeyIterations = 10000;
inline constexpr int kKeyLength = 32;
inline constexpr int kIVLength = 16;
inline constexpr int kSaltLength = 8;

// The bytes of a password that enter the derivation: its UTF-8 encoding cut to
// as many bytes as the password has UTF-16 code units; none for an absent password.
QByteArray passwordKeyBytes(const QString &password);

// PBKDF2-HMAC-SHA1 (RFC 8018) with the HMAC states computed once per password and salt; the bytes are
// those of any PBKDF2-HMAC-SHA1. Returns false (and leaves *out untouched) on failure.
bool pbkdf2HmacSha1(const QByteArray &passwordBytes, const QByteArray &salt, int iterations,
                    int length, QByteArray *out);

// Marks the upper halves of the vector registers clean on x86-64 processors with AVX (nothing elsewhere);
// called before each derivation, see the definition for why.
void clearUpperVectorState();

// How many derivations pbkdf2HmacSha1 has run in this process (all threads).
quint64 derivationCount();

// One AES-256 pass with a raw 32-byte key and the first 16 bytes of `iv`.
// `options`: bit 1 PKCS7 padding, bit 2 ECB mode. Returns null with a non-zero status
// on failure. The input goes to OpenSSL in pieces of at most `largestUpdate` bytes
// (its lengths are int); tests pass small pieces to cover the joins.
inline constexpr qsizetype kLargestUpdate = qsizetype(1) << 30;
QByteArray aesPass(const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                   uint32_t operation, uint32_t options, int32_t *status,
                   qsizetype largestUpdate = kLargestUpdate);
// The same pass into a caller's buffer of at least the output's size (encrypting with padding:
// the padded size; otherwise the input's size); *written gets the output's length.
bool aesPassInto(const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                 uint32_t operation, uint32_t options, char *destination, qsizetype *written,
                 int32_t *status, qsizetype largestUpdate = kLargestUpdate);

} // namespace ZVCommonCryptoInternals
