// The application delegate: registered defaults, update-checker configuration, named transformers, the
// launch order and the untitled decision, the start-up actions, the start-up document and its preference
// actions, the application menus and the link actions.
#include <QtTest>

#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "app/AppDelegate.h"
#include "app/PreferencesWindow.h"
#include "crypto/ZVBookmark.h"
#include "document/MyDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/ApplicationMenu.h"
#include "native_names.h"
#include "shell_support.h"
#include "ui_support/AppSettings.h"
#include "ui_support/ValueTransformer.h"
#include "ui_support/ZVAppSupportUtility.h"
#include "update/ZVPhoneHome.h"

namespace {

// Start-up action stored in the settings. The rows below show what each tag does: 0 (also the
// registered default) opens an untitled document, 1 shows the open panel after the delay, 2 shows
// it at once, and 3 opens the start-up document; 4 and -1 open nothing.
const QString kTag = QStringLiteral("StartupActionTag");
// Holds bookmark bytes made by ZVBookmark::bookmarkForURL_RW. An empty QByteArray is the cleared
// choice, which differs from having no stored value at all.
const QString kBookmark = QStringLiteral("StartupSelectedDocBookmark");

// Counts security-scoped access and can refuse it, as a sandbox would.
class TestDelegate : public AppDelegate
{
public:
    // Checked before counting, so a refused request leaves started unchanged;
    // refusedAccessAlertIsModalDuringLaunch relies on that to find nothing opened.
    bool refuseAccess = false;
    // started and stopped let a test check that every access that began was ended again: equal
    // counts mean none was left open.
    int started = 0;
    int stopped = 0;

protected:
    bool startAccessingSecurityScopedResource(const QUrl &url) override
    {
        if (refuseAccess)
            return false;
        ++started;
        // Forwards to the base, so the real access is still taken; the override only counts it and
        // can refuse it.
        return AppDelegate::startAccessingSecurityScopedResource(url);
    }
    void stopAccessingSecurityScopedResource(const QUrl &url) override
    {
        ++stopped;
        AppDelegate::stopAccessingSecurityScopedResource(url);
    }
};

// The shared settings store, the one AppDelegate::initialize registers its defaults into and the
// delegate reads back.
UserDefaults *defaults()
{
    return UserDefaults::standardUserDefaults();
}

QStringList documentPaths()
{
    QStringList paths;
    // Listed in the controller's order. An untitled document gives an empty path, which
    // untitledDecision uses to recognise it.
    for (Document *document : DocumentController::sharedDocumentController()->documents())
        paths.append(document->filePath());
    return paths;
}

int documentCount()
{
    return int(DocumentController::sharedDocumentController()->documents().size());
}

// A menu item's title as shown, without its mnemonic marker.
QString shownTitle(const QAction *item)
{
    // Removes every '&', so "&Ombrelock" compares as "Ombrelock".
    return QString(item->text()).remove(QLatin1Char('&'));
}

// The addresses of a build whose packager named them all.
const AppSettings::Links kNamedLinks{
    QStringLiteral("mailto:help@maker.test"), QStringLiteral("https://www.maker.test/"),
    QStringLiteral("https://www.maker.test/support/"), QStringLiteral("https://brand.test/osx/ombrelock"),
    QStringLiteral("https://social.test/ombrelock"), QString()};

} // namespace

// Every test function runs between init and cleanup, so each one starts from reset settings, the
// full set of links and a new delegate, and no alert, panel or workspace hook carries over from
// the test before.
class TestShellDelegate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registeredDefaults_data();
    void registeredDefaults();
    void storedValuesWinOverRegistration();
    void settingsProblemIsShownInAnAlert();
    void updateCheckerConfigured();
    void delegateStartsWithItsValues();
    void namedTransformers_data();
    void namedTransformers();

    void untitledDecision_data();
    void untitledDecision();
    void commandLineDocumentsOpenBeforeTheStartupAction();
    void commandLineNamesThatAreNotUtf8();
    void delayedActions_data();
    void delayedActions();
    void openPanelAtOnceEvenWithDocuments();

    void startupDocumentAtLaunch_data();
    void startupDocumentAtLaunch();
    void refusedAccessAlertIsModalDuringLaunch();
    void unreadableStartupDocumentAtLaunch_data();
    void unreadableStartupDocumentAtLaunch();
    void alertButtonOpensPreferences();
    void staleStartupBookmarkIsRenewed();

    void selectStartupDoc();
    void selectStartupDocCancelledChangesNothing();
    void selectStartupDocRefusesWhatIsNoDocument_data();
    void selectStartupDocRefusesWhatIsNoDocument();
    void clearStartupSelectedDoc();
    void testOpenStartupDoc();
    void testOpenWithoutDocumentOnlySaysSo();
    void showInFinderStartupDoc();

    void applicationMenus();
    void softwareUpdateItemStartsAnInteractiveCheck();
    void helpMenuShowsTheNamedLinks_data();
    void helpMenuShowsTheNamedLinks();
    void linkActions_data();
    void linkActions();
    void userGuideOpensWhenInstalled();

private:
    QString makeFile(const QString &name);

    // Lives as long as the test object: files stay between test functions unless a test removes
    // them, which is why makeFile keeps documents apart from the settings file.
    QTemporaryDir m_dir;
    // Owned here; made in init and deleted in cleanup for each test function.
    TestDelegate *m_delegate = nullptr;
};

void TestShellDelegate::init()
{
    // Comes first, so the initialize below registers into the freshly reset settings file.
    ShellTest::resetWorld(m_dir.filePath(QStringLiteral("settings.json")));
    // Every link named; helpMenuShowsTheNamedLinks clears some of them per row.
    AppSettings::setLinksForTesting(kNamedLinks);
    AppDelegate::initialize();
    // Made after initialize; delegateStartsWithItsValues checks that it becomes the application
    // delegate.
    m_delegate = new TestDelegate;
    // 100 ms keeps the delayed start-up action inside the tests' waits: untitledDecision waits 300
    // ms after launching, well past it.
    m_delegate->setStartupDelay(100);
}

void TestShellDelegate::cleanup()
{
    delete m_delegate;
    m_delegate = nullptr;
    // Clears every test hook, so the next test's alerts, panels and workspace requests start
    // unanswered and unrecorded; std::nullopt lifts the test link set.
    ApplicationMenu::setBuilder({});
    AppSettings::setLinksForTesting(std::nullopt);
    Alert::setTestResponder({});
    OpenPanel::setTestResponder({});
    Workspace::setTestRecorder({});
}

QString TestShellDelegate::makeFile(const QString &name)
{
    // Away from the settings file: each save of the settings makes a new file, which could get the inode of
    // a start-up document the test deleted and then be found as that document renamed in place.
    QDir(m_dir.path()).mkdir(QStringLiteral("files"));
    // Returns this same path, which selectStartupDocRefusesWhatIsNoDocument builds on its own for
    // the kinds this function does not make.
    const QString path = m_dir.filePath(QStringLiteral("files/") + name);
    QFile file(path);
    // Returns an empty path on failure; none of the callers check it.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // A document's name holds a document: the start-up document is read before it is taken.
    if (name.endsWith(QLatin1String(".ombrelock"), Qt::CaseInsensitive))
        file.write(MyDocument().dataOfType(Document::DocumentTypeName, nullptr));
    else
        file.write("content");
    return path;
}

