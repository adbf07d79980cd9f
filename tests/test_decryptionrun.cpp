// The decryption run: launch checks (destination first), archives made by an independent writer restored,
// restored names under the collision policies, the failure report, what is passed over, stop, and failed
// reads and writes reported apart from wrong passwords.
#include "hostile_omlocz.h"
#include "runs_support.h"

#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "platform/PropertyList.h"

#include <QApplication>
#include <QSemaphore>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace RunTest;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

// The XML archives of xmlArchivesOnManyWorkers(): their content's size; the room above the run's process at
// rest for the archives' reads (one whole read with room to spare, not several at once); and the room each
// worker takes for itself (its stack of 8 MiB and the 64 MiB that the C library reserves for the memory of
// each thread that allocates).
constexpr qsizetype kXmlContentSize = qsizetype(8) << 20;
constexpr int kXmlRoomMiB = 120;
constexpr int kRoomPerWorkerMiB = 90;

const QString kSingular = QStringLiteral("An encryption error is occurred decrypting the file\nProbably the password "
                                         "used now to decrypt is different from the password used for encryption");
const QString kPlural = QStringLiteral("An encryption error is occurred decrypting the files\nProbably the password "
                                       "used now to decrypt is different from the password used for encryption");

// An archive of `content` made with our own writer (the independent writer is used where bytes matter).
QByteArray archiveOf(const QByteArray &content, int method, const QString &password = kPassword)
{
    ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, password);
    ZVCommonCrypto aes(password);
    return ArchiveFormats::makeArchive(method, content, &blowfish, &aes);
}

// The part of a named temporary's name that tells this start of this machine: the first 16 hex digits of
// the kernel's boot id.
QString machineStartTag()
{
    QFile id(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!id.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(id.readAll().trimmed()).remove(u'-').left(16).toLower();
}

// A run under a memory limit works in a child process of this program (so that the limit binds the child
// alone): the variable holds the archives' folder, the destination, the room left above the child's size at
// rest (MiB), the XML archive limit to set (0: the default) and, optionally, the number of workers (else 2),
// one per line.
const char kBoundedRunVariable[] = "OMBRELOCK_TEST_BOUNDED_RUN";

// The child: decrypts every archive of the folder, in name order, on its workers with its address space
// limited, then prints the closing report and the restored names.
int boundedRunChild()
{
    const QStringList args = qEnvironmentVariable(kBoundedRunVariable).split(u'\n');
    if (args.size() != 4 && args.size() != 5)
        return 2;
    int argc = 1;
    char name[] = "bounded-run";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir settings;
    resetEnvironment(settings);
    setWorkerCount(args.size() == 5 ? args[4].toInt() : 2);
    if (args[3].toLongLong() > 0)
        UserDefaults::standardUserDefaults()->setInteger(args[3].toLongLong(), ArchiveFormats::kMaxXMLArchiveFileSizeKey);
    MyDocument doc;
    doc.setMyPassword(kPassword);
    doc.setDecryptDestinationBookmark(folderBookmark(args[1]));
    for (const QString &archive : folderContents(args[0]))
        addEntries(doc.decryptSourceArrayController(), {args[0] + u'/' + archive});

    // The limit: what the child maps now, and the room given.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 2;
    qint64 mappedKiB = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            mappedKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    const rlim_t bytes = rlim_t(mappedKiB) * 1024 + (rlim_t(args[2].toLongLong()) << 20);
    const struct rlimit limit = {bytes, bytes};
    if (mappedKiB <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;

    if (!runDecryption(doc))
        return 3;
    for (const AlertRecord &alert : shownAlerts())
        std::printf("alert: %s\n%s", qPrintable(alert.messageText), qPrintable(alert.informativeText));
    std::printf("restored: %s\n", qPrintable(folderContents(args[1]).join(u',')));
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestDecryptionRun : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        if (qEnvironmentVariableIsSet(kBoundedRunVariable))
            std::exit(boundedRunChild());
        if (qEnvironmentVariableIsSet(kSignalledRunVariable))
            std::exit(signalledRunChild());
    }

private slots:
    void init();
    void cleanup();

    void launchChecks_data();
    void launchChecks();
    void launchChecksWalkTheStoredOrder();

    void restoresArchivesOfAnIndependentWriter();
    void collisionNames_data();
    void collisionNames();
    void numberedNamesUsedUpWritesNothing();
    void nameTakenAtTheLastMoment_data();
    void nameTakenAtTheLastMoment();
    void destinationSwappedForALink();
    void destinationSwappedBeforeItIsOpened();
    void namesOfTemporariesAreNotGiven_data();
    void namesOfTemporariesAreNotGiven();

    void failureReport_data();
    void failureReport();
    void passedOverWithoutReport();
    void vanishedArchivesReported_data();
    void vanishedArchivesReported();
    void displayOrderAndStop();
    void stopOnSeveralWorkersPlacesNothingMore();
    void passwordChangeDuringRunIsIgnored();
    void archiveRewrittenWhileDecrypted_data();
    void archiveRewrittenWhileDecrypted();
    void onlyTheListedArchiveIsRead_data();
    void onlyTheListedArchiveIsRead();
    void readAndWriteFailuresAreNotBlamedOnThePassword_data();
    void readAndWriteFailuresAreNotBlamedOnThePassword();
    void bothSidesRunTogether();
    void poolKeepsListOrder_data();
    void poolKeepsListOrder();
    void boundedMemory_data();
    void boundedMemory();
    void xmlArchivesOnManyWorkers();
    void terminationSignalsDiscardUnfinishedOutputs_data();
    void terminationSignalsDiscardUnfinishedOutputs();

private:
    void prepare(MyDocument &doc, const QStringList &archives);
    QString runBoundedChild(const QStringList &args);
    QString src(const QString &name) const { return m_src.filePath(name); }
    QString out(const QString &name) const { return m_out.filePath(name); }
    void putArchive(const QString &name, const QByteArray &content, const QString &password = kPassword)
    {
        const QString ext = BatchRun::pathExtension(name);
        const int method = ext == "omlock" ? 0 : ext == "omlocx" ? 1 : 2;
        QByteArray archive = archiveOf(content, method, password);
        if (method == 1 && password != kPassword) {
            // "omlocx" has no check: under a random salt a wrong password passes the padding test about
            // once in 256 archives. A fixed salt and IV, under which it fails, keep the failure certain.
            ZVCommonCrypto fixed;
            fixed.setPasswordToDecrypt(password, QByteArray(16, '\x11'), QByteArray(8, '\x22'));
            int32_t status = 0;
            archive = fixed.encrypt(content, &status) + fixed.salt() + fixed.IV();
            ZVCommonCrypto reader;
            reader.setPasswordToDecrypt(kPassword, fixed.IV(), fixed.salt());
            QVERIFY(reader.decrypt(archive.left(archive.size() - 24), &status).isNull());
        }
        QVERIFY(writeFile(src(name), archive));
    }

    QTemporaryDir m_settings;
    QTemporaryDir m_src;
    QTemporaryDir m_out;
};

void TestDecryptionRun::init()
{
    resetEnvironment(m_settings);
    for (QTemporaryDir *dir : {&m_src, &m_out}) {
        QDir(dir->path()).removeRecursively();
        QDir().mkpath(dir->path());
    }
}

void TestDecryptionRun::cleanup()
{
    FileStreams::setReadHookForTesting(nullptr);
    BatchRun::setFileHookForTesting(nullptr);
    BatchRun::setDestinationHookForTesting(nullptr);
}

void TestDecryptionRun::prepare(MyDocument &doc, const QStringList &archives)
{
    doc.setMyPassword(kPassword);
    doc.setDecryptDestinationBookmark(folderBookmark(m_out.path()));
    for (const QString &name : archives) {
        if (!QFile::exists(src(name)))
            putArchive(name, "content of " + name.toUtf8());
        addEntries(doc.decryptSourceArrayController(), {src(name)});
    }
}

// ---- launch ----

void TestDecryptionRun::launchChecks_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QStringList>("buttons");

    const QString hint = QStringLiteral("You can also drag and drop a folder from the finder to the 'Destination Folder' field.");
    const QStringList ok{QStringLiteral("OK")};
    // The destination comes first: with an empty password too, the destination alert wins.
    QTest::newRow("no destination first") << "noDestination" << "Decryption Destination Folder not inserted."
        << "Please select a destination folder.\n" + hint << ok;
    QTest::newRow("destination gone") << "destinationGone" << "Decryption Destination Folder not inserted."
        << "Please select a destination folder.\n" + hint << ok;
    QTest::newRow("destination is a file") << "destinationFile" << "Decryption Destination Folder not valid"
        << "The path resolves to a file and not to a folder.\nPlease select a valid destination folder.\n" + hint << ok;
    QTest::newRow("empty password") << "emptyPassword" << "Empty Password"
        << "A password to encrypt is mandatory. Please insert a valid password."
        << QStringList{"Insert Password", "Cancel"};
    QTest::newRow("short password") << "shortPassword" << "Password too short"
        << "Please insert a password of 6 chars minimum or modify your preference setting."
        << QStringList{"Modify Password", "Cancel"};
    QTest::newRow("empty list") << "emptyList" << "No source selected"
        << "Please select at least one file as source to decrypt." << ok;
    QTest::newRow("second entry missing") << "secondMissing" << "One of the path in the source table is not valid"
        << "%SRC%/b.txt.omlocx\n is a non existant file.\nRemove or update it in the table." << ok;
    QTest::newRow("entry without bookmark") << "noBookmark" << "One of the path in the source table is not valid"
        << "/somewhere/else.omlocx\n is a non existant file.\nRemove or update it in the table." << ok;
}

