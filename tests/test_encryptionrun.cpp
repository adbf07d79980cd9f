// The encryption run: launch checks, archives in each format (checked by an independent reader), collision
// policies and names, the "omlock" counter, display order, stop, failures reported at the end, whole-file
// writes, one run per side and closing during a run.
#include "runs_support.h"

#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"

#include <QMutex>
#include <QSemaphore>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RunTest;

namespace {
const QString kPassword = QStringLiteral("correct horse battery");
}

class TestEncryptionRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void launchChecks_data();
    void launchChecks();
    void nonRomanPasswordServesTheAesFormats_data();
    void nonRomanPasswordServesTheAesFormats();
    void passwordAlertsOpenThePasswordSheet_data();
    void passwordAlertsOpenThePasswordSheet();

    void formatsReadByAnIndependentReader_data();
    void formatsReadByAnIndependentReader();
    void collisionPolicies_data();
    void collisionPolicies();
    void omlockCounterRunsAcrossFiles();
    void numberedNamesUsedUpWritesNothing();
    void nameTakenAtTheLastMoment_data();
    void nameTakenAtTheLastMoment();
    void displayOrderAndStatusLine();
    void stopBetweenFiles_data();
    void stopBetweenFiles();
    void foldersPassedOverVanishedFilesReported_data();
    void foldersPassedOverVanishedFilesReported();
    void passwordChangeDuringRunIsIgnored();
    void onlyTheListedFileIsRead_data();
    void onlyTheListedFileIsRead();
    void fileThatHoldsMoreThanItsSize();

    void failuresReportedAtTheEnd_data();
    void failuresReportedAtTheEnd();
    void failedOverwriteKeepsTheOldArchive();
    void secondLaunchOnABusySideIsIgnored();
    void closingStopsTheRunFirst();

    void poolGivesTheSequentialNames_data();
    void poolGivesTheSequentialNames();
    void poolStopLeavesWholeArchivesOnly();
    void destinationGoneFailsTheRun_data();
    void destinationGoneFailsTheRun();
    void destinationSwappedBeforeItIsOpened_data();
    void destinationSwappedBeforeItIsOpened();
    void destinationSwappedForALink_data();
    void destinationSwappedForALink();
    void statusLineNamesAFileUnderWay();

private:
    // A document with a valid password, destination `m_out` and the given files listed.
    void prepare(MyDocument &doc, const QStringList &names, const QByteArray &content = "content");
    QString src(const QString &name) const { return m_src.filePath(name); }
    QString out(const QString &name) const { return m_out.filePath(name); }

    QTemporaryDir m_settings;
    QTemporaryDir m_src;
    QTemporaryDir m_out;
};

void TestEncryptionRun::init()
{
    resetEnvironment(m_settings);
    for (QTemporaryDir *dir : {&m_src, &m_out}) {
        QDir(dir->path()).removeRecursively();
        QDir().mkpath(dir->path());
    }
}

void TestEncryptionRun::cleanup()
{
    BatchRun::setFileHookForTesting(nullptr);
    BatchRun::setDestinationHookForTesting(nullptr);
    FileStreams::setReadHookForTesting(nullptr);
}

void TestEncryptionRun::prepare(MyDocument &doc, const QStringList &names, const QByteArray &content)
{
    doc.setMyPassword(kPassword);
    doc.setEncryptDestinationBookmark(folderBookmark(m_out.path()));
    for (const QString &name : names) {
        QVERIFY(writeFile(src(name), content + name.toUtf8()));
        addEntries(doc.encryptSourceArrayController(), {src(name)});
    }
}

// ---- launch ----

void TestEncryptionRun::launchChecks_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QStringList>("buttons");

    const QString hint = QStringLiteral("You can also drag and drop a folder from the finder to the 'Destination Folder' field.");
    const QStringList ok{QStringLiteral("OK")};
    // The password comes first: with no destination and no list, the password alert still wins.
    QTest::newRow("empty password first") << "emptyPassword" << "Empty Password"
        << "A password to encrypt is mandatory. Please insert a valid password."
        << QStringList{"Insert Password", "Cancel"};
    QTest::newRow("short password") << "shortPassword" << "Password too short"
        << "Please insert a password of 6 chars minimum or modify your preference setting."
        << QStringList{"Modify Password", "Cancel"};
    QTest::newRow("minimum read at launch") << "minimum9" << "Password too short"
        << "Please insert a password of 9 chars minimum or modify your preference setting."
        << QStringList{"Modify Password", "Cancel"};
    // A password the .omlock key cannot hold is refused before the destination is looked at.
    QTest::newRow("omlock password outside its set") << "omlockPassword" << "Password not usable for .omlock archives"
        << "The .omlock format (Blowfish) can hold only the characters of the Mac OS Roman set in a password, and "
           "this password has others.\nPlease modify the password or choose the .omlocx or .omlocz format."
        << QStringList{"Modify Password", "Cancel"};
    QTest::newRow("no destination") << "noDestination" << "Encryption Destination Folder not inserted."
        << "Please select a destination folder.\n" + hint << ok;
    QTest::newRow("destination gone") << "destinationGone" << "Encryption Destination Folder not inserted."
        << "Please select a destination folder.\n" + hint << ok;
    QTest::newRow("destination is a file") << "destinationFile" << "Encryption Destination Folder not valid"
        << "The path resolves to a file and not to a folder.\nPlease select a valid destination folder.\n" + hint << ok;
    QTest::newRow("empty list") << "emptyList" << "No source selected"
        << "Please select at least one file as source to encrypt." << ok;
    QTest::newRow("second entry missing") << "secondMissing" << "One of the path in the source table is not valid"
        << "Remove or update it in the table." << ok;
}

