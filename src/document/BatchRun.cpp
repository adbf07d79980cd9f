#include "document/BatchRun.h"

#include "document/MyDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BatchRun {

// ---- names ----

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString(QLatin1String("")) : name.mid(dot + 1);
}

QString lastPathComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

bool pathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString archivePath(const QString &destination, const QString &name, const QString &extension)
{
    return QStringLiteral("%1/%2.%3").arg(destination, name, extension);
}

QString numberedArchivePath(const QString &destination, const QString &name, qint64 number,
                            const QString &extension)
{
    return QStringLiteral("%1/%2%3.%4").arg(destination, name, QString::number(number), extension);
}

QString restoredPath(const QString &destination, const QString &restoredName)
{
    return QStringLiteral("%1/%2").arg(destination, restoredName);
}

QString numberedRestoredPath(const QString &destination, const QString &restoredName, qint64 number)
{
    const QString extension = pathExtension(restoredName);
    const QString base = restoredName.left(restoredName.size() - extension.size());
    return QStringLiteral("%1/%2%3.%4").arg(destination, base, QString::number(number), extension);
}

// ---- reading and writing ----

QString outputPathForPolicy(int policy, const QString &plainPath, const std::function<QString(qint64)> &numbered,
                            bool *replace)
{
    *replace = false;
    switch (policy) {
    case 1:
        *replace = true;
        return plainPath;
    case 2:
        if (!pathExists(plainPath))
            return plainPath;
        for (qint64 number = kFirstNumber; number <= kLastNumber; ++number) {
            const QString candidate = numbered(number);
            if (!pathExists(candidate))
                return candidate;
        }
        return QString();
    case 3:
        return pathExists(plainPath) ? QString() : plainPath;
    default:
        return QString();
    }
}

bool readWholeFile(const QString &path, QByteArray *contents, QString *reason)
{
    *contents = QByteArray();
    const QFileInfo info(path);
    if (!info.isFile()) {
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return false;
    }
    if (bytes.isNull())
        bytes = QByteArray(""); // a readable empty file is a value, not a failure
    *contents = std::move(bytes);
    return true;
}

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString temporaryName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 12; ++i)
        suffix.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]));
    return kTemporaryPrefix + suffix;
}

bool writeAll(int fd, const char *data, qsizetype size, int *error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(size, qsizetype(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Moves `from` to `to` unless something is at `to`: 0, EEXIST, or another errno.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // A file system without the exclusive rename: a hard link fails when the name is taken.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // No hard links either: test, then rename (not exclusive, but never over a name seen taken).
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

WriteResult writeFileAtomically(const QString &path, const QByteArray &data, bool replace, QString *reason)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (path.isEmpty() || !QFileInfo(path).isAbsolute() || !QFileInfo(folder).isDir()) {
        *reason = QStringLiteral("the destination folder is not available");
        return WriteResult::Failed;
    }

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(folder + u'/' + temporaryName());
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            *reason = errnoText(errno);
            return WriteResult::Failed;
        }
    }
    if (fd < 0) {
        *reason = errnoText(EEXIST);
        return WriteResult::Failed;
    }

    const QByteArray target = QFile::encodeName(path);
    int error = 0;
    bool ok = writeAll(fd, data.constData(), data.size(), &error);
    if (ok && replace) {
        // The new file keeps the rights of the one it replaces.
        struct stat st;
        if (::stat(target.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd, st.st_mode & 07777);
    }
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        *reason = errnoText(error);
        return WriteResult::Failed;
    }

    const int renamed = replace ? (::rename(temporary.constData(), target.constData()) == 0 ? 0 : errno)
                                : renameNoReplace(temporary, target);
    if (renamed != 0) {
        ::unlink(temporary.constData());
        if (renamed == EEXIST && !replace)
            return WriteResult::Exists;
        *reason = errnoText(renamed);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

// ---- failure lists ----

void FailureList::record(const QString &name)
{
    if (count < 10)
        names.append(name);
    else if (count == 10)
        names.append(QStringLiteral("\u2026"));
    ++count;
}

// ---- threads ----

void RunThreads::start(Side side, std::function<void()> work)
{
    QThread *thread = QThread::create(std::move(work));
    thread->setParent(m_document);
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

FileHook &hookFunction()
{
    static FileHook hook;
    return hook;
}

} // namespace

void setFileHookForTesting(FileHook hook)
{
    QMutexLocker lock(&hookLock());
    hookFunction() = std::move(hook);
}

void callFileHook(MyDocument *document, const QString &name)
{
    FileHook hook;
    {
        QMutexLocker lock(&hookLock());
        hook = hookFunction();
    }
    if (hook)
        hook(document, name);
}

} // namespace BatchRun