void TestDecryptionRun::launchChecks()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(QStringList, buttons);

    MyDocument doc;
    alertAnswer() = AlertSecondButtonReturn;
    prepare(doc, {"a.txt.omlocx", "b.txt.omlocx"});
    if (setup == "noDestination") {
        doc.setDecryptDestinationBookmark(QByteArray());
        doc.setMyPassword(QStringLiteral(""));
    } else if (setup == "destinationGone") {
        const QString gone = m_src.filePath("gone");
        QDir().mkdir(gone);
        doc.setDecryptDestinationBookmark(folderBookmark(gone));
        QDir().rmdir(gone);
    } else if (setup == "destinationFile") {
        doc.setDecryptDestinationBookmark(folderBookmark(src("a.txt.omlocx")));
        doc.setMyPassword(QStringLiteral(""));
    } else if (setup == "emptyPassword") {
        doc.setMyPassword(QStringLiteral(""));
        doc.decryptSourceArrayController()->removeAllObjects();
    } else if (setup == "shortPassword") {
        doc.setMyPassword(QStringLiteral("abcde"));
    } else if (setup == "emptyList") {
        doc.decryptSourceArrayController()->removeAllObjects();
    } else if (setup == "secondMissing") {
        QFile::remove(src("b.txt.omlocx"));
    } else if (setup == "noBookmark") {
        doc.decryptSourceArrayController()->addObject(
            SourceEntry::create(QStringLiteral("/somewhere/else.omlocx"), QByteArray("")));
    }
    informative.replace("%SRC%", m_src.path());

    doc.launchDecryption(&doc);
    QVERIFY(!doc.isDecryptionRunActive());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, message);
    QCOMPARE(alerts[0].informativeText, informative);
    QCOMPARE(alerts[0].buttons, buttons);
    QVERIFY(alerts[0].sheet);
    QCOMPARE(folderContents(m_out.path()), QStringList());
}

void TestDecryptionRun::launchChecksWalkTheStoredOrder()
{
    MyDocument doc;
    prepare(doc, {"a.omlock", "b.omlock", "c.omlock"});
    // Displayed c, b, a; stored a, b, c: with a and c missing, the alert names a.
    doc.decryptSourceArrayController()->setSortComparator(
        [](const SourceEntry::Ptr &x, const SourceEntry::Ptr &y) { return x->filePath() > y->filePath(); });
    QFile::remove(src("a.omlock"));
    QFile::remove(src("c.omlock"));
    doc.launchDecryption(&doc);
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts[0].informativeText.startsWith(src("a.omlock") + "\n"), qPrintable(alerts[0].informativeText));
}

// ---- restoring ----

