// The update checker against real HTTP servers on 127.0.0.1, with a controlled clock, alerts answered
// through the test hook and the workspace recorded instead of opened.
#include <QtTest>

#include <QApplication>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/Alert.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "ui_support/AppSettings.h"
#include "update/ZVPhoneHome.h"

namespace {

// A small HTTP/1.1 server on 127.0.0.1 that gives every request the same treatment.
class HttpStub : public QObject
{
public:
    enum Mode {
        Answer,   // the body with its length, then the connection is closed
        Silent,   // reads the request and never answers
        Endless,  // a body without length that never ends (until the client goes away)
    };

    explicit HttpStub(Mode mode, QByteArray body = {}, int status = 200)
        : m_mode(mode), m_body(std::move(body)), m_status(status)
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
            }
        });
    }

    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/mac/ombrelock.plist").arg(m_server.serverPort());
    }
    int requests() const { return m_requests; }
    QByteArray lastRequestPath() const { return m_lastPath; }

private:
    void onRequestBytes(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        ++m_requests;
        m_lastPath = pending.left(pending.indexOf("\r\n")).split(' ').value(1);
        m_pending.remove(socket);
        switch (m_mode) {
        case Silent:
            return;
        case Answer: {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + " Stub\r\n";
            head += "Content-Type: application/x-plist\r\nContent-Length: " + QByteArray::number(m_body.size())
                + "\r\nConnection: close\r\n\r\n";
            socket->write(head + m_body);
            socket->disconnectFromHost();
            return;
        }
        case Endless: {
            socket->write("HTTP/1.1 200 Stub\r\nContent-Type: application/x-plist\r\nConnection: close\r\n\r\n"
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LRA</key><integer>");
            // Digits for ever; stops at 64 MiB so that a broken client cannot keep the test busy.
            auto more = [socket, sent = qint64(0)](qint64) mutable {
                if (socket->bytesToWrite() > 256 * 1024 || sent > 64 * 1024 * 1024) {
                    return;
                }
                const QByteArray chunk(64 * 1024, '7');
                sent += socket->write(chunk);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more(0);
            return;
        }
        }
    }

    QTcpServer m_server;
    Mode m_mode;
    QByteArray m_body;
    int m_status;
    int m_requests = 0;
    QByteArray m_lastPath;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// An address on 127.0.0.1 where nothing listens: the connection is refused.
QString refusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/mac/ombrelock.plist").arg(port);
}

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// An update list written by hand as an XML property list; the values go in as they are given, so that a
// test can put in the wrong kinds.
QByteArray xmlList(const QString &dictBody)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n%1</dict>\n</plist>\n")
        .arg(dictBody)
        .toUtf8();
}

QString key(const QString &name, const QString &valueElement)
{
    return QStringLiteral("<key>%1</key>%2\n").arg(name, valueElement);
}

QString integer(qint64 n)
{
    return QStringLiteral("<integer>%1</integer>").arg(n);
}

QString string(const QString &s)
{
    return QStringLiteral("<string>%1</string>").arg(xmlEscaped(s));
}

const QString kGfu = QStringLiteral("http://127.0.0.1:9/get/ombrelock-2.6.dmg");
const QString kDpu = QStringLiteral("https://127.0.0.1:9/download/");

QByteArray goodList(qint64 lra)
{
    return xmlList(key("LRA", integer(lra)) + key("GFU", string(kGfu)) + key("DPU", string(kDpu)));
}

// {"LRA": 20600, "GFU": "http://127.0.0.1/get", "DPU": "http://127.0.0.1/page"} made by Python's
// plistlib.dumps(..., fmt=FMT_BINARY, sort_keys=True).
const QByteArray kBinaryList = QByteArray(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x05\x06\x53\x44\x50\x55\x53\x47\x46\x55\x53\x4c\x52"
    "\x41\x5f\x10\x15\x68\x74\x74\x70\x3a\x2f\x2f\x31\x32\x37\x2e\x30\x2e\x30\x2e\x31\x2f\x70\x61\x67\x65\x5f"
    "\x10\x14\x68\x74\x74\x70\x3a\x2f\x2f\x31\x32\x37\x2e\x30\x2e\x30\x2e\x31\x2f\x67\x65\x74\x11\x50\x78\x08"
    "\x0f\x13\x17\x1b\x33\x4a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x4d",
    116);

// {"LRA": 2**63 + 5} made the same way: an integer no signed 64-bit number holds.
const QByteArray kBinaryHugeLra = QByteArray(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x53\x4c\x52\x41\x14\x00\x00\x00\x00\x00\x00\x00\x00\x80\x00"
    "\x00\x00\x00\x00\x00\x05\x08\x0b\x0f\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20",
    67);

// The entry points, and two quieter checks that the user asks for (the menu item) while they run.
enum Entry { WithNotify, DailyVerbose, Silent, DailySilent, SilentThenAsked, DailyVerboseThenAsked };

