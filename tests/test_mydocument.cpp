/*
 * Qt Test cases for MyDocument, which holds encrypt and decrypt source lists, destination
 * bookmarks, a password and auto-run settings, and reads and writes them as a keyed-archive
 * dictionary. The helpers create files (touch), build the root dictionary of a stored document
 * (aDocumentFile), and answer every alert with its first button (answer1000). Before each test,
 * init resets user defaults, reinstalls that responder and clears the recorded alerts and panels,
 * so counts start at zero. All tests share one temporary folder, so a name such as listed.txt is
 * rewritten by each test that touches it. The cases cover defaults, the file format, version
 * reading, refusals, saving, list edits with undo, verification, panels and the password status
 * line.
 */
#include "native_names.h"

#include "crypto/ZVBookmark.h"
#include "document/MyDocument.h"
#include "document/TrustedDocuments.h"
#include "platform/Alert.h"
#include "platform/DocumentController.h"
#include "platform/KeyedArchive.h"
#include "platform/OpenPanel.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QtTest>

#include <QMessageAuthenticationCode>

#include <sys/stat.h>

namespace {

// Characters a generated password may contain; newDocumentDefaults checks every character of a new
// document's password against this set.
const QString kType40Alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGJKLMNOPQRSTUVWXYZ0123456789@!$%&()?#;,:._+-*/=");

// Creates or truncates the file and writes content; the file closes and flushes when f leaves
// scope. A failed QVERIFY here returns only from this helper, while the calling test goes on with
// its next line.
void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Builds the dictionary a stored document holds, with values that differ from a new document's
// defaults (exist options 1 and 2 against 3, delay 5 against 10, tab "2" against "1"), so a read
// that falls back to a default shows up. A version of 0 leaves docversion out entirely.
QVariantMap aDocumentFile(quint64 version)
{
    QVariantMap entry{{QStringLiteral("filePath"), QStringLiteral("/old/place/a.txt")},
                      {QStringLiteral("bookmark"), QByteArray("stored bookmark")},
                      {QStringLiteral("statusOK"), true},
                      {QStringLiteral("statusMessage"), QStringLiteral("File found")}};
    // A list entry with only a path: readers must repair its missing bookmark, and versionGroups
    // expects empty data there rather than an absent value.
    QVariantMap noBookmark{{QStringLiteral("filePath"), QStringLiteral("/old/place/b.txt")}};
    QVariantMap root{
        {QStringLiteral("savePasswordInDoc"), true},
        {QStringLiteral("myPassword"), QStringLiteral("stored secret")},
        {QStringLiteral("mainTabSelection"), QStringLiteral("2")},
        {QStringLiteral("encryptSourceArray"), QVariantList{entry, noBookmark}},
        {QStringLiteral("encryptFileExistOption"), 1},
        {QStringLiteral("decryptSourceArray"), QVariantList{}},
        {QStringLiteral("decryptFileExistOption"), 2},
        {QStringLiteral("autoRunOpeningFlag"), true},
        {QStringLiteral("autoRunEncDecOption"), 2},
        {QStringLiteral("autoRunDelay"), 5},
        {QStringLiteral("autoRunQuitAfterCompletation"), true},
        {QStringLiteral("encryptionMethod"), 2},
        {QStringLiteral("encryptDestinationBookmark"), QByteArray("enc dest")},
        {QStringLiteral("decryptDestinationBookmark"), QByteArray("dec dest")},
        {QStringLiteral("timeOfDocumentCreation"), QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9), Qt::UTC)},
    };
    // Stored as an unsigned number; newerReleaseIsRefused replaces the key with other kinds, such
    // as signed numbers.
    if (version != 0)
        root.insert(QStringLiteral("docversion"), QVariant::fromValue<qulonglong>(version));
    return root;
}

// Alert responder that picks the first button of every alert; init installs it again before each
// test, since some tests swap in their own.
int answer1000(const AlertRecord &) { return AlertFirstButtonReturn; }

} // namespace

// QtTest runs the private slots in declaration order; each slot ending in _data supplies the rows
// for the slot of the same name without that suffix.
class TestMyDocument : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void newDocumentDefaults_data();
    void newDocumentDefaults();
    void writerKeysAndKindsSeenByPlistlib();
    void versionGroups_data();
    void versionGroups();
    void newerReleaseIsRefused_data();
    void newerReleaseIsRefused();
    void archivesAreRefused_data();
    void archivesAreRefused();
    void malformedFilesFailToOpen_data();
    void malformedFilesFailToOpen();
    void damagedFileOpensNoDocumentAndNamesIt();
    void refusedRevertLeavesTheDocumentAsItWas_data();
    void refusedRevertLeavesTheDocumentAsItWas();
    void passwordOnlySavedWhenAsked();
    void savingTwiceGivesTheSameDictionary();
    void savingATrustedDocumentRenewsBookmarksWithoutBirthTime_data();
    void savingATrustedDocumentRenewsBookmarksWithoutBirthTime();

    void addOrReplaceMatchesResolvedPaths();
    void unresolvedEntriesAndCaseNeverMatch();
    void aRunOfAdditionsMatchesAsSingleOnes();
    void removeTakesLastSelectedAndUndoAppends();
    void verificationStatuses();
    void clearingKeepsUndoHistoryAndSubstitutionAppends();
    void addPanelAndDestinationPanel();
    void panelsRefuseNamesThatAreNotUtf8_data();
    void panelsRefuseNamesThatAreNotUtf8();
    void fileExistence();

    void passwordStatusLine_data();
    void passwordStatusLine();
    void passwordSheetEndResetsFlags();

private:
    // Shared working folder for every test, removed when the fixture is destroyed; m_settings
    // holds the settings file so no test reads or writes the real user settings.
    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
};

// Runs once before the first test: points user defaults at the temporary settings file, sets the
// default autosave delay to zero before any document is made, and installs the alert responder.
void TestMyDocument::initTestCase()
{
    UserDefaults::resetForTesting(m_settings.filePath(QStringLiteral("settings.conf")));
    Document::setDefaultAutosaveDelay(0);
    Alert::setTestResponder(answer1000);
}

// Runs before each test function. It registers newDocSavePasswdInside as true and
// minPasswordLength as 6, the baseline that passwordSheetEndResetsFlags relies on when it expects
// a three-character password to fall short.
void TestMyDocument::init()
{
    UserDefaults::resetForTesting(m_settings.filePath(QStringLiteral("settings.conf")));
    UserDefaults::standardUserDefaults()->registerDefaults(
        {{QStringLiteral("newDocSavePasswdInside"), true}, {QStringLiteral("minPasswordLength"), 6}});
    Alert::setTestResponder(answer1000);
    // Cleared so each test's size checks on recorded alerts and panels count only its own.
    Alert::clearRecorded();
    OpenPanel::clearRecorded();
}

void TestMyDocument::newDocumentDefaults_data()
{
    QTest::addColumn<bool>("savePasswordDefault");
    QTest::newRow("save password by default") << true;
    QTest::newRow("keep password out by default") << false;
}

