// Autorun: the status line, the count-down with its texts and its end, the stop, a run started by hand
// during the count-down, the options sheet, closing a document that counts down, and the list of documents
// this user's program wrote (only those start by themselves).
#include "runs_support.h"

#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "document/TrustedDocuments.h"

#include <QDialog>
#include <QSemaphore>
#include <QTimer>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

using namespace RunTest;

class TestAutorun : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void statusLine_data();
    void statusLine();
    void windowLoadArmsOnlyWhenAsked();
    void countdown_data();
    void countdown();
    void extremeDelays_data();
    void extremeDelays();
    void otherOptionStopsWithoutLaunch();
    void delayChangeDoesNotTouchTheCounter();
    void launchesAtZeroOnTheTimer_data();
    void launchesAtZeroOnTheTimer();
    void stopAutorun_data();
    void stopAutorun();
    void closingStopsTheCountdown();
    void handLaunchEndsItsSidesCountdown_data();
    void handLaunchEndsItsSidesCountdown();
    void optionsSheetRecomputesTheLine();
    void documentFromElsewhereWaits();
    void startCountdownListsWhatTheWindowShows_data();
    void startCountdownListsWhatTheWindowShows();
    void savesListTheBytesWritten_data();
    void savesListTheBytesWritten();
    void trustedListKeepsTheNewest_data();
    void trustedListKeepsTheNewest();
    void concurrentAddsKeepEveryLine();
    void unsafeTrustedListTrustsNothing_data();
    void unsafeTrustedListTrustsNothing();

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_dir;
};

// Runs before every test row: it resets the environment, deletes the trusted-documents list and
// empties m_dir, so no list line or file carries over from an earlier row.
void TestAutorun::init()
{
    resetEnvironment(m_settings);
    QFile::remove(TrustedDocuments::listFilePath());
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void TestAutorun::statusLine_data()
{
    // Option 1 reads Encrypt and 2 reads Decrypt, while any other value leaves the verb out; the
    // delay is printed as given, negatives included.
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("line");
    QTest::newRow("off") << false << 1 << 10 << "Autorun Disabled";
    QTest::newRow("encrypt 10") << true << 1 << 10 << "Autorun Enabled. Encrypt at startup with 10 seconds delay";
    QTest::newRow("decrypt 5") << true << 2 << 5 << "Autorun Enabled. Decrypt at startup with 5 seconds delay";
    QTest::newRow("option 3") << true << 3 << 5 << "Autorun Enabled. with 5 seconds delay";
    QTest::newRow("negative delay") << true << 1 << -2 << "Autorun Enabled. Encrypt at startup with -2 seconds delay";
}

void TestAutorun::statusLine()
{
    QFETCH(bool, flag);
    QFETCH(int, option);
    QFETCH(int, delay);
    QFETCH(QString, line);
    MyDocument doc;
    doc.setAutoRunOpeningFlag(flag);
    doc.setAutoRunEncDecOption(option);
    doc.setAutoRunDelay(delay);
    // The autorun line is only computed on request, so before calcacAtionStringAutorun it is not
    // set at all.
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringAutorun).isValid());
    doc.calcacAtionStringAutorun();
    QCOMPARE(doc.actionStringAutorun(), line);
}