// Makes a file at `path` of one of the kinds the start-up document chooser must refuse by its content:
// "garbage", "newer" (a document of a later release), "large" (larger than a document may be), "fifo".
static bool makeUnfitFile(const QString &path, const QString &kind)
{
    // Clears any earlier file first: mkfifo fails on a path that already exists.
    QFile::remove(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (kind == QLatin1String("garbage"))
        file.write("not a document, only some text");
    if (kind == QLatin1String("newer"))
        file.write(KeyedArchive::archivedDataWithRootObject(QVariantMap{{QStringLiteral("docversion"), 20501}}));
    if (kind == QLatin1String("large")) {
        // Lowers the size limit to 100 bytes before writing a full document larger than that. The
        // limit stays in the settings until the next init, which is why the reason texts name 100
        // bytes.
        defaults()->setInteger(100, Document::MaxDocumentFileSizeKey);
        file.write(MyDocument().dataOfType(Document::DocumentTypeName, nullptr));
    }
    // An unknown kind leaves an empty file and still returns true.
    return true;
}

// ---- defaults, configuration, transformers ----

void TestShellDelegate::registeredDefaults_data()
{
    // The registered value's type is compared as well as its value, so a 0 registered as another
    // type than int would not pass.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("notifyUpdate") << "notifyUpdate" << QVariant(true);
    QTest::newRow("lastVersionUsedToUpdatePref") << "lastVersionUsedToUpdatePref" << QVariant(0);
    QTest::newRow("StartupActionTag") << "StartupActionTag" << QVariant(0);
    // An empty but non-null string: the start-up path reads back as an empty string, not as
    // nothing.
    QTest::newRow("StartupSelectedDoc") << "StartupSelectedDoc" << QVariant(QString(QLatin1String("")));
    QTest::newRow("minPasswordLength") << "minPasswordLength" << QVariant(6);
    QTest::newRow("newDocSavePasswdInside") << "newDocSavePasswdInside" << QVariant(true);
}

void TestShellDelegate::registeredDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // Read from the registration table rather than the stored values, so a stored value cannot
    // hide a wrong registration.
    const QVariant registered = defaults()->registeredDefaults().value(key);
    QCOMPARE(registered.metaType(), value.metaType());
    QCOMPARE(registered, value);
    // notifyUpdate is the one key that may already have a stored value right after initialize.
    QVERIFY(!defaults()->hasStoredValueForKey(key) || key == QLatin1String("notifyUpdate"));
    // Exactly six, and the keys that are used unregistered stay unregistered.
    QCOMPARE(defaults()->registeredDefaults().size(), 6);
    QVERIFY(!defaults()->registeredDefaults().contains(kBookmark));
}

void TestShellDelegate::storedValuesWinOverRegistration()
{
    // Values unlike the registered 6 and true, so a registration that overwrote stored values
    // would show.
    defaults()->setInteger(9, QStringLiteral("minPasswordLength"));
    defaults()->setBool(false, QStringLiteral("newDocSavePasswdInside"));
    AppDelegate::initialize(); // registration is made anew at every launch
    QCOMPARE(defaults()->integerForKey(QStringLiteral("minPasswordLength")), 9);
    QCOMPARE(defaults()->boolForKey(QStringLiteral("newDocSavePasswdInside")), false);
    // Keys never stored fall back to their registered values.
    QCOMPARE(defaults()->integerForKey(QStringLiteral("lastVersionUsedToUpdatePref")), 0);
    QCOMPARE(defaults()->stringForKey(QStringLiteral("StartupSelectedDoc")), QString(QLatin1String("")));
    // The start-up path must be an empty string that is not null.
    QVERIFY(!defaults()->stringForKey(QStringLiteral("StartupSelectedDoc")).isNull());
}

// A settings file that cannot be read is said on standard error and, once the application runs, in an alert;
// the settings start from the defaults.
void TestShellDelegate::settingsProblemIsShownInAnAlert()
{
    const QString file = m_dir.filePath(QStringLiteral("damaged.json"));
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The trailing comma makes the JSON invalid, so the whole file is refused even though
    // minPasswordLength itself is readable.
    damaged.write("{\"minPasswordLength\": 9,}");
    damaged.close();
    // Armed before the settings are opened, since the warning is printed then; the test fails if
    // the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The settings file .*damaged\\.json.* cannot be read")));
    UserDefaults::resetForTesting(file);
    AppDelegate::initialize();
    QVERIFY(Alert::recordedAlerts().isEmpty()); // from the event loop, not while the settings are opened
    // QTRY_COMPARE runs the event loop until the queued alert is recorded.
    QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText, QStringLiteral("Your settings could not be read"));
    // The text names the file in curly quotes and a name beginning damaged.json.corrupt-.
    QVERIFY2(alert.informativeText.contains(QStringLiteral("\u201c%1\u201d").arg(file))
                 && alert.informativeText.contains(QStringLiteral("damaged.json.corrupt-")),
             qPrintable(alert.informativeText));
    QVERIFY(!alert.sheet);
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
    // The 9 in the damaged file is not taken: the registered 6 applies.
    QCOMPARE(defaults()->integerForKey(QStringLiteral("minPasswordLength")), 6);
    // A second initialize brings no second alert, even after the event loop has run.
    AppDelegate::initialize();
    QCoreApplication::processEvents();
    QCOMPARE(Alert::recordedAlerts().size(), 1);
}

void TestShellDelegate::updateCheckerConfigured()
{
    ZVPhoneHome *phoneHome = ZVPhoneHome::sharedPhoneHome();
    // The release number and name the update checker was given at initialize.
    QCOMPARE(phoneHome->myAppRelease(), qint64(20502));
    QCOMPARE(phoneHome->myAppName(), QStringLiteral("Ombre Lock"));
    const QStringList urls{phoneHome->myPlistUrl1(), phoneHome->myPlistUrl2(), phoneHome->myPlistUrl3(),
                           phoneHome->myPlistUrl4()};
    // The four mirror addresses must be the built-in list, in the same order.
    QCOMPARE(urls, ZVPhoneHome::builtInPlistUrls());
    // Unset where the packager named no mirror.
    for (const QString &url : urls)
        QVERIFY2(url.isEmpty() || url.endsWith(QLatin1String("/mac/ombrelock.plist")), qPrintable(url));
}