// The row's registration comes after init's, and the test relies on the later value winning, since
// savePasswordInDoc must follow the row.
void TestMyDocument::newDocumentDefaults()
{
    QFETCH(bool, savePasswordDefault);
    UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("newDocSavePasswdInside"), savePasswordDefault}});
    MyDocument doc;
    // Each default checked here differs from the value aDocumentFile stores, which keeps the
    // reading tests meaningful.
    QCOMPARE(doc.encryptFileExistOption(), 3);
    QCOMPARE(doc.decryptFileExistOption(), 3);
    QCOMPARE(doc.autoRunOpeningFlag(), false);
    QCOMPARE(doc.autoRunEncDecOption(), 1);
    QCOMPARE(doc.autoRunDelay(), 10);
    QCOMPARE(doc.autoRunQuitAfterCompletation(), false);
    QVERIFY(doc.encryptSourceArray().isEmpty() && doc.decryptSourceArray().isEmpty());
    QVERIFY(doc.encryptDestinationBookmark().isNull() && doc.decryptDestinationBookmark().isNull());
    QCOMPARE(doc.mainTabSelection(), QStringLiteral("1"));
    QCOMPARE(doc.encryptionMethod(), 2);
    QCOMPARE(doc.savePasswordInDoc(), savePasswordDefault);
    // The password status line is not computed at construction; it stays an invalid value until
    // calcActionStringPassword or modifyPasswordSheetClose runs.
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringPassword).isValid());
    // The creation time is taken when the document is made, so it must lie within a minute of now.
    QVERIFY(doc.timeOfDocumentCreation().secsTo(QDateTime::currentDateTime()) < 60);
    const QString password = doc.myPassword();
    // The generated password is 16 to 24 characters long, and passwordLength must report that same
    // size.
    QVERIFY2(password.size() >= 16 && password.size() <= 24, qPrintable(password));
    for (QChar c : password)
        QVERIFY(kType40Alphabet.contains(c));
    QCOMPARE(doc.passwordLength(), int(password.size()));
    QVERIFY(!doc.isDocumentEdited());
    MyDocument other;
    // A second document draws its own password, so the two must differ.
    QVERIFY(other.myPassword() != password);
}

// Saves a document with one listed file and an encrypt destination, then has an external Python
// script, given by environment variables, print one "key kind" line per stored value. The test is
// skipped when no interpreter is configured.
void TestMyDocument::writerKeysAndKindsSeenByPlistlib()
{
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON");
    if (python.isEmpty())
        QSKIP("python3 is not available");
    touch(m_dir.filePath(QStringLiteral("listed.txt")));
    MyDocument doc;
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(m_dir.filePath(QStringLiteral("listed.txt"))),
                                doc.encryptSourceArrayController());
    // A read-write bookmark of the real temporary folder, so the destination key holds genuine
    // data.
    doc.setEncryptDestinationBookmark(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(m_dir.path())));
    const QString path = m_dir.filePath(QStringLiteral("kinds.ombrelock"));
    QString error;
    QVERIFY2(doc.saveAs(path, &error), qPrintable(error));

    QProcess p;
    p.start(python, {qEnvironmentVariable("OMBRELOCK_TEST_SCRIPTS") + QStringLiteral("/document_inspect.py"), path});
    // Waits up to 60 seconds for the script; a hang fails the test instead of blocking it.
    QVERIFY(p.waitForFinished(60000));
    const QString output = QString::fromUtf8(p.readAll());
    // On failure the message carries both the script's output and its error stream.
    QVERIFY2(p.exitCode() == 0, qPrintable(output + QString::fromUtf8(p.readAllStandardError())));
    // The entry line names the list's class, the entry's class and each field of the entry with
    // its kind.
    const QStringList expected{
        QStringLiteral("$root NSMutableDictionary"),
        QStringLiteral("docversion int"),
        QStringLiteral("savePasswordInDoc bool"),
        QStringLiteral("myPassword text"),
        QStringLiteral("timeOfDocumentCreation date"),
        QStringLiteral("mainTabSelection text"),
        QStringLiteral("encryptSourceArray NSMutableArray"),
        QStringLiteral("encryptSourceArray[] NSMutableArray NSMutableDictionary bookmark:data filePath:text statusMessage:text statusOK:bool"),
        QStringLiteral("encryptDestinationBookmark data"),
        QStringLiteral("encryptFileExistOption int"),
        QStringLiteral("decryptSourceArray NSMutableArray"),
        QStringLiteral("decryptFileExistOption int"),
        QStringLiteral("autoRunOpeningFlag bool"),
        QStringLiteral("autoRunEncDecOption int"),
        QStringLiteral("autoRunDelay int"),
        QStringLiteral("autoRunQuitAfterCompletation bool"),
        QStringLiteral("encryptionMethod int"),
    };
    // Both lists are sorted before comparing, so the order in which the writer emits keys does not
    // matter, only the set of keys and kinds.
    QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    QStringList sortedExpected = expected;
    lines.sort();
    sortedExpected.sort();
    QCOMPARE(lines, sortedExpected); // no decryptDestinationBookmark: an unset value leaves its key out
}

// Rows map a docversion to what gets read. The 20000 to 20500 group reads everything. 10100 and
// 10101 read the creation date but not the destinations, and force method 1. No docversion, or any
// other value, reads neither. A stored method of 0, or none at all, reads as 1.
void TestMyDocument::versionGroups_data()
{
    QTest::addColumn<qulonglong>("version");
    QTest::addColumn<QVariant>("storedMethod"); // invalid: key left out
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("destinationsRead");
    QTest::addColumn<bool>("dateRead");

    // Every version of the group read whole, each on its own row: dropping one from the reader fails here.
    for (qulonglong whole : {20000ULL, 20100ULL, 20200ULL, 20300ULL, 20301ULL, 20400ULL, 20401ULL, 20402ULL, 20500ULL})
        QTest::addRow("%llu read whole", whole) << whole << QVariant(2) << 2 << true << true;
    // Method 0 is not a usable method and becomes 1 even in the newest readable version.
    QTest::newRow("20500 method 0 reads as 1") << 20500ULL << QVariant(0) << 1 << true << true;
    QTest::newRow("20500 without method") << 20500ULL << QVariant() << 1 << true << true;
    QTest::newRow("20500 method 3 stays") << 20500ULL << QVariant(3) << 3 << true << true;
    QTest::newRow("20301 method 2") << 20301ULL << QVariant(2) << 2 << true << true;
    // An older version ignores the stored method 2 and yields 1.
    QTest::newRow("10101") << 10101ULL << QVariant(2) << 1 << false << true;
    QTest::newRow("10100") << 10100ULL << QVariant(2) << 1 << false << true;
    // Version 0 makes aDocumentFile leave docversion out, the case of a file written before
    // versions were recorded.
    QTest::newRow("no docversion") << 0ULL << QVariant(2) << 1 << false << false;
    // A number inside the range 20000 to 20500 that is not one of the listed versions still falls
    // into the "other" group.
    QTest::newRow("20499 other") << 20499ULL << QVariant(2) << 1 << false << false;
    QTest::newRow("20001 other") << 20001ULL << QVariant(2) << 1 << false << false;
    QTest::newRow("10102 other") << 10102ULL << QVariant(2) << 1 << false << false;
    QTest::newRow("10000 other") << 10000ULL << QVariant(2) << 1 << false << false;
    QTest::newRow("1 other") << 1ULL << QVariant(2) << 1 << false << false;
}

