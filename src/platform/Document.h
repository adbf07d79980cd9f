#pragma once

#include "platform/PosixFiles.h"

#include <QByteArray>
#include <QFileDevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DocumentFile;
class QTimer;
class QWidget;
class UndoManager;

// The base of a document: one file's content in memory, its window, its undo history and its edited state.
// A subclass supplies the content (dataOfType / readFromData) and the window (makeWindow); the base reads
// and writes files, keeps the edited state, autosaves and asks before closing.
//
// Edited state. A document is edited when its undo history is away from the point at which it was last
// saved or read (the QUndoStack clean state), or when changes were reported with updateChangeCount() that
// no undo step covers. Changes reported while an undo step is being collected (in the same turn of the
// event loop as a registration, inside an undo grouping, or while undoing or redoing) belong to that step:
// undoing back to the saved point makes the document unedited again. Saving or reading clears both.
//
// Saving writes the whole file to a temporary with a short name in the document's folder, then renames it
// over the document, so a failed save leaves the previous file as it was (and a long document name is no
// obstacle); filePermissions() lets a subclass ask for other permissions (owner-only for a file that holds a
// secret) before any byte is written.
//
// The file on disk (DocumentFile). Before a save writes over the file, the document checks it is the one it
// last read or wrote: when someone else changed it or it is gone, nothing is written and the user is asked
// on the window what to do. A file moved or renamed within its file system is followed.
//
// Autosave in place: when autosavesInPlace() is true and the document has a file, an edit (re)starts a
// timer of autosaveDelay() milliseconds; when it fires the document is saved to its file, unless a sheet is
// up on the window (it then waits). The first autosave that fails tells the user why, once, until a save
// succeeds; autosave tries again after the next edit. Closing an edited document with a file then simply
// saves it; an edited untitled document asks "Save" / "Cancel" / "Don't Save" first.
//
// Main thread only.
class Document : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool documentEdited READ isDocumentEdited NOTIFY documentEditedChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QUrl fileURL READ fileURL WRITE setFileURL NOTIFY fileURLChanged)

