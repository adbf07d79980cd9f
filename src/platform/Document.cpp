#include "platform/Document.h"

#include "platform/Alert.h"
#include "platform/LocalNames.h"
#include "platform/PosixFiles.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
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

struct TypeInfo {
    const char *extension;
    const QString *typeName;
};

const TypeInfo kTypes[] = {
    {"ombrelock", &Document::DocumentTypeName},
    {"omlock", &Document::ArchiveBlowfishTypeName},
    {"omlocx", &Document::ArchiveAESTypeName},
    {"omlocz", &Document::ArchiveAESCHKTypeName},
};

int g_defaultAutosaveDelay = 10000;
Document::SavePanelRunner g_savePanelRunner;

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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

// Whether the regular file at `nativePath` holds exactly `bytes`.
bool holdsBytes(const QByteArray &nativePath, const QByteArray &bytes)
{
    struct stat st {};
    int error = 0;
    const int fd = PosixFiles::openRegularFile(nativePath, &st, &error);
    if (fd < 0)
        return false;
    bool ok = false;
    const QByteArray there = qint64(st.st_size) == bytes.size()
        ? PosixFiles::readAtMost(fd, bytes.size(), bytes.size(), &ok)
        : QByteArray();
    ::close(fd);
    return ok && there == bytes;
}

} // namespace

// One watch on the files of all open documents (one inotify instance, however many documents): when a
// document's file is moved or renamed, its document follows it at once, and the window's title with it.
// The watch stands on the file found at the path when it was set, so it is set again after every save (a
// save puts a new file in place) and after every change seen.
class DocumentFileWatch : public QObject
{
public:
    // The watch, made on first use when `make` is true; null without an application.
    static DocumentFileWatch *shared(bool make = true)
    {
        static QPointer<DocumentFileWatch> watch;
        if (!watch && make && QCoreApplication::instance() && !QCoreApplication::closingDown())
            watch = new DocumentFileWatch(QCoreApplication::instance());
        return watch;
    }

    void watch(Document *document, const QString &path)
    {
        unwatch(document);
        m_paths.insert(document, path);
        rearm(path);
    }

    void unwatch(Document *document)
    {
        const auto found = m_paths.constFind(document);
        if (found == m_paths.constEnd())
            return;
        const QString path = found.value();
        m_paths.erase(found);
        if (!m_paths.key(path) && m_watcher.files().contains(path))
            m_watcher.removePath(path);
    }

private:
    explicit DocumentFileWatch(QObject *parent) : QObject(parent), m_watcher(this)
    {
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString &path) {
            const QList<Document *> documents = m_paths.keys(path);
            for (Document *document : documents)
                document->followFileIfMoved();
            if (m_paths.key(path))
                rearm(path);
        });
    }

    void rearm(const QString &path)
    {
        if (m_watcher.files().contains(path))
            m_watcher.removePath(path);
        if (QFileInfo::exists(path))
            m_watcher.addPath(path);
    }

    QFileSystemWatcher m_watcher;
    QHash<Document *, QString> m_paths;
};

QString Document::typeForFileName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    for (const TypeInfo &t : kTypes) {
        if (suffix.compare(QLatin1String(t.extension), Qt::CaseInsensitive) == 0)
            return *t.typeName;
    }
    return QString();
}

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

Document::Document(QObject *parent)
    : QObject(parent),
      m_undoManager(new UndoManager(this)),
      m_autosaveTimer(new QTimer(this)),
      m_autosaveDelay(g_defaultAutosaveDelay)
{
    m_autosaveTimer->setSingleShot(true);
    connect(m_autosaveTimer, &QTimer::timeout, this, &Document::autosaveFromTimer);
    QUndoStack *stack = m_undoManager->undoStack();
    connect(stack, &QUndoStack::indexChanged, this, [this] { editHappened(); });
    connect(stack, &QUndoStack::cleanChanged, this, [this] { refreshEditedState(); });
}

Document::~Document()
{
    m_closed = true;
    forgetFileOnDisk();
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
    const QString oldName = displayName();
    m_fileURL = url;
    // What is known of the file on disk belongs to its path: a document that follows its moved file keeps
    // it; any other path starts without it.
    if (filePath() != m_diskPath)
        forgetFileOnDisk();
    else if (auto *watch = DocumentFileWatch::shared())
        watch->watch(this, m_diskPath);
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
    return m_changeCount != 0 || !m_undoManager->undoStack()->isClean();
}