// Reads the dictionary straight from memory through readFromData; no file is involved.
void TestMyDocument::versionGroups()
{
    QFETCH(qulonglong, version);
    QFETCH(QVariant, storedMethod);
    QFETCH(int, method);
    QFETCH(bool, destinationsRead);
    QFETCH(bool, dateRead);

    QVariantMap file = aDocumentFile(version);
    // An invalid QVariant in the row means the key is removed from the file.
    if (storedMethod.isValid())
        file.insert(QStringLiteral("encryptionMethod"), storedMethod);
    else
        file.remove(QStringLiteral("encryptionMethod"));
    MyDocument doc;
    QString error;
    QVERIFY(doc.readFromData(KeyedArchive::archivedDataWithRootObject(file), Document::DocumentTypeName, &error));
    QCOMPARE(doc.encryptionMethod(), method);
    // Destinations that were not read come out as empty data, not null; the next check makes that
    // distinction explicit.
    QCOMPARE(doc.encryptDestinationBookmark(), destinationsRead ? QByteArray("enc dest") : QByteArray(""));
    QCOMPARE(doc.decryptDestinationBookmark(), destinationsRead ? QByteArray("dec dest") : QByteArray(""));
    QVERIFY(!doc.decryptDestinationBookmark().isNull());
    if (dateRead)
        QCOMPARE(doc.timeOfDocumentCreation(), QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9), Qt::UTC));
    else
        QVERIFY(doc.timeOfDocumentCreation().secsTo(QDateTime::currentDateTime()) < 60);
    // The common keys, whatever the version.
    QCOMPARE(doc.myPassword(), QStringLiteral("stored secret"));
    QCOMPARE(doc.mainTabSelection(), QStringLiteral("2"));
    QCOMPARE(doc.encryptFileExistOption(), 1);
    QCOMPARE(doc.decryptFileExistOption(), 2);
    QVERIFY(doc.autoRunOpeningFlag() && doc.autoRunQuitAfterCompletation());
    QCOMPARE(doc.autoRunEncDecOption(), 2);
    QCOMPARE(doc.autoRunDelay(), 5);
    const SourceEntryList entries = doc.encryptSourceArray();
    // Both entries survive, including the one that was stored without a bookmark.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0]->bookmark(), QByteArray("stored bookmark"));
    // Reading keeps the stored status text; only verification rewrites it.
    QCOMPARE(entries[0]->statusMessage(), QStringLiteral("File found")); // as stored, until verified
    // A missing bookmark is repaired to empty data, so hasBookmark is still true for this entry.
    QCOMPARE(entries[1]->bookmark(), QByteArray("")); // repaired: empty data, not absent
    QVERIFY(entries[1]->hasBookmark());
}

void TestMyDocument::newerReleaseIsRefused_data()
{
    // A newer release may store other kinds under known keys: it is refused as newer, never as damaged.
    QTest::addColumn<QVariant>("version");
    // When kindsChanged is set, known keys carry values of other kinds, which a reader would
    // reject as damaged if it checked kinds before the version.
    QTest::addColumn<bool>("kindsChanged");
    QTest::newRow("20501") << QVariant::fromValue<qulonglong>(20501) << false;
    QTest::newRow("30000 with changed kinds") << QVariant::fromValue<qulonglong>(30000) << true;
    // A signed 20501 is still above 20500 and must be refused as newer.
    QTest::newRow("20501 as a signed number, changed kinds") << QVariant(20501) << true;
    QTest::newRow("largest unsigned") << QVariant::fromValue<qulonglong>(~0ULL) << true;
    // -1 stored as a signed number is read as the largest unsigned value and is therefore newer.
    QTest::newRow("-1 reads as the largest unsigned") << QVariant(-1) << true;
}

// The refusal must come with exactly one alert, an empty error string and no values taken over
// from the file.
void TestMyDocument::newerReleaseIsRefused()
{
    QFETCH(QVariant, version);
    QFETCH(bool, kindsChanged);
    QVariantMap file = aDocumentFile(0);
    file.insert(QStringLiteral("docversion"), version);
    // Replaces the source list with a dictionary, the password with data, the delay with text and
    // the date with a number.
    if (kindsChanged) {
        file.insert(QStringLiteral("encryptSourceArray"), QVariantMap{{QStringLiteral("entries"), QVariantList{}}});
        file.insert(QStringLiteral("myPassword"), QByteArray("sealed differently"));
        file.insert(QStringLiteral("autoRunDelay"), QStringLiteral("5s"));
        file.insert(QStringLiteral("timeOfDocumentCreation"), 1557126489);
    }
    MyDocument doc;
    QString error;
    QVERIFY(!doc.readFromData(KeyedArchive::archivedDataWithRootObject(file), Document::DocumentTypeName, &error));
    // An empty error tells the caller not to show a second message on top of the refusal alert.
    QVERIFY2(error.isEmpty(), qPrintable(error)); // the refusal has its own alert, no second one
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QVERIFY(Alert::recordedAlerts().constFirst().messageText.contains(QLatin1String("more recent version")));
    // The document keeps its own generated password and empty lists, so nothing was read before
    // the refusal.
    QVERIFY(doc.myPassword() != QStringLiteral("stored secret"));
    QVERIFY(doc.encryptSourceArray().isEmpty());
}

void TestMyDocument::archivesAreRefused_data()
{
    QTest::addColumn<QString>("typeName");
    // The row names are the file extensions that belong to each archive type.
    QTest::newRow("omlocx") << QStringLiteral("ArchiveAESType");
    QTest::newRow("omlock") << QStringLiteral("ArchiveBlowfishType");
    QTest::newRow("omlocz") << QStringLiteral("ArchiveAESCHKType");
}

// Opening any archive type as a document fails, even when the bytes are a valid document, and the
// explanation alert is posted to the main queue.
void TestMyDocument::archivesAreRefused()
{
    QFETCH(QString, typeName);
    {
        MyDocument doc;
        // Even a perfectly good document file is not looked at under an archive type.
        QVERIFY(!doc.readFromData(KeyedArchive::archivedDataWithRootObject(aDocumentFile(20500)), typeName, nullptr));
        QVERIFY(Alert::recordedAlerts().isEmpty()); // the alert comes later, from the main queue
    } // the refused document is gone before its alert runs
    // QTRY_COMPARE keeps running the event loop until the queued alert is recorded or the timeout
    // passes.
    QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText, QStringLiteral("To decrypt this archive you need to insert it in the decrypt area of "
                                               "the document and specify the same password used to encrypt it"));
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
    // Maps each type to its extension through the list order Blowfish, AES, AES-CHK. For example,
    // ArchiveAESType is index 1, which gives "omlocx", and typeForFileName("x.omlocx") must return
    // ArchiveAESType again.
    QCOMPARE(Document::typeForFileName(QStringLiteral("x.") + MyDocument::archiveExtensions().value(
                 QStringList{QStringLiteral("ArchiveBlowfishType"), QStringLiteral("ArchiveAESType"),
                             QStringLiteral("ArchiveAESCHKType")}.indexOf(typeName))),
             typeName);
}

void TestMyDocument::malformedFilesFailToOpen_data()
{
    QTest::addColumn<QByteArray>("data");
    // Starts from a valid version 20500 file and replaces one key with a value of the wrong kind,
    // so that kind alone is what fails.
    auto with = [](const QString &key, const QVariant &value) {
        QVariantMap file = aDocumentFile(20500);
        file.insert(key, value);
        return KeyedArchive::archivedDataWithRootObject(file);
    };
    // Rows cover bytes that are no archive at all, a root that is not a dictionary, and each typed
    // key holding another kind.
    QTest::newRow("not a keyed archive") << QByteArray("plain text, not a document");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("root is a list") << KeyedArchive::archivedDataWithRootObject(QVariantList{1, 2});
    QTest::newRow("password is a number") << with(QStringLiteral("myPassword"), 12);
    QTest::newRow("method is text") << with(QStringLiteral("encryptionMethod"), QStringLiteral("2"));
    QTest::newRow("list is a dictionary") << with(QStringLiteral("encryptSourceArray"), QVariantMap{});
    QTest::newRow("entry is text") << with(QStringLiteral("decryptSourceArray"), QVariantList{QStringLiteral("x")});
    // A list entry whose bookmark is text instead of data.
    QTest::newRow("entry bookmark is text")
        << with(QStringLiteral("decryptSourceArray"),
                QVariantList{QVariantMap{{QStringLiteral("bookmark"), QStringLiteral("not data")}}});
    QTest::newRow("date is data") << with(QStringLiteral("timeOfDocumentCreation"), QByteArray("x"));
    // A docversion that is text, or data as in the next row, is damage, not a newer release, so it
    // fails with an error text.
    QTest::newRow("docversion is text") << with(QStringLiteral("docversion"), QStringLiteral("30000"));
    QTest::newRow("docversion is data") << with(QStringLiteral("docversion"), QByteArray("\x75\x30"));
}

