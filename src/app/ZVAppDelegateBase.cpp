/*
 * Implements the application delegate, the one registered object that finishes launching, builds
 * the application and Help menus for each menu bar, opens the About and preferences windows, and
 * carries out the start-up action chosen in the preferences. Launching opens any given files, and
 * otherwise possibly an untitled document, through the shared document controller; the menus are
 * installed by handing a builder to ApplicationMenu. The start-up document is kept as a bookmark
 * in user defaults. Resolving, renewing, checking and opening it go through startupDocProblem and
 * the security-scoped access calls, and the results reach the preferences through two properties
 * whose setters signal only on real changes.
 */
#include "app/ZVAppDelegateBase.h"

#include "app/AppResources.h"
#include "app/WindowPlacement.h"
#include "app/ZVAboutBox.h"
#include "app/ZVPrefToolbarDelegate.h"
#include "crypto/ZVBookmark.h"
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/ApplicationMenu.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/KeyedArchive.h"
#include "platform/LocalNames.h"
#include "platform/OpenPanel.h"
#include "platform/PosixFiles.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "ui_support/AppSettings.h"
#include "ui_support/ValueTransformers.h"
#include "ui_support/ZVAppSupportUtility.h"
#include "update/ZVPhoneHome.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// This holds the registered delegate in a QPointer, so applicationDelegate answers null once the
// object is destroyed. The constructor assigns it, so the last delegate made is the one answered.
QPointer<ZVAppDelegateBase> &sharedDelegate()
{
    static QPointer<ZVAppDelegateBase> delegate;
    return delegate;
}

// Actions whose target is the delegate carry this property, so that validation finds them.
const char *const kDelegateTarget = "ombrelockDelegateItem";

// Shows a window and brings it to the front; centred when it was not visible.
void showCentredOnce(QWidget *window)
{
    if (!window->isVisible())
        centreOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}

QUrl resolveStoredStartupBookmark(bool *isStale)
{
    *isStale = false;
    // isStale is cleared first, so callers read false whenever urlForBookmark leaves it untouched.
    const QByteArray data =
        UserDefaults::standardUserDefaults()->dataForKey(ZVAppDelegateBase::StartupSelectedDocBookmarkKey);
    return ZVBookmark::urlForBookmark(data, isStale);
}

void storeStartupBookmark(const QByteArray &bookmark)
{
    // An absent bookmark removes the key; empty data (a cleared choice) stays stored.
    UserDefaults::standardUserDefaults()->setObject(bookmark.isNull() ? QVariant() : QVariant(bookmark),
                                                     ZVAppDelegateBase::StartupSelectedDocBookmarkKey);
}

} // namespace

// The message starts as empty but not null, and the start-up document counts as specified until a
// check or a choice says otherwise.
ZVAppDelegateBase::ZVAppDelegateBase(QObject *parent)
    : QObject(parent)
    , m_appName(QStringLiteral("Ombrelock"))
    , m_vendorName(QStringLiteral("Haldenworks - Morvane"))
    , m_releaseString(ZVAppSupportUtility::calcReleaseString(20502))
    , m_StartupDocPathMessageString(QLatin1String(""))
    , m_StartupDocSpecified(true)
{
    // Registration happens at construction, so applicationDelegate works from here on, including
    // for the About box.
    sharedDelegate() = this;
    ValueTransformer::setValueTransformer(new ZVValueNotEqualToRef(0), QStringLiteral("valueNot0"));
}

ZVAppDelegateBase::~ZVAppDelegateBase() = default;

ZVAppDelegateBase *ZVAppDelegateBase::applicationDelegate()
{
    return sharedDelegate();
}

// ---- launch sequence ----

void ZVAppDelegateBase::finishLaunching(const QStringList &paths)
{
    QList<QByteArray> nativePaths;
    for (const QString &path : paths)
        nativePaths.append(QFile::encodeName(path));
    finishLaunchingWithNativePaths(nativePaths);
}