void TestDecryptionRun::restoresArchivesOfAnIndependentWriter()
{
    if (!pythonWithCryptography())
        QSKIP("python3 with cryptography is not available");
    QString output;
    QVERIFY2(crossCheck(QStringLiteral("make"), m_src.path(), kPassword, &output), qPrintable(output));

    MyDocument doc;
    prepare(doc, {});
    QStringList plaintexts;
    for (const QString &name : folderContents(m_src.path())) {
        if (MyDocument::archiveExtensions().contains(BatchRun::pathExtension(name)))
            addEntries(doc.decryptSourceArrayController(), {src(name)});
        else
            plaintexts << name;
    }
    QCOMPARE(doc.decryptSourceArray().size(), plaintexts.size() * 3);

    // Each format in turn, into an empty folder: every restored file equals the plaintext.
    for (const QString &extension : MyDocument::archiveExtensions()) {
        QDir(m_out.path()).removeRecursively();
        QDir().mkpath(m_out.path());
        SourceEntryList entries;
        for (const SourceEntry::Ptr &entry : doc.decryptSourceArray())
            if (entry->filePath().endsWith(u'.' + extension))
                entries << entry;
        MyDocument one;
        prepare(one, {});
        one.decryptSourceArrayController()->setContent(entries);
        QVERIFY(runDecryption(one));
        const QList<AlertRecord> alerts = shownAlerts();
        QVERIFY2(alerts.isEmpty(), qPrintable(alerts.value(0).messageText + alerts.value(0).informativeText));
        QCOMPARE(folderContents(m_out.path()), plaintexts);
        for (const QString &name : plaintexts)
            QVERIFY2(readFile(out(name)) == readFile(src(name)), qPrintable(extension + ": " + name));
    }
    QCOMPARE(QFileInfo(out("empty")).size(), 0); // an empty "omlock" restores an empty file
}

void TestDecryptionRun::collisionNames_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("written"); // empty: nothing written

    QTest::newRow("2 report.pdf") << 2 << "report.pdf.omlocx" << QStringList{"report.pdf"} << "report.2.pdf";
    QTest::newRow("2 report.3.pdf") << 2 << "report.pdf.omlocx" << QStringList{"report.pdf", "report.2.pdf"} << "report.3.pdf";
    QTest::newRow("2 notes2.") << 2 << "notes.omlock" << QStringList{"notes"} << "notes2.";
    QTest::newRow("2 notes3.") << 2 << "notes.omlock" << QStringList{"notes", "notes2."} << "notes3.";
    QTest::newRow("2 archive.tar.2.gz") << 2 << "archive.tar.gz.omlocz" << QStringList{"archive.tar.gz"} << "archive.tar.2.gz";
    QTest::newRow("2 a folder takes the name") << 2 << "report.pdf.omlock" << QStringList{"report.pdf/"} << "report.2.pdf";
    QTest::newRow("2 free") << 2 << "report.pdf.omlock" << QStringList{} << "report.pdf";
    QTest::newRow("1 replaces") << 1 << "report.pdf.omlock" << QStringList{"report.pdf"} << "report.pdf";
    QTest::newRow("3 skips") << 3 << "report.pdf.omlock" << QStringList{"report.pdf"} << "";
    QTest::newRow("3 free") << 3 << "report.pdf.omlock" << QStringList{} << "report.pdf";
    QTest::newRow("0 nothing") << 0 << "report.pdf.omlock" << QStringList{} << "";
    QTest::newRow("7 nothing") << 7 << "report.pdf.omlock" << QStringList{"report.pdf"} << "";
}

void TestDecryptionRun::collisionNames()
{
    QFETCH(int, policy);
    QFETCH(QString, archive);
    QFETCH(QStringList, present);
    QFETCH(QString, written);

    QStringList expected;
    for (const QString &name : present) {
        if (name.endsWith(u'/'))
            QVERIFY(QDir().mkdir(out(name)));
        else
            QVERIFY(writeFile(out(name), "old"));
        expected << QString(name).remove(u'/');
    }
    if (!written.isEmpty() && !expected.contains(written))
        expected << written;
    expected.sort();

    MyDocument doc;
    prepare(doc, {archive});
    doc.setDecryptFileExistOption(policy);
    QVERIFY(runDecryption(doc));
    QVERIFY(shownAlerts().isEmpty());
    QCOMPARE(folderContents(m_out.path()), expected);
    if (!written.isEmpty())
        QCOMPARE(readFile(out(written)), "content of " + archive.toUtf8());
    for (const QString &name : present)
        if (name != written && !name.endsWith(u'/'))
            QCOMPARE(readFile(out(name)), QByteArray("old"));
}

void TestDecryptionRun::numberedNamesUsedUpWritesNothing()
{
    QVERIFY(writeFile(out("report.pdf"), "old"));
    for (int n = 2; n <= 997; ++n)
        QVERIFY(writeFile(out(QStringLiteral("report.%1.pdf").arg(n)), "old"));
    MyDocument doc;
    prepare(doc, {"report.pdf.omlock", "next.txt.omlock"});
    doc.setDecryptFileExistOption(2);
    QVERIFY(runDecryption(doc));
    QVERIFY(!QFile::exists(out("report.998.pdf")));
    QVERIFY(QFile::exists(out("next.txt")));
    QCOMPARE(folderContents(m_out.path()).size(), 997 + 1);
    QVERIFY(shownAlerts().isEmpty());
}

void TestDecryptionRun::nameTakenAtTheLastMoment_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<QStringList>("present"); // there before the run
    QTest::addColumn<QStringList>("taken");   // taken by another program just before the link ("*": all)
    QTest::addColumn<QString>("written");     // where the file is restored; empty: nowhere
    QTest::addColumn<QString>("report");      // the closing report's lines; empty: none

    QTest::newRow("2 plain name") << 2 << QStringList{} << QStringList{"report.pdf"} << "report.2.pdf" << "";
    QTest::newRow("2 numbered name") << 2 << QStringList{"report.pdf"} << QStringList{"report.2.pdf", "report.3.pdf"}
                                     << "report.4.pdf" << "";
    QTest::newRow("2 every number") << 2 << QStringList{} << QStringList{"*"} << ""
                                    << "report.pdf.omlocx: could not be written (every numbered name is taken)\n";
    QTest::newRow("3 skips quietly") << 3 << QStringList{} << QStringList{"report.pdf"} << "" << "";
}

