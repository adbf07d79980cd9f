// Documents from elsewhere, opened the way a user opens them (through the document controller, alerts
// answered by the test hook): files that are not documents at all, a newer release's file, documents whose
// bookmarks were made by someone else, autorun documents this user's program did not write, autorun delays
// at the ends of their range; and a run that meets the file-size limit.
#include "runs_support.h"

#include "hostile_omlocz.h"

#include "archive/ArchiveFormats.h"
#include "crypto/ZVCrypto.h"
#include "document/TrustedDocuments.h"
#include "platform/DocumentController.h"
#include "platform/KeyedArchive.h"
#include "platform/ProcessSignals.h"
#include "platform/PropertyList.h"

#include <climits>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace RunTest;

namespace {

// A bookmark as a forger writes it: the right fields, no seal.
QByteArray unsealedBookmark(const QString &path, bool readOnly)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return PropertyList::toBinary(QVariantMap{
        {QStringLiteral("path"), path},
        {QStringLiteral("device"), PropertyList::unsignedVariant(quint64(st.st_dev))},
        {QStringLiteral("inode"), PropertyList::unsignedVariant(quint64(st.st_ino))},
        {QStringLiteral("readOnly"), readOnly},
    });
}

// A binary document whose lists name one entry `encryptRows` and `decryptRows` times (about one byte a row).
QByteArray sharedEntryDocument(int encryptRows, int decryptRows)
{
    using PropertyList::uidVariant;
    // UID 2 the version, 3 and 4 the lists, 5 the entry, 6 to 9 its keys and values, 10 the lists' class;
    // the root's keys and class follow (see keyedDictionary).
    const auto list = [](int rows) {
        return QVariantMap{{QStringLiteral("NS.objects"), QVariantList(rows, uidVariant(5))},
                           {QStringLiteral("$class"), uidVariant(10)}};
    };
    const QVariantMap entry{{QStringLiteral("NS.keys"), QVariantList{uidVariant(6), uidVariant(8)}},
                            {QStringLiteral("NS.objects"), QVariantList{uidVariant(7), uidVariant(9)}},
                            {QStringLiteral("$class"), uidVariant(14)}};
    const QVariantMap archive = HostileOmlocz::keyedDictionary(
        {QStringLiteral("docversion"), QStringLiteral("encryptSourceArray"), QStringLiteral("decryptSourceArray")},
        {uidVariant(2), uidVariant(3), uidVariant(4)},
        {20500, list(encryptRows), list(decryptRows), entry, QStringLiteral("filePath"), QStringLiteral("/tmp/x"), QStringLiteral("statusOK"),
         true,
         HostileOmlocz::classDescription(QStringLiteral("NSMutableArray"),
                                         {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"),
                                          QStringLiteral("NSObject")})});
    return PropertyList::toBinary(archive);
}

// A binary document whose encryption list names one empty entry `rows` times, beside a password of
// `password` characters that makes room in the file.
QByteArray paddedSharedRowDocument(int rows, int password)
{
    using PropertyList::uidVariant;
    // UID 2 the version, 3 the password, 4 the list, 5 the entry, 6 the list's class; the root's keys and
    // class (10, also the entry's) follow.
    return PropertyList::toBinary(HostileOmlocz::keyedDictionary(
        {QStringLiteral("docversion"), QStringLiteral("myPassword"), QStringLiteral("encryptSourceArray")},
        {uidVariant(2), uidVariant(3), uidVariant(4)},
        {20500, QString(password, QLatin1Char('p')),
         QVariantMap{{QStringLiteral("NS.objects"), QVariantList(rows, uidVariant(5))}, {QStringLiteral("$class"), uidVariant(6)}},
         QVariantMap{{QStringLiteral("NS.keys"), QVariantList{}}, {QStringLiteral("NS.objects"), QVariantList{}},
                     {QStringLiteral("$class"), uidVariant(10)}},
         HostileOmlocz::classDescription(QStringLiteral("NSMutableArray"),
                                         {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"),
                                          QStringLiteral("NSObject")})}));
}

} // namespace

