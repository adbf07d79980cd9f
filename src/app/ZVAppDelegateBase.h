#pragma once
// The application's delegate: one object for the process, made at start-up, that answers the launch
// sequence (finishLaunching), owns the preferences window, builds the application's own menus in every
// window's menu bar, runs the start-up action and keeps the start-up document.
//
// ZVAppDelegateBase holds what any of the maker's applications shares; AppDelegate (the product) adds the
// registered defaults, the update checker's configuration and the product's transformer names.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class ZVAppDelegateBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool documentIsOpening READ documentIsOpening WRITE setDocumentIsOpening)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString vendorName READ vendorName CONSTANT)
    Q_PROPERTY(QString releaseString READ releaseString CONSTANT)
    Q_PROPERTY(QString StartupDocPathMessageString READ StartupDocPathMessageString
                   WRITE setStartupDocPathMessageString NOTIFY StartupDocPathMessageStringChanged)
    Q_PROPERTY(QVariant StartupDocSpecified READ StartupDocSpecified WRITE setStartupDocSpecified
                   NOTIFY StartupDocSpecifiedChanged)

public:
    // User-defaults keys of the start-up action and document.
    static inline const QString StartupActionTagKey = QStringLiteral("StartupActionTag");
    static inline const QString StartupSelectedDocBookmarkKey = QStringLiteral("StartupSelectedDocBookmark");

    // Status texts about the start-up document.
    static inline const QString MessageBookmarkRenewed = QStringLiteral("Bookmark renewed");
    static inline const QString MessageSelectOrChange = QStringLiteral("Please select a file or change startup option");
    static inline const QString MessageNotValid =
        QStringLiteral("Not valid Startup Document selected. Please re-select");

    static inline const QString SoftwareUpdateTitle = QStringLiteral("Software Update\u2026");

    explicit ZVAppDelegateBase(QObject *parent = nullptr);
    ~ZVAppDelegateBase() override;

    // The delegate of the running application (the last one made that still lives), or null.
    static ZVAppDelegateBase *applicationDelegate();

    // ---- launch sequence ----
    // Runs the launch as a desktop application does: applicationWillFinishLaunching, then the files named
    // at launch open as documents with their windows, then (when none was named) an untitled document if
    // applicationShouldOpenUntitledFile answers yes, then applicationDidFinishLaunching.
    void finishLaunching(const QStringList &paths);
    // The same with the paths of the command line as the system gave them: bytes, which text may not hold.
    void finishLaunchingWithNativePaths(const QList<QByteArray> &nativePaths);
    virtual void applicationWillFinishLaunching();
    virtual void applicationDidFinishLaunching();
    bool applicationShouldOpenUntitledFile(QObject *application = nullptr);

    // ---- update check ----
    void checkForLastReleaseAvailable(QObject *sender);

    // ---- links (passed on to the support utility) ----
    void visitUs(QObject *sender);
    void webSite(QObject *sender);
    void visitAppUrl(QObject *sender);

    // ---- preferences window ----
    // Not owned: the window lives as long as whoever made it keeps it.
    QWidget *prefWindow() const;
    void setPrefWindow(QWidget *window);
    void openPreferences(QObject *sender);
    // The pane is the sender's "tag" property, taken as an int.
    void openPreferencesAtSenderTagTab(QObject *sender);
    void openPreferencesAtTab(int index);

    void twitter(QObject *sender);
    void visitTwitter(QObject *sender);
    void emailUs(QObject *sender);
    void emailSupport(QObject *sender);
    QString getAppStantment() const;
    void openAbout(QObject *sender);
    // Store and help actions that have no counterpart here: they do nothing.
    void openAppStorePage(QObject *sender);
    void openAppStoreList(QObject *sender);
    void appendMasHelp(QObject *sender);

    // Registers the application menu builder ("Software Update…" goes to index 1 of the application menu)
    // and keeps the preferences window out of window lists.
    void adjustBeforeFinishingLaunching();

    // ---- start-up action ----
    void newDocIfNoDocOpened(QObject *timer);
    void openDialogIfNoDocOpened(QObject *timer);
    void executeDocumentStartupAsInPref(QObject *sender);
    // Milliseconds the delayed start-up actions wait (one second; tests shorten it).
    int startupDelay() const { return m_startupDelay; }
    void setStartupDelay(int milliseconds) { m_startupDelay = milliseconds; }

    // ---- user guide ----
    QString getUserGuideName() const;
    void openUserGuide(QObject *sender);

    // ---- start-up document ----
    void UseFrontDocumentAsStartupDoc(QObject *sender);
    void showInFinderStartupDoc(QObject *sender);
    void testOpenStartupDoc(QObject *sender);
    virtual QStringList allowedStartupDocExtensions() const;
    // Why the file at `path` cannot be the start-up document, as a sentence for an alert; empty when it can.
    // It is examined as opening it would examine it: an allowed extension, a regular file (opened without
    // blocking, so a FIFO cannot hold the application up) no larger than a document may be, whose content
    // reads as a document of this release.
    virtual QString startupDocProblem(const QString &path) const;
    // Whether the chooser takes the file at `path`: startupDocProblem finds nothing.
    bool isAllowedStartupDoc(const QString &path) const;
    // Chooses the start-up document in an Open panel sheet; anything but a document is refused with an alert
    // and changes nothing.
    void selectStartupDoc(QObject *sender);
    void clearStartupSelectedDoc(QObject *sender);

    // ---- menus ----
    // Adds the application menu (first) and the Help menu (last) to a window's menu bar.
    void buildApplicationMenus(QMenuBar *bar, QWidget *window);
    // Every item whose target is the delegate stays enabled.
    bool validateMenuItem(QAction *item) const;

    // ---- properties ----
    bool documentIsOpening() const { return m_documentIsOpening; }
    void setDocumentIsOpening(bool value) { m_documentIsOpening = value; }
    QString appName() const { return m_appName; }
    QString vendorName() const { return m_vendorName; }
    QString releaseString() const { return m_releaseString; }
    QString StartupDocPathMessageString() const { return m_StartupDocPathMessageString; }
    void setStartupDocPathMessageString(const QString &text);
    QVariant StartupDocSpecified() const { return m_StartupDocSpecified; }
    void setStartupDocSpecified(const QVariant &value);

signals:
    void StartupDocPathMessageStringChanged(const QString &text);
    void StartupDocSpecifiedChanged(const QVariant &value);

protected:
    // Security-scoped access to a resolved URL; always granted on this platform, kept apart so that a
    // refusal can be simulated.
    virtual bool startAccessingSecurityScopedResource(const QUrl &url);
    virtual void stopAccessingSecurityScopedResource(const QUrl &url);

private:
    void openStartupDocumentAtLaunch();
    QUrl renewStartupBookmark(const QUrl &url);
    void openStartupURL(const QUrl &url);
    void showStartupAlert(const QString &message, const QString &information);
    void refuseStartupDoc(const QString &path, const QString &reason);
    void insertSoftwareUpdateItem(QMenu *applicationMenu);

    QPointer<QWidget> m_prefWindow;
    bool m_documentIsOpening = false;
    QString m_appName;
    QString m_vendorName;
    QString m_releaseString;
    QString m_StartupDocPathMessageString;
    QVariant m_StartupDocSpecified;
    int m_startupDelay = 1000;
};
