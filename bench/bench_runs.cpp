// Whole batch runs (launch to end-of-run on the main thread) over files in a memory-backed folder, beside
// the floor of the same work done directly with OpenSSL in this process: the same number of key
// derivations per file (counted from the run itself) and the same cipher passes, into fresh buffers, with
// no file reading or writing.
//
//   Run/<direction>/<format>/<set>    set 0: 1,000 files of 4 KiB; set 1: one file of 256 MiB
//   Floor/<direction>/<format>/<set>
// Counters: files/s and MiB/s of source (plaintext) bytes. Overhead of a run = Run time / Floor time - 1.
#include "crypto/OpenSslProviders.h"
#include "crypto/ZVBookmark.h"
#include "crypto/ZVCommonCrypto.h"
#include "document/ArchiveFormats.h"
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("a benchmark password");
constexpr int kSmallCount = 1000;
constexpr qsizetype kSmallSize = 4096;
constexpr qsizetype kLargeSize = qsizetype(256) << 20;

struct Folders
{
    QTemporaryDir root{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ombrelock-bench-XXXXXX")
                                                                  : QDir::tempPath() + QStringLiteral("/ombrelock-bench-XXXXXX")};
    QString sources[2];
    QString archives[2][3]; // [set][method]
    QString restored;
    QString encryptOut;
};

QString makeDir(const QTemporaryDir &root, const QString &name)
{
    const QString path = root.filePath(name);
    QDir().mkpath(path);
    return path;
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray d(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        d[i] = char((i * 131 + seed * 7) ^ (i >> 11));
    return d;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
}

Folders *g_folders = nullptr;

Folders &folders()
{
    static Folders *f = g_folders = [] {
        auto *d = new Folders;
        d->sources[0] = makeDir(d->root, QStringLiteral("small"));
        for (int i = 0; i < kSmallCount; ++i)
            writeFile(d->sources[0] + QStringLiteral("/file%1.bin").arg(i, 4, 10, QLatin1Char('0')), pattern(kSmallSize, i));
        d->sources[1] = makeDir(d->root, QStringLiteral("large"));
        writeFile(d->sources[1] + QStringLiteral("/large.bin"), pattern(kLargeSize, 1));
        for (int set = 0; set < 2; ++set)
            for (int method = 0; method < 3; ++method)
                d->archives[set][method] = makeDir(d->root, QStringLiteral("archives-%1-%2").arg(set).arg(method));
        d->restored = makeDir(d->root, QStringLiteral("restored"));
        d->encryptOut = makeDir(d->root, QStringLiteral("encrypted"));
        return d;
    }();
    return *f;
}

QStringList filesIn(const QString &folder)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        paths << folder + u'/' + name;
    return paths;
}

std::unique_ptr<MyDocument> makeDocument(bool encryption, int method, const QStringList &files, const QString &dest)
{
    auto doc = std::make_unique<MyDocument>();
    doc->setMyPassword(kPassword);
    doc->setEncryptionMethod(method);
    doc->setEncryptFileExistOption(1);
    doc->setDecryptFileExistOption(1);
    const QByteArray bookmark = ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(dest));
    ArrayController *controller = encryption ? doc->encryptSourceArrayController() : doc->decryptSourceArrayController();
    for (const QString &path : files)
        controller->addObject(MyDocument::makeSourceEntry(path));
    if (encryption)
        doc->setEncryptDestinationBookmark(bookmark);
    else
        doc->setDecryptDestinationBookmark(bookmark);
    return doc;
}

void runOnce(MyDocument &doc, bool encryption)
{
    QEventLoop loop;
    QObject::connect(&doc, encryption ? &MyDocument::encryptionRunEnded : &MyDocument::decryptionRunEnded, &loop,
                     &QEventLoop::quit);
    if (encryption)
        doc.launchEncryption(&doc);
    else
        doc.launchDecryption(&doc);
    if (!(encryption ? doc.isEncryptionRunActive() : doc.isDecryptionRunActive()))
        std::abort();
    loop.exec();
    if (!Alert::recordedAlerts().isEmpty())
        std::abort(); // a failure report: the figures would mean nothing
}

// Archives for the decryption runs, made once by an encryption run; also the derivations per file.
quint64 g_derivationsPerFile[2][3][2]; // [set][method][direction]

void prepareArchives(int set, int method)
{
    static bool done[2][3] = {};
    if (done[set][method])
        return;
    Folders &f = folders();
    const QStringList sources = filesIn(f.sources[set]);
    auto doc = makeDocument(true, method, sources, f.archives[set][method]);
    quint64 before = ZVCommonCryptoInternals::derivationCount();
    runOnce(*doc, true);
    // The run's cipher object derives once when it is made; the rest is per file.
    g_derivationsPerFile[set][method][0] = (ZVCommonCryptoInternals::derivationCount() - before - (method ? 1 : 0)) / sources.size();
    auto dec = makeDocument(false, method, filesIn(f.archives[set][method]), f.restored);
    before = ZVCommonCryptoInternals::derivationCount();
    runOnce(*dec, false);
    g_derivationsPerFile[set][method][1] = (ZVCommonCryptoInternals::derivationCount() - before - 1) / sources.size();
    done[set][method] = true;
}

