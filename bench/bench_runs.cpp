// Whole batch runs (launch to end-of-run on the main thread, GUI application started) over files in a
// memory-backed folder, beside floors measured in the same run by bench_floor, a plain process without GUI:
//
//   Small/<direction>/<method>   1,000 files of 4 KiB. floor_ms: 1,000 OpenSSL PKCS5_PBKDF2_HMAC derivations;
//                                target_ms = floor_ms / cores (the run's wall time should stay below it).
//   Large/<direction>/<method>   one file of 1 GiB. Encryption: raw_ms, one core's raw CBC encryption of
//                                1 GiB (AES-256, Blowfish for "omlock"), share = raw_ms / run time (target
//                                at least 0.85). Decryption: copy_ms, a plain copy of the archive through the
//                                runs' buffers, factor = run time / copy_ms (target at most 1.3).
//                                rss_MiB: the peak resident size of a run in a fresh process above that
//                                process's resting size (target at most 64).
//   OpensslEncLoop               `openssl enc -aes-256-cbc -pbkdf2 -iter 10000 -md sha1` once per file over
//                                the same 1,000 files, for comparison.
#include "crypto/ZVBookmark.h"
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"
#include "bench_memory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("a benchmark password");
constexpr int kSmallCount = 1000;
constexpr qsizetype kSmallSize = 4096;
constexpr qsizetype kLargeMiB = 1024;
constexpr qsizetype kLargeSize = kLargeMiB << 20;

QString scratchRoot()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ombrelock-bench-XXXXXX")
                                                     : QDir::tempPath() + QStringLiteral("/ombrelock-bench-XXXXXX");
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray d(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        d[i] = char((i * 131 + seed * 7) ^ (i >> 11));
    return d;
}

void writeFile(const QString &path, qsizetype size, int seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    const QByteArray piece = pattern(std::min<qsizetype>(size, qsizetype(16) << 20), seed);
    for (qsizetype done = 0; done < size; done += piece.size())
        if (f.write(piece.constData(), std::min(piece.size(), size - done)) < 0)
            std::abort();
}

QString makeDir(const QTemporaryDir &root, const QString &name)
{
    const QString path = root.filePath(name);
    QDir().mkpath(path);
    return path;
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

// ---- the files ----

struct Folders
{
    QTemporaryDir root{scratchRoot()};
    QString small;
    QString large;
    QString archives[2][3]; // [large][method], made by an encryption run
    QString encryptOut;
    QString restored;
};

Folders *g_folders = nullptr;

Folders &folders()
{
    if (!g_folders) {
        auto *d = new Folders;
        d->small = makeDir(d->root, QStringLiteral("small"));
        for (int i = 0; i < kSmallCount; ++i)
            writeFile(d->small + QStringLiteral("/file%1.bin").arg(i, 4, 10, QLatin1Char('0')), kSmallSize, i);
        d->large = makeDir(d->root, QStringLiteral("large"));
        writeFile(d->large + QStringLiteral("/large.bin"), kLargeSize, 1);
        for (int set = 0; set < 2; ++set)
            for (int method = 0; method < 3; ++method)
                d->archives[set][method] = makeDir(d->root, QStringLiteral("archives-%1-%2").arg(set).arg(method));
        d->encryptOut = makeDir(d->root, QStringLiteral("encrypted"));
        d->restored = makeDir(d->root, QStringLiteral("restored"));
        g_folders = d;
    }
    return *g_folders;
}

QString sourceFolder(bool large)
{
    return large ? folders().large : folders().small;
}

QString archiveFolder(bool large, int method)
{
    QString &folder = folders().archives[large][method];
    if (filesIn(folder).isEmpty()) {
        auto doc = makeDocument(true, method, filesIn(sourceFolder(large)), folder);
        runOnce(*doc, true);
    }
    return folder;
}

// ---- floors and children ----

QString beside(const QString &program)
{
    return QCoreApplication::applicationDirPath() + u'/' + program;
}

// Runs a program and reads the one number it prints.
double childFigure(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::abort();
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

double cachedFloor(const QStringList &arguments)
{
    static std::map<QStringList, double> floors;
    auto it = floors.find(arguments);
    if (it == floors.end()) {
        // The best of three, as a floor should be.
        double best = 1e300;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, childFigure(beside(QStringLiteral("bench_floor")), arguments));
        it = floors.emplace(arguments, best).first;
    }
    return it->second;
}

// Peak resident size of one run over the large file in a fresh process, above its resting size (MiB).
double peakAboveRest(bool encryption, int method)
{
    const QString source = encryption ? filesIn(sourceFolder(true)).first()
                                      : filesIn(archiveFolder(true, method)).first();
    return childFigure(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--rss"), encryption ? QStringLiteral("encrypt") : QStringLiteral("decrypt"),
                        QString::number(method), source,
                        encryption ? folders().encryptOut : folders().restored});
}