void TestShellDelegate::delegateStartsWithItsValues()
{
    QCOMPARE(m_delegate->appName(), QStringLiteral("Ombrelock"));
    QCOMPARE(m_delegate->vendorName(), QStringLiteral("Haldenworks - Morvane"));
    QCOMPARE(m_delegate->releaseString(), QStringLiteral("2.5.2"));
    // The release string is derived from the running release number, not kept as a separate
    // literal.
    QCOMPARE(m_delegate->releaseString(), ZVAppSupportUtility::calcReleaseString(AppSettings::runningRelease()));
    // Before any launch the message is an empty, non-null string and the start-up document counts
    // as specified.
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QString(QLatin1String("")));
    QVERIFY(!m_delegate->StartupDocPathMessageString().isNull());
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
    QCOMPARE(m_delegate->documentIsOpening(), false);
    QCOMPARE(m_delegate->getAppStantment(), QStringLiteral("The multipurpose encryption tool"));
    QCOMPARE(m_delegate->getUserGuideName(), QStringLiteral("Ombrelock User Guide"));
    QCOMPARE(ZVAppDelegateBase::applicationDelegate(), m_delegate);
    // Only the lower-case extension is listed; the chooser accepts other cases, as the
    // OLD.OMBRELOCK row shows.
    QCOMPARE(m_delegate->allowedStartupDocExtensions(), QStringList{QStringLiteral("ombrelock")});
}

void TestShellDelegate::namedTransformers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("output");
    // valueNot0 maps 0 to 0 and 2 to 1; valueIs0 and valueIs3 give 1 only for their own reference
    // value; the bookmark transformers give an empty string for no bookmark.
    QTest::newRow("valueNot0 of 0") << "valueNot0" << "ZVValueNotEqualToRef" << QVariant(0) << QVariant(0);
    QTest::newRow("valueNot0 of 2") << "valueNot0" << "ZVValueNotEqualToRef" << QVariant(2) << QVariant(1);
    QTest::newRow("valueIs0 of 0") << "valueIs0" << "ZVValueIsEqualToRef" << QVariant(0) << QVariant(1);
    QTest::newRow("valueIs0 of 3") << "valueIs0" << "ZVValueIsEqualToRef" << QVariant(3) << QVariant(0);
    QTest::newRow("valueIs3 of 3") << "valueIs3" << "ZVValueIsEqualToRef" << QVariant(3) << QVariant(1);
    QTest::newRow("valueIs3 of 0") << "valueIs3" << "ZVValueIsEqualToRef" << QVariant(0) << QVariant(0);
    QTest::newRow("b2p of nothing") << "b2p" << "ZVPathFromBookmark" << QVariant() << QVariant(QString(QLatin1String("")));
    QTest::newRow("b2n of nothing") << "b2n" << "ZVNameFromBookmark" << QVariant() << QVariant(QString(QLatin1String("")));
}

void TestShellDelegate::namedTransformers()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QVariant, input);
    QFETCH(QVariant, output);
    QVERIFY(ValueTransformer::valueTransformerNames().contains(name));
    ValueTransformer *transformer = ValueTransformer::valueTransformerForName(name);
    QVERIFY(transformer);
    QCOMPARE(transformer->className(), className);
    // Compared through TransformerValues::intValue on both sides, and as text as well where the
    // row expects a string.
    QCOMPARE(TransformerValues::intValue(transformer->transformedValue(input)), TransformerValues::intValue(output));
    if (output.metaType().id() == QMetaType::QString)
        QCOMPARE(transformer->transformedValue(input).toString(), output.toString());
    // "valueIs0" and "valueIs3" are two objects of one class.
    QVERIFY(ValueTransformer::valueTransformerForName(QStringLiteral("valueIs0"))
            != ValueTransformer::valueTransformerForName(QStringLiteral("valueIs3")));
}

// ---- launch ----

void TestShellDelegate::untitledDecision_data()
{
    QTest::addColumn<QVariant>("tag");      // invalid: nothing stored
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("documents");      // right after launching
    // With no tag stored the registered 0 applies, so this row behaves like tag 0.
    QTest::newRow("nothing stored") << QVariant() << false << true << 1;
    QTest::newRow("0") << QVariant(0) << false << true << 1;
    QTest::newRow("0 with a file named") << QVariant(0) << true << true << 1;
    // Every non-zero tag declines the untitled document, even those that open nothing.
    QTest::newRow("1") << QVariant(1) << false << false << 0;
    QTest::newRow("2") << QVariant(2) << false << false << 0;
    QTest::newRow("3") << QVariant(3) << false << false << 0;
    QTest::newRow("4") << QVariant(4) << false << false << 0;
    QTest::newRow("-1") << QVariant(-1) << false << false << 0;
}

void TestShellDelegate::untitledDecision()
{
    QFETCH(QVariant, tag);
    QFETCH(bool, withFile);
    QFETCH(bool, answer);
    QFETCH(int, documents);
    defaults()->setObject(tag, kTag);
    // Asked before launching; the answer does not depend on a file being named, as the row "0 with
    // a file named" still answers true.
    QCOMPARE(m_delegate->applicationShouldOpenUntitledFile(), answer);

    const QString file = withFile ? makeFile(QStringLiteral("named.ombrelock")) : QString();
    // With tag 0 and a file named, the named file takes the untitled document's place: one
    // document, and its path is the file's.
    m_delegate->finishLaunching(withFile ? QStringList{file} : QStringList());
    QCOMPARE(documentCount(), documents);
    if (withFile)
        QCOMPARE(documentPaths(), QStringList{QFileInfo(file).absoluteFilePath()});
    else if (documents == 1)
        QVERIFY(documentPaths().constFirst().isEmpty()); // untitled

    // Nothing more comes later: action 0 finds a document open, the others make none.
    OpenPanel::setTestResponder([](const OpenPanelRecord &) { return QList<QUrl>(); });
    // 300 ms covers the 100 ms start-up delay set in init, so a late action would already have run
    // before the recount.
    QTest::qWait(300);
    Alert::waitForPendingSheets();
    QCOMPARE(documentCount(), documents);
}

void TestShellDelegate::commandLineDocumentsOpenBeforeTheStartupAction()
{
    // Tag 2 shows the open panel; the responder records which documents are open at that moment.
    defaults()->setInteger(2, kTag);
    const QString file = makeFile(QStringLiteral("first.ombrelock"));
    // Stays as it is if the panel never shows, so the comparison fails with a readable value.
    QStringList openWhenPanelShown{QStringLiteral("panel not shown")};
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) {
        openWhenPanelShown = documentPaths();
        return QList<QUrl>();
    });
    m_delegate->finishLaunching({file});
    // The command-line document is already open when the start-up panel comes up.
    QCOMPARE(openWhenPanelShown, QStringList{QFileInfo(file).absoluteFilePath()});
    // The document opened with its window.
    QVERIFY(DocumentController::sharedDocumentController()->documents().constFirst()->window());
}

