/*
 * Keeps a list of the open documents in step with the shared document controller and routes File
 * menu actions to it. Each list item holds its document, so Close can act on the selected one.
 */
#include "app/MainWindow.h"

#include "platform/Document.h"
#include "platform/DocumentController.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QListWidget>
#include <QMenuBar>
#include <QUrl>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_documents(new QListWidget(this))
{
    setWindowTitle(QStringLiteral("Ombrelock"));
    setCentralWidget(m_documents);
    resize(640, 420);

    DocumentController *controller = DocumentController::sharedDocumentController();
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&New"), QKeySequence::New, controller, [controller] { controller->newDocument(); });
    file->addAction(tr("&Open…"), QKeySequence::Open, this, [this, controller] { controller->openDocument(this); });
    file->addAction(tr("&Close"), QKeySequence::Close, this, &MainWindow::closeSelectedDocument);
    file->addSeparator();
    // Quit asks every document to close and ends the application only when the callback reports
    // that all did; otherwise the window stays.
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, [controller] {
        controller->closeAllDocuments([](bool allClosed) {
            if (allClosed)
                QApplication::quit();
        });
    });

    connect(controller, &DocumentController::documentAdded, this, &MainWindow::refreshDocumentList);
    // Queued: the list is rebuilt on a later event-loop turn, after the code that emitted the
    // removal has returned.
    connect(controller, &DocumentController::documentRemoved, this, &MainWindow::refreshDocumentList,
            Qt::QueuedConnection);
    refreshDocumentList();
}

void MainWindow::openFiles(const QStringList &paths)
{
    // Relative paths are made absolute against the current directory before becoming file URLs.
    for (const QString &path : paths)
        DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), true);
}

void MainWindow::refreshDocumentList()
{
    m_documents->clear();
    const auto documents = DocumentController::sharedDocumentController()->documents();
    for (Document *document : documents) {
        auto *item = new QListWidgetItem(document->displayName(), m_documents);
        item->setData(Qt::UserRole, QVariant::fromValue<QObject *>(document));
        // Every rebuild connects again; UniqueConnection keeps one connection per document instead
        // of one per rebuild.
        connect(document, &Document::displayNameChanged, this, &MainWindow::refreshDocumentList,
                Qt::UniqueConnection);
    }
}

void MainWindow::closeSelectedDocument()
{
    QListWidgetItem *item = m_documents->currentItem();
    if (!item)
        return;
    // qobject_cast yields null unless the stored object is a Document, and then nothing happens.
    // Whether the document actually closes is up to tryClose.
    if (auto *document = qobject_cast<Document *>(item->data(Qt::UserRole).value<QObject *>()))
        document->tryClose();
}