// Each row is written to disk and opened by URL; the open must fail and must leave a non-empty
// error for the caller to show.
void TestMyDocument::malformedFilesFailToOpen()
{
    QFETCH(QByteArray, data);
    const QString path = m_dir.filePath(QStringLiteral("damaged.ombrelock"));
    QFile::remove(path);
    touch(path, data);
    MyDocument doc;
    QString error;
    QVERIFY(!doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName, &error));
    QVERIFY(!error.isEmpty());
}

// Opens a file whose root is a list through the shared controller. The completion must run before
// openDocumentWithContentsOfURL returns, with no document and an error text. The controller must
// hold no document, and one alert must name the file.
void TestMyDocument::damagedFileOpensNoDocumentAndNamesIt()
{
    const QString path = m_dir.filePath(QStringLiteral("broken report.ombrelock"));
    touch(path, KeyedArchive::archivedDataWithRootObject(QVariantList{QStringLiteral("not a document")}));
    DocumentController *controller = DocumentController::sharedDocumentController();
    // The factory makes the controller build a MyDocument for the opened file.
    controller->setDocumentFactory([] { return new MyDocument; });
    bool called = false;
    controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), false,
                                              [&](Document *document, bool, const QString &error) {
                                                  called = true;
                                                  QVERIFY(!document);
                                                  QVERIFY(!error.isEmpty());
                                              });
    QVERIFY(called);
    QVERIFY(controller->documents().isEmpty());
    // Runs pending alert sheets to completion so the recorded alert can be checked.
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QVERIFY(Alert::recordedAlerts().constFirst().messageText.contains(QLatin1String("broken report.ombrelock")));
}

void TestMyDocument::refusedRevertLeavesTheDocumentAsItWas_data()
{
    // The row values "newer", "kind" and any other text pick the branches in the test below.
    QTest::addColumn<QString>("replacement"); // what the file on disk becomes before Revert to Saved
    QTest::addColumn<bool>("edited");         // an unsaved change (the collision policy) before the revert
    QTest::newRow("newer release") << "newer" << false;
    QTest::newRow("newer release, unsaved change") << "newer" << true;
    QTest::newRow("not a document") << "text" << false;
    QTest::newRow("a list of the wrong kind, unsaved change") << "kind" << true;
}

// A saved document, possibly edited afterwards, has its file replaced by something unreadable.
// Revert to Saved must fail and leave values, edit state, read digest and file exactly as they
// were, with no change or revert signal.
void TestMyDocument::refusedRevertLeavesTheDocumentAsItWas()
{
    QFETCH(QString, replacement);
    QFETCH(bool, edited);
    // The user's own document: both destinations, a listed file, the check format, a collision policy.
    const QString path = m_dir.filePath(QStringLiteral("mine.ombrelock"));
    const QString listed = m_dir.filePath(QStringLiteral("listed.txt"));
    touch(listed);
    MyDocument doc;
    doc.setEncryptDestinationBookmark(QByteArray("enc dest"));
    doc.setDecryptDestinationBookmark(QByteArray("dec dest"));
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(listed), doc.encryptSourceArrayController());
    doc.setEncryptFileExistOption(2);
    // Saving sets the file the later revert reads from, and clears the edited state.
    QVERIFY(doc.saveAs(path));
    if (edited) {
        doc.setEncryptFileExistOption(1);
        // Marks the document as edited after the policy change, so the revert has unsaved work to
        // lose.
        doc.setDocAsDirty(&doc);
    }
    QCOMPARE(doc.isDocumentEdited(), edited);

    // The replacement starts from the document's own dictionary, so only the one altered key
    // differs from what was saved.
    QVariantMap file = KeyedArchive::unarchiveObjectWithData(doc.dataOfType(QString(), nullptr)).toMap();
    QByteArray bytes;
    if (replacement == "newer") {
        // 20600 lies above 20500, the newest version the reader accepts.
        file.insert(QStringLiteral("docversion"), QVariant::fromValue<qulonglong>(20600));
        bytes = KeyedArchive::archivedDataWithRootObject(file);
    } else if (replacement == "kind") {
        file.insert(QStringLiteral("decryptSourceArray"), QVariantList{QStringLiteral("not an entry")});
        bytes = KeyedArchive::archivedDataWithRootObject(file);
    } else {
        bytes = "plain text, not a document";
    }
    touch(path, bytes);

    QVariantMap before;
    // Snapshot of every stored key as the document reports it, compared one by one after the
    // revert.
    for (const QString &key : file.keys())
        before.insert(key, doc.valueForKey(key));
    const QString digest = doc.readDataDigest();
    // Any valueChanged or documentReverted signal would mean the window saw a change, so both
    // counts must stay at zero.
    QSignalSpy changed(&doc, &MyDocument::valueChanged);
    QSignalSpy reverted(&doc, &Document::documentReverted);

    QString error;
    QVERIFY(!doc.revertToSaved(&error));
    // A newer release brings its own alert and an empty error. Damage brings an error text and no
    // alert.
    QCOMPARE(Alert::recordedAlerts().size(), replacement == "newer" ? 1 : 0);
    QCOMPARE(error.isEmpty(), replacement == "newer"); // the newer-release refusal has its own alert
    // Nothing of the document changed, so nothing reached its window: values, edit mark, trust.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reverted.count(), 0);
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QCOMPARE(doc.valueForKey(it.key()), it.value());
    QCOMPARE(doc.encryptionMethod(), 2);
    QCOMPARE(doc.encryptDestinationBookmark(), QByteArray("enc dest"));
    QCOMPARE(doc.encryptSourceArray().size(), 1);
    QCOMPARE(doc.isDocumentEdited(), edited);
    QCOMPARE(doc.readDataDigest(), digest);
    // An unchanged document gives autosave nothing to write: the file stays as it was put there.
    if (!edited) {
        // With nothing edited, autosave succeeds without scheduling a write. It is skipped when
        // edited, because a write would replace the bytes checked below.
        QVERIFY(doc.autosave());
        QVERIFY(!doc.isAutosaveScheduled());
    }
    // The file on disk must still hold exactly the replacement bytes.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

// Saves with the password inside, reopens to confirm it, then saves again with the flag off and
// expects an empty password both in the stored dictionary and after reading.
void TestMyDocument::passwordOnlySavedWhenAsked()
{
    const QString path = m_dir.filePath(QStringLiteral("secret.ombrelock"));
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("correct horse"));
    QVERIFY(doc.saveAs(path));
    // Mode 0600: the owner (who is also the user running the test) reads and writes, nobody else.
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                           | QFileDevice::WriteUser);
    MyDocument reopened;
    QVERIFY(reopened.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    QCOMPARE(reopened.myPassword(), QStringLiteral("correct horse"));

    doc.setSavePasswordInDoc(false);
    QVERIFY(doc.save());
    const QVariantMap stored = KeyedArchive::unarchiveObjectWithData([&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()).toMap();
    // The key is still written, holding empty text rather than being left out.
    QCOMPARE(stored.value(QStringLiteral("myPassword")), QVariant(QString(QLatin1String(""))));
    MyDocument withoutPassword;
    QVERIFY(withoutPassword.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    // An empty stored password reads back as an empty string, and passwordIsNotEmpty turns false.
    QCOMPARE(withoutPassword.myPassword(), QString());
    QVERIFY(!withoutPassword.passwordIsNotEmpty());
    // The document never set a destination, so the key was left out; a missing key in a readable
    // version reads as null.
    QVERIFY(withoutPassword.encryptDestinationBookmark().isNull()); // saved without destinations
}

// Serializing the same document twice must give equal dictionaries, so nothing in the output
// varies from one call to the next.
void TestMyDocument::savingTwiceGivesTheSameDictionary()
{
    MyDocument doc;
    touch(m_dir.filePath(QStringLiteral("twice.txt")));
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(m_dir.filePath(QStringLiteral("twice.txt"))),
                                doc.decryptSourceArrayController());
    const QVariant first = KeyedArchive::unarchiveObjectWithData(doc.dataOfType(QString(), nullptr));
    const QVariant second = KeyedArchive::unarchiveObjectWithData(doc.dataOfType(QString(), nullptr));
    QVERIFY(first.isValid());
    QCOMPARE(first, second);
}

void TestMyDocument::savingATrustedDocumentRenewsBookmarksWithoutBirthTime_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted") << true;
    QTest::newRow("not trusted") << false;
}

