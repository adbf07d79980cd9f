#include "platform/Document.h"

#include "platform/Alert.h"
#include "platform/PosixFiles.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>

#include <cerrno>
#include <cstring>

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

} // namespace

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
    connect(m_autosaveTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!autosave(&error)) {
            qWarning("Autosave of %s failed: %s", qPrintable(displayName()), qPrintable(error));
            emit saveFailed(error);
        }
    });
    QUndoStack *stack = m_undoManager->undoStack();
    connect(stack, &QUndoStack::indexChanged, this, [this] { editHappened(); });
    connect(stack, &QUndoStack::cleanChanged, this, [this] { refreshEditedState(); });
}

Document::~Document()
{
    m_closed = true;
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
    return readFromData(data, typeName, error);
}

bool Document::writeToURL(const QUrl &url, const QString &typeName, QString *error)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    auto fail = [&](const QString &why) {
        if (error)
            *error = tr("The document %1 could not be saved: %2").arg(quoted(displayName()), why);
        return false;
    };
    if (path.isEmpty())
        return fail(tr("it has no file."));

    QString dataError;
    const QByteArray data = dataOfType(typeName, &dataError);
    if (data.isNull())
        return fail(dataError.isEmpty() ? tr("its content could not be made.") : dataError);

    QSaveFile file(path);
    file.setDirectWriteFallback(false); // never write into the old file in place
    // Unbuffered: a write error surfaces at write() with the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // The temporary file gets the permissions before it holds anything.
    if (const auto permissions = filePermissions(); permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return fail(tr("its permissions could not be set."));
    }
    const qint64 written = file.write(data);
    if (written != data.size()) {
        // A short write can come without an error of its own (a full disk, a file size limit).
        const QString why = file.error() != QFileDevice::NoError && written < 0
            ? file.errorString()
            : tr("only %1 of %2 bytes could be written; the disk may be full.").arg(qMax<qint64>(written, 0)).arg(data.size());
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    didWriteData(url, data);
    return true;
}

bool Document::save(QString *error)
{
    if (filePath().isEmpty()) {
        if (error)
            *error = tr("The document %1 has no file yet.").arg(quoted(displayName()));
        return false;
    }
    const QString type = m_fileType.isEmpty() ? fileTypeForSaving() : m_fileType;
    if (!writeToURL(m_fileURL, type, error))
        return false;
    updateChangeCount(ChangeCleared);
    emit documentSaved();
    return true;
}

bool Document::saveAs(const QString &path, QString *error)
{
    const QString type = fileTypeForSaving();
    QString target = QFileInfo(path).absoluteFilePath();
    const QString extension = fileExtensionForType(type);
    if (!extension.isEmpty() && QFileInfo(target).suffix().compare(extension, Qt::CaseInsensitive) != 0)
        target += QLatin1Char('.') + extension;
    const QUrl url = QUrl::fromLocalFile(target);
    if (!writeToURL(url, type, error))
        return false;
    m_fileType = type;
    setFileURL(url);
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

// ---- closing ---------------------------------------------------------------------------------------------

void Document::canClose(std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    if (m_closed) {
        done(true);
        return;
    }
    if (!isDocumentEdited()) {
        done(true);
        return;
    }
    if (!filePath().isEmpty() && autosavesInPlace()) {
        QString error;
        if (save(&error)) {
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
