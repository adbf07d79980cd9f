// Document costs that grow with the size of the lists:
//  - adding 10,000 files in one panel confirmation to an empty list and to a list of 10,000
//    (the listed entries' paths are resolved once per confirmation, so the second costs little more);
//  - saving and reopening a document of 2,000 and of 20,000 entries (cost per entry should stay flat);
//  - saving a document of 20 and of 2,000 entries over its own file, which nobody else touched since the
//    last save (what every save and autosave costs, the look at the file on disk included);
//  - verifying a list of 200 and of 2,000 entries whose files were all saved over since they were added, each
//    folder holding just the listed files (each folder is read once per pass: the cost per entry stays flat);
//  - dropping 1,000 and 10,000 files onto the empty encryption list of a shown document window, side by side
//    with confirming the Add Files panel with the same files on the same window (the floor of a drop): from
//    the drop, or the panel's answer, until the window has handled every event that followed (repaints too);
//  - reading documents of about 4 MiB side by side: an honest one of real entries, an honest one of empty
//    rows (the most rows a file of that size can honestly hold), and hostile ones: one empty row named from
//    every place of a list, the most of such naming the reader accepts beside a long password, as many
//    namings as a document's list may hold, and a class description of many names named by every row. Each case gives its time and the peak memory one read adds.
// Files live in a memory-backed temporary folder when /dev/shm exists.
#include "document/MyDocument.h"
#include "platform/DocumentController.h"
#include "platform/KeyedArchive.h"
#include "platform/OpenPanel.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "ui_support/ZVDragDropView.h"
#include "window/MyDocumentWindow.h"
#include "bench_memory.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>


namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ombrelock-bench-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/ombrelock-bench-XXXXXX"));
    return dir;
}

// Paths of `count` files named with `prefix`, made once.
QStringList files(const QString &prefix, int count)
{
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString path = folder().filePath(QStringLiteral("%1-%2.txt").arg(prefix).arg(i));
        if (!QFile::exists(path)) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
        paths.append(path);
    }
    return paths;
}

SourceEntryList entriesFor(const QStringList &paths)
{
    SourceEntryList entries;
    entries.reserve(paths.size());
    for (const QString &path : paths)
        entries.append(MyDocument::makeSourceEntry(path));
    return entries;
}