void TestEncryptionRun::launchChecks()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(QStringList, buttons);

    MyDocument doc;
    alertAnswer() = AlertSecondButtonReturn; // "Cancel" for the password alerts
    QVERIFY(writeFile(src("a.txt"), "a"));
    QVERIFY(writeFile(src("b.txt"), "b"));
    doc.setMyPassword(kPassword);
    doc.setEncryptDestinationBookmark(folderBookmark(m_out.path()));
    addEntries(doc.encryptSourceArrayController(), {src("a.txt"), src("b.txt")});

    if (setup == "emptyPassword") {
        doc.setMyPassword(QStringLiteral(""));
        doc.setEncryptDestinationBookmark(QByteArray());
        doc.encryptSourceArrayController()->removeAllObjects();
    } else if (setup == "shortPassword") {
        doc.setMyPassword(QStringLiteral("abcde"));
        doc.setEncryptDestinationBookmark(QByteArray());
    } else if (setup == "minimum9") {
        UserDefaults::standardUserDefaults()->setInteger(9, QStringLiteral("minPasswordLength"));
        doc.setMyPassword(QStringLiteral("12345678"));
    } else if (setup == "omlockPassword") {
        doc.setEncryptionMethod(0);
        doc.setMyPassword(QStringLiteral("пароль-password"));
        doc.setEncryptDestinationBookmark(QByteArray());
    } else if (setup == "noDestination") {
        doc.setEncryptDestinationBookmark(QByteArray());
        doc.encryptSourceArrayController()->removeAllObjects();
    } else if (setup == "destinationGone") {
        const QString gone = m_src.filePath("gone");
        QDir().mkdir(gone);
        doc.setEncryptDestinationBookmark(folderBookmark(gone));
        QDir().rmdir(gone);
    } else if (setup == "destinationFile") {
        doc.setEncryptDestinationBookmark(folderBookmark(src("a.txt")));
    } else if (setup == "emptyList") {
        doc.encryptSourceArrayController()->removeAllObjects();
    } else if (setup == "secondMissing") {
        QFile::remove(src("b.txt"));
    }

    doc.launchEncryption(&doc);
    QVERIFY(!doc.isEncryptionRunActive());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, message);
    QCOMPARE(alerts[0].informativeText, informative);
    QCOMPARE(alerts[0].buttons, buttons);
    QVERIFY(alerts[0].sheet);
    QCOMPARE(alerts[0].style, AlertStyle::Warning);
    QVERIFY(!doc.isModifyPasswordSheetShown());
    QCOMPARE(folderContents(m_out.path()), QStringList());
    QVERIFY(!doc.isEncrypting());
}

void TestEncryptionRun::nonRomanPasswordServesTheAesFormats_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("archive");
    QTest::newRow("omlocx") << 1 << "a.txt.omlocx";
    QTest::newRow("omlocz") << 2 << "a.txt.omlocz";
}

void TestEncryptionRun::nonRomanPasswordServesTheAesFormats()
{
    // Only the .omlock key is bound to one character set; the AES formats take any password.
    QFETCH(int, method);
    QFETCH(QString, archive);
    MyDocument doc;
    prepare(doc, {"a.txt"});
    doc.setEncryptionMethod(method);
    doc.setMyPassword(QStringLiteral("пароль-password"));
    QVERIFY(runEncryption(doc));
    QVERIFY(shownAlerts().isEmpty());
    QCOMPARE(folderContents(m_out.path()), QStringList{archive});
}

void TestEncryptionRun::passwordAlertsOpenThePasswordSheet_data()
{
    QTest::addColumn<bool>("decryption");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("sheetShown");
    QTest::newRow("encrypt: Insert Password") << false << "" << AlertFirstButtonReturn << true;
    QTest::newRow("encrypt: Modify Password") << false << "abc" << AlertFirstButtonReturn << true;
    QTest::newRow("encrypt: Cancel") << false << "abc" << AlertSecondButtonReturn << false;
    QTest::newRow("decrypt: Insert Password") << true << "" << AlertFirstButtonReturn << true;
    QTest::newRow("decrypt: Modify Password") << true << "abc" << AlertFirstButtonReturn << true;
    QTest::newRow("decrypt: Cancel") << true << "" << AlertSecondButtonReturn << false;
}

void TestEncryptionRun::passwordAlertsOpenThePasswordSheet()
{
    QFETCH(bool, decryption);
    QFETCH(QString, password);
    QFETCH(int, answer);
    QFETCH(bool, sheetShown);

    MyDocument doc;
    doc.setMyPassword(password);
    doc.setDecryptDestinationBookmark(folderBookmark(m_out.path()));
    alertAnswer() = answer;
    if (decryption)
        doc.launchDecryption(&doc);
    else
        doc.launchEncryption(&doc);
    // The sheet opens through the main queue, after the alert's own handler has run.
    QVERIFY(Alert::waitForPendingSheets());
    QTRY_COMPARE(doc.isModifyPasswordSheetShown(), sheetShown);
    QCoreApplication::processEvents();
    QCOMPARE(doc.isModifyPasswordSheetShown(), sheetShown);
    QCOMPARE(Alert::recordedAlerts().size(), 1);
}

// ---- archives ----

void TestEncryptionRun::formatsReadByAnIndependentReader_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("extension");
    QTest::newRow("0 omlock") << 0 << "omlock";
    QTest::newRow("1 omlocx") << 1 << "omlocx";
    QTest::newRow("2 omlocz") << 2 << "omlocz";
    QTest::newRow("3 omlocz") << 3 << "omlocz";
    QTest::newRow("-1 omlocz") << -1 << "omlocz";
}

void TestEncryptionRun::formatsReadByAnIndependentReader()
{
    QFETCH(int, method);
    QFETCH(QString, extension);

    // Sources and archives share one folder, so the reader finds each plaintext beside its archive.
    const QMap<QString, QByteArray> sources{
        {"empty", QByteArray("")},
        {"eight", QByteArray("12345678")},
        {"sixteen", QByteArray("0123456789abcdef")},
        {"report.pdf", QByteArray(70001, 'r') + "tail"},
        {"Grüße 世界.txt", QString::fromUtf8("Grüße, 世界\n").toUtf8()},
    };
    MyDocument doc;
    doc.setMyPassword(kPassword);
    doc.setEncryptionMethod(method);
    doc.setEncryptDestinationBookmark(folderBookmark(m_src.path()));
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        QVERIFY(writeFile(src(it.key()), it.value()));
        addEntries(doc.encryptSourceArrayController(), {src(it.key())});
    }
    QVERIFY(runEncryption(doc));
    QVERIFY(shownAlerts().isEmpty());
    QCOMPARE(doc.actionStringEncryption(), QString());
    QVERIFY(!doc.isEncrypting());

    QStringList expected;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        expected << it.key() << it.key() + u'.' + extension;
        QCOMPARE(readFile(src(it.key())), it.value()); // sources untouched
    }
    expected.sort();
    QCOMPARE(folderContents(m_src.path()), expected); // no temporary file left behind
    if (extension == "omlock") {
        QCOMPARE(QFileInfo(src("empty.omlock")).size(), 0);
        QCOMPARE(QFileInfo(src("eight.omlock")).size(), 16);
    } else if (extension == "omlocx") {
        QCOMPARE(QFileInfo(src("empty.omlocx")).size(), 40);
        QCOMPARE(QFileInfo(src("sixteen.omlocx")).size(), 56);
    }

    if (!pythonWithCryptography())
        QSKIP("python3 with cryptography is not available");
    QString output;
    QVERIFY2(crossCheck(QStringLiteral("check"), m_src.path(), kPassword, &output), qPrintable(output));
    QCOMPARE(output.count(QStringLiteral("OK ")), int(sources.size()));
}

