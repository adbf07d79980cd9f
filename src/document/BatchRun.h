#pragma once
// The machinery of a document's batch runs: output names under the collision policies, the failure lists of
// a run's closing report, the worker pool that keeps a run's results in list order, and the owner of a
// document's run threads. Files are read and written by FileStreams.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "platform/SourceEntry.h"

#include <sys/types.h>

#include <atomic>
#include <functional>

class MyDocument;

namespace BatchRun {

// ---- names ----

// The extension of a file name: the text after its last dot; empty when the name has no dot.
QString pathExtension(const QString &name);
// The last component of a path.
QString lastPathComponent(const QString &path);
// "Exists": a file or a folder (or anything else, a dangling link included) is at the path.
bool pathExists(const QString &path);

// Encryption: "<dest>/<name>.<ext>" and "<dest>/<name><number>.<ext>" (report.pdf -> report.pdf2.omlocx).
QString archivePath(const QString &destination, const QString &name, const QString &extension);
QString numberedArchivePath(const QString &destination, const QString &name, qint64 number,
                            const QString &extension);
// Decryption: "<dest>/<restored>" and "<dest>/<B><number>.<E>", with E the restored name's extension and B
// the name without it (its dot kept): report.pdf -> report.3.pdf, notes -> notes2., archive.tar.gz ->
// archive.tar.2.gz.
QString restoredPath(const QString &destination, const QString &restoredName);
QString numberedRestoredPath(const QString &destination, const QString &restoredName, qint64 number);

// Numbers a numbered name may take when the plain name is taken (encryption "omlocx"/"omlocz", decryption).
inline constexpr qint64 kFirstNumber = 2;
inline constexpr qint64 kLastNumber = 997;
// The path to write under a collision policy: 1 the plain path, replacing what is there (*replace); 2 the
// plain path when nothing is there, else the first free numbered path (kFirstNumber to kLastNumber);
// 3 the plain path when nothing is there. Null when nothing is to be written (any other policy included).
QString outputPathForPolicy(int policy, const QString &plainPath, const std::function<QString(qint64)> &numbered,
                            bool *replace);

// The "omlock" run counter: candidates up to 9998 are tried, numbers up to 9997 written.
inline constexpr qint64 kBlowfishCounterLimit = 9998;
inline constexpr qint64 kBlowfishLastWritten = 9997;

// ---- failure lists ----

// The names of the first ten failures, then "…" once an eleventh has failed; the count counts them all.
struct FailureList
{
    QStringList names;
    qint64 count = 0;
    void record(const QString &name);
    bool isEmpty() const { return count == 0; }
};

// ---- the worker pool ----

// What a launch hands its run: the list's entries in display order as they were at the launch, the
// destination the launch checked (never looked up again: a destination that has gone fails the writes and
// shows in the closing report), and how the run is to work.
struct RunInput
{
    SourceEntryList entries;
    QUrl destinationURL;
    QString destination; // its path
    int workers = 1;
    mode_t umask = 022;
};

// The user default that sets a run's number of worker threads; 0 or absent: one per processor core.
inline const QString kWorkerCountKey = QStringLiteral("runWorkerCount");
// The number of workers for a run over `itemCount` entries, from kWorkerCountKey (read on the main thread).
int workerCountForRun(qsizetype itemCount);

// Works `count` items on `workers` threads with the results of doing them one after another: items start
// in list order, `work(worker, index)` runs on the worker's thread (worker in [0, workers)), and
// `commit(index)` runs for every item that was worked, strictly in list order and one at a time, once the
// item and all before it are done. No item starts once `mayStart()` says no; the items already started are
// worked and committed. At most `window` items wait done for their commit: a worker waits rather than run
// further ahead of the slowest item.
void workInOrder(int count, int workers, int window, const std::function<void(int worker, int index)> &work,
                 const std::function<void(int index)> &commit, const std::function<bool()> &mayStart);

// ---- threads ----

// Owns the run threads of one document. A run thread is started by start(); the owner remembers it until
// it has finished. On destruction (and by stopAndWait()) the document's stop flag is set and every run
// thread is waited for, so no worker outlives its document.
class RunThreads
{
public:
    explicit RunThreads(MyDocument *document) : m_document(document) {}
    ~RunThreads() { stopAndWait(); }
    RunThreads(const RunThreads &) = delete;
    RunThreads &operator=(const RunThreads &) = delete;

    enum Side { Encryption = 0, Decryption = 1 };

    // Starts `work` on a new thread for that side.
    void start(Side side, std::function<void()> work);
    // True while the side's thread has not finished.
    bool isWorking(Side side) const;
    // Waits for the side's thread to finish (its work has returned or is about to).
    void wait(Side side);
    // Sets the document's stop flag and waits for both sides' threads.
    void stopAndWait();

private:
    MyDocument *m_document;
    QPointer<QThread> m_threads[2];
};

// ---- test hook ----

// Called on a run's thread after the status line names a file, before the run looks at its stop flag for
// that file (the name is the file's or the archive's name). Null turns it off.
using FileHook = std::function<void(MyDocument *document, const QString &name)>;
void setFileHookForTesting(FileHook hook);
void callFileHook(MyDocument *document, const QString &name);

} // namespace BatchRun
