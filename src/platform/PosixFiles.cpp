#include "platform/PosixFiles.h"

#include "platform/TemporaryRecord.h"

#include <QMutex>
#include <QList>

#include <QRandomGenerator>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PosixFiles {

bool identityOf(int fd, Identity *identity)
{
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &stx) != 0)
        return false;
    identity->device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    identity->inode = quint64(stx.stx_ino);
    identity->birthTime.reset();
    qint64 ns = 0;
    if ((stx.stx_mask & STATX_BTIME) != 0
        && !__builtin_mul_overflow(qint64(stx.stx_btime.tv_sec), qint64(1000000000), &ns)
        && !__builtin_add_overflow(ns, qint64(stx.stx_btime.tv_nsec), &ns))
        identity->birthTime = ns;
    return true;
}

bool keepsNoPermissions(int error)
{
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

QByteArray randomLettersAndDigits(int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray text;
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

QByteArray currentPathOf(int fd)
{
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_nlink == 0)
        return QByteArray();
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(link.constData(), path.data(), size_t(path.size()));
    if (n <= 0 || n >= path.size())
        return QByteArray();
    path.truncate(n);
    // The kernel names an unlinked entry "... (deleted)", and things that are not in the file tree otherwise:
    // only a path that leads back to the same file counts.
    struct stat there {};
    if (!path.startsWith('/') || ::stat(path.constData(), &there) != 0 || there.st_dev != opened.st_dev
        || there.st_ino != opened.st_ino)
        return QByteArray();
    return path;
}

namespace {

std::atomic<bool> g_unnamedAllowed{true};
std::function<void()> g_saveHook;

// What saves cut short left in the folder open on `folder` is looked for at the first save there in the
// life of the program: a save leaves its temporary behind only when the program ends with it.
void removeSaveLeftoversOnce(int folder)
{
    static QMutex lock;
    static QList<Identity> done;
    Identity identity;
    if (!identityOf(folder, &identity))
        return;
    {
        QMutexLocker locker(&lock);
        // A folder made since with the number of one that was removed is another folder.
        const auto same = [&](const Identity &other) {
            return other.sameEntry(identity) && other.birthTime.has_value() == identity.birthTime.has_value();
        };
        if (std::any_of(done.cbegin(), done.cend(), same))
            return;
        done.append(identity);
    }
    TemporaryRecord::removeMarked(folder, TemporaryRecord::Kind::Save);
    TemporaryRecord::removeRecorded(TemporaryRecord::Kind::Save, folder);
}

// A save's new file while it is written: unnamed where the file system allows, else a hidden temporary. Held
// (flock) for as long as it is open, and marked or recorded as a save's whenever it has a name.
class SaveTemporary
{
public:
    SaveTemporary(int folder, const QByteArray &folderPath) : m_folder(folder), m_folderPath(folderPath) {}
    ~SaveTemporary() { discard(); }

    int descriptor() const { return m_fd; }
    const QByteArray &name() const { return m_name; }

    bool create(mode_t mode, int *error)
    {
        m_fd = TemporaryRecord::create(m_folder, TemporaryRecord::Kind::Save, O_RDWR, mode, &m_name, error);
        if (m_fd < 0)
            return false;
        if (!m_name.isEmpty())
            guard();
        return true;
    }

    // Gives an unnamed file its hidden name, for the rename that puts it in place: 0, or the errno.
    int link()
    {
        if (!m_name.isEmpty())
            return 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = TemporaryRecord::temporaryName(TemporaryRecord::Kind::Save);
            // Marked (or recorded) before it has the name; the mark ties it to this file, whatever its name.
            if (attempt == 0)
                guardAs(name);
            else if (m_recorded)
                return EEXIST; // recorded under the first name only: never linked unrecorded
            const int error = linkUnnamedFile(m_fd, m_folder, name);
            if (error == 0) {
                m_name = name;
                return 0;
            }
            if (error != EEXIST) {
                unguard();
                return error;
            }
        }
        unguard();
        return EEXIST;
    }

    // The file has taken the place of the target: it is no temporary any more.
    void placed()
    {
        m_name.clear();
        unguard();
        discard();
    }

    // Closes the file, so that its errors (those that a network file system gives only then) are known; it
    // stays held and may still be marked until discard().
    bool close()
    {
        const int held = ::dup(m_fd);
        const bool closed = ::close(m_fd) == 0;
        m_fd = held;
        return closed;
    }

    void discard()
    {
        if (!m_name.isEmpty()) {
            ::unlinkat(m_folder, m_name.constData(), 0);
            m_name.clear();
        }
        unguard();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void guard() { guardAs(m_name); }

    void guardAs(const QByteArray &name)
    {
        m_marked = TemporaryRecord::mark(m_fd, TemporaryRecord::Kind::Save);
        m_recorded = !m_marked && TemporaryRecord::record(m_folder, m_folderPath, name, m_fd, &m_identity);
        if (m_recorded)
            m_recordedName = name;
    }

    void unguard()
    {
        if (m_marked && m_fd >= 0)
            ::fremovexattr(m_fd, TemporaryRecord::kMarkAttribute);
        if (m_recorded)
            TemporaryRecord::forget(m_folder, m_recordedName, m_identity);
        m_marked = m_recorded = false;
    }

    int m_folder;
    QByteArray m_folderPath;
    int m_fd = -1;
    QByteArray m_name;
    bool m_marked = false;
    bool m_recorded = false;
    QByteArray m_recordedName;
    Identity m_identity;
};

} // namespace

bool nameIsFile(int folder, const QByteArray &name, int fd)
{
    struct stat byName, byDescriptor;
    return ::fstatat(folder, name.constData(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byDescriptor) == 0
        && byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
}

bool canLinkUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can && g_unnamedAllowed.load();
}

void setSaveHookForTesting(std::function<void()> hook)
{
    g_saveHook = std::move(hook);
}

void setUnnamedFilesForTesting(bool allowed)
{
    g_unnamedAllowed.store(allowed);
}

int linkUnnamedFile(int fd, int folder, const QByteArray &name)
{
    const QByteArray from = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, from.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool replaceFile(const QByteArray &target, const QByteArray &data, std::optional<mode_t> mode,
                 struct stat *written, ReplaceFailure *failure)
{
    auto fail = [failure](ReplaceFailure::Step step, int error) {
        failure->step = step;
        failure->error = error;
        return false;
    };
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : target.left(qMax<qsizetype>(slash, 1));
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty())
        return fail(ReplaceFailure::Rename, EISDIR);

    int folder;
    do {
        folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folder < 0 && errno == EINTR);
    if (folder < 0)
        return fail(ReplaceFailure::CreateTemporary, errno);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{folder};
    removeSaveLeftoversOnce(folder);

    SaveTemporary temporary(folder, folderPath);
    int error = 0;
    if (!temporary.create(mode ? (*mode & S_IRWXU) : mode_t(0666), &error))
        return fail(ReplaceFailure::CreateTemporary, error);
    const int fd = temporary.descriptor();
    // Where the file system has no permissions to change, the new file keeps the ones it gives, which the
    // owner-only creation above did not widen.
    if (mode && ::fchmod(fd, *mode & 07777) != 0 && !keepsNoPermissions(errno))
        return fail(ReplaceFailure::SetPermissions, errno);
    if (!writeAll(fd, data.constData(), data.size()))
        return fail(ReplaceFailure::Write, errno);
    if (g_saveHook)
        g_saveHook();
    if (::fdatasync(fd) != 0 || ::fstat(fd, written) != 0)
        return fail(ReplaceFailure::Write, errno);
    if (!temporary.close())
        return fail(ReplaceFailure::Write, errno);
    if ((error = temporary.link()) != 0)
        return fail(ReplaceFailure::Rename, error);
    if (::renameat(folder, temporary.name().constData(), folder, name.constData()) != 0)
        return fail(ReplaceFailure::Rename, errno);
    temporary.placed();
    return true;
}

int openRegularFile(const QByteArray &nativePath, struct stat *st, int *error, int extraFlags)
{
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (::fstat(fd, st) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = 0;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

QByteArray readAtMost(int fd, qint64 expected, qint64 limit, bool *ok)
{
    *ok = true;
    QByteArray data(qBound<qint64>(0, expected, limit) + 1, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > limit)
                break;
            data.resize(qMin<qint64>(got * 2, limit + 1));
        }
        const ssize_t r = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            *ok = false;
            return QByteArray();
        }
        if (r == 0)
            break;
        got += r;
    }
    data.truncate(got);
    return data;
}

QString privateFileProblem(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("is owned by another user");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("is readable or writable by other users");
    return QString();
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(size, qsizetype(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QByteArray writePrivateTemporary(const QByteArray &nativePath, const QByteArray &data)
{
    QByteArray name = nativePath + ".XXXXXX";
    const int fd = ::mkstemp(name.data()); // mode 0600
    if (fd < 0)
        return QByteArray();
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return name;
    const int error = written ? errno : writeError;
    ::unlink(name.constData());
    errno = error;
    return QByteArray();
}

} // namespace PosixFiles