void TestDecryptionRun::nameTakenAtTheLastMoment()
{
    // Another program writing into the folder takes a name after the run has seen it free: the restored
    // file is never dropped quietly, and nothing of the other program's is touched.
    QFETCH(int, policy);
    QFETCH(QStringList, present);
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    QFETCH(QString, report);
    for (const QString &name : present)
        QVERIFY(writeFile(out(name), "old"));
    takeNamesAtTheLastMoment(m_out.path(), taken);
    MyDocument doc;
    prepare(doc, {"report.pdf.omlocx"});
    doc.setDecryptFileExistOption(policy);
    QVERIFY(runDecryption(doc));
    BatchRun::setCommitHookForTesting(nullptr);

    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), report.isEmpty() ? 0 : 1);
    if (!report.isEmpty()) {
        QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred reading or writing the file"));
        QCOMPARE(alerts[0].informativeText, report);
    }
    for (const QString &name : folderContents(m_out.path())) {
        if (name == written)
            QCOMPARE(readFile(out(name)), QByteArray("content of report.pdf.omlocx"));
        else
            QVERIFY2(readFile(out(name)) == "old" || readFile(out(name)) == "other", qPrintable(name));
    }
    if (!written.isEmpty())
        QVERIFY(QFile::exists(out(written)));
    if (taken.contains("*"))
        QCOMPARE(folderContents(m_out.path()).size(), 1 + 996);
}

void TestDecryptionRun::destinationSwappedForALink()
{
    // Between two archives of a run the destination is renamed away and a symbolic link to another folder
    // put at its path: the run goes on restoring into the folder it checked, and nothing reaches the other.
    MyDocument doc;
    prepare(doc, {"1.omlock", "2.omlocx", "3.omlocz"});
    setWorkerCount(1);
    const QString moved = m_out.path() + "-moved";
    bool swapped = false;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "2.omlocx")
            swapped = swapFolderForLink(m_out.path(), moved, src("elsewhere"));
    });
    const bool ran = runDecryption(doc);
    BatchRun::setFileHookForTesting(nullptr);
    const QStringList inMoved = folderContents(moved);
    const QStringList inElsewhere = folderContents(src("elsewhere"));
    restoreSwappedFolder(m_out.path(), moved);
    QVERIFY(ran);
    QVERIFY(swapped);
    QCOMPARE(inMoved, QStringList({"1", "2", "3"}));
    QCOMPARE(inElsewhere, QStringList());
    QVERIFY(shownAlerts().isEmpty());
}

void TestDecryptionRun::destinationSwappedBeforeItIsOpened()
{
    // Between the destination's lookup and its opening a symbolic link to another folder is put at its
    // path: the launch refuses with the destination alert, and nothing is restored anywhere.
    MyDocument doc;
    prepare(doc, {"1.omlocx"});
    const QString moved = m_out.path() + "-moved";
    bool swapped = false;
    BatchRun::setDestinationHookForTesting([&](MyDocument *, const QString &path) {
        swapped = swapFolderForLink(path, moved, src("elsewhere"));
    });
    const bool ran = runDecryption(doc);
    BatchRun::setDestinationHookForTesting(nullptr);
    const QStringList inMoved = folderContents(moved);
    const QStringList inElsewhere = folderContents(src("elsewhere"));
    restoreSwappedFolder(m_out.path(), moved);
    QVERIFY(swapped);
    QVERIFY(!ran);
    QCOMPARE(inMoved, QStringList());
    QCOMPARE(inElsewhere, QStringList());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("Decryption Destination Folder not valid"));
    QCOMPARE(alerts[0].informativeText,
             QStringLiteral("Please select a valid destination folder.\nYou can also drag and drop a folder from the "
                            "finder to the 'Destination Folder' field."));
}

void TestDecryptionRun::namesOfTemporariesAreNotGiven_data()
{
    QTest::addColumn<bool>("thisMachine");
    QTest::addColumn<int>("policy");
    QTest::newRow("this machine's form, overwrite") << true << 1;
    QTest::newRow("this machine's form, numbered") << true << 2;
    QTest::newRow("this machine's form, skip") << true << 3;
    QTest::newRow("form without a machine") << false << 2;
}

void TestDecryptionRun::namesOfTemporariesAreNotGiven()
{
    // An archive restores a name of the form of the program's temporaries: the file is restored under the
    // next free numbered name, whatever the policy, and the report says so. The user's own file of such a
    // name in the destination is no temporary either: runs leave it alone.
    QFETCH(bool, thisMachine);
    QFETCH(int, policy);
    const QString tag = machineStartTag();
    if (tag.size() != 16)
        QSKIP("this system tells no boot id");
    const QString prefix = thisMachine ? ".ombrelock-" + tag + "-" : QStringLiteral(".ombrelock-");
    const QString restored = prefix + "restored0001";
    const QString users = ".ombrelock-" + tag + "-userfile0001";
    QVERIFY(writeFile(out(users), "mine"));
    MyDocument doc;
    putArchive(restored + ".omlocx", "restored content");
    prepare(doc, {restored + ".omlocx"});
    doc.setDecryptFileExistOption(policy);
    QVERIFY(runDecryption(doc));
    const QString numbered = "." + QStringLiteral("2.") + restored.mid(1);
    QCOMPARE(folderContents(m_out.path()), QStringList({numbered, users}));
    QCOMPARE(readFile(out(numbered)), QByteArray("restored content"));
    QCOMPARE(readFile(out(users)), QByteArray("mine"));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("A file was restored under another name"));
    QCOMPARE(alerts[0].informativeText, QStringLiteral("%1.omlocx: restored as %2 (its own name is kept for temporary "
                                                       "files)\n").arg(restored, numbered));

    // The next run, which clears the leftovers of earlier ones, leaves both files alone.
    Alert::clearRecorded();
    QVERIFY(runDecryption(doc));
    QVERIFY(folderContents(m_out.path()).contains(users));
    QCOMPARE(readFile(out(users)), QByteArray("mine"));
    QCOMPARE(readFile(out(numbered)), QByteArray("restored content"));
}

// ---- the report and the walk ----

void TestDecryptionRun::failureReport_data()
{
    QTest::addColumn<int>("failures");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("twelve") << 12;
}