class TestHostileDocuments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void notDocumentsAreRefused_data();
    void notDocumentsAreRefused();
    void sentDocumentsWaitForTheUser_data();
    void sentDocumentsWaitForTheUser();
    void runSurvivesTheFileSizeLimit();

private:
    // Opens a file through the controller; the document, or null when it was refused.
    MyDocument *open(const QString &path, QString *error);

    QTemporaryDir m_settings;
    QTemporaryDir m_elsewhere; // another user's settings, so another bookmark key
    QTemporaryDir m_dir;
};

void TestHostileDocuments::initTestCase()
{
    QVERIFY(m_settings.isValid() && m_elsewhere.isValid() && m_dir.isValid());
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new MyDocument; });
}

void TestHostileDocuments::init()
{
    resetEnvironment(m_settings);
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void TestHostileDocuments::cleanup()
{
    Alert::waitForPendingSheets();
    auto *controller = DocumentController::sharedDocumentController();
    for (Document *d : controller->documents())
        controller->removeDocument(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MyDocument *TestHostileDocuments::open(const QString &path, QString *error)
{
    MyDocument *opened = nullptr;
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(path), false, [&](Document *document, bool, const QString &e) {
            opened = qobject_cast<MyDocument *>(document);
            *error = e;
        });
    return opened;
}

void TestHostileDocuments::notDocumentsAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail"); // in the alert's informative text; null: the only alert is the newer-release one
    QTest::newRow("FIFO named like a document") << "fifo" << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero" << "not a regular file";
    QTest::newRow("sparse file of 3 GiB") << "sparse" << "larger than";
    QTest::newRow("newer release with changed kinds") << "newer" << QString();
    QTest::newRow("XML form whose entities expand a text to 80 million characters")
        << "entities" << "is not a document of this application";
    QTest::newRow("XML form with an element of 100,000 attributes")
        << "attributes" << "is not a document of this application";
    QTest::newRow("1 MB whose two lists name one entry 500,000 times each")
        << "shared" << "is not a document of this application";
    QTest::newRow("2 MB of password beside a list that names one empty entry 200,000 times")
        << "padded" << "is not a document of this application";
}

void TestHostileDocuments::notDocumentsAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    const QString path = m_dir.filePath(QStringLiteral("x.ombrelock"));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "sparse") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(3) << 30));
    } else if (kind == "entities") {
        MyDocument made;
        made.setSavePasswordInDoc(true);
        made.setMyPassword(QStringLiteral("PASSWORD"));
        QByteArray xml = HostileOmlocz::xmlPropertyList(PropertyList::fromData(made.dataOfType(Document::DocumentTypeName, nullptr)));
        xml.replace("PropertyList-1.0.dtd\">", "PropertyList-1.0.dtd\" [<!ENTITY w \"" + QByteArray(4000, 'w') + "\">]>");
        xml.replace("<string>PASSWORD</string>", "<string>" + QByteArray("&w;").repeated(20000) + "</string>");
        QVERIFY(writeFile(path, xml));
    } else if (kind == "attributes") {
        MyDocument made;
        QByteArray attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"x\"";
        QByteArray xml = HostileOmlocz::xmlPropertyList(PropertyList::fromData(made.dataOfType(Document::DocumentTypeName, nullptr)));
        xml.replace("<plist version=\"1.0\">", "<plist version=\"1.0\"" + attributes + ">");
        QVERIFY(writeFile(path, xml));
    } else if (kind == "shared") {
        const QByteArray document = sharedEntryDocument(500000, 500000);
        QVERIFY(document.size() < 1100000);
        // The same file with the entry as the one row of one list is a document.
        QVERIFY(MyDocument().readFromData(sharedEntryDocument(1, 0), Document::DocumentTypeName, nullptr));
        QVERIFY(writeFile(path, document));
    } else if (kind == "padded") {
        // Rows that the file writes out, or a few more, are read: the password makes room for values only.
        MyDocument honest;
        QVERIFY(honest.readFromData(paddedSharedRowDocument(20000, 2000000), Document::DocumentTypeName, nullptr));
        QCOMPARE(honest.encryptSourceArray().size(), 20000);
        QVERIFY(writeFile(path, paddedSharedRowDocument(200000, 2000000)));
    } else {
        MyDocument made;
        QVariantMap root = KeyedArchive::unarchiveObjectWithData(made.dataOfType(Document::DocumentTypeName, nullptr)).toMap();
        root.insert(QStringLiteral("docversion"), QVariant::fromValue<qulonglong>(30000));
        root.insert(QStringLiteral("encryptSourceArray"), QVariantMap{{QStringLiteral("v3"), QVariantList{}}});
        root.insert(QStringLiteral("autoRunDelay"), QStringLiteral("ten"));
        QVERIFY(writeFile(path, KeyedArchive::archivedDataWithRootObject(root)));
    }

    QString error;
    QVERIFY(!open(path, &error));
    QVERIFY(DocumentController::sharedDocumentController()->documents().isEmpty());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    if (detail.isNull()) {
        QVERIFY(error.isEmpty());
        QVERIFY(alerts[0].messageText.contains(QLatin1String("more recent version")));
    } else {
        QCOMPARE(alerts[0].messageText, QStringLiteral("The document \u201Cx.ombrelock\u201D could not be opened."));
        QVERIFY2(alerts[0].informativeText.contains(detail), qPrintable(alerts[0].informativeText));
        if (kind == "fifo" || kind == "zero" || kind == "sparse") // refused by the file layer, which names the file
            QVERIFY(alerts[0].informativeText.contains(QStringLiteral("\u201Cx.ombrelock\u201D")));
    }
}