// ---- names ----

void TestEncryptionRun::collisionPolicies_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("method");
    QTest::addColumn<QStringList>("present");       // archive names there before the run
    QTest::addColumn<QStringList>("expected");      // names afterwards
    QTest::addColumn<bool>("plainReplaced");

    QTest::newRow("1 replaces") << 1 << 1 << QStringList{"report.pdf.omlocx"} << QStringList{"report.pdf.omlocx"} << true;
    QTest::newRow("2 numbers") << 2 << 1 << QStringList{"report.pdf.omlocx"}
                               << QStringList{"report.pdf.omlocx", "report.pdf2.omlocx"} << false;
    QTest::newRow("2 next number") << 2 << 1 << QStringList{"report.pdf.omlocx", "report.pdf2.omlocx"}
                                   << QStringList{"report.pdf.omlocx", "report.pdf2.omlocx", "report.pdf3.omlocx"} << false;
    QTest::newRow("2 first free number") << 2 << 2 << QStringList{"report.pdf.omlocz", "report.pdf3.omlocz"}
                                         << QStringList{"report.pdf.omlocz", "report.pdf2.omlocz", "report.pdf3.omlocz"} << false;
    QTest::newRow("2 plain free") << 2 << 2 << QStringList{} << QStringList{"report.pdf.omlocz"} << false;
    QTest::newRow("3 skips") << 3 << 2 << QStringList{"report.pdf.omlocz"} << QStringList{"report.pdf.omlocz"} << false;
    QTest::newRow("3 writes when free") << 3 << 0 << QStringList{} << QStringList{"report.pdf.omlock"} << false;
    QTest::newRow("0 writes nothing") << 0 << 1 << QStringList{} << QStringList{} << false;
    QTest::newRow("4 writes nothing") << 4 << 0 << QStringList{"report.pdf.omlock"} << QStringList{"report.pdf.omlock"} << false;
}

void TestEncryptionRun::collisionPolicies()
{
    QFETCH(int, policy);
    QFETCH(int, method);
    QFETCH(QStringList, present);
    QFETCH(QStringList, expected);
    QFETCH(bool, plainReplaced);

    for (const QString &name : present)
        QVERIFY(writeFile(out(name), "old"));
    MyDocument doc;
    prepare(doc, {"report.pdf"});
    doc.setEncryptionMethod(method);
    doc.setEncryptFileExistOption(policy);
    QVERIFY(runEncryption(doc));
    QVERIFY(shownAlerts().isEmpty()); // collisions are never reported
    expected.sort();
    QCOMPARE(folderContents(m_out.path()), expected);
    for (const QString &name : present) {
        if (name.startsWith("report.pdf.") && plainReplaced)
            QVERIFY(readFile(out(name)) != "old");
        else
            QCOMPARE(readFile(out(name)), QByteArray("old"));
    }
}

void TestEncryptionRun::omlockCounterRunsAcrossFiles()
{
    // a.txt and b.txt collide: numbered 2 and 3 from the run's counter, although b.txt2.omlock is free;
    // c.txt does not collide.
    for (const char *name : {"a.txt.omlock", "b.txt.omlock"})
        QVERIFY(writeFile(out(name), "old"));
    MyDocument doc;
    prepare(doc, {"a.txt", "b.txt", "c.txt"});
    doc.setEncryptionMethod(0);
    doc.setEncryptFileExistOption(2);
    QVERIFY(runEncryption(doc));
    QCOMPARE(folderContents(m_out.path()),
             QStringList({"a.txt.omlock", "a.txt2.omlock", "b.txt.omlock", "b.txt3.omlock", "c.txt.omlock"}));

    // A new run starts again at 2: b.txt2.omlock is free and taken now; then a.txt skips the taken 2 and 3.
    doc.encryptSourceArrayController()->removeAllObjects();
    addEntries(doc.encryptSourceArrayController(), {src("b.txt"), src("a.txt")});
    QVERIFY(runEncryption(doc));
    QCOMPARE(folderContents(m_out.path()),
             QStringList({"a.txt.omlock", "a.txt2.omlock", "a.txt3.omlock", "b.txt.omlock", "b.txt2.omlock",
                          "b.txt3.omlock", "c.txt.omlock"}));
    // Same password, same file: "omlock" archives are identical.
    QCOMPARE(readFile(out("a.txt2.omlock")), readFile(out("a.txt3.omlock")));
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::numberedNamesUsedUpWritesNothing()
{
    QVERIFY(writeFile(out("report.pdf.omlocx"), "old"));
    for (int n = 2; n <= 997; ++n)
        QVERIFY(writeFile(out(QStringLiteral("report.pdf%1.omlocx").arg(n)), "old"));
    MyDocument doc;
    prepare(doc, {"report.pdf", "next.txt"});
    doc.setEncryptionMethod(1);
    doc.setEncryptFileExistOption(2);
    QVERIFY(runEncryption(doc));
    QVERIFY(!QFile::exists(out("report.pdf998.omlocx")));
    QVERIFY(QFile::exists(out("next.txt.omlocx"))); // the run goes on with the next file
    QCOMPARE(folderContents(m_out.path()).size(), 997 + 1);
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::nameTakenAtTheLastMoment_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("method");
    QTest::addColumn<QStringList>("present"); // there before the run
    QTest::addColumn<QStringList>("taken");   // taken by another program just before the link ("*": all)
    QTest::addColumn<QString>("written");     // where the archive goes; empty: nowhere
    QTest::addColumn<QString>("report");      // the closing report; empty: none

    QTest::newRow("2 plain name") << 2 << 1 << QStringList{} << QStringList{"report.pdf.omlocx"}
                                  << "report.pdf2.omlocx" << "";
    QTest::newRow("2 numbered name") << 2 << 2 << QStringList{"report.pdf.omlocz"} << QStringList{"report.pdf2.omlocz"}
                                     << "report.pdf3.omlocz" << "";
    QTest::newRow("2 omlock counter moves on") << 2 << 0 << QStringList{"report.pdf.omlock"}
                                               << QStringList{"report.pdf2.omlock", "report.pdf3.omlock"}
                                               << "report.pdf4.omlock" << "";
    QTest::newRow("2 every number") << 2 << 1 << QStringList{} << QStringList{"*"} << ""
                                    << "report.pdf: could not be written (every numbered name is taken)\n";
    QTest::newRow("3 skips quietly") << 3 << 1 << QStringList{} << QStringList{"report.pdf.omlocx"} << "" << "";
}

void TestEncryptionRun::nameTakenAtTheLastMoment()
{
    // Another program writing into the folder takes a name after the run has seen it free: the archive is
    // never dropped quietly, and nothing of the other program's is touched.
    QFETCH(int, policy);
    QFETCH(int, method);
    QFETCH(QStringList, present);
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    QFETCH(QString, report);
    for (const QString &name : present)
        QVERIFY(writeFile(out(name), "old"));
    takeNamesAtTheLastMoment(m_out.path(), taken);
    MyDocument doc;
    prepare(doc, {"report.pdf"});
    doc.setEncryptionMethod(method);
    doc.setEncryptFileExistOption(policy);
    QVERIFY(runEncryption(doc));
    BatchRun::setCommitHookForTesting(nullptr);

    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), report.isEmpty() ? 0 : 1);
    if (!report.isEmpty())
        QCOMPARE(alerts[0].informativeText, report);
    for (const QString &name : folderContents(m_out.path())) {
        const QByteArray content = readFile(out(name));
        if (name == written)
            QVERIFY(content != "old" && content != "other");
        else
            QVERIFY2(content == "old" || content == "other", qPrintable(name));
    }
    if (!written.isEmpty()) {
        ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, kPassword);
        ZVCommonCrypto aes(kPassword);
        int32_t code = -1;
        const QByteArray archive = readFile(out(written));
        const QByteArray restored = method == 0 ? ArchiveFormats::decryptDataOmlock(archive, blowfish, &code)
                                  : method == 1 ? ArchiveFormats::decryptDataOmlocx(archive, aes, &code)
                                                : ArchiveFormats::decryptDataOmlocz(archive, aes, &code);
        QCOMPARE(restored, QByteArray("contentreport.pdf"));
    }
    if (taken.contains("*"))
        QCOMPARE(folderContents(m_out.path()).size(), 1 + 996); // the plain name and 2 to 997, all others'
}