void TestDecryptionRun::failureReport()
{
    QFETCH(int, failures);
    MyDocument doc;
    QStringList names;
    QStringList list{"good.txt.omlock"};
    // Wrong password: all three formats; one damaged omlocx shorter than its trailer.
    for (int i = 1; i <= failures; ++i) {
        const QString ext = i % 3 == 0 ? "omlock" : i % 3 == 1 ? "omlocx" : "omlocz";
        const QString name = QStringLiteral("f%1.txt.%2").arg(i, 2, 10, QLatin1Char('0')).arg(ext);
        if (i == 1)
            QVERIFY(writeFile(src(name), QByteArray(23, 'x')));
        else
            putArchive(name, "secret", QStringLiteral("another password"));
        list << name;
        if (i <= 10)
            names << name;
    }
    if (failures > 10)
        names << QStringLiteral("\u2026");
    prepare(doc, list);
    QVERIFY(runDecryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, failures == 1 ? kSingular : kPlural);
    QCOMPARE(alerts[0].informativeText, names.join(u'\n') + u'\n');
    QCOMPARE(alerts[0].buttons, QStringList{"OK"});
    QVERIFY(alerts[0].sheet);
    QCOMPARE(folderContents(m_out.path()), QStringList{"good.txt"}); // the run went on past the failures

    BatchRun::FailureList counted;
    for (int i = 0; i < failures; ++i)
        counted.record(QString::number(i));
    QCOMPARE(counted.count, qint64(failures));
    QCOMPARE(counted.names.size(), qMin(failures, 11));
}

void TestDecryptionRun::passedOverWithoutReport()
{
    MyDocument doc;
    QDir().mkdir(src("folder.omlocx"));
    QVERIFY(writeFile(src("x.OMLOCX"), archiveOf("upper", 1)));
    QVERIFY(writeFile(src("reportomlock"), archiveOf("no dot", 0)));
    QVERIFY(writeFile(src("plain.txt"), "not an archive"));
    prepare(doc, {"folder.omlocx", "x.OMLOCX", "reportomlock", "plain.txt", "kept.omlocz"});
    QStringList walked;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) { walked << name; });
    QVERIFY(runDecryption(doc));
    QCOMPARE(walked, QStringList{"kept.omlocz"});
    QCOMPARE(folderContents(m_out.path()), QStringList{"kept"});
    QVERIFY(shownAlerts().isEmpty());
    QCOMPARE(doc.actionStringDecryption(), QString());

    // A list that holds only entries passed over ends quietly too.
    MyDocument quiet;
    prepare(quiet, {"x.OMLOCX", "reportomlock", "folder.omlocx"});
    QVERIFY(runDecryption(quiet));
    QVERIFY(shownAlerts().isEmpty());
    QCOMPARE(quiet.actionStringDecryption(), QString());
    QVERIFY(!quiet.isDecrypting());
}

void TestDecryptionRun::vanishedArchivesReported_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("four workers") << 4;
}

void TestDecryptionRun::vanishedArchivesReported()
{
    // Archives deleted after the launch, while the run is at the first: each is named in the closing report
    // (a run that silently restores fewer files than listed looks like a success); the others are restored.
    QFETCH(int, workers);
    MyDocument doc;
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QStringLiteral("%1.omlocx").arg(i, 2, 10, QLatin1Char('0'));
    prepare(doc, names);
    setWorkerCount(workers);
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "00.omlocx")
            for (const char *gone : {"20.omlocx", "25.omlocx"})
                QFile::remove(src(gone));
    });
    QVERIFY(runDecryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred reading or writing the files"));
    QCOMPARE(alerts[0].informativeText, QStringLiteral("20.omlocx: no longer found\n25.omlocx: no longer found\n"));
    QCOMPARE(folderContents(m_out.path()).size(), 28);
    QVERIFY(!QFile::exists(out("20")) && !QFile::exists(out("25")));
}

void TestDecryptionRun::displayOrderAndStop()
{
    MyDocument doc;
    putArchive("b.omlocx", "b", QStringLiteral("another password")); // fails, before the stop
    prepare(doc, {"a.omlock", "b.omlocx", "c.omlocz", "d.omlock"});
    setWorkerCount(1); // one worker walks the archives one after another: the walk itself is observed
    doc.decryptSourceArrayController()->setSortComparator(
        [](const SourceEntry::Ptr &x, const SourceEntry::Ptr &y) { return x->filePath() > y->filePath(); });
    QStringList walked;
    QSemaphore reached;
    QSemaphore go;
    BatchRun::setFileHookForTesting([&](MyDocument *d, const QString &name) {
        walked << name;
        QCOMPARE(d->actionStringDecryption(), QStringLiteral("Decrypting %1").arg(name));
        if (name == "c.omlocz") {
            reached.release();
            go.acquire();
        }
    });
    QSignalSpy ended(&doc, &MyDocument::decryptionRunEnded);
    QStringList order; // what observers see on the main thread, in order
    connect(&doc, &MyDocument::valueChanged, this, [&](const QString &key) {
        if (key == MyDocument::kIsDecrypting)
            order << (doc.isDecrypting() ? "decrypting" : "idle");
    });
    doc.launchDecryption(&doc);
    // Events are handled while waiting: observers hear of the run while it works.
    QTRY_COMPARE_WITH_TIMEOUT(reached.available(), 1, 30000);
    doc.stopDecryption(&doc);
    go.release();
    QVERIFY(ended.wait(30000));
    // c (in hand when stopped) is not restored, as an encryption run writes no archive after a stop; b and a
    // are not reached.
    QCOMPARE(walked, QStringList({"d.omlock", "c.omlocz"}));
    QCOMPARE(folderContents(m_out.path()), QStringList({"d"}));
    QCOMPARE(order, QStringList({"decrypting", "idle"}));
    QCOMPARE(doc.actionStringDecryption(), QString());
    QVERIFY(shownAlerts().isEmpty());

    // Without a stop the failure met on the way is reported, after isDecrypting is off.
    QDir(m_out.path()).removeRecursively();
    QDir().mkpath(m_out.path());
    walked.clear();
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) { walked << name; });
    QVERIFY(runDecryption(doc));
    QCOMPARE(walked, QStringList({"d.omlock", "c.omlocz", "b.omlocx", "a.omlock"}));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].informativeText, QStringLiteral("b.omlocx\n"));
}

