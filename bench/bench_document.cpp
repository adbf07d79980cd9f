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
//    the drop, or the panel's answer, until the window has handled every event that followed (repaints too).
// Files live in a memory-backed temporary folder when /dev/shm exists.
#include "document/MyDocument.h"
#include "platform/DocumentController.h"
#include "platform/OpenPanel.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "ui_support/ZVDragDropView.h"
#include "window/MyDocumentWindow.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