void callEntry(ZVPhoneHome *home, int entry)
{
    switch (entry) {
    case WithNotify: home->checkForLastReleaseAvailableWithNotify(); break;
    case DailyVerbose: home->dailyVerboseCheckForLastReleaseAvailable(); break;
    case Silent: home->silentCheckForLastReleaseAvailable(); break;
    case DailySilent: home->dailySilentCheckForLastReleaseAvailable(); break;
    case SilentThenAsked:
        home->silentCheckForLastReleaseAvailable();
        QVERIFY(!home->isReportingEveryOutcome());
        home->checkForLastReleaseAvailableWithNotify();
        break;
    case DailyVerboseThenAsked:
        home->dailyVerboseCheckForLastReleaseAvailable();
        QVERIFY(!home->isReportingEveryOutcome());
        home->checkForLastReleaseAvailableWithNotify();
        break;
    }
}

// The addresses of a build whose packager named its web pages.
const AppSettings::Links kNamedLinks{
    QStringLiteral("mailto:help@maker.test"), QStringLiteral("https://www.maker.test/"),
    QStringLiteral("https://www.maker.test/support/"), QStringLiteral("https://brand.test/osx/ombrelock"),
    QStringLiteral("https://social.test/ombrelock"), QString()};

const QString kAppName = QStringLiteral("Ombre Lock");
const QString kDateKey = QStringLiteral("lastCheckDateForUpdate");
constexpr qint64 kNeverChecked = std::numeric_limits<qint64>::min();

// The three outcome alerts as the user sees them.
struct ExpectedAlert {
    QString message;
    QString informative;
    QStringList buttons;
};

ExpectedAlert updateAlert(const QString &latestText)
{
    return {QStringLiteral("There is an update available for Ombre Lock"),
            QStringLiteral("You are using release: 2.5.2\nLatest available release is: %1\n"
                           "Morvane recommends to use always the latest release")
                .arg(latestText),
            {"Download Update", "Download Page", "Later"}};
}

ExpectedAlert currentAlert()
{
    return {QStringLiteral("Ombre Lock is up to date"),
            QStringLiteral("You are using the latest available release.\n"
                           "If you like, you can go to the Morvane download page to manually check it.\n\n"
                           "Visit us and see all the macOS software we have available.\n"
                           "We are one of the developers in the world with more macOS apps!\n"),
            {"Go to Morvane Download Page", "Close"}};
}

ExpectedAlert failureAlert()
{
    return {QStringLiteral("Ombre Lock was not able to connect to the Morvane server"),
            QStringLiteral("It was not possible to enstablish a internet connection on the net with the "
                           "Morvane upgrade server. Check your internet connection or try later."),
            {"OK"}};
}

} // namespace

class TestPhoneHome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sharedInstanceAndBuiltInAddresses();

    void outcomes_data();
    void outcomes();
    void alertButtonsOpenOnlyWebAddresses_data();
    void alertButtonsOpenOnlyWebAddresses();
    void mirrorsInOrder_data();
    void mirrorsInOrder();
    void entryPointsDoNothingWhileChecking();
    void buildWithoutUpdateAddress_data();
    void buildWithoutUpdateAddress();

    void dailyTestOnLocalCalendarDay_data();
    void dailyTestOnLocalCalendarDay();
    void startupAndInvitation_data();
    void startupAndInvitation();
    void invitationOkStartsOnDemandCheck();

private:
    // Points the four mirrors at the given addresses.
    void configure(const QStringList &addresses);
    // Waits until the running check (if any) has handled its outcome.
    bool waitForCheck();
    void compareAlert(const AlertRecord &got, const ExpectedAlert &expected);

    ZVPhoneHome *m_home = nullptr;
    QTemporaryDir m_dir;
    QDateTime m_now;
    int m_answerIndex = -1; // the button the alerts answer with, from the first; -1: the last one
};

void TestPhoneHome::initTestCase()
{
    // Every address of these tests is on 127.0.0.1: no proxy of the environment may take them elsewhere.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_home = ZVPhoneHome::sharedPhoneHome();
    QVERIFY(m_dir.isValid());
}

void TestPhoneHome::init()
{
    UserDefaults::resetForTesting(m_dir.filePath(QStringLiteral("%1.json").arg(QTest::currentTestFunction())));
    QFile::remove(UserDefaults::standardUserDefaults()->fileName());
    UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("notifyUpdate"), true}});
    UserDefaults::standardUserDefaults()->setObject(10.0, QStringLiteral("updateListTimeout"));

    AppSettings::setLinksForTesting(kNamedLinks);
    m_now = QDateTime(QDate(2026, 6, 15), QTime(12, 0));
    ZVPhoneHome::setTestClock([this] { return m_now; });

    m_answerIndex = -1;
    Alert::clearRecorded();
    Alert::setTestResponder([this](const AlertRecord &record) {
        const int index = m_answerIndex < 0 ? int(record.buttons.size()) - 1 : m_answerIndex;
        return AlertFirstButtonReturn + index;
    });
    Workspace::clearRecorded();
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
}