void TestAutorun::windowLoadArmsOnlyWhenAsked()
{
    // With autorun off, loading the window only sets the disabled line: there is no count-down,
    // and the timer is either absent or stopped.
    MyDocument off;
    off.setMainTabSelection("2");
    off.autorunWindowDidLoad();
    QCOMPARE(off.actionStringAutorun(), QStringLiteral("Autorun Disabled"));
    QVERIFY(!off.isAutolaunching());
    QVERIFY(!off.autoLaunchTimer() || !off.autoLaunchTimer()->isActive());
    QCOMPARE(off.mainTabSelection(), QStringLiteral("2"));

    MyDocument on;
    on.setAutoRunOpeningFlag(true);
    on.setAutoRunEncDecOption(2);
    on.setAutoRunDelay(5);
    on.autorunWindowDidLoad();
    // With autorun on, the load computes the line, starts a one-second timer and writes the first
    // count-down text on the option's side, decryption here.
    QCOMPARE(on.actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 5 seconds delay"));
    QVERIFY(on.isAutolaunching());
    QVERIFY(on.autoLaunchTimer() && on.autoLaunchTimer()->isActive());
    QCOMPARE(on.autoLaunchTimer()->interval(), 1000);
    QCOMPARE(on.mainTabSelection(), QStringLiteral("2"));
    QCOMPARE(on.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 5 seconds"));
    // Stopped so that the running timer cannot fire after the test.
    on.stopAutorun(&on);
}

void TestAutorun::countdown_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QStringList>("lines"); // the side's status line at the start and after each tick
    QTest::addColumn<QString>("alert");     // the launch at zero meets an invalid destination

    // Delay 3 shows 3, 2 and 1, then the empty line left after the launch at zero, which takes
    // three ticks. Delay 0 or below launches at the first tick.
    QTest::newRow("encrypt 3") << 1 << 3
        << QStringList{"Autolaunching Encryption in 3 seconds", "Autolaunching Encryption in 2 seconds",
                       "Autolaunching Encryption in 1 seconds", ""}
        << "Encryption Destination Folder not inserted.";
    QTest::newRow("decrypt 2") << 2 << 2
        << QStringList{"Autolaunching Decryption in 2 seconds", "Autolaunching Decryption in 1 seconds", ""}
        << "Decryption Destination Folder not inserted.";
    QTest::newRow("delay 0 launches at the first tick") << 1 << 0
        << QStringList{"Autolaunching Encryption in 0 seconds", ""} << "Encryption Destination Folder not inserted.";
    QTest::newRow("delay -3 too") << 2 << -3
        << QStringList{"Autolaunching Decryption in -3 seconds", ""} << "Decryption Destination Folder not inserted.";
}

void TestAutorun::countdown()
{
    QFETCH(int, option);
    QFETCH(int, delay);
    QFETCH(QStringList, lines);
    QFETCH(QString, alert);

    MyDocument doc;
    doc.setMyPassword(QStringLiteral("a valid password"));
    doc.setAutoRunEncDecOption(option);
    doc.setAutoRunDelay(delay);
    // key is the line of the side that counts down; other must stay unset the whole time.
    const QString key = option == 1 ? MyDocument::kActionStringEncryption : MyDocument::kActionStringDecryption;
    const QString other = option == 1 ? MyDocument::kActionStringDecryption : MyDocument::kActionStringEncryption;

    doc.startAutorunCountdown();
    // Starting selects the tab of the counting side: "1" for encryption, "2" otherwise.
    QCOMPARE(doc.mainTabSelection(), option == 1 ? QStringLiteral("1") : QStringLiteral("2"));
    QVERIFY(doc.isAutolaunching());
    QCOMPARE(doc.autoLaunchCounter(), delay);
    QCOMPARE(doc.valueForKey(key).toString(), lines[0]);
    // Ticks by hand (no events are processed, so the timer does not fire meanwhile).
    for (int i = 1; i < lines.size(); ++i) {
        QVERIFY(doc.isAutolaunching());
        // No alert may appear before the last tick, so the launch happens only when the counter
        // runs out.
        QVERIFY(Alert::recordedAlerts().isEmpty());
        doc.doAutorunAction();
        QCOMPARE(doc.valueForKey(key).toString(), lines[i]);
    }
    QVERIFY(!doc.valueForKey(other).isValid());
    QVERIFY(!doc.isAutolaunching());
    QVERIFY(!doc.autoLaunchTimer()->isActive());
    // The launch at zero validates as always: no destination, its alert, no run.
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, alert);
    QVERIFY(!doc.isEncryptionRunActive() && !doc.isDecryptionRunActive());
    // Waiting past the timer's one-second interval shows the timer really stopped, since another
    // launch would record a second alert.
    QTest::qWait(1200);
    QCOMPARE(Alert::recordedAlerts().size(), 1); // the count-down does not start again
}

void TestAutorun::extremeDelays_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("counterAfterTick");
    QTest::addColumn<QString>("alert"); // of the launch at the first tick; null: nothing launched
    // counterAfterTick is the counter after one tick from the loaded window. A tick lowers it by
    // one, but INT_MIN stays INT_MIN, so it never wraps around to INT_MAX. A counter at zero or
    // below after the tick launches at once, while INT_MAX just counts down. Option 3 never
    // launches, so it records no alert.
    QTest::newRow("INT_MIN, encryption") << INT_MIN << 1 << INT_MIN << "Encryption Destination Folder not inserted.";
    QTest::newRow("INT_MIN, decryption") << INT_MIN << 2 << INT_MIN << "Decryption Destination Folder not inserted.";
    QTest::newRow("INT_MIN, option 3") << INT_MIN << 3 << INT_MIN << QString();
    QTest::newRow("INT_MIN + 1") << INT_MIN + 1 << 1 << INT_MIN << "Encryption Destination Folder not inserted.";
    QTest::newRow("-5") << -5 << 2 << -6 << "Decryption Destination Folder not inserted.";
    QTest::newRow("0") << 0 << 1 << -1 << "Encryption Destination Folder not inserted.";
    QTest::newRow("1") << 1 << 1 << 0 << "Encryption Destination Folder not inserted.";
    QTest::newRow("INT_MAX counts down") << INT_MAX << 1 << INT_MAX - 1 << QString();
}

void TestAutorun::extremeDelays()
{
    QFETCH(int, delay);
    QFETCH(int, option);
    QFETCH(int, counterAfterTick);
    QFETCH(QString, alert);
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("a valid password"));
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunEncDecOption(option);
    doc.setAutoRunDelay(delay);
    doc.autorunWindowDidLoad();
    QCOMPARE(doc.autoLaunchCounter(), delay);
    doc.doAutorunAction();
    QCOMPARE(doc.autoLaunchCounter(), counterAfterTick);
    // Only a positive counter keeps the timer running. Option 3 stays autolaunching after its end
    // until stopAutorun.
    const bool counting = counterAfterTick > 0;
    QCOMPARE(doc.autoLaunchTimer()->isActive(), counting);
    QCOMPARE(doc.isAutolaunching(), counting || option == 3); // option 3 waits for stopAutorun
    // The only row still counting uses option 1, so the encryption line shows the new counter.
    if (counting)
        QCOMPARE(doc.actionStringEncryption(), QStringLiteral("Autolaunching Encryption in %1 seconds").arg(counterAfterTick));
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), alert.isNull() ? 0 : 1);
    if (!alert.isNull())
        QCOMPARE(alerts[0].messageText, alert);
    doc.stopAutorun(&doc);
}