// Command-line arguments are bytes. A document named "doc\xE9.ombrelock" is refused for what it is, not as a
// missing file, and the document whose name reads the same ("doc\uFFFD.ombrelock") is not opened in its place
// (a save would write over it); the other documents named open.
void TestShellDelegate::commandLineNamesThatAreNotUtf8()
{
    // Every alert gets its first button at once, so launching does not stop to wait for an answer.
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    const QString twin = makeFile(QStringLiteral("doc\uFFFD.ombrelock"));
    const QString named = makeFile(QStringLiteral("named.ombrelock"));
    const NativeNames files(QFileInfo(named).path(), {"doc\xE9.ombrelock", "lone\xE9.ombrelock"});
    QVERIFY(files.ok());
    // Paths are passed as bytes, so nothing converts them to QString before the delegate sees
    // them; named goes through QFile::encodeName to match.
    m_delegate->finishLaunchingWithNativePaths(
        {files.folder() + "doc\xE9.ombrelock", files.folder() + "lone\xE9.ombrelock", QFile::encodeName(named)});
    QVERIFY(Alert::waitForPendingSheets());

    // Only the valid name opens; the twin stays closed.
    QCOMPARE(documentPaths(), QStringList{QFileInfo(named).absoluteFilePath()});
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    // One alert per byte-named file, in the order they were given.
    QCOMPARE(alerts.size(), 2);
    const QString folder = QFile::decodeName(files.folder());
    // The bad byte is shown as the text \xE9, backslash included, in both the title and the path.
    for (const QString &name : {QStringLiteral("doc\\xE9.ombrelock"), QStringLiteral("lone\\xE9.ombrelock")}) {
        const AlertRecord alert = alerts.at(name.startsWith(QLatin1String("doc")) ? 0 : 1);
        QCOMPARE(alert.messageText, QStringLiteral("The document \u201C%1\u201D could not be opened.").arg(name));
        QVERIFY2(alert.informativeText.startsWith(QStringLiteral("\u201C%1%2\u201D").arg(folder, name)),
                 qPrintable(alert.informativeText));
        QVERIFY2(alert.informativeText.contains(QLatin1String("not valid UTF-8")), qPrintable(alert.informativeText));
    }
    QVERIFY(QFileInfo::exists(twin));
}

void TestShellDelegate::delayedActions_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("documentOpen");   // when the timer fires
    QTest::addColumn<bool>("opening");        // documentIsOpening when the timer fires
    QTest::addColumn<int>("newDocuments");
    QTest::addColumn<int>("panels");
    // Tag 0 makes an untitled document and tag 1 shows the open panel, each only when at the
    // moment the timer fires no document is open and none is opening.
    QTest::newRow("0, nothing open") << 0 << false << false << 1 << 0;
    QTest::newRow("0, a document open") << 0 << true << false << 0 << 0;
    QTest::newRow("0, a document opening") << 0 << false << true << 0 << 0;
    QTest::newRow("1, nothing open") << 1 << false << false << 0 << 1;
    QTest::newRow("1, a document open") << 1 << true << false << 0 << 0;
    QTest::newRow("1, a document opening") << 1 << false << true << 0 << 0;
}

void TestShellDelegate::delayedActions()
{
    QFETCH(int, tag);
    QFETCH(bool, documentOpen);
    QFETCH(bool, opening);
    QFETCH(int, newDocuments);
    QFETCH(int, panels);
    defaults()->setInteger(tag, kTag);
    // 200 ms, so the check at 50 ms falls before the timer and the 400 ms wait after it.
    m_delegate->setStartupDelay(200);
    // The action is only scheduled here; nothing happens until the delay passes.
    m_delegate->executeDocumentStartupAsInPref(m_delegate);

    // Nothing before the delay.
    QTest::qWait(50);
    QCOMPARE(documentCount(), 0);
    QCOMPARE(OpenPanel::recordedPanels().size(), 0);
    // The state at the moment the timer fires decides.
    if (documentOpen)
        DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(makeFile(QStringLiteral("open.ombrelock"))), true);
    m_delegate->setDocumentIsOpening(opening);
    // Counted after the row's own document, so newDocuments counts only what the action made.
    const int before = documentCount();

    QTest::qWait(400);
    QCOMPARE(documentCount() - before, newDocuments);
    QCOMPARE(OpenPanel::recordedPanels().size(), panels);
    // The panel picks files, not folders, filtered to the document extension.
    if (panels) {
        const OpenPanelRecord panel = OpenPanel::recordedPanels().constFirst();
        QVERIFY(panel.canChooseFiles);
        QVERIFY(!panel.canChooseDirectories);
        QVERIFY(panel.allowedFileTypes.contains(QStringLiteral("ombrelock")));
    }
}

void TestShellDelegate::openPanelAtOnceEvenWithDocuments()
{
    // Tag 2 shows the panel at once even with an untitled document open, unlike the delayed tags 0
    // and 1.
    defaults()->setInteger(2, kTag);
    DocumentController::sharedDocumentController()->newDocument();
    m_delegate->executeDocumentStartupAsInPref(m_delegate);
    QCOMPARE(OpenPanel::recordedPanels().size(), 1); // at once, not a second later
    const QString chosen = makeFile(QStringLiteral("chosen.ombrelock"));
    // The second run answers with a file, which must open next to the untitled document.
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) { return QList<QUrl>{QUrl::fromLocalFile(chosen)}; });
    m_delegate->executeDocumentStartupAsInPref(m_delegate);
    // Waits until the panel's answer has been handled before the paths are read.
    QVERIFY(OpenPanel::waitForPendingSheets());
    QVERIFY(documentPaths().contains(QFileInfo(chosen).absoluteFilePath()));
}

// ---- the start-up document at launch ----

void TestShellDelegate::startupDocumentAtLaunch_data()
{
    QTest::addColumn<QString>("stored");   // "none", "empty", "valid", "deleted", "garbage"
    QTest::addColumn<bool>("opens");
    QTest::newRow("never chosen") << "none" << false;
    QTest::newRow("cleared") << "empty" << false;
    QTest::newRow("file deleted") << "deleted" << false;
    QTest::newRow("not a bookmark") << "garbage" << false;
    QTest::newRow("valid") << "valid" << true;
}