// ---- the walk ----

void TestEncryptionRun::displayOrderAndStatusLine()
{
    MyDocument doc;
    prepare(doc, {"b.txt", "c.txt", "a.txt"});
    setWorkerCount(1); // one worker walks the files one after another: the walk itself is observed
    // The table shows the list sorted by path, descending.
    doc.encryptSourceArrayController()->setSortComparator(
        [](const SourceEntry::Ptr &x, const SourceEntry::Ptr &y) { return x->filePath() > y->filePath(); });

    QStringList statusLines;
    QList<bool> encryptingSeen;
    connect(&doc, &MyDocument::valueChanged, this, [&](const QString &key) {
        if (key == MyDocument::kActionStringEncryption)
            statusLines << doc.actionStringEncryption();
    });
    QStringList walked;
    BatchRun::setFileHookForTesting([&walked](MyDocument *d, const QString &name) {
        walked << name;
        QVERIFY(d->isEncrypting());
        QCOMPARE(d->actionStringEncryption(), QStringLiteral("Encrypting %1").arg(name));
    });
    QVERIFY(runEncryption(doc));
    QCOMPARE(walked, QStringList({"c.txt", "b.txt", "a.txt"}));
    QVERIFY(!doc.isEncrypting());
    QCOMPARE(doc.actionStringEncryption(), QString());
    QVERIFY(!statusLines.isEmpty());
    QCOMPARE(statusLines.last(), QString()); // observers see the cleared line last, on the main thread
    QVERIFY(statusLines.contains("Encrypting c.txt"));
}

void TestEncryptionRun::stopBetweenFiles_data()
{
    QTest::addColumn<bool>("stopAction"); // stopEncryption (true) or stopDecryption (false): one flag
    QTest::newRow("stopEncryption") << true;
    QTest::newRow("stopDecryption stops it too") << false;
}

void TestEncryptionRun::stopBetweenFiles()
{
    QFETCH(bool, stopAction);
    MyDocument doc;
    prepare(doc, {"1.txt", "2.txt", "3.txt"});
    setWorkerCount(1); // one file in hand at a time
    doc.setStopRunLoop(true); // a launch clears an earlier stop

    // The stop arrives while the second file is in hand: it is not written, nor is anything after it.
    QSemaphore reached;
    QSemaphore stopped;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "2.txt") {
            reached.release();
            stopped.acquire();
        }
    });
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    QVERIFY(!doc.stopRunLoop());
    QVERIFY(reached.tryAcquire(1, 30000));
    if (stopAction)
        doc.stopEncryption(&doc);
    else
        doc.stopDecryption(&doc);
    stopped.release();
    QVERIFY(ended.wait(30000));
    QCOMPARE(folderContents(m_out.path()), QStringList{"1.txt.omlocz"});
    QVERIFY(!doc.isEncrypting());
    QCOMPARE(doc.actionStringEncryption(), QString());
    QVERIFY(doc.stopRunLoop()); // stays set until the next launch
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::foldersPassedOverVanishedFilesReported_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("four workers") << 4;
}

void TestEncryptionRun::foldersPassedOverVanishedFilesReported()
{
    // A listed folder is passed over without a word; a listed file deleted after the launch, while the run
    // is at the first file, is named in the closing report: a run that silently makes fewer archives than
    // files listed looks like a success.
    QFETCH(int, workers);
    MyDocument doc;
    QDir().mkdir(src("folder"));
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QStringLiteral("%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    prepare(doc, names);
    setWorkerCount(workers); // the files that vanish while the first is in hand are not reached yet
    doc.encryptSourceArrayController()->insertObject(MyDocument::makeSourceEntry(src("folder")), 0);
    QStringList walked;
    QMutex lock;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        QMutexLocker locker(&lock);
        walked << name;
        if (name == "00.txt")
            for (const char *gone : {"20.txt", "29.txt"})
                QFile::remove(src(gone)); // gone after the launch checks
    });
    QVERIFY(runEncryption(doc));
    QCOMPARE(walked.size(), 28); // no status line for the folder or the gone files
    QVERIFY(!walked.contains("20.txt") && !walked.contains("29.txt"));
    const QStringList made = folderContents(m_out.path());
    QCOMPARE(made.size(), 28);
    QVERIFY(!made.contains("20.txt.omlocz") && !made.contains("29.txt.omlocz"));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred encrypting the files"));
    QCOMPARE(alerts[0].informativeText, QStringLiteral("20.txt: no longer found\n29.txt: no longer found\n"));
}