void Document::updateChangeCount(ChangeType change)
{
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
        m_undoManager->closeUndoStep();
        m_changeCount = 0;
        m_undoManager->undoStack()->setClean();
        break;
    }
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
    if (autosavesInPlace() && m_autosaveDelay > 0 && !filePath().isEmpty())
        m_autosaveTimer->start(m_autosaveDelay); // restarts: the save follows the last edit
}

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
    const qint64 stored = UserDefaults::standardUserDefaults()->integerForKey(MaxDocumentFileSizeKey);
    return stored > 0 ? stored : DefaultMaxDocumentFileSize;
}

bool Document::readFromURL(const QUrl &url, const QString &typeName, QString *error)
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
    if (path.isEmpty() || path.contains(QChar(0)))
        return fail(tr("The file %1 couldn't be opened: %2").arg(name, tr("it is not a local file.")));

    struct stat st {};
    int openError = 0;
    const int fd = PosixFiles::openRegularFile(QFile::encodeName(path), &st, &openError);
    if (fd < 0 && openError == 0)
        return fail(tr("The file %1 couldn't be opened: it is not a regular file.").arg(name));
    if (fd < 0)
        return fail(tr("The file %1 couldn't be opened: %2").arg(name, QString::fromLocal8Bit(std::strerror(openError))));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const qint64 limit = maximumDocumentFileSize();
    const QString tooLarge = tr("The file %1 couldn't be opened: it is larger than %2, more than any document holds.")
                                 .arg(name, QLocale().formattedDataSize(limit));
    if (qint64(st.st_size) > limit)
        return fail(tooLarge);

    bool readOk = false;
    const QByteArray data = PosixFiles::readAtMost(fd, qint64(st.st_size), limit, &readOk);
    if (!readOk)
        return fail(tr("The file %1 couldn't be read: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    if (data.size() > limit)
        return fail(tooLarge);
    if (!readFromData(data, typeName, error))
        return false;
    if (filePath().isEmpty() || filePath() == path)
        rememberFileOnDisk(path, st, data);
    return true;
}

bool Document::writeFile(const QUrl &url, const QString &typeName, QString *reason, QByteArray *bytes,
                         struct stat *written)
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
    if (data.isNull())
        return fail(dataError.isEmpty() ? tr("its content could not be made.") : dataError);

    // A document reached through a symbolic link is written where the link leads; the link stays.
    QByteArray target = QFile::encodeName(path);
    struct stat existing {};
    bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        QFileInfo info(path);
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
    if (exists && ::access(target.constData(), W_OK) != 0) {
        if (errno == EROFS)
            return fail(folderReason(errno));
        if (errno == EACCES)
            return fail(tr("the file %1 cannot be written (%2).").arg(quoted(targetPath), systemReason(errno)));
    }

    // The permissions asked for, else those of the file being replaced; a new file gets the usual ones.
    std::optional<mode_t> mode;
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

QString Document::saveError(const QString &reason) const
{
    return tr("The document %1 could not be saved: %2").arg(quoted(displayName()), reason);
}

bool Document::writeToURL(const QUrl &url, const QString &typeName, QString *error)
{
    QString reason;
    QByteArray bytes;
    struct stat written {};
    if (!writeFile(url, typeName, &reason, &bytes, &written)) {
        if (error)
            *error = saveError(reason);
        return false;
    }
    if (!filePath().isEmpty() && url.toLocalFile() == filePath())
        rememberFileOnDisk(filePath(), written, bytes);
    return true;
}

bool Document::writeOwnFile(QString *error, QString *reason)
{
    const QString type = m_fileType.isEmpty() ? fileTypeForSaving() : m_fileType;
    QString why;
    QByteArray bytes;
    struct stat written {};
    if (!writeFile(m_fileURL, type, &why, &bytes, &written)) {
        if (error)
            *error = saveError(why);
        if (reason)
            *reason = why;
        return false;
    }
    rememberFileOnDisk(filePath(), written, bytes);
    m_autosaveFailureTold = false;
    updateChangeCount(ChangeCleared);
    emit documentSaved();
    return true;
}

bool Document::save(QString *error)
{
    if (filePath().isEmpty()) {
        if (error)
            *error = tr("The document %1 has no file yet.").arg(quoted(displayName()));
        return false;
    }
    switch (fileOnDisk()) {
    case FileOnDisk::Changed:
        if (error)
            *error = saveError(tr("its file was changed by another application since it was opened or last saved."));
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

void Document::saveDocument(std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    if (m_askingAboutFile) { // the question on the window comes first
        done(false);
        return;
    }
    if (filePath().isEmpty()) {
        saveThroughPanel(std::move(done));
        return;
    }
    if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
        askAboutFileOnDisk(state, std::move(done));
        return;
    }
    QString error;
    if (writeOwnFile(&error)) {
        done(true);
        return;
    }
    showSaveError(error, std::move(done));
}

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
    if (!writeFile(url, type, &reason, &bytes, &written)) {
        if (error)
            *error = saveError(reason);
        return false;
    }
    m_fileType = type;
    rememberFileOnDisk(url.toLocalFile(), written, bytes);
    setFileURL(url);
    m_autosaveFailureTold = false;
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
    if (!readFromURL(m_fileURL, m_fileType, error))
        return false;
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

bool Document::autosave(QString *error)
{
    m_autosaveTimer->stop();
    if (!isDocumentEdited() || filePath().isEmpty() || !autosavesInPlace())
        return true;
    return save(error);
}

void Document::autosaveFromTimer()
{
    if (m_closed || m_askingAboutFile) // the answer to the question on the window decides
        return;
    if (!isDocumentEdited() || filePath().isEmpty() || !autosavesInPlace())
        return;
    if (sheetIsUp()) { // the user is busy with the window: later
        m_autosaveTimer->start(qMax(m_autosaveDelay, 1000));
        return;
    }
    if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
        askAboutFileOnDisk(state, {});
        return;
    }
    QString error, reason;
    if (writeOwnFile(&error, &reason))
        return;
    qWarning("Autosave of %s failed: %s", qPrintable(displayName()), qPrintable(error));
    emit saveFailed(error);
    if (!m_autosaveFailureTold) {
        m_autosaveFailureTold = true;
        tellFailedAutosave(reason);
    }
}

bool Document::sheetIsUp() const
{
    if (m_askingAboutFile)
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

void Document::tellFailedAutosave(const QString &reason)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("The document %1 could not be autosaved.").arg(quoted(displayName())));
    QString why = reason; // a clause: made a sentence of its own
    if (!why.isEmpty())
        why[0] = why.at(0).toUpper();
    alert.setInformativeText(why + QStringLiteral("\n\n")
                             + tr("Your changes are still in this window. Autosave tries again after your next "
                                  "change; to keep them now, save the document in another place."));
    alert.addButtonWithTitle(tr("OK"));
    alert.addButtonWithTitle(tr("Save As\u2026"));
    QPointer<Document> self(this);
    alert.beginSheetModalForWindow(windowForSheet(), [self](int result) {
        if (self && result == AlertSecondButtonReturn)
            self->saveThroughPanel([](bool) {});
    });
}

