#pragma once

#include <QtGlobal>

#include <openssl/evp.h>

#include <memory>

// One CBC cipher pass fed in pieces: the archive ciphers' streaming form. Keyed once, then any number of
// update() calls and one final(); the bytes are those of the same pass over the whole input at once.
// Lengths are 64-bit: pieces larger than OpenSSL's int are split here.
class CipherStream
{
public:
    CipherStream() = default;
    CipherStream(const CipherStream &) = delete;
    CipherStream &operator=(const CipherStream &) = delete;

    // Keys the stream (PKCS#7 padding on); false when the cipher cannot be set up.
    bool begin(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv, bool encrypting);
    // `out` has room for n + blockSize() bytes; *written gets the bytes put there.
    bool update(const char *in, qsizetype n, char *out, qsizetype *written);
    // The last block (encryption: the padding; decryption: the padding tested and stripped); `out` has
    // room for blockSize() bytes. False when decryption finds bad padding or a partial block.
    bool final(char *out, qsizetype *written);
    int blockSize() const { return m_blockSize; }
    // The IV the stream was begun with (blockSize() bytes).
    const unsigned char *initialIV() const { return m_iv; }
    // `into` becomes a copy of this keyed stream (the key schedule is copied, not made again) that starts
    // a new chain at `iv`, with padding on or off. For decrypting a CBC ciphertext in pieces on several
    // threads: a block's plaintext needs only the ciphertext block before it.
    bool copyAt(const unsigned char *iv, bool padding, CipherStream *into) const;

private:
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> m_ctx;
    int m_blockSize = 16;
    unsigned char m_iv[EVP_MAX_IV_LENGTH] = {};
};
