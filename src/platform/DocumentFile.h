#pragma once
// The file on disk of one document: what the document last read from or wrote to it, whether it is still
// that file, following it when it is moved, the question asked on the window when someone else changed it or
// it is gone, and the told-once alert of a failed autosave. Every rule about the document's own file is here;
// the document (Document) calls it around its reads and writes.
//
// The document remembers what it last read from or wrote to its file (device, inode, size, modification and
// change times, whether its path was a symbolic link and where it led, and the bytes). Before a save writes
// over the file it looks (one lstat): when the file was changed by someone else (another program, or this
// document open in another instance) or is gone, nothing is written, and the user is asked on the window
// what to do. The change time cannot be put back by any program, so a rewrite that keeps the size and puts
// the modification time back is seen; where the file system keeps whole seconds (or two, as FAT does) the
// times cannot tell a rewrite within the same second, and the bytes decide. When the file was moved or
// renamed within its file system the document follows it (a watch on the file makes the title follow at
// once).
//
// Symbolic links. A document opened (or saved) through a link is written where the link leads, and the link
// stays. A link that appeared at the document's path since, or that leads elsewhere than it did, is a
// replacement: the question names where it leads, and no answer writes into it ("Save Anyway" puts the
// document in place of the link itself; "Keep Version on Disk" makes the file it leads to this window's
// file, under its own name).
//
// Main thread only.

#include "platform/Document.h"
#include "platform/PosixFiles.h"

#include <QByteArray>
#include <QString>

#include <functional>

class DocumentFile
{
public:
    explicit DocumentFile(Document *document);
    ~DocumentFile();
    DocumentFile(const DocumentFile &) = delete;
    DocumentFile &operator=(const DocumentFile &) = delete;

    // Remembers what stands at `path` (read or written), and keeps a handle on it to follow it when it moves.
    void remember(const QString &path, const struct stat &st, const QByteArray &bytes);
    void forget();
    // The path of the file remembered; null when nothing is.
    QString path() const { return m_path; }
    // The document's path changed: what is known belongs to its path, so a document that follows its moved
    // file keeps it and any other path starts without it.
    void documentPathChanged(const QString &path);

    // What is at the document's path compared with what was last read or written there; a file that was
    // moved or renamed is followed first.
    Document::FileOnDisk look();
    // When the file is no longer at the document's path but was moved or renamed within its file system, the
    // document takes its new path (the title follows) and this answers true.
    bool followIfMoved();

    // Whether a save of the document's own file goes where a symbolic link at its path leads: only when the
    // path was such a link when the document last read or wrote it, and still leads there.
    bool writesThroughLink() const;
    // Where a symbolic link at the document's path leads (its final target, absolute) when it is a
    // replacement (see above); null otherwise.
    QString plantedLinkTarget() const;

    // Asks on the window what to do about a file that was changed by someone else or is gone, and does it.
    // `byItself`: autosave raised the question, nobody asked for a save; the question then has a "Cancel",
    // the default and Escape button, that leaves the window's edits and the file as they are (autosave asks
    // again at the next save).
    void ask(Document::FileOnDisk state, bool byItself, std::function<void(bool settled)> done);
    bool isAsking() const { return m_asking; }

    // An autosave failed: the first failure since the last successful save is told on the window.
    void autosaveFailed(const QString &reason);
    // A save succeeded: the next failure of autosave is told again.
    void saveSucceeded() { m_autosaveFailureTold = false; }

    // Test hook: stamps taken as a file system that keeps its times to the second and no change time of its
    // own (the change time is the modification time), as FAT.
    static void setWholeSecondTimesForTesting(bool on);

    // What a save or a read saw of the file: enough to tell later, for one stat(), whether it is still the
    // file it was.
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;

        static Stamp of(const struct stat &st);
        bool isValid() const { return size >= 0; }
        // Whether the times can tell two writes within the same second apart.
        bool hasFineTimes() const { return modifiedNanoseconds != 0 || changedNanoseconds != 0; }
        bool operator==(const Stamp &) const = default;
    };

private:
    void tellFailedAutosave(const QString &reason);
    // Where the symbolic link at `path` finally leads; null when `path` is not a link.
    static QString linkTarget(const QString &path);

    Document *m_document;
    QString m_path;
    QString m_linkTarget; // where m_path led when remembered, when it was a symbolic link
    Stamp m_stamp;
    QByteArray m_bytes;
    int m_handle = -1; // O_PATH: finds the file after a move
    bool m_asking = false;
    bool m_autosaveFailureTold = false;
};