void TestPhoneHome::cleanup()
{
    QVERIFY(waitForCheck());
    Alert::setTestResponder({});
    Workspace::setTestRecorder({});
    ZVPhoneHome::setTestClock({});
    AppSettings::setLinksForTesting(std::nullopt);
}

void TestPhoneHome::configure(const QStringList &addresses)
{
    QCOMPARE(addresses.size(), 4);
    m_home->SetValueAppRelease(20502, kAppName, addresses[0], addresses[1], addresses[2], addresses[3]);
}

bool TestPhoneHome::waitForCheck()
{
    return QTest::qWaitFor([this] { return !m_home->isChekingUpdateSystem(); }, 30000);
}

void TestPhoneHome::compareAlert(const AlertRecord &got, const ExpectedAlert &expected)
{
    QVERIFY(!got.sheet);
    QCOMPARE(got.style, AlertStyle::Warning);
    QCOMPARE(got.messageText, expected.message);
    QCOMPARE(got.informativeText, expected.informative);
    QCOMPARE(got.buttons, expected.buttons);
}

void TestPhoneHome::sharedInstanceAndBuiltInAddresses()
{
    // Several threads asking at once get the one instance, and it belongs to the main thread.
    std::array<ZVPhoneHome *, 8> seen{};
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = ZVPhoneHome::sharedPhoneHome(); }));
        threads.back()->start();
    }
    for (auto &thread : threads) {
        QVERIFY(thread->wait(10000));
    }
    for (ZVPhoneHome *home : seen) {
        QCOMPARE(home, m_home);
    }
    QCOMPARE(m_home->thread(), QCoreApplication::instance()->thread());
    QVERIFY(!m_home->isChekingUpdateSystem());

    // The build's addresses are its packager's: each is unset or a web address of the list file, and a
    // build that names several names several mirrors.
    const QStringList builtIn = ZVPhoneHome::builtInPlistUrls();
    QCOMPARE(builtIn.size(), 4);
    QStringList hosts;
    for (const QString &address : builtIn) {
        if (address.isEmpty()) {
            continue;
        }
        const QUrl url(address, QUrl::StrictMode);
        QVERIFY2(url.isValid(), qPrintable(address));
        QVERIFY2(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"), qPrintable(address));
        QCOMPARE(url.path(), QStringLiteral("/mac/ombrelock.plist"));
        QVERIFY2(!hosts.contains(url.host()), qPrintable(address));
        hosts.append(url.host());
    }

    configure(builtIn);
    QCOMPARE(m_home->myAppRelease(), AppSettings::runningRelease());
    QCOMPARE(m_home->myAppName(), kAppName);
    QCOMPARE((QStringList{m_home->myPlistUrl1(), m_home->myPlistUrl2(), m_home->myPlistUrl3(),
                          m_home->myPlistUrl4()}),
             builtIn);
}

