#include "crypto/OpenSslProviders.h"

#include <openssl/provider.h>

#include <mutex>

namespace OpenSslProviders {

bool ensureLegacyProvider()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading any provider explicitly switches off the automatic fallback
        // to "default", so both are loaded. The handles stay loaded for the
        // life of the process.
        OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER *defaults = OSSL_PROVIDER_load(nullptr, "default");
        loaded = legacy != nullptr && defaults != nullptr;
    });
    return loaded;
}

const EVP_CIPHER *blowfishCbc()
{
    static EVP_CIPHER *const cipher =
        ensureLegacyProvider() ? EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr) : nullptr;
    return cipher;
}

const EVP_CIPHER *aes256Cbc()
{
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

const EVP_CIPHER *aes256Ecb()
{
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return cipher;
}

} // namespace OpenSslProviders