void TestDecryptionRun::stopOnSeveralWorkersPlacesNothingMore()
{
    // On four workers: once Stop is clicked no restored file appears under a name, neither those already
    // restored and waiting for their turn nor those under way; no temporary is left either.
    setWorkerCount(4);
    const QByteArray archive = archiveOf(QByteArray(5 << 20, 'z'), 1);
    QStringList names;
    for (int i = 0; i < 16; ++i) {
        names << QStringLiteral("f%1.bin.omlocx").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(writeFile(src(names.last()), archive));
    }
    MyDocument doc;
    prepare(doc, names);
    QSemaphore reached, go;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name != "f06.bin.omlocx")
            return;
        // Everything before it is in place first, so that what is there at the stop is known.
        for (int wait = 0; wait < 3000 && folderContents(m_out.path()).size() < 6; ++wait)
            QThread::msleep(10);
        reached.release();
        go.acquire();
    });
    QSignalSpy ended(&doc, &MyDocument::decryptionRunEnded);
    doc.launchDecryption(&doc);
    QVERIFY(reached.tryAcquire(1, 60000));
    doc.stopDecryption(&doc);
    const QStringList atStop = folderContents(m_out.path());
    go.release();
    QVERIFY(ended.wait(60000));
    BatchRun::setFileHookForTesting(nullptr);
    QStringList before;
    for (int i = 0; i < 6; ++i)
        before << names[i].chopped(7);
    QCOMPARE(atStop, before);
    QCOMPARE(folderContents(m_out.path()), before);
    QVERIFY(!doc.isDecrypting());
    QCOMPARE(doc.actionStringDecryption(), QString());
    QVERIFY(shownAlerts().isEmpty());
}

void TestDecryptionRun::passwordChangeDuringRunIsIgnored()
{
    MyDocument doc;
    prepare(doc, {"1.omlocx", "2.omlocz", "3.omlock"});
    BatchRun::setFileHookForTesting([](MyDocument *d, const QString &name) {
        if (name == "1.omlocx")
            d->setMyPassword(QStringLiteral("a different password"));
    });
    QVERIFY(runDecryption(doc));
    QCOMPARE(folderContents(m_out.path()), QStringList({"1", "2", "3"}));
    QVERIFY(shownAlerts().isEmpty());
}

void TestDecryptionRun::archiveRewrittenWhileDecrypted_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("omlock") << "big.omlock";
    QTest::newRow("omlocx") << "big.omlocx";
    QTest::newRow("omlocz") << "big.omlocz";
}

void TestDecryptionRun::archiveRewrittenWhileDecrypted()
{
    // Once its first bytes have been read, another program overwrites the second half of the archive in
    // place (same size) with the bytes of another archive of the same password: what would be restored is
    // partly one file, partly the other. Nothing is restored, and the report names the archive.
    QFETCH(QString, name);
    const int method = name.endsWith("omlock") ? 0 : name.endsWith("omlocx") ? 1 : 2;
    const QByteArray mine = archiveOf(QByteArray(3 * FileStreams::kChunkSize, 'm'), method);
    QByteArray other = archiveOf(QByteArray(3 * FileStreams::kChunkSize, 'o'), method);
    other.resize(mine.size()); // "omlocz" check bytes differ in length from one archive to the next
    QVERIFY(writeFile(src(name), mine));
    QFile archive(src(name)); // an hour ago, so that the rewrite cannot leave the same time
    QVERIFY(archive.open(QIODevice::ReadWrite)
            && archive.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    archive.close();
    MyDocument doc;
    prepare(doc, {name});
    const QString path = src(name);
    std::atomic<bool> rewritten{false};
    FileStreams::setReadHookForTesting([&](qint64 offset, qsizetype length) {
        if (offset != 0 || length < 8 || rewritten.exchange(true))
            return;
        QFile f(path);
        if (f.open(QIODevice::ReadWrite) && f.seek(other.size() / 2))
            f.write(other.mid(other.size() / 2));
    });
    QVERIFY(runDecryption(doc));
    QVERIFY(rewritten);
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred reading or writing the file"));
    QCOMPARE(alerts[0].informativeText, name + QStringLiteral(": could not be read (changed while it was being decrypted)\n"));
    QCOMPARE(folderContents(m_out.path()), QStringList());
}

void TestDecryptionRun::onlyTheListedArchiveIsRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line"); // "%1": the listed folder
    QTest::newRow("folder swapped for a link")
        << "swap" << "c.omlocx: could not be read (a symbolic link now stands in place of the folder %1)";
    QTest::newRow("archive replaced by a folder") << "folder" << "c.omlocx: could not be read (not a regular file)";
}

void TestDecryptionRun::onlyTheListedArchiveIsRead()
{
    // As on the encryption side: another archive that a new link in a folder of the path leads to is not
    // restored, and a listed archive that a folder has taken the place of is named.
    QFETCH(QString, change);
    QFETCH(QString, line);
    MyDocument doc;
    prepare(doc, {"a.omlocx"});
    const QString folder = src("sub");
    const QString elsewhere = m_settings.filePath("elsewhere");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    QVERIFY(writeFile(folder + "/c.omlocx", archiveOf("listed", 1)));
    QVERIFY(writeFile(elsewhere + "/c.omlocx", archiveOf("other", 1)));
    addEntries(doc.decryptSourceArrayController(), {folder + "/c.omlocx"});
    if (change == "swap")
        QVERIFY(swapFolderForLink(folder, src("sub-moved"), elsewhere));
    else
        QVERIFY(QFile::remove(folder + "/c.omlocx") && QDir().mkdir(folder + "/c.omlocx"));
    QVERIFY(runDecryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].informativeText, line.arg(folder) + u'\n');
    QCOMPARE(folderContents(m_out.path()), QStringList({"a"}));
}

void TestDecryptionRun::readAndWriteFailuresAreNotBlamedOnThePassword_data()
{
    QTest::addColumn<bool>("withWrongPassword");
    QTest::newRow("read and write failures only") << false;
    QTest::newRow("with a wrong password too") << true;
}

