#pragma once
// Files of a batch run read and written in pieces: a source opened once, an output that exists under its
// final name only when whole, and the pump that moves a file through a cipher with a reader, the cipher
// and a writer working on a few fixed buffers at once.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>

class CipherStream;

namespace FileStreams {

// A source file, opened for reading. Only regular files open (a pipe or a device would block or never end).
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Without followLink, a symbolic link at the path is refused rather than followed.
    bool open(const QString &path, QString *reason, bool followLink = true);
    // The size when opened.
    qint64 size() const { return m_size; }
    // Exactly `length` bytes at `offset`; false (with a reason) when they cannot all be read.
    bool readAt(qint64 offset, char *buffer, qsizetype length, QString *reason) const;

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

enum class CommitResult {
    Written, // the file is in place, whole
    Exists,  // replace was false and something is at the path: nothing written
    Failed,  // nothing written; the path is as it was
};

// An output being made in a destination folder. It is created unnamed (O_TMPFILE) where the file system
// allows, else as a hidden temporary beside its final name; either way readable by the owner only while
// it is being written. A crash leaves nothing of an unnamed one. commit() gives it its final mode and puts
// it under its final name; anything else (discard(), destruction) leaves no trace of it.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool create(const QString &folder, QString *reason);
    bool write(const char *data, qsizetype length, QString *reason);
    bool write(const QByteArray &data, QString *reason) { return write(data.constData(), data.size(), reason); }
    qint64 written() const { return m_written; }
    // Flushes the file to disk and puts it at `path` (in the folder it was created in). With `replace` what
    // is at the path is replaced in one step, and when that is a regular file its permission bits (those
    // alone) carry over; otherwise the new file gets 0666 less `umask`. Without `replace` an existing entry
    // is never touched.
    CommitResult commit(const QString &path, bool replace, mode_t umask, QString *reason);
    void discard();

    // Whether the last create() made an unnamed file (for tests).
    bool isUnnamed() const { return m_unnamed; }

private:
    int m_fd = -1;
    bool m_unnamed = false;
    QByteArray m_temporaryPath; // the named temporary, when not unnamed
    QByteArray m_folder;
    qint64 m_written = 0;
};

// Whether outputs may be made unnamed where the file system allows (on by default); tests turn it off to
// cover the named temporaries of file systems without unnamed files.
void setUnnamedFilesForTesting(bool allowed);

// The process's file-creation mask, read without changing it.
mode_t currentUmask();

// The prefix of named temporaries (hidden, beside their final names).
inline const QString kTemporaryPrefix = QStringLiteral(".ombrelock-");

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