void ZVAppDelegateBase::finishLaunchingWithNativePaths(const QList<QByteArray> &nativePaths)
{
    // This runs first, so the menu builder is in place before any document below is opened.
    applicationWillFinishLaunching();
    DocumentController *controller = DocumentController::sharedDocumentController();
    // The URLs keep the bytes: a name that is not UTF-8 is refused by its own name, not looked for as another.
    for (const QByteArray &path : nativePaths)
        controller->openDocumentWithContentsOfURL(LocalNames::fileURL(path), true);
    // An untitled document is made only when no path was given and the start-up action tag is 0.
    // When files are given, the start-up action is not consulted here.
    if (nativePaths.isEmpty() && applicationShouldOpenUntitledFile(qApp))
        controller->newDocument();
    applicationDidFinishLaunching();
}

void ZVAppDelegateBase::applicationWillFinishLaunching()
{
    adjustBeforeFinishingLaunching();
}

void ZVAppDelegateBase::applicationDidFinishLaunching() {}

bool ZVAppDelegateBase::applicationShouldOpenUntitledFile(QObject *)
{
    // This is the same tag that executeDocumentStartupAsInPref switches on, where 0 is its
    // new-document case.
    return UserDefaults::standardUserDefaults()->integerForKey(StartupActionTagKey) == 0;
}

void ZVAppDelegateBase::checkForLastReleaseAvailable(QObject *sender)
{
    ZVPhoneHome::sharedPhoneHome()->checkForLastReleaseAvailableWithNotify(sender);
}

// ---- links ----

void ZVAppDelegateBase::visitUs(QObject *sender) { ZVAppSupportUtility::visitUs(sender); }
// webSite and visitUs, visitTwitter and twitter, and emailSupport and emailUs each reach the same
// utility call. The Help menu uses webSite, visitTwitter and emailSupport.
void ZVAppDelegateBase::webSite(QObject *sender) { ZVAppSupportUtility::visitUs(sender); }
void ZVAppDelegateBase::visitAppUrl(QObject *sender) { ZVAppSupportUtility::visitAppUrl(sender); }
void ZVAppDelegateBase::twitter(QObject *sender) { ZVAppSupportUtility::visitTwitter(sender); }
void ZVAppDelegateBase::visitTwitter(QObject *sender) { ZVAppSupportUtility::visitTwitter(sender); }
void ZVAppDelegateBase::emailUs(QObject *sender) { ZVAppSupportUtility::emailUs(sender); }
void ZVAppDelegateBase::emailSupport(QObject *sender) { ZVAppSupportUtility::emailUs(sender); }
void ZVAppDelegateBase::openAppStorePage(QObject *) {}
void ZVAppDelegateBase::openAppStoreList(QObject *) {}
void ZVAppDelegateBase::appendMasHelp(QObject *) {}

QString ZVAppDelegateBase::getAppStantment() const
{
    // This is the same text that the About box's constructor sets as its default, but the About
    // box does not read it from here.
    return QStringLiteral("The multipurpose encryption tool");
}

void ZVAppDelegateBase::openAbout(QObject *sender)
{
    ZVAboutBox::sharedAboutBox()->openAboutBox(sender);
}

// ---- preferences window ----

QWidget *ZVAppDelegateBase::prefWindow() const
{
    return m_prefWindow;
}

void ZVAppDelegateBase::setPrefWindow(QWidget *window)
{
    m_prefWindow = window;
}

void ZVAppDelegateBase::openPreferences(QObject *)
{
    // This does nothing until setPrefWindow has supplied a window.
    if (!m_prefWindow)
        return;
    m_prefWindow->setProperty("excludedFromWindowsMenu", true);
    showCentredOnce(m_prefWindow);
}

void ZVAppDelegateBase::openPreferencesAtSenderTagTab(QObject *sender)
{
    // The sender's dynamic "tag" property picks the tab. A null sender, or one without the
    // property, gives tab 0.
    openPreferencesAtTab(sender ? sender->property("tag").toInt() : 0);
}

void ZVAppDelegateBase::openPreferencesAtTab(int index)
{
    if (!m_prefWindow)
        return;
    showCentredOnce(m_prefWindow);
    // The tab is chosen after the window is shown. A window with no toolbar delegate is only
    // shown.
    if (ZVPrefToolbarDelegate *toolbarDelegate = ZVPrefToolbarDelegate::delegateOfWindow(m_prefWindow))
        toolbarDelegate->SetPanelTab(index);
}

