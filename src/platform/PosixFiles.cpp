#include "platform/PosixFiles.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>

#include <fcntl.h>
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

Stamp Stamp::of(const struct stat &st)
{
    Stamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedSeconds = qint64(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    return stamp;
}

bool Stamp::sameEntry(const struct stat &st) const
{
    return device == quint64(st.st_dev) && inode == quint64(st.st_ino);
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

bool replaceFile(const QByteArray &target, const QByteArray &data, std::optional<mode_t> mode,
                 struct stat *written, ReplaceFailure *failure)
{
    auto fail = [failure](ReplaceFailure::Step step, int error) {
        failure->step = step;
        failure->error = error;
        return false;
    };
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(qMax<qsizetype>(slash, 1));

    QByteArray name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        name = folder + '/' + kSaveTemporaryPrefix + randomLettersAndDigits(6);
        do {
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        mode ? (*mode & S_IRWXU) : mode_t(0666));
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            return fail(ReplaceFailure::CreateTemporary, errno);
    }
    if (fd < 0)
        return fail(ReplaceFailure::CreateTemporary, EEXIST);

    auto discard = [&](ReplaceFailure::Step step, int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(name.constData());
        return fail(step, error);
    };
    // Where the file system has no permissions to change, the new file keeps the ones it gives, which the
    // owner-only creation above did not widen.
    if (mode && ::fchmod(fd, *mode & 07777) != 0 && !keepsNoPermissions(errno))
        return discard(ReplaceFailure::SetPermissions, errno);
    if (!writeAll(fd, data.constData(), data.size()))
        return discard(ReplaceFailure::Write, errno);
    if (::fdatasync(fd) != 0 || ::fstat(fd, written) != 0)
        return discard(ReplaceFailure::Write, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return discard(ReplaceFailure::Write, errno);
    if (::rename(name.constData(), target.constData()) != 0)
        return discard(ReplaceFailure::Rename, errno);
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