// ---- the file on disk ------------------------------------------------------------------------------------

void Document::rememberFileOnDisk(const QString &path, const struct stat &st, const QByteArray &bytes)
{
    if (m_diskHandle >= 0)
        ::close(m_diskHandle);
    m_diskPath = path;
    m_diskStamp = PosixFiles::Stamp::of(st);
    m_diskBytes = bytes;
    // A handle that names the file itself, not its path, finds it wherever it is moved on its file system.
    // O_PATH: nothing is opened for reading or writing.
    m_diskHandle = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    struct stat opened {};
    if (m_diskHandle >= 0 && (::fstat(m_diskHandle, &opened) != 0 || !m_diskStamp.sameEntry(opened))) {
        ::close(m_diskHandle);
        m_diskHandle = -1;
    }
    if (path == filePath()) {
        if (auto *watch = DocumentFileWatch::shared())
            watch->watch(this, path);
    }
}

void Document::forgetFileOnDisk()
{
    if (m_diskHandle >= 0)
        ::close(m_diskHandle);
    m_diskHandle = -1;
    m_diskPath.clear();
    m_diskStamp = PosixFiles::Stamp();
    m_diskBytes.clear();
    if (auto *watch = DocumentFileWatch::shared(false))
        watch->unwatch(this);
}

Document::FileOnDisk Document::fileOnDisk()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString path = filePath();
        if (path.isEmpty() || path != m_diskPath || !m_diskStamp.isValid())
            return FileOnDisk::Same; // nothing known to compare with
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::stat(native.constData(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return FileOnDisk::Same; // cannot tell: writing will say what is wrong
            if (attempt == 0 && followFileIfMoved())
                continue;
            return FileOnDisk::Gone;
        }
        if (PosixFiles::Stamp::of(st) == m_diskStamp)
            return FileOnDisk::Same;
        // In doubt (touched, copied back, written again with the same bytes): the bytes decide.
        if (S_ISREG(st.st_mode) && qint64(st.st_size) == m_diskStamp.size && holdsBytes(native, m_diskBytes)) {
            rememberFileOnDisk(path, st, m_diskBytes);
            return FileOnDisk::Same;
        }
        return FileOnDisk::Changed;
    }
    return FileOnDisk::Same;
}

