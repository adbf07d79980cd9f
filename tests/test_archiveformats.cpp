#include "crosscheck_support.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "platform/KeyedArchive.h"

#include <QtTest>

using namespace ArchiveFormats;

namespace {

const QString kPassword = QStringLiteral("pässwörd€ 1234567890");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray rearchived(const QByteArray &omlocz, const std::function<void(QVariantMap &)> &change)
{
    QVariantMap dictionary = KeyedArchive::unarchiveObjectWithData(omlocz).toMap();
    change(dictionary);
    return KeyedArchive::archivedDataWithRootObject(dictionary);
}

} // namespace

class TestArchiveFormats : public QObject
{
    Q_OBJECT
private slots:
    void pythonReadsOurArchives();
    void weReadPythonArchives();
    void sizesOfArchives_data();
    void sizesOfArchives();
    void freshSaltAndIVPerArchive();
    void wrongPassword();
    void damagedArchives_data();
    void damagedArchives();
    void appversionIsNeverRead();
    void swappedDigestsFailBoth();
    void oneCipherReadsManyArchives();
};

void TestArchiveFormats::pythonReadsOurArchives()
{
    QTemporaryDir dir;
    const QList<QByteArray> sources = {QByteArray(""), QByteArray("1234567"), QByteArray("12345678"),
                                       QByteArray(16, 'x'), QByteArray("Grüße, 世界"),
                                       QByteArray(100003, '\x5a')};
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    int i = 0;
    for (const QByteArray &source : sources) {
        const QString base = dir.filePath(QStringLiteral("source%1").arg(i++));
        writeFile(base, source);
        for (int method : {0, 1, 2}) {
            const QByteArray archive = makeArchive(method, source, &blowfish, &aes);
            QVERIFY(!archive.isNull() || (method == 0 && source.isEmpty()));
            writeFile(base + u'.' + extensionForMethod(method), archive);
        }
    }
    QString output;
    if (!runCrosscheck({QStringLiteral("check"), dir.path(), kPassword}, &output) && output.isEmpty())
        QSKIP("python3 with the cryptography package is not available");
    QVERIFY2(!output.contains(QLatin1String("FAIL")), qPrintable(output));
    QCOMPARE(output.count(QLatin1String("OK ")), int(sources.size()) * 3);
}

void TestArchiveFormats::weReadPythonArchives()
{
    QTemporaryDir dir;
    QString output;
    if (!runCrosscheck({QStringLiteral("make"), dir.path(), kPassword}, &output))
        QSKIP("python3 with the cryptography package is not available");
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(QStringLiteral("another password: the run sets salt and IV per archive"));
    aes.setPassword(kPassword);
    int archives = 0;
    const auto entries = QDir(dir.path()).entryInfoList(QDir::Files);
    for (const QFileInfo &info : entries) {
        const QString ext = info.suffix();
        if (ext != kExtensionBlowfish && ext != kExtensionAES && ext != kExtensionAESCheck)
            continue;
        const QByteArray archive = readFile(info.filePath());
        const QByteArray expected = readFile(info.path() + u'/' + info.completeBaseName());
        int32_t code = -99;
        QByteArray restored;
        if (ext == kExtensionBlowfish)
            restored = decryptDataOmlock(archive, blowfish, &code);
        else if (ext == kExtensionAES)
            restored = decryptDataOmlocx(archive, aes, &code);
        else
            restored = decryptDataOmlocz(archive, aes, &code);
        QVERIFY2(code == 0, qPrintable(info.fileName()));
        QVERIFY2(restored == expected, qPrintable(info.fileName()));
        QVERIFY(!restored.isNull());
        ++archives;
    }
    QCOMPARE(archives, 21);
}

