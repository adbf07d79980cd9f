/*
 * Shows a small start window with New, Open, Preferences and Quit while no document window is
 * visible, and hides it once one is. After startFollowingDocuments is called, it watches the
 * document controller's additions and removals and filters the Show, Hide and Destroy events of
 * each document's window. All of these only schedule an update, and the updates pending in one
 * event-loop turn collapse into one visibility check. Closing the window asks all documents to
 * close and quits once they have.
 */
#include "app/StartWindow.h"

#include "app/AppResources.h"
#include "app/WindowPlacement.h"
#include "app/ZVAppDelegateBase.h"
#include "platform/ApplicationMenu.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

StartWindow::StartWindow(ZVAppDelegateBase *delegate, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("startWindow"));
    setWindowTitle(QStringLiteral("Ombrelock"));
    DocumentController *controller = DocumentController::sharedDocumentController();

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&New Document"), QKeySequence::New, controller, [controller] { controller->newDocument(); });
    file->addAction(tr("&Open\u2026"), QKeySequence::Open, this, [controller] { controller->openDocument(nullptr); });

    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(36, 24, 36, 24);
    layout->setSpacing(6);
    auto *icon = new QLabel(body);
    // An unknown image name gives a null icon, whose pixmap is null, so the label then shows
    // nothing.
    icon->setPixmap(AppResources::imageNamed(QStringLiteral("ombrelock")).pixmap(80, 80));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto *name = new QLabel(QStringLiteral("Ombrelock"), body);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto *hint = new QLabel(tr("Encrypt batches of files into password-protected archives, and restore them."), body);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);
    layout->addSpacing(14);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    auto addButton = [&](const QString &name, const QString &title, const QString &themeIcon, int row, int column) {
        auto *button = new QPushButton(QIcon::fromTheme(themeIcon), title, body);
        button->setObjectName(name);
        button->setMinimumHeight(34);
        button->setAutoDefault(false);
        grid->addWidget(button, row, column);
        return button;
    };
    QPushButton *newButton = addButton(QStringLiteral("newDocument"), tr("New Document"), QStringLiteral("document-new"), 0, 0);
    QPushButton *openButton = addButton(QStringLiteral("openDocument"), tr("Open\u2026"), QStringLiteral("document-open"), 0, 1);
    QPushButton *prefButton = addButton(QStringLiteral("preferences"), tr("Preferences\u2026"), QStringLiteral("preferences-system"), 1, 0);
    QPushButton *quitButton = addButton(QStringLiteral("quit"), tr("Quit"), QStringLiteral("application-exit"), 1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    setCentralWidget(body);

    connect(newButton, &QPushButton::clicked, controller, [controller] { controller->newDocument(); });
    connect(openButton, &QPushButton::clicked, controller, [controller] { controller->openDocument(nullptr); });
    if (delegate)
        connect(prefButton, &QPushButton::clicked, delegate, [delegate, prefButton] { delegate->openPreferences(prefButton); });
    connect(quitButton, &QPushButton::clicked, this, &QWidget::close);
    // expandedTo takes the larger value in each dimension: a hint of 380 by 300 becomes 420 by
    // 300, while 460 by 300 stays as it is.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

bool StartWindow::anyDocumentWindowVisible()
{
    const QList<Document *> documents = DocumentController::sharedDocumentController()->documents();
    for (Document *document : documents) {
        // A document without a window counts as not visible.
        if (document->window() && document->window()->isVisible())
            return true;
    }
    return false;
}

void StartWindow::startFollowingDocuments()
{
    // The flag makes later calls do nothing, so the connections below are made only once.
    if (m_following)
        return;
    m_following = true;
    // The application's menus exist once launching has registered them.
    ApplicationMenu::populate(menuBar(), this);
    DocumentController *controller = DocumentController::sharedDocumentController();
    // Later, not at once: a document's window is made and shown after the document is added.
    connect(controller, &DocumentController::documentAdded, this, [this](Document *document) {
        watchDocument(document);
        scheduleUpdate();
    });
    connect(controller, &DocumentController::documentRemoved, this, &StartWindow::scheduleUpdate);
    // Documents opened before following began are watched too, and the first check runs at once.
    for (Document *document : controller->documents())
        watchDocument(document);
    updateVisibility();
}

void StartWindow::watchDocument(Document *document)
{
    // The QPointer becomes null if the document is destroyed before the queued call runs, which
    // then does nothing.
    QPointer<Document> watched(document);
    QMetaObject::invokeMethod(
        this,
        [this, watched] {
            if (watched && watched->window())
                watched->window()->installEventFilter(this);
        },
        Qt::QueuedConnection);
}

bool StartWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Destroy:
        // The filter sits on document windows, so any of them appearing, hiding or being destroyed
        // may change whether this window should show.
        scheduleUpdate();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void StartWindow::scheduleUpdate()
{
    // Several events in one turn, such as a document window hiding, being destroyed and its
    // document being removed, lead to a single updateVisibility.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the check, so events raised while checking schedule a fresh one.
            m_updateScheduled = false;
            updateVisibility();
        },
        Qt::QueuedConnection);
}

void StartWindow::updateVisibility()
{
    if (anyDocumentWindowVisible()) {
        hide();
    } else if (!isVisible()) {
        // Centred and raised only when it reappears; a window already shown is left where the user
        // put it.
        centreOnScreen(this);
        show();
        raise();
    }
}

void StartWindow::closeEvent(QCloseEvent *event)
{
    // The last way back into the application: closing it ends the application, once every document agrees.
    event->ignore();
    // The event was ignored so the window stays open if a document refuses to close. The
    // application quits only from this callback, when every document has closed.
    DocumentController::sharedDocumentController()->closeAllDocuments([](bool allClosed) {
        if (allClosed)
            QApplication::quit();
    });
}