void TestShellDelegate::startupDocumentAtLaunch()
{
    QFETCH(QString, stored);
    QFETCH(bool, opens);
    // Made in every row, so "deleted" has a real bookmark that then points at nothing; other rows
    // may not use it.
    const QString file = makeFile(QStringLiteral("startup.ombrelock"));
    if (stored == QLatin1String("empty"))
        defaults()->setObject(QByteArray(""), kBookmark);
    else if (stored == QLatin1String("garbage"))
        defaults()->setObject(QByteArray("not a bookmark"), kBookmark);
    else if (stored != QLatin1String("none"))
        defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file)), kBookmark);
    if (stored == QLatin1String("deleted"))
        QFile::remove(file);
    // Tag 3: open the start-up document at launch.
    defaults()->setInteger(3, kTag);

    // An untitled document would not be made; another document named at launch opens as well.
    const QString named = makeFile(QStringLiteral("named.ombrelock"));
    m_delegate->finishLaunching({named});
    // Alert A waits for launching to end.
    QCOMPARE(Alert::recordedAlerts().size(), 0);
    // Lets the event loop run, so any queued alert or deferred opening happens before the checks.
    QTest::qWait(50);

    if (opens) {
        QCOMPARE(Alert::recordedAlerts().size(), 0);
        // The named document first, then the start-up document: command-line documents open before
        // the start-up action.
        QCOMPARE(documentPaths(), (QStringList{QFileInfo(named).absoluteFilePath(), QFileInfo(file).absoluteFilePath()}));
        QVERIFY(DocumentController::sharedDocumentController()->documents().constLast()->window());
        // One access taken for the opening and given back.
        QCOMPARE(m_delegate->started, 1);
        QCOMPARE(m_delegate->stopped, 1);
        QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
        return;
    }
    QCOMPARE(documentPaths(), QStringList{QFileInfo(named).absoluteFilePath()});
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText, QStringLiteral("Preference was set to open at startup a document without specifying it"));
    QCOMPARE(alert.informativeText, QStringLiteral("You can fix the problem in the preferences"));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Open Preferences"), QStringLiteral("Cancel")}));
    QCOMPARE(alert.style, AlertStyle::Warning);
    QVERIFY(!alert.sheet);
    // Both the preference message and StartupDocSpecified switch to the unspecified state, unlike
    // the refused-access and unreadable cases below.
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Please select a file or change startup option"));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(false));
}

void TestShellDelegate::refusedAccessAlertIsModalDuringLaunch()
{
    const QString file = makeFile(QStringLiteral("refused.ombrelock"));
    defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file)), kBookmark);
    defaults()->setInteger(3, kTag);
    // Access is refused, and StartupDocSpecified starts false, so the test can see the delegate
    // set it back to true.
    m_delegate->refuseAccess = true;
    m_delegate->setStartupDocSpecified(false);
    m_delegate->finishLaunching({});
    // Answered before launching ended.
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText,
             QStringLiteral("The system is negating the access to the document selected to be opened at startup"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("It must be selected in the preferences or the startup action must be changed"));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Open Preferences"), QStringLiteral("Cancel")}));
    QVERIFY(!alert.sheet);
    QCOMPARE(m_delegate->StartupDocPathMessageString(),
             QStringLiteral("Not valid Startup Document selected. Please re-select"));
    // A document is specified, it just cannot be used.
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
    // Nothing opens; started stays 0 because the refused call returns before counting.
    QCOMPARE(documentCount(), 0);
}

// A start-up document that no longer reads as one (overwritten, grown, replaced) is not handed to the
// document controller: the alert names it and the reason, and leads to the preferences.
void TestShellDelegate::unreadableStartupDocumentAtLaunch_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage") << "garbage" << "It is not an Ombrelock document or is damaged.";
    QTest::newRow("newer release") << "newer" << "It was made by a newer release of Ombrelock.";
    // 100 bytes is the limit makeUnfitFile writes into the settings for "large".
    QTest::newRow("too large") << "large" << "It is too large: larger than 100 bytes, more than any document holds.";
    QTest::newRow("FIFO") << "fifo" << "It is not a regular file.";
}

void TestShellDelegate::unreadableStartupDocumentAtLaunch()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // makeFile would write a valid document, so only the folder is made here and makeUnfitFile
    // writes the content.
    QDir(m_dir.path()).mkdir(QStringLiteral("files"));
    const QString file = m_dir.filePath(QStringLiteral("files/startup.ombrelock"));
    QVERIFY(makeUnfitFile(file, kind));
    defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file)), kBookmark);
    defaults()->setInteger(3, kTag);
    // Starts false to show that a named but unfit document counts as specified.
    m_delegate->setStartupDocSpecified(false);

    m_delegate->finishLaunching({});
    // Lets deferred work run before the alert is counted.
    QTest::qWait(20);
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText,
             QStringLiteral("The document \u201Cstartup.ombrelock\u201D selected to be opened at startup cannot be opened"));
    QCOMPARE(alert.informativeText,
             reason + QStringLiteral(" It must be selected in the preferences or the startup action must be changed"));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Open Preferences"), QStringLiteral("Cancel")}));
    QCOMPARE(alert.style, AlertStyle::Warning);
    QVERIFY(!alert.sheet);
    // The document controller never gets the file.
    QCOMPARE(documentCount(), 0);
    QCOMPARE(m_delegate->StartupDocPathMessageString(),
             QStringLiteral("Not valid Startup Document selected. Please re-select"));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
    // Whatever access was taken to read the file was given back.
    QCOMPARE(m_delegate->started, m_delegate->stopped);
}

void TestShellDelegate::alertButtonOpensPreferences()
{
    // A hidden preferences window; the alert's first button, Open Preferences, must show it.
    PreferencesWindow preferences(m_delegate);
    defaults()->setInteger(3, kTag);
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    m_delegate->finishLaunching({});
    // Not shown within finishLaunching itself; QTRY_VERIFY runs the event loop until it is.
    QVERIFY(!preferences.isVisible());
    QTRY_VERIFY(preferences.isVisible());
}

void TestShellDelegate::staleStartupBookmarkIsRenewed()
{
    const QString file = makeFile(QStringLiteral("before.ombrelock"));
    const QByteArray old = ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file));
    // A bookmark made before the rename still finds the file, but as stale; the delegate must
    // renew it and open the file without an alert.
    defaults()->setObject(old, kBookmark);
    const QString renamed = QFileInfo(file).dir().filePath(QStringLiteral("after.ombrelock"));
    QVERIFY(QFile::rename(file, renamed));
    defaults()->setInteger(3, kTag);

    m_delegate->finishLaunching({});
    QTest::qWait(20);
    QCOMPARE(Alert::recordedAlerts().size(), 0);
    const QByteArray renewed = defaults()->dataForKey(kBookmark);
    QVERIFY(!renewed.isEmpty());
    // The renewed bytes differ from the old ones and resolve to the new name without being stale.
    QVERIFY(renewed != old);
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(renewed, &stale).toLocalFile(), renamed);
    QVERIFY(!stale);
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Bookmark renewed"));
    QCOMPARE(documentPaths(), QStringList{renamed});
    // Every access started was stopped again: the renewal's and the opening's.
    QCOMPARE(m_delegate->started, 2);
    QCOMPARE(m_delegate->stopped, 2);
}

// ---- preference actions ----

void TestShellDelegate::selectStartupDoc()
{
    const QString file = makeFile(QStringLiteral("chosen.ombrelock"));
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) { return QList<QUrl>{QUrl::fromLocalFile(file)}; });
    // Cleared first, so the choice replaces an empty bookmark and the message goes from its
    // cleared text back to empty.
    m_delegate->clearStartupSelectedDoc(nullptr);
    m_delegate->selectStartupDoc(nullptr);
    QVERIFY(OpenPanel::waitForPendingSheets());

    const OpenPanelRecord panel = OpenPanel::recordedPanels().constFirst();
    QVERIFY(panel.canChooseFiles);
    QVERIFY(!panel.canChooseDirectories);
    QVERIFY(!panel.allowsMultipleSelection);
    QCOMPARE(panel.allowedFileTypes, QStringList{QStringLiteral("ombrelock")});
    QCOMPARE(panel.prompt, QStringLiteral("Select"));
    // Starts true; only the resolved path is checked here.
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(defaults()->dataForKey(kBookmark), &stale).toLocalFile(), file);
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QString(QLatin1String("")));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
}