// Stores bookmarks in an older sealed format without birth times. Saving renews them to the
// current format only when the file's digest is trusted; either way the entry must still resolve
// to its file without being stale. The test is skipped where the file system reports no birth
// times.
void TestMyDocument::savingATrustedDocumentRenewsBookmarksWithoutBirthTime()
{
    // A document whose list entry and destinations hold bookmarks sealed before birth times were recorded.
    QFETCH(bool, trusted);
    const QString file = m_dir.filePath(QStringLiteral("listed.txt"));
    const QString folder = m_dir.filePath(QStringLiteral("out"));
    touch(file);
    QVERIFY(QDir().mkpath(folder));
    const QByteArray current = ZVBookmark::bookmarkForURL_RO(QUrl::fromLocalFile(file));
    if (!PropertyList::fromData(current).toMap().contains(QStringLiteral("birthTime")))
        QSKIP("this file system gives no birth times");
    // The seal key is read from the same key file ZVBookmark uses, so the hand-made seal verifies.
    QFile keyFile(ZVBookmark::keyFilePath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    // Builds an older-style bookmark: a binary property list with path, device, inode, read-only
    // flag and an HMAC-SHA256 seal, without any birth time. It returns empty data when lstat
    // fails.
    const auto oldStyle = [&key](const QString &path, bool readOnly) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return QByteArray();
        // The sealed message is the UTF-8 path, the decimal device number, the decimal inode and
        // '1' or '0' for read-only, each followed by a NUL byte.
        const QByteArray message = path.toUtf8() + '\0' + QByteArray::number(quint64(st.st_dev)) + '\0'
            + QByteArray::number(quint64(st.st_ino)) + '\0' + (readOnly ? '1' : '0') + '\0';
        return PropertyList::toBinary(QVariantMap{
            {QStringLiteral("path"), path},
            {QStringLiteral("device"), PropertyList::unsignedVariant(quint64(st.st_dev))},
            {QStringLiteral("inode"), PropertyList::unsignedVariant(quint64(st.st_ino))},
            {QStringLiteral("readOnly"), readOnly},
            {QStringLiteral("seal"), QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256)}});
    };

    // Starts from a new document's dictionary so every other key is current and readable.
    QVariantMap root = KeyedArchive::unarchiveObjectWithData(MyDocument().dataOfType(QString(), nullptr)).toMap();
    const QVariantMap entry{{QStringLiteral("filePath"), file}, {QStringLiteral("bookmark"), oldStyle(file, true)},
                            {QStringLiteral("statusOK"), true}, {QStringLiteral("statusMessage"), QStringLiteral("OK")}};
    root.insert(QStringLiteral("encryptSourceArray"), QVariantList{entry});
    root.insert(QStringLiteral("encryptDestinationBookmark"), oldStyle(folder, false));
    root.insert(QStringLiteral("decryptDestinationBookmark"), oldStyle(folder, false));
    const QByteArray bytes = KeyedArchive::archivedDataWithRootObject(root);
    const QString path = m_dir.filePath(QStringLiteral("old.ombrelock"));
    touch(path, bytes);
    if (trusted)
        QVERIFY(TrustedDocuments::add(TrustedDocuments::digestOf(bytes)));

    MyDocument doc;
    QVERIFY(doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    const QString saved = m_dir.filePath(QStringLiteral("saved.ombrelock"));
    // Saving to another file is where the trusted document renews its bookmarks.
    QVERIFY(doc.saveAs(saved));
    QFile f(saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QVariantMap written = KeyedArchive::unarchiveObjectWithData(f.readAll()).toMap();
    const auto hasBirthTime = [](const QVariant &bookmark) {
        return PropertyList::fromData(bookmark.toByteArray()).toMap().contains(QStringLiteral("birthTime"));
    };
    const QVariantList entries = written.value(QStringLiteral("encryptSourceArray")).toList();
    QCOMPARE(entries.size(), 1);
    // The entry and both destinations carry a birth time only in the trusted row.
    QCOMPARE(hasBirthTime(entries[0].toMap().value(QStringLiteral("bookmark"))), trusted);
    QCOMPARE(hasBirthTime(written.value(QStringLiteral("encryptDestinationBookmark"))), trusted);
    QCOMPARE(hasBirthTime(written.value(QStringLiteral("decryptDestinationBookmark"))), trusted);
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(entries[0].toMap().value(QStringLiteral("bookmark")).toByteArray(), &stale)
                 .toLocalFile(),
             file);
    QVERIFY(!stale);
}

// addOrReplaceIfEqualPath returns false when it appends and true when it replaces. Matching goes
// by the file a bookmark resolves to, not by the recorded path. Each change is one undo step with
// its own menu title.
void TestMyDocument::addOrReplaceMatchesResolvedPaths()
{
    const QString a = m_dir.filePath(QStringLiteral("match-a.txt"));
    const QString b = m_dir.filePath(QStringLiteral("match-b.txt"));
    touch(a);
    touch(b);
    MyDocument doc;
    // The test relies on each call below forming its own undo step while undo grouping by event is
    // off, since single undo and redo calls are expected to reverse single changes.
    doc.undoManager()->setGroupsByEvent(false);
    ArrayController *list = doc.encryptSourceArrayController();
    QVERIFY(!doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(a), list));
    QVERIFY(!doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(b), list));
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Add File"));
    const SourceEntry::Ptr oldA = list->arrangedObjectAt(0);

    // Same file under another recorded path: the first entry is replaced in place.
    SourceEntry::Ptr again = MyDocument::makeSourceEntry(a);
    again->setFilePath(QStringLiteral("/somewhere/else.txt"));
    QVERIFY(doc.addOrReplaceIfEqualPath(again, list));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->arrangedObjectAt(0), again);
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Substitute File"));
    doc.undoManager()->undo();
    // Undo restores the very entry object that was replaced, at its old index.
    QCOMPARE(list->arrangedObjectAt(0), oldA); // the same entry object, back at its place
    QCOMPARE(doc.undoManager()->redoMenuItemTitle(), QStringLiteral("Redo Substitute File"));
    doc.undoManager()->redo();
    QCOMPARE(list->arrangedObjectAt(0), again);
    QVERIFY(doc.isDocumentEdited());

    // One batch (a panel confirmation) naming the same new file twice: added once, then replaced.
    const QString c = m_dir.filePath(QStringLiteral("match-c.txt"));
    touch(c);
    // Within one batch the first c is appended and the second replaces it, so the count goes from
    // 2 to 3, not 4.
    doc.addOrReplaceEntries({MyDocument::makeSourceEntry(c), MyDocument::makeSourceEntry(c)}, list);
    QCOMPARE(list->count(), 3);
}

// Paths differing only in case are expected to be distinct files, and an entry with an empty
// bookmark matches nothing.
void TestMyDocument::unresolvedEntriesAndCaseNeverMatch()
{
    const QString lower = m_dir.filePath(QStringLiteral("case.txt"));
    const QString upper = m_dir.filePath(QStringLiteral("CASE.txt"));
    touch(lower);
    touch(upper);
    MyDocument doc;
    ArrayController *list = doc.decryptSourceArrayController();
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(lower), list);
    // The upper-case file is appended beside the lower-case one, not substituted for it.
    QVERIFY(!doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(upper), list));
    // An entry whose bookmark no longer resolves never matches: adding its file again appends.
    const QString gone = m_dir.filePath(QStringLiteral("gone.txt"));
    touch(gone);
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(gone), list);
    // Index 2 is the entry for gone.txt; emptying its bookmark leaves it unresolvable.
    list->arrangedObjectAt(2)->setBookmark(QByteArray(""));
    QVERIFY(!doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(gone), list));
    // lower, upper, the unresolved gone and the new gone: four entries.
    QCOMPARE(list->count(), 4);
}