void BM_AddFilesToList(benchmark::State &state)
{
    const int listed = int(state.range(0));
    const QStringList existing = files(QStringLiteral("listed"), listed);
    const QStringList added = files(QStringLiteral("added"), 10000);
    for (auto _ : state) {
        state.PauseTiming();
        MyDocument doc;
        doc.setAutosaveDelay(0);
        doc.encryptSourceArrayController()->setContent(entriesFor(existing));
        state.ResumeTiming();
        doc.undoManager()->beginUndoGrouping();
        doc.addOrReplaceEntries(entriesFor(added), doc.encryptSourceArrayController());
        doc.undoManager()->endUndoGrouping();
        benchmark::DoNotOptimize(doc.encryptSourceArrayController()->count());
    }
    state.counters["files/s"] = benchmark::Counter(double(added.size()) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddFilesToList)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveAndReopen(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QStringList paths = files(QStringLiteral("saved"), count);
    MyDocument doc;
    doc.setAutosaveDelay(0);
    doc.encryptSourceArrayController()->setContent(entriesFor(paths));
    const QString file = folder().filePath(QStringLiteral("bench-%1.ombrelock").arg(count));
    for (auto _ : state) {
        if (!doc.writeToURL(QUrl::fromLocalFile(file), Document::DocumentTypeName)) {
            state.SkipWithError("save failed");
            break;
        }
        MyDocument reopened;
        if (!reopened.readFromURL(QUrl::fromLocalFile(file), Document::DocumentTypeName)) {
            state.SkipWithError("reopen failed");
            break;
        }
        benchmark::DoNotOptimize(reopened.encryptSourceArray().size());
    }
    // Seconds per entry (shown with an SI prefix: "14u" is 14 microseconds).
    state.counters["s/entry"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaveAndReopen)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SaveInPlace(benchmark::State &state)
{
    const int count = int(state.range(0));
    MyDocument doc;
    doc.setAutosaveDelay(0);
    doc.encryptSourceArrayController()->setContent(entriesFor(files(QStringLiteral("saved"), count)));
    if (!doc.saveAs(folder().filePath(QStringLiteral("in-place-%1.ombrelock").arg(count)))) {
        state.SkipWithError("first save failed");
        return;
    }
    for (auto _ : state) {
        doc.setDocAsDirty(&doc);
        if (!doc.save()) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveInPlace)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A folder of `count` files, listed and then each saved over as an editor saves (a new file renamed over the
// old one); answers the entries' bookmarks as they were before the saves.
QList<QByteArray> savedOverFolder(int count, QStringList *paths)
{
    const QString dir = folder().filePath(QStringLiteral("saved-over-%1").arg(count));
    QDir().mkpath(dir);
    QList<QByteArray> bookmarks;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("file-%1.txt").arg(i));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        paths->append(path);
        bookmarks.append(MyDocument::makeSourceEntry(path)->bookmark());
    }
    for (const QString &path : std::as_const(*paths)) {
        QFile f(path + QStringLiteral(".new"));
        f.open(QIODevice::WriteOnly);
        f.write("y");
        f.close();
        QFile::remove(path);
        QFile::rename(path + QStringLiteral(".new"), path);
    }
    return bookmarks;
}

void BM_VerifySavedOverList(benchmark::State &state)
{
    const int count = int(state.range(0));
    QStringList paths;
    const QList<QByteArray> bookmarks = savedOverFolder(count, &paths);
    MyDocument doc;
    doc.setAutosaveDelay(0);
    for (auto _ : state) {
        state.PauseTiming();
        SourceEntryList entries; // verification renews the bookmarks: each round starts from the old ones
        entries.reserve(count);
        for (int i = 0; i < count; ++i)
            entries.append(SourceEntry::create(paths.at(i), bookmarks.at(i)));
        doc.encryptSourceArrayController()->setContent(entries);
        state.ResumeTiming();
        doc.verifyAllSourcesInArrayController(doc.encryptSourceArrayController());
        benchmark::DoNotOptimize(entries.constFirst()->statusOK());
    }
    state.counters["s/entry"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VerifySavedOverList)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// A new document with its window shown, as the document controller makes them.
MyDocumentWindow *shownWindow()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    doc->makeWindowControllers();
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    window->show();
    QCoreApplication::processEvents();
    return window;
}

void closeWindow(MyDocumentWindow *window)
{
    window->document()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Both window benchmarks time from the user's gesture to the window being idle again.
void BM_WindowDropFiles(benchmark::State &state)
{
    const QStringList paths = files(QStringLiteral("dropped"), int(state.range(0)));
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    for (auto _ : state) {
        state.PauseTiming();
        MyDocumentWindow *window = shownWindow();
        ZVDragDropView *area = window->encSourceDragDropArea();
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = QRectF(area->rect()).center();
        QDragEnterEvent enter(at.toPoint(), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QDropEvent drop(at, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        QCoreApplication::processEvents();
        state.PauseTiming();
        if (window->document()->encryptSourceArrayController()->count() != paths.size() || area->isHilited())
            state.SkipWithError("the drop did not list every file, or left the highlight on");
        closeWindow(window);
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(double(paths.size()) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WindowDropFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowAddFilesPanel(benchmark::State &state)
{
    const QStringList paths = files(QStringLiteral("dropped"), int(state.range(0)));
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    OpenPanel::setTestResponder([&urls](const OpenPanelRecord &) { return urls; });
    for (auto _ : state) {
        state.PauseTiming();
        MyDocumentWindow *window = shownWindow();
        state.ResumeTiming();
        window->document()->selectFileToAdd();
        OpenPanel::waitForPendingSheets();
        QCoreApplication::processEvents();
        state.PauseTiming();
        if (window->document()->encryptSourceArrayController()->count() != paths.size())
            state.SkipWithError("the panel did not list every file");
        closeWindow(window);
        state.ResumeTiming();
    }
    OpenPanel::setTestResponder({});
    state.counters["files/s"] = benchmark::Counter(double(paths.size()) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WindowAddFilesPanel)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr qsizetype kDocumentBytes = qsizetype(4) << 20;

// The property list of a keyed archive: `objects` after "$null", the root being UID 1.
QByteArray keyedArchive(const QVariantList &objects)
{
    return PropertyList::toBinary(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                              {QStringLiteral("$version"), 100000},
                                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), PropertyList::uidVariant(1)}}},
                                              {QStringLiteral("$objects"), QVariantList{QStringLiteral("$null")} + objects}});
}

QVariantMap classDescription(const QString &name, const QVariantList &chain)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), chain}};
}