void TestHostileDocuments::sentDocumentsWaitForTheUser_data()
{
    // "foreign": sealed with another user's key; "unsealed": no seal; "own": this user's bookmarks (lifted
    // from one of their documents) in a file this program did not write; "saved": saved by this program;
    // "edited": saved by this program, then changed by someone else.
    QTest::addColumn<QString>("bookmarks");
    QTest::addColumn<int>("option");        // autorun: 1 encrypts, 2 decrypts (overwriting what exists)
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("alert");     // of the launch at the first tick; null: still counting down
    const QString encryption = QStringLiteral("Encryption Destination Folder not inserted.");
    const QString decryption = QStringLiteral("Decryption Destination Folder not inserted.");
    QTest::newRow("foreign, encrypt a secret, delay 0") << "foreign" << 1 << 0 << encryption;
    QTest::newRow("unsealed, encrypt a secret, delay 0") << "unsealed" << 1 << 0 << encryption;
    QTest::newRow("foreign, decrypt over a file, delay -5") << "foreign" << 2 << -5 << decryption;
    QTest::newRow("unsealed, decrypt over a file, delay INT_MIN") << "unsealed" << 2 << INT_MIN << decryption;
    QTest::newRow("foreign, delay INT_MIN") << "foreign" << 1 << INT_MIN << encryption;
    QTest::newRow("foreign, delay INT_MAX") << "foreign" << 1 << INT_MAX << QString();
    QTest::newRow("own, encrypt a secret into the sender's folder") << "own" << 1 << 0 << QString();
    QTest::newRow("own, decrypt the sender's archive over a file") << "own" << 2 << 0 << QString();
    QTest::newRow("saved here, encrypt") << "saved" << 1 << 0 << QString();
    QTest::newRow("saved here, decrypt") << "saved" << 2 << 0 << QString();
    QTest::newRow("saved here, then edited elsewhere") << "edited" << 2 << 0 << QString();
}

