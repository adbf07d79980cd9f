#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>

class CipherStream;

// Blowfish in CBC mode with PKCS#7 padding: the cipher of "omlock" archives.
//
// The cipher key is always 16 bytes: the first 16 key bytes, or the key bytes
// followed by zero bytes up to 16. The IV is 8 bytes.

// Error codes written by blowfishDecryptBytes and the ZVCrypto decrypting operations.
enum BlowfishError : int32_t {
    kBlowfishSuccess = 0,          // also for an empty input
    kBlowfishUpdateFailed = 1,
    kBlowfishFinalFailed = 2,      // bad padding (wrong password, damaged data) or not whole blocks
    kBlowfishInputTooLong = 3,     // input of 2^31 bytes or more: refused, nothing decrypted
    kBlowfishPasswordNotMacRoman = 4, // the password has a character outside Mac OS Roman
    kBlowfishCipherUnavailable = 5 // the cipher could not be set up (provider missing, no memory)
};

inline constexpr int kBlowfishKeyLength = 16;
inline constexpr int kBlowfishBlockLength = 8;

// A buffer returned by the Blowfish functions. The caller owns it; it was taken
// with std::malloc and the deleter is std::free, so `buffer.release()` hands the
// bytes to code that frees them with free(). An empty buffer holds nullptr.
using BlowfishBuffer = std::unique_ptr<unsigned char[], void (*)(void *)>;

// Encrypts `inputLength` bytes. Returns the ciphertext, 8 * (n / 8 + 1) bytes,
// with its length in *outputLength; or an empty buffer with *outputLength 0 when
// the input length is below 1, when it is so large that the ciphertext length
// would not fit in 32 bits (above 2^31 - 9), or when the cipher fails.
// `iv` points to 8 bytes; `key` to `keyLength` bytes (may be nullptr when 0).
BlowfishBuffer blowfishEncryptBytes(const unsigned char *input, int32_t inputLength,
                                    const unsigned char *key, int32_t keyLength,
                                    const unsigned char *iv, int32_t *outputLength);

// Decrypts `inputLength` bytes. Returns a buffer of exactly *outputLength bytes
// holding the plaintext with *errorCode 0; or an empty buffer, *outputLength 0
// and a code of BlowfishError (0 for an input length below 1). A length that is
// not a multiple of 8 gives kBlowfishFinalFailed without reading the input.
BlowfishBuffer blowfishDecryptBytes(const unsigned char *input, int32_t inputLength,
                                    const unsigned char *key, int32_t keyLength,
                                    const unsigned char *iv, int32_t *outputLength,
                                    int32_t *errorCode);

// The Blowfish cipher object of "omlock" archives: a password, keyed as its Mac OS
// Roman bytes, and an 8-byte IV. Used by one thread at a time.
class ZVCrypto
{
public:
    // Copies 8 bytes from `vector` (no IV when nullptr) and keeps the password.
    ZVCrypto(const unsigned char *vector, const QString &password);
    ZVCrypto(); // no IV, empty password: not ready
    ~ZVCrypto();

    // A non-empty password and an IV.
    bool isReady() const;
    void setInitVector(const unsigned char *vector);
    void setPassword(const QString &password);

    // Encrypting operations: a null QByteArray when the object is not ready, when
    // the password or text has a character outside Mac OS Roman, or when the input
    // is too long (2^31 - 8 bytes or more); empty data for an empty input.
    QByteArray cryptString(const QString &text);
    QByteArray cryptData(const QByteArray &data);
    QByteArray cryptLong(qint64 value);          // 8 little-endian bytes -> 16 bytes
    QByteArray cryptLongToInt32(qint64 value);   // low 32 bits, 4 little-endian bytes -> 8 bytes

    // Decrypting operations: no ready test (an empty password is the all-zero key,
    // no IV is the all-zero IV). *errorCode gets a BlowfishError (may be nullptr).
    QString decryptToString(const QByteArray &data, int32_t *errorCode);
    QByteArray decryptToData(const QByteArray &data, int32_t *errorCode);
    // A 4-byte plaintext is a signed 32-bit little-endian value widened with its
    // sign, an 8-byte one a signed 64-bit little-endian value; anything else
    // (including a failure) gives 0.
    qint64 decryptToLong(const QByteArray &data, int32_t *errorCode);

    // Keys `stream` for the same pass as cryptData() (encrypting) or decryptToData(), to be fed in pieces:
    // archives of any length. Encrypting needs a ready object; 0, or a BlowfishError (the password without
    // a Mac OS Roman form, the object not ready, the cipher unavailable).
    int32_t beginStream(bool encrypting, CipherStream *stream) const;

private:
    QByteArray encryptBytes(const char *bytes, qsizetype length);
    QByteArray decryptBytes(const QByteArray &data, int32_t *errorCode);

    QByteArray myIV;     // 8 bytes, or null when none is set
    QString myPassword;
};