void TestShellDelegate::selectStartupDocCancelledChangesNothing()
{
    m_delegate->clearStartupSelectedDoc(nullptr);
    // No responder is set, so the panel returns no choice: the cleared bookmark and its message
    // stay.
    m_delegate->selectStartupDoc(nullptr);
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(defaults()->dataForKey(kBookmark), QByteArray(""));
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Please select a file or change startup option"));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(false));
}

// The file dialog takes whatever path is typed into it: the chooser itself refuses what is not a document,
// says so, and keeps the start-up document chosen before.
void TestShellDelegate::selectStartupDocRefusesWhatIsNoDocument_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // "file", "folder", "missing", or a kind of makeUnfitFile
    QTest::addColumn<QString>("reason"); // empty: taken
    const QString wrongName = QStringLiteral("Choose a document whose name ends in \u201C.ombrelock\u201D.");
    // Only the last extension counts: work.ombrelock.omlocx and photo.jpg.omlocz are refused by
    // name whatever they hold.
    QTest::newRow("archive") << "photo.jpg.omlocz" << "file" << wrongName;
    QTest::newRow("text file") << "notes.txt" << "file" << wrongName;
    QTest::newRow("no extension") << "ombrelock" << "file" << wrongName;
    QTest::newRow("extension inside the name") << "work.ombrelock.omlocx" << "file" << wrongName;
    QTest::newRow("folder named as a document") << "folder.ombrelock" << "folder" << "It is not a regular file.";
    QTest::newRow("FIFO named as a document") << "fifo.ombrelock" << "fifo" << "It is not a regular file.";
    // For a missing file the reason carries the system's error text.
    QTest::newRow("missing document") << "gone.ombrelock" << "missing"
                                      << "It cannot be read: No such file or directory.";
    QTest::newRow("garbage named as a document") << "garbage.ombrelock" << "garbage"
                                                 << "It is not an Ombrelock document or is damaged.";
    QTest::newRow("document of a newer release") << "newer.ombrelock" << "newer"
                                                  << "It was made by a newer release of Ombrelock.";
    QTest::newRow("larger than a document may be") << "large.ombrelock" << "large"
                                                   << "It is too large: larger than 100 bytes, more than any "
                                                      "document holds.";
    // Rows whose file is taken: an upper-case extension is accepted too.
    QTest::newRow("document") << "work.ombrelock" << "file" << "";
    QTest::newRow("document, upper-case extension") << "OLD.OMBRELOCK" << "file" << "";
}

void TestShellDelegate::selectStartupDocRefusesWhatIsNoDocument()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // An empty reason marks a row whose file must be taken.
    const bool taken = reason.isEmpty();
    // A valid earlier choice and a message other than the default, so a refusal can be seen to
    // keep both.
    const QString before = makeFile(QStringLiteral("before.ombrelock"));
    const QByteArray beforeBookmark = ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(before));
    defaults()->setObject(beforeBookmark, kBookmark);
    m_delegate->setStartupDocPathMessageString(QStringLiteral("Bookmark renewed"));

    QString path = m_dir.filePath(QStringLiteral("files/") + name);
    // makeFile returns the same path built above; the other kinds are made in place at that path.
    if (kind == QLatin1String("file"))
        path = makeFile(name);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind != QLatin1String("missing"))
        QVERIFY(makeUnfitFile(path, kind));
    // path is captured by reference and read only when the panel is answered.
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) { return QList<QUrl>{QUrl::fromLocalFile(path)}; });
    m_delegate->selectStartupDoc(nullptr);
    QVERIFY(OpenPanel::waitForPendingSheets());
    // The refusal comes as a sheet, so its handling is waited for as well.
    QVERIFY(Alert::waitForPendingSheets());

    bool stale = true;
    const QString stored = ZVBookmark::urlForBookmark(defaults()->dataForKey(kBookmark), &stale).toLocalFile();
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    if (taken) {
        QCOMPARE(stored, path);
        QCOMPARE(m_delegate->StartupDocPathMessageString(), QString(QLatin1String("")));
        QVERIFY(alerts.isEmpty());
        return;
    }
    // Refused: the earlier bookmark bytes and the message are unchanged.
    QCOMPARE(defaults()->dataForKey(kBookmark), beforeBookmark);
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Bookmark renewed"));
    QCOMPARE(alerts.size(), 1);
    // Unlike the launch alerts, this one is a sheet.
    QVERIFY(alerts[0].sheet);
    QCOMPARE(alerts[0].messageText, QStringLiteral("\u201C%1\u201D cannot be the start-up document").arg(name));
    QCOMPARE(alerts[0].informativeText, reason);
}

void TestShellDelegate::clearStartupSelectedDoc()
{
    defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(makeFile(QStringLiteral("x.ombrelock")))),
                          kBookmark);
    // Exactly one change is expected, since the flag starts true and clearing turns it false.
    QSignalSpy specified(m_delegate, &ZVAppDelegateBase::StartupDocSpecifiedChanged);
    m_delegate->clearStartupSelectedDoc(nullptr);
    // Empty data stays stored: the key is present.
    QVERIFY(defaults()->hasStoredValueForKey(kBookmark));
    QCOMPARE(defaults()->dataForKey(kBookmark), QByteArray(""));
    // QByteArray("") is empty but not null, and the store must keep that apart from no value.
    QVERIFY(!defaults()->dataForKey(kBookmark).isNull());
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Please select a file or change startup option"));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(false));
    QCOMPARE(specified.size(), 1);
}

void TestShellDelegate::testOpenStartupDoc()
{
    const QString file = makeFile(QStringLiteral("test-open.ombrelock"));
    defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file)), kBookmark);
    // Opens the stored document at once, with its window, and gives back the access it took.
    m_delegate->testOpenStartupDoc(nullptr);
    QCOMPARE(documentPaths(), QStringList{file});
    QVERIFY(DocumentController::sharedDocumentController()->documents().constFirst()->window());
    QCOMPARE(m_delegate->started, m_delegate->stopped);

    // Stale: renewed, and the URL resolved first is the one opened.
    DocumentController::sharedDocumentController()->documents().constFirst()->close();
    const QString renamed = QFileInfo(file).dir().filePath(QStringLiteral("test-open-renamed.ombrelock"));
    QVERIFY(QFile::rename(file, renamed));
    m_delegate->testOpenStartupDoc(nullptr);
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Bookmark renewed"));
    QCOMPARE(documentPaths(), QStringList{renamed});

    // Refused access: nothing, silently.
    DocumentController::sharedDocumentController()->documents().constFirst()->close();
    m_delegate->refuseAccess = true;
    m_delegate->testOpenStartupDoc(nullptr);
    QCOMPARE(documentCount(), 0);
    QCOMPARE(Alert::recordedAlerts().size(), 0);
    // A refusal does not count as no document: StartupDocSpecified stays true.
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
}