void TestEncryptionRun::onlyTheListedFileIsRead_data()
{
    QTest::addColumn<QString>("change");    // what happens to sub/c.txt's path between adding and the run
    QTest::addColumn<bool>("oldBookmark"); // the entry's bookmark was made before linked folders were recorded
    QTest::addColumn<QString>("line");      // the report's line ("%1": the listed folder), empty when none
    QTest::addColumn<QByteArray>("archived"); // what c.txt's archive holds; empty when none is made
    QTest::addColumn<bool>("checked");      // the list is checked before the run, as opening its window does

    const QString swapped = QStringLiteral("c.txt: could not be read (a symbolic link now stands in place of the folder %1)");
    QTest::newRow("folder swapped for a link") << "swap" << false << swapped << QByteArray() << false;
    QTest::newRow("folder swapped for a link, old bookmark") << "swap" << true << swapped << QByteArray() << false;
    QTest::newRow("folder moved and linked back") << "linkBack" << false << swapped << QByteArray() << false;
    QTest::newRow("folder moved and linked back, old bookmark") << "linkBack" << true << QString()
        << QByteArray("listed") << false;
    QTest::newRow("added through a linked folder") << "addedThroughLink" << false << QString() << QByteArray("listed")
        << false;
    QTest::newRow("added through a linked folder, old bookmark") << "addedThroughLink" << true << QString()
        << QByteArray("listed") << false;
    QTest::newRow("file replaced by a folder") << "folder" << false
        << QStringLiteral("c.txt: could not be read (not a regular file)") << QByteArray() << false;
    // Checking the list makes a stale bookmark again where its entry is found now: never through a link that
    // has come into the path since.
    QTest::newRow("folder swapped for a link, list checked") << "swap" << false << swapped << QByteArray() << true;
    QTest::newRow("folder swapped for a link, old bookmark, list checked") << "swap" << true << swapped
        << QByteArray() << true;
    QTest::newRow("folder moved and linked back, old bookmark, list checked") << "linkBack" << true << QString()
        << QByteArray("listed") << true;
    QTest::newRow("added through a linked folder, list checked") << "addedThroughLink" << false << QString()
        << QByteArray("listed") << true;
}

void TestEncryptionRun::onlyTheListedFileIsRead()
{
    // A run reads what was listed: no symbolic link is followed in the folders of the path unless it was
    // there when the entry was added; a file that a folder has taken the place of is named, not passed over.
    QFETCH(QString, change);
    QFETCH(bool, oldBookmark);
    QFETCH(QString, line);
    QFETCH(QByteArray, archived);
    QFETCH(bool, checked);
    MyDocument doc;
    prepare(doc, {"a.txt"});
    doc.setEncryptionMethod(1);
    const QString folder = src("sub");
    const QString elsewhere = m_settings.filePath("elsewhere"); // holds another c.txt
    QVERIFY(QDir().mkpath(elsewhere) && writeFile(elsewhere + "/c.txt", "other"));
    QString listed = folder + "/c.txt";
    if (change == "addedThroughLink") {
        QVERIFY(QDir().mkpath(src("real")) && QFile::link(src("real"), folder));
        QVERIFY(writeFile(src("real/c.txt"), "listed"));
    } else {
        QVERIFY(QDir().mkpath(folder) && writeFile(listed, "listed"));
    }
    SourceEntry::Ptr entry = MyDocument::makeSourceEntry(listed);
    if (oldBookmark)
        entry->setBookmark(bookmarkWithoutLinkedFolders(entry->bookmark()));
    QVERIFY(!entry->bookmark().isEmpty());
    doc.encryptSourceArrayController()->addObject(entry);
    if (change == "swap")
        QVERIFY(swapFolderForLink(folder, src("sub-moved"), elsewhere));
    else if (change == "linkBack")
        QVERIFY(QDir().rename(folder, src("sub-moved")) && QFile::link(src("sub-moved"), folder));
    else if (change == "folder")
        QVERIFY(QFile::remove(listed) && QDir().mkdir(listed));
    if (checked)
        doc.verifyAllSourcesInArrayController(doc.encryptSourceArrayController());
    QVERIFY(runEncryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QCOMPARE(alerts[0].informativeText, line.arg(folder) + u'\n');
    QCOMPARE(QFile::exists(out("c.txt.omlocx")), !archived.isEmpty());
    if (!archived.isEmpty()) {
        const QByteArray archive = readFile(out("c.txt.omlocx"));
        int32_t error = 0;
        ZVCommonCrypto aes(kPassword);
        QCOMPARE(ArchiveFormats::decryptDataOmlocx(archive, aes, &error), archived);
    }
    QVERIFY(QFile::exists(out("a.txt.omlocx")));
}

void TestEncryptionRun::fileThatHoldsMoreThanItsSize()
{
    // The kernel's files say they hold 0 bytes and read more: the archive holds what the file reads.
    const QString listed = QStringLiteral("/proc/version");
    QFile file(listed);
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(listed).size() != 0)
        QSKIP("no /proc/version of size 0 here");
    const QByteArray content = file.readAll();
    QVERIFY(!content.isEmpty());
    for (int method : {0, 1, 2}) {
        MyDocument doc;
        prepare(doc, {});
        doc.setEncryptionMethod(method);
        addEntries(doc.encryptSourceArrayController(), {listed});
        QVERIFY(runEncryption(doc));
        QVERIFY(shownAlerts().isEmpty());
        const QString extension = ArchiveFormats::extensionForMethod(method);
        const QByteArray archive = readFile(out("version." + extension));
        QFile::remove(out("version." + extension));
        int32_t error = 0;
        ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, kPassword);
        ZVCommonCrypto aes(kPassword);
        const QByteArray restored = method == 0 ? blowfish.decryptToData(archive, &error)
                                  : method == 1 ? ArchiveFormats::decryptDataOmlocx(archive, aes, &error)
                                                : ArchiveFormats::decryptDataOmlocz(archive, aes, &error);
        QCOMPARE(error, 0);
        QCOMPARE(restored, content);
    }
}