// Between beginListAdditions and endListAdditions, additions to that list must match exactly as
// single additions would, even when the list changes between them through undo or removal. The
// other list and additions after the run behave as usual.
void TestMyDocument::aRunOfAdditionsMatchesAsSingleOnes()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    const QString a = m_dir.filePath(QStringLiteral("run/a.txt"));
    const QString b = m_dir.filePath(QStringLiteral("run/b.txt"));
    const QString c = m_dir.filePath(QStringLiteral("run/c.txt"));
    for (const QString &path : {a, b, c})
        touch(path);
    MyDocument doc;
    doc.undoManager()->setGroupsByEvent(false);
    ArrayController *list = doc.encryptSourceArrayController();
    const SourceEntry::Ptr listedB = MyDocument::makeSourceEntry(b);
    const SourceEntry::Ptr unresolved = MyDocument::makeSourceEntry(a);
    unresolved->setBookmark(QByteArray(""));
    const SourceEntry::Ptr listedA = MyDocument::makeSourceEntry(a);
    // listedB and listedA resolve to b and a; the unresolved entry for a must never match.
    list->setContent({listedB, unresolved, listedA});
    const auto add = [&](const SourceEntry::Ptr &entry) { return doc.addOrReplaceIfEqualPath(entry, list); };

    doc.beginListAdditions(list);
    const SourceEntry::Ptr c1 = MyDocument::makeSourceEntry(c);
    QVERIFY(!add(c1));
    const SourceEntry::Ptr b1 = MyDocument::makeSourceEntry(b);
    // b1 replaces listedB at index 0, while a's unresolved entry is passed over.
    QVERIFY(add(b1));
    const SourceEntry::Ptr c2 = MyDocument::makeSourceEntry(c);
    // c2 matches c1, which this run appended a moment earlier.
    QVERIFY(add(c2)); // the one this run added
    // c1 was appended at index 3, then replaced by c2 in place.
    QCOMPARE(list->arrangedObjects(), (SourceEntryList{b1, unresolved, listedA, c2}));

    // The list changes elsewhere meanwhile: an undo puts the first c back, a removal takes b away.
    doc.undoManager()->undo();
    list->removeObject(b1);
    QCOMPARE(list->arrangedObjects(), (SourceEntryList{unresolved, listedA, c1}));
    const SourceEntry::Ptr c3 = MyDocument::makeSourceEntry(c);
    // c3 replaces c1 at index 2, the position c1 holds after b1 was removed.
    QVERIFY(add(c3));
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Substitute File"));
    const SourceEntry::Ptr b2 = MyDocument::makeSourceEntry(b);
    // b2 finds no entry for b, since b1 is gone, and is appended at the end.
    QVERIFY(!add(b2));
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Add File"));
    QCOMPARE(list->arrangedObjects(), (SourceEntryList{unresolved, listedA, c3, b2}));
    // The other list is not part of the run.
    QVERIFY(!doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(a), doc.decryptSourceArrayController()));
    // The decrypt list is matched normally: the first a is appended, the second replaces it.
    QVERIFY(doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(a), doc.decryptSourceArrayController()));
    doc.endListAdditions();

    // After the run every addition looks at the files again: a renamed, and a new file under its name.
    QVERIFY(QFile::rename(a, a + QStringLiteral(".moved")));
    touch(a);
    QVERIFY(!add(MyDocument::makeSourceEntry(a)));
    QCOMPARE(list->count(), 5);
}

// With three entries selected, removeSelectionFromArchive removes only the last selected one. Undo
// brings it back at the end of the list rather than at its old index, and an empty selection
// removes nothing.
void TestMyDocument::removeTakesLastSelectedAndUndoAppends()
{
    MyDocument doc;
    doc.undoManager()->setGroupsByEvent(false);
    ArrayController *list = doc.encryptSourceArrayController();
    for (const char *name : {"r1", "r2", "r3", "r4"}) {
        touch(m_dir.filePath(QLatin1String(name)));
        doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(m_dir.filePath(QLatin1String(name))), list);
    }
    const SourceEntry::Ptr third = list->arrangedObjectAt(2);
    // Selects indexes 0 to 2; only index 2, held as third, is expected to go.
    list->setSelectionIndexes({0, 1, 2});
    doc.removeSelectionFromArchive(list);
    QCOMPARE(list->count(), 3);
    QVERIFY(!list->containsObject(third));
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Remove File"));
    doc.undoManager()->undo();
    // The list is r1, r2, r4 after removal; undo appends third as index 3.
    QCOMPARE(list->arrangedObjectAt(3), third); // back at the end, not at its old place
    doc.undoManager()->redo();
    QVERIFY(!list->containsObject(third));
    list->clearSelection();
    doc.removeSelectionFromArchive(list); // nothing selected: nothing removed
    QCOMPARE(list->count(), 3);
}

// Verification sets each entry's status from what its bookmark resolves to. A missing file or an
// empty bookmark gives "File not found", a folder gives "Directory not allowed", and a moved file
// is still found, with its stale bookmark renewed as read-write. A private temporary folder keeps
// these deletions and renames away from other tests.
void TestMyDocument::verificationStatuses()
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.txt"));
    const QString deleted = dir.filePath(QStringLiteral("deleted.txt"));
    const QString renamed = dir.filePath(QStringLiteral("renamed.txt"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    touch(kept);
    touch(deleted);
    touch(renamed);
    QVERIFY(QDir().mkdir(folder));
    MyDocument doc;
    ArrayController *list = doc.encryptSourceArrayController();
    for (const QString &path : {kept, deleted, renamed, folder})
        list->addObject(MyDocument::makeSourceEntry(path));
    // An entry with an empty bookmark that cannot resolve to anything.
    list->addObject(SourceEntry::create(QStringLiteral("/nowhere"), QByteArray("")));
    QVERIFY(QFile::remove(deleted));
    QVERIFY(QFile::rename(renamed, dir.filePath(QStringLiteral("renamed-now.txt"))));
    // Kept so the test can show that verification replaced the renamed file's bookmark.
    const QByteArray readOnlyBookmark = list->arrangedObjectAt(2)->bookmark();

    doc.verifyAllSourcesInArrayController(list);
    const QList<std::pair<bool, QString>> expected{
        {true, QStringLiteral("File found")},
        {false, QStringLiteral("File not found")},
        {true, QStringLiteral("File found")},
        {false, QStringLiteral("Directory not allowed")},
        {false, QStringLiteral("File not found")},
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(list->arrangedObjectAt(i)->statusOK(), expected[i].first);
        QCOMPARE(list->arrangedObjectAt(i)->statusMessage(), expected[i].second);
    }
    // The stale bookmark of the renamed file was renewed, read-write, and now resolves without staleness.
    const QByteArray renewed = list->arrangedObjectAt(2)->bookmark();
    QVERIFY(renewed != readOnlyBookmark);
    QCOMPARE(PropertyList::fromData(renewed).toMap().value(QStringLiteral("readOnly")).toBool(), false);
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(renewed, &stale).toLocalFile(), dir.filePath(QStringLiteral("renamed-now.txt")));
    QVERIFY(!stale);
    // Statuses and renewed bookmarks change without marking the document as edited.
    QVERIFY(!doc.isDocumentEdited()); // verification is no edit
}