void TestAutorun::otherOptionStopsWithoutLaunch()
{
    // Option 3 counts down on the decryption side, but its ticks neither change the line nor
    // launch anything; the timer stops, and only stopAutorun ends the autolaunching state.
    MyDocument doc;
    doc.setAutoRunEncDecOption(3);
    doc.setAutoRunDelay(2);
    doc.startAutorunCountdown();
    QCOMPARE(doc.mainTabSelection(), QStringLiteral("2"));
    QCOMPARE(doc.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 2 seconds"));
    doc.doAutorunAction();
    doc.doAutorunAction();
    QCOMPARE(doc.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 2 seconds"));
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringEncryption).isValid());
    QVERIFY(!doc.autoLaunchTimer()->isActive());
    QVERIFY(doc.isAutolaunching()); // until stopAutorun
    QVERIFY(shownAlerts().isEmpty());
    doc.stopAutorun(&doc);
    QVERIFY(!doc.isAutolaunching());
}

void TestAutorun::delayChangeDoesNotTouchTheCounter()
{
    MyDocument doc;
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunDelay(4);
    doc.autorunWindowDidLoad();
    // The counter was copied from the delay when the window loaded, so this change affects neither
    // the counter, 4 down to 3 after one tick, nor the autorun line, which is recomputed only on
    // request.
    doc.setAutoRunDelay(30);
    doc.doAutorunAction();
    QCOMPARE(doc.autoLaunchCounter(), 3);
    QCOMPARE(doc.actionStringEncryption(), QStringLiteral("Autolaunching Encryption in 3 seconds"));
    QCOMPARE(doc.actionStringAutorun(), QStringLiteral("Autorun Enabled. Encrypt at startup with 4 seconds delay"));
    // The ticks read the option afresh: switched to 2, the decryption line counts on.
    doc.setAutoRunEncDecOption(2);
    doc.doAutorunAction();
    QCOMPARE(doc.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 2 seconds"));
    doc.stopAutorun(&doc);
}

void TestAutorun::launchesAtZeroOnTheTimer_data()
{
    QTest::addColumn<int>("option");
    QTest::newRow("encryption") << 1;
    QTest::newRow("decryption") << 2;
}

void TestAutorun::launchesAtZeroOnTheTimer()
{
    // A full run: with a real source file, an output folder and delay 1, the timer's first tick
    // reaches zero and the run writes its output. Encryption writes a.txt.omlocz, and decryption
    // writes b.txt with the .omlock suffix taken off.
    QFETCH(int, option);
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("a valid password"));
    QVERIFY(writeFile(m_dir.filePath("a.txt"), "a"));
    QDir().mkdir(m_dir.filePath("out"));
    doc.setEncryptDestinationBookmark(folderBookmark(m_dir.filePath("out")));
    doc.setDecryptDestinationBookmark(folderBookmark(m_dir.filePath("out")));
    if (option == 1) {
        addEntries(doc.encryptSourceArrayController(), {m_dir.filePath("a.txt")});
    } else {
        // The decryption source is built with the archive IV and the document's own password, so
        // decrypting it succeeds.
        ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, doc.myPassword());
        QVERIFY(writeFile(m_dir.filePath("b.txt.omlock"), blowfish.cryptData("b")));
        addEntries(doc.decryptSourceArrayController(), {m_dir.filePath("b.txt.omlock")});
    }
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunEncDecOption(option);
    doc.setAutoRunDelay(1);

    QSignalSpy encryptionEnded(&doc, &MyDocument::encryptionRunEnded);
    QSignalSpy decryptionEnded(&doc, &MyDocument::decryptionRunEnded);
    QElapsedTimer clock;
    clock.start();
    doc.autorunWindowDidLoad();
    QSignalSpy &ended = option == 1 ? encryptionEnded : decryptionEnded;
    QVERIFY(ended.wait(10000));
    // At least about a second passed, with slack for the timer, so the launch came from the timer
    // and not from the load itself.
    QVERIFY(clock.elapsed() >= 900); // one tick after the load
    QVERIFY(!doc.isAutolaunching());
    QCOMPARE(folderContents(m_dir.filePath("out")),
             QStringList{option == 1 ? QStringLiteral("a.txt.omlocz") : QStringLiteral("b.txt")});
    QVERIFY(shownAlerts().isEmpty());
}

void TestAutorun::stopAutorun_data()
{
    // Rows say whether a count-down runs and whether the encryption side is busy. stopAutorun
    // clears the status lines only when it ends a count-down, and even then a busy side keeps its
    // run's line.
    QTest::addColumn<bool>("countingDown");
    QTest::addColumn<bool>("encrypting"); // a run working on the encryption side meanwhile
    QTest::addColumn<QString>("encryptionLine");
    QTest::addColumn<QString>("decryptionLine");
    QTest::newRow("count-down: both lines cleared") << true << false << "" << "";
    QTest::newRow("count-down beside a working run") << true << true << "Encrypting big.bin" << "";
    QTest::newRow("no count-down: lines left alone") << false << false << "Encrypting big.bin" << "something";
    QTest::newRow("no count-down during a run") << false << true << "Encrypting big.bin" << "something";
}

void TestAutorun::stopAutorun()
{
    QFETCH(bool, countingDown);
    QFETCH(bool, encrypting);
    QFETCH(QString, encryptionLine);
    QFETCH(QString, decryptionLine);

    MyDocument doc;
    doc.setAutoRunDelay(1);
    doc.setMyPassword(QStringLiteral("a valid password"));
    if (countingDown)
        doc.startAutorunCountdown();
    // Set after the start, so the count-down is already running while the side is marked busy; the
    // lines are set after it too, so the test sees which ones stop clears.
    doc.setIsEncrypting(encrypting);
    doc.setActionStringEncryption(QStringLiteral("Encrypting big.bin"));
    doc.setActionStringDecryption(QStringLiteral("something"));
    doc.stopAutorun(&doc);
    QVERIFY(!doc.isAutolaunching());
    QCOMPARE(doc.actionStringEncryption(), encryptionLine);
    QCOMPARE(doc.actionStringDecryption(), decryptionLine);
    doc.setIsEncrypting(false);
    if (countingDown) {
        QVERIFY(!doc.autoLaunchTimer()->isActive());
        // Waiting past the one-second tick shows that no launch happens after a stop.
        QTest::qWait(1300);
        QVERIFY(shownAlerts().isEmpty()); // nothing was launched
        QCOMPARE(doc.autoRunOpeningFlag(), false); // settings untouched
    }
}

