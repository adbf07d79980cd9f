#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class Document;
class QWidget;

// Keeps the open documents of the application: makes new ones, opens files (from the Open panel, the
// command line or a start-up setting) and lets closed ones go. One shared instance for the process.
//
// The controller owns the documents it made or was given with addDocument(); a document leaves when it
// closes (Document::close) or through removeDocument(), and is then deleted later.
//
// Opening a file: the type comes from the file name (Document::typeForFileName); the document is made by
// the factory and reads the file. A document whose reading fails opens no window and is deleted. When the
// failure came with an error text, an alert naming the file shows it; a refusal without a text (the
// document showed its own alert, or none) adds nothing. A file that is already open is not read again:
// its document comes back with alreadyOpen = true.
//
// Main thread only.
class DocumentController : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<Document *()>;
    // Called once per request: the document (null on failure), whether it was open already, and the
    // error text (null when there was none).
    using OpenCompletion = std::function<void(Document *document, bool alreadyOpen, const QString &error)>;

    static DocumentController *sharedDocumentController();

    void setDocumentFactory(Factory factory);

    QList<Document *> documents() const;
    void addDocument(Document *document);
    // Takes a document out of the list and deletes it later; it is not closed first.
    void removeDocument(Document *document);
    bool hasEditedDocuments() const;
    // Saves, without asking anything, every edited document that autosaves in place and whose file is still
    // the one it read or last wrote (as autosave would); the others are left as they are. For the end of the
    // program by a signal, where nobody can be asked.
    void saveEditedDocumentsInPlace();

    // A new untitled document ("Untitled", "Untitled 2", ...), with its window made and shown.
    Document *newDocument();
    Document *openUntitledDocumentAndDisplay(bool display, QString *error = nullptr);

    // A file whose name text cannot hold exactly (not UTF-8) is refused with an alert that names it.
    void openDocumentWithContentsOfURL(const QUrl &url, bool display, OpenCompletion completion = {});
    // Shows the Open panel: as a sheet on `window`, or application-modal without one. Every chosen file
    // opens with its window.
    void openDocument(QWidget *window = nullptr);
    // The open document of a file (compared by canonical path), or null.
    Document *documentForURL(const QUrl &url) const;

    // The name for the next untitled document: the lowest number not in use.
    QString nextUntitledName() const;

    // Asks every document in turn (canClose) and closes those that may close; done(true) when all closed.
    void closeAllDocuments(std::function<void(bool allClosed)> done = {});

signals:
    void documentAdded(Document *document);
    void documentRemoved(Document *document);

private:
    explicit DocumentController(QObject *parent = nullptr);
    Document *makeDocument(QString *error);
    void alertCouldNotOpen(const QString &name, const QString &error);
    void closeNext(QList<QPointer<Document>> queue, std::function<void(bool)> done);

    Factory m_factory;
    QList<Document *> m_documents;
};
