// Autorun: the status line, the count-down with its texts and its end, the stop, the options sheet, and
// closing a document that counts down.
#include "runs_support.h"

#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"

#include <QDialog>
#include <QTimer>

#include <climits>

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
    void optionsSheetRecomputesTheLine();

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_dir;
};

void TestAutorun::init()
{
    resetEnvironment(m_settings);
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void TestAutorun::statusLine_data()
{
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
    QVERIFY(!doc.valueForKey(MyDocument::kActionStringAutorun).isValid());
    doc.calcacAtionStringAutorun();
    QCOMPARE(doc.actionStringAutorun(), line);
}

void TestAutorun::windowLoadArmsOnlyWhenAsked()
{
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
    QCOMPARE(on.actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 5 seconds delay"));
    QVERIFY(on.isAutolaunching());
    QVERIFY(on.autoLaunchTimer() && on.autoLaunchTimer()->isActive());
    QCOMPARE(on.autoLaunchTimer()->interval(), 1000);
    QCOMPARE(on.mainTabSelection(), QStringLiteral("2"));
    QCOMPARE(on.actionStringDecryption(), QStringLiteral("Autolaunching Decryption in 5 seconds"));
    on.stopAutorun(&on);
}

void TestAutorun::countdown_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QStringList>("lines"); // the side's status line at the start and after each tick
    QTest::addColumn<QString>("alert");     // the launch at zero meets an invalid destination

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
    const QString key = option == 1 ? MyDocument::kActionStringEncryption : MyDocument::kActionStringDecryption;
    const QString other = option == 1 ? MyDocument::kActionStringDecryption : MyDocument::kActionStringEncryption;

    doc.startAutorunCountdown();
    QCOMPARE(doc.mainTabSelection(), option == 1 ? QStringLiteral("1") : QStringLiteral("2"));
    QVERIFY(doc.isAutolaunching());
    QCOMPARE(doc.autoLaunchCounter(), delay);
    QCOMPARE(doc.valueForKey(key).toString(), lines[0]);
    // Ticks by hand (no events are processed, so the timer does not fire meanwhile).
    for (int i = 1; i < lines.size(); ++i) {
        QVERIFY(doc.isAutolaunching());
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
    QTest::qWait(1200);
    QCOMPARE(Alert::recordedAlerts().size(), 1); // the count-down does not start again
}

void TestAutorun::extremeDelays_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("counterAfterTick");
    QTest::addColumn<QString>("alert"); // of the launch at the first tick; null: nothing launched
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
    const bool counting = counterAfterTick > 0;
    QCOMPARE(doc.autoLaunchTimer()->isActive(), counting);
    QCOMPARE(doc.isAutolaunching(), counting || option == 3); // option 3 waits for stopAutorun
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
    QVERIFY(clock.elapsed() >= 900); // one tick after the load
    QVERIFY(!doc.isAutolaunching());
    QCOMPARE(folderContents(m_dir.filePath("out")),
             QStringList{option == 1 ? QStringLiteral("a.txt.omlocz") : QStringLiteral("b.txt")});
    QVERIFY(shownAlerts().isEmpty());
}

void TestAutorun::stopAutorun_data()
{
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
        QTest::qWait(1300);
        QVERIFY(shownAlerts().isEmpty()); // nothing was launched
        QCOMPARE(doc.autoRunOpeningFlag(), false); // settings untouched
    }
}

void TestAutorun::closingStopsTheCountdown()
{
    auto *doc = new MyDocument;
    doc->setMyPassword(QStringLiteral("a valid password"));
    doc->setAutoRunDelay(1);
    doc->startAutorunCountdown();
    doc->close();
    QVERIFY(!doc->autoLaunchTimer()->isActive());
    QVERIFY(!doc->isAutolaunching());
    QTest::qWait(1300);
    QVERIFY(shownAlerts().isEmpty()); // no launch on a closed document
    delete doc;
}

void TestAutorun::optionsSheetRecomputesTheLine()
{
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
    doc.setAutoRunOptionsSheet(nullptr);
}

QTEST_MAIN(TestAutorun)
#include "test_autorun.moc"
