#include "platform/TemporaryRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace TemporaryRecord {

namespace {

std::atomic<KeyFilePath> g_keyFilePath{nullptr};
std::atomic<UserDigest> g_userDigest{nullptr};
std::atomic<bool> g_marksAllowed{true};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isHexText(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A name a temporary may have in its folder: one component, not "." or "..".
bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

// The mark of the temporary open on `fd`: tied to this user (the key), to the kind of temporary and to this
// very file (its identity), so that neither a file of the same name nor a copy of a temporary (which may
// carry its attributes) has it. Null when it cannot be made.
QByteArray markOf(int fd, Kind kind)
{
    const UserDigest digest = g_userDigest.load();
    PosixFiles::Identity identity;
    if (!digest || !PosixFiles::identityOf(fd, &identity))
        return QByteArray();
    QByteArray message(kind == Kind::Run ? "ombrelock temporary" : "ombrelock save temporary");
    message += '\0';
    message += QByteArray::number(identity.device);
    message += '\0';
    message += QByteArray::number(identity.inode);
    message += '\0';
    if (identity.birthTime)
        message += QByteArray::number(*identity.birthTime);
    return digest(message);
}

// ---- the record of temporaries that carry no mark ----
//
// One line for each temporary, fields separated by spaces: the machine's id and start tag, the folder's
// device and inode, the folder's path and the temporary's name (both in hex), the temporary's device, inode
// and birth time ("-" for what is not known). Lines are added at the end under a lock (flock) of the file,
// and removed by rewriting it in place under that lock; a line that cannot be read (cut short by a crash)
// is dropped at the next clean-up.

// This machine, whatever start: its id, where one is kept. Empty when it cannot be read.
const QByteArray &machineId()
{
    static const QByteArray id = [] {
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.read(64).trimmed().toLower();
            if (text.size() == 32 && isHexText(text))
                return text;
        }
        return QByteArray();
    }();
    return id;
}

QByteArray orDash(const QByteArray &text)
{
    return text.isEmpty() ? QByteArrayLiteral("-") : text;
}

struct Line
{
    QByteArray machine; // empty when not known
    QByteArray start;   // empty when not known
    PosixFiles::Identity folder;
    QByteArray folderPath;
    QByteArray name;
    PosixFiles::Identity file;
};

QByteArray lineText(const Line &line)
{
    QList<QByteArray> fields{orDash(line.machine),
                             orDash(line.start),
                             QByteArray::number(line.folder.device),
                             QByteArray::number(line.folder.inode),
                             line.folderPath.toHex(),
                             line.name.toHex(),
                             QByteArray::number(line.file.device),
                             QByteArray::number(line.file.inode),
                             line.file.birthTime ? QByteArray::number(*line.file.birthTime) : QByteArrayLiteral("-")};
    return fields.join(' ') + '\n';
}

std::optional<Line> parseLine(const QByteArray &text)
{
    const QList<QByteArray> fields = text.split(' ');
    if (fields.size() != 9)
        return std::nullopt;
    Line line;
    auto value = [](const QByteArray &field) { return field == "-" ? QByteArray() : field; };
    auto isHex = [](const QByteArray &field) { return field.size() % 2 == 0 && isHexText(field); };
    bool ok[5] = {};
    line.machine = value(fields[0]);
    line.start = value(fields[1]);
    line.folder.device = fields[2].toULongLong(&ok[0]);
    line.folder.inode = fields[3].toULongLong(&ok[1]);
    line.file.device = fields[6].toULongLong(&ok[2]);
    line.file.inode = fields[7].toULongLong(&ok[3]);
    ok[4] = true;
    if (fields[8] != "-")
        line.file.birthTime = fields[8].toLongLong(&ok[4]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || !isHex(fields[4]) || !isHex(fields[5]))
        return std::nullopt;
    line.folderPath = QByteArray::fromHex(fields[4]);
    line.name = QByteArray::fromHex(fields[5]);
    if (line.folderPath.isEmpty() || !isPlainName(line.name))
        return std::nullopt;
    return line;
}

// How long a lock of the record held by another program is waited for: not at all by a clean-up (a run or a
// save that needs no record is never held up), a while by one that would record or forget a temporary.
enum class Wait { None, Bounded };

// The largest record read: far beyond what leftovers of killed programs make.
constexpr qint64 kRecordReadLimit = qint64(4) << 20;

std::atomic<int> g_lockWaitMilliseconds{2000};
// Until when (a steady clock's milliseconds) the record is taken for held by someone who does not let go:
// after a wait for it has run out, later ones try once and give up at once, for a while.
std::atomic<qint64> g_heldUntil{0};

qint64 nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Locks the record open on `fd`, waiting for it at most as long as `wait` allows and never once `*stop` is
// set: 0, or why not.
int lockRecord(int fd, Wait wait, const std::atomic<bool> *stop)
{
    const qint64 start = nowMilliseconds();
    const qint64 deadline = wait == Wait::Bounded && start >= g_heldUntil.load() ? start + g_lockWaitMilliseconds.load()
                                                                                 : start;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const qint64 now = nowMilliseconds();
        if (now >= deadline || (stop && stop->load())) {
            if (wait == Wait::Bounded && now >= deadline)
                g_heldUntil.store(now + 60000);
            return EWOULDBLOCK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(20, deadline - now)));
    }
}

