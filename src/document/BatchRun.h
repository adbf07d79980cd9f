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

#include "archive/FileStreams.h"
#include "platform/SourceEntry.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>

class MyDocument;

namespace BatchRun {

// ---- names ----

// The extension of a file name: the text after its last dot; empty when the name has no dot.
QString pathExtension(const QString &name);
// The last component of a path.
QString lastPathComponent(const QString &path);

// Outputs are named within the destination folder. Encryption: "<name>.<ext>" and "<name><number>.<ext>"
// (report.pdf -> report.pdf2.omlocx).
QString archiveName(const QString &name, const QString &extension);
QString numberedArchiveName(const QString &name, qint64 number, const QString &extension);
// Decryption: "<B><number>.<E>", with E the restored name's extension and B the name without it (its dot
// kept): report.pdf -> report.3.pdf, notes -> notes2., archive.tar.gz -> archive.tar.2.gz.
QString numberedRestoredName(const QString &restoredName, qint64 number);

// Numbers a numbered name may take when the plain name is taken (encryption "omlocx"/"omlocz", decryption).
inline constexpr qint64 kFirstNumber = 2;
inline constexpr qint64 kLastNumber = 997;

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
// destination the launch checked, opened then (as the very folder its lookup found) and never looked up
// again by its path (every output is made and named in that folder; a folder that has gone fails the
// writes, which show in the closing report), and how the run is to work.
struct RunInput
{
    SourceEntryList entries;
    QUrl destinationURL;
    std::shared_ptr<const FileStreams::Folder> folder;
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
    explicit RunThreads(MyDocument *document);
    ~RunThreads();
    RunThreads(const RunThreads &) = delete;
    RunThreads &operator=(const RunThreads &) = delete;

    enum Side { Encryption = 0, Decryption = 1 };

    // Starts `work` on a new thread for that side.
    void start(Side side, std::function<void()> work);
    // True while the side's thread has not finished.
    bool isWorking(Side side) const;
    // Waits for the side's thread to finish (its work has returned or is about to).
    void wait(Side side);
    // Sets the document's stop flag when a side's thread is working.
    void requestStop();
    // Sets the document's stop flag and waits for both sides' threads.
    void stopAndWait();

private:
    MyDocument *m_document;
    QPointer<QThread> m_threads[2];
};

// Stops the runs of every document and waits until each has ended, its unfinished outputs discarded (main
// thread): what the process does before it ends on a termination signal.
void stopEveryRunAndWait();

// ---- test hook ----

// Called on a run's thread after the status line names a file, before the run looks at its stop flag for
// that file (the name is the file's or the archive's name). Null turns it off.
using FileHook = std::function<void(MyDocument *document, const QString &name)>;
void setFileHookForTesting(FileHook hook);
void callFileHook(MyDocument *document, const QString &name);

// Called on a run's thread just before an output is put under a name in the destination folder, with that
// name (after the collision policy has found it free). Null turns it off.
void setCommitHookForTesting(FileHook hook);
void callCommitHook(MyDocument *document, const QString &name);

// Called on the main thread by a launch after its destination was looked up, just before the folder is
// opened, with the destination's path. Null turns it off.
void setDestinationHookForTesting(FileHook hook);
void callDestinationHook(MyDocument *document, const QString &path);

} // namespace BatchRun
