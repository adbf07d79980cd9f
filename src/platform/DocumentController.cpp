/*
 * Keeps the application's open documents: it makes them through the factory, names untitled ones,
 * opens files and closes them one after another. A document added becomes the controller's child
 * and is removed and deleted later when it emits documentClosed. Opening a file that an open
 * document already holds shows that document again instead of reading the file twice. A refused
 * name, a non-local path, an unknown type or a failed read ends in an alert with no parent window
 * and a completion without a document.
 */
#include "platform/DocumentController.h"

#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/LocalNames.h"
#include "platform/OpenPanel.h"
#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Files are compared by resolved path. When the file does not exist, canonicalFilePath() is empty
// and the absolute path is used instead. A non-local URL gives a null string, which
// documentForURL() treats as no match.
QString canonicalPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    const QFileInfo info(url.toLocalFile());
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

DocumentController *DocumentController::sharedDocumentController()
{
    static QPointer<DocumentController> shared;
    // Through the QPointer, a new controller is made if the previous one was deleted, for instance
    // together with the application object.
    if (!shared)
        shared = new DocumentController(QCoreApplication::instance());
    return shared;
}

DocumentController::DocumentController(QObject *parent) : QObject(parent) {}

void DocumentController::setDocumentFactory(Factory factory)
{
    m_factory = std::move(factory);
}

QList<Document *> DocumentController::documents() const
{
    return m_documents;
}

void DocumentController::saveEditedDocumentsInPlace()
{
    for (Document *document : std::as_const(m_documents)) {
        // Only edited documents that have a file and autosave in place are written; untitled or
        // non-autosaving edits are left for the closing questions. A failure is only logged.
        if (!document->isDocumentEdited() || document->filePath().isEmpty() || !document->autosavesInPlace())
            continue;
        QString error;
        if (!document->save(&error)) // a file changed by someone else, or gone, is not written over
            qWarning("%s", qPrintable(error));
    }
}

void DocumentController::addDocument(Document *document)
{
    // Ignoring a document that is already listed keeps documentClosed connected only once per
    // document.
    if (!document || m_documents.contains(document))
        return;
    m_documents.append(document);
    document->setParent(this);
    connect(document, &Document::documentClosed, this, [this, document] { removeDocument(document); });
    emit documentAdded(document);
}

void DocumentController::removeDocument(Document *document)
{
    if (!m_documents.removeOne(document))
        return;
    // Once disconnected, a second documentClosed from the same document no longer reaches the
    // controller.
    disconnect(document, nullptr, this, nullptr);
    emit documentRemoved(document);
    // Deleted later because removal usually runs inside the document's own documentClosed
    // emission.
    document->deleteLater();
}

bool DocumentController::hasEditedDocuments() const
{
    for (Document *d : m_documents) {
        if (d->isDocumentEdited())
            return true;
    }
    return false;
}

Document *DocumentController::makeDocument(QString *error)
{
    Document *document = m_factory ? m_factory() : nullptr;
    if (!document && error)
        *error = tr("No document could be made.");
    return document;
}

QString DocumentController::nextUntitledName() const
{
    // Matches exactly the translated "Untitled" or "Untitled N". The word is escaped so that its
    // text is matched literally.
    static const QRegularExpression pattern(
        QStringLiteral("^%1(?: (\\d+))?$").arg(QRegularExpression::escape(tr("Untitled"))));
    QList<int> used;
    // Documents with a file are skipped even when their file is named "Untitled". For example,
    // untitled "Untitled" and "Untitled 3" give used {1, 3}, so n stops at 2 and the result is
    // "Untitled 2".
    for (Document *d : m_documents) {
        if (!d->filePath().isEmpty())
            continue;
        const auto match = pattern.match(d->displayName());
        if (match.hasMatch())
            used.append(match.captured(1).isEmpty() ? 1 : match.captured(1).toInt());
    }
    int n = 1;
    while (used.contains(n))
        ++n;
    return n == 1 ? tr("Untitled") : tr("Untitled %1").arg(n);
}

Document *DocumentController::newDocument()
{
    return openUntitledDocumentAndDisplay(true);
}

Document *DocumentController::openUntitledDocumentAndDisplay(bool display, QString *error)
{
    Document *document = makeDocument(error);
    if (!document)
        return nullptr;
    document->setDisplayName(nextUntitledName());
    document->setFileType(document->fileTypeForSaving());
    // A new document starts unedited, whatever setting it up did.
    document->undoManager()->removeAllActions();
    document->updateChangeCount(Document::ChangeCleared);
    addDocument(document);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    return document;
}

