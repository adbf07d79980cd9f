#pragma once
// Files of a batch run read and written in pieces: a source opened once, an output that exists under its
// final name only when whole, and the pump that moves a file through a cipher with a reader, the cipher
// and a writer working on a few fixed buffers at once.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/PosixFiles.h"
#include "platform/TemporaryRecord.h"

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>

class CipherStream;

namespace FileStreams {

// How a listed file's path may be walked to open it.
struct OpenRules
{
    // Whether a symbolic link at the path itself may be followed.
    bool followLink = true;
    // When given, the folders of the path (absolute, as the path spells them) that may be symbolic links: a
    // link in any other folder of the path is refused. Null: links in folders are followed.
    const QStringList *linkedFolders = nullptr;
    // When given, the file opened must be this one.
    const PosixFiles::Identity *expected = nullptr;
};

// A source file, opened for reading. Only regular files open (a pipe or a device would block or never end).
// Its bytes are those it reads up to its end: a file that holds more than its size says (the files of /proc,
// a file system that tells sizes late) is read whole when it is opened, up to kLargestUnsizedFile, and
// refused beyond that.
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Without followLink, a symbolic link at the path is refused rather than followed.
    bool open(const QString &path, QString *reason, bool followLink = true);
    bool open(const QString &path, QString *reason, const OpenRules &rules);
    // The size when opened: what it held to its end.
    qint64 size() const { return m_size; }
    // Exactly `length` bytes at `offset`; false (with a reason) when they cannot all be read.
    bool readAt(qint64 offset, char *buffer, qsizetype length, QString *reason) const;
    // Whether the file is as it was when opened: the same size, modification and change times (asked of
    // the open file, whatever its path leads to now). False once it has been written to since, when what
    // was read of it may be partly old and partly new.
    bool unchangedSinceOpen() const;

private:
    bool takeOpened(int fd, const struct stat &st, QString *reason);

    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_statedSize = 0; // the size the file system gave when opened
    QByteArray m_whole;      // a file that holds more than its stated size: all it held when opened
    struct timespec m_modified {};
    struct timespec m_changed {};
};

// The largest file that holds more than its size says which is still read (whole, into memory).
inline constexpr qint64 kLargestUnsizedFile = qint64(32) << 20;

// Called on the reading thread after each piece of a source has been read, with its offset and length (for
// tests: a file changed while it is read). Null turns it off.
using ReadHook = std::function<void(qint64 offset, qsizetype length)>;
void setReadHookForTesting(ReadHook hook);

// A destination folder, opened once. Outputs are made, named and renamed relative to it, so that what is
// written goes into the folder that was opened even when its path is later made to lead somewhere else
// (renamed away, replaced by a symbolic link). A folder that has gone fails every output made in it.
class Folder
{
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // Opens the folder at `path` (a symbolic link to a folder is followed, as the launch's checks follow it).
    bool open(const QString &path, QString *reason);
    // Opens the folder at `path` only when it is `expected` (what a lookup of the path found): a symbolic
    // link at the path is not followed unless `followLink`, and a folder that is not that entry (another
    // one put in its place since) is refused. Nothing but the expected folder is ever opened.
    bool open(const QString &path, const PosixFiles::Identity &expected, bool followLink, QString *reason);
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The path it was opened by.
    QString path() const { return m_path; }
    // Why open() failed (what every output made in a folder that is not open fails with).
    QString failure() const { return m_failure; }
    // "Exists": anything at all, a dangling symbolic link included, is under `name` in the folder.
    bool contains(const QString &name) const;
    // Whether the folder that was opened has been deleted since.
    bool wasRemoved() const;

private:
    bool openChecked(const QString &path, const PosixFiles::Identity *expected, bool followLink, QString *reason);

    int m_fd = -1;
    QString m_path;
    QString m_failure;
};

enum class CommitResult {
    Written, // the file is in place, whole
    Exists,  // replace was false and something is at the name: nothing written, the output kept for another
    Failed,  // nothing written; the name is as it was; the output is gone
    Stopped, // the stop flag was set before the output was put in place: nothing written, the output gone
};

// An output being made in a destination folder. It is created unnamed (O_TMPFILE) where the file system
// allows, else as a hidden temporary in the folder; either way readable by the owner only while it is being
// written, and locked (flock) by its maker for as long as it is open. A hidden temporary carries a mark
// (kTemporaryMark) that ties it to this user and to that very file, and loses it before it gets its final
// name; where the file system keeps no extended attributes it is recorded instead, before it holds a byte,
// in this user's record of temporaries (temporaryRecordPath()), and leaves the record when it is put in
// place or discarded; where the record is held by another program for longer than a short wait (or the
// stop flag is set meanwhile) it goes on unrecorded, as where there is no usable record. A crash leaves
// nothing of an unnamed one; a hidden temporary left by a maker that has ended is removed by
// removeStaleTemporaries() and removeRecordedTemporaries(). commit() gives it its final mode and puts it
// under its final name; anything else (discard(), destruction) leaves no trace of it.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool create(std::shared_ptr<const Folder> folder, QString *reason);
    // Opens the folder at `folder` for this output alone.
    bool create(const QString &folder, QString *reason);
    // Once `*stop` is set (may be null), writes are refused and the pumps end at their next piece: the
    // output is abandoned, and stopped() says so.
    void setStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
    // Whether the stop flag is set now; from then on stopped() is true.
    bool stopRequested();
    bool stopped() const { return m_stopped.load(); }
    bool write(const char *data, qsizetype length, QString *reason);
    bool write(const QByteArray &data, QString *reason) { return write(data.constData(), data.size(), reason); }
    qint64 written() const { return m_written; }
    // Flushes the file to disk and puts it under `name` in the folder it was created in. With `replace`
    // what is there is replaced in one step, and when that is a regular file its permission bits (those
    // alone) carry over; otherwise the new file gets 0666 less `umask`. Without `replace` an existing entry
    // is never touched, and on Exists the output stays ready for another name.
    CommitResult commit(const QString &name, bool replace, mode_t umask, QString *reason);
    void discard();

    // Whether the last create() made an unnamed file (for tests).
    bool isUnnamed() const { return m_unnamed; }
    // Whether the last create() recorded its temporary in the record of temporaries (for tests).
    bool isRecorded() const { return m_recorded; }