public:
    // The values of the change kinds the document architecture uses.
    enum ChangeType {
        ChangeDone = 0,
        ChangeUndone = 1,
        ChangeCleared = 2,
        ChangeRedone = 5,
    };
    Q_ENUM(ChangeType)

    // Type names. A document file ("ombrelock") and the three archive kinds, which can be handed to a
    // document (from the command line or a file manager) and must then be refused by its reader.
    static inline const QString DocumentTypeName = QStringLiteral("DocumentType");
    static inline const QString ArchiveBlowfishTypeName = QStringLiteral("ArchiveBlowfishType");
    static inline const QString ArchiveAESTypeName = QStringLiteral("ArchiveAESType");
    static inline const QString ArchiveAESCHKTypeName = QStringLiteral("ArchiveAESCHKType");
    static inline const QString DocumentFileExtension = QStringLiteral("ombrelock");

    // The type name for a file name's extension (compared without regard to case): "ombrelock" gives
    // DocumentTypeName, "omlock" ArchiveBlowfishType, "omlocx" ArchiveAESType, "omlocz" ArchiveAESCHKType;
    // any other name gives a null QString.
    static QString typeForFileName(const QString &fileName);
    // The extension of a type name ("ombrelock", "omlock", ...); null for an unknown type.
    static QString fileExtensionForType(const QString &typeName);
    // Every extension that can be opened as a document, for the Open panel.
    static QStringList readableFileExtensions();

    explicit Document(QObject *parent = nullptr);
    ~Document() override;

    // ---- for subclasses ----
    // The file's content. A null QByteArray (with *error set when it is given) means failure.
    virtual QByteArray dataOfType(const QString &typeName, QString *error);
    // Takes the content of a file; false refuses it (*error may stay untouched: the refusal then has its
    // own alert, or none).
    virtual bool readFromData(const QByteArray &data, const QString &typeName, QString *error);
    virtual bool autosavesInPlace() const;
    // The name of the window's interface file; informative.
    virtual QString windowNibName() const;
    // Makes the document's window (parentless). The document owns it from then on. The default makes none,
    // and the document works without a window.
    virtual QWidget *makeWindow();
    // Called once the window has been made, before it is shown.
    virtual void windowControllerDidLoadNib(QWidget *window);
    // The window on which alerts about this document appear; null when it has none.
    virtual QWidget *windowForSheet() const;
    // Permissions for the saved file; std::nullopt keeps those of the file being replaced (or the usual
    // ones for a new file). Applied to the temporary file before the content is written.
    virtual std::optional<QFileDevice::Permissions> filePermissions() const;
    // Called once a file written by writeToURL() stands whole under its name, with the bytes it holds.
    virtual void didWriteData(const QUrl &url, const QByteArray &data);
    // The type written by saveAs().
    virtual QString fileTypeForSaving() const;
    // Shows the display name and the edited mark in the window's title; called when either changes.
    virtual void synchronizeWindowTitleWithDocumentName();

    // ---- window ----
    // Makes the window once (makeWindow, then windowControllerDidLoadNib).
    void makeWindowControllers();
    void showWindows();
    QWidget *window() const;

    // ---- identity ----
    QUrl fileURL() const;
    void setFileURL(const QUrl &url);
    QString filePath() const; // the local path of fileURL(); null for an untitled document
    QString fileType() const;
    void setFileType(const QString &typeName);
    // The file's name, or the name given to an untitled document ("Untitled", "Untitled 2", ...).
    QString displayName() const;
    void setDisplayName(const QString &name);

    // ---- edited state and undo ----
    bool isDocumentEdited() const;
    void updateChangeCount(ChangeType change);
    UndoManager *undoManager() const;

    // ---- files ----
    // Reads a file into the document through readFromData; does not change fileURL(). Only a regular file
    // no larger than maximumDocumentFileSize() is read; anything else fails with an error that names it.
    bool readFromURL(const QUrl &url, const QString &typeName, QString *error = nullptr);
    // The largest file read as a document: the user default MaxDocumentFileSizeKey (bytes) when it is
    // positive, else DefaultMaxDocumentFileSize. No real document comes near it.
    static qint64 maximumDocumentFileSize();
    static inline const QString MaxDocumentFileSizeKey = QStringLiteral("maxDocumentFileSize");
    static constexpr qint64 DefaultMaxDocumentFileSize = qint64(64) << 20;
    // Writes the document to a file atomically; does not change fileURL() or the edited state.
    bool writeToURL(const QUrl &url, const QString &typeName, QString *error = nullptr);
    // Saves to the document's own file; fails for an untitled document, and writes nothing when the file was
    // changed by someone else or is gone (see saveDocument()).
    bool save(QString *error = nullptr);
    // The Save command: saves to the document's own file, or asks for a name for an untitled document. When
    // the file was changed by someone else or is gone, asks on the window first; a failure is shown there.
    // done(true) once nothing is left unsaved (saved, or gone back to the version on disk).
    void saveDocument(std::function<void(bool settled)> done = {});
    // Saves to another file, which becomes the document's file. The document extension is added when the
    // name lacks it.
    bool saveAs(const QString &path, QString *error = nullptr);
    // The Save As command: asks for a name (starting from suggestedSavePath()) and saves there; a failure is
    // shown on the window. done(true) once saved.
    void saveDocumentAs(std::function<void(bool saved)> done = {});
    // Where the save panel starts: the document's own file, else its name with the document extension in the
    // home folder.
    QString suggestedSavePath() const;
    // Reads the document's file again, dropping the undo history and the edited state.
    bool revertToSaved(QString *error = nullptr);

    // ---- autosave ----
    // Milliseconds between the last edit and the autosave; 0 or less turns autosave off for this document.
    int autosaveDelay() const;
    void setAutosaveDelay(int milliseconds);
    // The delay new documents start with (10 s; tests set 0).
    static int defaultAutosaveDelay();
    static void setDefaultAutosaveDelay(int milliseconds);
    bool isAutosaveScheduled() const;
    // Saves an edited document with a file in place now; true when there was nothing to do. Like save(), it
    // writes nothing over a file changed by someone else or gone.
    bool autosave(QString *error = nullptr);

    // ---- the file on disk ----
    // What is at the document's path compared with what the document last read or wrote there.
    enum class FileOnDisk {
        Same,    // unchanged (or nothing is known to compare with)
        Changed, // someone else wrote another content there
        Gone,    // nothing there, and the file was not moved within its file system
    };
    // Looks at the document's file; a file that was moved or renamed is followed first.
    FileOnDisk fileOnDisk();
    // When the document's file is no longer at its path but was moved or renamed within its file system,
    // the document takes its new path (the title follows) and this answers true.
    bool followFileIfMoved();

    // ---- closing ----
    // Decides whether the document may close, asking the user when needed; the answer comes later (the
    // question is a sheet). An edited document with a file that autosaves in place is saved; when that
    // fails, or for an edited untitled document, the user chooses "Save", "Cancel" or "Don't Save".
    void canClose(std::function<void(bool shouldClose)> done);
    // Closes now, without asking: the window goes, and the document controller lets the document go.
    void close();
    // canClose, then close when allowed.
    void tryClose(std::function<void(bool closed)> done = {});
    bool isClosed() const;

    // Test hook for the panel that asks where to save an untitled document. The runner hands back the
    // chosen path, or a null QString when cancelled. Without a runner a file dialog asks.
    using SavePanelRunner = std::function<void(Document *document, QWidget *window,
                                               std::function<void(const QString &path)> done)>;
    static void setSavePanelRunner(SavePanelRunner runner);