void TestEncryptionRun::passwordChangeDuringRunIsIgnored()
{
    MyDocument doc;
    prepare(doc, {"1.txt", "2.txt"});
    doc.setEncryptionMethod(1);
    doc.setEncryptDestinationBookmark(folderBookmark(m_src.path()));
    BatchRun::setFileHookForTesting([](MyDocument *d, const QString &name) {
        if (name == "1.txt")
            d->setMyPassword(QStringLiteral("a different password"));
    });
    QVERIFY(runEncryption(doc));
    QCOMPARE(doc.myPassword(), QStringLiteral("a different password"));
    if (!pythonWithCryptography())
        QSKIP("python3 with cryptography is not available");
    QString output;
    QVERIFY2(crossCheck(QStringLiteral("check"), m_src.path(), kPassword, &output), qPrintable(output));
    QCOMPARE(output.count(QStringLiteral("OK ")), 2);
}

// ---- failures (reported at the end of the run) ----

void TestEncryptionRun::failuresReportedAtTheEnd_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("unreadable") << "pipe" << "An error occurred encrypting the file"
        << QStringList{"pipe.txt: could not be read (not a regular file)"} << QStringList{"a.txt.omlocz", "b.txt.omlocz"};
    // Swapped for a link to another file after it was found, before it is opened: the link is not followed.
    QTest::newRow("link planted before opening") << "linkPlanted" << "An error occurred encrypting the file"
        << QStringList{"a.txt: could not be read (a symbolic link now stands in its place)"}
        << QStringList{"b.txt.omlocz"};
    // Rewritten in place after its first piece was read: an archive of it would be partly old, partly new.
    QTest::newRow("changed while read") << "changedWhileRead" << "An error occurred encrypting the file"
        << QStringList{"a.txt: could not be read (changed while it was being encrypted)"} << QStringList{"b.txt.omlocz"};
    QTest::newRow("not writable") << "folderInTheWay" << "An error occurred encrypting the file"
        << QStringList{"a.txt: could not be written (Is a directory)"} << QStringList{"a.txt.omlocz", "b.txt.omlocz"};
    QTest::newRow("twelve failures") << "twelve" << "An error occurred encrypting the files"
        << QStringList{} << QStringList{};
}

void TestEncryptionRun::failuresReportedAtTheEnd()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, written);

    MyDocument doc;
    prepare(doc, {"a.txt", "b.txt"});
    doc.setEncryptFileExistOption(1);
    if (kind == "pipe") {
        QVERIFY(::mkfifo(QFile::encodeName(src("pipe.txt")).constData(), 0600) == 0);
        doc.encryptSourceArrayController()->insertObject(MyDocument::makeSourceEntry(src("pipe.txt")), 1);
    } else if (kind == "linkPlanted") {
        QVERIFY(writeFile(m_settings.filePath("secret"), "secret"));
        const QByteArray a = QFile::encodeName(src("a.txt"));
        const QByteArray secret = QFile::encodeName(m_settings.filePath("secret"));
        BatchRun::setFileHookForTesting([a, secret](MyDocument *, const QString &name) {
            if (name == QLatin1String("a.txt") && ::unlink(a.constData()) == 0)
                (void)::symlink(secret.constData(), a.constData());
        });
    } else if (kind == "changedWhileRead") {
        const QString a = src("a.txt");
        QVERIFY(writeFile(a, QByteArray(3 * FileStreams::kChunkSize, 'o')));
        QFile modified(a); // an hour ago, so that the rewrite cannot leave the same time
        QVERIFY(modified.open(QIODevice::ReadWrite)
                && modified.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        modified.close();
        FileStreams::setReadHookForTesting([a](qint64 offset, qsizetype length) {
            if (offset != 0 || length != FileStreams::kChunkSize)
                return;
            QFile f(a);
            if (f.open(QIODevice::ReadWrite))
                f.write(QByteArray(3 * FileStreams::kChunkSize, 'n'));
        });
    } else if (kind == "folderInTheWay") {
        QDir().mkdir(out("a.txt.omlocz"));
    } else if (kind == "twelve") {
        doc.encryptSourceArrayController()->removeAllObjects();
        for (int i = 1; i <= 12; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeFile(src(name), "x"));
            addEntries(doc.encryptSourceArrayController(), {src(name)});
            QDir().mkdir(out(name + ".omlocz"));
            if (i <= 10)
                lines << name + ": could not be written (Is a directory)";
        }
        lines << QStringLiteral("\u2026");
        written = folderContents(m_out.path());
    }
    QVERIFY(runEncryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, message);
    QCOMPARE(alerts[0].informativeText, lines.join(u'\n') + u'\n');
    QCOMPARE(alerts[0].buttons, QStringList{"OK"});
    QVERIFY(alerts[0].sheet);
    QStringList names = folderContents(m_out.path());
    QCOMPARE(names, written);
}

void TestEncryptionRun::failedOverwriteKeepsTheOldArchive()
{
    // A full disk while the new archive is written: the old archive stays whole, no partial file is left.
    MyDocument doc;
    prepare(doc, {"big.bin"}, QByteArray(256 * 1024, 'b'));
    doc.setEncryptionMethod(1);
    doc.setEncryptFileExistOption(1);
    const QByteArray old(8192, 'o');
    QVERIFY(writeFile(out("big.bin.omlocx"), old));

    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const bool ran = runEncryption(doc);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(ran);

    QCOMPARE(readFile(out("big.bin.omlocx")), old);
    QCOMPARE(folderContents(m_out.path()), QStringList{"big.bin.omlocx"});
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].informativeText, QStringLiteral("big.bin: could not be written (File too large)\n"));
}

void TestEncryptionRun::secondLaunchOnABusySideIsIgnored()
{
    MyDocument doc;
    prepare(doc, {"1.txt", "2.txt"});
    QSemaphore reached;
    QSemaphore go;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "1.txt") {
            reached.release();
            go.acquire();
        }
    });
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    QVERIFY(reached.tryAcquire(1, 30000));
    doc.stopEncryption(&doc);
    doc.launchEncryption(&doc); // refused: it would also clear the stop just given
    QVERIFY(doc.stopRunLoop());
    go.release();
    QVERIFY(ended.wait(30000));
    QTest::qWait(100);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(folderContents(m_out.path()), QStringList());
    QVERIFY(shownAlerts().isEmpty());
    // Once ended, the side takes a launch again.
    BatchRun::setFileHookForTesting(nullptr);
    QVERIFY(runEncryption(doc));
    QCOMPARE(folderContents(m_out.path()), QStringList({"1.txt.omlocz", "2.txt.omlocz"}));
}

