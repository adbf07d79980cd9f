// Making and reading an "omlocz" archive of a 256 MiB file, beside raw AES-256-CBC (OpenSSL EVP) over the
// same bytes in the same process, and the peak memory of each step over the file's own buffer.
//
//   bench_formats [size in MiB, default 256]
//
// Prints one line per measure; the ratios are what the README reports.
#include "crypto/ZVCommonCrypto.h"
#include "archive/ArchiveFormats.h"
#include "bench_memory.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

qint64 peakKiB() { return statusKiB("VmHWM:"); }
qint64 currentKiB() { return statusKiB("VmRSS:"); }

double rawAes(bool encrypting, const QByteArray &in, QByteArray *out)
{
    unsigned char key[32], iv[16];
    std::memset(key, 7, sizeof key);
    std::memset(iv, 9, sizeof iv);
    QElapsedTimer timer;
    timer.start();
    *out = QByteArray(in.size() + 16, Qt::Uninitialized);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out->data()), &n,
                     reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
    if (EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out->data()) + n, &f) != 1)
        std::abort();
    EVP_CIPHER_CTX_free(ctx);
    out->resize(n + f);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const qsizetype size = qsizetype(mib) << 20;
    const QString password = QStringLiteral("a benchmark password");

    QByteArray file(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        file[i] = char((i * 131) ^ (i >> 11));

    // The floor: raw AES over the same bytes, encrypt then decrypt.
    QByteArray rawCipher, rawPlain;
    const double rawSeconds = rawAes(true, file, &rawCipher) + rawAes(false, rawCipher, &rawPlain);
    if (rawPlain != file)
        std::abort();
    rawCipher = QByteArray();
    rawPlain = QByteArray();

    ZVCommonCrypto cipher(password);

    // Making: the file's buffer is handed over, as a run does once it has read the file, and goes
    // once it is encrypted; the restored bytes are compared by digest.
    const QByteArray digest = ZVCommonCrypto::dataSHA1(file);
    const qint64 before = currentKiB();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const QByteArray archive = ArchiveFormats::makeOmlocz(std::move(file), cipher);
    const double makeSeconds = timer.nsecsElapsed() / 1e9;
    const qint64 makePeak = peakKiB() - before;

    // Reading: the archive is in memory, as a run has read it.
    const qint64 beforeRead = currentKiB();
    resetPeak();
    timer.restart();
    int32_t code = -1;
    const QByteArray restored = ArchiveFormats::decryptDataOmlocz(archive, cipher, &code);
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    const qint64 readPeak = peakKiB() - beforeRead;
    if (code != 0 || ZVCommonCrypto::dataSHA1(restored) != digest)
        std::abort();

    const double fileMiB = double(size) / (1 << 20);
    const double budgetMiB = 2.5 * fileMiB + 64;
    std::printf("file                      %.0f MiB\n", fileMiB);
    std::printf("raw AES enc+dec           %.3f s  (%.1f MiB/s per direction)\n", rawSeconds, 2 * fileMiB / rawSeconds);
    std::printf("omlocz make + read        %.3f s  (make %.3f s, read %.3f s)\n", makeSeconds + readSeconds,
                makeSeconds, readSeconds);
    std::printf("throughput ratio          %.2f of raw AES (floor 0.80)\n", rawSeconds / (makeSeconds + readSeconds));
    std::printf("peak memory, make         %.0f MiB above the file's buffer\n", makePeak / 1024.0);
    std::printf("peak memory, read         %.0f MiB above the archive's buffer\n", readPeak / 1024.0);
    std::printf("peak with the file        make %.0f MiB, read %.0f MiB (budget %.0f MiB = 2.5 x file + 64)\n",
                fileMiB + makePeak / 1024.0, fileMiB + readPeak / 1024.0, budgetMiB);
    return 0;
}