// The child of peakAboveRest: the application set up with a document, resting; its peak size is reset,
// the run made, and the peak read.
int rssChild(char **argv)
{
    const bool encryption = std::strcmp(argv[2], "encrypt") == 0;
    const int method = std::atoi(argv[3]);
    auto doc = makeDocument(encryption, method, {QString::fromLocal8Bit(argv[4])}, QString::fromLocal8Bit(argv[5]));
    QCoreApplication::processEvents();
    const qint64 resting = statusKiB("VmRSS:");
    if (!resetPeak())
        return 1;
    runOnce(*doc, encryption);
    const qint64 peak = statusKiB("VmHWM:");
    std::printf("%.1f\n", double(peak - resting) / 1024.0);
    return 0;
}

// ---- benchmarks ----

void BM_Small(benchmark::State &state)
{
    const bool encryption = state.range(0) == 0;
    const int method = int(state.range(1));
    Folders &f = folders();
    auto doc = encryption ? makeDocument(true, method, filesIn(f.small), f.encryptOut)
                          : makeDocument(false, method, filesIn(archiveFolder(false, method)), f.restored);
    for (auto _ : state)
        runOnce(*doc, encryption);
    const double floor = cachedFloor({QStringLiteral("kdf"), QString::number(kSmallCount)});
    state.counters["floor_ms"] = floor;
    state.counters["cores"] = QThread::idealThreadCount();
    state.counters["target_ms"] = floor / QThread::idealThreadCount();
    state.counters["files/s"] = benchmark::Counter(kSmallCount * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Large(benchmark::State &state)
{
    const bool encryption = state.range(0) == 0;
    const int method = int(state.range(1));
    Folders &f = folders();
    const QString archives = encryption ? QString() : archiveFolder(true, method);
    auto doc = encryption ? makeDocument(true, method, filesIn(f.large), f.encryptOut)
                          : makeDocument(false, method, filesIn(archives), f.restored);
    double total = 0;
    for (auto _ : state) {
        // Into an empty folder, as the copy floor writes: replacing the last run's 1 GiB output would add
        // the freeing of its pages to the run's time.
        for (const QString &old : filesIn(encryption ? f.encryptOut : f.restored))
            QFile::remove(old);
        QElapsedTimer timer;
        timer.start();
        runOnce(*doc, encryption);
        total += double(timer.nsecsElapsed()) / 1e6;
    }
    const double runMs = total / double(state.iterations());
    if (encryption) {
        const double raw = cachedFloor({QStringLiteral("cipher"), method == 0 ? QStringLiteral("bf") : QStringLiteral("aes"),
                                        QString::number(kLargeMiB)});
        state.counters["raw_ms"] = raw;
        state.counters["share"] = raw / runMs;
    } else {
        const double copy = cachedFloor({QStringLiteral("copy"), filesIn(archives).first(), f.restored});
        state.counters["copy_ms"] = copy;
        state.counters["factor"] = runMs / copy;
    }
    state.counters["rss_MiB"] = peakAboveRest(encryption, method);
    state.counters["MiB/s"] = benchmark::Counter(double(kLargeMiB) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpensslEncLoop(benchmark::State &state)
{
    Folders &f = folders();
    const QString script = QStringLiteral("for f in \"$1\"/*.bin; do openssl enc -aes-256-cbc -pbkdf2 -iter 10000 "
                                          "-md sha1 -pass pass:'%1' -in \"$f\" -out \"$2/$(basename \"$f\").enc\" "
                                          "|| exit 1; done")
                               .arg(kPassword);
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), f.small, f.encryptOut});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            state.SkipWithError("openssl enc failed");
    }
    state.counters["files/s"] = benchmark::Counter(kSmallCount * double(state.iterations()), benchmark::Counter::kIsRate);
}

void smallArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"decrypt", "method"});
    for (int direction = 0; direction < 2; ++direction)
        for (int method = 0; method < 3; ++method)
            b->Args({direction, method});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
}

void largeArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"decrypt", "method"});
    for (int direction = 0; direction < 2; ++direction)
        for (int method = 0; method < 3; ++method)
            b->Args({direction, method});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Small)->Apply(smallArguments);
BENCHMARK(BM_Large)->Apply(largeArguments);
BENCHMARK(BM_OpensslEncLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    UserDefaults::resetForTesting(settings.filePath(QStringLiteral("settings.conf")));
    UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    if (argc == 6 && std::strcmp(argv[1], "--rss") == 0)
        return rssChild(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_folders;
    return 0;
}
