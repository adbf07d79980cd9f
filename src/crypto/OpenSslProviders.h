#pragma once

#include <openssl/evp.h>

// Ciphers fetched once per process from OpenSSL 3 and kept for its lifetime.
// The returned objects are shared, read-only and safe to use from any thread;
// the caller must not free them. Each returns nullptr when the cipher cannot be
// had (then every use of it fails cleanly).
namespace OpenSslProviders {

// Loads the "legacy" provider (Blowfish lives there) together with "default"
// into the process's default library context, once and thread-safely. Done in
// code so that no system configuration file has to change. Returns whether
// both providers are available.
bool ensureLegacyProvider();

const EVP_CIPHER *blowfishCbc(); // "BF-CBC", after ensureLegacyProvider()
const EVP_CIPHER *aes256Cbc();   // "AES-256-CBC"
const EVP_CIPHER *aes256Ecb();   // "AES-256-ECB"

} // namespace OpenSslProviders