void TestHostileDocuments::sentDocumentsWaitForTheUser()
{
    // The document names a secret to encrypt into a folder of its choice, or an archive to restore over a
    // file of the user's, with its own password and autorun on. Unless this user's program wrote its bytes
    // it only counts down once the user starts it; and then none of its bookmarks may lead anywhere unless
    // they are this user's own.
    QFETCH(QString, bookmarks);
    QFETCH(int, option);
    QFETCH(int, delay);
    QFETCH(QString, alert);
    const QString secret = m_dir.filePath(QStringLiteral("secret.txt"));
    const QString victimFolder = m_dir.filePath(QStringLiteral("home"));
    const QString victim = victimFolder + QStringLiteral("/profile");
    const QString archive = m_dir.filePath(QStringLiteral("profile.omlock"));
    const QString drop = m_dir.filePath(QStringLiteral("drop"));
    const QString sendersPassword = QStringLiteral("the sender's password");
    QVERIFY(QDir().mkpath(victimFolder) && QDir().mkpath(drop));
    QVERIFY(writeFile(secret, "the user's secret") && writeFile(victim, "the user's own settings")
            && writeFile(archive, ZVCrypto(ArchiveFormats::kBlowfishIV, sendersPassword).cryptData("the sender's settings")));

    const QString path = m_dir.filePath(QStringLiteral("received.ombrelock"));
    {
        if (bookmarks == "foreign")
            resetEnvironment(m_elsewhere);
        auto bookmark = [&](const QString &p, bool readOnly) {
            if (bookmarks == "unsealed")
                return unsealedBookmark(p, readOnly);
            return readOnly ? ZVBookmark::bookmarkForURL_RO(QUrl::fromLocalFile(p))
                            : ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(p));
        };
        MyDocument made;
        made.setSavePasswordInDoc(true);
        made.setMyPassword(sendersPassword);
        made.setAutoRunOpeningFlag(true);
        made.setAutoRunEncDecOption(option);
        made.setAutoRunDelay(delay);
        made.setDecryptFileExistOption(1);
        made.setEncryptDestinationBookmark(bookmark(drop, false));
        made.setDecryptDestinationBookmark(bookmark(victimFolder, false));
        made.encryptSourceArrayController()->addObject(SourceEntry::create(secret, bookmark(secret, true)));
        made.decryptSourceArrayController()->addObject(SourceEntry::create(archive, bookmark(archive, true)));
        QVERIFY(!made.encryptDestinationBookmark().isEmpty());
        if (bookmarks == "saved" || bookmarks == "edited") {
            QVERIFY(made.saveAs(path));
        } else {
            QVERIFY(writeFile(path, made.dataOfType(Document::DocumentTypeName, nullptr)));
        }
        if (bookmarks == "edited") {
            QVariantMap root = KeyedArchive::unarchiveObjectWithData(readFile(path)).toMap();
            root.insert(QStringLiteral("autoRunQuitAfterCompletation"), true);
            QVERIFY(writeFile(path, KeyedArchive::archivedDataWithRootObject(root)));
        }
        resetEnvironment(m_settings);
    }
    const bool own = bookmarks == "own" || bookmarks == "saved" || bookmarks == "edited";
    const QString digest = TrustedDocuments::digestOf(readFile(path));

    QString error;
    MyDocument *doc = open(path, &error);
    QVERIFY2(doc, qPrintable(error));
    // What the window shows: every entry not found, no destination, unless the bookmarks are this user's.
    for (ArrayController *list : {doc->encryptSourceArrayController(), doc->decryptSourceArrayController()}) {
        doc->verifyAllSourcesInArrayController(list);
        QCOMPARE(list->arrangedObjectAt(0)->statusOK(), own);
    }
    QCOMPARE(doc->isEncDestinationFolderExistant() && doc->isDecDestinationFolderExistant(), own);

    // What the window's load does.
    doc->autorunWindowDidLoad();
    if (bookmarks == "saved") {
        QVERIFY(!doc->isAutorunWaiting());
        QCOMPARE(doc->actionStringAutorun(), QStringLiteral("Autorun Enabled. %1 at startup with 0 seconds delay")
                                                 .arg(option == 1 ? "Encrypt" : "Decrypt"));
    } else {
        // Not written here: the window opens as usual, the count-down waits for the user.
        QVERIFY(doc->isAutorunWaiting());
        QVERIFY(!doc->isAutolaunching());
        QVERIFY(!doc->autoLaunchTimer());
        QVERIFY(doc->actionStringAutorun().startsWith(
            QLatin1String("Autorun waits because this document was not saved on this account.")));
        QVERIFY(!TrustedDocuments::isTrusted(digest));
        QTest::qWait(50);
        QVERIFY(shownAlerts().isEmpty());
        QVERIFY(!doc->isEncryptionRunActive() && !doc->isDecryptionRunActive());
        // The user starts it: from now on these bytes are this user's own.
        doc->startWaitingAutorun(doc);
        QVERIFY(!doc->isAutorunWaiting());
        QVERIFY(TrustedDocuments::isTrusted(digest));
    }
    QVERIFY(doc->isAutolaunching());

    // One tick of the count-down.
    QSignalSpy ended(doc, option == 1 ? &MyDocument::encryptionRunEnded : &MyDocument::decryptionRunEnded);
    doc->doAutorunAction();
    QCOMPARE(doc->isAutolaunching(), alert.isNull() && !own);
    if (own)
        QVERIFY(ended.wait(10000));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), alert.isNull() ? 0 : 1);
    if (!alert.isNull())
        QCOMPARE(alerts[0].messageText, alert);
    QVERIFY(!doc->isEncryptionRunActive() && !doc->isDecryptionRunActive());
    doc->stopAutorun(doc);

    // Nothing was written anywhere, unless the bookmarks were this user's and the user (or this user's own
    // saved document) started the run.
    const bool encrypted = own && option == 1;
    const bool decrypted = own && option == 2;
    QCOMPARE(folderContents(drop), encrypted ? QStringList{QStringLiteral("secret.txt.omlocz")} : QStringList());
    QCOMPARE(folderContents(victimFolder), QStringList{QStringLiteral("profile")});
    QCOMPARE(readFile(victim), decrypted ? QByteArray("the sender's settings") : QByteArray("the user's own settings"));
    QCOMPARE(folderContents(m_dir.path()),
             (QStringList{"drop", "home", "profile.omlock", "received.ombrelock", "secret.txt"}));
}