// ---- menus ----

void ZVAppDelegateBase::adjustBeforeFinishingLaunching()
{
    // The builder can outlive the delegate; through the guarded copy, later calls then do nothing.
    QPointer<ZVAppDelegateBase> self(this);
    ApplicationMenu::setBuilder([self](QMenuBar *bar, QWidget *window) {
        if (self)
            self->buildApplicationMenus(bar, window);
    });
    if (m_prefWindow)
        m_prefWindow->setProperty("excludedFromWindowsMenu", true);
}

void ZVAppDelegateBase::insertSoftwareUpdateItem(QMenu *applicationMenu)
{
    auto *item = new QAction(QStringLiteral("&") + SoftwareUpdateTitle, applicationMenu);
    item->setObjectName(QStringLiteral("softwareUpdateItem"));
    item->setProperty(kDelegateTarget, true);
    item->setMenuRole(QAction::NoRole);
    connect(item, &QAction::triggered, this, [this, item] { checkForLastReleaseAvailable(item); });
    const QList<QAction *> items = applicationMenu->actions();
    // At build time the menu holds About, a separator, Preferences, a separator and Quit, so
    // items.at(1) is the first separator and the update item lands between About and that
    // separator. With fewer than two items, it is appended.
    applicationMenu->insertAction(items.size() > 1 ? items.at(1) : nullptr, item);
}