signals:
    void documentEditedChanged(bool edited);
    void fileURLChanged(const QUrl &url);
    void displayNameChanged(const QString &name);
    void documentSaved();
    // A save that nobody waited for (autosave, or the save on closing) failed.
    void saveFailed(const QString &error);
    void documentReverted();
    // Closing: the window is about to go.
    void documentWillClose();
    // Closed: the controller removes the document.
    void documentClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DocumentFile;

    void refreshEditedState();
    void editHappened();
    void askToSave(const QString &extraInformation, std::function<void(bool)> done);
    void saveAfterQuestion(std::function<void(bool)> done);
    void saveThroughPanel(std::function<void(bool)> done);

    // Writes `url` through a temporary; *reason (a clause) says why not. *written: what now stands there.
    // `followLink`: a symbolic link at `url` is written where it leads (and stays); else it is replaced.
    bool writeFile(const QUrl &url, const QString &typeName, QString *reason, QByteArray *bytes,
                   struct stat *written, bool followLink);
    // Reads a regular file of a sensible size into the document; *st and *data: what was read.
    bool readFile(const QUrl &url, const QString &typeName, QString *error, struct stat *st, QByteArray *data);
    // The file at `path` becomes the document's file, its content read in place of the window's edits.
    bool adoptFile(const QString &path, QString *error);
    QString saveError(const QString &reason) const;
    // Writes the document's own file without looking at it first; the saved state on success. *reason: why
    // not, as a clause.
    bool writeOwnFile(QString *error, QString *reason = nullptr);
    void autosaveFromTimer();
    bool sheetIsUp() const;
    void showSaveError(const QString &error, std::function<void(bool)> done);

    UndoManager *m_undoManager;
    QTimer *m_autosaveTimer;
    std::unique_ptr<DocumentFile> m_file; // the file as last read or written
    QPointer<QWidget> m_window;
    QUrl m_fileURL;
    QString m_fileType;
    QString m_displayName;
    int m_changeCount = 0;
    int m_autosaveDelay;
    bool m_lastEdited = false;
    bool m_windowMade = false;
    bool m_closing = false;
    bool m_closed = false;
};