// The record, opened and locked; -1 when there is none (and `create` is false), when it is held by another
// program for longer than `wait` allows (or `*stop` is set meanwhile), or when it cannot be used. A record
// that others may write is never used (what it names would be removed), and neither is one with more than
// one name: what is written to it would be written to a file of the user's.
int openLocked(bool create, Wait wait, const std::atomic<bool> *stop = nullptr)
{
    const QString path = recordPath();
    if (path.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(path);
    if (create)
        QDir().mkpath(QFileInfo(path).absolutePath());
    int fd;
    do {
        fd = ::open(native.constData(),
                    O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    } while (fd < 0 && errno == EINTR);
    QString problem;
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        problem = QStringLiteral("could not be opened (%1)").arg(errnoText(errno));
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            problem = errnoText(errno);
        else if ((problem = PosixFiles::privateFileProblem(st)).isEmpty() && st.st_nlink != 1)
            problem = QStringLiteral("has more than one name (a hard link)");
    }
    if (problem.isEmpty()) {
        const int error = lockRecord(fd, wait, stop);
        if (error == 0)
            return fd;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return -1; // held by another program: used again once it lets go
        fd = -1;
        problem = QStringLiteral("could not be locked (%1)").arg(errnoText(error));
    }
    if (fd >= 0)
        ::close(fd);
    static QMutex lock;
    static QSet<QString> told;
    QMutexLocker locker(&lock);
    if (!told.contains(path)) {
        told.insert(path);
        qWarning("The record of temporary files %s cannot be used: it %s. Temporary files left by a program that "
                 "was killed on a file system without extended attributes are not removed.",
                 native.constData(), qPrintable(problem));
    }
    return -1;
}

QList<QByteArray> readLines(int fd)
{
    QByteArray content;
    char buffer[65536];
    for (off_t at = 0; content.size() < kRecordReadLimit;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, n);
        at += n;
    }
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void rewrite(int fd, const QList<QByteArray> &lines)
{
    QByteArray content;
    for (const QByteArray &line : lines)
        content += line + '\n';
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.constData() + done, size_t(content.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
    if (::ftruncate(fd, off_t(content.size())) == 0)
        ::fsync(fd);
}

bool sameFolder(const Line &line, const PosixFiles::Identity &folder)
{
    return line.folder.device == folder.device && line.folder.inode == folder.inode;
}

enum class Verdict { Keep, Drop, Removed };

// What becomes of one recorded temporary, in the folder open on `dir`.
Verdict clearRecorded(int dir, const Line &line, Kind kind)
{
    const int fd = ::openat(dir, line.name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? Verdict::Drop : Verdict::Keep;
    Verdict verdict = Verdict::Drop;
    struct stat st;
    PosixFiles::Identity now;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && PosixFiles::identityOf(fd, &now)
        && now.sameEntry(line.file) && line.file.birthTime.has_value() == now.birthTime.has_value()) {
        // Held by its maker (of this program or another): still being made. A file system that cannot lock
        // tells nothing; a maker of an earlier start of this machine has ended all the same. A save's
        // temporary carries no start: only its lock tells.
        verdict = Verdict::Keep;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool held = !locked && errno == EWOULDBLOCK;
        const bool earlierStart =
            kind == Kind::Run && !line.start.isEmpty() && line.start != machineStartTag();
        if (locked || (!held && earlierStart)) {
            if (!PosixFiles::nameIsFile(dir, line.name, fd))
                verdict = Verdict::Drop;
            else if (::unlinkat(dir, line.name.constData(), 0) == 0)
                verdict = Verdict::Removed;
        }
    }
    ::close(fd);
    return verdict;
}

} // namespace

void useUserKey(KeyFilePath keyFilePath, UserDigest userDigest)
{
    g_keyFilePath.store(keyFilePath);
    g_userDigest.store(userDigest);
}

const QByteArray &machineStartTag()
{
    static const QByteArray tag = [] {
        QFile id(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!id.open(QIODevice::ReadOnly))
            return QByteArray();
        QByteArray hex = id.read(64).trimmed();
        hex.replace('-', QByteArray());
        if (hex.size() < 16)
            return QByteArray();
        for (const char c : hex.left(16))
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return QByteArray();
        return hex.left(16).toLower();
    }();
    return tag;
}

QByteArray temporaryName(Kind kind)
{
    if (kind == Kind::Save)
        return kSavePrefix + PosixFiles::randomLettersAndDigits(6);
    QByteArray name = kRunPrefix.toLatin1();
    if (!machineStartTag().isEmpty())
        name += machineStartTag() + '-';
    return name + PosixFiles::randomLettersAndDigits(12);
}

bool isTemporaryName(const QString &name, Kind kind)
{
    auto all = [](QStringView text, auto test) {
        return std::all_of(text.begin(), text.end(), [&](QChar c) { return c.unicode() < 128 && test(char(c.unicode())); });
    };
    auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (kind == Kind::Save) {
        const QLatin1String prefix(kSavePrefix);
        return name.startsWith(prefix) && name.size() == prefix.size() + 6 && all(QStringView(name).mid(prefix.size()), isAlnum);
    }
    if (!name.startsWith(kRunPrefix))
        return false;
    const QString rest = name.mid(kRunPrefix.size());
    if (rest.size() == 12)
        return all(rest, isAlnum);
    return rest.size() == 16 + 1 + 12 && rest.at(16) == u'-' && all(QStringView(rest).left(16), isHex)
        && all(QStringView(rest).mid(17), isAlnum);
}

int create(int folder, Kind kind, int access, mode_t mode, QByteArray *name, int *error)
{
    name->clear();
    int fd;
#ifdef O_TMPFILE
    if (PosixFiles::canLinkUnnamedFiles()) {
        do {
            fd = ::openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            // Locked like a named temporary: it has a name for a moment when it replaces a file.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        // Only a file system without unnamed files falls back; a missing folder fails here.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *error = errno;
            return -1;
        }
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(kind);
        do {
            fd = ::openat(folder, candidate.constData(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno != EEXIST) {
                *error = errno;
                return -1;
            }
            continue;
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((!locked && errno == EWOULDBLOCK) || (locked && !PosixFiles::nameIsFile(folder, candidate, fd))) {
            ::close(fd);
            continue;
        }
        *name = candidate;
        return fd;
    }
    *error = EEXIST;
    return -1;
}

bool mark(int fd, Kind kind)
{
    const QByteArray given = g_marksAllowed.load() ? markOf(fd, kind) : QByteArray();
    return !given.isEmpty() && ::fsetxattr(fd, kMarkAttribute, given.constData(), size_t(given.size()), 0) == 0;
}

bool hasMark(int fd, Kind kind)
{
    const QByteArray expected = markOf(fd, kind);
    if (expected.isEmpty())
        return false;
    char given[64];
    const ssize_t n = ::fgetxattr(fd, kMarkAttribute, given, sizeof given);
    return n == ssize_t(expected.size()) && std::memcmp(given, expected.constData(), size_t(n)) == 0;
}

void setMarksForTesting(bool allowed)
{
    g_marksAllowed.store(allowed);
}

void setLockWaitForTesting(int milliseconds)
{
    g_lockWaitMilliseconds.store(milliseconds);
    g_heldUntil.store(0);
}

QString recordPath()
{
    const KeyFilePath keyFilePath = g_keyFilePath.load();
    if (!keyFilePath)
        return QString();
    return QFileInfo(keyFilePath()).absoluteDir().filePath(QStringLiteral("unmarked-temporaries"));
}

bool record(int folder, const QByteArray &folderPath, const QByteArray &name, int fd, PosixFiles::Identity *identity,
            const std::atomic<bool> *stop)
{
    Line line;
    if (!PosixFiles::identityOf(fd, identity) || !PosixFiles::identityOf(folder, &line.folder))
        return false;
    line.machine = machineId();
    line.start = machineStartTag();
    line.folderPath = folderPath;
    line.name = name;
    line.file = *identity;
    const int recordFd = openLocked(true, Wait::Bounded, stop);
    if (recordFd < 0)
        return false;
    QByteArray text = lineText(line);
    // After a line cut short, on a line of its own.
    struct stat st;
    char last = '\n';
    if (::fstat(recordFd, &st) == 0 && st.st_size > 0 && ::pread(recordFd, &last, 1, st.st_size - 1) == 1
        && last != '\n')
        text.prepend('\n');
    const bool written = ::lseek(recordFd, 0, SEEK_END) >= 0
        && PosixFiles::writeAll(recordFd, text.constData(), text.size()) && ::fsync(recordFd) == 0;
    ::close(recordFd);
    return written;
}

void forget(int folder, const QByteArray &name, const PosixFiles::Identity &identity)
{
    PosixFiles::Identity folderIdentity;
    if (!PosixFiles::identityOf(folder, &folderIdentity))
        return;
    const int fd = openLocked(false, Wait::Bounded);
    if (fd < 0)
        return; // the line is dropped by a later clean-up, the file being gone or another one
    QList<QByteArray> lines = readLines(fd);
    const qsizetype before = lines.size();
    lines.removeIf([&](const QByteArray &text) {
        const std::optional<Line> line = parseLine(text);
        return line && sameFolder(*line, folderIdentity) && line->name == name
            && line->file.device == identity.device && line->file.inode == identity.inode;
    });
    if (lines.size() != before)
        rewrite(fd, lines);
    ::close(fd);
}

int removeRecorded(Kind kind, int onlyIn)
{
    PosixFiles::Identity only;
    if (onlyIn >= 0 && !PosixFiles::identityOf(onlyIn, &only))
        return 0;
    // A folder's clean-up (before a run or a save) waits for no one; the one at start-up may.
    const Wait wait = onlyIn >= 0 ? Wait::None : Wait::Bounded;
    int fd = openLocked(false, wait);
    if (fd < 0)
        return 0;
    const QList<QByteArray> lines = readLines(fd);
    ::close(fd);

    // The files are looked at without the lock (a share that hangs holds up no other program's runs); the
    // lines settled are then taken out of the record as it is by then.
    QSet<QByteArray> settled;
    int removed = 0;
    for (const QByteArray &text : lines) {
        const std::optional<Line> line = parseLine(text);
        if (!line) {
            settled.insert(text);
            continue;
        }
        if (!isTemporaryName(QFile::decodeName(line->name), kind)) {
            // Never anything but a temporary's name; the other kind's are left to their own clean-up.
            if (!isTemporaryName(QFile::decodeName(line->name), kind == Kind::Run ? Kind::Save : Kind::Run))
                settled.insert(text);
            continue;
        }
        if (onlyIn >= 0 && !sameFolder(*line, only))
            continue;
        if (!line->machine.isEmpty() && !machineId().isEmpty() && line->machine != machineId())
            continue; // another machine's, sharing this user's folder
        int dir = onlyIn;
        if (onlyIn < 0) {
            PosixFiles::Identity found;
            dir = ::open(line->folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0 && (!PosixFiles::identityOf(dir, &found) || !sameFolder(*line, found))) {
                ::close(dir); // another folder at that path now (a share not mounted): not reachable
                dir = -1;
            }
            if (dir < 0)
                continue;
        }
        const Verdict verdict = clearRecorded(dir, *line, kind);
        if (onlyIn < 0)
            ::close(dir);
        if (verdict != Verdict::Keep)
            settled.insert(text);
        if (verdict == Verdict::Removed)
            ++removed;
    }
    if (settled.isEmpty())
        return removed;
    fd = openLocked(false, wait);
    if (fd < 0)
        return removed;
    QList<QByteArray> now = readLines(fd);
    const qsizetype before = now.size();
    now.removeIf([&](const QByteArray &text) { return settled.contains(text); });
    if (now.size() != before)
        rewrite(fd, now);
    ::close(fd);
    return removed;
}

int removeMarked(int folder, Kind kind)
{
    // A run's temporaries of this start only: those of other starts carry no lock that tells anything.
    const QByteArray ours = kind == Kind::Run ? kRunPrefix.toLatin1() + machineStartTag() + '-' : QByteArray(kSavePrefix);
    if (folder < 0 || (kind == Kind::Run && machineStartTag().isEmpty()))
        return 0;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    QList<QByteArray> candidates;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(ours) && isTemporaryName(QFile::decodeName(name), kind))
            candidates << name;
    }
    ::closedir(dir);

    int removed = 0;
    for (const QByteArray &name : candidates) {
        // Only a regular file of this user's that nobody holds: its maker locks it for as long as it is open.
        // Opened for writing (nothing is written): some file systems lock only files open for writing.
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && hasMark(fd, kind) && PosixFiles::nameIsFile(folder, name, fd)
            && ::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace TemporaryRecord
