// Release texts, the support mail, the web links and the newer-release alerts.
#include <QtTest>

#include "platform/Alert.h"
#include "platform/Workspace.h"
#include "ui_support/AppSettings.h"
#include "ui_support/ZVAppSupportUtility.h"

class TestAppSupportUtility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void releaseString_data();
    void releaseString();

    void percentEncoding_data();
    void percentEncoding();
    void supportMailOpensEncodedSubject();

    void links_data();
    void links();
    void storeLinksOpenNothing();

    void newerVersionAlerts_data();
    void newerVersionAlerts();
};

namespace {
// The addresses of a build whose packager named them all (the store listing stays empty).
const AppSettings::Links kNamedLinks{
    QStringLiteral("mailto:help@maker.test"), QStringLiteral("https://www.maker.test/"),
    QStringLiteral("https://www.maker.test/support/"), QStringLiteral("https://brand.test/osx/ombrelock"),
    QStringLiteral("https://social.test/ombrelock"), QString()};

// PRETTY_NAME of the system's os-release file, read here on our own; empty when there is none.
QString osReleasePrettyName()
{
    // The first of the two files that opens and holds a PRETTY_NAME line gives the answer. A file
    // that opens but has no such line falls through to the next path.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // mid(12) skips the twelve characters of "PRETTY_NAME=", and every double quote is
            // then removed, so PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" gives the text without
            // quotes.
            if (line.startsWith("PRETTY_NAME="))
                return QString::fromUtf8(line.mid(12).trimmed()).remove(QLatin1Char('"'));
        }
    }
    // Empty makes the caller skip its comparison with operatingSystemVersionString rather than
    // fail it.
    return QString();
}
} // namespace

// Runs before every test function and every data row, so each one starts with the named links and
// with no recorded requests or alerts.
void TestAppSupportUtility::init()
{
    AppSettings::setLinksForTesting(kNamedLinks);
    // The recorder captures each request and reports success instead of opening anything, so the
    // tests can count and inspect the URLs.
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
    Workspace::clearRecorded();
    Alert::clearRecorded();
}

// Undoes init after every test so that later tests see the build's own links and a workspace and
// alerts that are not intercepted.
void TestAppSupportUtility::cleanup()
{
    AppSettings::setLinksForTesting(std::nullopt);
    Workspace::setTestRecorder({});
    Alert::setTestResponder({});
}

// Each row pairs a release number with the text expected from calcReleaseString. The expectations
// read the number as major, two-digit minor and two-digit patch, with leading zeros dropped.
void TestAppSupportUtility::releaseString_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("20502") << qint64(20502) << "2.5.2";
    // The expected text drops a patch of 00 for numbers of five or more digits: 20500 gives 2.5,
    // and 21000 gives 2.10 because the minor part is 10.
    QTest::newRow("20500") << qint64(20500) << "2.5";
    QTest::newRow("20000") << qint64(20000) << "2.0";
    QTest::newRow("21000") << qint64(21000) << "2.10";
    // 100000 splits into 10, 00 and 00. Only the patch is dropped and the minor is kept as 0,
    // giving 10.0.
    QTest::newRow("100000 drops one .0 only") << qint64(100000) << "10.0";
    QTest::newRow("123456") << qint64(123456) << "12.34.56";
    QTest::newRow("1234") << qint64(1234) << "1.2.34";
    // With four digits the expected text keeps the patch as written: 1200 gives 1.2.00, not 1.2.
    QTest::newRow("1200 four digits keep 00") << qint64(1200) << "1.2.00";
    QTest::newRow("1204 four digits keep 04") << qint64(1204) << "1.2.04";
    // Numbers below 1000 have no full major, minor and patch, and are expected to give empty text.
    QTest::newRow("999") << qint64(999) << "";
    QTest::newRow("0") << qint64(0) << "";
    QTest::newRow("10101") << qint64(10101) << "1.1.1";
    // The minor 89 and the patch 01 come from the last four digits and the major from all the
    // rest. The number is too large for 32 bits, which is why the column is qint64.
    QTest::newRow("large 64-bit") << qint64(12345678901) << "1234567.89.1";
}

void TestAppSupportUtility::releaseString()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    const QString got = ZVAppSupportUtility::calcReleaseString(number);
    QCOMPARE(got, text);
    // An empty but non-null QString is required, so the empty rows above tell an empty answer from
    // an absent one.
    QVERIFY(!got.isNull()); // the empty text, not an absent one
}