void TestShellDelegate::testOpenWithoutDocumentOnlySaysSo()
{
    // No bookmark is stored: only the message changes. StartupDocSpecified stays true, unlike
    // clearing, and no alert comes even after the event loop runs.
    m_delegate->testOpenStartupDoc(nullptr);
    QCOMPARE(m_delegate->StartupDocPathMessageString(), QStringLiteral("Please select a file or change startup option"));
    QCOMPARE(m_delegate->StartupDocSpecified(), QVariant(true));
    QCOMPARE(documentCount(), 0);
    QTest::qWait(20);
    QCOMPARE(Alert::recordedAlerts().size(), 0);
}

void TestShellDelegate::showInFinderStartupDoc()
{
    const QString file = makeFile(QStringLiteral("reveal.ombrelock"));
    defaults()->setObject(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(file)), kBookmark);
    m_delegate->showInFinderStartupDoc(nullptr);
    QCOMPARE(Workspace::recordedRequests().size(), 1);
    const WorkspaceRequest request = Workspace::recordedRequests().constFirst();
    // Revealing asks the workspace to select the file, with no root folder given.
    QCOMPARE(request.kind, WorkspaceRequest::SelectFile);
    QCOMPARE(request.path, file);
    QVERIFY(request.rootPath.isEmpty());
    QCOMPARE(m_delegate->started, 0); // revealing needs no access

    // A deleted file: nothing happens.
    Workspace::clearRecorded();
    QFile::remove(file);
    m_delegate->showInFinderStartupDoc(nullptr);
    QCOMPARE(Workspace::recordedRequests().size(), 0);
    QCOMPARE(Alert::recordedAlerts().size(), 0);
}

// ---- menus and links ----

void TestShellDelegate::applicationMenus()
{
    // Called before populate, as in every menu test here; cleanup clears the menu builder
    // afterwards.
    m_delegate->applicationWillFinishLaunching();
    QMenuBar bar;
    // Two menus already there; populate puts the application menu before them and the help menu
    // last.
    bar.addMenu(QStringLiteral("&File"));
    bar.addMenu(QStringLiteral("&Edit"));
    ApplicationMenu::populate(&bar, nullptr);

    const QList<QAction *> menus = bar.actions();
    // At least the application menu, File, Edit and Help.
    QVERIFY(menus.size() >= 4);
    QMenu *applicationMenu = menus.constFirst()->menu();
    QVERIFY(applicationMenu);
    QCOMPARE(applicationMenu->title(), QStringLiteral("&Ombrelock"));
    QCOMPARE(menus.at(1)->text(), QStringLiteral("&File"));
    QCOMPARE(menus.constLast()->menu()->objectName(), QStringLiteral("helpMenu"));

    QAction *update = applicationMenu->actions().at(1);
    QCOMPARE(shownTitle(update), QStringLiteral("Software Update\u2026"));
    QCOMPARE(shownTitle(update).size(), 16); // one ellipsis character, not three full stops
    // The update item has no keyboard shortcut.
    QVERIFY(update->shortcut().isEmpty());
    // Validation keeps every item of the delegate enabled.
    for (QAction *item : applicationMenu->actions())
        item->setEnabled(false);
    emit applicationMenu->aboutToShow();
    QVERIFY(update->isEnabled());
    QVERIFY(m_delegate->validateMenuItem(update));

    QStringList titles;
    for (QAction *item : applicationMenu->actions())
        if (!item->isSeparator())
            titles.append(shownTitle(item));
    QCOMPARE(titles, (QStringList{QStringLiteral("About Ombrelock"), QStringLiteral("Software Update\u2026"),
                                  QStringLiteral("Preferences\u2026"), QStringLiteral("Quit Ombrelock")}));
}

void TestShellDelegate::softwareUpdateItemStartsAnInteractiveCheck()
{
    // Mirrors that refuse at once (nothing listens on the discard port of this machine): the check fails
    // without the network, and an interactive check says so.
    const QString refused = QStringLiteral("http://127.0.0.1:9/mac/ombrelock.plist");
    ZVPhoneHome *phoneHome = ZVPhoneHome::sharedPhoneHome();
    // Four refused mirrors replace the build's addresses for this test only.
    phoneHome->SetValueAppRelease(20502, QStringLiteral("Ombre Lock"), refused, refused, refused, refused);
    defaults()->setObject(1.0, QStringLiteral("updateListTimeout")); // seconds per mirror, should one answer
    m_delegate->applicationWillFinishLaunching();
    QMenuBar bar;
    ApplicationMenu::populate(&bar, nullptr);
    QAction *update = bar.actions().constFirst()->menu()->actions().at(1);
    QCOMPARE(shownTitle(update), QStringLiteral("Software Update\u2026"));

    // Two changes are expected: checking turns on when triggered and off when the last mirror has
    // failed.
    QSignalSpy checking(phoneHome, &ZVPhoneHome::checkingChanged);
    update->trigger();
    // Already checking right after trigger returns.
    QVERIFY(phoneHome->isChekingUpdateSystem());
    // Up to 20 seconds for the four refused mirrors to fail.
    QTRY_VERIFY_WITH_TIMEOUT(!phoneHome->isChekingUpdateSystem(), 20000);
    QCOMPARE(checking.size(), 2);
    // The interactive check reports the failure in one alert, not a sheet.
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QVERIFY(!Alert::recordedAlerts().constFirst().sheet);
    AppDelegate::initialize(); // the build's own addresses again
}

// The web and mail items are the packager's settings: an item whose address the build does not name is not
// shown, and no separator is left hanging.
void TestShellDelegate::helpMenuShowsTheNamedLinks_data()
{
    QTest::addColumn<bool>("product");
    QTest::addColumn<bool>("site");
    QTest::addColumn<bool>("social");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QStringList>("items"); // "-" for a separator
    const QString guide = QStringLiteral("Ombrelock User Guide");
    const QString page = QStringLiteral("Ombrelock Web Page");
    const QString site = QStringLiteral("Haldenworks - Morvane Web Site");
    const QString social = QStringLiteral("Ombrelock on Social Media");
    const QString mail = QStringLiteral("Email Support\u2026");
    // Separators split the guide, the web items and mail; a group left with no items leaves no
    // separator, as the "mail only" and "all but mail" rows show.
    QTest::newRow("all named") << true << true << true << true
                               << QStringList{guide, "-", page, site, social, "-", mail};
    QTest::newRow("none named") << false << false << false << false << QStringList{guide};
    QTest::newRow("mail only") << false << false << false << true << QStringList{guide, "-", mail};
    QTest::newRow("web site only") << false << true << false << false << QStringList{guide, "-", site};
    QTest::newRow("all but mail") << true << true << true << false << QStringList{guide, "-", page, site, social};
}