void ZVAppDelegateBase::buildApplicationMenus(QMenuBar *bar, QWidget *window)
{
    if (!bar)
        return;
    QPointer<ZVAppDelegateBase> self(this);
    // Each item is marked for validation, given no menu role so Qt will not move it by its title,
    // and connected with its menu as context. The guarded delegate is checked at each trigger
    // because the menu can outlive it.
    auto addItem = [self](QMenu *menu, const QString &title, void (ZVAppDelegateBase::*action)(QObject *)) {
        QAction *item = menu->addAction(title);
        item->setProperty(kDelegateTarget, true);
        item->setMenuRole(QAction::NoRole);
        QObject::connect(item, &QAction::triggered, menu, [self, item, action] {
            if (self)
                (self.data()->*action)(item);
        });
        return item;
    };

    // The application menu comes first, as the first item of a main menu. Every item has a mnemonic of its
    // own within its menu.
    auto *applicationMenu = new QMenu(QStringLiteral("&") + m_appName, bar);
    applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    addItem(applicationMenu, tr("&About %1").arg(m_appName), &ZVAppDelegateBase::openAbout);
    applicationMenu->addSeparator();
    QAction *preferences = addItem(applicationMenu, tr("&Preferences\u2026"), &ZVAppDelegateBase::openPreferences);
    // Most Linux desktops define no standard key for preferences; Ctrl+, is the common choice.
    preferences->setShortcut(QKeySequence::keyBindings(QKeySequence::Preferences).value(
        0, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    applicationMenu->addSeparator();
    // Quit is built by hand because it calls no delegate method, but it still carries the marker
    // so that validation reaches it.
    QAction *quit = applicationMenu->addAction(tr("&Quit %1").arg(m_appName));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::NoRole);
    quit->setProperty(kDelegateTarget, true);
    connect(quit, &QAction::triggered, applicationMenu, [] {
        // The application quits only when every document agreed to close; if any close is
        // cancelled, it keeps running.
        DocumentController::sharedDocumentController()->closeAllDocuments([](bool allClosed) {
            if (allClosed)
                QApplication::quit();
        });
    });
    insertSoftwareUpdateItem(applicationMenu);
    const QList<QAction *> existing = bar->actions();
    // The application menu goes before any menu already in the bar, or becomes the only one on an
    // empty bar.
    bar->insertMenu(existing.isEmpty() ? nullptr : existing.first(), applicationMenu);

    auto *help = bar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *guide = addItem(help, tr("%1 &User Guide").arg(m_appName), &ZVAppDelegateBase::openUserGuide);
    guide->setObjectName(QStringLiteral("userGuideItem"));
    guide->setShortcut(QKeySequence::HelpContents);
    // The links are the packager's settings: an item whose address this build does not name is not shown.
    struct Link {
        QString address;
        QString title;
        void (ZVAppDelegateBase::*action)(QObject *);
        bool separatorBefore;
    };
    const Link links[] = {
        {AppSettings::productPage(), tr("%1 &Web Page").arg(m_appName), &ZVAppDelegateBase::visitAppUrl, true},
        {AppSettings::makerWebSite(), tr("%1 Web &Site").arg(m_vendorName), &ZVAppDelegateBase::webSite, false},
        {AppSettings::socialPage(), tr("%1 on Social &Media").arg(m_appName), &ZVAppDelegateBase::visitTwitter, false},
        {AppSettings::supportMailAddress(), tr("&Email Support\u2026"), &ZVAppDelegateBase::emailSupport, true},
    };
    // A wanted separator carries past skipped links. If the product page is unset but the maker
    // site is set, the site item still gets the separator, and an unset support address leaves no
    // trailing separator.
    bool separatorDue = false;
    for (const Link &link : links) {
        separatorDue = separatorDue || link.separatorBefore;
        if (link.address.isEmpty())
            continue;
        if (separatorDue)
            help->addSeparator();
        separatorDue = false;
        addItem(help, link.title, link.action);
    }

    for (QMenu *menu : {applicationMenu, help}) {
        // Validation reruns each time the menu is about to open, and only on marked actions. The
        // base validateMenuItem answers true, so here every marked item is enabled.
        connect(menu, &QMenu::aboutToShow, menu, [self, menu] {
            if (!self)
                return;
            for (QAction *item : menu->actions()) {
                if (item->property(kDelegateTarget).toBool())
                    item->setEnabled(self->validateMenuItem(item));
            }
        });
    }
    Q_UNUSED(window);
}

bool ZVAppDelegateBase::validateMenuItem(QAction *) const
{
    return true;
}

// ---- start-up action ----

void ZVAppDelegateBase::executeDocumentStartupAsInPref(QObject *)
{
    DocumentController *controller = DocumentController::sharedDocumentController();
    // Tag 0 makes a new document and tag 1 shows the Open panel, both after m_startupDelay
    // milliseconds and only if nothing has opened by then. Tag 2 shows the panel at once, tag 3
    // opens the chosen start-up document, and any other value does nothing.
    switch (UserDefaults::standardUserDefaults()->integerForKey(StartupActionTagKey)) {
    case 0:
        QTimer::singleShot(m_startupDelay, this, [this] { newDocIfNoDocOpened(nullptr); });
        break;
    case 1:
        QTimer::singleShot(m_startupDelay, this, [this] { openDialogIfNoDocOpened(nullptr); });
        break;
    case 2:
        controller->openDocument(nullptr);
        break;
    case 3:
        openStartupDocumentAtLaunch();
        break;
    default:
        break;
    }
}

void ZVAppDelegateBase::newDocIfNoDocOpened(QObject *)
{
    DocumentController *controller = DocumentController::sharedDocumentController();
    // This is skipped while a document is already open or m_documentIsOpening is set, so a file
    // opened at launch is not joined by an untitled one.
    if (!controller->documents().isEmpty() || m_documentIsOpening)
        return;
    controller->newDocument();
}

void ZVAppDelegateBase::openDialogIfNoDocOpened(QObject *)
{
    DocumentController *controller = DocumentController::sharedDocumentController();
    if (!controller->documents().isEmpty() || m_documentIsOpening)
        return;
    controller->openDocument(nullptr);
}

bool ZVAppDelegateBase::startAccessingSecurityScopedResource(const QUrl &url)
{
    return ZVBookmark::startAccessingSecurityScopedResource(url);
}

void ZVAppDelegateBase::stopAccessingSecurityScopedResource(const QUrl &url)
{
    ZVBookmark::stopAccessingSecurityScopedResource(url);
}

// Replaces a stale start-up bookmark with a fresh one; answers what the fresh one resolves to.
QUrl ZVAppDelegateBase::renewStartupBookmark(const QUrl &url)
{
    // Access is started only to make the bookmark, and stopped only when it was actually granted.
    const bool accessing = startAccessingSecurityScopedResource(url);
    const QByteArray renewed = ZVBookmark::bookmarkForURL_RW(url);
    if (accessing)
        stopAccessingSecurityScopedResource(url);
    storeStartupBookmark(renewed);
    setStartupDocPathMessageString(MessageBookmarkRenewed);
    bool stale = false;
    // An empty renewal yields an empty URL, which the callers treat as no document. The stale flag
    // from this second resolve is not used.
    return renewed.isEmpty() ? QUrl() : ZVBookmark::urlForBookmark(renewed, &stale);
}

// Opens with its window; access lasts until the document controller is done with the file.
void ZVAppDelegateBase::openStartupURL(const QUrl &url)
{
    QPointer<ZVAppDelegateBase> self(this);
    // The caller must already have started access on url. The completion ends that access whatever
    // the outcome, using ZVBookmark directly if the delegate is gone, so each start is matched by
    // one stop.
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        url, true, [self, url](Document *, bool, const QString &) {
            if (self)
                self->stopAccessingSecurityScopedResource(url);
            else
                ZVBookmark::stopAccessingSecurityScopedResource(url);
        });
}