Document *DocumentController::documentForURL(const QUrl &url) const
{
    const QString wanted = canonicalPath(url);
    if (wanted.isEmpty())
        return nullptr;
    for (Document *d : m_documents) {
        if (!d->fileURL().isEmpty() && canonicalPath(d->fileURL()) == wanted)
            return d;
    }
    return nullptr;
}

void DocumentController::alertCouldNotOpen(const QString &name, const QString &error)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("The document \u201C%1\u201D could not be opened.").arg(name));
    alert.setInformativeText(error);
    alert.beginSheetModalForWindow(nullptr, [](int) {});
}

void DocumentController::openDocumentWithContentsOfURL(const QUrl &url, bool display, OpenCompletion completion)
{
    // In the completion, the bool is true only when an already open document was returned.
    if (!completion)
        completion = [](Document *, bool, const QString &) {};

    // A name that text cannot hold exactly is never opened: its text names another file, which a save would
    // then write over.
    QString shownPath;
    if (!LocalNames::usable(url, false, &shownPath)) {
        const QString error = LocalNames::refusalInformative({shownPath});
        alertCouldNotOpen(shownPath.section(QLatin1Char('/'), -1), error);
        completion(nullptr, false, error);
        return;
    }

    // Matching is by resolved path, so a link or another spelling of an open file finds that
    // document, which is shown rather than read again.
    if (Document *open = documentForURL(url)) {
        if (display) {
            open->makeWindowControllers();
            open->showWindows();
        }
        completion(open, true, QString());
        return;
    }

    const QString path = url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : QString();
    const QString name = QFileInfo(path).fileName();
    QString error;
    Document *document = nullptr;
    const QString type = Document::typeForFileName(path);
    // The checks run in order: non-local path, unknown extension, no document from the factory,
    // then the read. The first failure leaves its text in error.
    if (path.isEmpty()) {
        error = tr("Only local files can be opened.");
    } else if (type.isNull()) {
        error = tr("The file \u201C%1\u201D is not of a kind this application can open.").arg(name);
    } else if ((document = makeDocument(&error))) {
        const QUrl fileURL = QUrl::fromLocalFile(path);
        if (document->readFromURL(fileURL, type, &error)) {
            document->setFileURL(fileURL);
            document->setFileType(type);
            // Whatever reading did is the saved state.
            document->undoManager()->removeAllActions();
            document->updateChangeCount(Document::ChangeCleared);
        } else {
            // Later, not now: the refusing reader may have queued work (its own alert) on the document.
            document->deleteLater();
            // A document that failed to read is never added to the list and is never shown.
            document = nullptr;
        }
    }

    if (!document) {
        // An empty error gets no alert, for a reader that refused with its own alert or none.
        if (!error.isEmpty())
            alertCouldNotOpen(name, error);
        completion(nullptr, false, error);
        return;
    }

    addDocument(document);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    completion(document, false, QString());
}

void DocumentController::openDocument(QWidget *window)
{
    OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes(Document::readableFileExtensions());
    QPointer<DocumentController> self(this);
    // The QPointer drops the answer if the controller was deleted while the panel was up. Each
    // chosen file opens on its own, so one failure does not stop the others.
    panel.beginSheetModalForWindow(window, [self](int result, QList<QUrl> urls) {
        if (!self || result != OpenPanel::ModalResponseOK)
            return;
        for (const QUrl &url : urls)
            self->openDocumentWithContentsOfURL(url, true);
    });
}

void DocumentController::closeAllDocuments(std::function<void(bool)> done)
{
    // A snapshot taken as QPointers, so a document deleted meanwhile is skipped instead of
    // dereferenced.
    QList<QPointer<Document>> queue;
    for (Document *d : m_documents)
        queue.append(d);
    closeNext(std::move(queue), std::move(done));
}

void DocumentController::closeNext(QList<QPointer<Document>> queue, std::function<void(bool)> done)
{
    while (!queue.isEmpty() && !queue.first())
        queue.removeFirst();
    if (queue.isEmpty()) {
        if (done)
            done(true);
        return;
    }
    Document *next = queue.takeFirst();
    QPointer<DocumentController> self(this);
    // Each document's answer arrives later, so the next close starts from its callback. The first
    // refusal stops the run with done(false) and leaves the remaining documents open.
    next->tryClose([self, queue, done](bool closed) {
        if (!closed || !self) {
            if (done)
                done(false);
            return;
        }
        self->closeNext(queue, done);
    });
}