void TestHostileDocuments::runSurvivesTheFileSizeLimit()
{
    // With the start-up call made, a write past the file-size limit fails like any other write: that file is
    // reported, no partial archive stays, the files after it are encrypted, and the process lives on.
    ignoreFileSizeLimitSignal();
    const QString src = m_dir.filePath(QStringLiteral("src"));
    const QString out = m_dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(src) && QDir().mkpath(out));
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("a valid password"));
    doc.setEncryptionMethod(2);
    doc.setEncryptDestinationBookmark(folderBookmark(out));
    const QStringList names{"a.txt", "big.bin", "c.txt"};
    for (const QString &name : names) {
        const QByteArray content = name == "big.bin" ? QByteArray(512 * 1024, 'b') : QByteArray("small");
        QVERIFY(writeFile(src + u'/' + name, content));
        addEntries(doc.encryptSourceArrayController(), {src + u'/' + name});
    }

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 128 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool ran = runEncryption(doc);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(ran);

    QCOMPARE(folderContents(out), (QStringList{"a.txt.omlocz", "c.txt.omlocz"}));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred encrypting the file"));
    QCOMPARE(alerts[0].informativeText, QStringLiteral("big.bin: could not be written (File too large)\n"));
}

QTEST_MAIN(TestHostileDocuments)
#include "test_hostiledocuments.moc"