// One mirror serves the body; the other three refuse. What is shown and whether the date moves on.
void TestPhoneHome::outcomes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("alert"); // "update <release text>", "current", "failure" or "" for none
    QTest::addColumn<bool>("dateStored");

    const QByteArray newer = goodList(20600);
    const QByteArray equal = goodList(20502);
    const QByteArray older = goodList(20499);
    QTest::newRow("newer, on demand") << int(HttpStub::Answer) << newer << int(WithNotify) << "update 2.6" << true;
    QTest::newRow("equal, on demand") << int(HttpStub::Answer) << equal << int(WithNotify) << "current" << true;
    QTest::newRow("older, on demand") << int(HttpStub::Answer) << older << int(WithNotify) << "current" << true;
    QTest::newRow("newer, daily verbose")
        << int(HttpStub::Answer) << goodList(30102) << int(DailyVerbose) << "update 3.1.2" << true;
    QTest::newRow("equal, daily verbose") << int(HttpStub::Answer) << equal << int(DailyVerbose) << "" << true;
    QTest::newRow("newer, silent") << int(HttpStub::Answer) << newer << int(Silent) << "" << true;
    QTest::newRow("newer, daily silent") << int(HttpStub::Answer) << newer << int(DailySilent) << "" << true;
    QTest::newRow("binary list, on demand")
        << int(HttpStub::Answer) << kBinaryList << int(WithNotify) << "update 2.6" << true;
    QTest::newRow("64-bit LRA, on demand")
        << int(HttpStub::Answer) << xmlList(key("LRA", integer(10000000000205LL))) << int(WithNotify)
        << "update 1000000000.2.5" << true;
    QTest::newRow("negative LRA, on demand")
        << int(HttpStub::Answer) << xmlList(key("LRA", integer(-30000))) << int(WithNotify) << "current" << true;
    QTest::newRow("no LRA, on demand")
        << int(HttpStub::Answer) << xmlList(key("GFU", string(kGfu)) + key("other", integer(99999)))
        << int(WithNotify) << "" << true;
    QTest::newRow("empty dictionary, on demand") << int(HttpStub::Answer) << xmlList({}) << int(WithNotify) << ""
                                                 << true;

    // No list: every mirror failed.
    QTest::newRow("no mirror, on demand") << -1 << QByteArray() << int(WithNotify) << "failure" << false;
    QTest::newRow("no mirror, daily verbose") << -1 << QByteArray() << int(DailyVerbose) << "" << false;
    QTest::newRow("no mirror, silent") << -1 << QByteArray() << int(Silent) << "" << false;

    // The user asks while a quieter check runs: that check, the only one, reports as the on-demand one.
    QTest::newRow("newer, silent, then asked") << int(HttpStub::Answer) << newer << int(SilentThenAsked)
                                               << "update 2.6" << true;
    QTest::newRow("equal, silent, then asked") << int(HttpStub::Answer) << equal << int(SilentThenAsked)
                                               << "current" << true;
    QTest::newRow("equal, daily verbose, then asked")
        << int(HttpStub::Answer) << equal << int(DailyVerboseThenAsked) << "current" << true;
    QTest::newRow("no mirror, silent, then asked") << -1 << QByteArray() << int(SilentThenAsked) << "failure"
                                                   << false;
    QTest::newRow("no mirror, daily verbose, then asked")
        << -1 << QByteArray() << int(DailyVerboseThenAsked) << "failure" << false;

    // A hostile or broken mirror gives no list: on demand this ends in the failure alert.
    const auto hostile = [](const char *name, const QByteArray &body) {
        QTest::newRow(name) << int(HttpStub::Answer) << body << int(WithNotify) << "failure" << false;
    };
    hostile("LRA text", xmlList(key("LRA", string("30000"))));
    hostile("LRA real", xmlList(key("LRA", "<real>30000.0</real>")));
    hostile("LRA boolean", xmlList(key("LRA", "<true/>")));
    hostile("LRA date", xmlList(key("LRA", "<date>2030-01-01T00:00:00Z</date>")));
    hostile("LRA not a number", xmlList(key("LRA", "<integer>20600abc</integer>")));
    hostile("LRA beyond 64 bits", kBinaryHugeLra);
    hostile("GFU integer", xmlList(key("LRA", integer(20600)) + key("GFU", integer(1))));
    hostile("DPU data", xmlList(key("LRA", integer(20600)) + key("DPU", "<data>aGk=</data>")));
    hostile("GFU array", xmlList(key("LRA", integer(20600)) + key("GFU", "<array><string>x</string></array>")));
    hostile("root array", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                     "<dict><key>LRA</key><integer>20600</integer></dict></array></plist>"));
    hostile("root integer", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>20600</integer>"
                                       "</plist>"));
    hostile("HTML page", QByteArray("<html><body>LRA 20600</body></html>"));
    hostile("truncated", goodList(20600).left(120));
    hostile("empty body", QByteArray(""));
    hostile("binary garbage", QByteArray("bplist00\xff\xff\xff\xff", 12));
    // Entities of its own (here a harmless number) are refused, before anything is expanded.
    hostile("LRA from an entity declared in the list",
            goodList(20600)
                .replace("PropertyList-1.0.dtd\">", "PropertyList-1.0.dtd\" [<!ENTITY r \"20600\">]>")
                .replace("<integer>20600</integer>", "<integer>&r;</integer>"));
    hostile("body over the cap", xmlList(key("LRA", integer(20600)) + key("pad", string(QString(2 << 20, 'x')))));
    QTest::newRow("endless body") << int(HttpStub::Endless) << QByteArray() << int(WithNotify) << "failure"
                                  << false;
    QTest::newRow("good list with status 404")
        << int(HttpStub::Answer) << newer << int(WithNotify) << "failure" << false;
}

void TestPhoneHome::outcomes()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    QFETCH(int, entry);
    QFETCH(QString, alert);
    QFETCH(bool, dateStored);

    const bool notFound = QByteArray(QTest::currentDataTag()).contains("404");
    std::unique_ptr<HttpStub> stub;
    QStringList addresses{refusedAddress(), refusedAddress(), refusedAddress(), refusedAddress()};
    if (mode >= 0) {
        stub = std::make_unique<HttpStub>(HttpStub::Mode(mode), body, notFound ? 404 : 200);
        addresses[0] = stub->address();
    }
    configure(addresses);
    // A long time-out: a body over the cap must end the download long before it.
    UserDefaults::standardUserDefaults()->setObject(120.0, QStringLiteral("updateListTimeout"));
    const QDateTime before = m_now.addDays(-3);
    UserDefaults::standardUserDefaults()->setObject(before, kDateKey);

    QSignalSpy checking(m_home, &ZVPhoneHome::checkingChanged);
    callEntry(m_home, entry);
    // The call returned at once: the check runs, nothing is shown yet.
    QVERIFY(m_home->isChekingUpdateSystem());
    QCOMPARE(m_home->isReportingEveryOutcome(),
             entry == WithNotify || entry == SilentThenAsked || entry == DailyVerboseThenAsked);
    QVERIFY(Alert::recordedAlerts().isEmpty());
    QVERIFY(waitForCheck());
    QCOMPARE(checking.size(), 2);
    QCOMPARE(checking.at(0).at(0).toBool(), true);
    QCOMPARE(checking.at(1).at(0).toBool(), false);
    if (stub) {
        QCOMPARE(stub->requests(), 1);
        QCOMPARE(stub->lastRequestPath(), QByteArray("/mac/ombrelock.plist"));
    }

    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    if (alert.isEmpty()) {
        QVERIFY(alerts.isEmpty());
    } else {
        QCOMPARE(alerts.size(), 1);
        if (alert.startsWith("update ")) {
            compareAlert(alerts[0], updateAlert(alert.mid(7)));
        } else if (alert == "current") {
            compareAlert(alerts[0], currentAlert());
        } else {
            compareAlert(alerts[0], failureAlert());
        }
    }
    // The last button ("Later", "Close", "OK") opens nothing.
    QVERIFY(Workspace::recordedRequests().isEmpty());

    const QDateTime stored = UserDefaults::standardUserDefaults()->dateForKey(kDateKey);
    QCOMPARE(stored, dateStored ? m_now : before);
}