void TestAppSupportUtility::percentEncoding_data()
{
    // Expected answers written independently (RFC 3986 query characters kept, UTF-8 bytes otherwise).
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("encoded");
    // Spaces become %20 while the slash and parentheses stay as they are.
    QTest::newRow("debian") << "Debian GNU/Linux 12 (bookworm)" << "Debian%20GNU/Linux%2012%20(bookworm)";
    // A single row covers every character class. #, ", [, ], %, <, >, backslash, ^, `, {, | and }
    // are escaped, while &, =, +, !, ', *, comma, ;, :, @, ? and ~ stay literal. The UTF-8 é
    // becomes %C3%A9.
    QTest::newRow("marks")
        << QString::fromUtf8("Ubuntu 22.04 LTS #1 \"jammy\" [x]% \xc3\xa9~ a&b=c+d!'*,;:@?<>\\^`{|}")
        << "Ubuntu%2022.04%20LTS%20%231%20%22jammy%22%20%5Bx%5D%25%20%C3%A9~%20a&b=c+d!'*,;:@?%3C%3E%5C%5E%60"
           "%7B%7C%7D";
    // Control characters are escaped byte by byte: the newline becomes %0A and the tab becomes
    // %09.
    QTest::newRow("line break and tab") << "a\nb\tc" << "a%0Ab%09c";
}

void TestAppSupportUtility::percentEncoding()
{
    QFETCH(QString, input);
    QFETCH(QString, encoded);
    QCOMPARE(ZVAppSupportUtility::percentEncodeForQuery(input), encoded);
    // The encoded text survives the URL unchanged.
    const QUrl url = ZVAppSupportUtility::supportMailURL(input);
    // Building the mail URL from the same input must keep the encoded text byte for byte after the
    // fixed subject prefix. The expected prefix names release 2.5.2, so this row depends on the
    // build's release number.
    QVERIFY(url.isValid());
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             AppSettings::supportMailAddress()
                 + "?subject=Support%20Request%20for%20Ombrelock%20rel.%202.5.2%20-%20" + encoded);
}

void TestAppSupportUtility::supportMailOpensEncodedSubject()
{
    // The subject is the fixed prefix followed by the given text, unencoded.
    QCOMPARE(ZVAppSupportUtility::supportMailSubject("X 1"), QString("Support Request for Ombrelock rel. 2.5.2 - X 1"));
    // The subject names the system that runs the program, as its distribution names itself.
    const QString os = ZVAppSupportUtility::operatingSystemVersionString();
    QVERIFY(!os.isEmpty());
    QVERIFY2(!os.contains(QLatin1String("macOS")), qPrintable(os));
    // The comparison applies only where an os-release file names the system. Elsewhere the test
    // checks only that the text is not empty and is not a macOS name.
    if (!osReleasePrettyName().isEmpty())
        QCOMPARE(os, osReleasePrettyName());

    // Both mail calls, one with an owner object and one with nullptr, are expected to open the
    // same mailto URL. The subject names the operating system text read above.
    ZVAppSupportUtility::emailUs(this);
    ZVAppSupportUtility::emailTarrik(nullptr);
    const auto rec = Workspace::recordedRequests();
    QCOMPARE(rec.size(), 2);
    const QString expected = AppSettings::supportMailAddress()
        + "?subject=Support%20Request%20for%20Ombrelock%20rel.%202.5.2%20-%20"
        + ZVAppSupportUtility::percentEncodeForQuery(os);
    for (const WorkspaceRequest &r : rec) {
        QCOMPARE(r.kind, WorkspaceRequest::OpenURL);
        QCOMPARE(r.url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(r.url.scheme(), QString("mailto"));
    }
}

// Column "which" selects the call made in links(). Each of the six calls gets a row for the build
// with named links and a row for the build with none, twelve rows in all.
void TestAppSupportUtility::links_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("named");    // the build names its addresses
    QTest::addColumn<QString>("address"); // empty: nothing opens
    for (bool named : {true, false}) {
        const char *build = named ? "named" : "none";
        QTest::addRow("visitAppUrl, %s", build) << 0 << named << (named ? kNamedLinks.productPage : QString());
        QTest::addRow("visitUs, %s", build) << 1 << named << (named ? kNamedLinks.makerSite : QString());
        // visitTarrik is expected to open the same maker site address as visitUs.
        QTest::addRow("visitTarrik, %s", build) << 2 << named << (named ? kNamedLinks.makerSite : QString());
        QTest::addRow("visitTarrikMajorUpgrade, %s", build)
            << 3 << named << (named ? kNamedLinks.makerSupportPage : QString());
        QTest::addRow("visitTwitter, %s", build) << 4 << named << (named ? kNamedLinks.socialPage : QString());
        // "mail" is a marker, not an address: the mail subject depends on the system, so links()
        // checks only its prefix.
        QTest::addRow("emailUs, %s", build) << 5 << named << (named ? QStringLiteral("mail") : QString());
    }
}