void TestDecryptionRun::readAndWriteFailuresAreNotBlamedOnThePassword()
{
    QFETCH(bool, withWrongPassword);
    MyDocument doc;
    QVERIFY(::mkfifo(QFile::encodeName(src("pipe.omlocx")).constData(), 0600) == 0);
    QStringList list{"pipe.omlocx", "blocked.omlock", "fine.omlocz"};
    if (withWrongPassword) {
        putArchive("wrong.omlocx", "w", QStringLiteral("another password"));
        list << "wrong.omlocx";
    }
    prepare(doc, list);
    QVERIFY(QDir().mkdir(out("blocked"))); // policy 1 cannot replace a folder
    doc.setDecryptFileExistOption(1);
    QVERIFY(runDecryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    const QString fileLines = QStringLiteral("pipe.omlocx: could not be read (not a regular file)\n"
                                             "blocked.omlock: could not be written (Is a directory)\n");
    if (withWrongPassword) {
        QCOMPARE(alerts[0].messageText, kSingular);
        QCOMPARE(alerts[0].informativeText,
                 QStringLiteral("wrong.omlocx\n\nThese files could not be read or written:\n") + fileLines);
    } else {
        QCOMPARE(alerts[0].messageText, QStringLiteral("An error occurred reading or writing the files"));
        QCOMPARE(alerts[0].informativeText, fileLines);
    }
    QCOMPARE(folderContents(m_out.path()), QStringList({"blocked", "fine"}));
}

void TestDecryptionRun::bothSidesRunTogether()
{
    // Each side has its own run; one launch clears the shared stop flag for both.
    MyDocument doc;
    prepare(doc, {"1.omlock"});
    QVERIFY(writeFile(src("plain.txt"), "plain"));
    doc.setEncryptDestinationBookmark(folderBookmark(m_out.path()));
    addEntries(doc.encryptSourceArrayController(), {src("plain.txt")});
    QSemaphore reached;
    QSemaphore go;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == "1.omlock") {
            reached.release();
            go.acquire();
        }
    });
    QSignalSpy decryptionEnded(&doc, &MyDocument::decryptionRunEnded);
    doc.launchDecryption(&doc);
    QVERIFY(reached.tryAcquire(1, 30000));
    doc.launchDecryption(&doc); // refused while working
    QVERIFY(runEncryption(doc));
    go.release();
    QVERIFY(decryptionEnded.wait(30000));
    QCOMPARE(decryptionEnded.count(), 1);
    QCOMPARE(folderContents(m_out.path()), QStringList({"1", "plain.txt.omlocz"}));
}

void TestDecryptionRun::poolKeepsListOrder_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("four workers") << 4;
    QTest::newRow("one per core") << 0;
}

void TestDecryptionRun::poolKeepsListOrder()
{
    // The first archive of each kind is large, so that with several workers it ends last: the failures are
    // still reported, and the restored names still chosen, in list order.
    QFETCH(int, workers);
    setWorkerCount(workers);
    const QByteArray large(6 << 20, 'L');
    QStringList list;
    QStringList failed;
    // Fails at its very end: the block before the last is changed so that the padding comes out wrong.
    QByteArray big = archiveOf(large, 1);
    big[big.size() - 24 - 17] = char(big[big.size() - 24 - 17] ^ 0xFF);
    QVERIFY(writeFile(src("big.txt.omlocx"), big));
    list << "big.txt.omlocx";
    failed << "big.txt.omlocx";
    putArchive("r.txt.omlocz", large); // restored as r.txt
    list << "r.txt.omlocz";
    // Wrong passwords where they always show: "omlock" (the same key and IV each time) and "omlocz" (the check).
    for (int i = 0; i < 13; ++i) {
        const QString ext = i % 2 == 0 ? "omlock" : "omlocz";
        const QString name = QStringLiteral("f%1.txt.%2").arg(i, 2, 10, QLatin1Char('0')).arg(ext);
        putArchive(name, "secret", QStringLiteral("another password"));
        list << name;
        failed << name;
        if (i == 4) {
            QDir().mkpath(src("second"));
            QVERIFY(writeFile(src("second/r.txt.omlock"), archiveOf("second", 0)));
            list << "second/r.txt.omlock"; // restored as r.2.txt
        }
    }
    QDir().mkpath(src("third"));
    QVERIFY(writeFile(src("third/r.txt.omlocx"), archiveOf("third", 1)));
    list << "third/r.txt.omlocx"; // restored as r.3.txt

    MyDocument doc;
    prepare(doc, list);
    doc.setDecryptFileExistOption(2);
    QVERIFY(runDecryption(doc));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, kPlural);
    QCOMPARE(alerts[0].informativeText, failed.mid(0, 10).join(u'\n') + QStringLiteral("\n\u2026\n"));
    QCOMPARE(folderContents(m_out.path()), QStringList({"r.2.txt", "r.3.txt", "r.txt"}));
    QCOMPARE(readFile(out("r.txt")), large);
    QCOMPARE(readFile(out("r.2.txt")), QByteArray("second"));
    QCOMPARE(readFile(out("r.3.txt")), QByteArray("third"));
}

void TestDecryptionRun::boundedMemory_data()
{
    // A hostile "omlocz" before a good archive, in a run whose process may map only 768 MiB more than it
    // does at rest: the hostile one fails alone and is reported, the good one is restored, and the process
    // lives to report it.
    QTest::addColumn<QString>("hostile");
    QTest::addColumn<qint64>("xmlLimit"); // 0: the default
    QTest::addColumn<QString>("report");

    const QString refused = QStringLiteral("alert: ") + kSingular + QStringLiteral("\n1-hostile.omlocz\n");
    QTest::newRow("1 GiB XML form") << "xml" << qint64(0) << refused;
    QTest::newRow("entries sharing one 512 MiB data object") << "shared" << qint64(0) << refused;
    QTest::newRow("600 KiB XML form whose entities would fill gigabytes") << "entities" << qint64(0) << refused;
    // With the XML limit raised above what memory allows, reading it whole runs out of memory.
    QTest::newRow("1 GiB XML form, limit raised: out of memory")
        << "xml" << (qint64(2) << 30)
        << QStringLiteral("alert: An error occurred reading or writing the file\n"
                          "1-hostile.omlocz: could not be processed (not enough memory)\n");
}

