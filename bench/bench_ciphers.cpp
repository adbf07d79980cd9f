// Throughput of the archive ciphers through our classes, beside the same work done
// with raw OpenSSL EVP calls in the same process. Each pass makes a fresh output
// buffer, as an archive run does, on both sides.
#include "crypto/OpenSslProviders.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Each pass covers these 64 MiB. setBytes multiplies the pass count by this value, so 10
// iterations report 640 MiB. The decrypt benchmarks count the same figure even though their
// ciphertext is a padding block longer.
constexpr qsizetype kSize = qsizetype(64) << 20; // 64 MiB

const QByteArray &plaintext()
{
    // The function-local static fills the buffer once, on first use, and every benchmark then
    // reads the same bytes. The fill mixes each index with its own high bits, so the data is the
    // same from run to run.
    static const QByteArray data = [] {
        QByteArray d(kSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < d.size(); ++i)
            d[i] = char((i * 131) ^ (i >> 11));
        return d;
    }();
    return data;
}

const QString kPassword = QStringLiteral("a benchmark password");
const QByteArray kSalt = QByteArray::fromHex("a1b2c3d4e5f60718");
const QByteArray kAesIV = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const unsigned char kBfIV[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Raw EVP: one context, keyed, one update and one final into a fresh buffer.
size_t rawEvp(const EVP_CIPHER *cipher, bool encrypting, const unsigned char *key,
              const unsigned char *iv, const QByteArray &in)
{
    // CBC with padding adds at most one block, and 16 spare bytes cover both AES's 16-byte block
    // and Blowfish's 8-byte one.
    const size_t room = size_t(in.size()) + 16;
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypting ? 1 : 0);
    EVP_CipherUpdate(ctx, out.get(), &n, reinterpret_cast<const unsigned char *>(in.constData()),
                     int(in.size()));
    // Only the final step's result is checked. A failure there, for example wrong padding when
    // decrypting under a mismatched key, aborts the whole process instead of skipping one
    // benchmark.
    const int ok = EVP_CipherFinal_ex(ctx, out.get() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1)
        std::abort();
    // Marks the output as used, so the cipher work can't be optimised away.
    benchmark::DoNotOptimize(out.get());
    // Gives the output length. Encrypting 67,108,864 bytes adds a full padding block: 67,108,880
    // with AES and 67,108,872 with Blowfish.
    return size_t(n + f);
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

// --- key derivation ---------------------------------------------------------

void BM_KeyDerivation(benchmark::State &state)
{
    // Nothing is cached here, so every iteration runs one complete derivation.
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVCommonCrypto::AESKeyForPassword(kPassword, kSalt));
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond);

// The same derivation through OpenSSL's own PKCS5_PBKDF2_HMAC, which sets up and copies its HMAC contexts on
// every round: what the derivation above is measured against.
void BM_KeyDerivation_OpenSsl(benchmark::State &state)
{
    const QByteArray password = kPassword.toUtf8();
    unsigned char key[32];
    for (auto _ : state) {
        // Uses a fixed 10,000 rounds of HMAC-SHA1 and a 32-byte output, with the same password
        // bytes and salt as above. A failed call aborts the process.
        if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(kSalt.constData()), int(kSalt.size()), 10000,
                              EVP_sha1(), 32, key)
            != 1)
            std::abort();
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_KeyDerivation_OpenSsl)->Unit(benchmark::kMillisecond);

// --- AES-256-CBC --------------------------------------------------------------