void TestAppSupportUtility::links()
{
    QFETCH(int, which);
    QFETCH(bool, named);
    QFETCH(QString, address);
    // init has already installed the named links, so rows of the unnamed build replace them with
    // an all-empty Links.
    if (!named)
        AppSettings::setLinksForTesting(AppSettings::Links{});
    switch (which) {
    case 0: ZVAppSupportUtility::visitAppUrl(); break;
    case 1: ZVAppSupportUtility::visitUs(); break;
    case 2: ZVAppSupportUtility::visitTarrik(); break;
    case 3: ZVAppSupportUtility::visitTarrikMajorUpgrade(); break;
    case 4: ZVAppSupportUtility::visitTwitter(); break;
    case 5: ZVAppSupportUtility::emailUs(); break;
    }
    const auto rec = Workspace::recordedRequests();
    // An empty expected address means the call must open nothing at all, not even an empty URL.
    if (address.isEmpty()) {
        QVERIFY(rec.isEmpty());
        return;
    }
    QCOMPARE(rec.size(), 1);
    QCOMPARE(rec[0].kind, WorkspaceRequest::OpenURL);
    if (address == QLatin1String("mail"))
        QVERIFY(rec[0].url.toString().startsWith(kNamedLinks.supportMail + QStringLiteral("?subject=")));
    else
        QCOMPARE(rec[0].url, QUrl(address));
}

void TestAppSupportUtility::storeLinksOpenNothing()
{
    // kNamedLinks leaves the store listing empty, and this precondition makes sure both store
    // calls below run against an empty listing.
    QVERIFY(AppSettings::storeListing().isEmpty());
    ZVAppSupportUtility::openAppStoreList();
    ZVAppSupportUtility::openAppStorePage();
    QVERIFY(Workspace::recordedRequests().isEmpty());
}

// Each of the two alerts, the one for a document and the one for a data file, is answered once
// with 1000 and once with 1001.
void TestAppSupportUtility::newerVersionAlerts_data()
{
    QTest::addColumn<bool>("document");
    QTest::addColumn<int>("answer");
    QTest::newRow("document, download") << true << 1000;
    QTest::newRow("document, cancel") << true << 1001;
    QTest::newRow("data file, download") << false << 1000;
    QTest::newRow("data file, cancel") << false << 1001;
}

void TestAppSupportUtility::newerVersionAlerts()
{
    QFETCH(bool, document);
    QFETCH(int, answer);
    // The responder stands in for the user. The test expects 1000 to count as choosing the
    // download button and 1001 as cancelling.
    Alert::setTestResponder([answer](const AlertRecord &) { return answer; });
    const bool chose = document ? ZVAppSupportUtility::sayFilecreatedWithANewerVersion(this)
                                : ZVAppSupportUtility::dataIn_ApplicationSupportFolder_CreatedWithANewerVersion(this);
    QCOMPARE(chose, answer == 1000);

    const auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    const AlertRecord &a = alerts[0];
    // Every case expects exactly one alert, shown as a free-standing window and not as a sheet, in
    // warning style with the download and cancel buttons in that order.
    QVERIFY(!a.sheet);
    QCOMPARE(a.style, AlertStyle::Warning);
    QCOMPARE(a.buttons, (QStringList{"Go to Download Last Version", "Cancel"}));
    if (document) {
        QCOMPARE(a.messageText, QString("The document you requested to open was created with a more recent "
                                        "version of this application"));
        QCOMPARE(a.informativeText,
                 QString("To open this file you need a release of this application equal or successive to "
                         "the one used to create this file.\n\nProbably you are using an outdated release.\n"
                         "You can download for free the last version of this application from our site"));
    } else {
        QCOMPARE(a.messageText, QString("Data file the software tryed to open from the Application Support "
                                        "folder was created with a more recent version of this application"));
        QCOMPARE(a.informativeText,
                 QString("You need a release of this application equal or successive to the one used to "
                         "create this data file.\n\nPlease use a more recent version of this application"));
    }

    const auto rec = Workspace::recordedRequests();
    // Only the download answer must open the maker web site, once.
    if (answer == 1000) {
        QCOMPARE(rec.size(), 1);
        QCOMPARE(rec[0].url, QUrl(AppSettings::makerWebSite()));
    } else {
        QVERIFY(rec.isEmpty()); // "Cancel" opens nothing
    }
}

QTEST_MAIN(TestAppSupportUtility)
#include "test_appsupportutility.moc"