void TestPhoneHome::alertButtonsOpenOnlyWebAddresses_data()
{
    QTest::addColumn<qint64>("lra");
    QTest::addColumn<QString>("gfuElement"); // the whole value element, or empty for no "GFU"
    QTest::addColumn<int>("answer");          // button index from the first
    QTest::addColumn<QString>("opened");      // the address handed to the desktop, or empty for none

    const QString gfu = string(kGfu);
    QTest::newRow("Download Update opens GFU") << qint64(20600) << gfu << 0 << kGfu;
    QTest::newRow("Download Page opens DPU") << qint64(20600) << gfu << 1 << kDpu;
    QTest::newRow("Later opens nothing") << qint64(20600) << gfu << 2 << QString();
    QTest::newRow("up to date, download page opens DPU") << qint64(20502) << gfu << 0 << kDpu;
    QTest::newRow("up to date, Close opens nothing") << qint64(20502) << gfu << 1 << QString();
    QTest::newRow("no GFU opens nothing") << qint64(20600) << QString() << 0 << QString();
    QTest::newRow("upper-case scheme is a web address")
        << qint64(20600) << string("HTTPS://127.0.0.1:9/x") << 0 << QStringLiteral("https://127.0.0.1:9/x");

    // A list may name only web addresses: anything else opens nothing.
    const auto refused = [](const char *name, const QString &address) {
        QTest::newRow(name) << qint64(20600) << string(address) << 0 << QString();
    };
    refused("file URL", "file:///etc/passwd");
    refused("file URL with host", "file://localhost/usr/bin/xterm");
    refused("plain path", "/usr/bin/xterm");
    refused("javascript", "javascript:alert(1)");
    refused("ftp", "ftp://127.0.0.1/ombrelock.dmg");
    refused("data URL", "data:text/html,<b>x</b>");
    refused("custom scheme", "x-ombrelock-helper://run?cmd=rm");
    refused("web scheme without host", "https:///etc/passwd");
    refused("empty text", "");
    refused("malformed", "http://127.0.0.1:99999999/");
}

void TestPhoneHome::alertButtonsOpenOnlyWebAddresses()
{
    QFETCH(qint64, lra);
    QFETCH(QString, gfuElement);
    QFETCH(int, answer);
    QFETCH(QString, opened);

    QString dict = key("LRA", integer(lra)) + key("DPU", string(kDpu));
    if (!gfuElement.isEmpty()) {
        dict += key("GFU", gfuElement);
    }
    HttpStub stub(HttpStub::Answer, xmlList(dict));
    configure({stub.address(), refusedAddress(), refusedAddress(), refusedAddress()});
    m_answerIndex = answer;

    m_home->checkForLastReleaseAvailableWithNotify();
    QVERIFY(waitForCheck());
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    const QList<WorkspaceRequest> requests = Workspace::recordedRequests();
    if (opened.isEmpty()) {
        QVERIFY(requests.isEmpty());
    } else {
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].kind, WorkspaceRequest::OpenURL);
        QCOMPARE(requests[0].url, QUrl(opened));
    }
}

// Mirrors are asked in the order 1-4 until one gives a list; the later ones are not asked.
void TestPhoneHome::mirrorsInOrder_data()
{
    // Per mirror: "good" (a newer list), "older" (a list of 2.5.1), "hostile", "silent", "refused",
    // "unset", "file" (a readable list on disk), "ftp".
    QTest::addColumn<QStringList>("mirrors");
    QTest::addColumn<QList<int>>("requests"); // requests each served mirror got (-1 where none serves)
    QTest::addColumn<QString>("alert");       // "update" or "current", "failure"

    QTest::newRow("first refuses, second answers")
        << QStringList{"refused", "good", "older", "older"} << QList<int>{-1, 1, 0, 0} << "update";
    QTest::newRow("first answers, later ones not asked")
        << QStringList{"good", "older", "older", "older"} << QList<int>{1, 0, 0, 0} << "update";
    QTest::newRow("hostile first, second answers")
        << QStringList{"hostile", "older", "good", "good"} << QList<int>{1, 1, 0, 0} << "current";
    QTest::newRow("unset and non-web addresses skipped")
        << QStringList{"unset", "file", "ftp", "older"} << QList<int>{-1, -1, -1, 1} << "current";
    QTest::newRow("time-out, then an answer")
        << QStringList{"silent", "silent", "good", "older"} << QList<int>{1, 1, 1, 0} << "update";
    QTest::newRow("no mirror answers")
        << QStringList{"silent", "refused", "silent", "silent"} << QList<int>{1, -1, 1, 1} << "failure";
}