void BM_AesEncrypt_Ours(benchmark::State &state)
{
    const QByteArray &in = plaintext();
    ZVCommonCrypto c;
    c.setPasswordToDecrypt(kPassword, kAesIV, kSalt);
    int32_t status = 0;
    // The status of this warm-up call is not looked at. Its purpose is to keep the key setup out
    // of the timed loop.
    c.encrypt(QByteArray("warm"), &status); // the one derivation of this password and salt
    for (auto _ : state) {
        QByteArray out = c.encrypt(in, &status);
        if (status != 0)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_AesEncrypt_RawEvp(benchmark::State &state)
{
    const QByteArray &in = plaintext();
    // The key is derived once, before the loop, so the raw side times the cipher alone.
    const QByteArray key = ZVCommonCrypto::AESKeyForPassword(kPassword, kSalt);
    const EVP_CIPHER *cipher = EVP_aes_256_cbc();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawEvp(cipher, true, reinterpret_cast<const unsigned char *>(key.constData()),
                                        reinterpret_cast<const unsigned char *>(kAesIV.constData()), in));
    setBytes(state);
}

void BM_AesDecrypt_Ours(benchmark::State &state)
{
    ZVCommonCrypto c;
    c.setPasswordToDecrypt(kPassword, kAesIV, kSalt);
    int32_t status = 0;
    // The ciphertext is made once during setup, so the loop times decryption only.
    const QByteArray cipher = c.encrypt(plaintext(), &status);
    for (auto _ : state) {
        QByteArray out = c.decrypt(cipher, &status);
        if (status != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_AesDecrypt_RawEvp(benchmark::State &state)
{
    ZVCommonCrypto c;
    c.setPasswordToDecrypt(kPassword, kAesIV, kSalt);
    int32_t status = 0;
    const QByteArray cipher = c.encrypt(plaintext(), &status);
    // The raw side reuses the key the object holds after encrypting. If it differed from the key
    // used to encrypt, the padding check in rawEvp would fail and abort.
    const QByteArray key = c.AESKey();
    const EVP_CIPHER *evp = EVP_aes_256_cbc();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawEvp(evp, false, reinterpret_cast<const unsigned char *>(key.constData()),
                                        reinterpret_cast<const unsigned char *>(kAesIV.constData()), cipher));
    setBytes(state);
}

// --- Blowfish-CBC -------------------------------------------------------------

const unsigned char kBfKey[16] = {'a', ' ', 'b', 'e', 'n', 'c', 'h', 'm', 'a', 'r', 'k', ' ', 'p', 'a', 's', 's'};

void BM_BlowfishEncrypt_Ours(benchmark::State &state)
{
    const QByteArray &in = plaintext();
    // The object is keyed once from the IV and the password, outside the timed loop.
    ZVCrypto c(kBfIV, kPassword);
    for (auto _ : state) {
        QByteArray out = c.cryptData(in);
        // A null result from cryptData is treated as a failed encryption.
        if (out.isNull())
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_BlowfishEncrypt_RawEvp(benchmark::State &state)
{
    const QByteArray &in = plaintext();
    // The raw side keys Blowfish with kBfKey directly: the first 16 characters of kPassword, and
    // no derivation step.
    const EVP_CIPHER *cipher = OpenSslProviders::blowfishCbc();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawEvp(cipher, true, kBfKey, kBfIV, in));
    setBytes(state);
}

void BM_BlowfishDecrypt_Ours(benchmark::State &state)
{
    ZVCrypto c(kBfIV, kPassword);
    const QByteArray cipher = c.cryptData(plaintext());
    int32_t code = 0;
    for (auto _ : state) {
        QByteArray out = c.decryptToData(cipher, &code);
        if (code != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_BlowfishDecrypt_RawEvp(benchmark::State &state)
{
    ZVCrypto c(kBfIV, kPassword);
    // The ciphertext comes from ZVCrypto, so this raw decryption succeeds only if kBfKey is the
    // key ZVCrypto actually used. Otherwise the padding check aborts.
    const QByteArray cipher = c.cryptData(plaintext());
    const EVP_CIPHER *evp = OpenSslProviders::blowfishCbc();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawEvp(evp, false, kBfKey, kBfIV, cipher));
    setBytes(state);
}

// Ours and raw side by side, so the ratio is read off neighbouring lines.
BENCHMARK(BM_AesEncrypt_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Each benchmark runs for at least two seconds, which gives several 64 MiB passes per measurement.
BENCHMARK(BM_AesEncrypt_RawEvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AesDecrypt_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AesDecrypt_RawEvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlowfishEncrypt_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlowfishEncrypt_RawEvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlowfishDecrypt_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlowfishDecrypt_RawEvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

// Supplies main, which parses Google Benchmark's command-line flags and runs every registered
// benchmark in registration order.
BENCHMARK_MAIN();