void ZVAppDelegateBase::showStartupAlert(const QString &message, const QString &information)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(message);
    alert.setInformativeText(information);
    alert.addButtonWithTitle(tr("Open Preferences"));
    alert.addButtonWithTitle(tr("Cancel"));
    // Only the first button, Open Preferences, leads anywhere; any other answer just closes the
    // alert.
    if (alert.runModal() == AlertFirstButtonReturn)
        openPreferences(this);
}

void ZVAppDelegateBase::openStartupDocumentAtLaunch()
{
    bool stale = false;
    QUrl url = resolveStoredStartupBookmark(&stale);
    if (url.isEmpty() || url.toLocalFile().isEmpty()) {
        // Shown once launching is over, after the update checker has started.
        QPointer<ZVAppDelegateBase> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                self->setStartupDocPathMessageString(MessageSelectOrChange);
                // Marks that no document is chosen, alongside the select-or-change message.
                self->setStartupDocSpecified(false);
                self->showStartupAlert(
                    QStringLiteral("Preference was set to open at startup a document without specifying it"),
                    QStringLiteral("You can fix the problem in the preferences"));
            },
            Qt::QueuedConnection);
        return;
    }
    // A stale bookmark is renewed before use, and the renewed URL replaces the one first resolved.
    if (stale)
        url = renewStartupBookmark(url);
    if (!url.isEmpty() && startAccessingSecurityScopedResource(url)) {
        // A document that has become unreadable since it was chosen (damaged, replaced, grown too large)
        // is named, with the reason, in an alert that leads to the preferences.
        const QString problem = startupDocProblem(url.toLocalFile());
        if (problem.isEmpty()) {
            openStartupURL(url);
            return;
        }
        // Access is released here because the file will not be opened, so nothing else would end
        // it.
        stopAccessingSecurityScopedResource(url);
        setStartupDocPathMessageString(MessageNotValid);
        setStartupDocSpecified(true);
        showStartupAlert(tr("The document \u201C%1\u201D selected to be opened at startup cannot be opened")
                             .arg(QFileInfo(url.toLocalFile()).fileName()),
                         problem + QLatin1Char(' ')
                             + tr("It must be selected in the preferences or the startup action must be changed"));
        return;
    }
    // Modal here: the update checker starts only once it is answered.
    setStartupDocPathMessageString(MessageNotValid);
    setStartupDocSpecified(true);
    showStartupAlert(
        QStringLiteral("The system is negating the access to the document selected to be opened at startup"),
        QStringLiteral("It must be selected in the preferences or the startup action must be changed"));
}

// ---- user guide ----

QString ZVAppDelegateBase::getUserGuideName() const
{
    return QStringLiteral("%1 User Guide").arg(QStringLiteral("Ombrelock"));
}

void ZVAppDelegateBase::openUserGuide(QObject *)
{
    // If no guide PDF is found among the resources, nothing happens.
    const QString path = AppResources::pathForResource(getUserGuideName(), QStringLiteral("pdf"));
    if (!path.isEmpty())
        Workspace::openFile(path);
}