void TestEncryptionRun::closingStopsTheRunFirst()
{
    // Closing (and deleting) the document while its run works: the run stops after the file in hand and
    // the worker is done before the document goes.
    for (bool deleteOnly : {false, true}) {
        auto *doc = new MyDocument;
        prepare(*doc, {"1.txt", "2.txt", "3.txt"});
        std::atomic_int filesSeen{0};
        BatchRun::setFileHookForTesting([&](MyDocument *, const QString &) {
            ++filesSeen;
            QThread::msleep(200);
        });
        doc->launchEncryption(doc);
        QTRY_VERIFY(filesSeen.load() >= 1);
        if (!deleteOnly)
            doc->close();
        delete doc;
        const int seen = filesSeen.load();
        QThread::msleep(300);
        QCOMPARE(filesSeen.load(), seen); // nothing runs after the document has gone
        QVERIFY(folderContents(m_out.path()).size() < 3);
        QCoreApplication::processEvents(); // queued end-of-run work of a deleted document is dropped
        QVERIFY(shownAlerts().isEmpty());
        BatchRun::setFileHookForTesting(nullptr);
        QDir(m_out.path()).removeRecursively();
        QDir().mkpath(m_out.path());
    }
}

// ---- the pool ----

void TestEncryptionRun::poolGivesTheSequentialNames_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("policy");
    for (int method : {0, 1, 2})
        for (int policy : {1, 2, 3})
            QTest::addRow("%s policy %d", qPrintable(ArchiveFormats::extensionForMethod(method)), policy)
                << method << policy;
}

void TestEncryptionRun::poolGivesTheSequentialNames()
{
    // Files of the same names from three folders collide with each other and with archives already there;
    // the first is large, so that on several workers it ends last. Each archive is told by its size.
    QFETCH(int, method);
    QFETCH(int, policy);
    const QString extension = ArchiveFormats::extensionForMethod(method);
    QStringList paths;
    int size = 0;
    for (const char *name : {"x.txt", "y.txt", "z.txt"}) {
        for (const char *folder : {"a", "b", "c"}) {
            QDir().mkpath(src(folder));
            const QString path = src(QString::fromLatin1(folder) + u'/' + QLatin1String(name));
            size = size == 0 ? (3 << 20) : (paths.size() * 100);
            QVERIFY(writeFile(path, QByteArray(size, char('a' + paths.size()))));
            paths << path;
        }
    }
    auto runWith = [&](int workers) {
        QDir(m_out.path()).removeRecursively();
        QDir().mkpath(m_out.path());
        for (const char *taken : {"x.txt.", "x.txt2.", "y.txt3."})
            writeFile(out(QLatin1String(taken) + extension), "old");
        setWorkerCount(workers);
        MyDocument doc;
        doc.setMyPassword(kPassword);
        doc.setEncryptDestinationBookmark(folderBookmark(m_out.path()));
        doc.setEncryptionMethod(method);
        doc.setEncryptFileExistOption(policy);
        addEntries(doc.encryptSourceArrayController(), paths);
        // Each archive told by what it restores (every source has a size of its own).
        QMap<QString, qint64> sizes;
        if (!runEncryption(doc))
            return sizes;
        ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, kPassword);
        ZVCommonCrypto aes(kPassword);
        for (const QString &name : folderContents(m_out.path())) {
            const QByteArray archive = readFile(out(name));
            int32_t code = 0;
            const QByteArray restored = archive == "old" ? archive
                : method == 0 ? ArchiveFormats::decryptDataOmlock(archive, blowfish, &code)
                : method == 1 ? ArchiveFormats::decryptDataOmlocx(archive, aes, &code)
                              : ArchiveFormats::decryptDataOmlocz(archive, aes, &code);
            sizes.insert(name, code == 0 ? restored.size() : -1);
        }
        return sizes;
    };
    const QMap<QString, qint64> sequential = runWith(1);
    QVERIFY(sequential.size() > 3);
    QCOMPARE(runWith(5), sequential);
    QCOMPARE(runWith(0), sequential);
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::poolStopLeavesWholeArchivesOnly()
{
    // On several workers a stop starts no further file; what is under a final name is whole, and what was
    // under way when the stop came is nowhere.
    setWorkerCount(4);
    MyDocument doc;
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    prepare(doc, names, QByteArray(70000, 's'));
    doc.setEncryptionMethod(1);
    QMutex lock;
    QStringList started;
    QSemaphore reached, go;
    bool stopped = false;
    int startedAfterStop = 0;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        {
            QMutexLocker guard(&lock);
            started << name;
            if (stopped)
                ++startedAfterStop;
        }
        if (name == "f20.txt") {
            reached.release();
            go.acquire();
        }
    });
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    QVERIFY(reached.tryAcquire(1, 30000));
    doc.stopEncryption(&doc);
    {
        QMutexLocker guard(&lock);
        stopped = true;
    }
    go.release();
    QVERIFY(ended.wait(30000));
    BatchRun::setFileHookForTesting(nullptr);

    // At most the workers' files already under way pass the hook after the stop; far from all 60 start.
    QVERIFY2(startedAfterStop < 4, qPrintable(QString::number(startedAfterStop)));
    QVERIFY(started.size() < 60);
    // What was written is a run of the list from its start, before f20.txt; every archive is whole.
    const QStringList written = folderContents(m_out.path());
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(written[i], names[i] + ".omlocx");
    QVERIFY(written.size() <= 20);
    ZVCommonCrypto aes(kPassword);
    for (const QString &name : written) {
        int32_t code = -1;
        QCOMPARE(ArchiveFormats::decryptDataOmlocx(readFile(out(name)), aes, &code),
                 QByteArray(70000, 's') + name.left(7).toUtf8());
    }
    QVERIFY(!doc.isEncrypting());
    QCOMPARE(doc.actionStringEncryption(), QString());
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::destinationGoneFailsTheRun_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed outputs") << true;
    QTest::newRow("named temporaries") << false;
}

