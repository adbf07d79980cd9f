/*
 * Keeps one document's life: reading it from a local file, writing it back, tracking whether it is
 * edited, autosaving it and closing it through questions on its window. Edits reach it through
 * updateChangeCount and the undo stack's signals, which feed editHappened; that refreshes the
 * edited state and restarts a single-shot timer whose timeout runs autosaveFromTimer. Every write
 * passes through writeFile, which asks the subclass for bytes with dataOfType and replaces the
 * file through PosixFiles. Every read passes through readFile, which hands the bytes to
 * readFromData. The DocumentFile in m_file remembers what was last read or written at the
 * document's path. fileOnDisk asks it, before any save of the document's own file, whether someone
 * else changed that file. Saving, closing and the save panel report back through a done callback,
 * because their questions on the window may answer later.
 */
#include "platform/Document.h"

#include "platform/Alert.h"
#include "platform/DocumentFile.h"
#include "platform/LocalNames.h"
#include "platform/OpenPanel.h"
#include "platform/PosixFiles.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One readable document kind: a file name extension and the type name it stands for.
struct TypeInfo {
    const char *extension;
    const QString *typeName;
};

// Holds pointers to the type names, so building the table never reads their values; they are read
// only when a lookup runs.
const TypeInfo kTypes[] = {
    {"ombrelock", &Document::DocumentTypeName},
    {"omlock", &Document::ArchiveBlowfishTypeName},
    {"omlocx", &Document::ArchiveAESTypeName},
    {"omlocz", &Document::ArchiveAESCHKTypeName},
};

// Milliseconds given to each new document; changing it does not touch documents already made.
int g_defaultAutosaveDelay = 10000;
// When set, replaces the QFileDialog of saveThroughPanel. It gets the document, the window for the
// sheet and a callback that takes the chosen path, where an empty path means cancelled.
Document::SavePanelRunner g_savePanelRunner;