// ---- start-up document ----

void ZVAppDelegateBase::UseFrontDocumentAsStartupDoc(QObject *) {}

void ZVAppDelegateBase::showInFinderStartupDoc(QObject *)
{
    bool stale = false;
    QUrl url = resolveStoredStartupBookmark(&stale);
    if (stale)
        url = renewStartupBookmark(url);
    const QString path = url.toLocalFile();
    // The file is revealed only if it still exists at the resolved path.
    if (!path.isEmpty() && QFileInfo::exists(path))
        Workspace::selectFile(path, QLatin1String(""));
}

void ZVAppDelegateBase::testOpenStartupDoc(QObject *)
{
    bool stale = false;
    const QUrl url = resolveStoredStartupBookmark(&stale);
    if (stale)
        renewStartupBookmark(url); // goes on with the URL resolved first
    if (url.toLocalFile().isEmpty())
        setStartupDocPathMessageString(MessageSelectOrChange);
    if (url.isEmpty() || !startAccessingSecurityScopedResource(url))
        return;
    openStartupURL(url);
}

QStringList ZVAppDelegateBase::allowedStartupDocExtensions() const
{
    // An empty text in the list allows any name, and this list holds only that entry.
    return {QLatin1String("")};
}

QString ZVAppDelegateBase::startupDocProblem(const QString &path) const
{
    // A path holding a NUL character cannot be passed whole to the POSIX calls below, so it is
    // refused with the same message as an empty path.
    if (path.isEmpty() || path.contains(QChar(0)))
        return tr("It is not a local file.");

    // The name first: one of the allowed extensions (the empty text allows any name).
    const QString suffix = QFileInfo(path).suffix();
    QStringList extensions = allowedStartupDocExtensions();
    const bool anyName = std::any_of(extensions.begin(), extensions.end(),
                                     [](const QString &extension) { return extension.isEmpty(); });
    extensions.removeAll(QLatin1String(""));
    // For a list such as "abc" and "def", a file named "x.ABC" passes because the comparison
    // ignores case, while "x.txt" gets "…ends in “.abc” or “.def”."
    if (!anyName && std::none_of(extensions.begin(), extensions.end(), [&suffix](const QString &extension) {
            return suffix.compare(extension, Qt::CaseInsensitive) == 0;
        }))
        return tr("Choose a document whose name ends in \u201C.%1\u201D.")
            .arg(extensions.join(QStringLiteral("\u201D or \u201C.")));

    // Then the file, read as a document is read: a regular file (a link to one will do), opened without
    // blocking and examined on the descriptor, and no more of it than a document may hold.
    struct stat st {};
    int openError = 0;
    const int fd = PosixFiles::openRegularFile(QFile::encodeName(path), &st, &openError);
    // A failed open that sets no error is taken as the path not naming a regular file.
    if (fd < 0 && openError == 0)
        return tr("It is not a regular file.");
    if (fd < 0)
        return tr("It cannot be read: %1.").arg(QString::fromLocal8Bit(std::strerror(openError)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const qint64 limit = Document::maximumDocumentFileSize();
    const QString tooLarge =
        tr("It is too large: larger than %1, more than any document holds.").arg(QLocale().formattedDataSize(limit));
    // The size from stat is tested before reading, and again on the bytes read, since the file can
    // grow between the two.
    if (qint64(st.st_size) > limit)
        return tooLarge;
    bool readOk = false;
    const QByteArray data = PosixFiles::readAtMost(fd, qint64(st.st_size), limit, &readOk);
    if (!readOk)
        return tr("It cannot be read: %1.").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (data.size() > limit)
        return tooLarge;

    // Last the content. Only a document file opens as a document (an archive is refused by the reader).
    // A newer release's file is told apart before the reader sees it: the reader would answer it with an
    // alert of its own.
    const QString notADocument = tr("It is not an %1 document or is damaged.").arg(m_appName);
    if (Document::typeForFileName(path) != Document::DocumentTypeName)
        return notADocument;
    const QVariant root = KeyedArchive::unarchiveObjectWithData(data);
    const QVariant version = root.toMap().value(MyDocument::kDocVersion);
    const QList<int> numbers{QMetaType::Bool,      QMetaType::Int,    QMetaType::UInt, QMetaType::LongLong,
                             QMetaType::ULongLong, QMetaType::Double, QMetaType::Float};
    // Only a map whose version is numeric, including a bool, is compared. With kDocumentVersion at
    // 5, a stored version of 7 gives the newer-release message. Anything else falls through to the
    // full read.
    if (root.metaType().id() == QMetaType::QVariantMap && numbers.contains(version.metaType().id())
        && version.toULongLong() > MyDocument::kDocumentVersion)
        return tr("It was made by a newer release of %1.").arg(m_appName);
    MyDocument document;
    QString readError;
    // A full read is the final test; its error text is dropped for the generic message.
    if (!document.readFromData(data, Document::DocumentTypeName, &readError))
        return notADocument;
    return QString();
}

bool ZVAppDelegateBase::isAllowedStartupDoc(const QString &path) const
{
    return startupDocProblem(path).isEmpty();
}

void ZVAppDelegateBase::selectStartupDoc(QObject *)
{
    OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(false);
    QStringList extensions = allowedStartupDocExtensions();
    extensions.removeAll(QString()); // the empty text: any file
    extensions.removeAll(QLatin1String(""));
    panel.setAllowedFileTypes(extensions);
    panel.setPrompt(tr("Select"));
    QPointer<ZVAppDelegateBase> self(this);
    // The panel is a sheet on the preferences window. The guarded pointer covers a delegate that
    // is destroyed before the panel answers.
    panel.beginSheetModalForWindow(m_prefWindow, [self](int result, QList<QUrl> urls) {
        if (!self || result != OpenPanel::ModalResponseOK || urls.isEmpty())
            return;
        // The file dialog takes any path typed into it, whatever its filter shows: what is not a document
        // is refused here, and the choice stays as it was.
        const QString path = urls.constLast().toLocalFile();
        const QString problem = self->startupDocProblem(path);
        if (!problem.isEmpty()) {
            self->refuseStartupDoc(path, problem);
            return;
        }
        // The start-up document counts as chosen only after a successful check: the message is
        // cleared to empty and the document is marked as specified.
        storeStartupBookmark(ZVBookmark::bookmarkForURL_RW(urls.constLast()));
        self->setStartupDocPathMessageString(QLatin1String(""));
        self->setStartupDocSpecified(true);
    });
}

void ZVAppDelegateBase::refuseStartupDoc(const QString &path, const QString &reason)
{
    const QString name =
        path.isEmpty() ? tr("The chosen item") : QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(tr("%1 cannot be the start-up document").arg(name));
    alert.setInformativeText(reason);
    alert.addButtonWithTitle(tr("OK"));
    // The alert's window is made now; nothing waits on the answer.
    alert.beginSheetModalForWindow(m_prefWindow, [](int) {});
}

void ZVAppDelegateBase::clearStartupSelectedDoc(QObject *)
{
    // This stores empty data rather than removing the key, so the preference stays present but
    // names no document.
    UserDefaults::standardUserDefaults()->setObject(QByteArray(""), StartupSelectedDocBookmarkKey);
    setStartupDocPathMessageString(MessageSelectOrChange);
    setStartupDocSpecified(false);
}

// ---- properties ----

void ZVAppDelegateBase::setStartupDocPathMessageString(const QString &text)
{
    // Both the text and its null-ness are compared. From the initial empty message, setting ""
    // again emits nothing, but setting a null QString is stored and signalled.
    if (text == m_StartupDocPathMessageString && text.isNull() == m_StartupDocPathMessageString.isNull())
        return;
    m_StartupDocPathMessageString = text;
    emit StartupDocPathMessageStringChanged(text);
}

void ZVAppDelegateBase::setStartupDocSpecified(const QVariant &value)
{
    // An equal value, as QVariant compares it, is neither stored nor signalled.
    if (value == m_StartupDocSpecified)
        return;
    m_StartupDocSpecified = value;
    emit StartupDocSpecifiedChanged(value);
}
