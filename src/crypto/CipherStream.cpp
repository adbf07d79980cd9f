/*
 * Owns one OpenSSL cipher context, made on first use, for a CBC pass fed in pieces. The calls run
 * begin, then update as often as needed, then final; update and final assume begin succeeded.
 * copyAt clones the keyed context into another stream with a new IV, so separate threads can each
 * decrypt their own piece.
 */
#include "crypto/CipherStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

bool CipherStream::begin(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv,
                         bool encrypting)
{
    if (cipher == nullptr)
        return false;
    if (!m_ctx)
        m_ctx.reset(EVP_CIPHER_CTX_new());
    if (!m_ctx || EVP_CipherInit_ex(m_ctx.get(), cipher, nullptr, key, iv, encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(m_ctx.get(), 1) != 1)
        return false;
    m_blockSize = EVP_CIPHER_CTX_get_block_size(m_ctx.get());
    const int ivLength = EVP_CIPHER_CTX_get_iv_length(m_ctx.get());
    // The IV is stored only when it fits m_iv; with a null IV the stored one is left as it was.
    if (iv != nullptr && ivLength > 0 && ivLength <= EVP_MAX_IV_LENGTH)
        std::memcpy(m_iv, iv, size_t(ivLength));
    return true;
}

bool CipherStream::update(const char *in, qsizetype n, char *out, qsizetype *written)
{
    *written = 0;
    // Pieces of whole blocks below INT_MAX, so that OpenSSL's int lengths never overflow.
    const qsizetype largest = (INT_MAX / 2 / m_blockSize) * m_blockSize;
    for (qsizetype done = 0; done < n;) {
        // Chunks leave OpenSSL room to add up to a block; for 16-byte blocks the largest is
        // 1073741808 bytes.
        const int piece = int(std::min(n - done, largest));
        int outl = 0;
        if (EVP_CipherUpdate(m_ctx.get(), reinterpret_cast<unsigned char *>(out + *written), &outl,
                             reinterpret_cast<const unsigned char *>(in + done), piece)
            != 1)
            return false;
        done += piece;
        *written += outl;
    }
    return true;
}

bool CipherStream::final(char *out, qsizetype *written)
{
    int outl = 0;
    *written = 0;
    if (EVP_CipherFinal_ex(m_ctx.get(), reinterpret_cast<unsigned char *>(out), &outl) != 1)
        return false;
    *written = outl;
    return true;
}

bool CipherStream::copyAt(const unsigned char *iv, bool padding, CipherStream *into) const
{
    if (!m_ctx)
        return false;
    if (!into->m_ctx)
        into->m_ctx.reset(EVP_CIPHER_CTX_new());
    if (!into->m_ctx || EVP_CIPHER_CTX_copy(into->m_ctx.get(), m_ctx.get()) != 1
        || EVP_CipherInit_ex(into->m_ctx.get(), nullptr, nullptr, nullptr, iv, -1) != 1
        || EVP_CIPHER_CTX_set_padding(into->m_ctx.get(), padding ? 1 : 0) != 1)
        return false;
    into->m_blockSize = m_blockSize;
    std::memcpy(into->m_iv, iv, size_t(m_blockSize));
    return true;
}