// Clearing a list is confirmed through an alert whose second button deletes. It leaves the undo
// history in place, so later undo steps must cope with entries that left with the clearing. It
// also touches only the list of the selected side.
void TestMyDocument::clearingKeepsUndoHistoryAndSubstitutionAppends()
{
    const QString a = m_dir.filePath(QStringLiteral("clear-a.txt"));
    const QString b = m_dir.filePath(QStringLiteral("clear-b.txt"));
    touch(a);
    touch(b);
    MyDocument doc;
    doc.undoManager()->setGroupsByEvent(false);
    ArrayController *list = doc.encryptSourceArrayController();
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(a), list);
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(b), list);
    // a matches entry 0 and replaces it; the list stays at a and b.
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(a), list); // a substitution of entry 0
    list->setSelectionIndex(1);
    const SourceEntry::Ptr removed = list->arrangedObjectAt(1);
    // Removes b, leaving one entry, and the document is saved right after.
    doc.removeSelectionFromArchive(list);
    QVERIFY(doc.saveAs(m_dir.filePath(QStringLiteral("clear.ombrelock"))));

    // The buttons are "Cancel", then "Delete Records", as checked below, so the first button
    // cancels and the list keeps its entry.
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; }); // "Cancel"
    doc.resetSourcesList(nullptr);
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(list->count(), 1);
    Alert::setTestResponder([](const AlertRecord &) { return AlertSecondButtonReturn; }); // "Delete Records"
    doc.resetSourcesList(nullptr);
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(Alert::recordedAlerts().constLast().buttons,
             (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete Records")}));
    QCOMPARE(list->count(), 0);
    // Clearing after the save leaves the document not edited.
    QVERIFY(!doc.isDocumentEdited());

    // Undoing the removal appends b into the empty list.
    doc.undoManager()->undo(); // the removal comes back into the emptied list
    QCOMPARE(list->arrangedObjects(), SourceEntryList{removed});
    // The substitution's target entry is no longer in the list, so undo appends the old entry
    // instead, making two; redo leaves the count at two.
    doc.undoManager()->undo(); // the substitution whose entry left with the clearing: appended, no crash
    QCOMPARE(list->count(), 2);
    doc.undoManager()->redo();
    QCOMPARE(list->count(), 2);

    // The other side's list is not touched by clearing side "1".
    doc.setMainTabSelection(QStringLiteral("2"));
    doc.didEndResetSourcesList(nullptr, AlertSecondButtonReturn, nullptr);
    QCOMPARE(list->count(), 2);
}

// The add panel lists the given extensions, allows several files and no folders, and appends each
// chosen file with status "OK" and a read-only bookmark. The destination panel picks a folder,
// stores a read-write bookmark and updates the existence flag. An empty answer changes nothing.
void TestMyDocument::addPanelAndDestinationPanel()
{
    const QString a = m_dir.filePath(QStringLiteral("panel-a.omlocx"));
    const QString b = m_dir.filePath(QStringLiteral("panel-b.omlocz"));
    touch(a);
    touch(b);
    MyDocument doc;
    // The responder tells the two panels apart by canChooseDirectories: the folder panel gets the
    // temporary folder, the file panel gets both archives.
    OpenPanel::setTestResponder([&](const OpenPanelRecord &panel) -> QList<QUrl> {
        if (panel.canChooseDirectories)
            return {QUrl::fromLocalFile(m_dir.path())};
        return {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)};
    });
    // archiveExtensions becomes the panel's allowed types, in the order omlock, omlocx, omlocz.
    doc.selectFileToAddToArrayController(doc.decryptSourceArrayController(), MyDocument::archiveExtensions());
    QVERIFY(OpenPanel::waitForPendingSheets());
    const OpenPanelRecord filePanel = OpenPanel::recordedPanels().constLast();
    QCOMPARE(filePanel.allowedFileTypes, (QStringList{"omlock", "omlocx", "omlocz"}));
    QVERIFY(filePanel.allowsMultipleSelection && !filePanel.canChooseDirectories);
    QCOMPARE(filePanel.prompt, QStringLiteral("Select File"));
    const SourceEntryList added = doc.decryptSourceArray();
    QCOMPARE(added.size(), 2);
    QCOMPARE(added[0]->filePath(), a);
    QCOMPARE(added[1]->filePath(), b);
    // Entries added from the panel carry "OK", unlike the "File found" text written by
    // verification.
    QCOMPARE(added[0]->statusMessage(), QStringLiteral("OK"));
    QCOMPARE(PropertyList::fromData(added[0]->bookmark()).toMap().value(QStringLiteral("readOnly")).toBool(), true);
    QVERIFY(doc.isDocumentEdited());

    QVERIFY(!doc.isEncDestinationFolderExistant());
    doc.selectEncFolderDestinationFromPanel();
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(OpenPanel::recordedPanels().constLast().prompt, QStringLiteral("Select Folder"));
    QVERIFY(doc.isEncDestinationFolderExistant());
    // The flag is also readable through valueForKey under kIsEncDestinationFolderExistant.
    QVERIFY(doc.valueForKey(MyDocument::kIsEncDestinationFolderExistant).toBool());
    QVERIFY(!doc.isDecDestinationFolderExistant());
    QCOMPARE(PropertyList::fromData(doc.encryptDestinationBookmark()).toMap().value(QStringLiteral("readOnly")).toBool(),
             false);

    // A cancelled panel changes nothing.
    OpenPanel::setTestResponder([](const OpenPanelRecord &) { return QList<QUrl>{}; });
    doc.selectFileToAddToArrayController(doc.decryptSourceArrayController(), {});
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(doc.decryptSourceArray().size(), 2);
    // Removes the responder, which captures local variables by reference, before the test returns.
    OpenPanel::setTestResponder({});
}

// The file dialog lists a name that is not UTF-8 decoded ("caf\uFFFD.txt") and hands that text back; a portal
// hands back the bytes ("caf%E9.txt"). Either way the name is refused with one alert, and neither the file of
// that name nor one whose name reads the same is taken; the other chosen files are.
void TestMyDocument::panelsRefuseNamesThatAreNotUtf8_data()
{
    QTest::addColumn<bool>("folders");          // the destination panel, else the add panel
    QTest::addColumn<QByteArrayList>("made");    // in the folder, as bytes ("x/" a folder)
    QTest::addColumn<QByteArrayList>("chosen");  // the panel's URLs below the folder, encoded
    QTest::addColumn<QStringList>("taken");      // names listed afterwards, or the destination's name
    QTest::addColumn<QStringList>("refused");    // names the alert shows

    // A valid UTF-8 name whose text reads the same as the dialog's decoded form of the undecodable
    // name; on its own it is accepted, next to that name it is refused with it.
    const QByteArray twin = "caf\xEF\xBF\xBD.txt";
    // The dialog's decoded URL and the portal's raw-byte URL are both refused; only plain.txt is
    // taken, and the twin file is not taken in its place.
    QTest::newRow("files as the dialog and a portal give them")
        << false << QByteArrayList{"caf\xE9.txt", twin, "na\xEFve.txt", "plain.txt"}
        << QByteArrayList{"caf%EF%BF%BD.txt", "na%EFve.txt", "plain.txt"} << QStringList{"plain.txt"}
        << QStringList{"caf\\xE9.txt", "na\\xEFve.txt"};
    // A folder whose name cannot be decoded: the file inside is refused, with the full relative
    // path shown.
    QTest::newRow("a file in a folder the dialog shows decoded")
        << false << QByteArrayList{"d\xE9/", "d\xE9/in.txt"} << QByteArrayList{"d%EF%BF%BD/in.txt"} << QStringList{}
        << QStringList{"d\\xE9/in.txt"};
    // Without an undecodable twin, a UTF-8 name containing a replacement character is accepted and
    // raises no alert.
    QTest::newRow("a UTF-8 name with a replacement character, alone")
        << false << QByteArrayList{twin} << QByteArrayList{"caf%EF%BF%BD.txt"} << QStringList{"caf\uFFFD.txt"}
        << QStringList{};
    // The destination panel refuses the folder the same way and stores no destination.
    QTest::newRow("a destination folder") << true << QByteArrayList{"out\xE9/", "out\xEF\xBF\xBD/"}
                                          << QByteArrayList{"out%EF%BF%BD"} << QStringList{} << QStringList{"out\\xE9"};
}