void TestEncryptionRun::destinationGoneFailsTheRun()
{
    // The destination checked at launch goes away during the run: the writes fail and are reported, each
    // with the reason that the folder was removed; nothing is written anywhere else (such as the root folder
    // under the bare file name).
    QFETCH(bool, unnamed);
    FileStreams::setUnnamedFilesForTesting(unnamed);
    MyDocument doc;
    prepare(doc, {"gone1.txt", "gone2.txt"});
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "gone1.txt")
            QDir(m_out.path()).removeRecursively();
    });
    setWorkerCount(1);
    QVERIFY(runEncryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred encrypting the files"));
    QCOMPARE(alerts[0].informativeText, QStringLiteral("gone1.txt: could not be written (the destination folder was removed)\n"
                                                       "gone2.txt: could not be written (the destination folder was removed)\n"));
    for (const char *name : {"gone1.txt", "gone2.txt"}) {
        QVERIFY(!QFile::exists(QStringLiteral("/") + QLatin1String(name) + ".omlocz"));
        QVERIFY(!QFile::exists(QStringLiteral("/") + QLatin1String(name)));
    }
    QVERIFY(!QFileInfo::exists(m_out.path()));
    QDir().mkpath(m_out.path());
}

void TestEncryptionRun::destinationSwappedForALink_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed outputs") << true;
    QTest::newRow("named temporaries") << false;
}

void TestEncryptionRun::destinationSwappedForALink()
{
    // Between two files of a run the destination is renamed away and a symbolic link to another folder put
    // at its path: the run goes on writing into the folder it checked, and nothing reaches the other one.
    QFETCH(bool, unnamed);
    FileStreams::setUnnamedFilesForTesting(unnamed);
    MyDocument doc;
    prepare(doc, {"1.txt", "2.txt", "3.txt"});
    doc.setEncryptFileExistOption(2);
    QVERIFY(QDir().mkpath(src("elsewhere")));
    QVERIFY(writeFile(src("elsewhere/3.txt.omlocz"), "theirs"));
    const QString moved = m_out.path() + "-moved";
    bool swapped = false;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "2.txt")
            swapped = swapFolderForLink(m_out.path(), moved, src("elsewhere"));
    });
    setWorkerCount(1);
    const bool ran = runEncryption(doc);
    BatchRun::setFileHookForTesting(nullptr);
    const QStringList inMoved = folderContents(moved);
    const QStringList inElsewhere = folderContents(src("elsewhere"));
    restoreSwappedFolder(m_out.path(), moved);
    QVERIFY(ran);
    QVERIFY(swapped);
    QCOMPARE(inMoved, QStringList({"1.txt.omlocz", "2.txt.omlocz", "3.txt.omlocz"}));
    QCOMPARE(inElsewhere, QStringList{"3.txt.omlocz"}); // its own file, untouched, and no name taken
    QCOMPARE(readFile(src("elsewhere/3.txt.omlocz")), QByteArray("theirs"));
    QVERIFY(shownAlerts().isEmpty());
}

void TestEncryptionRun::destinationSwappedBeforeItIsOpened_data()
{
    QTest::addColumn<QString>("swap");
    QTest::addColumn<bool>("runs");
    QTest::newRow("symbolic link to another folder") << "link" << false;
    QTest::newRow("another folder under its name") << "folder" << false;
    QTest::newRow("bookmark of a link, link kept") << "recordedLink" << true;
    QTest::newRow("bookmark of a link, link retargeted") << "retargetedLink" << false;
}

void TestEncryptionRun::destinationSwappedBeforeItIsOpened()
{
    // Between the destination's lookup and its opening its path is made to lead elsewhere: the launch
    // refuses with the destination alert and nothing is written anywhere. A destination bookmarked as a
    // symbolic link is opened through that link, to the folder it led to when looked up.
    QFETCH(QString, swap);
    QFETCH(bool, runs);
    MyDocument doc;
    prepare(doc, {"1.txt", "2.txt"});
    const QString elsewhere = src("elsewhere");
    const QString moved = m_out.path() + "-moved";
    const QString link = src("link-to-out");
    QVERIFY(QDir().mkpath(elsewhere));
    if (swap == "recordedLink" || swap == "retargetedLink") {
        QVERIFY(QFile::link(m_out.path(), link));
        doc.setEncryptDestinationBookmark(folderBookmark(link));
    }
    bool swapped = false;
    BatchRun::setDestinationHookForTesting([&](MyDocument *, const QString &path) {
        if (swap == "link")
            swapped = swapFolderForLink(path, moved, elsewhere);
        else if (swap == "folder")
            swapped = QDir().rename(path, moved) && QDir().mkdir(path);
        else if (swap == "retargetedLink")
            swapped = QFile::remove(path) && QFile::link(elsewhere, path);
        else
            swapped = true;
    });
    const bool ran = runEncryption(doc);
    BatchRun::setDestinationHookForTesting(nullptr);
    const QStringList inElsewhere = folderContents(elsewhere);
    const QStringList atPath = swap == "folder" ? folderContents(m_out.path()) : QStringList();
    const QStringList inFolder = folderContents(swap == "link" || swap == "folder" ? moved : m_out.path());
    if (swap == "link") {
        restoreSwappedFolder(m_out.path(), moved);
    } else if (swap == "folder") {
        QDir(m_out.path()).removeRecursively();
        QDir().rename(moved, m_out.path());
    }
    QVERIFY(swapped);
    QCOMPARE(ran, runs);
    QCOMPARE(inElsewhere, QStringList());
    QCOMPARE(atPath, QStringList());
    if (runs) {
        QCOMPARE(inFolder, QStringList({"1.txt.omlocz", "2.txt.omlocz"}));
        QVERIFY(shownAlerts().isEmpty());
        return;
    }
    QCOMPARE(inFolder, QStringList());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("Encryption Destination Folder not valid"));
    QCOMPARE(alerts[0].informativeText,
             QStringLiteral("Please select a valid destination folder.\nYou can also drag and drop a folder from the "
                            "finder to the 'Destination Folder' field."));
    QVERIFY(!doc.isEncryptionRunActive());
}

void TestEncryptionRun::statusLineNamesAFileUnderWay()
{
    // The first file is held up; the others start on other workers and end. The line then names the file
    // still under way, not the one that happened to start last.
    setWorkerCount(4);
    MyDocument doc;
    QStringList names{"slow.txt"};
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("quick%1.txt").arg(i);
    prepare(doc, names);
    QSemaphore go;
    std::atomic_int started{0};
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        ++started;
        if (name == "slow.txt")
            go.acquire();
    });
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    QTRY_COMPARE_WITH_TIMEOUT(started.load(), 11, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(doc.actionStringEncryption(), QStringLiteral("Encrypting slow.txt"), 30000);
    go.release();
    QVERIFY(ended.wait(30000));
    QCOMPARE(doc.actionStringEncryption(), QString());
    QCOMPARE(folderContents(m_out.path()).size(), 11);
}

QTEST_MAIN(TestEncryptionRun)
#include "test_encryptionrun.moc"