// Wraps a name in typographic double quotes for messages, as in “Notes”.
QString quoted(const QString &name)
{
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Both the Owner and the User flags map to the user bits. For example ReadOwner, WriteOwner,
// ReadGroup and ReadOther give 0644.
mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    if (permissions & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= S_IRUSR;
    if (permissions & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= S_IWUSR;
    if (permissions & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= S_IXUSR;
    if (permissions & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFileDevice::ExeGroup)
        mode |= S_IXGRP;
    if (permissions & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    if (permissions & QFileDevice::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

} // namespace

// The suffix is matched without regard to case, so "a.OMLOCK" gives ArchiveBlowfishTypeName. A
// name with no known suffix, or with none at all, gives an empty string.
QString Document::typeForFileName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    for (const TypeInfo &t : kTypes) {
        if (suffix.compare(QLatin1String(t.extension), Qt::CaseInsensitive) == 0)
            return *t.typeName;
    }
    return QString();
}

// The type name must match exactly, case included; an unknown type gives an empty extension, which
// saveAs takes as "append nothing".
QString Document::fileExtensionForType(const QString &typeName)
{
    for (const TypeInfo &t : kTypes) {
        if (*t.typeName == typeName)
            return QString::fromLatin1(t.extension);
    }
    return QString();
}

QStringList Document::readableFileExtensions()
{
    QStringList out;
    for (const TypeInfo &t : kTypes)
        out.append(QString::fromLatin1(t.extension));
    return out;
}

// The timer is single-shot: each edit restarts it, so an autosave runs once, one delay after the
// last edit. Any move of the undo stack (a push, an undo or a redo) counts as an edit, and a
// change of its clean state refreshes the edited flag.
Document::Document(QObject *parent)
    : QObject(parent),
      m_undoManager(new UndoManager(this)),
      m_autosaveTimer(new QTimer(this)),
      m_file(std::make_unique<DocumentFile>(this)),
      m_autosaveDelay(g_defaultAutosaveDelay)
{
    m_autosaveTimer->setSingleShot(true);
    connect(m_autosaveTimer, &QTimer::timeout, this, &Document::autosaveFromTimer);
    QUndoStack *stack = m_undoManager->undoStack();
    connect(stack, &QUndoStack::indexChanged, this, [this] { editHappened(); });
    connect(stack, &QUndoStack::cleanChanged, this, [this] { refreshEditedState(); });
}

// m_closed is set first so the event filter lets any close of the window through instead of asking
// the document again.
Document::~Document()
{
    m_closed = true;
    m_file->forget();
    delete m_window.data();
}

// ---- for subclasses ---------------------------------------------------------------------------------------

QByteArray Document::dataOfType(const QString &typeName, QString *error)
{
    if (error)
        *error = tr("Documents of the type %1 cannot be written.").arg(typeName);
    return QByteArray();
}

bool Document::readFromData(const QByteArray &, const QString &typeName, QString *error)
{
    if (error)
        *error = tr("Documents of the type %1 cannot be read.").arg(typeName);
    return false;
}

bool Document::autosavesInPlace() const
{
    return false;
}

QString Document::windowNibName() const
{
    return QString();
}

QWidget *Document::makeWindow()
{
    return nullptr;
}

void Document::windowControllerDidLoadNib(QWidget *) {}

QWidget *Document::windowForSheet() const
{
    return m_window.data();
}

std::optional<QFileDevice::Permissions> Document::filePermissions() const
{
    return std::nullopt;
}

void Document::didWriteData(const QUrl &, const QByteArray &) {}

QString Document::fileTypeForSaving() const
{
    return DocumentTypeName;
}

// The "[*]" placeholder lets Qt show the modified mark in the title while setWindowModified is
// true.
void Document::synchronizeWindowTitleWithDocumentName()
{
    if (!m_window)
        return;
    m_window->setWindowTitle(displayName() + QStringLiteral("[*]"));
    m_window->setWindowModified(isDocumentEdited());
}

// ---- window ----------------------------------------------------------------------------------------------

void Document::makeWindowControllers()
{
    // The window is made at most once, even when makeWindow returns null.
    if (m_windowMade)
        return;
    m_windowMade = true;
    QWidget *w = makeWindow();
    if (!w)
        return;
    m_window = w;
    w->installEventFilter(this);
    synchronizeWindowTitleWithDocumentName();
    windowControllerDidLoadNib(w);
}

void Document::showWindows()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QWidget *Document::window() const
{
    return m_window.data();
}

// After close() the filter is off; m_closed also covers the destructor, so a close event then goes
// on to the window as usual.
bool Document::eventFilter(QObject *watched, QEvent *event)
{
    // The window's close button asks the document, which closes the window itself when it may.
    if (watched == m_window && event->type() == QEvent::Close && !m_closed) {
        event->ignore();
        tryClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- identity --------------------------------------------------------------------------------------------

QUrl Document::fileURL() const
{
    return m_fileURL;
}

void Document::setFileURL(const QUrl &url)
{
    if (url == m_fileURL)
        return;
    // The old name is taken before the change, so displayNameChanged is emitted only when the
    // visible name really differs, for instance not when a file moves to another folder under the
    // same name.
    const QString oldName = displayName();
    m_fileURL = url;
    // What is known of the file on disk belongs to its path: a document that follows its moved file keeps
    // it; any other path starts without it.
    m_file->documentPathChanged(filePath());
    emit fileURLChanged(url);
    if (displayName() != oldName) {
        emit displayNameChanged(displayName());
        synchronizeWindowTitleWithDocumentName();
    }
    refreshEditedState(); // an edited document that just got a file can now autosave
}

QString Document::filePath() const
{
    return m_fileURL.isLocalFile() ? m_fileURL.toLocalFile() : QString();
}

QString Document::fileType() const
{
    return m_fileType;
}

void Document::setFileType(const QString &typeName)
{
    m_fileType = typeName;
}

// A file's name wins over a display name set by hand; with neither, the document is "Untitled".
QString Document::displayName() const
{
    const QString path = filePath();
    if (!path.isEmpty())
        return QFileInfo(path).fileName();
    return m_displayName.isEmpty() ? tr("Untitled") : m_displayName;
}

void Document::setDisplayName(const QString &name)
{
    const QString oldName = displayName();
    m_displayName = name;
    if (displayName() != oldName) {
        emit displayNameChanged(displayName());
        synchronizeWindowTitleWithDocumentName();
    }
}

// ---- edited state ----------------------------------------------------------------------------------------

bool Document::isDocumentEdited() const
{
    // Edited when changes were counted outside undo steps or the undo stack is away from its clean
    // index; either one is enough.
    return m_changeCount != 0 || !m_undoManager->undoStack()->isClean();
}

void Document::updateChangeCount(ChangeType change)
{
    // For example two changes done outside any undo step and one undone leave a count of 1, so the
    // document stays edited until ChangeCleared.
    switch (change) {
    case ChangeDone:
    case ChangeRedone:
        // A change inside an undo step is the step's own: undoing the step takes it back.
        if (!m_undoManager->isCollecting())
            ++m_changeCount;
        break;
    case ChangeUndone:
        if (!m_undoManager->isCollecting())
            --m_changeCount;
        break;
    case ChangeCleared:
        // Any open undo step is closed before the stack is marked clean, so the clean mark sits
        // after everything already done.
        m_undoManager->closeUndoStep();
        m_changeCount = 0;
        m_undoManager->undoStack()->setClean();
        break;
    }
    // Clearing means saved or reverted: no autosave is due, so the timer stops instead of
    // restarting.
    if (change == ChangeCleared) {
        m_autosaveTimer->stop();
        refreshEditedState();
    } else {
        editHappened();
    }
}

UndoManager *Document::undoManager() const
{
    return m_undoManager;
}

void Document::editHappened()
{
    refreshEditedState();
    if (!isDocumentEdited() || m_closed) {
        m_autosaveTimer->stop();
        return;
    }
    // Autosave is scheduled only for documents that save in place, have a file and a positive
    // delay; others stay edited until saved by hand.
    if (autosavesInPlace() && m_autosaveDelay > 0 && !filePath().isEmpty())
        m_autosaveTimer->start(m_autosaveDelay); // restarts: the save follows the last edit
}

// Acts only on a flip of the edited state, so the window mark and documentEditedChanged are
// updated once per flip, not on every edit.
void Document::refreshEditedState()
{
    const bool edited = isDocumentEdited();
    if (edited == m_lastEdited)
        return;
    m_lastEdited = edited;
    if (!edited)
        m_autosaveTimer->stop();
    if (m_window)
        m_window->setWindowModified(edited);
    emit documentEditedChanged(edited);
}

// ---- files -----------------------------------------------------------------------------------------------

qint64 Document::maximumDocumentFileSize()
{
    // A stored value of zero or below falls back to the default limit.
    const qint64 stored = UserDefaults::standardUserDefaults()->integerForKey(MaxDocumentFileSizeKey);
    return stored > 0 ? stored : DefaultMaxDocumentFileSize;
}

bool Document::readFile(const QUrl &url, const QString &typeName, QString *error, struct stat *stOut,
                        QByteArray *dataOut)
{
    // A document can come from anywhere, and its name says nothing of what it is: only a regular file of a
    // sensible size is read. The descriptor is opened without blocking (a FIFO would wait for a writer for
    // ever), then examined, so what is read is what was checked.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const QString name = quoted(QFileInfo(path).fileName());
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    // A path with a NUL character would be cut short when passed to the system, so it is refused
    // like a non-local one.
    if (path.isEmpty() || path.contains(QChar(0)))
        return fail(tr("The file %1 couldn't be opened: %2").arg(name, tr("it is not a local file.")));

    struct stat st {};
    int openError = 0;
    const int fd = PosixFiles::openRegularFile(QFile::encodeName(path), &st, &openError);
    // A negative descriptor with no error number means the path opened but is not a regular file
    // (a folder or a FIFO, say).
    if (fd < 0 && openError == 0)
        return fail(tr("The file %1 couldn't be opened: it is not a regular file.").arg(name));
    if (fd < 0)
        return fail(tr("The file %1 couldn't be opened: %2").arg(name, QString::fromLocal8Bit(std::strerror(openError))));
    // Closes the descriptor on every return below, failed or not.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const qint64 limit = maximumDocumentFileSize();
    const QString tooLarge = tr("The file %1 couldn't be opened: it is larger than %2, more than any document holds.")
                                 .arg(name, QLocale().formattedDataSize(limit));
    // The size from the descriptor's own stat is checked before reading, so no oversized buffer is
    // allocated.
    if (qint64(st.st_size) > limit)
        return fail(tooLarge);

    bool readOk = false;
    const QByteArray data = PosixFiles::readAtMost(fd, qint64(st.st_size), limit, &readOk);
    if (!readOk)
        return fail(tr("The file %1 couldn't be read: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    // The file may grow between the stat and the read; the size of what came back is checked again
    // against the same limit.
    if (data.size() > limit)
        return fail(tooLarge);
    // stOut and dataOut are written only once the subclass has accepted the bytes, so a failed
    // read leaves the caller's values as they were.
    if (!readFromData(data, typeName, error))
        return false;
    *stOut = st;
    *dataOut = data;
    return true;
}

bool Document::readFromURL(const QUrl &url, const QString &typeName, QString *error)
{
    struct stat st {};
    QByteArray data;
    if (!readFile(url, typeName, error, &st, &data))
        return false;
    const QString path = url.toLocalFile();
    // What was read is remembered only for a document without a file yet or for its own path;
    // reading some other file leaves the record of the document's own file untouched.
    if (filePath().isEmpty() || filePath() == path)
        m_file->remember(path, st, data);
    return true;
}

bool Document::writeFile(const QUrl &url, const QString &typeName, QString *reason, QByteArray *bytes,
                         struct stat *written, bool followLink)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    auto fail = [&](const QString &why) {
        *reason = why;
        return false;
    };
    if (path.isEmpty())
        return fail(tr("it has no file."));

    QString dataError;
    const QByteArray data = dataOfType(typeName, &dataError);
    // A null array, not an empty one, means failure: an empty document still writes an empty file.
    if (data.isNull())
        return fail(dataError.isEmpty() ? tr("its content could not be made.") : dataError);

    // A document reached through a symbolic link is written where the link leads; the link stays. A link
    // not to be followed is replaced, like any file: what it leads to is not looked at.
    QByteArray target = QFile::encodeName(path);
    struct stat existing {};
    bool exists = ::lstat(target.constData(), &existing) == 0;
    // When the link is not to be followed, it is treated as absent, so it is replaced by a regular
    // file and its target is never stat'ed.
    const bool replacesLink = exists && S_ISLNK(existing.st_mode) && !followLink;
    if (replacesLink)
        exists = false;
    if (exists && S_ISLNK(existing.st_mode)) {
        QFileInfo info(path);
        // Follows a chain of links at most 127 times. A single link ends with depth 126 and target
        // set to where it leads; after 127 hops depth is 0 and target stays the path of the link
        // itself.
        int depth = 128;
        while (--depth && info.isSymLink())
            info.setFile(info.symLinkTarget());
        if (depth > 0)
            target = QFile::encodeName(info.filePath());
        exists = ::stat(target.constData(), &existing) == 0;
    }
    const QString targetPath = QFile::decodeName(target);
    const QString folder = quoted(QFileInfo(targetPath).absolutePath());
    auto folderReason = [&](int error) {
        if (error == EACCES || error == EPERM || error == EROFS)
            return tr("the folder %1 cannot be written (%2).").arg(folder, systemReason(error));
        if (error == ENOENT || error == ENOTDIR)
            return tr("the folder %1 does not exist.").arg(folder);
        return tr("no file could be made in the folder %1 (%2).").arg(folder, systemReason(error));
    };
    // Only a read-only file system or a refused permission fail here; other access errors go on
    // and are reported by replaceFile.
    if (exists && ::access(target.constData(), W_OK) != 0) {
        if (errno == EROFS)
            return fail(folderReason(errno));
        if (errno == EACCES)
            return fail(tr("the file %1 cannot be written (%2).").arg(quoted(targetPath), systemReason(errno)));
    }

    // The permissions asked for, else those of the file being replaced; a new file gets the usual ones.
    std::optional<mode_t> mode;
    // Of the existing mode only the permission bits are kept: st_mode 0100644 gives 0644. With
    // neither source, mode stays empty for replaceFile to choose.
    if (const auto permissions = filePermissions())
        mode = modeOf(*permissions);
    else if (exists)
        mode = mode_t(existing.st_mode & 07777);

    PosixFiles::ReplaceFailure failure;
    if (!PosixFiles::replaceFile(target, data, mode, written, &failure)) {
        switch (failure.step) {
        case PosixFiles::ReplaceFailure::CreateTemporary:
            return fail(folderReason(failure.error));
        case PosixFiles::ReplaceFailure::SetPermissions:
            return fail(tr("its permissions could not be set (%1).").arg(systemReason(failure.error)));
        case PosixFiles::ReplaceFailure::Write:
            return fail(tr("writing it failed (%1).").arg(systemReason(failure.error)));
        case PosixFiles::ReplaceFailure::Rename:
            return fail(tr("it could not take the place of the file %1 (%2).")
                            .arg(quoted(targetPath), systemReason(failure.error)));
        }
    }
    *bytes = data;
    didWriteData(url, data);
    return true;
}

// Adds the document's quoted name to a reason from writeFile, making a whole sentence for an
// alert.
QString Document::saveError(const QString &reason) const
{
    return tr("The document %1 could not be saved: %2").arg(quoted(displayName()), reason);
}

bool Document::writeToURL(const QUrl &url, const QString &typeName, QString *error)
{
    QString reason;
    QByteArray bytes;
    struct stat written {};
    // Writing elsewhere (an export) always follows links; writing the document's own file follows
    // a link only when m_file says its writes go through one.
    const bool ownFile = !filePath().isEmpty() && url.toLocalFile() == filePath();
    if (!writeFile(url, typeName, &reason, &bytes, &written, !ownFile || m_file->writesThroughLink())) {
        if (error)
            *error = saveError(reason);
        return false;
    }
    // What was written elsewhere is not remembered, so the record of the own file stays valid for
    // the next check of the disk.
    if (ownFile)
        m_file->remember(filePath(), written, bytes);
    return true;
}

bool Document::writeOwnFile(QString *error, QString *reason)
{
    // A document that never had a file type set saves as the subclass's type for saving.
    const QString type = m_fileType.isEmpty() ? fileTypeForSaving() : m_fileType;
    QString why;
    QByteArray bytes;
    struct stat written {};
    if (!writeFile(m_fileURL, type, &why, &bytes, &written, m_file->writesThroughLink())) {
        if (error)
            *error = saveError(why);
        if (reason)
            *reason = why;
        return false;
    }
    // The record is stored before ChangeCleared, so the next check of the disk compares against
    // the file just written.
    m_file->remember(filePath(), written, bytes);
    m_file->saveSucceeded();
    updateChangeCount(ChangeCleared);
    emit documentSaved();
    return true;
}

// Synchronous and quiet: a file changed or gone on disk is refused with a message here, while
// saveDocument asks the user instead.
bool Document::save(QString *error)
{
    if (filePath().isEmpty()) {
        if (error)
            *error = tr("The document %1 has no file yet.").arg(quoted(displayName()));
        return false;
    }
    switch (fileOnDisk()) {
    case FileOnDisk::Changed:
        if (error) {
            const QString link = m_file->plantedLinkTarget();
            *error = saveError(link.isEmpty()
                                   ? tr("its file was changed by another application since it was opened or last saved.")
                                   : tr("its file was replaced by a link to %1 since it was opened or last saved.")
                                         .arg(quoted(link)));
        }
        return false;
    case FileOnDisk::Gone:
        if (error)
            *error = saveError(tr("its file was deleted, or moved to another disk."));
        return false;
    case FileOnDisk::Same:
        break;
    }
    return writeOwnFile(error);
}

// Asynchronous save of the File menu: done receives true only once the file is written.
void Document::saveDocument(std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    if (m_file->isAsking()) { // the question on the window comes first
        done(false);
        return;
    }
    if (filePath().isEmpty()) {
        saveThroughPanel(std::move(done));
        return;
    }
    // A file changed or gone on disk is handed to m_file, which asks on the window and calls done
    // with the answer.
    if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
        m_file->ask(state, false, std::move(done));
        return;
    }
    QString error;
    if (writeOwnFile(&error)) {
        done(true);
        return;
    }
    showSaveError(error, std::move(done));
}

// The alert only reports: done always receives false once it is dismissed.
void Document::showSaveError(const QString &error, std::function<void(bool)> done)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("The document could not be saved."));
    alert.setInformativeText(error);
    alert.beginSheetModalForWindow(windowForSheet(), [done = std::move(done)](int) {
        if (done)
            done(false);
    });
}

bool Document::saveAs(const QString &path, QString *error)
{
    const QString type = fileTypeForSaving();
    QString target = QFileInfo(path).absoluteFilePath();
    const QString extension = fileExtensionForType(type);
    // For an extension ext, a path ending in .EXT is kept as it is, while one ending in .txt
    // becomes x.txt.ext.
    if (!extension.isEmpty() && QFileInfo(target).suffix().compare(extension, Qt::CaseInsensitive) != 0)
        target += QLatin1Char('.') + extension;
    const QUrl url = QUrl::fromLocalFile(target);
    // The save panel lists a name that is not UTF-8 decoded, as the name of another file or folder: a path
    // along such a name is not written.
    QString shownPath;
    if (!LocalNames::usable(url, true, &shownPath)) {
        if (error)
            *error = saveError(LocalNames::refusalInformative({shownPath}));
        return false;
    }
    QString reason;
    QByteArray bytes;
    struct stat written {};
    // Save As always follows a link at the chosen path, writing where it leads.
    if (!writeFile(url, type, &reason, &bytes, &written, true)) {
        if (error)
            *error = saveError(reason);
        return false;
    }
    // The type, the record of the file and the URL change only after a successful write, so a
    // failed Save As leaves the document where it was.
    m_fileType = type;
    m_file->remember(url.toLocalFile(), written, bytes);
    setFileURL(url);
    m_file->saveSucceeded();
    updateChangeCount(ChangeCleared);
    emit documentSaved();
    return true;
}

bool Document::revertToSaved(QString *error)
{
    if (filePath().isEmpty()) {
        if (error)
            *error = tr("The document %1 has no file to go back to.").arg(quoted(displayName()));
        return false;
    }
    // Reads with the type the document already has; undo history is dropped only after a
    // successful read, since the old actions refer to content that is gone.
    if (!readFromURL(m_fileURL, m_fileType, error))
        return false;
    m_undoManager->removeAllActions();
    updateChangeCount(ChangeCleared);
    emit documentReverted();
    return true;
}

// Makes the document take the file at path as its own, reading it with the document's current
// type; on failure the document keeps its old file.
bool Document::adoptFile(const QString &path, QString *error)
{
    const QUrl url = QUrl::fromLocalFile(path);
    struct stat st {};
    QByteArray data;
    if (!readFile(url, m_fileType, error, &st, &data))
        return false;
    setFileURL(url);
    m_file->remember(path, st, data);
    m_undoManager->removeAllActions();
    updateChangeCount(ChangeCleared);
    emit documentReverted();
    return true;
}

// ---- autosave --------------------------------------------------------------------------------------------

int Document::autosaveDelay() const
{
    return m_autosaveDelay;
}

// A delay of zero or below turns autosave off and stops a pending one; a positive value takes
// effect from the next edit.
void Document::setAutosaveDelay(int milliseconds)
{
    m_autosaveDelay = milliseconds;
    if (milliseconds <= 0)
        m_autosaveTimer->stop();
}

int Document::defaultAutosaveDelay()
{
    return g_defaultAutosaveDelay;
}

void Document::setDefaultAutosaveDelay(int milliseconds)
{
    g_defaultAutosaveDelay = milliseconds;
}

bool Document::isAutosaveScheduled() const
{
    return m_autosaveTimer->isActive();
}

// Returns true when there is nothing to autosave, so callers can treat "not needed" like success.
bool Document::autosave(QString *error)
{
    m_autosaveTimer->stop();
    if (!isDocumentEdited() || filePath().isEmpty() || !autosavesInPlace())
        return true;
    return save(error);
}

void Document::autosaveFromTimer()
{
    // Unlike autosave(), this path never shows save errors in an alert: it reports through
    // saveFailed and m_file.
    if (m_closed || m_file->isAsking()) // the answer to the question on the window decides
        return;
    if (!isDocumentEdited() || filePath().isEmpty() || !autosavesInPlace())
        return;
    if (sheetIsUp()) { // the user is busy with the window: later
        // Tries again later, at least one second on: with a delay of 10000 after 10000 ms, with
        // 200 after 1000 ms.
        m_autosaveTimer->start(qMax(m_autosaveDelay, 1000));
        return;
    }
    if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
        m_file->ask(state, true, {});
        return;
    }
    QString error, reason;
    // reason, without the document's name, goes to m_file; the full sentence goes to the signal
    // and the log.
    if (writeOwnFile(&error, &reason))
        return;
    qWarning("Autosave of %s failed: %s", qPrintable(displayName()), qPrintable(error));
    emit saveFailed(error);
    m_file->autosaveFailed(reason);
}

// True when a question of m_file is pending, an application-modal dialog is up, a modal dialog
// belongs to this window, or a visible modal child window of it exists.
bool Document::sheetIsUp() const
{
    if (m_file->isAsking())
        return true;
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal->windowModality() == Qt::ApplicationModal || (m_window && modal->parentWidget()
                                                                && modal->parentWidget()->window() == m_window))
            return true;
    }
    if (!m_window)
        return false;
    const auto children = m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

// ---- the file on disk ------------------------------------------------------------------------------------

Document::FileOnDisk Document::fileOnDisk()
{
    return m_file->look();
}

bool Document::followFileIfMoved()
{
    return m_file->followIfMoved();
}

// ---- closing ---------------------------------------------------------------------------------------------

void Document::canClose(std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    if (m_closed) {
        done(true);
        return;
    }
    if (m_file->isAsking()) { // the question on the window comes first
        done(false);
        return;
    }
    if (!isDocumentEdited()) {
        done(true);
        return;
    }
    // A document that saves in place writes silently before closing and asks only when that write
    // fails.
    if (!filePath().isEmpty() && autosavesInPlace()) {
        if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
            m_file->ask(state, false, std::move(done));
            return;
        }
        QString error;
        if (writeOwnFile(&error)) {
            done(true);
            return;
        }
        emit saveFailed(error);
        askToSave(error, std::move(done));
        return;
    }
    askToSave(tr("Your changes will be lost if you don't save them."), std::move(done));
}

// The buttons map as follows: first saves, third discards, and the second (Cancel) or any other
// result keeps the document open.
void Document::askToSave(const QString &information, std::function<void(bool)> done)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("Do you want to save the changes made to the document %1?").arg(quoted(displayName())));
    alert.setInformativeText(information);
    alert.addButtonWithTitle(tr("Save"));
    alert.addButtonWithTitle(tr("Cancel"));
    alert.addButtonWithTitle(tr("Don't Save"));
    QPointer<Document> self(this);
    alert.beginSheetModalForWindow(windowForSheet(), [self, done = std::move(done)](int result) {
        // The document is already gone, so nothing is left to keep open.
        if (!self) {
            done(true);
            return;
        }
        switch (result) {
        case AlertFirstButtonReturn:
            self->saveAfterQuestion(done);
            break;
        case AlertThirdButtonReturn:
            done(true);
            break;
        default:
            done(false);
            break;
        }
    });
}