void TestPhoneHome::mirrorsInOrder()
{
    QFETCH(QStringList, mirrors);
    QFETCH(QList<int>, requests);
    QFETCH(QString, alert);

    // A list on disk that names a newer release: were it read, the update alert would show.
    const QString localList = m_dir.filePath(QStringLiteral("ombrelock.plist"));
    {
        QFile file(localList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(goodList(40000));
    }
    UserDefaults::standardUserDefaults()->setObject(0.4, QStringLiteral("updateListTimeout"));

    std::vector<std::unique_ptr<HttpStub>> stubs(4);
    QStringList addresses;
    for (int i = 0; i < 4; ++i) {
        const QString &kind = mirrors[i];
        if (kind == "good") {
            stubs[i] = std::make_unique<HttpStub>(HttpStub::Answer, goodList(20600));
        } else if (kind == "older") {
            stubs[i] = std::make_unique<HttpStub>(HttpStub::Answer, goodList(20501));
        } else if (kind == "hostile") {
            stubs[i] = std::make_unique<HttpStub>(HttpStub::Answer, xmlList(key("LRA", string("20600"))));
        } else if (kind == "silent") {
            stubs[i] = std::make_unique<HttpStub>(HttpStub::Silent);
        }
        if (stubs[i]) {
            addresses << stubs[i]->address();
        } else if (kind == "refused") {
            addresses << refusedAddress();
        } else if (kind == "file") {
            addresses << QUrl::fromLocalFile(localList).toString();
        } else if (kind == "ftp") {
            addresses << QStringLiteral("ftp://127.0.0.1:9/mac/ombrelock.plist");
        } else {
            addresses << QString();
        }
    }
    configure(addresses);

    m_home->checkForLastReleaseAvailableWithNotify();
    QVERIFY(m_home->isChekingUpdateSystem());
    QVERIFY(waitForCheck());
    for (int i = 0; i < 4; ++i) {
        if (requests[i] >= 0) {
            QCOMPARE(stubs[i]->requests(), requests[i]);
        }
    }
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    if (alert == "update") {
        compareAlert(alerts[0], updateAlert("2.6"));
    } else if (alert == "current") {
        compareAlert(alerts[0], currentAlert());
    } else {
        compareAlert(alerts[0], failureAlert());
    }
}

void TestPhoneHome::entryPointsDoNothingWhileChecking()
{
    HttpStub silent(HttpStub::Silent);
    configure({silent.address(), QString(), QString(), QString()});
    UserDefaults::standardUserDefaults()->setObject(1.0, QStringLiteral("updateListTimeout"));
    UserDefaults::standardUserDefaults()->setObject(false, QStringLiteral("notifyUpdate"));
    QSignalSpy checking(m_home, &ZVPhoneHome::checkingChanged);

    m_home->checkForLastReleaseAvailableWithNotify();
    QTRY_COMPARE(silent.requests(), 1);
    // The menu item, the daily checks and a start-up while the first check runs start nothing. The start-up
    // still shows its invitation (no date is stored), whose "OK" asks for a check: none starts either.
    m_answerIndex = 0;
    for (int entry : {WithNotify, DailyVerbose, Silent, DailySilent}) {
        callEntry(m_home, entry);
    }
    m_home->startupProcedure(this);
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QCOMPARE(checking.size(), 1);
    QVERIFY(m_home->isChekingUpdateSystem());

    m_answerIndex = -1;
    QVERIFY(waitForCheck());
    QCOMPARE(silent.requests(), 1);
    QCOMPARE(checking.size(), 2);
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 2);
    compareAlert(alerts[1], failureAlert());
    QVERIFY(!UserDefaults::standardUserDefaults()->dateForKey(kDateKey).isValid());
}

// A build whose packager named no update address (or none that is a web address) checks nothing: no check
// and no invitation at start-up, and the menu item says so instead of failing to connect.
void TestPhoneHome::buildWithoutUpdateAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("notifyUpdate");
    QTest::newRow("none, report on") << QStringList{QString(), QString(), QString(), QString()} << true;
    QTest::newRow("none, report off") << QStringList{QString(), QString(), QString(), QString()} << false;
    QTest::newRow("no web address, report off")
        << QStringList{QStringLiteral("file:///etc/hosts"), QStringLiteral("ftp://mirror.test/mac/ombrelock.plist"),
                       QStringLiteral("mirror.test/mac/ombrelock.plist"), QString()}
        << false;
}