private:
    int m_fd = -1;
    bool m_unnamed = false;
    bool m_prepared = false;   // mode set and data flushed, for a commit tried again under another name
    std::atomic<bool> m_stopped{false}; // read and set by a pump's threads
    QByteArray m_temporaryName; // the named temporary in the folder, when not unnamed
    bool m_recorded = false;    // the named temporary is in the record of temporaries, as m_identity
    PosixFiles::Identity m_identity;
    std::shared_ptr<const Folder> m_folder;
    const std::atomic<bool> *m_stop = nullptr;
    qint64 m_written = 0;
};

// Removes from `folder` the hidden temporaries that outputs of this machine left behind when their program
// ended without cleaning up (killed, or the machine lost power): only those made since the machine last
// started, only when no program holds them (every output is locked by its maker while it is open), and only
// a file that carries the mark its maker gave it, checked on the open file: a file that merely has such a
// name (restored from an archive, or the user's own) has no mark, and a copy of a temporary carries one that
// does not fit it. Temporaries of other machines sharing the folder, and of before a restart, are never
// touched by the mark. Then the recorded temporaries of this folder, as removeRecordedTemporaries() does.
// Returns how many were removed.
int removeStaleTemporaries(const Folder &folder);

// Removes the temporaries in this user's record (those of `onlyIn` alone, when given) that their program
// left behind: only a file that is still the very file recorded (its folder, name, device, inode and birth
// time), a regular file of this user, that no program holds; a temporary still being made, by this
// program or another, is kept, and so is the record of a folder that cannot be reached now (a share not
// mounted). A record whose file has gone or is another file now is dropped. Returns how many were removed.
int removeRecordedTemporaries(const Folder *onlyIn = nullptr);

// The record of temporaries that carry no mark: "unmarked-temporaries" in the folder of the bookmark key,
// readable and writable by this user alone, one line for each temporary.
QString temporaryRecordPath();

// Whether named temporaries are marked where the file system allows (on by default); tests turn it off to
// cover the file systems without extended attributes.
void setMarksForTesting(bool allowed);

// Whether outputs may be made unnamed where the file system allows (on by default); tests turn it off to
// cover the named temporaries of file systems without unnamed files.
void setUnnamedFilesForTesting(bool allowed);

// The process's file-creation mask, read without changing it.
mode_t currentUmask();

// The prefix of named temporaries (hidden, in the destination folder): ".ombrelock-<machine start>-<random>",
// the middle part telling which start of which machine made it.
inline const QString kTemporaryPrefix = TemporaryRecord::kRunPrefix;
// The extended attribute that marks a temporary as made by this user's program: HMAC-SHA256, under the
// user's bookmark key, of "ombrelock temporary", its device, inode and birth time.
inline constexpr const char *kTemporaryMark = TemporaryRecord::kMarkAttribute;

// Whether `name` has the form of a named temporary (of any machine or start): no output is given such a
// name, and commit() refuses it.
bool isTemporaryName(const QString &name);

// The reason given for an output that fails because its destination folder was deleted during the run.
inline const QString kFolderRemovedReason = QStringLiteral("the destination folder was removed");

// The pieces a file moves in, and how many of them are under way at once on each side of the cipher.
inline constexpr qsizetype kChunkSize = qsizetype(2) << 20;
inline constexpr int kChunksInFlight = 3;

enum class PumpResult {
    Done,
    ReadFailed,   // *reason says why
    UpdateFailed, // the cipher refused a piece
    FinalFailed,  // the cipher refused the end (bad padding, a partial block)
    WriteFailed,  // *reason says why
    Stopped,      // `stop` was set while the file was under way
};

// Moves `length` bytes from `offset` of `in` through `cipher` (already keyed; its final block included)
// into `out`. A null cipher copies. Files larger than one piece are pipelined: a reader thread and a writer
// thread around the cipher on the calling thread, with kChunksInFlight pieces on each side; memory stays
// at a few pieces whatever the file's size. `stop` (may be null) is looked at between pieces.
PumpResult pump(const InputFile &in, qint64 offset, qint64 length, CipherStream *cipher, OutputFile &out,
                const std::atomic<bool> *stop, QString *reason);

// Decrypts `length` bytes (whole blocks) from `offset` of `in`, a CBC ciphertext, with `keyed` (keyed for
// decryption with the chain's IV; not fed) on `threads` threads at once, into `out`: for a cipher
// slower than the files it reads and writes. The last block's padding is tested and stripped.
PumpResult pumpCbcDecryptOnThreads(const InputFile &in, qint64 offset, qint64 length, const CipherStream &keyed,
                                   int threads, OutputFile &out, QString *reason);

} // namespace FileStreams