void TestAutorun::closingStopsTheCountdown()
{
    // On the heap, so the timer and state can be read after close() and before the object is
    // deleted.
    auto *doc = new MyDocument;
    doc->setMyPassword(QStringLiteral("a valid password"));
    doc->setAutoRunDelay(1);
    doc->startAutorunCountdown();
    doc->close();
    QVERIFY(!doc->autoLaunchTimer()->isActive());
    QVERIFY(!doc->isAutolaunching());
    // Waiting past the first tick shows that the closed document launches nothing.
    QTest::qWait(1300);
    QVERIFY(shownAlerts().isEmpty()); // no launch on a closed document
    delete doc;
}

void TestAutorun::handLaunchEndsItsSidesCountdown_data()
{
    // A valid launch by hand on the side that is counting down ends the count-down; option 3
    // counts on the decryption side, so Decrypt ends it. A launch on the other side, or one
    // refused by its checks, leaves the count-down running.
    QTest::addColumn<int>("option");   // the count-down's run
    QTest::addColumn<int>("launched"); // the run started by hand: 1 encryption, 2 decryption
    QTest::addColumn<bool>("valid");   // the launch passes its checks
    QTest::addColumn<bool>("ends");    // the count-down ends
    QTest::newRow("Encrypt during an encryption count-down") << 1 << 1 << true << true;
    QTest::newRow("Decrypt during a decryption count-down") << 2 << 2 << true << true;
    QTest::newRow("Decrypt during option 3's count-down") << 3 << 2 << true << true;
    QTest::newRow("Decrypt during an encryption count-down") << 1 << 2 << true << false;
    QTest::newRow("Encrypt during a decryption count-down") << 2 << 1 << true << false;
    QTest::newRow("Encrypt refused by its checks") << 1 << 1 << false << false;
}

void TestAutorun::handLaunchEndsItsSidesCountdown()
{
    QFETCH(int, option);
    QFETCH(int, launched);
    QFETCH(bool, valid);
    QFETCH(bool, ends);
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("a valid password"));
    QVERIFY(writeFile(m_dir.filePath("a.txt"), "a"));
    ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, doc.myPassword());
    QVERIFY(writeFile(m_dir.filePath("b.txt.omlock"), blowfish.cryptData("b")));
    addEntries(doc.encryptSourceArrayController(), {m_dir.filePath("a.txt")});
    addEntries(doc.decryptSourceArrayController(), {m_dir.filePath("b.txt.omlock")});
    QDir().mkdir(m_dir.filePath("out"));
    if (valid) {
        doc.setEncryptDestinationBookmark(folderBookmark(m_dir.filePath("out")));
        doc.setDecryptDestinationBookmark(folderBookmark(m_dir.filePath("out")));
    }
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunEncDecOption(option);
    // A 60-second delay keeps the timer from firing while the test runs.
    doc.setAutoRunDelay(60);
    doc.autorunWindowDidLoad();
    QVERIFY(doc.isAutolaunching());
    const QString countdownLine = option == 1 ? QStringLiteral("Autolaunching Encryption in 60 seconds")
                                              : QStringLiteral("Autolaunching Decryption in 60 seconds");
    auto countdownSideLine = [&] { return option == 1 ? doc.actionStringEncryption() : doc.actionStringDecryption(); };

    // The run waits on its file until the status line has been looked at.
    QSemaphore proceed;
    // proceed starts with no permits, so the run's first acquire blocks until the release below.
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &) { proceed.acquire(); });
    QSignalSpy ended(&doc, launched == 1 ? &MyDocument::encryptionRunEnded : &MyDocument::decryptionRunEnded);
    if (launched == 1)
        doc.launchEncryption(nullptr);
    else
        doc.launchDecryption(nullptr);
    // Read as soon as the launch call returns, so a valid launch on its own side must end the
    // count-down right away.
    QCOMPARE(doc.isAutolaunching(), !ends);
    QCOMPARE(doc.autoLaunchTimer()->isActive(), !ends);
    if (valid) {
        // The launched side's line is the run's, and stays so.
        const QString working = launched == 1 ? QStringLiteral("Encrypting a.txt")
                                              : QStringLiteral("Decrypting b.txt.omlock");
        auto launchedLine = [&] { return launched == 1 ? doc.actionStringEncryption() : doc.actionStringDecryption(); };
        QTRY_COMPARE(launchedLine(), working);
        // A count-down on the other side keeps showing its own line while the run works.
        if (!ends)
            QCOMPARE(countdownSideLine(), countdownLine);
        proceed.release();
        QVERIFY(ended.wait(10000));
    } else {
        // Without destination bookmarks the launch shows one alert and leaves the count-down line
        // as it was.
        QCOMPARE(shownAlerts().size(), 1);
        QCOMPARE(countdownSideLine(), countdownLine);
    }
    BatchRun::setFileHookForTesting(nullptr);
    QCOMPARE(doc.isAutolaunching(), !ends);
    doc.stopAutorun(&doc);
}

