#include "platform/DocumentFile.h"

#include "platform/Alert.h"
#include "platform/LocalNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

QString tr(const char *text)
{
    return Document::tr(text);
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

bool g_wholeSecondTimes = false;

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

DocumentFile::Stamp DocumentFile::Stamp::of(const struct stat &st)
{
    Stamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedSeconds = qint64(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    stamp.changedSeconds = qint64(st.st_ctim.tv_sec);
    stamp.changedNanoseconds = qint64(st.st_ctim.tv_nsec);
    if (g_wholeSecondTimes) {
        stamp.modifiedNanoseconds = 0;
        stamp.changedSeconds = stamp.modifiedSeconds;
        stamp.changedNanoseconds = 0;
    }
    return stamp;
}

void DocumentFile::setWholeSecondTimesForTesting(bool on)
{
    g_wholeSecondTimes = on;
}

DocumentFile::DocumentFile(Document *document) : m_document(document) {}

DocumentFile::~DocumentFile()
{
    forget();
}

void DocumentFile::remember(const QString &path, const struct stat &st, const QByteArray &bytes)
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_path = path;
    m_linkTarget = linkTarget(path);
    m_stamp = Stamp::of(st);
    m_bytes = bytes;
    // A handle that names the file itself, not its path, finds it wherever it is moved on its file system.
    // O_PATH: nothing is opened for reading or writing.
    m_handle = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    struct stat opened {};
    if (m_handle >= 0 && (::fstat(m_handle, &opened) != 0 || quint64(opened.st_dev) != m_stamp.device
                          || quint64(opened.st_ino) != m_stamp.inode)) {
        ::close(m_handle);
        m_handle = -1;
    }
    // Putting a written file in place (a rename) moves its change time on: the stamp takes the time it has
    // now that it stands at its path, so that the next look needs no more than one stat.
    if (m_handle >= 0 && opened.st_size == st.st_size && opened.st_mtim.tv_sec == st.st_mtim.tv_sec
        && opened.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
        m_stamp = Stamp::of(opened);
    if (path == m_document->filePath()) {
        if (auto *watch = DocumentFileWatch::shared())
            watch->watch(m_document, path);
    }
}

void DocumentFile::forget()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_path.clear();
    m_linkTarget.clear();
    m_stamp = Stamp();
    m_bytes.clear();
    if (auto *watch = DocumentFileWatch::shared(false))
        watch->unwatch(m_document);
}

void DocumentFile::documentPathChanged(const QString &path)
{
    if (path != m_path)
        forget();
    else if (auto *watch = DocumentFileWatch::shared())
        watch->watch(m_document, m_path);
}

Document::FileOnDisk DocumentFile::look()
{
    using FileOnDisk = Document::FileOnDisk;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString path = m_document->filePath();
        if (path.isEmpty() || path != m_path || !m_stamp.isValid())
            return FileOnDisk::Same; // nothing known to compare with
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        int failed = ::lstat(native.constData(), &st);
        if (failed == 0 && S_ISLNK(st.st_mode)) {
            // A link that was not there, or that leads elsewhere now, is another file put in its place.
            if (linkTarget(path) != m_linkTarget)
                return FileOnDisk::Changed;
            failed = ::stat(native.constData(), &st);
        }
        if (failed != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return FileOnDisk::Same; // cannot tell: writing will say what is wrong
            if (attempt == 0 && followIfMoved())
                continue;
            return FileOnDisk::Gone;
        }
        // The change time moves with every write, and no program can put it back; only times kept to the
        // second leave a rewrite within that second unseen.
        const Stamp now = Stamp::of(st);
        if (now == m_stamp && m_stamp.hasFineTimes())
            return FileOnDisk::Same;
        // In doubt (touched, copied back, written again with the same bytes, times that cannot tell): the
        // bytes decide.
        if (S_ISREG(st.st_mode) && qint64(st.st_size) == m_stamp.size && holdsBytes(native, m_bytes)) {
            if (!(now == m_stamp))
                remember(path, st, m_bytes);
            return FileOnDisk::Same;
        }
        return FileOnDisk::Changed;
    }
    return FileOnDisk::Same;
}