void TestArchiveFormats::sizesOfArchives_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<int>("archiveSize"); // for omlocz: the size of "data"
    QTest::newRow("omlock empty") << 0 << 0 << 0;
    QTest::newRow("omlock 7") << 0 << 7 << 8;
    QTest::newRow("omlock 8") << 0 << 8 << 16;
    QTest::newRow("omlocx empty") << 1 << 0 << 40;
    QTest::newRow("omlocx 15") << 1 << 15 << 40;
    QTest::newRow("omlocx 16") << 1 << 16 << 56;
    QTest::newRow("omlocz empty") << 2 << 0 << 16;
    QTest::newRow("omlocz 16") << 2 << 16 << 32;
}

void TestArchiveFormats::sizesOfArchives()
{
    QFETCH(int, method);
    QFETCH(int, sourceSize);
    QFETCH(int, archiveSize);
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const QByteArray source(sourceSize, 'a');
    const QByteArray archive = makeArchive(method, source, &blowfish, &aes);
    QVERIFY(!archive.isNull());
    int32_t code = -99;
    QByteArray restored;
    if (method == 2) {
        const QVariantMap dictionary = KeyedArchive::unarchiveObjectWithData(archive).toMap();
        QCOMPARE(dictionary.value(kKeyData).toByteArray().size(), archiveSize);
        QCOMPARE(dictionary.value(kKeySalt).toByteArray(), aes.salt());
        QCOMPARE(dictionary.value(kKeyIV).toByteArray(), aes.IV());
        QCOMPARE(dictionary.value(kKeyAppVersion).toULongLong(), 20500ULL);
        restored = decryptDataOmlocz(archive, aes, &code);
    } else if (method == 1) {
        QCOMPARE(archive.size(), archiveSize);
        QCOMPARE(archive.mid(archive.size() - 24, 8), aes.salt());
        QCOMPARE(archive.right(16), aes.IV());
        restored = decryptDataOmlocx(archive, aes, &code);
    } else {
        QCOMPARE(archive.size(), archiveSize);
        restored = decryptDataOmlock(archive, blowfish, &code);
    }
    QCOMPARE(code, 0);
    QCOMPARE(restored, source);
    QVERIFY(!restored.isNull());
}

void TestArchiveFormats::freshSaltAndIVPerArchive()
{
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const QByteArray source("the same file, twice");
    QCOMPARE(makeOmlock(source, blowfish), makeOmlock(source, blowfish));
    QVERIFY(makeOmlocx(source, aes) != makeOmlocx(source, aes));
    const QVariantMap first = KeyedArchive::unarchiveObjectWithData(makeOmlocz(source, aes)).toMap();
    const QVariantMap second = KeyedArchive::unarchiveObjectWithData(makeOmlocz(source, aes)).toMap();
    for (const QString &key : {kKeySalt, kKeyIV, kKeyData, kKeySHA1, kKeyCheckData})
        QVERIFY2(first.value(key) != second.value(key), qPrintable(key));
}

void TestArchiveFormats::wrongPassword()
{
    ZVCommonCrypto writer(kPassword);
    const QByteArray source(1000, 'q');
    const QByteArray omlocz = makeOmlocz(source, writer);
    ZVCommonCrypto reader(QStringLiteral("not the password"));
    int32_t code = 0;
    QVERIFY(decryptDataOmlocz(omlocz, reader, &code).isNull());
    QCOMPARE(code, kResultCheckMismatch);

    ZVCrypto blowfishWriter(kBlowfishIV, kPassword);
    ZVCrypto blowfishReader(kBlowfishIV, QStringLiteral("not the password"));
    code = 0;
    QVERIFY(decryptDataOmlock(makeOmlock(source, blowfishWriter), blowfishReader, &code).isNull());
    QVERIFY(code != 0);
}

