#pragma once
// Small pieces of file work on POSIX descriptors that several units need: reading what may come from
// anywhere (a document, a list entry, the bookmark key) without being held up or flooded by it, and
// writing a buffer whole.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace PosixFiles {

// Which file or folder an entry is: its device and inode, and its birth time (nanoseconds since the epoch)
// where the file system tells. Inode numbers are given again at once to the next new file: two identities
// are the same entry only when device and inode agree and, where both know it, the birth time.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<qint64> birthTime;

    bool sameEntry(const Identity &other) const
    {
        return device == other.device && inode == other.inode
            && (!birthTime || !other.birthTime || *birthTime == *other.birthTime);
    }
};

// The identity of what is open on `fd`; false (errno set) when it cannot be had.
bool identityOf(int fd, Identity *identity);

// Where the file open on `fd` (which may be an O_PATH descriptor) is now: its absolute path after any renames
// and moves within its file system, checked to name that same file. Null when it was deleted or cannot be
// found from here.
QByteArray currentPathOf(int fd);

// Whether a failure to change a new file's permissions (errno `error`) only says that the file system keeps
// none to change (FAT through FUSE, some network shares): the file keeps the ones it was given.
bool keepsNoPermissions(int error);

// `count` random letters and digits, for the names of temporary files.
QByteArray randomLettersAndDigits(int count);

// The step at which replaceFile() failed, and the errno it failed with.
struct ReplaceFailure
{
    enum Step { CreateTemporary, SetPermissions, Write, Rename } step = CreateTemporary;
    int error = 0;
};

// Puts `data` in place of the file at `target` whole, or changes nothing. The bytes go to a new file in
// target's folder, made with `mode` (the owner's bits only until it is changed to `mode`; without a mode,
// 0666 less the umask) and flushed to disk, then put over `target` in one rename. The new file has no name
// while it is written where the file system allows (O_TMPFILE); otherwise, and for the moment between its
// link and the rename, it is a hidden temporary (TemporaryRecord::kSavePrefix and six random characters)
// locked by this process and marked or recorded as a save's (TemporaryRecord), so that what a killed save
// leaves is removed by the first save into that folder of a later program, or at start-up. A file system
// that cannot change permissions (see keepsNoPermissions) keeps the ones it gave. On failure nothing is left
// behind. *written receives the status of the new file as written.
bool replaceFile(const QByteArray &target, const QByteArray &data, std::optional<mode_t> mode,
                 struct stat *written, ReplaceFailure *failure);

// Called by replaceFile() once the data is written to the new file and before it is flushed (for tests: a
// save cut short). Null turns it off.
void setSaveHookForTesting(std::function<void()> hook);

// Whether `name` in the folder open on `folder` is the file open on `fd` (not a symbolic link to it).
bool nameIsFile(int folder, const QByteArray &name, int fd);

// Whether files may be made unnamed (O_TMPFILE) and linked in once whole: the file system permitting, an
// unnamed file is linked through its /proc/self/fd entry (linkat with AT_EMPTY_PATH would need a capability),
// so not without /proc. Tests turn it off to cover the file systems without unnamed files.
bool canLinkUnnamedFiles();
void setUnnamedFilesForTesting(bool allowed);
// Links the unnamed file open on `fd` as `name` in the folder open on `folder`: 0, or the errno.
int linkUnnamedFile(int fd, int folder, const QByteArray &name);

// Opens a regular file for reading. It is opened without blocking (a FIFO would wait for a writer for ever)
// and examined on the descriptor, so what is read is what was checked; the descriptor then blocks as usual.
// -1 on failure, with *error the errno of the failed call, or 0 when something other than a regular file is
// there. *st receives the file's status. `extraFlags` are added to open()'s flags (with O_NOFOLLOW a symbolic
// link fails, with ELOOP).
int openRegularFile(const QByteArray &nativePath, struct stat *st, int *error, int extraFlags = 0);

// Reads a descriptor to its end, but never more than limit + 1 bytes: a file that grew past the limit after
// it was measured still stops there. `expected` (its measured size) sizes the first buffer. *ok is false on
// a read error, errno set.
QByteArray readAtMost(int fd, qint64 expected, qint64 limit, bool *ok);

// Why a file that must stay this user's secret (the bookmark key, the list of trusted documents) cannot be
// trusted, from its status: empty when it is a regular file owned by this user that nobody else may read or
// write; otherwise a short English phrase such as "is readable or writable by other users".
QString privateFileProblem(const struct stat &st);

// Writes all bytes, going on after interruptions and short writes; false on an error, errno set.
bool writeAll(int fd, const char *data, qsizetype size);

// Writes `data` whole to a new file beside `nativePath` ("<nativePath>.XXXXXX", mode 0600) and flushes it to
// disk, for the caller to link or rename into place. Answers the new file's name; null on failure (errno set),
// with nothing left behind.
QByteArray writePrivateTemporary(const QByteArray &nativePath, const QByteArray &data);

} // namespace PosixFiles