void TestDecryptionRun::boundedMemory()
{
    QFETCH(QString, hostile);
    QFETCH(qint64, xmlLimit);
    QFETCH(QString, report);

    const QString path = src("1-hostile.omlocz");
    QVERIFY(hostile == "xml"        ? HostileOmlocz::writeSparseXml(path, qint64(1) << 30)
            : hostile == "entities" ? HostileOmlocz::writeEntityXml(path, qint64(600) << 10)
                                    : HostileOmlocz::writeSharedData(path, qint64(512) << 20));
    putArchive("2-good.txt.omlocz", "good");

    const QString output =
        runBoundedChild({m_src.path(), m_out.path(), QStringLiteral("768"), QString::number(xmlLimit)});
    QCOMPARE(output, report + QStringLiteral("restored: 2-good.txt\n"));
    QCOMPARE(readFile(out("2-good.txt")), QByteArray("good"));
}

// Runs the bounded child with `args` (see kBoundedRunVariable); its output, or a null text after a failed
// check.
QString TestDecryptionRun::runBoundedChild(const QStringList &args)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Under the address sanitizer too, an allocation that fails throws rather than ends the process.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":allocator_may_return_null=1"));
    environment.insert(QString::fromLatin1(kBoundedRunVariable), args.join(u'\n'));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    [&] { QVERIFY(child.waitForFinished(120000)); }();
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    [&] {
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output + QString::fromLocal8Bit(child.readAllStandardError())));
    }();
    return output;
}

void TestDecryptionRun::xmlArchivesOnManyWorkers()
{
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    QSKIP("the address sanitizer reserves more address space than the limit leaves");
#endif
    // "omlocz" archives in XML form are read whole, at several times their size: a run on several workers
    // restores them all within the memory that lets a run on one worker restore them all (and what each
    // further worker needs for itself).
    constexpr int kArchives = 5;
    constexpr int kWorkers = 4;
    const QByteArray content = QByteArray(kXmlContentSize, 'x');
    ZVCommonCrypto aes(kPassword);
    const QByteArray xml =
        HostileOmlocz::xmlPropertyList(PropertyList::fromData(ArchiveFormats::makeOmlocz(content, aes)));
    QStringList restored;
    for (int i = 0; i < kArchives; ++i) {
        const QString name = QStringLiteral("x%1.bin").arg(i);
        QVERIFY(writeFile(src(name + QStringLiteral(".omlocz")), xml));
        restored << name;
    }
    const QString expected = QStringLiteral("restored: ") + restored.join(u',') + u'\n';
    for (int workers : {1, kWorkers}) {
        QDir(m_out.path()).removeRecursively();
        QDir().mkpath(m_out.path());
        const QString output = runBoundedChild(
            {m_src.path(), m_out.path(), QString::number(kXmlRoomMiB + workers * kRoomPerWorkerMiB), QString(),
             QString::number(workers)});
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(output == expected, qPrintable(QStringLiteral("%1 workers: ").arg(workers) + output));
    }
    QCOMPARE(readFile(out("x3.bin")), content);
}

void TestDecryptionRun::terminationSignalsDiscardUnfinishedOutputs_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("marks"); // else the destination's file system keeps no extended attributes
    for (const char *side : {"encryption", "decryption"}) {
        QTest::addRow("%s, SIGTERM, no extended attributes", side) << side << SIGTERM << false;
        QTest::addRow("%s, SIGHUP, no extended attributes", side) << side << SIGHUP << false;
        QTest::addRow("%s, SIGINT, no extended attributes", side) << side << SIGINT << false;
        QTest::addRow("%s, SIGTERM, extended attributes", side) << side << SIGTERM << true;
        QTest::addRow("%s, SIGKILL, no extended attributes", side) << side << SIGKILL << false;
        QTest::addRow("%s, SIGKILL, extended attributes", side) << side << SIGKILL << true;
    }
}

void TestDecryptionRun::terminationSignalsDiscardUnfinishedOutputs()
{
    // A run whose output holds its first piece (after a decryption: plaintext) when the process is told to
    // end (logout, shutdown, Ctrl+C): the run stops, its output is discarded and the process ends by the
    // signal, without asking. Killed outright, it leaves its temporary; where that carries no mark, the
    // record of temporaries lets the next run into the folder remove it all the same.
    QFETCH(QString, side);
    QFETCH(int, signal);
    QFETCH(bool, marks);
    const QByteArray content(4 * FileStreams::kChunkSize + 5, 'p');
    QString listed = src("big.bin");
    QVERIFY(writeFile(listed, content));
    if (side == "decryption") {
        listed = src("big.bin.omlocx");
        QVERIFY(writeFile(listed, archiveOf(content, 1)));
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSignalledRunVariable),
                       QStringList{m_settings.filePath(QStringLiteral("settings.conf")), side, listed, m_out.path(),
                                   marks ? QStringLiteral("marks") : QStringLiteral("none")}
                           .join(u'\n'));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QDeadlineTimer deadline(60000);
    while (!said.contains("ready\n") && !deadline.hasExpired() && child.state() == QProcess::Running)
        if (child.waitForReadyRead(100))
            said += child.readAllStandardOutput();
    QVERIFY2(said.contains("ready\n"), said.constData());
    // Its temporary holds the first piece.
    QString temporary;
    while (!deadline.hasExpired()) {
        const QStringList names = folderContents(m_out.path());
        if (names.size() == 1 && QFileInfo(out(names.first())).size() > 0) {
            temporary = names.first();
            break;
        }
        QTest::qWait(10);
    }
    QVERIFY(FileStreams::isTemporaryName(temporary));
    QCOMPARE(temporaryRecordLines().size(), marks ? 0 : 1);

    QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signal);
    if (signal != SIGKILL) {
        QCOMPARE(folderContents(m_out.path()), QStringList());
        QCOMPARE(temporaryRecordLines().size(), 0);
        return;
    }
    QCOMPARE(folderContents(m_out.path()), QStringList{temporary});

    // The next run into the folder, on the same file system, removes it.
    FileStreams::setUnnamedFilesForTesting(false);
    FileStreams::setMarksForTesting(marks);
    MyDocument next;
    prepare(next, {"next.omlocx"});
    QVERIFY(runDecryption(next));
    QCOMPARE(folderContents(m_out.path()), QStringList{"next"});
    QCOMPARE(temporaryRecordLines().size(), 0);
}

QTEST_MAIN(TestDecryptionRun)
#include "test_decryptionrun.moc"