void TestAutorun::optionsSheetRecomputesTheLine()
{
    // The sheet's edits change only the settings; the autorun line is recomputed when the sheet
    // ends, either through autoRunOptionsSheetClose or by the dialog ending itself, as reject does
    // here.
    MyDocument doc;
    QDialog sheet;
    doc.setAutoRunOptionsSheet(&sheet);
    doc.calcacAtionStringAutorun();
    doc.showautoRunOptionsSheet(&doc);
    QVERIFY(doc.isAutoRunOptionsSheetShown());
    QVERIFY(sheet.isVisible());
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunEncDecOption(2);
    doc.setAutoRunDelay(7);
    QCOMPARE(doc.actionStringAutorun(), QStringLiteral("Autorun Disabled")); // not on every change
    doc.autoRunOptionsSheetClose(&doc);
    QVERIFY(!doc.isAutoRunOptionsSheetShown());
    QVERIFY(!sheet.isVisible());
    QCOMPARE(doc.actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 7 seconds delay"));

    // Ended by the sheet itself (Escape, its own button): the same end.
    doc.showautoRunOptionsSheet(&doc);
    doc.setAutoRunOpeningFlag(false);
    sheet.reject();
    QVERIFY(!doc.isAutoRunOptionsSheetShown());
    QCOMPARE(doc.actionStringAutorun(), QStringLiteral("Autorun Disabled"));
    // The dialog is a local declared after the document and is destroyed before it, so the
    // document is detached from it first.
    doc.setAutoRunOptionsSheet(nullptr);
}

namespace {

// The autorun line expected while a document from elsewhere waits for its count-down to be
// started.
const QString kWaitingLine = QStringLiteral("Autorun waits because this document was not saved on this account. "
                                            "Check its files, destination folders and settings, then start the "
                                            "countdown.");

// The SHA-256 of a file by coreutils, as the list holds it.
QString sha256sum(const QString &path)
{
    // Hashes with the external sha256sum tool, for a check independent of TrustedDocuments; its
    // output starts with the 64 hex digits. Any failure yields a null string, which then fails the
    // comparison.
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

QStringList listedLines()
{
    const QByteArray content = readFile(TrustedDocuments::listFilePath());
    // The list holds one digest per line. The newline at the end leaves an empty last element,
    // which is dropped, and an empty read likewise yields an empty list.
    QStringList lines = QString::fromLatin1(content).split(QLatin1Char('\n'));
    if (lines.value(lines.size() - 1).isEmpty())
        lines.removeLast();
    return lines;
}

// A document file with autorun on, written by someone else (not through a save of this program).
QByteArray autorunDocumentBytes(int option, int delay)
{
    // Serialised in memory and never saved, so these bytes are not in the list.
    MyDocument made;
    made.setAutoRunOpeningFlag(true);
    made.setAutoRunEncDecOption(option);
    made.setAutoRunDelay(delay);
    return made.dataOfType(Document::DocumentTypeName, nullptr);
}

} // namespace

void TestAutorun::documentFromElsewhereWaits()
{
    // Bytes that are not in the list make the document wait instead of counting down.
    // startWaitingAutorun then starts it once and lists the digest of the bytes read, after which
    // a copy with the same bytes counts down by itself.
    const QString path = m_dir.filePath(QStringLiteral("received.ombrelock"));
    const QByteArray bytes = autorunDocumentBytes(2, 4);
    QVERIFY(writeFile(path, bytes));

    MyDocument doc;
    QVERIFY(doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    // readDataDigest is the hash of the bytes read, in the same form that sha256sum prints.
    QCOMPARE(doc.readDataDigest(), sha256sum(path));
    doc.setMainTabSelection(QStringLiteral("1"));
    doc.autorunWindowDidLoad();
    QVERIFY(doc.isAutorunWaiting());
    QVERIFY(!doc.isAutolaunching());
    // While waiting, the timer is not even created.
    QVERIFY(!doc.autoLaunchTimer());
    QCOMPARE(doc.actionStringAutorun(), kWaitingLine);
    QCOMPARE(doc.mainTabSelection(), QStringLiteral("1")); // the side is chosen only when it starts
    // Switching tabs is still allowed while the document waits.
    QVERIFY(doc.tabViewShouldSelectTabViewItem());
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringDecryption).isValid());
    QVERIFY(!QFile::exists(TrustedDocuments::listFilePath())); // waiting lists nothing

    // The control starts the count-down as the window's load would have, and lists the bytes read (not
    // what the file holds now).
    QVERIFY(writeFile(path, "changed since it was read"));
    doc.startWaitingAutorun(&doc);
    QVERIFY(!doc.isAutorunWaiting());
    QVERIFY(doc.isAutolaunching() && doc.autoLaunchTimer()->isActive());
    QCOMPARE(doc.mainTabSelection(), QStringLiteral("2"));
    QCOMPARE(doc.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 4 seconds"));
    QCOMPARE(doc.actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 4 seconds delay"));
    // The listed digest is of the original bytes, although the file was overwritten before the
    // start.
    QCOMPARE(listedLines(), QStringList{TrustedDocuments::digestOf(bytes)});
    doc.stopAutorun(&doc);
    doc.startWaitingAutorun(&doc); // once only
    QVERIFY(!doc.isAutolaunching());

    // The same bytes, wherever they are, now start by themselves.
    const QString copy = m_dir.filePath(QStringLiteral("copy.ombrelock"));
    QVERIFY(writeFile(copy, bytes));
    MyDocument again;
    QVERIFY(again.readFromURL(QUrl::fromLocalFile(copy), Document::DocumentTypeName));
    again.autorunWindowDidLoad();
    QVERIFY(!again.isAutorunWaiting());
    QVERIFY(again.isAutolaunching());
    again.stopAutorun(&again);

    // Switched off in the options sheet, a waiting document has nothing left to wait for.
    QVERIFY(writeFile(path, autorunDocumentBytes(1, 3)));
    MyDocument off;
    QVERIFY(off.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    off.autorunWindowDidLoad();
    QVERIFY(off.isAutorunWaiting());
    QDialog sheet;
    off.setAutoRunOptionsSheet(&sheet);
    off.showautoRunOptionsSheet(&off);
    off.setAutoRunOpeningFlag(false);
    off.autoRunOptionsSheetClose(&off);
    QVERIFY(!off.isAutorunWaiting());
    QCOMPARE(off.actionStringAutorun(), QStringLiteral("Autorun Disabled"));
    off.startWaitingAutorun(&off);
    QVERIFY(!off.isAutolaunching());
    // Still only the line from the first start, since turning autorun off listed nothing.
    QCOMPARE(listedLines().size(), 1);
    off.setAutoRunOptionsSheet(nullptr);
    QVERIFY(shownAlerts().isEmpty());
}

void TestAutorun::startCountdownListsWhatTheWindowShows_data()
{
    QTest::addColumn<bool>("edited");      // a row removed before Start Countdown
    QTest::addColumn<QString>("thenSave"); // what follows: "save", "autosave", "fail" (autosave cannot write)
    QTest::newRow("unchanged") << false << "";
    QTest::newRow("row removed, then saved") << true << "save";
    QTest::newRow("row removed, then autosaved") << true << "autosave";
    QTest::newRow("row removed, autosave cannot write") << true << "fail";
}

void TestAutorun::startCountdownListsWhatTheWindowShows()
{
    // Start Countdown lists the bytes read only if the window still shows them. After an edit
    // nothing is listed until a save writes the edited content, and then the digest of the written
    // file is listed. So the untouched copy counts down only when nothing was edited.
    QFETCH(bool, edited);
    QFETCH(QString, thenSave);
    // A received autorun document with two archives; an untouched copy of it is kept elsewhere.
    const QString inbox = m_dir.filePath(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    const QString path = inbox + QStringLiteral("/received.ombrelock");
    const QString untouched = m_dir.filePath(QStringLiteral("untouched copy.ombrelock"));
    const QStringList archives{m_dir.filePath(QStringLiteral("a.omlocx")), m_dir.filePath(QStringLiteral("b.omlocx"))};
    for (const QString &archive : archives)
        QVERIFY(writeFile(archive, "archive"));
    QByteArray bytes;
    {
        MyDocument made;
        made.setAutoRunOpeningFlag(true);
        made.setAutoRunEncDecOption(2);
        made.setAutoRunDelay(4);
        addEntries(made.decryptSourceArrayController(), archives);
        bytes = made.dataOfType(Document::DocumentTypeName, nullptr);
    }
    QVERIFY(writeFile(path, bytes));
    QVERIFY(writeFile(untouched, bytes));

    MyDocument doc;
    QVERIFY(doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    // The file URL is set so that save and autosave write back to path.
    doc.setFileURL(QUrl::fromLocalFile(path));
    doc.autorunWindowDidLoad();
    QVERIFY(doc.isAutorunWaiting());
    if (edited) {
        // Removes the second archive, so the window no longer matches the bytes read.
        doc.decryptSourceArrayController()->setSelectionIndex(1);
        doc.removeSelectionFromArchive(doc.decryptSourceArrayController());
        QCOMPARE(doc.decryptSourceArray().size(), 1);
        QVERIFY(doc.isDocumentEdited());
    }
    doc.startWaitingAutorun(&doc);
    QVERIFY(doc.isAutolaunching());
    // Starting marks the document as written by this user even when nothing could be listed.
    QVERIFY(doc.isWrittenByThisUser());
    // The file as read is what the window shows only when nothing was changed since.
    const QStringList asRead{TrustedDocuments::digestOf(bytes)};
    QCOMPARE(listedLines(), edited ? QStringList() : asRead);
    doc.stopAutorun(&doc);

    // The bytes this window writes next are listed; a write that fails lists nothing.
    if (thenSave == "save")
        QVERIFY(doc.save());
    else if (thenSave == "autosave")
        QVERIFY(doc.autosave());
    else if (thenSave == "fail") {
        QVERIFY(QDir(inbox).removeRecursively()); // works for the superuser too, unlike a read-only folder
        // With its folder gone, the autosave fails and the document stays edited.
        QVERIFY(!doc.autosave());
        QVERIFY(doc.isDocumentEdited());
    }
    const bool written = thenSave == "save" || thenSave == "autosave";
    // Unedited, the list still holds the single digest from the start; edited, it holds the saved
    // file's digest, or nothing when the write failed.
    QCOMPARE(listedLines(), !edited ? asRead : written ? QStringList{sha256sum(path)} : QStringList());

    // The untouched copy runs by itself only when the user approved exactly its content.
    MyDocument copy;
    QVERIFY(copy.readFromURL(QUrl::fromLocalFile(untouched), Document::DocumentTypeName));
    copy.autorunWindowDidLoad();
    QCOMPARE(copy.isAutolaunching(), !edited);
    QCOMPARE(copy.isAutorunWaiting(), edited);
    copy.stopAutorun(&copy);
    // The saved file reopens with one archive and counts down at once, because its bytes are
    // listed.
    if (written) {
        MyDocument saved;
        QVERIFY(saved.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
        saved.autorunWindowDidLoad();
        QVERIFY(saved.isAutolaunching());
        QCOMPARE(saved.decryptSourceArray().size(), 1);
        saved.stopAutorun(&saved);
    }
    QVERIFY(shownAlerts().isEmpty());
}

void TestAutorun::savesListTheBytesWritten_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Save As") << "saveAs";
    QTest::newRow("Save") << "save";
    QTest::newRow("autosave") << "autosave";
}

void TestAutorun::savesListTheBytesWritten()
{
    // Each kind of save appends the digest of the bytes written, and the list file must be
    // private: mode 0600 and owned by the effective user.
    QFETCH(QString, how);
    // The digest itself against the published SHA-256 of "abc".
    QCOMPARE(TrustedDocuments::digestOf("abc"),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    const QString path = m_dir.filePath(QStringLiteral("mine.ombrelock"));
    MyDocument doc;
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunDelay(3);
    QVERIFY(doc.saveAs(path));
    QCOMPARE(listedLines(), QStringList{sha256sum(path)});
    if (how != "saveAs") {
        doc.setAutoRunDelay(4);
        // Marks the document dirty so that save and autosave really write.
        doc.setDocAsDirty(&doc);
        QVERIFY(how == "save" ? doc.save() : doc.autosave());
        QCOMPARE(listedLines().size(), 2);
        QCOMPARE(listedLines().last(), sha256sum(path));
    }
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(TrustedDocuments::listFilePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_uid, ::geteuid());

    // Reopened, it counts down by itself.
    MyDocument reopened;
    QVERIFY(reopened.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    reopened.autorunWindowDidLoad();
    QVERIFY(!reopened.isAutorunWaiting());
    QVERIFY(reopened.isAutolaunching());
    // The counter shows which save's bytes were read: 3 after Save As alone, 4 after the second
    // save.
    QCOMPARE(reopened.autoLaunchCounter(), how == "saveAs" ? 3 : 4);
    reopened.stopAutorun(&reopened);
}

void TestAutorun::trustedListKeepsTheNewest_data()
{
    // The listed digests are of the numbers 0, 1, 2 and so on. The list is capped at
    // kMaximumEntries and drops its oldest line when full, a re-added digest moves to the end, and
    // lines that are not digests are dropped, including the blank line and the uppercase one.
    QTest::addColumn<int>("listed");  // distinct digests already in the file (-1: no file)
    QTest::addColumn<int>("again");   // the index of a listed digest that is added again; -1: a new one
    QTest::addColumn<QByteArray>("junk"); // lines in the file that are not digests
    QTest::newRow("no file") << -1 << -1 << QByteArray();
    QTest::newRow("empty file") << 0 << -1 << QByteArray();
    QTest::newRow("one below the bound") << TrustedDocuments::kMaximumEntries - 1 << -1 << QByteArray();
    QTest::newRow("at the bound the oldest goes") << TrustedDocuments::kMaximumEntries << -1 << QByteArray();
    QTest::newRow("listed again moves to the end") << 10 << 3 << QByteArray();
    QTest::newRow("oldest listed again at the bound") << TrustedDocuments::kMaximumEntries << 0 << QByteArray();
    QTest::newRow("lines that are no digests are dropped")
        << 5 << -1 << QByteArray("\nnot a digest\nBA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n");
}

void TestAutorun::trustedListKeepsTheNewest()
{
    QFETCH(int, listed);
    QFETCH(int, again);
    QFETCH(QByteArray, junk);
    QStringList before;
    for (int i = 0; i < listed; ++i)
        before.append(TrustedDocuments::digestOf(QByteArray::number(i)));
    const QString file = TrustedDocuments::listFilePath();
    if (listed >= 0) {
        QByteArray content = junk;
        for (const QString &digest : before)
            content += digest.toLatin1() + '\n';
        QVERIFY(writeFile(file, content));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString added = again >= 0 ? before[again] : TrustedDocuments::digestOf("the newest document");

    // The expected list is built the same way: remove any earlier copy, append, then drop from the
    // front until it fits the cap. With 10 listed and index 3 added again, 3 moves to the end and
    // the size stays 10.
    QStringList expected = before;
    expected.removeAll(added);
    expected.append(added);
    while (expected.size() > TrustedDocuments::kMaximumEntries)
        expected.removeFirst();

    QVERIFY(TrustedDocuments::add(added));
    QCOMPARE(listedLines(), expected);
    QVERIFY(listedLines().size() <= TrustedDocuments::kMaximumEntries);
    QCOMPARE(TrustedDocuments::entries(), expected);
    QVERIFY(TrustedDocuments::isTrusted(added));
    // The first digest is trusted only while it stays in the expected list; the listed > 0 term
    // covers rows where nothing was listed before.
    QCOMPARE(TrustedDocuments::isTrusted(before.value(0)), expected.contains(before.value(0)) && listed > 0);
    // Written whole under its name: nothing else is left beside it.
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("trusted-documents*")}, QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("trusted-documents")});
    QVERIFY(shownAlerts().isEmpty());
}

void TestAutorun::concurrentAddsKeepEveryLine()
{
    // Several writers at once (two instances saving at the same moment): none loses another's lines.
    constexpr int kWriters = 4;
    // Four threads each add 40 distinct digests, and all 160 must end up in the file once each. So
    // every add has to read, update and rewrite the list without losing lines that another writer
    // added at the same time.
    constexpr int kEach = 40;
    QList<QThread *> writers;
    std::atomic_int failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.append(QThread::create([w, &failures] {
            for (int i = 0; i < kEach; ++i)
                if (!TrustedDocuments::add(TrustedDocuments::digestOf(QByteArray::number(w * 1000 + i))))
                    ++failures;
        }));
        writers.last()->start();
    }
    for (QThread *writer : writers) {
        QVERIFY(writer->wait(60000));
        delete writer;
    }
    QCOMPARE(failures.load(), 0);
    QStringList lines = listedLines();
    QCOMPARE(lines.size(), kWriters * kEach);
    lines.removeDuplicates();
    QCOMPARE(lines.size(), kWriters * kEach);
}

void TestAutorun::unsafeTrustedListTrustsNothing_data()
{
    // defect names how the list file is damaged before the documents are opened; problem is the
    // phrase expected in the alert, and advice a hint expected in its details.
    QTest::addColumn<QString>("defect");
    QTest::addColumn<QString>("problem"); // in the alert; empty: the list is sound
    QTest::addColumn<QString>("advice");
    QTest::newRow("private to the user") << "none" << QString() << QString();
    QTest::newRow("group-readable") << "0640" << "is readable or writable by other users" << "chmod 600";
    QTest::newRow("writable by others") << "0602" << "is readable or writable by other users" << "chmod 600";
    QTest::newRow("owned by another user") << "owner" << "is owned by another user" << "Remove it";
    QTest::newRow("a folder") << "folder" << "is not a regular file" << "Remove it";
    QTest::newRow("a FIFO") << "fifo" << "is not a regular file" << "Remove it";
}

void TestAutorun::unsafeTrustedListTrustsNothing()
{
    QFETCH(QString, defect);
    QFETCH(QString, problem);
    QFETCH(QString, advice);
    // Changing a file's owner needs root, so that row is skipped for other users.
    if (defect == "owner" && ::geteuid() != 0)
        QSKIP("giving the list to another user needs root");
    // Settings of its own: the alert comes once per launch for each list file.
    QTemporaryDir settings;
    resetEnvironment(settings);
    const QString file = TrustedDocuments::listFilePath();
    const QString quiet = m_dir.filePath(QStringLiteral("quiet.ombrelock"));
    const QString autorun = m_dir.filePath(QStringLiteral("autorun.ombrelock"));
    {
        // Two saves list two digests: first with autorun off, then with it on.
        MyDocument made;
        QVERIFY(made.saveAs(quiet));
        made.setAutoRunOpeningFlag(true);
        QVERIFY(made.saveAs(autorun));
    }
    QCOMPARE(listedLines().size(), 2);
    const QByteArray native = QFile::encodeName(file);
    if (defect == "0640" || defect == "0602") {
        QCOMPARE(::chmod(native.constData(), defect.toUInt(nullptr, 8)), 0);
    } else if (defect == "owner") {
        // Gives the list to another user and group id.
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    } else if (defect == "folder") {
        QVERIFY(QFile::remove(file) && QDir().mkdir(file));
    } else if (defect == "fifo") {
        QVERIFY(QFile::remove(file));
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    }
    // Recorded so the checks below can show that nothing rewrote, moved or changed the permissions
    // of the damaged file.
    struct stat before {};
    QCOMPARE(::stat(native.constData(), &before), 0);

    // Autorun off never needs the list.
    MyDocument off;
    QVERIFY(off.readFromURL(QUrl::fromLocalFile(quiet), Document::DocumentTypeName));
    off.autorunWindowDidLoad();
    QVERIFY(shownAlerts().isEmpty());

    MyDocument on;
    QVERIFY(on.readFromURL(QUrl::fromLocalFile(autorun), Document::DocumentTypeName));
    on.autorunWindowDidLoad();
    // With a private list, the saved autorun document counts down; with any defect it waits, as if
    // its bytes were not listed.
    QCOMPARE(on.isAutolaunching(), problem.isEmpty());
    QCOMPARE(on.isAutorunWaiting(), !problem.isEmpty());
    on.stopAutorun(&on);
    // A save cannot list its bytes either; the file is left as it was, and the alert is not repeated.
    QCOMPARE(off.saveAs(m_dir.filePath(QStringLiteral("again.ombrelock"))), true);
    // The new save's bytes are trusted only if the list could be used.
    QCOMPARE(TrustedDocuments::isTrusted(sha256sum(m_dir.filePath(QStringLiteral("again.ombrelock")))), problem.isEmpty());
    struct stat after {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    // A damaged regular file keeps its two lines; a folder or FIFO cannot be read as lines, so it
    // is not checked.
    if (!problem.isEmpty() && S_ISREG(after.st_mode))
        QCOMPARE(listedLines().size(), 2);

    const QList<AlertRecord> alerts = shownAlerts();
    // Exactly one alert over the load and the save together, though both had to consult the list.
    QCOMPARE(alerts.size(), problem.isEmpty() ? 0 : 1);
    if (problem.isEmpty())
        return;
    QCOMPARE(alerts[0].messageText,
             QStringLiteral("The list of trusted documents \u201C%1\u201D cannot be used: it %2.").arg(file, problem));
    QVERIFY2(alerts[0].informativeText.contains(advice), qPrintable(alerts[0].informativeText));
    QVERIFY(alerts[0].informativeText.contains(QLatin1String("no document starts its autorun by itself")));
}

QTEST_MAIN(TestAutorun)
#include "test_autorun.moc"
