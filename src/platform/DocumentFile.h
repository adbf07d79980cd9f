#pragma once
// The file on disk of one document: what the document last read from or wrote to it, whether it is still
// that file, following it when it is moved, the question asked on the window when someone else changed it or
// it is gone, and the told-once alert of a failed autosave. Every rule about the document's own file is here;
// the document (Document) calls it around its reads and writes.
//
// The document remembers what it last read from or wrote to its file (device, inode, size, modification time,
// and the bytes). Before a save writes over the file it looks (one stat): when the file was changed by
// someone else (another program, or this document open in another instance) or is gone, nothing is written,
// and the user is asked on the window what to do. When the file was moved or renamed within its file system
// the document follows it (a watch on the file makes the title follow at once).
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

    // Asks on the window what to do about a file that was changed by someone else or is gone, and does it.
    void ask(Document::FileOnDisk state, std::function<void(bool settled)> done);
    bool isAsking() const { return m_asking; }

    // An autosave failed: the first failure since the last successful save is told on the window.
    void autosaveFailed(const QString &reason);
    // A save succeeded: the next failure of autosave is told again.
    void saveSucceeded() { m_autosaveFailureTold = false; }

private:
    void tellFailedAutosave(const QString &reason);

    Document *m_document;
    QString m_path;
    PosixFiles::Stamp m_stamp;
    QByteArray m_bytes;
    int m_handle = -1; // O_PATH: finds the file after a move
    bool m_asking = false;
    bool m_autosaveFailureTold = false;
};
