/*
 * Opens source files for reading by offset and writes outputs through temporaries that are placed
 * under their final name only on commit, then moves bytes from an InputFile through an optional
 * cipher into an OutputFile. InputFile records the size and times from its opening so
 * unchangedSinceOpen can detect a change, and keeps a whole copy when a file holds more bytes than
 * its stated size. OutputFile holds its Folder by descriptor and must be used in the order create,
 * write as often as needed, then commit or discard. pump splits long ranges between a reader
 * thread, the cipher on the calling thread and a writer thread over a fixed set of buffer slots.
 * pumpCbcDecryptOnThreads instead decrypts CBC rounds whose pieces run in parallel.
 */
#include "archive/FileStreams.h"

#include "crypto/CipherStream.h"
#include "crypto/ZVBookmark.h"
#include "platform/PosixFiles.h"
#include "platform/TemporaryRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <linux/openat2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <exception>
#include <thread>
#include <unistd.h>
#include <vector>

namespace FileStreams {

namespace {

// Temporaries are marked and recorded under this user's bookmark key.
const bool g_userKeyGiven = [] {
    // The lambda runs once, during static initialization of this file; the flag it sets is not
    // read anywhere here.
    TemporaryRecord::useUserKey(&ZVBookmark::keyFilePath, &ZVBookmark::userDigest);
    return true;
}();

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Always returns false, so a caller can write "return fail(...)"; a null reason just drops the
// text.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

bool failErrno(QString *reason, int error)
{
    return fail(reason, errnoText(error));
}

QByteArray temporaryName()
{
    return TemporaryRecord::temporaryName(TemporaryRecord::Kind::Run);
}

// A name an output may take in its folder: one component, not "." or "..".
bool isPlainName(const QByteArray &name)
{
    // Examples: "a/b", "", "." and ".." are refused, while "notes.txt" or ".hidden" pass.
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

// The reason for a failure with `error` in `folder`: that the folder itself has gone, when it has.
QString failureIn(const Folder &folder, int error)
{
    // The folder's descriptor stays valid after the folder is deleted, so a removed folder is told
    // apart from the errno that resulted.
    return folder.wasRemoved() ? kFolderRemovedReason : errnoText(error);
}

// Moves `from` to `to` in one folder unless something is at `to`: 0, EEXIST, or another errno.
int renameNoReplace(int folder, const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    // EINVAL, ENOSYS and ENOTSUP mean the kernel or the file system lacks the exclusive rename, so
    // only those fall through to the fallbacks; EEXIST and any other error are returned.
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // A file system without the exclusive rename: a hard link fails when the name is taken.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        // The link now holds the content under the target name, so dropping the old name completes
        // the move.
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // No hard links either: test, then rename (not exclusive, but never over a name seen taken).
    struct stat st;
    if (::fstatat(folder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0 ? 0 : errno;
}

} // namespace

QString temporaryRecordPath()
{
    return TemporaryRecord::recordPath();
}

void setMarksForTesting(bool allowed)
{
    TemporaryRecord::setMarksForTesting(allowed);
}

int removeRecordedTemporaries(const Folder *onlyIn)
{
    // A folder that failed to open removes nothing; without a folder, -1 is passed in place of a
    // descriptor.
    if (onlyIn && !onlyIn->isOpen())
        return 0;
    return TemporaryRecord::removeRecorded(TemporaryRecord::Kind::Run, onlyIn ? onlyIn->descriptor() : -1);
}

void setUnnamedFilesForTesting(bool allowed)
{
    PosixFiles::setUnnamedFilesForTesting(allowed);
}

// ---- input ----

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// O_NONBLOCK keeps opening a FIFO or device from hanging before the regular-file check, and
// O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens `native` (absolute) with no symbolic link followed anywhere in it, in one call where the kernel
// allows: -1 with errno, ELOOP when a link stands somewhere in it; ENOSYS where the call is not there.
int openWithoutLinks(const QByteArray &native)
{
#ifdef SYS_openat2
    // The structure is zeroed because openat2 refuses unknown nonzero fields;
    // RESOLVE_NO_MAGICLINKS also refuses /proc-style links.
    struct open_how how {};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, native.constData(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return int(fd);
#else
    Q_UNUSED(native);
    errno = ENOSYS;
    return -1;
#endif
}

// Opens `native` (absolute, clean) one component at a time: a folder that is a symbolic link is followed
// only when it is in `linkedFolders`, the last component only with `followLink`. -1 with *error (ELOOP and
// *refusedFolder when a folder's link was refused).
int openWalkingFolders(const QByteArray &native, const QStringList &linkedFolders, bool followLink, int *error,
                       QString *refusedFolder)
{
    // Empty parts are dropped, so "/a//b/" becomes ["a", "b"].
    QList<QByteArray> parts = native.split('/');
    parts.removeAll(QByteArray());
    // A relative path is answered with ENOENT, as the walk always starts at the root.
    if (parts.isEmpty() || !native.startsWith('/')) {
        *error = ENOENT;
        return -1;
    }
    // If the root cannot be opened, the loop is skipped and the failure reaches the check below
    // through errno.
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    QByteArray folder;
    // Every component but the last is a folder, opened as an O_PATH handle relative to the
    // previous one, so no name is resolved twice.
    for (qsizetype i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const QByteArray &part = parts.at(i);
        folder += '/' + part;
        int next = ::openat(dir, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // O_NOFOLLOW with O_DIRECTORY gives ELOOP or ENOTDIR on a link; fstatat confirms that it
        // is a symbolic link rather than a plain non-folder, which simply fails below.
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)
            && ::fstatat(dir, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // The path built so far is compared as exact text, e.g. "/home/u/docs", against the
            // allowed folders.
            if (!linkedFolders.contains(QFile::decodeName(folder))) {
                ::close(dir);
                *refusedFolder = QFile::decodeName(folder);
                *error = ELOOP;
                return -1;
            }
            // An allowed link is opened again, this time followed.
            next = ::openat(dir, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        // errno is saved across close so that a failed openat's error is still there for the check
        // after the loop.
        const int why = errno;
        ::close(dir);
        dir = next;
        errno = why;
    }
    if (dir < 0) {
        *error = errno;
        return -1;
    }
    int fd;
    do {
        // Only the last component gets the read flags, and O_NOFOLLOW unless following was asked
        // for.
        fd = ::openat(dir, parts.constLast().constData(), kReadFlags | (followLink ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    *error = errno;
    ::close(dir);
    return fd;
}

} // namespace

bool InputFile::open(const QString &path, QString *reason, bool followLink)
{
    struct stat st {};
    int error = 0;
    const int fd = PosixFiles::openRegularFile(QFile::encodeName(path), &st, &error, followLink ? 0 : O_NOFOLLOW);
    // With O_NOFOLLOW, ELOOP means the file's own name is now a symbolic link.
    if (fd < 0 && error == ELOOP && !followLink)
        return fail(reason, QStringLiteral("a symbolic link now stands in its place"));
    if (fd < 0)
        return error ? failErrno(reason, error) : fail(reason, QStringLiteral("not a regular file"));
    return takeOpened(fd, st, reason);
}

bool InputFile::open(const QString &path, QString *reason, const OpenRules &rules)
{
    if (!rules.linkedFolders) {
        if (!open(path, reason, rules.followLink))
            return false;
    } else {
        const QByteArray native = QFile::encodeName(path);
        // Nearly every path holds no link at all: one call opens it. A link somewhere in it is looked at
        // one folder at a time.
        int fd = rules.followLink ? -1 : openWithoutLinks(native);
        int error = errno;
        QString refusedFolder;
        // ELOOP may be a link in an allowed folder; ENOSYS, EPERM and E2BIG are ways the call
        // itself can be unavailable or refused; each of these retries with the folder-by-folder
        // walk.
        if (fd < 0 && (rules.followLink || error == ELOOP || error == ENOSYS || error == EPERM || error == E2BIG))
            fd = openWalkingFolders(native, *rules.linkedFolders, rules.followLink, &error, &refusedFolder);
        // refusedFolder is set only when the walk met a link to a folder that is not allowed.
        if (fd < 0 && !refusedFolder.isEmpty())
            return fail(reason, QStringLiteral("a symbolic link now stands in place of the folder %1").arg(refusedFolder));
        if (fd < 0 && error == ELOOP && !rules.followLink)
            return fail(reason, QStringLiteral("a symbolic link now stands in its place"));
        if (fd < 0)
            return failErrno(reason, error);
        // fstat is done on the descriptor just opened, so the checks and the later reads concern
        // the same file.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = errno;
            ::close(fd);
            return failErrno(reason, error);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(reason, QStringLiteral("not a regular file"));
        }
        // Once the file is known to be regular, the non-blocking flag is cleared; a failed F_GETFL
        // leaves it set.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        if (!takeOpened(fd, st, reason))
            return false;
    }
    // Both opening paths reach here; with an expected identity, a different entry at the path is
    // closed and refused.
    PosixFiles::Identity opened;
    if (rules.expected && (!PosixFiles::identityOf(m_fd, &opened) || !opened.sameEntry(*rules.expected))) {
        ::close(m_fd);
        m_fd = -1;
        return fail(reason, QStringLiteral("another file now stands in its place"));
    }
    return true;
}

// Replaces any earlier descriptor and resets the whole-file copy, so a reused InputFile keeps
// nothing from before.
bool InputFile::takeOpened(int fd, const struct stat &st, QString *reason)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_statedSize = qint64(st.st_size);
    m_size = m_statedSize;
    m_whole.clear();
    m_modified = st.st_mtim;
    m_changed = st.st_ctim;
    // The size is trusted only when nothing follows it: one byte is asked for there.
    char beyond;
    ssize_t n;
    do {
        // Reading one byte at the stated size returns 0 when the size is exact; a file that
        // reports size 0 yet holds bytes, as some /proc files do, gets a byte here and is read
        // whole below.
        n = ::pread(fd, &beyond, 1, off_t(m_statedSize));
    } while (n < 0 && errno == EINTR);
    // An error at that offset also keeps the descriptor; readAt reports it later.
    if (n <= 0)
        return true; // a read error there shows when the bytes are read
    bool ok = false;
    m_whole = PosixFiles::readAtMost(fd, m_statedSize + 1, kLargestUnsizedFile, &ok);
    if (!ok) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        return failErrno(reason, error);
    }
    // More than the limit is refused, with the limit shown in MiB (limit >> 20) in the reason.
    if (m_whole.size() > kLargestUnsizedFile) {
        m_whole.clear();
        ::close(m_fd);
        m_fd = -1;
        return fail(reason, QStringLiteral("it holds more than its size says, and more than %1 MiB")
                                .arg(kLargestUnsizedFile >> 20));
    }
    // From here on the copy's length, not the stated size, bounds readAt.
    m_size = m_whole.size();
    return true;
}

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b)
{
    // Both seconds and nanoseconds must match; a change within the same second still shows.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The atomic flag lets readAt skip the hook cheaply; it is false during the swap and set again
// only for a non-empty hook.
std::atomic<bool> g_hasReadHook{false};
ReadHook g_readHook;

} // namespace

void setReadHookForTesting(ReadHook hook)
{
    g_hasReadHook.store(false);
    g_readHook = std::move(hook);
    g_hasReadHook.store(bool(g_readHook));
}

bool InputFile::unchangedSinceOpen() const
{
    struct stat st;
    // The stated size from opening is compared, not m_size, so a file read whole is still checked
    // against what fstat reported then.
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && qint64(st.st_size) == m_statedSize && sameTime(st.st_mtim, m_modified)
        && sameTime(st.st_ctim, m_changed);
}

// Serves reads from the whole copy when there is one, else with pread in calls of at most 1 GiB;
// the hook is called with the original offset and length only after a read that succeeded.
bool InputFile::readAt(qint64 offset, char *buffer, qsizetype length, QString *reason) const
{
    const qint64 start = offset;
    const qsizetype asked = length;
    if (!m_whole.isNull()) {
        // E.g. with m_size 100, a read of 10 bytes at offset 95 fails.
        if (offset < 0 || offset + length > m_size)
            return fail(reason, QStringLiteral("the file became shorter while it was read"));
        std::memcpy(buffer, m_whole.constData() + offset, size_t(length));
        length = 0;
    }
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, buffer, size_t(std::min<qsizetype>(length, qsizetype(1) << 30)), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno(reason, errno);
        }
        // A zero-byte pread before length is reached means the file ends early.
        if (n == 0)
            return fail(reason, QStringLiteral("the file became shorter while it was read"));
        buffer += n;
        offset += n;
        length -= n;
    }
    if (g_hasReadHook.load(std::memory_order_relaxed))
        g_readHook(start, asked);
    return true;
}

// ---- output ----

mode_t currentUmask()
{
    // umask() can only be read by setting it, which would race with other threads creating files:
    // the kernel shows it in /proc/self/status.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The text after "Umask:" is parsed as octal, e.g. "0022" gives 022; only
                // permission bits are kept.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    // 022 is assumed when the status file is unreadable or holds no Umask line.
    return 022;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Folder::open(const QString &path, QString *reason)
{
    // Without an expected identity the path is followed even if it is a symbolic link.
    return openChecked(path, nullptr, true, reason);
}

bool Folder::open(const QString &path, const PosixFiles::Identity &expected, bool followLink, QString *reason)
{
    return openChecked(path, &expected, followLink, reason);
}

bool Folder::openChecked(const QString &path, const PosixFiles::Identity *expected, bool followLink, QString *reason)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const QByteArray native = QFile::encodeName(path);
    // The path is kept even on failure, so a later report can name it.
    m_path = path;
    int error = ENOENT;
    // An empty or relative path fails with ENOENT without a system call.
    if (!native.isEmpty() && native.startsWith('/')) {
        m_fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        error = errno;
    }
    if (m_fd >= 0 && expected) {
        PosixFiles::Identity opened;
        const bool known = PosixFiles::identityOf(m_fd, &opened);
        if (!known || !opened.sameEntry(*expected)) {
            // errno is saved before close, which may change it.
            const int why = errno;
            ::close(m_fd);
            m_fd = -1;
            // m_failure keeps the reason so that OutputFile::create can report why the folder is
            // not open.
            m_failure = known ? QStringLiteral("another folder now stands in its place") : errnoText(why);
            return fail(reason, m_failure);
        }
    }
    if (m_fd < 0) {
        m_failure = error == ELOOP && !followLink ? QStringLiteral("a symbolic link now stands in its place")
                                                  : errnoText(error);
        return fail(reason, m_failure);
    }
    m_failure.clear();
    return true;
}

bool Folder::wasRemoved() const
{
    struct stat st;
    // A deleted folder still open through the descriptor has a link count of 0.
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0;
}

bool Folder::contains(const QString &name) const
{
    const QByteArray native = QFile::encodeName(name);
    struct stat st;
    // fstatat does not follow links, so a dangling symbolic link still counts as present.
    return m_fd >= 0 && isPlainName(native) && ::fstatat(m_fd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isTemporaryName(const QString &name)
{
    return TemporaryRecord::isTemporaryName(name, TemporaryRecord::Kind::Run);
}

int removeStaleTemporaries(const Folder &folder)
{
    if (!folder.isOpen())
        return 0;
    // Returns the sum of the counts from clearing marked and recorded temporaries in this folder.
    return TemporaryRecord::removeMarked(folder.descriptor(), TemporaryRecord::Kind::Run)
        + TemporaryRecord::removeRecorded(TemporaryRecord::Kind::Run, folder.descriptor());
}

bool OutputFile::create(const QString &folder, QString *reason)
{
    auto opened = std::make_shared<Folder>();
    // The result of open is not checked here; the other overload reports the folder's stored
    // failure.
    opened->open(folder, nullptr);
    return create(std::shared_ptr<const Folder>(std::move(opened)), reason);
}

bool OutputFile::create(std::shared_ptr<const Folder> folder, QString *reason)
{
    // An earlier temporary is removed first, and the stop latch and the prepared and recorded
    // flags are reset for the new output.
    discard();
    m_folder = std::move(folder);
    m_written = 0;
    m_prepared = false;
    m_recorded = false;
    m_stopped.store(false);
    if (!m_folder || !m_folder->isOpen())
        return fail(reason, m_folder && !m_folder->failure().isEmpty() ? m_folder->failure()
                                                                      : QStringLiteral("the destination folder is not available"));
    const int dir = m_folder->descriptor();
    QByteArray name;
    int error = 0;
    // An empty name back from create means an unnamed file that has no directory entry until
    // commit links it.
    const int fd = TemporaryRecord::create(dir, TemporaryRecord::Kind::Run, O_WRONLY, 0600, &name, &error);
    if (fd < 0)
        return error == EEXIST ? failErrno(reason, error) : fail(reason, failureIn(*m_folder, error));
    m_fd = fd;
    m_unnamed = name.isEmpty();
    if (!m_unnamed) {
        // Marked as this program's own; where the file system keeps no mark, recorded as this user's before
        // it holds a byte. With neither (no usable record either) it is never cleared.
        const bool marked = TemporaryRecord::mark(fd, TemporaryRecord::Kind::Run);
        // A record is kept only when marking failed and recording succeeded; m_recorded later
        // decides whether commit or discard must forget it.
        m_recorded = !marked
            && TemporaryRecord::record(dir, QFile::encodeName(m_folder->path()), name, fd, &m_identity, m_stop);
        m_temporaryName = name;
    }
    return true;
}

bool OutputFile::stopRequested()
{
    // The stop is latched: once seen it stays set until the next create, even if the flag is
    // cleared.
    if (!m_stopped.load() && m_stop && m_stop->load())
        m_stopped.store(true);
    return m_stopped.load();
}

bool OutputFile::write(const char *data, qsizetype length, QString *reason)
{
    if (m_fd < 0)
        return fail(reason, QStringLiteral("no file"));
    if (stopRequested())
        return fail(reason, QStringLiteral("stopped"));
    if (!PosixFiles::writeAll(m_fd, data, length))
        return failErrno(reason, errno);
    // m_written counts only bytes that writeAll accepted.
    m_written += length;
    return true;
}

CommitResult OutputFile::commit(const QString &name, bool replace, mode_t umask, QString *reason)
{
    if (m_fd < 0) {
        fail(reason, QStringLiteral("no file"));
        return CommitResult::Failed;
    }
    const QByteArray target = QFile::encodeName(name);
    const int dir = m_folder->descriptor();
    // An unusable name also discards the temporary, so the written output is lost.
    if (!isPlainName(target)) {
        discard();
        fail(reason, QStringLiteral("not a file name"));
        return CommitResult::Failed;
    }
    if (isTemporaryName(name)) {
        discard();
        fail(reason, QStringLiteral("a name kept for temporary files"));
        return CommitResult::Failed;
    }
    // The final mode: a replaced regular file's permission bits (the entry itself, never what a symbolic
    // link points to; never its set-user-ID, set-group-ID or sticky bits), else what a new file gets.
    mode_t mode = 0666 & ~umask;
    struct stat st;
    if (replace && ::fstatat(dir, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    int error = 0;
    // Without replace, mode and sync are set once: a retry after Exists with another name skips
    // them because m_prepared is set.
    if (replace || !m_prepared) {
        // The output is a new file of this user, readable by its owner alone: on a file system that keeps no
        // permissions it keeps what that gives it.
        if (::fchmod(m_fd, mode) != 0 && !PosixFiles::keepsNoPermissions(errno))
            error = errno;
        else if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
            error = errno;
    }
    if (error != 0) {
        discard();
        fail(reason, failureIn(*m_folder, error));
        return CommitResult::Failed;
    }
    if (!m_unnamed && !m_prepared)
        ::fremovexattr(m_fd, kTemporaryMark); // the final file is no temporary
    m_prepared = true;
    // The last moment a stop can keep the output from appearing.
    if (stopRequested()) {
        discard();
        return CommitResult::Stopped;
    }

    int placed = 0;
    if (m_unnamed) {
        if (!replace) {
            placed = PosixFiles::linkUnnamedFile(m_fd, dir, target);
        } else {
            // A link cannot replace: link under a hidden name, then rename that over the target in one step.
            QByteArray temporary;
            placed = EEXIST;
            // Up to 100 hidden names are tried while each one is taken.
            for (int attempt = 0; attempt < 100 && placed == EEXIST; ++attempt) {
                temporary = temporaryName();
                placed = PosixFiles::linkUnnamedFile(m_fd, dir, temporary);
            }
            // If the rename fails the hidden link is removed; the unnamed file itself is closed by
            // discard below.
            if (placed == 0 && ::renameat(dir, temporary.constData(), dir, target.constData()) != 0) {
                placed = errno;
                ::unlinkat(dir, temporary.constData(), 0);
            }
        }
    } else {
        placed = replace ? (::renameat(dir, m_temporaryName.constData(), dir, target.constData()) == 0 ? 0 : errno)
                         : renameNoReplace(dir, m_temporaryName, target);
        // After success the temporary name is cleared so that discard cannot unlink the file now
        // at its final name.
        if (placed == 0) {
            if (m_recorded)
                TemporaryRecord::forget(m_folder->descriptor(), m_temporaryName, m_identity);
            m_recorded = false;
            m_temporaryName.clear();
        }
    }
    // The descriptor and temporary stay open and unchanged, and a later commit can try another
    // name.
    if (placed == EEXIST && !replace)
        return CommitResult::Exists; // kept: the caller may try another name
    // Checked before discard, so the reason names a removed folder rather than the bare errno.
    const bool folderRemoved = placed != 0 && m_folder->wasRemoved();
    discard();
    if (placed != 0) {
        fail(reason, folderRemoved ? kFolderRemovedReason : errnoText(placed));
        return CommitResult::Failed;
    }
    return CommitResult::Written;
}

void OutputFile::discard()
{
    // Only a named temporary has an entry to unlink; an unnamed one vanishes when its descriptor
    // is closed.
    if (!m_temporaryName.isEmpty() && m_folder) {
        ::unlinkat(m_folder->descriptor(), m_temporaryName.constData(), 0);
        if (m_recorded)
            TemporaryRecord::forget(m_folder->descriptor(), m_temporaryName, m_identity);
        m_temporaryName.clear();
    }
    m_recorded = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// ---- the pump ----

namespace {

// A queue of piece numbers between two stages; pop() waits, and every wait ends once the pump is aborted.
class Channel
{
public:
    // slot indexes the shared buffer arrays, size is the number of bytes in that slot, and end
    // marks the item after the last piece.
    struct Item
    {
        int slot = -1;
        qsizetype size = 0;
        bool end = false;
    };

    // All four channels of a pump share one mutex, condition variable and aborted flag, so a
    // single abort wakes every waiter.
    explicit Channel(std::mutex &lock, std::condition_variable &changed, const bool &aborted)
        : m_lock(lock), m_changed(changed), m_aborted(aborted) {}

    void push(Item item)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.push_back(item);
        }
        // notify_all because several threads wait on the one condition variable for different
        // channels.
        m_changed.notify_all();
    }

    bool pop(Item *item)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Abort wins over queued items: once it is set, pop returns false even if items remain.
        m_changed.wait(guard, [this] { return m_aborted || !m_items.empty(); });
        if (m_aborted)
            return false;
        *item = m_items.front();
        m_items.pop_front();
        return true;
    }

private:
    std::mutex &m_lock;
    std::condition_variable &m_changed;
    const bool &m_aborted;
    std::deque<Item> m_items;
};

bool transform(CipherStream *cipher, const char *in, qsizetype n, char *out, qsizetype *written)
{
    // Without a cipher the bytes are copied unchanged, so the same pump also copies plain data.
    if (!cipher) {
        std::memcpy(out, in, size_t(n));
        *written = n;
        return true;
    }
    return cipher->update(in, n, out, written);
}

bool finish(CipherStream *cipher, char *out, qsizetype *written)
{
    if (!cipher) {
        *written = 0;
        return true;
    }
    return cipher->final(out, written);
}

// Each output slot is this much larger than an input piece.
constexpr qsizetype kSlack = 32; // room for the cipher's held-back and final blocks

PumpResult pumpInline(const InputFile &in, qint64 offset, qint64 length, CipherStream *cipher, OutputFile &out,
                      QString *reason)
{
    // The input buffer has at least one byte so data() is valid for an empty range; output gets
    // length plus slack for padding.
    std::vector<char> input(size_t(std::max<qint64>(length, 1)));
    std::vector<char> output(size_t(length + kSlack));
    if (length > 0 && !in.readAt(offset, input.data(), qsizetype(length), reason))
        return PumpResult::ReadFailed;
    qsizetype written = 0, last = 0;
    if (!transform(cipher, input.data(), qsizetype(length), output.data(), &written))
        return PumpResult::UpdateFailed;
    if (!finish(cipher, output.data() + written, &last))
        return PumpResult::FinalFailed;
    if (!out.write(output.data(), written + last, reason))
        return out.stopped() ? PumpResult::Stopped : PumpResult::WriteFailed;
    return PumpResult::Done;
}

} // namespace

PumpResult pump(const InputFile &in, qint64 offset, qint64 length, CipherStream *cipher, OutputFile &out,
                const std::atomic<bool> *stop, QString *reason)
{
    // Both the caller's flag and the output's latched stop end the run.
    auto stopping = [&] { return (stop && stop->load()) || out.stopRequested(); };
    if (stopping())
        return PumpResult::Stopped;
    // Ranges of one chunk or less are done on this thread, with no helper threads.
    if (length <= kChunkSize)
        return pumpInline(in, offset, length, cipher, out, reason);

    // Slots cycle as freeInputs, reader, fullInputs, cipher, fullOutputs, writer, freeOutputs; the
    // cipher hands input slots back to freeInputs.
    std::vector<char> inputs(size_t(kChunksInFlight * kChunkSize));
    std::vector<char> outputs(size_t(kChunksInFlight * (kChunkSize + kSlack)));
    auto inputSlot = [&](int slot) { return inputs.data() + qsizetype(slot) * kChunkSize; };
    auto outputSlot = [&](int slot) { return outputs.data() + qsizetype(slot) * (kChunkSize + kSlack); };

    std::mutex lock;
    std::condition_variable changed;
    bool aborted = false;
    PumpResult result = PumpResult::Done;
    QString failure;
    Channel freeInputs(lock, changed, aborted), fullInputs(lock, changed, aborted);
    Channel freeOutputs(lock, changed, aborted), fullOutputs(lock, changed, aborted);
    // Only the first abort records its result and text; later ones only wake waiters again.
    auto abort = [&](PumpResult why, const QString &text) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!aborted) {
                aborted = true;
                result = why;
                failure = text;
            }
        }
        changed.notify_all();
    };
    // Every slot starts free, so the reader can be at most kChunksInFlight pieces ahead.
    for (int slot = 0; slot < kChunksInFlight; ++slot) {
        freeInputs.push({slot, 0, false});
        freeOutputs.push({slot, 0, false});
    }

    // A process short of resources (threads, or room for their stacks) fails this file alone.
    std::thread reader;
    std::thread writer;
    // std::thread throws std::system_error when no thread can be started.
    try {
        reader = std::thread([&] {
            for (qint64 done = 0; done < length;) {
                Channel::Item item;
                if (!freeInputs.pop(&item))
                    return;
                // The last piece is shorter, e.g. a range of 2.5 chunks gives pieces of 1, 1 and
                // 0.5 chunk, then the end item.
                const qsizetype n = qsizetype(std::min<qint64>(kChunkSize, length - done));
                QString why;
                if (!in.readAt(offset + done, inputSlot(item.slot), n, &why)) {
                    abort(PumpResult::ReadFailed, why);
                    return;
                }
                done += n;
                fullInputs.push({item.slot, n, false});
            }
            fullInputs.push({-1, 0, true});
        });
        writer = std::thread([&] {
            for (;;) {
                Channel::Item item;
                // The end item, or an abort, ends the writer.
                if (!fullOutputs.pop(&item) || item.end)
                    return;
                QString why;
                if (!out.write(outputSlot(item.slot), item.size, &why)) {
                    abort(out.stopped() ? PumpResult::Stopped : PumpResult::WriteFailed, why);
                    return;
                }
                freeOutputs.push({item.slot, 0, false});
            }
        });
    } catch (const std::exception &) {
        // If only the writer failed to start, the reader may be running or blocked; the abort
        // wakes it so that the join returns.
        abort(PumpResult::ReadFailed, QStringLiteral("no thread could be started for it"));
        if (reader.joinable())
            reader.join();
        if (reason)
            *reason = failure;
        return result;
    }

    // The cipher, on this thread.
    for (;;) {
        Channel::Item piece, room;
        // A piece is taken before an output slot; either pop returns false after an abort.
        if (!fullInputs.pop(&piece) || !freeOutputs.pop(&room))
            break;
        if (stopping()) {
            abort(PumpResult::Stopped, QString());
            break;
        }
        qsizetype written = 0;
        // The end item turns into the final output, possibly 0 bytes, followed by an end item for
        // the writer.
        if (piece.end) {
            if (!finish(cipher, outputSlot(room.slot), &written)) {
                abort(PumpResult::FinalFailed, QString());
                break;
            }
            fullOutputs.push({room.slot, written, false});
            fullOutputs.push({-1, 0, true});
            break;
        }
        if (!transform(cipher, inputSlot(piece.slot), piece.size, outputSlot(room.slot), &written)) {
            abort(PumpResult::UpdateFailed, QString());
            break;
        }
        freeInputs.push({piece.slot, 0, false});
        fullOutputs.push({room.slot, written, false});
    }
    // Each thread ends either after the end item or because the abort woke its pop.
    reader.join();
    writer.join();
    // A stop seen by the cipher loop leaves the reason empty.
    if (result != PumpResult::Done && reason)
        *reason = failure;
    return result;
}

// In CBC each plaintext block depends only on its own and the previous ciphertext block, so pieces
// of a round can be decrypted independently once each is given the ciphertext block before it as
// its IV.
PumpResult pumpCbcDecryptOnThreads(const InputFile &in, qint64 offset, qint64 length, const CipherStream &keyed,
                                   int threads, OutputFile &out, QString *reason)
{
    const int block = keyed.blockSize();
    threads = std::max(threads, 1);
    // Each thread takes one piece of a round; the pieces are whole blocks. Memory: a round in and out.
    const qsizetype piece = (kChunkSize / 2 / block) * block;
    const qsizetype round = piece * threads;
    // An empty range or one that is not a whole number of blocks cannot be CBC ciphertext.
    if (length <= 0 || length % block != 0)
        return PumpResult::FinalFailed;
    std::vector<char> input(size_t(std::min<qint64>(round, length)));
    std::vector<char> output(input.size() + size_t(block));
    // chain holds the IV at first, then the last ciphertext block of the previous round.
    std::vector<unsigned char> chain(keyed.initialIV(), keyed.initialIV() + block); // the block before the round

    for (qint64 done = 0; done < length;) {
        if (out.stopRequested())
            return PumpResult::Stopped;
        const qsizetype n = qsizetype(std::min<qint64>(round, length - done));
        if (!in.readAt(offset + done, input.data(), n, reason))
            return PumpResult::ReadFailed;
        const bool last = done + n == length;
        // Rounded up: n = 1200000 with pieces of 524288 gives 3 pieces.
        const int pieces = int((n + piece - 1) / piece);
        std::vector<qsizetype> written(size_t(pieces), 0);
        std::vector<int> failed(size_t(pieces), 0); // 1 update, 2 final
        auto decryptPiece = [&](int p) {
            const qsizetype start = qsizetype(p) * piece;
            const qsizetype size = std::min(piece, n - start);
            // Only the last piece of the last round is marked final, so only it has its padding
            // removed.
            const bool final = last && p == pieces - 1;
            // For p > 0, the IV is the ciphertext block just before the piece, still in the input
            // buffer.
            const auto *pieceIV = p == 0 ? chain.data() : reinterpret_cast<const unsigned char *>(input.data() + start - block);
            CipherStream stream;
            qsizetype got = 0, tail = 0;
            if (!keyed.copyAt(pieceIV, final, &stream)
                || !stream.update(input.data() + start, size, output.data() + start, &got)) {
                failed[size_t(p)] = 1;
                return;
            }
            if (!stream.final(output.data() + start + got, &tail)) {
                failed[size_t(p)] = 2;
                return;
            }
            written[size_t(p)] = got + tail;
        };
        // Pieces for which no thread can be started are decrypted here.
        std::vector<std::thread> helpers;
        // Piece 0 is left for this thread; threads start from piece 1, and the loop below takes
        // over from wherever starting threads failed.
        int p = 1;
        try {
            for (; p < pieces; ++p)
                helpers.emplace_back(decryptPiece, p);
        } catch (const std::exception &) {
        }
        for (; p < pieces; ++p)
            decryptPiece(p);
        decryptPiece(0);
        for (std::thread &helper : helpers)
            helper.join();
        // Pieces are checked and written in order, so a failing piece stops the write after the
        // pieces before it.
        for (int p = 0; p < pieces; ++p) {
            if (failed[size_t(p)] != 0)
                return failed[size_t(p)] == 1 ? PumpResult::UpdateFailed : PumpResult::FinalFailed;
            // Without padding a piece comes out whole; the final one may be shorter by its padding.
            if (!out.write(output.data() + qsizetype(p) * piece, written[size_t(p)], reason))
                return out.stopped() ? PumpResult::Stopped : PumpResult::WriteFailed;
        }
        // The round's last ciphertext block chains into the next round.
        std::memcpy(chain.data(), input.data() + n - block, size_t(block));
        done += n;
    }
    return PumpResult::Done;
}

} // namespace FileStreams