// A document (UID 1) holding "docversion" 20500, "myPassword" `password` and an encryption list (UID 6) of
// `rows` references; UIDs 7, 8 and 9 are the classes of dictionaries, lists and rows; `more` follows at 10.
QByteArray documentOfRows(const QVariantList &rows, const QString &password, const QVariantMap &rowClass,
                          const QVariantList &more)
{
    using PropertyList::uidVariant;
    const QVariantMap dictionary = classDescription(QStringLiteral("NSMutableDictionary"),
                                                    {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary")});
    return keyedArchive(
        QVariantList{QVariantMap{{QStringLiteral("NS.keys"), QVariantList{uidVariant(2), uidVariant(3), uidVariant(4)}},
                                 {QStringLiteral("NS.objects"), QVariantList{uidVariant(5), uidVariant(10), uidVariant(6)}},
                                 {QStringLiteral("$class"), uidVariant(7)}},
                     QStringLiteral("docversion"), QStringLiteral("myPassword"), QStringLiteral("encryptSourceArray"),
                     20500,
                     QVariantMap{{QStringLiteral("NS.objects"), rows}, {QStringLiteral("$class"), uidVariant(8)}},
                     dictionary,
                     classDescription(QStringLiteral("NSMutableArray"), {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray")}),
                     rowClass.isEmpty() ? dictionary : rowClass, password}
        + more);
}

// An empty row, as object `uid` of documentOfRows.
QVariantMap emptyRow()
{
    return {{QStringLiteral("NS.keys"), QVariantList{}}, {QStringLiteral("NS.objects"), QVariantList{}},
            {QStringLiteral("$class"), PropertyList::uidVariant(9)}};
}

// One empty row (UID 11) named `namings` times, beside a password that makes the file `bytes` long.
QByteArray sharedRowDocument(qsizetype namings, qsizetype bytes)
{
    const auto make = [namings](qsizetype padding) {
        return documentOfRows(QVariantList(namings, PropertyList::uidVariant(11)), QString(padding, QLatin1Char('p')),
                              {}, {emptyRow()});
    };
    return make(std::max<qsizetype>(0, bytes - make(0).size()));
}

// The count n for which make(n), growing with n, is about kDocumentBytes long; *made: that document.
qsizetype fitToSize(const std::function<QByteArray(qsizetype)> &make, qsizetype guess, QByteArray *made)
{
    const qsizetype base = make(0).size();
    for (int round = 0; round < 3; ++round) {
        *made = make(guess);
        guess = std::max<qsizetype>(1, qsizetype(double(guess) * double(kDocumentBytes - base) / double(made->size() - base)));
    }
    *made = make(guess);
    return guess;
}

// The document of each case; *rows: the entries an honest reading gives.
QByteArray documentCase(int kind, qsizetype *rows)
{
    QByteArray made;
    *rows = 0;
    switch (kind) {
    case 0: // honest: entries of real files, as the program saves them
        *rows = fitToSize(
            [](qsizetype count) {
                MyDocument doc;
                doc.encryptSourceArrayController()->setContent(entriesFor(files(QStringLiteral("honest"), int(count))));
                return doc.dataOfType(Document::DocumentTypeName, nullptr);
            },
            10000, &made);
        return made;
    case 1: // honest: empty rows, each an object of its own, as many as the size holds
        *rows = fitToSize(
            [](qsizetype count) {
                return KeyedArchive::archivedDataWithRootObject(
                    QVariantMap{{QStringLiteral("docversion"), 20500},
                                {QStringLiteral("encryptSourceArray"), QVariantList(count, QVariantMap{})}});
            },
            100000, &made);
        return made;
    case 2: // hostile: one empty row named from every place
        return sharedRowDocument(kDocumentBytes - 200, kDocumentBytes);
    case 3: // hostile: one empty row named as often as the reader accepts, beside a password that fills the file
        *rows = 69000;
        return sharedRowDocument(*rows, kDocumentBytes);
    case 4: // hostile: half the file names one empty row, as many as a document's list may name
        return sharedRowDocument(kDocumentBytes / 2 - 1000, kDocumentBytes);
    default: // hostile: 20,000 rows of a class whose description lists a name over and over before its own
        fitToSize(
            [](qsizetype names) {
                QVariantList rowRefs, objects, chain(names, QStringLiteral("X"));
                chain.append(QStringLiteral("NSMutableDictionary"));
                for (int i = 0; i < 20000; ++i) {
                    rowRefs.append(PropertyList::uidVariant(quint64(11 + i)));
                    objects.append(emptyRow());
                }
                return documentOfRows(rowRefs, QString(), classDescription(QStringLiteral("X"), chain), objects);
            },
            1000000, &made);
        *rows = 20000;
        return made;
    }
}

void BM_ReadDocumentOfItsSize(benchmark::State &state)
{
    static const char *const names[] = {"honest, real entries", "honest, empty rows", "hostile, one row named everywhere",
                                        "hostile, one row named up to the bound", "hostile, one row named from half the file",
                                        "hostile, long class description"};
    const int kind = int(state.range(0));
    qsizetype rows = 0;
    const QByteArray data = documentCase(kind, &rows);
    qint64 peak = 0;
    bool opened = false;
    qsizetype read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        {
            MyDocument doc;
            opened = doc.readFromData(data, Document::DocumentTypeName, nullptr);
            read = doc.encryptSourceArray().size();
        }
        state.PauseTiming();
        peak = std::max(peak, statusKiB("VmHWM:") - before);
        state.ResumeTiming();
    }
    if (kind < 2 && (!opened || read != rows))
        state.SkipWithError("an honest document did not read whole");
    state.SetLabel(names[kind]);
    state.counters["file MiB"] = double(data.size()) / (1 << 20);
    state.counters["peak MiB"] = double(peak) / 1024;
    state.counters["rows"] = double(read);
    state.counters["opened"] = opened ? 1 : 0;
}
BENCHMARK(BM_ReadDocumentOfItsSize)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    UserDefaults::resetForTesting(settings.filePath(QStringLiteral("settings")));
    Document::setDefaultAutosaveDelay(0);
    MyDocumentWindow::registerNamedTransformers();
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new MyDocument; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
