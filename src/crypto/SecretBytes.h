#pragma once
// Secrets held in byte arrays (derived keys, a password's key bytes) are overwritten before their memory is
// given back, so that no copy lingers in freed memory for a core file, a swap file or a later bug to find.

#include <QByteArray>

#include <openssl/crypto.h>

#include <utility>

// Overwrites the bytes `bytes` holds (its whole allocation: a truncated array keeps its old tail there) when
// it is their only holder, then lets them go; `bytes` is null afterwards. Bytes that another QByteArray still
// shares are left to that holder, and bytes it does not own (fromRawData) are never written.
inline void wipeSecret(QByteArray &bytes)
{
    if (bytes.isDetached() && bytes.capacity() > 0)
        OPENSSL_cleanse(bytes.data(), size_t(bytes.capacity()));
    bytes = QByteArray();
}

// A secret needed for one scope, wiped when the scope ends.
class ScopedSecret
{
public:
    explicit ScopedSecret(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    ~ScopedSecret() { wipeSecret(m_bytes); }
    ScopedSecret(const ScopedSecret &) = delete;
    ScopedSecret &operator=(const ScopedSecret &) = delete;

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};
