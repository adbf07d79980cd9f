/*
 * Supports a document's batch runs: output naming, capped failure lists, an ordered worker pool,
 * ownership of run threads, and test hooks. In workInOrder, threads take item indices in order
 * under one mutex and mark them done, and a single committer at a time commits finished items in
 * list order. Each RunThreads registers itself in a process-wide list, so stopEveryRunAndWait can
 * raise every document's stop flag first and only then wait. The hooks live in three mutex-guarded
 * slots and are copied out before being called.
 */
#include "document/BatchRun.h"

#include "document/MyDocument.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

namespace BatchRun {

// ---- names ----

QString pathExtension(const QString &name)
{
    // "archive.tar.gz" gives "gz", "notes." gives "", and "notes" gives "".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString(QLatin1String("")) : name.mid(dot + 1);
}

QString lastPathComponent(const QString &path)
{
    QString p = path;
    // Trailing slashes are dropped first, so "a/b//" gives "b"; a lone "/" gives "".
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

QString archiveName(const QString &name, const QString &extension)
{
    return QStringLiteral("%1.%2").arg(name, extension);
}

QString numberedArchiveName(const QString &name, qint64 number, const QString &extension)
{
    return QStringLiteral("%1%2.%3").arg(name, QString::number(number), extension);
}

QString numberedRestoredName(const QString &restoredName, qint64 number)
{
    const QString extension = pathExtension(restoredName);
    const QString base = restoredName.left(restoredName.size() - extension.size());
    return QStringLiteral("%1%2.%3").arg(base, QString::number(number), extension);
}

// ---- failure lists ----

void FailureList::record(const QString &name)
{
    // The count is checked before it is incremented, so names holds at most eleven entries: ten
    // names and the ellipsis.
    if (count < 10)
        names.append(name);
    else if (count == 10)
        names.append(QStringLiteral("\u2026"));
    ++count;
}

// ---- the worker pool ----

int workerCountForRun(qsizetype itemCount)
{
    qint64 workers = UserDefaults::standardUserDefaults()->integerForKey(kWorkerCountKey);
    if (workers <= 0)
        workers = std::max(1, QThread::idealThreadCount());
    // With no setting and 8 cores, 3 items give 3 workers; 0 items still give 1; a setting of 1000
    // with 500 items gives 256.
    return int(std::clamp<qint64>(std::min<qint64>(workers, itemCount), 1, 256));
}

void workInOrder(int count, int workers, int window, const std::function<void(int worker, int index)> &work,
                 const std::function<void(int index)> &commit, const std::function<bool()> &mayStart)
{
    std::mutex lock;
    std::condition_variable changed;
    // All of this state, including done, is read and written only under lock.
    int next = 0;       // the next item to start
    int nextCommit = 0; // the next item to commit
    bool committing = false;
    std::vector<char> done(size_t(std::max(count, 0)), 0);
    // Raising the window to at least the worker count lets every worker have an item in flight; a
    // window of 2 with 4 workers becomes 4.
    window = std::max(window, workers);

    auto worker = [&](int self) {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // The stop flag is not tied to this lock: look at it again now and then while waiting.
            while (next < count && next - nextCommit >= window && mayStart())
                changed.wait_for(guard, std::chrono::milliseconds(50));
            // Once mayStart says no, no new index is taken; the item this worker just finished has
            // already been marked and committed.
            if (next >= count || !mayStart())
                return;
            const int index = next++;
            // Work runs without the lock so workers overlap; taking the index under the lock keeps
            // the start order.
            guard.unlock();
            work(self, index);
            guard.lock();
            done[size_t(index)] = 1;
            // Whoever finds the next item to commit done commits it, and the ones done behind it; one
            // committer at a time keeps the list order.
            if (!committing) {
                committing = true;
                while (nextCommit < count && done[size_t(nextCommit)]) {
                    const int item = nextCommit;
                    guard.unlock();
                    commit(item);
                    guard.lock();
                    ++nextCommit;
                }
                committing = false;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(workers - 1, 0)));
    // Workers that cannot be started (the process is short of threads or of room for their stacks) are
    // done without: the others, this thread among them, take all the items.
    try {
        for (int i = 1; i < workers; ++i)
            threads.emplace_back(worker, i);
    } catch (const std::exception &) {
    }
    // The calling thread works as worker 0, then joins the others, so the function returns only
    // after every started worker has ended.
    worker(0);
    for (std::thread &thread : threads)
        thread.join();
}

// ---- threads ----

namespace {

// Every document's run threads.
std::mutex g_everyDocumentLock;
// Holds raw pointers, added by the RunThreads constructor and removed by its destructor after its
// threads have been waited for.
std::vector<RunThreads *> g_everyDocument;

} // namespace

RunThreads::RunThreads(MyDocument *document) : m_document(document)
{
    std::lock_guard<std::mutex> guard(g_everyDocumentLock);
    g_everyDocument.push_back(this);
}

RunThreads::~RunThreads()
{
    stopAndWait();
    std::lock_guard<std::mutex> guard(g_everyDocumentLock);
    std::erase(g_everyDocument, this);
}

void stopEveryRunAndWait()
{
    std::vector<RunThreads *> all;
    {
        std::lock_guard<std::mutex> guard(g_everyDocumentLock);
        // A copy is taken so that stopping and waiting happen without holding the registry lock.
        all = g_everyDocument;
    }
    // Every stop flag first, so that all runs wind down at once; then each is waited for.
    for (RunThreads *threads : all)
        threads->requestStop();
    for (RunThreads *threads : all)
        threads->stopAndWait();
}

void RunThreads::start(Side side, std::function<void()> work)
{
    QThread *thread = QThread::create(std::move(work));
    thread->setParent(m_document);
    // The thread deletes itself after finishing; the QPointer in m_threads then reads null, which
    // isWorking and wait treat as not working.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_threads[side] = thread;
    thread->start();
}

bool RunThreads::isWorking(Side side) const
{
    const QThread *thread = m_threads[side].data();
    return thread && !thread->isFinished();
}

void RunThreads::wait(Side side)
{
    if (QThread *thread = m_threads[side].data())
        thread->wait();
}

void RunThreads::requestStop()
{
    // The flag is only set when a side is running, so an idle document's flag is left alone.
    if (isWorking(Encryption) || isWorking(Decryption))
        m_document->setStopRunLoop(true);
}

void RunThreads::stopAndWait()
{
    if (!isWorking(Encryption) && !isWorking(Decryption))
        return;
    m_document->setStopRunLoop(true);
    for (const QPointer<QThread> &thread : m_threads) {
        if (thread)
            thread->wait();
    }
}

// ---- test hook ----

namespace {

QMutex &hookLock()
{
    static QMutex lock;
    return lock;
}

FileHook &hookFunction(int which)
{
    // The three slots are 0 for the file hook, 1 for the commit hook and 2 for the destination
    // hook; the array is created on first use.
    static FileHook hooks[3];
    return hooks[which];
}

void setHook(int which, FileHook hook)
{
    QMutexLocker lock(&hookLock());
    hookFunction(which) = std::move(hook);
}

void callHook(int which, MyDocument *document, const QString &name)
{
    // The hook is copied under the lock and called outside it, so a running hook does not block
    // setHook or other callers.
    FileHook hook;
    {
        QMutexLocker lock(&hookLock());
        hook = hookFunction(which);
    }
    if (hook)
        hook(document, name);
}

} // namespace

void setFileHookForTesting(FileHook hook)
{
    setHook(0, std::move(hook));
}

void callFileHook(MyDocument *document, const QString &name)
{
    callHook(0, document, name);
}

void setCommitHookForTesting(FileHook hook)
{
    setHook(1, std::move(hook));
}

void callCommitHook(MyDocument *document, const QString &name)
{
    callHook(1, document, name);
}

void setDestinationHookForTesting(FileHook hook)
{
    setHook(2, std::move(hook));
}

void callDestinationHook(MyDocument *document, const QString &path)
{
    callHook(2, document, path);
}

} // namespace BatchRun