bool Document::followFileIfMoved()
{
    const QString path = filePath();
    if (path.isEmpty() || path != m_diskPath || m_diskHandle < 0)
        return false;
    // Only a file that left its path is followed: another file put in its place is a change, not a move.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    const QByteArray now = PosixFiles::currentPathOf(m_diskHandle);
    // A new name that is not UTF-8 is not followed: its text would name another file, which saves would hit.
    if (now.isEmpty() || !LocalNames::keepsAsText(now))
        return false;
    const QString moved = QFile::decodeName(now);
    if (moved == path)
        return false;
    m_diskPath = moved;
    setFileURL(QUrl::fromLocalFile(moved));
    return true;
}

void Document::askAboutFileOnDisk(FileOnDisk state, std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    m_autosaveTimer->stop();
    m_askingAboutFile = true;
    const bool changed = state == FileOnDisk::Changed;
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    if (changed) {
        alert.setMessageText(tr("The file of the document %1 was changed by another application since it was "
                                "opened or last saved.").arg(quoted(displayName())));
        alert.setInformativeText(tr("Your changes have not been saved. Keep the version on disk to go back to it "
                                    "and drop your changes, save your version over it, or save your version "
                                    "in another place."));
        alert.addButtonWithTitle(tr("Keep Version on Disk"));
        alert.addButtonWithTitle(tr("Save Anyway"));
        alert.addButtonWithTitle(tr("Save As\u2026"));
    } else {
        alert.setMessageText(tr("The file of the document %1 can no longer be found.").arg(quoted(displayName())));
        alert.setInformativeText(tr("It was deleted, or moved to another disk, while the document was open, and "
                                    "your changes have not been saved. Save the document again at %1, save "
                                    "it in another place, or close it without saving.").arg(quoted(filePath())));
        alert.addButtonWithTitle(tr("Save Again"));
        alert.addButtonWithTitle(tr("Save As\u2026"));
        alert.addButtonWithTitle(tr("Close"));
    }
    QPointer<Document> self(this);
    alert.beginSheetModalForWindow(windowForSheet(), [self, changed, done](int result) {
        if (!self) {
            done(true);
            return;
        }
        self->m_askingAboutFile = false;
        const bool saveHere = changed ? result == AlertSecondButtonReturn : result == AlertFirstButtonReturn;
        const bool saveElsewhere = changed ? result == AlertThirdButtonReturn : result == AlertSecondButtonReturn;
        QString error;
        if (saveHere) {
            if (self->writeOwnFile(&error))
                done(true);
            else
                self->showSaveError(error, done);
        } else if (saveElsewhere) {
            self->saveThroughPanel(done);
        } else if (changed) { // keep the version on disk
            if (self->revertToSaved(&error)) {
                done(true);
                return;
            }
            if (error.isEmpty()) { // the reader told why in an alert of its own
                done(false);
                return;
            }
            Alert failed;
            failed.setAlertStyle(AlertStyle::Warning);
            failed.setMessageText(tr("The document could not be reverted."));
            failed.setInformativeText(error);
            failed.beginSheetModalForWindow(self->windowForSheet(), [done](int) { done(false); });
        } else { // close without saving
            self->close();
            done(true);
        }
    });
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
    if (m_askingAboutFile) { // the question on the window comes first
        done(false);
        return;
    }
    if (!isDocumentEdited()) {
        done(true);
        return;
    }
    if (!filePath().isEmpty() && autosavesInPlace()) {
        if (const FileOnDisk state = fileOnDisk(); state != FileOnDisk::Same) {
            askAboutFileOnDisk(state, std::move(done));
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

    if (g_savePanelRunner) {
        g_savePanelRunner(this, windowForSheet(), chosen);
        return;
    }
    QString start = filePath();
    if (start.isEmpty())
        start = QDir::home().filePath(displayName() + QLatin1Char('.') + DocumentFileExtension);
    auto *dialog = new QFileDialog(windowForSheet(), tr("Save"), start,
                                   tr("Ombrelock document (*.%1)").arg(DocumentFileExtension));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(DocumentFileExtension);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (windowForSheet())
        dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    dialog->open();
}

void Document::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_autosaveTimer->stop();
    forgetFileOnDisk();
    emit documentWillClose();
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }
    emit documentClosed();
}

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
