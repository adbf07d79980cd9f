// The floors of the run benchmarks, measured in a plain process: no GUI has run here, so nothing has left
// the vector registers' upper state dirty, and no other work shares the process. bench_runs starts it.
//
//   bench_floor kdf <count>               <count> OpenSSL PKCS5_PBKDF2_HMAC derivations (10000 rounds, SHA-1)
//   bench_floor cipher <aes|bf> <MiB>      one raw CBC encryption pass over <MiB> in memory, one core
//   bench_floor copy <file> <folder>       a plain copy of <file> through the runs' buffers into <folder>
//
// Prints the wall time in milliseconds.
#include "crypto/OpenSslProviders.h"
#include "archive/FileStreams.h"

#include <openssl/evp.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int usage()
{
    std::fprintf(stderr, "usage: bench_floor kdf <count> | cipher <aes|bf> <MiB> | copy <file> <folder>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const auto start = std::chrono::steady_clock::now();
    if (std::strcmp(argv[1], "kdf") == 0) {
        const int count = std::atoi(argv[2]);
        const char password[] = "a benchmark password";
        unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char key[32];
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            salt[0] = static_cast<unsigned char>(i);
            if (PKCS5_PBKDF2_HMAC(password, int(sizeof password - 1), salt, 8, 10000, EVP_sha1(), 32, key) != 1)
                return 1;
        }
        std::printf("%.3f\n", millisecondsSince(begin));
        return 0;
    }
    if (std::strcmp(argv[1], "cipher") == 0 && argc == 4) {
        OpenSslProviders::ensureLegacyProvider();
        const bool aes = std::strcmp(argv[2], "aes") == 0;
        const EVP_CIPHER *cipher = aes ? OpenSslProviders::aes256Cbc() : OpenSslProviders::blowfishCbc();
        const qsizetype size = qsizetype(std::atoll(argv[3])) << 20;
        std::vector<unsigned char> data(size_t(size) + 16, 0x5A);
        const unsigned char key[32] = {7};
        const unsigned char iv[16] = {3};
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const auto begin = std::chrono::steady_clock::now();
        int n = 0, m = 0;
        if (!cipher || EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) != 1)
            return 1;
        // In place, in pieces below OpenSSL's int lengths.
        for (qsizetype done = 0; done < size; done += qsizetype(1) << 30) {
            const int piece = int(std::min<qsizetype>(size - done, qsizetype(1) << 30));
            if (EVP_EncryptUpdate(ctx, data.data() + done, &n, data.data() + done, piece) != 1)
                return 1;
        }
        if (EVP_EncryptFinal_ex(ctx, data.data() + size, &m) != 1)
            return 1;
        std::printf("%.3f\n", millisecondsSince(begin));
        EVP_CIPHER_CTX_free(ctx);
        return 0;
    }
    if (std::strcmp(argv[1], "copy") == 0 && argc == 4) {
        FileStreams::InputFile in;
        FileStreams::OutputFile out;
        QString reason;
        if (!in.open(QString::fromLocal8Bit(argv[2]), &reason) || !out.create(QString::fromLocal8Bit(argv[3]), &reason))
            return 1;
        if (FileStreams::pump(in, 0, in.size(), nullptr, out, nullptr, &reason) != FileStreams::PumpResult::Done)
            return 1;
        const double ms = millisecondsSince(start);
        out.discard();
        std::printf("%.3f\n", ms);
        return 0;
    }
    return usage();
}
