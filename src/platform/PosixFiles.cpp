#include "platform/PosixFiles.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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
