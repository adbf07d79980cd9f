// Documents from elsewhere, opened the way a user opens them (through the document controller, alerts
// answered by the test hook): files that are not documents at all, a newer release's file, documents whose
// bookmarks were made by someone else, autorun delays at the ends of their range; and a run that meets the
// file-size limit.
#include "runs_support.h"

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
    void foreignBookmarksReachNothing_data();
    void foreignBookmarksReachNothing();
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
        QVERIFY(alerts[0].informativeText.contains(QStringLiteral("\u201Cx.ombrelock\u201D")));
    }
}

void TestHostileDocuments::foreignBookmarksReachNothing_data()
{
    QTest::addColumn<QString>("bookmarks"); // "foreign": sealed with another user's key; "unsealed": no seal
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
}

void TestHostileDocuments::foreignBookmarksReachNothing()
{
    // The document names a secret to encrypt into a folder of its choice, or an archive to restore over a
    // file of the user's, with its own password and autorun on. None of its bookmarks may lead anywhere.
    QFETCH(QString, bookmarks);
    QFETCH(int, option);
    QFETCH(int, delay);
    QFETCH(QString, alert);
    const QString secret = m_dir.filePath(QStringLiteral("secret.txt"));
    const QString victimFolder = m_dir.filePath(QStringLiteral("home"));
    const QString victim = victimFolder + QStringLiteral("/profile");
    const QString archive = m_dir.filePath(QStringLiteral("profile.omlocx"));
    const QString drop = m_dir.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkpath(victimFolder) && QDir().mkpath(drop));
    QVERIFY(writeFile(secret, "the user's secret") && writeFile(victim, "the user's own settings")
            && writeFile(archive, "an archive made elsewhere"));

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
        made.setMyPassword(QStringLiteral("the sender's password"));
        made.setAutoRunOpeningFlag(true);
        made.setAutoRunEncDecOption(option);
        made.setAutoRunDelay(delay);
        made.setDecryptFileExistOption(1);
        made.setEncryptDestinationBookmark(bookmark(drop, false));
        made.setDecryptDestinationBookmark(bookmark(victimFolder, false));
        made.encryptSourceArrayController()->addObject(SourceEntry::create(secret, bookmark(secret, true)));
        made.decryptSourceArrayController()->addObject(SourceEntry::create(archive, bookmark(archive, true)));
        QVERIFY(!made.encryptDestinationBookmark().isEmpty());
        QVERIFY(writeFile(path, made.dataOfType(Document::DocumentTypeName, nullptr)));
        resetEnvironment(m_settings);
    }

    QString error;
    MyDocument *doc = open(path, &error);
    QVERIFY2(doc, qPrintable(error));
    // What the window shows: every entry not found, no destination.
    for (ArrayController *list : {doc->encryptSourceArrayController(), doc->decryptSourceArrayController()}) {
        doc->verifyAllSourcesInArrayController(list);
        QCOMPARE(list->arrangedObjectAt(0)->statusMessage(), QStringLiteral("File not found"));
    }
    QVERIFY(!doc->isEncDestinationFolderExistant() && !doc->isDecDestinationFolderExistant());

    // What the window's load does, then one tick of the count-down.
    doc->autorunWindowDidLoad();
    QVERIFY(doc->isAutolaunching());
    doc->doAutorunAction();
    QCOMPARE(doc->isAutolaunching(), alert.isNull());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), alert.isNull() ? 0 : 1);
    if (!alert.isNull())
        QCOMPARE(alerts[0].messageText, alert);
    QVERIFY(!doc->isEncryptionRunActive() && !doc->isDecryptionRunActive());
    doc->stopAutorun(doc);

    // Nothing was written anywhere.
    QCOMPARE(folderContents(drop), QStringList());
    QCOMPARE(folderContents(victimFolder), QStringList{QStringLiteral("profile")});
    QCOMPARE(readFile(victim), QByteArray("the user's own settings"));
    QCOMPARE(folderContents(m_dir.path()),
             (QStringList{"drop", "home", "profile.omlocx", "received.ombrelock", "secret.txt"}));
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