void setCounters(benchmark::State &state, int set)
{
    const double files = set == 0 ? kSmallCount : 1;
    const double bytes = set == 0 ? double(kSmallCount * kSmallSize) : double(kLargeSize);
    state.counters["files/s"] = benchmark::Counter(files * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MiB/s"] =
        benchmark::Counter(bytes * double(state.iterations()) / (1024.0 * 1024.0), benchmark::Counter::kIsRate);
}

void BM_Run(benchmark::State &state)
{
    const bool encryption = state.range(0) == 0;
    const int method = int(state.range(1));
    const int set = int(state.range(2));
    prepareArchives(set, method);
    Folders &f = folders();
    auto doc = encryption ? makeDocument(true, method, filesIn(f.sources[set]), f.encryptOut)
                          : makeDocument(false, method, filesIn(f.archives[set][method]), f.restored);
    for (auto _ : state)
        runOnce(*doc, encryption);
    setCounters(state, set);
    state.counters["derivations/file"] = double(g_derivationsPerFile[set][method][encryption ? 0 : 1]);
}

// ---- the floor: OpenSSL directly ----

void pbkdf2(const QByteArray &password, const unsigned char *salt, unsigned char *key)
{
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()), salt, 8, 10000, 32, key) != 1)
        std::abort();
}

// One cipher pass into a fresh buffer, as a run makes one per file.
std::unique_ptr<unsigned char[]> pass(const EVP_CIPHER *cipher, bool encrypting, const unsigned char *key,
                                      const unsigned char *iv, const unsigned char *in, qsizetype size, int *length)
{
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(size) + 16]);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int m = 0;
    if (EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypting ? 1 : 0, nullptr) != 1 // Blowfish: 16-byte key
        || EVP_CipherUpdate(ctx, out.get(), &n, in, int(size)) != 1 || EVP_CipherFinal_ex(ctx, out.get() + n, &m) != 1)
        std::abort();
    EVP_CIPHER_CTX_free(ctx);
    *length = n + m;
    return out;
}

void BM_Floor(benchmark::State &state)
{
    const bool encryption = state.range(0) == 0;
    const int method = int(state.range(1));
    const int set = int(state.range(2));
    prepareArchives(set, method);
    OpenSslProviders::ensureLegacyProvider();
    const EVP_CIPHER *cipher = method == 0 ? OpenSslProviders::blowfishCbc() : OpenSslProviders::aes256Cbc();
    const QByteArray password = kPassword.toUtf8();
    const int count = set == 0 ? kSmallCount : 1;
    const qsizetype size = set == 0 ? kSmallSize : kLargeSize;
    const quint64 derivations = g_derivationsPerFile[set][method][encryption ? 0 : 1];

    // In memory, as the floor reads nothing: plaintexts, and their ciphertexts for the decryption side.
    std::vector<QByteArray> inputs;
    unsigned char key[32] = {};
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    if (method == 0)
        std::memcpy(key, password.constData(), std::min<qsizetype>(16, password.size()));
    else
        pbkdf2(password, salt, key);
    const QByteArray check(384, 'c');
    int length = 0;
    auto checkCipher = pass(OpenSslProviders::aes256Cbc(), true, key, iv,
                            reinterpret_cast<const unsigned char *>(check.constData()), check.size(), &length);
    const int checkLength = length;
    for (int i = 0; i < count; ++i) {
        QByteArray plain = pattern(size, i);
        if (encryption) {
            inputs.push_back(plain);
        } else {
            auto c = pass(cipher, true, key, method == 0 ? ArchiveFormats::kBlowfishIV : iv,
                          reinterpret_cast<const unsigned char *>(plain.constData()), size, &length);
            inputs.push_back(QByteArray(reinterpret_cast<const char *>(c.get()), length));
        }
    }

    for (auto _ : state) {
        for (const QByteArray &in : inputs) {
            for (quint64 d = 0; d < derivations; ++d)
                pbkdf2(password, salt, key);
            const unsigned char *theIV = method == 0 ? ArchiveFormats::kBlowfishIV : iv;
            if (method == 2) { // the check bytes: encrypted (and hashed) or decrypted and hashed
                unsigned char digest[20];
                if (encryption) {
                    auto k = pass(cipher, true, key, iv, reinterpret_cast<const unsigned char *>(check.constData()),
                                  check.size(), &length);
                    SHA1(reinterpret_cast<const unsigned char *>(check.constData()), size_t(check.size()), digest);
                } else {
                    auto k = pass(cipher, false, key, iv, checkCipher.get(), checkLength, &length);
                    SHA1(k.get(), size_t(length), digest);
                }
                benchmark::DoNotOptimize(digest);
            }
            auto out = pass(cipher, encryption, key, theIV, reinterpret_cast<const unsigned char *>(in.constData()),
                            in.size(), &length);
            benchmark::DoNotOptimize(out.get());
        }
    }
    setCounters(state, set);
    state.counters["derivations/file"] = double(derivations);
}

void arguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"decrypt", "method", "large"});
    for (int direction = 0; direction < 2; ++direction)
        for (int method = 0; method < 3; ++method)
            for (int set = 0; set < 2; ++set)
                b->Args({direction, method, set});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK(BM_Run)->Apply(arguments);
BENCHMARK(BM_Floor)->Apply(arguments);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    UserDefaults::resetForTesting(settings.filePath(QStringLiteral("settings.conf")));
    UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_folders;
    return 0;
}