void TestArchiveFormats::damagedArchives_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("archive");

    ZVCommonCrypto aes(kPassword);
    const QByteArray omlocx = makeOmlocx(QByteArray(100, 'r'), aes);
    const QByteArray omlocz = makeOmlocz(QByteArray(100, 'r'), aes);

    QTest::newRow("omlocx of 23 bytes") << 1 << omlocx.left(23);
    QTest::newRow("omlocx empty") << 1 << QByteArray("");
    QTest::newRow("omlocx not whole blocks") << 1 << omlocx.mid(3);
    QTest::newRow("omlocz truncated") << 2 << omlocz.left(omlocz.size() / 2);
    QTest::newRow("omlocz empty") << 2 << QByteArray("");
    QTest::newRow("omlocz not a keyed archive") << 2 << QByteArray("garbage that is no property list");
    QTest::newRow("omlocx renamed omlocz") << 2 << omlocx;
    QTest::newRow("omlocz root not a dictionary")
        << 2 << KeyedArchive::archivedDataWithRootObject(QVariantList{QByteArray("x")});
    QTest::newRow("omlocz iv of 15 bytes") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeyIV] = d.value(kKeyIV).toByteArray().left(15);
    });
    QTest::newRow("omlocz without data") << 2 << rearchived(omlocz, [](QVariantMap &d) { d.remove(kKeyData); });
    QTest::newRow("omlocz sha1 not data") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeySHA1] = QStringLiteral("digest");
    });
    QTest::newRow("omlocz sha1 of 19 bytes") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeySHA1] = d.value(kKeySHA1).toByteArray().left(19);
    });
    QTest::newRow("omlocz data damaged") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeyData] = d.value(kKeyData).toByteArray().left(40);
    });
}

void TestArchiveFormats::damagedArchives()
{
    QFETCH(int, method);
    QFETCH(QByteArray, archive);
    ZVCommonCrypto aes(kPassword);
    int32_t code = 0;
    const QByteArray restored = method == 1 ? decryptDataOmlocx(archive, aes, &code)
                                            : decryptDataOmlocz(archive, aes, &code);
    QVERIFY(restored.isNull());
    QVERIFY(code != 0);
}

void TestArchiveFormats::appversionIsNeverRead()
{
    ZVCommonCrypto aes(kPassword);
    const QByteArray source("any appversion restores the same file");
    const QByteArray changed = rearchived(makeOmlocz(source, aes), [](QVariantMap &d) {
        d[kKeyAppVersion] = 1;
    });
    int32_t code = -1;
    QCOMPARE(decryptDataOmlocz(changed, aes, &code), source);
    QCOMPARE(code, 0);
}

void TestArchiveFormats::swappedDigestsFailBoth()
{
    ZVCommonCrypto aes(kPassword);
    const QByteArray first = makeOmlocz("first", aes);
    const QByteArray second = makeOmlocz("second", aes);
    const QByteArray firstDigest = KeyedArchive::unarchiveObjectWithData(first).toMap().value(kKeySHA1).toByteArray();
    const QByteArray secondDigest = KeyedArchive::unarchiveObjectWithData(second).toMap().value(kKeySHA1).toByteArray();
    for (const auto &pair : {std::pair{first, secondDigest}, std::pair{second, firstDigest}}) {
        const QByteArray digest = pair.second;
        const QByteArray swapped = rearchived(pair.first, [&](QVariantMap &d) { d[kKeySHA1] = digest; });
        int32_t code = 0;
        QVERIFY(decryptDataOmlocz(swapped, aes, &code).isNull());
        QCOMPARE(code, kResultCheckMismatch);
    }
}

void TestArchiveFormats::oneCipherReadsManyArchives()
{
    // A run reads every archive with one cipher, and each archive's buffer goes before the next is read:
    // nothing of an earlier archive (its salt, its IV) may be relied on afterwards.
    ZVCommonCrypto writer(kPassword);
    QList<QByteArray> archives;
    for (int i = 0; i < 6; ++i)
        archives.append(makeOmlocz(QByteArray(64, char('a' + i)), writer));
    ZVCommonCrypto reader(kPassword);
    for (int i = 0; i < archives.size(); ++i) {
        QByteArray archive(archives[i].constData(), archives[i].size()); // a buffer of its own, freed below
        int32_t code = -1;
        QCOMPARE(decryptDataOmlocz(archive, reader, &code), QByteArray(64, char('a' + i)));
        QCOMPARE(code, 0);
    }
}

QTEST_GUILESS_MAIN(TestArchiveFormats)
#include "test_archiveformats.moc"