// Reached from the Save button of askToSave, so done must be called on every path.
void Document::saveAfterQuestion(std::function<void(bool)> done)
{
    // A document with a file that does not save itself in place goes to its file; one whose own file
    // could not be written, or an untitled one, asks where to go.
    if (!filePath().isEmpty() && !autosavesInPlace()) {
        QString error;
        if (save(&error)) {
            done(true);
            return;
        }
        emit saveFailed(error);
    }
    saveThroughPanel(std::move(done));
}

// Whatever the user does, done is called once: true when saved or the document is gone, false when
// cancelled or the save failed.
void Document::saveThroughPanel(std::function<void(bool)> done)
{
    QPointer<Document> self(this);
    auto chosen = [self, done](const QString &path) {
        if (!self) {
            done(true);
            return;
        }
        if (path.isEmpty()) {
            done(false); // the panel was cancelled: keep the document open
            return;
        }
        QString error;
        if (self->saveAs(path, &error)) {
            done(true);
            return;
        }
        emit self->saveFailed(error);
        Alert alert;
        alert.setAlertStyle(AlertStyle::Warning);
        alert.setMessageText(error);
        alert.beginSheetModalForWindow(self->windowForSheet(), [done](int) { done(false); });
    };

    // A runner set with setSavePanelRunner is used instead of the dialog, with the same callback.
    if (g_savePanelRunner) {
        g_savePanelRunner(this, windowForSheet(), chosen);
        return;
    }
    auto *dialog = new QFileDialog(windowForSheet(), tr("Save"), suggestedSavePath(),
                                   tr("Ombrelock document (*.%1)").arg(DocumentFileExtension));
    OpenPanel::tellFileKindsByName(dialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(DocumentFileExtension);
    // The dialog deletes itself on close, and the finished handler reads its selection just before
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (windowForSheet())
        dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        // An accepted dialog with no file gives an empty path and is treated as cancelled.
        chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    dialog->open();
}

// An untitled document is offered the home folder, as in ~/Untitled followed by the extension.
QString Document::suggestedSavePath() const
{
    const QString path = filePath();
    if (!path.isEmpty())
        return path;
    return QDir::home().filePath(displayName() + QLatin1Char('.') + DocumentFileExtension);
}

void Document::saveDocumentAs(std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    if (m_file->isAsking()) { // the question on the window comes first
        done(false);
        return;
    }
    saveThroughPanel(std::move(done));
}

// Runs at most once. The filter is removed before the window is hidden, and the window is deleted
// later, so listeners of documentWillClose still find it.
void Document::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_autosaveTimer->stop();
    m_file->forget();
    emit documentWillClose();
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }
    emit documentClosed();
}

// m_closing blocks a second request while the first question is up; it is cleared in the callback,
// and only if the document still exists.
void Document::tryClose(std::function<void(bool)> done)
{
    if (m_closing) { // a question is already on screen
        if (done)
            done(false);
        return;
    }
    m_closing = true;
    QPointer<Document> self(this);
    canClose([self, done = std::move(done)](bool shouldClose) {
        if (self) {
            self->m_closing = false;
            if (shouldClose)
                self->close();
        }
        if (done)
            done(shouldClose);
    });
}

bool Document::isClosed() const
{
    return m_closed;
}

void Document::setSavePanelRunner(SavePanelRunner runner)
{
    g_savePanelRunner = std::move(runner);
}