void TestPhoneHome::buildWithoutUpdateAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, notifyUpdate);
    configure(addresses);
    QVERIFY(!m_home->hasUpdateAddress());
    UserDefaults::standardUserDefaults()->setObject(notifyUpdate, QStringLiteral("notifyUpdate"));
    m_answerIndex = 0; // an invitation, were one shown, would ask for a check
    QSignalSpy checking(m_home, &ZVPhoneHome::checkingChanged);

    m_home->startupProcedure(this);
    m_home->inCaseInviteToCheckForLastReleaseAvailable();
    QVERIFY(Alert::recordedAlerts().isEmpty());

    m_home->checkForLastReleaseAvailableWithNotify();
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    compareAlert(alerts[0],
                 {QStringLiteral("This build of Ombre Lock has no update address"),
                  QStringLiteral("Whoever built this copy named no address to check for a newer release. Updates "
                                 "come from where you installed it, for example your system's package manager."),
                  {"OK"}});
    QVERIFY(checking.isEmpty());
    QVERIFY(!m_home->isChekingUpdateSystem());
    QVERIFY(!UserDefaults::standardUserDefaults()->dateForKey(kDateKey).isValid());

    // One web address among them is enough to check.
    configure({QString(), QString(), QString(), refusedAddress()});
    QVERIFY(m_home->hasUpdateAddress());
}

// The daily checks run only when the stored date lies on another day of the local calendar. The tests run
// in a zone of UTC+10 (see main), so the local day and the UTC day differ for part of each day.
void TestPhoneHome::dailyTestOnLocalCalendarDay_data()
{
    QTest::addColumn<QDateTime>("stored");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("notToday");

    const auto at = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    };
    QTest::newRow("nothing stored") << QDateTime() << at(2026, 6, 15, 12, 0) << true;
    QTest::newRow("earlier today") << at(2026, 6, 15, 0, 0, 1) << at(2026, 6, 15, 23, 59, 59) << false;
    QTest::newRow("later today") << at(2026, 6, 15, 23, 0) << at(2026, 6, 15, 1, 0) << false;
    QTest::newRow("yesterday a minute before midnight")
        << at(2026, 6, 14, 23, 59) << at(2026, 6, 15, 0, 0) << true;
    QTest::newRow("across the new year") << at(2025, 12, 31, 23, 59, 59) << at(2026, 1, 1, 0, 0) << true;
    QTest::newRow("same day and month, other year") << at(2025, 6, 15, 12, 0) << at(2026, 6, 15, 12, 0) << true;
    QTest::newRow("same day, other month") << at(2026, 5, 15, 12, 0) << at(2026, 6, 15, 12, 0) << true;
    QTest::newRow("tomorrow") << at(2026, 6, 16, 8, 0) << at(2026, 6, 15, 12, 0) << true;
    // 09:30 and 10:30 local are 23:30 and 00:30 UTC: other UTC days, the same local day.
    QTest::newRow("same local day, other UTC days") << at(2026, 6, 15, 9, 30) << at(2026, 6, 15, 10, 30) << false;
    // 23:30 and 00:30 local are 13:30 and 14:30 UTC: the same UTC day, other local days.
    QTest::newRow("other local days, same UTC day") << at(2026, 6, 14, 23, 30) << at(2026, 6, 15, 0, 30) << true;
}

void TestPhoneHome::dailyTestOnLocalCalendarDay()
{
    QFETCH(QDateTime, stored);
    QFETCH(QDateTime, now);
    QFETCH(bool, notToday);

    QCOMPARE(QDateTime(QDate(2026, 6, 15), QTime(9, 30)).offsetFromUtc(), 10 * 3600);
    m_now = now;
    if (stored.isValid()) {
        UserDefaults::standardUserDefaults()->setObject(stored, kDateKey);
    }
    QCOMPARE(m_home->lastCheckNotToday(), notToday);

    // The silent daily check asks the mirror only then, shows nothing, and stores the new date.
    HttpStub stub(HttpStub::Answer, goodList(20600));
    configure({stub.address(), QString(), QString(), QString()});
    m_home->dailySilentCheckForLastReleaseAvailable();
    QCOMPARE(m_home->isChekingUpdateSystem(), notToday);
    QVERIFY(waitForCheck());
    QCOMPARE(stub.requests(), notToday ? 1 : 0);
    QVERIFY(Alert::recordedAlerts().isEmpty());
    QCOMPARE(UserDefaults::standardUserDefaults()->dateForKey(kDateKey), notToday ? now : stored);
    QVERIFY(!m_home->lastCheckNotToday());
}