QString DocumentFile::linkTarget(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return QString();
    QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A link that leads nowhere (yet): where it points.
    int depth = 128;
    while (--depth && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

bool DocumentFile::writesThroughLink() const
{
    const QString path = m_document->filePath();
    if (path != m_path)
        return true; // nothing known of the file: a link at its path is followed, as it always was
    return !m_linkTarget.isEmpty() && linkTarget(path) == m_linkTarget;
}

QString DocumentFile::plantedLinkTarget() const
{
    const QString path = m_document->filePath();
    if (path != m_path)
        return QString();
    const QString target = linkTarget(path);
    return target == m_linkTarget ? QString() : target;
}

bool DocumentFile::followIfMoved()
{
    const QString path = m_document->filePath();
    if (path.isEmpty() || path != m_path || m_handle < 0)
        return false;
    // Only a file that left its path is followed: another file put in its place is a change, not a move.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    const QByteArray now = PosixFiles::currentPathOf(m_handle);
    // A new name that is not UTF-8 is not followed: its text would name another file, which saves would hit.
    if (now.isEmpty() || !LocalNames::keepsAsText(now))
        return false;
    const QString moved = QFile::decodeName(now);
    if (moved == path)
        return false;
    m_path = moved;
    m_document->setFileURL(QUrl::fromLocalFile(moved));
    return true;
}

void DocumentFile::ask(Document::FileOnDisk state, bool byItself, std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    m_document->m_autosaveTimer->stop();
    m_asking = true;
    const bool changed = state == Document::FileOnDisk::Changed;
    const QString link = changed ? plantedLinkTarget() : QString();
    const QString name = quoted(m_document->displayName());
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    if (!link.isEmpty()) {
        alert.setMessageText(tr("The file of the document %1 was replaced by a link to %2 since it was opened or "
                                "last saved.").arg(name, quoted(link)));
        alert.setInformativeText(tr("Your changes have not been saved. Keep the version on disk to open the file "
                                    "the link leads to in this window and drop your changes, save your version "
                                    "in place of the link (the file it leads to stays as it is), or save your "
                                    "version in another place."));
    } else if (changed) {
        alert.setMessageText(tr("The file of the document %1 was changed by another application since it was "
                                "opened or last saved.").arg(name));
        alert.setInformativeText(tr("Your changes have not been saved. Keep the version on disk to go back to it "
                                    "and drop your changes, save your version over it, or save your version "
                                    "in another place."));
    } else {
        alert.setMessageText(tr("The file of the document %1 can no longer be found.").arg(name));
        alert.setInformativeText(tr("It was deleted, or moved to another disk, while the document was open, and "
                                    "your changes have not been saved. Save the document again at %1, save "
                                    "it in another place, or close it without saving.")
                                     .arg(quoted(m_document->filePath())));
    }
    if (changed) {
        alert.addButtonWithTitle(tr("Keep Version on Disk"));
        alert.addButtonWithTitle(tr("Save Anyway"));
        alert.addButtonWithTitle(tr("Save As\u2026"));
    } else {
        alert.addButtonWithTitle(tr("Save Again"));
        alert.addButtonWithTitle(tr("Save As\u2026"));
        alert.addButtonWithTitle(tr("Close"));
    }
    // Nobody asked for this save, and the user may be typing: a stray Return or Escape loses nothing.
    if (byItself)
        alert.setDefaultButtonReturn(alert.addButtonWithTitle(tr("Cancel")));
    QPointer<Document> self(m_document);
    alert.beginSheetModalForWindow(m_document->windowForSheet(), [self, changed, link, done](int result) {
        if (!self) {
            done(true);
            return;
        }
        self->m_file->m_asking = false;
        const bool saveHere = changed ? result == AlertSecondButtonReturn : result == AlertFirstButtonReturn;
        const bool saveElsewhere = changed ? result == AlertThirdButtonReturn : result == AlertSecondButtonReturn;
        const bool keepDisk = changed && result == AlertFirstButtonReturn;
        const bool closeIt = !changed && result == AlertThirdButtonReturn;
        QString error;
        if (saveHere) {
            if (self->writeOwnFile(&error))
                done(true);
            else
                self->showSaveError(error, done);
        } else if (saveElsewhere) {
            self->saveThroughPanel(done);
        } else if (keepDisk) {
            if (link.isEmpty() ? self->revertToSaved(&error) : self->adoptFile(link, &error)) {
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
        } else if (closeIt) { // close without saving
            self->close();
            done(true);
        } else { // cancelled: the edits and the file stay as they are, and the next save asks again
            done(false);
        }
    });
}

void DocumentFile::autosaveFailed(const QString &reason)
{
    if (m_autosaveFailureTold)
        return;
    m_autosaveFailureTold = true;
    tellFailedAutosave(reason);
}

void DocumentFile::tellFailedAutosave(const QString &reason)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("The document %1 could not be autosaved.").arg(quoted(m_document->displayName())));
    QString why = reason; // a clause: made a sentence of its own
    if (!why.isEmpty())
        why[0] = why.at(0).toUpper();
    alert.setInformativeText(why + QStringLiteral("\n\n")
                             + tr("Your changes are still in this window. Autosave tries again after your next "
                                  "change; to keep them now, save the document in another place."));
    alert.addButtonWithTitle(tr("OK"));
    alert.addButtonWithTitle(tr("Save As\u2026"));
    QPointer<Document> self(m_document);
    alert.beginSheetModalForWindow(m_document->windowForSheet(), [self](int result) {
        if (self && result == AlertSecondButtonReturn)
            self->saveThroughPanel([](bool) {});
    });
}