void TestShellDelegate::helpMenuShowsTheNamedLinks()
{
    QFETCH(bool, product);
    QFETCH(bool, site);
    QFETCH(bool, social);
    QFETCH(bool, mail);
    QFETCH(QStringList, items);
    // A copy of the full set with the unnamed addresses cleared; an empty address hides its item.
    AppSettings::Links links = kNamedLinks;
    if (!product)
        links.productPage.clear();
    if (!site)
        links.makerSite.clear();
    if (!social)
        links.socialPage.clear();
    if (!mail)
        links.supportMail.clear();
    // Set before applicationWillFinishLaunching and populate, which build the menu from the links.
    AppSettings::setLinksForTesting(links);
    m_delegate->applicationWillFinishLaunching();
    QMenuBar bar;
    ApplicationMenu::populate(&bar, nullptr);
    QMenu *help = bar.actions().constLast()->menu();
    QCOMPARE(help->objectName(), QStringLiteral("helpMenu"));
    QStringList shown;
    for (QAction *item : help->actions())
        shown.append(item->isSeparator() ? QStringLiteral("-") : shownTitle(item));
    QCOMPARE(shown, items);

    // Each item shown opens its own address.
    for (QAction *item : help->actions()) {
        // The user guide is left out: it opens only when installed, which
        // userGuideOpensWhenInstalled checks.
        if (item->isSeparator() || item->objectName() == QLatin1String("userGuideItem"))
            continue;
        Workspace::clearRecorded();
        item->trigger();
        // Each item asks for exactly one address.
        QCOMPARE(Workspace::recordedRequests().size(), 1);
    }
}

void TestShellDelegate::linkActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("url");   // empty: nothing opens
    // Each row names the address its action opens, "mail" for the support mail, or empty when the
    // action must open nothing and leave the stored bookmark alone.
    const QString site = kNamedLinks.makerSite;
    const QString social = kNamedLinks.socialPage;
    QTest::newRow("visitUs") << "visitUs" << site;
    QTest::newRow("webSite") << "webSite" << site;
    QTest::newRow("visitAppUrl") << "visitAppUrl" << kNamedLinks.productPage;
    QTest::newRow("twitter") << "twitter" << social;
    QTest::newRow("visitTwitter") << "visitTwitter" << social;
    QTest::newRow("emailUs") << "emailUs" << "mail";
    QTest::newRow("emailSupport") << "emailSupport" << "mail";
    QTest::newRow("openAppStorePage") << "openAppStorePage" << QString();
    QTest::newRow("openAppStoreList") << "openAppStoreList" << QString();
    QTest::newRow("appendMasHelp") << "appendMasHelp" << QString();
    // With no document open, UseFrontDocumentAsStartupDoc must leave the stored start-up bookmark
    // as it was.
    QTest::newRow("UseFrontDocumentAsStartupDoc") << "UseFrontDocumentAsStartupDoc" << QString();
}

void TestShellDelegate::linkActions()
{
    QFETCH(QString, action);
    QFETCH(QString, url);
    using Action = void (ZVAppDelegateBase::*)(QObject *);
    // Keyed by the row's name; every row must appear here, since the call uses whatever value()
    // returns.
    const QHash<QString, Action> actions{
        {QStringLiteral("visitUs"), &ZVAppDelegateBase::visitUs},
        {QStringLiteral("webSite"), &ZVAppDelegateBase::webSite},
        {QStringLiteral("visitAppUrl"), &ZVAppDelegateBase::visitAppUrl},
        {QStringLiteral("twitter"), &ZVAppDelegateBase::twitter},
        {QStringLiteral("visitTwitter"), &ZVAppDelegateBase::visitTwitter},
        {QStringLiteral("emailUs"), &ZVAppDelegateBase::emailUs},
        {QStringLiteral("emailSupport"), &ZVAppDelegateBase::emailSupport},
        {QStringLiteral("openAppStorePage"), &ZVAppDelegateBase::openAppStorePage},
        {QStringLiteral("openAppStoreList"), &ZVAppDelegateBase::openAppStoreList},
        {QStringLiteral("appendMasHelp"), &ZVAppDelegateBase::appendMasHelp},
        {QStringLiteral("UseFrontDocumentAsStartupDoc"), &ZVAppDelegateBase::UseFrontDocumentAsStartupDoc},
    };
    // Read before the action to show that actions opening nothing also leave the bookmark
    // untouched.
    const QByteArray before = defaults()->dataForKey(kBookmark);
    (m_delegate->*actions.value(action))(m_delegate);
    const QList<WorkspaceRequest> requests = Workspace::recordedRequests();
    if (url.isEmpty()) {
        QCOMPARE(requests.size(), 0);
        QCOMPARE(defaults()->dataForKey(kBookmark), before);
        return;
    }
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.constFirst().kind, WorkspaceRequest::OpenURL);
    if (url == QLatin1String("mail"))
        QCOMPARE(requests.constFirst().url, ZVAppSupportUtility::supportMailURL(ZVAppSupportUtility::operatingSystemVersionString()));
    else
        QCOMPARE(requests.constFirst().url, QUrl(url));
}

void TestShellDelegate::userGuideOpensWhenInstalled()
{
    // Not installed: nothing opens, nothing is said.
    m_delegate->openUserGuide(nullptr);
    QCOMPARE(Workspace::recordedRequests().size(), 0);

    // Installed in a data folder ($XDG_DATA_HOME/ombrelock/, see main()).
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ombrelock");
    QVERIFY(QDir().mkpath(folder));
    const QString guide = folder + QStringLiteral("/Ombrelock User Guide.pdf");
    QFile file(guide);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only a PDF header; the test checks the file's presence and path, not its content.
    file.write("%PDF-1.4\n");
    file.close();
    m_delegate->openUserGuide(nullptr);
    QCOMPARE(Workspace::recordedRequests().size(), 1);
    QCOMPARE(Workspace::recordedRequests().constFirst().kind, WorkspaceRequest::OpenFile);
    QCOMPARE(Workspace::recordedRequests().constFirst().path, guide);
    // Removed so the guide does not remain in the shared data folder for later tests.
    QFile::remove(guide);
}

int main(int argc, char *argv[])
{
    // Data folders of the test's own, so that no installed guide is found.
    QTemporaryDir data;
    // Set before QApplication so everything after sees only the temporary data folder;
    // XDG_DATA_DIRS names a subfolder never created, so no system-wide guide is found.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data.filePath(QStringLiteral("none")).toUtf8());
    // QApplication rather than a core application, since the tests make windows and menus.
    QApplication app(argc, argv);
    TestShellDelegate test;
    // Runs with the command-line arguments, so QtTest's options, such as running one function,
    // still apply.
    return QTest::qExec(&test, argc, argv);
}

#include "test_shell_delegate.moc"