// The start-up procedure: with the report on, the verbose daily check alone; with it off, the silent daily
// check and the invitation, judged on the date stored before this start-up.
void TestPhoneHome::startupAndInvitation_data()
{
    QTest::addColumn<bool>("notifyUpdate");
    QTest::addColumn<qint64>("ageSeconds"); // of the stored date; kNeverChecked: nothing stored
    QTest::addColumn<int>("answer");        // button of the invitation, from the first
    QTest::addColumn<QString>("invitation"); // "long", "short" or "" for none

    const qint64 day = 86400;
    QTest::newRow("off, 89 days") << false << 89 * day << 2 << "";
    QTest::newRow("off, exactly 90 days") << false << 90 * day << 2 << "";
    QTest::newRow("off, 90 days and a second") << false << 90 * day + 1 << 2 << "long";
    QTest::newRow("off, 91 days") << false << 91 * day << 2 << "long";
    QTest::newRow("off, dated in the future") << false << -3 * day << 2 << "";
    QTest::newRow("off, never checked") << false << kNeverChecked << 2 << "short";
    QTest::newRow("off, 91 days, Morvane Site") << false << 91 * day << 1 << "long";
    // "OK" asks for the on-demand check while the silent check of this start-up runs: that check reports.
    QTest::newRow("off, never checked, OK") << false << kNeverChecked << 0 << "short";
    QTest::newRow("on, 91 days") << true << 91 * day << 0 << "";
    QTest::newRow("on, never checked") << true << kNeverChecked << 0 << "";
}

void TestPhoneHome::startupAndInvitation()
{
    QFETCH(bool, notifyUpdate);
    QFETCH(qint64, ageSeconds);
    QFETCH(int, answer);
    QFETCH(QString, invitation);

    HttpStub stub(HttpStub::Answer, goodList(20600));
    configure({stub.address(), QString(), QString(), QString()});
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(notifyUpdate, QStringLiteral("notifyUpdate"));
    if (ageSeconds != kNeverChecked) {
        defaults->setObject(m_now.addSecs(-ageSeconds), kDateKey);
    }
    m_answerIndex = answer;

    m_home->startupProcedure(this);
    // The daily check started (no stored date lies on today) and is still running after the invitation.
    QVERIFY(m_home->isChekingUpdateSystem());
    QList<AlertRecord> alerts = Alert::recordedAlerts();
    if (invitation.isEmpty()) {
        QVERIFY(alerts.isEmpty());
    } else {
        QCOMPARE(alerts.size(), 1);
        const QString message = invitation == "long"
            ? QStringLiteral("It is more then 90 days this app doesn't report to you for updates.\n"
                             "Would you like that Ombre Lock informs you now for any available update?")
            : QStringLiteral("Would you like that Ombre Lock informs you now for any available update?");
        compareAlert(alerts[0],
                     {message,
                      QStringLiteral("Suggested option is to have the update report enabled.\n"
                                     "Use the Preference Dialog to enable this feature."),
                      {"OK", "Morvane Site", "Cancel"}});
    }

    m_answerIndex = -1;
    QVERIFY(waitForCheck());
    QCOMPARE(stub.requests(), 1);
    QCOMPARE(defaults->dateForKey(kDateKey), m_now);
    alerts = Alert::recordedAlerts();
    if (notifyUpdate) {
        QCOMPARE(alerts.size(), 1);
        compareAlert(alerts[0], updateAlert("2.6"));
    } else if (!invitation.isEmpty() && answer == 0) {
        QCOMPARE(alerts.size(), 2);
        compareAlert(alerts[1], updateAlert("2.6"));
    } else {
        QCOMPARE(alerts.size(), invitation.isEmpty() ? 0 : 1);
    }
    const QList<WorkspaceRequest> opened = Workspace::recordedRequests();
    if (!invitation.isEmpty() && answer == 1) {
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].url, QUrl(AppSettings::makerWebSite()));
    } else {
        QVERIFY(opened.isEmpty());
    }
}

// Shown on its own with the report on and no check running: no suggestion, and "OK" starts the on-demand
// check, whose outcome is then shown.
void TestPhoneHome::invitationOkStartsOnDemandCheck()
{
    HttpStub stub(HttpStub::Answer, goodList(20600));
    configure({stub.address(), QString(), QString(), QString()});
    UserDefaults::standardUserDefaults()->setObject(m_now.addDays(-91), kDateKey);
    m_answerIndex = 0;

    m_home->inCaseInviteToCheckForLastReleaseAvailable();
    QVERIFY(m_home->isChekingUpdateSystem());
    m_answerIndex = -1;
    QVERIFY(waitForCheck());
    QCOMPARE(stub.requests(), 1);
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 2);
    QCOMPARE(alerts[0].informativeText, QString());
    QCOMPARE(alerts[0].buttons, (QStringList{"OK", "Morvane Site", "Cancel"}));
    compareAlert(alerts[1], updateAlert("2.6"));
}

int main(int argc, char **argv)
{
    // A fixed zone ten hours east of UTC without summer time (a POSIX rule, so no zone database is needed),
    // set before Qt reads the zone: the daily test must follow the local calendar day, which then differs
    // from the UTC day for ten hours of each day.
    qputenv("TZ", "OMB-10");
    tzset();
    QApplication app(argc, argv);
    TestPhoneHome test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_phonehome.moc"