// Creates the raw-named files, makes the panel return the row's URLs, runs either the destination
// panel or the add panel, and compares the taken names and the single alert with the row.
void TestMyDocument::panelsRefuseNamesThatAreNotUtf8()
{
    QFETCH(bool, folders);
    QFETCH(QByteArrayList, made);
    QFETCH(QByteArrayList, chosen);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, refused);

    // Creates the entries from raw bytes under the temporary folder; ok reports whether every one
    // could be made.
    const NativeNames files(m_dir.path(), made);
    QVERIFY(files.ok());
    QList<QUrl> urls;
    for (const QByteArray &name : chosen)
        urls.append(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(QFile::decodeName(files.folder()), "/") + name));
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) { return urls; });
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    Alert::clearRecorded();
    MyDocument doc;
    QStringList names;
    if (folders) {
        doc.selectDecFolderDestinationFromPanel();
        QVERIFY(OpenPanel::waitForPendingSheets());
        bool stale = false;
        const QUrl url = ZVBookmark::urlForBookmark(doc.decryptDestinationBookmark(), &stale);
        // Without a stored bookmark the URL is not a local file and no name is listed, matching an
        // empty taken list.
        if (url.isLocalFile())
            names.append(QFileInfo(url.toLocalFile()).fileName());
    } else {
        doc.selectFileToAddToArrayController(doc.encryptSourceArrayController(), {});
        QVERIFY(OpenPanel::waitForPendingSheets());
        for (const SourceEntry::Ptr &entry : doc.encryptSourceArray())
            names.append(QFileInfo(entry->filePath()).fileName());
    }
    OpenPanel::setTestResponder({});
    QCOMPARE(names, taken);

    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), refused.isEmpty() ? 0 : 1);
    if (refused.isEmpty())
        return;
    // The alert title is singular for one refused name and plural for more.
    QCOMPARE(alerts[0].messageText, refused.size() == 1 ? QStringLiteral("Can't Accept a Name That Is Not UTF-8")
                                                        : QStringLiteral("Can't Accept Names That Are Not UTF-8"));
    for (const QString &name : refused)
        QVERIFY2(alerts[0].informativeText.contains(QStringLiteral("\u201C%1/%2\u201D").arg(m_dir.path(), name)),
                 qPrintable(alerts[0].informativeText));
}

// isFileExistant is true only for an existing regular file: a folder, a missing file and an empty
// path all give false.
void TestMyDocument::fileExistence()
{
    touch(m_dir.filePath(QStringLiteral("exists.txt")));
    QVERIFY(MyDocument::isFileExistant(m_dir.filePath(QStringLiteral("exists.txt"))));
    QVERIFY(!MyDocument::isFileExistant(m_dir.path()));
    QVERIFY(!MyDocument::isFileExistant(m_dir.filePath(QStringLiteral("missing.txt"))));
    QVERIFY(!MyDocument::isFileExistant(QString()));
}

void TestMyDocument::passwordStatusLine_data()
{
    QTest::addColumn<QString>("password");
    // An invalid minimum means minPasswordLength is not registered at all for that row.
    QTest::addColumn<QVariant>("minimum"); // invalid: not registered
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("line");
    const QVariant six(6);
    // An empty password gets its own line whatever the minimum or save setting.
    QTest::newRow("empty") << QString() << six << true << "Password is empty and must be set";
    QTest::newRow("6 of 6, saved") << "abcdef" << six << true << "Password is usable and will be saved on disk.";
    QTest::newRow("usable, not saved") << "abcdef" << six << false << "Password is usable BUT it will NOT be saved on disk.";
    // Five characters against a minimum of six: not conforming, worded by whether the password
    // will be saved.
    QTest::newRow("5 of 6, saved") << "abcde" << six << true << "Password is NOT conform to preferences BUT will be saved on disk.";
    QTest::newRow("5 of 6, not saved") << "abcde" << six << false << "Password is NOT conform to preferences and will NOT be saved on disk.";
    // Minimum 0, or no minimum at all, makes any non-empty password usable.
    QTest::newRow("minimum 0") << "a" << QVariant(0) << true << "Password is usable and will be saved on disk.";
    QTest::newRow("no minimum") << "a" << QVariant() << true << "Password is usable and will be saved on disk.";
    // One character above the basic plane occupies two UTF-16 units in a QString, so it meets a
    // minimum of 2 and falls short of 3.
    QTest::newRow("one astral char counts 2") << QString::fromUtf8("\xF0\x9F\x94\x91") << QVariant(2) << true
                                              << "Password is usable and will be saved on disk.";
    QTest::newRow("one astral char under 3") << QString::fromUtf8("\xF0\x9F\x94\x91") << QVariant(3) << true
                                             << "Password is NOT conform to preferences BUT will be saved on disk.";
}

// Defaults are reset again here so that init's minimum of 6 is gone when a row registers none.
void TestMyDocument::passwordStatusLine()
{
    QFETCH(QString, password);
    QFETCH(QVariant, minimum);
    QFETCH(bool, save);
    QFETCH(QString, line);
    UserDefaults::resetForTesting(m_settings.filePath(QStringLiteral("settings.conf")));
    if (minimum.isValid())
        UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("minPasswordLength"), minimum}});
    MyDocument doc;
    doc.setMyPassword(password);
    doc.setSavePasswordInDoc(save);
    // The setters do not recompute the line; calcActionStringPassword must run before reading it.
    doc.calcActionStringPassword();
    QCOMPARE(doc.actionStringPassword(), line);
    QCOMPARE(doc.passwordIsNotEmpty(), !password.isEmpty());
}

// Dismissing the minimum-length alert with the first button opens the password sheet on a later
// event-loop pass, while the second button leaves it closed. Closing the sheet clears both modify
// flags and recomputes the status line.
void TestMyDocument::passwordSheetEndResetsFlags()
{
    MyDocument doc;
    doc.didDismisspasswordMustBeMinimumCharLong(nullptr, AlertSecondButtonReturn, nullptr);
    // Gives any queued opening a chance to run, so the closed state is checked after it would have
    // happened.
    QCoreApplication::processEvents();
    QVERIFY(!doc.isModifyPasswordSheetShown());
    doc.didDismisspasswordMustBeMinimumCharLong(nullptr, AlertFirstButtonReturn, nullptr);
    QVERIFY(!doc.isModifyPasswordSheetShown()); // opens on a later pass of the event loop
    // QTRY_VERIFY spins the event loop until the deferred opening happens.
    QTRY_VERIFY(doc.isModifyPasswordSheetShown());

    doc.setCanModifyPasswd(true);
    doc.setCanModifySavePasswd(true);
    doc.setMyPassword(QStringLiteral("abc"));
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringPassword).isValid()); // editing does not recompute
    // The length counter follows only on request: "abc" gives 3.
    doc.UpdatePasswordLengthCounter();
    QCOMPARE(doc.passwordLength(), 3);
    doc.modifyPasswordSheetClose();
    QVERIFY(!doc.isModifyPasswordSheetShown());
    QVERIFY(!doc.canModifyPasswd() && !doc.canModifySavePasswd());
    // Closing recomputes with init's minimum of 6 and saving on by default: 3 < 6, so the password
    // does not conform but will still be saved.
    QCOMPARE(doc.actionStringPassword(), QStringLiteral("Password is NOT conform to preferences BUT will be saved on disk."));
}

// QTEST_MAIN supplies main with an application object; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestMyDocument)
#include "test_mydocument.moc"
