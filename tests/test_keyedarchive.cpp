#include "hostile_omlocz.h"

#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QtTest>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <limits>

using PropertyList::uidVariant;

namespace {

// A canonical text of a value tree that keeps the kinds apart: i: int, l: qlonglong, u: qulonglong,
// d: double, x: data (hex), t: date (UTC, milliseconds), "..." text, nil for an invalid QVariant.
QString describe(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("nil");
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
        return QStringLiteral("i:") + QString::number(v.toInt());
    case QMetaType::LongLong:
        return QStringLiteral("l:") + QString::number(v.toLongLong());
    case QMetaType::ULongLong:
        return QStringLiteral("u:") + QString::number(v.toULongLong());
    case QMetaType::Double:
        return QStringLiteral("d:") + QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return (v.toByteArray().isNull() ? QStringLiteral("x(null):") : QStringLiteral("x:"))
            + QString::fromLatin1(v.toByteArray().toHex());
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        return QStringLiteral("t:") + (t.timeSpec() == Qt::UTC ? QString() : QStringLiteral("(not UTC)"))
            + t.toString(Qt::ISODateWithMs);
    }
    case QMetaType::QString:
        return (v.toString().isNull() ? QStringLiteral("(null)\"") : QStringLiteral("\"")) + v.toString()
            + QLatin1Char('"');
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &e : v.toList())
            parts << describe(e);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << it.key() + QLatin1Char(':') + describe(it.value());
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default:
        if (PropertyList::isUid(v))
            return QStringLiteral("@") + QString::number(v.value<PropertyList::Uid>().value);
        return QStringLiteral("?") + QString::fromLatin1(v.metaType().name());
    }
}

QString fixturesDir()
{
    const QString base = qEnvironmentVariable("OMBRELOCK_FIXTURES");
    return base.isEmpty() ? QString() : base + QStringLiteral("/keyed-archives");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray bytes(int n, int start = 0)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char((start + i) & 0xFF));
    return b;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The trees below are also written out in keyedarchive_check.py; the two sides are kept independent.
// `asWritten` picks the kinds a caller hands to the writer; otherwise the kinds the reader gives back.
QVariant omloczTree(bool asWritten)
{
    QVariantMap m;
    m.insert(QStringLiteral("appversion"), asWritten ? QVariant(qulonglong(20500)) : QVariant(20500));
    m.insert(QStringLiteral("sha1"), bytes(20));
    m.insert(QStringLiteral("crcd"), QByteArray(272, char(0xA5)));
    m.insert(QStringLiteral("salt"), bytes(8));
    m.insert(QStringLiteral("iv"), bytes(16, 100));
    m.insert(QStringLiteral("data"), bytes(768));
    return m;
}

// Reads an archive as from a file, leaving data larger than `largeData` in place.
QVariant readAsFile(const QByteArray &data, qsizetype largeData, QString *error = nullptr)
{
    const PropertyList::ReadAt readAt = [&data](quint64 offset, char *buffer, qsizetype length) {
        if (offset > quint64(data.size()) || quint64(length) > quint64(data.size()) - offset)
            return false;
        std::memcpy(buffer, data.constData() + offset, size_t(length));
        return true;
    };
    return KeyedArchive::unarchiveObjectFromFile(readAt, quint64(data.size()), largeData, error);
}

// The tree with every data value left in the file replaced by its bytes; *ranges counts them.
QVariant withRangesRead(const QVariant &v, const QByteArray &data, int *ranges)
{
    if (v.metaType() == QMetaType::fromType<PropertyList::FileRange>()) {
        ++*ranges;
        const auto range = v.value<PropertyList::FileRange>();
        return data.mid(qsizetype(range.offset), qsizetype(range.size));
    }
    if (v.metaType().id() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant &element : v.toList())
            list.append(withRangesRead(element, data, ranges));
        return list;
    }
    if (v.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            *it = withRangesRead(*it, data, ranges);
        return map;
    }
    return v;
}

QVariantMap entry(const QString &path, bool ok, const QString &message)
{
    return {{QStringLiteral("filePath"), path},
            {QStringLiteral("bookmark"), path.toUtf8()},
            {QStringLiteral("statusOK"), ok},
            {QStringLiteral("statusMessage"), message}};
}

QVariant documentTree(bool asWritten)
{
    QVariantMap m;
    m.insert(QStringLiteral("docversion"), asWritten ? QVariant(uint(20500)) : QVariant(20500));
    m.insert(QStringLiteral("savePasswordInDoc"), true);
    m.insert(QStringLiteral("myPassword"), QString::fromUtf8("pässwörd ß € \xF0\x9D\x84\x9E"));
    m.insert(QStringLiteral("timeOfDocumentCreation"), utc(2023, 5, 6, 7, 8, 9, 250));
    m.insert(QStringLiteral("mainTabSelection"), QStringLiteral("1"));
    m.insert(QStringLiteral("encryptSourceArray"),
             QVariantList{entry(QString::fromUtf8("/home/zoë/a.txt"), true, QStringLiteral("")),
                          entry(QStringLiteral("/tmp/b"), false, QString::fromUtf8("Fichier absent — ✗"))});
    m.insert(QStringLiteral("encryptFileExistOption"), 3);
    m.insert(QStringLiteral("decryptSourceArray"), QVariantList());
    m.insert(QStringLiteral("autoRunOpeningFlag"), false);
    m.insert(QStringLiteral("autoRunDelay"), 10);
    m.insert(QStringLiteral("encryptionMethod"), 2);
    m.insert(QStringLiteral("negative"), asWritten ? QVariant(qlonglong(-5)) : QVariant(-5));
    m.insert(QStringLiteral("wide"), qlonglong(1) << 40);
    m.insert(QStringLiteral("huge"), std::numeric_limits<qulonglong>::max());
    m.insert(QStringLiteral("ratio"), 0.1);
    m.insert(QStringLiteral("whole"), 1.0);
    m.insert(QStringLiteral("empty"), QStringLiteral(""));
    m.insert(QStringLiteral("nothing"), QByteArray(""));
    return m;
}

QVariant manyTree()
{
    QVariantList list;
    for (int i = 0; i < 300; ++i)
        list << QStringLiteral("item %1").arg(i);
    return list;
}

// --- builders of hostile input ---------------------------------------------------------------------------

// A binary property list assembled from encoded objects (object 0 first), with trailer fields to override.
struct Bplist
{
    QList<QByteArray> objects;
    int offsetSize = 1;
    int refSize = 1;
    std::function<void(QByteArray *trailer, QByteArray *table)> patch;
};

void appendBE(QByteArray *out, quint64 v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out->append(char((v >> (8 * i)) & 0xFF));
}

QByteArray assemble(const Bplist &p)
{
    QByteArray body("bplist00");
    QByteArray table;
    for (const QByteArray &o : p.objects) {
        appendBE(&table, quint64(body.size()), p.offsetSize);
        body.append(o);
    }
    const quint64 tableOffset = quint64(body.size());
    QByteArray trailer(6, '\0');
    trailer.append(char(p.offsetSize));
    trailer.append(char(p.refSize));
    appendBE(&trailer, quint64(p.objects.size()), 8);
    appendBE(&trailer, 0, 8);
    appendBE(&trailer, tableOffset, 8);
    if (p.patch)
        p.patch(&trailer, &table);
    return body + table + trailer;
}

QByteArray setField(QByteArray trailer, int at, quint64 v, int width = 8)
{
    QByteArray f;
    appendBE(&f, v, width);
    trailer.replace(at, width, f);
    return trailer;
}

// A keyed archive of a hand-made object table (UIDs written as plist UIDs).
QByteArray keyed(const QVariantList &objects, const QVariantMap &top = {{QStringLiteral("root"), uidVariant(1)}},
                 const QString &archiver = QStringLiteral("NSKeyedArchiver"))
{
    QVariantMap m;
    m.insert(QStringLiteral("$archiver"), archiver);
    m.insert(QStringLiteral("$version"), 100000);
    m.insert(QStringLiteral("$top"), top);
    m.insert(QStringLiteral("$objects"), objects);
    return PropertyList::toBinary(m);
}

QVariantMap classDescription(const QString &name, const QStringList &chain)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), chain}};
}

QVariantMap arrayObject(const QVariantList &uids, quint64 cls)
{
    return {{QStringLiteral("NS.objects"), uids}, {QStringLiteral("$class"), uidVariant(cls)}};
}

QVariantMap dictObject(const QVariant &keys, const QVariant &values, quint64 cls)
{
    return {{QStringLiteral("NS.keys"), keys}, {QStringLiteral("NS.objects"), values},
            {QStringLiteral("$class"), uidVariant(cls)}};
}

const QVariantMap kArrayClass = classDescription(QStringLiteral("NSArray"), {QStringLiteral("NSArray"), QStringLiteral("NSObject")});
const QVariantMap kDictClass = classDescription(QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")});

int runPython(const QStringList &args, QString *output)
{
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON", QStringLiteral("python3"));
    const QString scripts = qEnvironmentVariable("OMBRELOCK_TEST_SCRIPTS");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python, QStringList{scripts + QStringLiteral("/keyedarchive_check.py")} + args);
    if (!p.waitForFinished(120000))
        return -1;
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

class TestKeyedArchive : public QObject
{
    Q_OBJECT
private slots:
    void fixtures_data();
    void fixtures();
    void fixtureAttributedString();
    void writerMatchesFixtureObjects_data();
    void writerMatchesFixtureObjects();

    void independentArchivesDecode_data();
    void independentArchivesDecode();
    void writerOutputChecksWithPlistlib();

    void roundTripKinds_data();
    void roundTripKinds();
    void writerOptionsAndNil();
    void attributedStringText();
    void topLevelKeys();
    void uidCycleReadsAsNil();

    void fileReaderLeavesLargeDataInPlace();
    void writerAroundData_data();
    void writerAroundData();

    void hostileInput_data();
    void hostileInput();
    void everyTruncationFails();
    void plainPropertyList();
    void xmlEntities_data();
    void xmlEntities();
    void xmlAttributes_data();
    void xmlAttributes();
    void xmlEncodings_data();
    void xmlEncodings();
    void longTokens_data();
    void longTokens();
    void everyReaderRefusesManyAttributes_data();
    void everyReaderRefusesManyAttributes();
    void xmlReadCanBeStopped();
    void sharedListsAndDictionaries_data();
    void sharedListsAndDictionaries();
    void sharedRowsCostWhatTheyWouldTakeWritten_data();
    void sharedRowsCostWhatTheyWouldTakeWritten();
    void classDescriptionNamesCountOnce_data();
    void classDescriptionNamesCountOnce();
};

void TestKeyedArchive::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("topKey");
    QTest::addColumn<QString>("expected"); // describe() of the decoded object; empty: decoding fails

    // RD / RA: cyclic graphs; the back-reference to the root reads as nil.
    QTest::newRow("RD") << "bpylist__recursive_dict_archive.plist" << "root" << "{foo:{bar:nil}}";
    QTest::newRow("RA") << "bpylist__recursive_array_archive.plist" << "root" << "[[nil]]";
    QTest::newRow("MD") << "bpylist__mutable_data_archive.plist" << "root" << "x:cafebabe00010203";
    QTest::newRow("PR $0 UInt64") << "nskeyedarchiver-go__primitives.bin" << "$0" << "i:1";
    QTest::newRow("PR $1 UInt32") << "nskeyedarchiver-go__primitives.bin" << "$1" << "i:1";
    QTest::newRow("PR $2 whole real") << "nskeyedarchiver-go__primitives.bin" << "$2" << "d:1";
    QTest::newRow("PR $3 real") << "nskeyedarchiver-go__primitives.bin" << "$3" << "d:1.5";
    QTest::newRow("PR $4 data") << "nskeyedarchiver-go__primitives.bin" << "$4"
                                << "x:" + QString::fromLatin1(QByteArray("asdfasdfadsfadsf").toHex());
    QTest::newRow("PR $5 true") << "nskeyedarchiver-go__primitives.bin" << "$5" << "true";
    QTest::newRow("PR $8 string") << "nskeyedarchiver-go__primitives.bin" << "$8" << "\"Hello, World!\"";
    QTest::newRow("PR $10 false") << "nskeyedarchiver-go__primitives.bin" << "$10" << "false";
    QTest::newRow("PR $11 int") << "nskeyedarchiver-go__primitives.bin" << "$11" << "i:42";
    QTest::newRow("PR has no root") << "nskeyedarchiver-go__primitives.bin" << "root" << "";
    const QString dict = "{array:[true,\"Hello, World!\",i:42],int:i:1,string:\"string\"}";
    QTest::newRow("DB") << "nskeyedarchiver-go__dict.bin" << "$0" << dict;
    QTest::newRow("DX (XML)") << "nskeyedarchiver-go__dict.xml" << "$0" << dict;
    QTest::newRow("NA sets") << "nskeyedarchiver-go__nestedarrays.bin" << "$0"
                             << "[[true],[i:42,true,\"Hello, World!\"]]";
    QTest::newRow("AX (XML)") << "scf__NSKeyedUnarchiver-ArrayTest.plist" << "root"
                              << "[\"baa\",\"baa\",\"black\",\"sheep\"]";
    // An attributed string is not one of the kinds the value tree holds (see fixtureAttributedString).
    QTest::newRow("MA") << "scf__NSMutableAttributedString.archive" << "root" << "";
}

void TestKeyedArchive::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, topKey);
    QFETCH(QString, expected);
    const QString dir = fixturesDir();
    if (dir.isEmpty() || !QFile::exists(dir + '/' + file))
        QSKIP("keyed-archive fixtures not available");
    const QByteArray data = readFile(dir + '/' + file);
    QString error;
    const QVariant v = KeyedArchive::unarchiveTopObject(data, topKey, &error);
    if (expected.isEmpty()) {
        QVERIFY(!v.isValid());
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(describe(v), expected);
    if (topKey == QLatin1String("root")) { // the convenience entry point reads the same object
        QCOMPARE(describe(KeyedArchive::unarchiveObjectWithData(data)), expected);
        // So does the reader of files, with every data value left in the file (binary lists only).
        if (data.startsWith("bplist")) {
            int ranges = 0;
            QCOMPARE(describe(withRangesRead(readAsFile(data, 0), data, &ranges)), expected);
            QCOMPARE(describe(readAsFile(data, 1 << 20)), expected);
        }
    }
}

void TestKeyedArchive::fileReaderLeavesLargeDataInPlace()
{
    // Data above the limit comes back as where it lies; everything else as the whole-buffer reader reads it.
    QVariantMap tree = omloczTree(true).toMap();
    const QByteArray payload = bytes(200000, 7);
    tree.insert(QStringLiteral("data"), payload);
    const QByteArray archive = KeyedArchive::archivedDataWithRootObject(tree);
    const QVariantMap read = readAsFile(archive, 65536).toMap();
    const QVariant data = read.value(QStringLiteral("data"));
    QVERIFY(data.metaType() == QMetaType::fromType<PropertyList::FileRange>());
    const auto range = data.value<PropertyList::FileRange>();
    QCOMPARE(archive.mid(qsizetype(range.offset), qsizetype(range.size)), payload);
    int ranges = 0;
    QCOMPARE(describe(withRangesRead(read, archive, &ranges)), describe(KeyedArchive::unarchiveObjectWithData(archive)));
    QCOMPARE(ranges, 1);
    // The small entries are loaded.
    QCOMPARE(read.value(QStringLiteral("crcd")).toByteArray(), QByteArray(272, char(0xA5)));

    // Every truncation fails, as with the whole-buffer reader.
    for (qsizetype n = 0; n < archive.size(); n += (n < 400 || n > archive.size() - 400) ? 1 : 997)
        QVERIFY2(!readAsFile(archive.left(n), 65536).isValid(), qPrintable(QString::number(n)));
}

void TestKeyedArchive::writerAroundData_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("small") << qsizetype(100);
    QTest::newRow("offsets of 3 bytes") << qsizetype(70000);
    QTest::newRow("offsets of 4 bytes") << qsizetype(17000000);
}

void TestKeyedArchive::writerAroundData()
{
    // Head, the data's bytes, tail: byte for byte the archive of the same tree with the data in place
    // (whose layout the fixtures and plistlib check).
    QFETCH(qsizetype, size);
    const QByteArray payload = bytes(int(size), 3);
    QVariantMap whole = omloczTree(true).toMap();
    whole.insert(QStringLiteral("data"), payload);
    QVariantMap around = whole;
    PropertyList::DeferredData deferred;
    deferred.size = size;
    around.insert(QStringLiteral("data"), QVariant::fromValue(deferred));
    QByteArray head, tail;
    QVERIFY(KeyedArchive::archivedDataAroundData(around, &head, &tail));
    QCOMPARE(head + payload + tail, KeyedArchive::archivedDataWithRootObject(whole));
    QVERIFY(head.size() + tail.size() < 1000);
    // Without such a value there is nothing to split around.
    QVERIFY(!KeyedArchive::archivedDataAroundData(whole, &head, &tail));
}

void TestKeyedArchive::fixtureAttributedString()
{
    const QString dir = fixturesDir();
    if (dir.isEmpty() || !QFile::exists(dir + "/scf__NSMutableAttributedString.archive"))
        QSKIP("keyed-archive fixtures not available");
    QCOMPARE(KeyedArchive::attributedStringTextFromData(readFile(dir + "/scf__NSMutableAttributedString.archive")),
             QStringLiteral("0123456789"));
    // An archived array is no text.
    QVERIFY(KeyedArchive::attributedStringTextFromData(readFile(dir + "/scf__NSKeyedUnarchiver-ArrayTest.plist"))
                .isNull());
}

void TestKeyedArchive::writerMatchesFixtureObjects_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVariant>("root");
    QTest::addColumn<bool>("mutableContainers");
    QTest::addColumn<bool>("mutableData");
    QTest::newRow("MD") << "bpylist__mutable_data_archive.plist" << QVariant(QByteArray::fromHex("cafebabe00010203"))
                        << true << true;
    QTest::newRow("AX") << "scf__NSKeyedUnarchiver-ArrayTest.plist"
                        << QVariant(QStringList{"baa", "baa", "black", "sheep"}) << false << false;
}

void TestKeyedArchive::writerMatchesFixtureObjects()
{
    // Our numbering of $objects follows the system's, entry for entry.
    QFETCH(QString, file);
    QFETCH(QVariant, root);
    QFETCH(bool, mutableContainers);
    QFETCH(bool, mutableData);
    const QString dir = fixturesDir();
    if (dir.isEmpty() || !QFile::exists(dir + '/' + file))
        QSKIP("keyed-archive fixtures not available");
    KeyedArchive::WriteOptions options;
    options.mutableContainers = mutableContainers;
    options.mutableData = mutableData;
    const QByteArray ours = KeyedArchive::archivedDataWithRootObject(root, options);
    QVERIFY(ours.startsWith("bplist00"));
    const QVariantMap mine = PropertyList::fromData(ours).toMap();
    const QVariantMap theirs = PropertyList::fromData(readFile(dir + '/' + file)).toMap();
    QVERIFY(!theirs.isEmpty());
    QCOMPARE(describe(mine), describe(theirs));
}

void TestKeyedArchive::independentArchivesDecode_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("omlocz dictionary") << "omlocz.bin" << omloczTree(false);
    QTest::newRow("document") << "document.bin" << documentTree(false);
    QTest::newRow("document as XML") << "document.xml" << documentTree(false);
    QTest::newRow("document, mutable strings and data") << "document_mutable_leaves.bin" << documentTree(false);
    QTest::newRow("300 objects, two-byte references") << "many.bin" << manyTree();
}

void TestKeyedArchive::independentArchivesDecode()
{
    QFETCH(QString, file);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    QString output;
    QCOMPARE(runPython({QStringLiteral("write"), dir.path()}, &output), 0);
    QString error;
    const QVariant v = KeyedArchive::unarchiveObjectWithData(readFile(dir.filePath(file)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(describe(v), describe(expected));
}

void TestKeyedArchive::writerOutputChecksWithPlistlib()
{
    QTemporaryDir dir;
    const auto save = [&](const QString &name, const QVariant &tree, const KeyedArchive::WriteOptions &o) {
        const QByteArray data = KeyedArchive::archivedDataWithRootObject(tree, o);
        QFile f(dir.filePath(name));
        return !data.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    KeyedArchive::WriteOptions leaves;
    leaves.mutableContainers = false;
    leaves.mutableStrings = true;
    leaves.mutableData = true;
    QVERIFY(save("omlocz.bin", omloczTree(true), {}));
    QVERIFY(save("document.bin", documentTree(true), {}));
    QVERIFY(save("document_mutable_leaves.bin", documentTree(true), leaves));
    QVERIFY(save("many.bin", manyTree(), {}));
    QString output;
    const int rc = runPython({QStringLiteral("check"), dir.path()}, &output);
    QVERIFY2(rc == 0, qPrintable(output));
}

void TestKeyedArchive::roundTripKinds_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("bool") << QVariant(true) << "true";
    QTest::newRow("int") << QVariant(-7) << "i:-7";
    QTest::newRow("int32 max") << QVariant(std::numeric_limits<int>::max()) << "i:2147483647";
    QTest::newRow("uint above int32") << QVariant(uint(3000000000u)) << "l:3000000000";
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qlonglong>::min()) << "l:-9223372036854775808";
    QTest::newRow("uint64 max") << QVariant(std::numeric_limits<qulonglong>::max()) << "u:18446744073709551615";
    QTest::newRow("small qulonglong") << QVariant(qulonglong(20500)) << "i:20500";
    QTest::newRow("whole double stays real") << QVariant(2.0) << "d:2";
    QTest::newRow("float") << QVariant(1.5f) << "d:1.5";
    QTest::newRow("empty text is not absent") << QVariant(QStringLiteral("")) << "\"\"";
    QTest::newRow("empty data is not absent") << QVariant(QByteArray("")) << "x:";
    QTest::newRow("text outside the BMP") << QVariant(QString::fromUtf8("a\xF0\x9F\x94\x92z")) << QString::fromUtf8("\"a\xF0\x9F\x94\x92z\"");
    QTest::newRow("date before 2001") << QVariant(utc(1582, 10, 15, 0, 0, 0, 0)) << "t:1582-10-15T00:00:00.000Z";
    QTest::newRow("date with milliseconds") << QVariant(utc(2030, 1, 2, 3, 4, 5, 678)) << "t:2030-01-02T03:04:05.678Z";
    QTest::newRow("nil root") << QVariant() << "nil";
    QTest::newRow("nested") << QVariant(QVariantList{QVariantMap{{"k", QVariantList{1, "two", 3.5}}}, QVariantList{}})
                            << "[{k:[i:1,\"two\",d:3.5]},[]]";
}

void TestKeyedArchive::roundTripKinds()
{
    QFETCH(QVariant, written);
    QFETCH(QString, readBack);
    const QByteArray data = KeyedArchive::archivedDataWithRootObject(written);
    QVERIFY(data.startsWith("bplist00"));
    QString error;
    QCOMPARE(describe(KeyedArchive::unarchiveObjectWithData(data, &error)), readBack);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestKeyedArchive::writerOptionsAndNil()
{
    // NSDate is an object with NS.time in seconds from 2001 (1582-10-15 is -13197600000).
    const QByteArray date = KeyedArchive::archivedDataWithRootObject(utc(1582, 10, 15, 0, 0, 0, 0));
    const QVariantList objects = PropertyList::fromData(date).toMap().value("$objects").toList();
    QCOMPARE(objects.size(), 3);
    QCOMPARE(describe(objects.at(1)), QStringLiteral("{$class:@2,NS.time:d:-13197600000}"));

    // Nil members cannot live in the system's collections: they are left out.
    const QVariantMap withNil{{"a", 1}, {"gone", QVariant()}};
    QCOMPARE(describe(KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(withNil))),
             QStringLiteral("{a:i:1}"));

    // Kinds an archive cannot hold, and nesting past the limit, give no data.
    QVERIFY(KeyedArchive::archivedDataWithRootObject(QVariant(QUrl("file:///x"))).isNull());
    QVariant deep = 1;
    for (int i = 0; i < KeyedArchive::kMaxObjectDepth + 2; ++i)
        deep = QVariantList{deep};
    QVERIFY(KeyedArchive::archivedDataWithRootObject(deep).isNull());
}

void TestKeyedArchive::attributedStringText()
{
    const QVariantMap stringClass = classDescription("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
    const QVariantMap attrClass = classDescription("NSAttributedString", {"NSAttributedString", "NSObject"});
    const QVariantMap fontClass = classDescription("NSFont", {"NSFont", "NSObject"});
    const QVariantMap attributed{{"NSString", uidVariant(2)}, {"NSAttributes", uidVariant(4)}, {"$class", uidVariant(3)}};
    // Text as a plain value; attributes of a class we do not decode are not looked at.
    QCOMPARE(KeyedArchive::attributedStringTextFromData(
                 keyed({"$null", attributed, QString::fromUtf8("Grüße"), attrClass,
                        QVariantMap{{"$class", uidVariant(5)}}, fontClass})),
             QString::fromUtf8("Grüße"));
    // Text as an NSMutableString object.
    QCOMPARE(KeyedArchive::attributedStringTextFromData(
                 keyed({"$null", attributed, QVariantMap{{"NS.string", "abc"}, {"$class", uidVariant(5)}}, attrClass,
                        QVariantMap{{"$class", uidVariant(6)}}, stringClass, fontClass})),
             QStringLiteral("abc"));
    // A plain archived string, plain or mutable; empty text stays non-null.
    QCOMPARE(KeyedArchive::attributedStringTextFromData(KeyedArchive::archivedDataWithRootObject(QStringLiteral("x"))),
             QStringLiteral("x"));
    KeyedArchive::WriteOptions mutableStrings;
    mutableStrings.mutableStrings = true;
    const QString empty = KeyedArchive::attributedStringTextFromData(
        KeyedArchive::archivedDataWithRootObject(QStringLiteral(""), mutableStrings));
    QVERIFY(!empty.isNull() && empty.isEmpty());
    // Anything else is no text.
    QVERIFY(KeyedArchive::attributedStringTextFromData(KeyedArchive::archivedDataWithRootObject(42)).isNull());
    QVERIFY(KeyedArchive::attributedStringTextFromData(KeyedArchive::archivedDataWithRootObject(QVariant())).isNull());
    QVERIFY(KeyedArchive::attributedStringTextFromData(QByteArray()).isNull());
    QVERIFY(KeyedArchive::attributedStringTextFromData(
                keyed({"$null", QVariantMap{{"NSString", uidVariant(1)}, {"$class", uidVariant(2)}}, attrClass}))
                .isNull()); // its text is itself
}

void TestKeyedArchive::topLevelKeys()
{
    const QByteArray data = keyed({"$null", "zero", 5}, {{"$0", uidVariant(1)}, {"$1", uidVariant(2)}, {"bad", 7}});
    QCOMPARE(describe(KeyedArchive::unarchiveTopObject(data, "$0")), QStringLiteral("\"zero\""));
    QCOMPARE(describe(KeyedArchive::unarchiveTopObject(data, "$1")), QStringLiteral("i:5"));
    QString error;
    QVERIFY(!KeyedArchive::unarchiveTopObject(data, "bad", &error).isValid());
    QVERIFY(!error.isEmpty());
    QVERIFY(!KeyedArchive::unarchiveObjectWithData(data).isValid()); // no "root"
    // A root that is not a dictionary is handed back; the caller checks its kind.
    QCOMPARE(describe(KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(QStringLiteral("s")))),
             QStringLiteral("\"s\""));
}

void TestKeyedArchive::uidCycleReadsAsNil()
{
    // A dictionary holding itself twice and an array that holds it: every back-reference reads as nil.
    const QVariantMap dictClass = classDescription("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"});
    const QByteArray data = keyed({"$null",
                                   dictObject(QVariantList{uidVariant(2), uidVariant(3), uidVariant(4)},
                                              QVariantList{uidVariant(1), uidVariant(1), uidVariant(5)}, 6),
                                   "self", "again", "list", arrayObject({uidVariant(1), uidVariant(2)}, 7), dictClass,
                                   kArrayClass});
    QString error;
    QCOMPARE(describe(KeyedArchive::unarchiveObjectWithData(data, &error)),
             QStringLiteral("{again:nil,list:[nil,\"self\"],self:nil}"));
    QVERIFY(error.isEmpty());
}

void TestKeyedArchive::hostileInput_data()
{
    QTest::addColumn<QByteArray>("data");

    const Bplist ok{{QByteArray("\x51" "a", 2)}, 1, 1, {}};
    QVERIFY(PropertyList::fromData(assemble(ok)).isValid()); // the base of the rows below is sound

    auto trailerRow = [&](const char *name, std::function<void(QByteArray *, QByteArray *)> patch) {
        Bplist p = ok;
        p.patch = patch;
        QTest::newRow(name) << assemble(p);
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("magic only") << QByteArray("bplist00");
    QTest::newRow("not a property list") << QByteArray("hello world, this is not a plist at all, really not");
    trailerRow("table offset past the end", [](QByteArray *t, QByteArray *) { *t = setField(*t, 24, 1u << 30); });
    trailerRow("table offset inside the magic", [](QByteArray *t, QByteArray *) { *t = setField(*t, 24, 3); });
    trailerRow("table offset at 2^64-1", [](QByteArray *t, QByteArray *) { *t = setField(*t, 24, ~0ull); });
    trailerRow("object count 2^63", [](QByteArray *t, QByteArray *) { *t = setField(*t, 8, 1ull << 63); });
    trailerRow("object count 0", [](QByteArray *t, QByteArray *) { *t = setField(*t, 8, 0); });
    trailerRow("top object out of range", [](QByteArray *t, QByteArray *) { *t = setField(*t, 16, 1); });
    trailerRow("offset size 0", [](QByteArray *t, QByteArray *) { (*t)[6] = 0; });
    trailerRow("offset size 9", [](QByteArray *t, QByteArray *) { (*t)[6] = 9; });
    trailerRow("reference size 0", [](QByteArray *t, QByteArray *) { (*t)[7] = 0; });
    trailerRow("object offset into the table", [](QByteArray *, QByteArray *table) { (*table)[0] = char(10); });
    trailerRow("object offset inside the magic", [](QByteArray *, QByteArray *table) { (*table)[0] = char(2); });

    QTest::newRow("array reference out of range") << assemble({{QByteArray("\xA1\x05", 2)}, 1, 1, {}});
    QTest::newRow("array holding itself") << assemble({{QByteArray("\xA1\x00", 2)}, 1, 1, {}});
    QTest::newRow("dictionary key not a string")
        << assemble({{QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x01", 2)}, 1, 1, {}});
    QTest::newRow("array count 2^62") << assemble({{QByteArray("\xAF\x13\x40\0\0\0\0\0\0\0\x00", 11)}, 1, 1, {}});
    QTest::newRow("dictionary count 2^62") << assemble({{QByteArray("\xDF\x13\x40\0\0\0\0\0\0\0\x00", 11)}, 1, 1, {}});
    QTest::newRow("data count past the table") << assemble({{QByteArray("\x4F\x12\x7F\xFF\xFF\xFF", 6)}, 1, 1, {}});
    QTest::newRow("UTF-16 count 2^63") << assemble({{QByteArray("\x6F\x13\x80\0\0\0\0\0\0\0", 10)}, 1, 1, {}});
    QTest::newRow("count extension not an integer") << assemble({{QByteArray("\x5F\x51\x41", 3)}, 1, 1, {}});
    QTest::newRow("16-byte integer beyond 64 bits")
        << assemble({{QByteArray("\x14\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0", 17)}, 1, 1, {}});
    QTest::newRow("unknown marker") << assemble({{QByteArray("\x70", 1)}, 1, 1, {}});

    // Nesting deeper than the limit: each array holds the next one.
    {
        Bplist deep;
        deep.refSize = 2;
        deep.offsetSize = 2;
        for (int i = 0; i < 300; ++i)
            deep.objects << QByteArray("\xA1", 1) + QByteArray(1, char((i + 1) >> 8)) + QByteArray(1, char((i + 1) & 0xFF));
        deep.objects << QByteArray("\x10\x01", 2);
        QTest::newRow("nesting 300 arrays deep") << assemble(deep);
    }
    // Shared references that would expand to 2^40 values.
    {
        Bplist bomb;
        for (int i = 0; i < 40; ++i)
            bomb.objects << QByteArray("\xA2", 1) + QByteArray(2, char(i + 1));
        bomb.objects << QByteArray("\x10\x01", 2);
        QTest::newRow("2^40 values through shared references") << assemble(bomb);
    }

    // The keyed layer.
    QTest::newRow("wrong $archiver") << keyed({"$null", "x"}, {{"root", uidVariant(1)}}, "NSArchiver");
    QTest::newRow("root is not a keyed archive") << PropertyList::toBinary(QVariantList{1, 2});
    QTest::newRow("$objects not an array") << PropertyList::toBinary(QVariantMap{
        {"$archiver", "NSKeyedArchiver"}, {"$version", 100000}, {"$top", QVariantMap{{"root", uidVariant(1)}}}, {"$objects", 5}});
    QTest::newRow("root UID out of range") << keyed({"$null", "x"}, {{"root", uidVariant(9)}});
    QTest::newRow("root not a UID") << keyed({"$null", "x"}, {{"root", 1}});
    QTest::newRow("element UID out of range") << keyed({"$null", arrayObject({uidVariant(99)}, 2), kArrayClass});
    QTest::newRow("NS.keys not an array") << keyed({"$null", dictObject("k", QVariantList{}, 2), kDictClass});
    QTest::newRow("NS.keys and NS.objects differ")
        << keyed({"$null", dictObject(QVariantList{uidVariant(3)}, QVariantList{}, 2), kDictClass, "k"});
    QTest::newRow("dictionary key not a string")
        << keyed({"$null", dictObject(QVariantList{uidVariant(3)}, QVariantList{uidVariant(3)}, 2), kDictClass, 5});
    QTest::newRow("NS.objects holds a plain value") << keyed({"$null", arrayObject({7}, 2), kArrayClass});
    QTest::newRow("$class missing") << keyed({"$null", QVariantMap{{"NS.objects", QVariantList{}}}});
    QTest::newRow("$class is not a class description") << keyed({"$null", arrayObject({}, 2), "NSArray"});
    QTest::newRow("$class is nil") << keyed({"$null", arrayObject({}, 0)});
    QTest::newRow("class we do not decode")
        << keyed({"$null", arrayObject({}, 2), classDescription("NSFont", {"NSFont", "NSObject"})});
    QTest::newRow("NS.string missing") << keyed(
        {"$null", QVariantMap{{"$class", uidVariant(2)}}, classDescription("NSMutableString", {"NSMutableString"})});
    QTest::newRow("NS.data is text") << keyed(
        {"$null", QVariantMap{{"NS.data", "x"}, {"$class", uidVariant(2)}}, classDescription("NSMutableData", {"NSMutableData"})});
    QTest::newRow("NS.time is text") << keyed(
        {"$null", QVariantMap{{"NS.time", "x"}, {"$class", uidVariant(2)}}, classDescription("NSDate", {"NSDate"})});
    QTest::newRow("NS.time out of range") << keyed(
        {"$null", QVariantMap{{"NS.time", 1e300}, {"$class", uidVariant(2)}}, classDescription("NSDate", {"NSDate"})});
    QTest::newRow("NSString holding itself") << keyed(
        {"$null", QVariantMap{{"NS.string", uidVariant(1)}, {"$class", uidVariant(2)}}, classDescription("NSString", {"NSString"})});
    QTest::newRow("raw array in $objects") << keyed({"$null", QVariantList{1}});
    QTest::newRow("UID as an object") << keyed({"$null", uidVariant(1)});
    {
        QVariantList objects{"$null"};
        for (int i = 1; i <= 300; ++i)
            objects << arrayObject({uidVariant(i + 1)}, 302);
        objects << 1 << kArrayClass;
        QTest::newRow("objects nested 300 deep") << keyed(objects);
    }
    {
        QVariantList objects{"$null"};
        for (int i = 1; i <= 40; ++i)
            objects << arrayObject({uidVariant(i + 1), uidVariant(i + 1)}, 42);
        objects << 1 << kArrayClass;
        QTest::newRow("2^40 values through shared UIDs") << keyed(objects);
    }

    QTest::newRow("XML malformed") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    QTest::newRow("XML unknown element") << QByteArray("<plist version=\"1.0\"><foo/></plist>");
    QTest::newRow("XML bad base64") << QByteArray("<plist><data>!!!!</data></plist>");
    QTest::newRow("XML key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>");
    QTest::newRow("XML nesting 1000 deep")
        << QByteArray("<plist>") + QByteArray("<array>").repeated(1000) + QByteArray("</array>").repeated(1000)
               + QByteArray("</plist>");
    QTest::newRow("XML entity expansion")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                      "<plist><string>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>");
}

void TestKeyedArchive::hostileInput()
{
    QFETCH(QByteArray, data);
    QString error;
    QVERIFY(!KeyedArchive::unarchiveObjectWithData(data, &error).isValid());
    QVERIFY(!error.isEmpty());
    QVERIFY(KeyedArchive::attributedStringTextFromData(data).isNull());
    PropertyList::fromData(data); // must simply return
    // Read as from a file, with every data value left in place or loaded.
    for (qsizetype largeData : {qsizetype(0), qsizetype(1) << 20}) {
        QString fileError;
        QVERIFY(!readAsFile(data, largeData, &fileError).isValid());
        QVERIFY(!fileError.isEmpty());
    }
}

void TestKeyedArchive::everyTruncationFails()
{
    const QByteArray whole = KeyedArchive::archivedDataWithRootObject(documentTree(true));
    QVERIFY(KeyedArchive::unarchiveObjectWithData(whole).isValid());
    for (qsizetype n = 0; n < whole.size(); ++n)
        QVERIFY2(!KeyedArchive::unarchiveObjectWithData(whole.left(n)).isValid(), qPrintable(QString::number(n)));
}

void TestKeyedArchive::plainPropertyList()
{
    // The plain reader and writer the bookmarks and the update list use; plistlib writes the reference file.
    QTemporaryDir dir;
    QString output;
    QCOMPARE(runPython({QStringLiteral("write"), dir.path()}, &output), 0);
    const QVariantMap top = PropertyList::fromData(readFile(dir.filePath("omlocz.bin"))).toMap();
    QCOMPARE(top.value("$archiver").toString(), QStringLiteral("NSKeyedArchiver"));
    QCOMPARE(describe(top.value("$top")), QStringLiteral("{root:@1}"));
    // XML UIDs ({"CF$UID": n}) read as UIDs too.
    const QVariantMap xml = PropertyList::fromData(readFile(dir.filePath("document.xml"))).toMap();
    QCOMPARE(describe(xml.value("$top")), QStringLiteral("{root:@1}"));

    const QVariantMap bookmark{{"path", QString::fromUtf8("/home/zoë/x")}, {"device", qlonglong(2049)},
                               {"inode", qulonglong(1) << 63}, {"readOnly", false},
                               {"when", utc(2020, 2, 29, 12, 0, 0, 500)}};
    const QByteArray data = PropertyList::toBinary(bookmark);
    QVERIFY(data.startsWith("bplist00"));
    QCOMPARE(describe(PropertyList::fromData(data)),
             QString::fromUtf8("{device:i:2049,inode:u:9223372036854775808,path:\"/home/zoë/x\",readOnly:false,"
                               "when:t:2020-02-29T12:00:00.500Z}"));
    QVERIFY(PropertyList::toBinary(QVariant()).isNull());

    // XML integers: decimal (a leading zero is not octal), signed 64-bit minimum, hexadecimal, unsigned 64-bit.
    const QByteArray xmlInts("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                             "<integer>010</integer><integer>-9223372036854775808</integer><integer>0x10</integer>"
                             "<integer>18446744073709551615</integer><real>1</real><true/></array></plist>");
    QCOMPARE(describe(PropertyList::fromData(xmlInts)),
             QStringLiteral("[i:10,l:-9223372036854775808,i:16,u:18446744073709551615,d:1,true]"));
    QVERIFY(!PropertyList::fromData("<plist><integer>12a</integer></plist>").isValid());
    QVERIFY(!PropertyList::fromData("<plist><integer>-9223372036854775809</integer></plist>").isValid());

    // plistlib's XML (its DOCTYPE names the external DTD, and it escapes with the predefined entities).
    QCOMPARE(describe(PropertyList::fromData(readFile(dir.filePath("escaped.xml")))),
             QString::fromUtf8("{data:x:00263c3e,text:\"a & b <c> \"d\" 'e' ]]> zoë\"}"));
}

void TestKeyedArchive::xmlEntities_data()
{
    // XML property lists with entities of their own: what is read, and what is refused with which reason.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("value");  // what it reads as; null: refused
    QTest::addColumn<QString>("reason"); // part of the refusal's reason

    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const QByteArray appleDoctype("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    const auto plist = [](const QByteArray &body) { return "<plist version=\"1.0\">" + body + "</plist>\n"; };
    const auto withSubset = [&](const QByteArray &subset, const QByteArray &body) {
        return head + "<!DOCTYPE plist [\n" + subset + "\n]>\n" + plist(body);
    };
    const QString subsetRefused = QStringLiteral("document type declaration with an internal subset");

    QTest::newRow("predefined entities and character references")
        << head + appleDoctype + plist("<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#xE9;</string>")
        << QString::fromUtf8("\"&<>\"'ABé\"") << QString();
    QTest::newRow("'[' inside the quoted identifiers")
        << head + "<!DOCTYPE plist SYSTEM \"file:///a[1].dtd\">\n" + plist("<string>x</string>") << "\"x\""
        << QString();

    // A billion laughs: ten levels of ten references each.
    QByteArray laughs("<!ENTITY l0 \"ha\">");
    for (int i = 1; i < 10; ++i)
        laughs += "\n<!ENTITY l" + QByteArray::number(i) + " \"" + ("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    QTest::newRow("billion laughs") << withSubset(laughs, "<dict><key>k</key><string>&l9;</string></dict>")
                                    << QString() << subsetRefused;
    // One entity just under what the XML reader lets one expand to, referred to 20000 times: 64 KB that
    // would expand to 80 million characters.
    QTest::newRow("many references to a wide entity")
        << withSubset("<!ENTITY w \"" + QByteArray(4000, 'w') + "\">", "<string>" + QByteArray("&w;").repeated(20000) + "</string>")
        << QString() << subsetRefused;
    QTest::newRow("external entity") << withSubset("<!ENTITY e SYSTEM \"file:///etc/passwd\">", "<string>&e;</string>")
                                     << QString() << subsetRefused;
    QTest::newRow("entity declared but not used")
        << withSubset("<!ENTITY e \"x\">", "<string>x</string>") << QString() << subsetRefused;
    QTest::newRow("subset of a comment only") << withSubset("<!-- nothing -->", "<string>x</string>") << QString()
                                              << subsetRefused;
    QTest::newRow("empty subset") << head + "<!DOCTYPE plist []>\n" + plist("<string>x</string>") << QString()
                                  << subsetRefused;
    QTest::newRow("undeclared entity in a text")
        << head + appleDoctype + plist("<string>a&e;b</string>") << QString() << QStringLiteral("entity reference &e;");
    QTest::newRow("undeclared entity in a key")
        << head + appleDoctype + plist("<dict><key>&e;</key><string>x</string></dict>") << QString()
        << QStringLiteral("entity reference &e;");
    QTest::newRow("undeclared entity between values")
        << head + appleDoctype + plist("<array><true/>&e;<false/></array>") << QString()
        << QStringLiteral("entity reference &e;");
    QTest::newRow("undeclared entity, no DOCTYPE") << head + plist("<string>&e;</string>") << QString() << QString();
}

// An XML list read as `value` (describe()), or refused (null `value`) with a reason holding `reason`.
void checkXmlRead(const QByteArray &xml, const QString &value, const QString &reason)
{
    QString error;
    const QVariant read = PropertyList::fromData(xml, &error);
    if (!value.isNull()) {
        QCOMPARE(describe(read), value);
        QVERIFY(error.isEmpty());
        return;
    }
    QVERIFY2(!read.isValid(), qPrintable(describe(read).left(80)));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestKeyedArchive::xmlEntities()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    checkXmlRead(xml, value, reason);
}

namespace {

QByteArray manyAttributes(int count)
{
    QByteArray attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    return attributes;
}

// A sound XML keyed archive (the system's layout and DOCTYPE) and the same with `count` more attributes on
// its <plist> element.
QByteArray xmlKeyedArchive(int count = 0)
{
    QByteArray xml = HostileOmlocz::xmlPropertyList(
        PropertyList::fromData(KeyedArchive::archivedDataWithRootObject(documentTree(true))));
    xml.replace("<plist version=\"1.0\">", "<plist version=\"1.0\"" + manyAttributes(count) + ">");
    return xml;
}

} // namespace

void TestKeyedArchive::xmlAttributes_data()
{
    // An element's attributes cost the XML reader the square of their number: more than a few are refused
    // before the reader sees them. Markup that only looks like attributes is read as before.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("value");  // what it reads as; null: refused
    QTest::addColumn<QString>("reason"); // part of the refusal's reason

    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const QString tooMany = QStringLiteral("element with more than 8 attributes");
    QTest::newRow("eight attributes")
        << head + "<plist version=\"1.0\"" + manyAttributes(7) + "><string>x</string></plist>" << "\"x\""
        << QString();
    QTest::newRow("nine attributes") << head + "<plist version=\"1.0\"><string" + manyAttributes(9)
                                            + ">x</string></plist>"
                                     << QString() << tooMany;
    // 1.1 MB that the reader alone would take many seconds over.
    QTest::newRow("100,000 attributes on a dictionary")
        << head + "<plist version=\"1.0\"><dict" + manyAttributes(100000) + "><key>k</key><true/></dict></plist>"
        << QString() << tooMany;
    const QByteArray equals("a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10");
    QTest::newRow("'=' in quoted values, comments, instructions, CDATA and text")
        << head + "<plist version=\"1.0\" a=\"" + equals + " >\" b='" + equals + "'><!-- " + equals + " --><?pi "
               + equals + "?><string><![CDATA[" + equals + " <x>]]>" + equals + "</string></plist>"
        << "\"" + QString::fromLatin1(equals) + " <x>" + QString::fromLatin1(equals) + "\"" << QString();
}

void TestKeyedArchive::xmlAttributes()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    checkXmlRead(xml, value, reason);
}

namespace {

// `text` in UTF-16, big-endian.
QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        out += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xFF));
    return out;
}

// Printable ASCII `text` in EBCDIC (code page 37).
QByteArray ebcdic(const QByteArray &text)
{
    static const char table[] =
        "\x40\x5A\x7F\x7B\x5B\x6C\x50\x7D\x4D\x5D\x5C\x4E\x6B\x60\x4B\x61\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9"
        "\x7A\x5E\x4C\x7E\x6E\x6F\x7C\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xE2"
        "\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xBA\xE0\xBB\xB0\x6D\x79\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94"
        "\x95\x96\x97\x98\x99\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xC0\x4F\xD0\xA1";
    QByteArray out;
    for (const char c : text)
        out += table[c - 0x20];
    return out;
}

} // namespace

void TestKeyedArchive::xmlEncodings_data()
{
    // Property lists are UTF-8, or US-ASCII within it. The markup scan reads the bytes as UTF-8 spells them:
    // a list in any other encoding could hide from it what the XML reader then decodes (an element of many
    // attributes), so any other declared encoding is refused before the reader decodes it. A list in UTF-16
    // or UTF-32 without a declaration is no property list of ours.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("value");  // what it reads as; null: refused
    QTest::addColumn<QString>("reason"); // part of the refusal's reason

    const auto declared = [](const char *encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + QByteArray(encoding) + "\"?>\n";
    };
    const QByteArray sound("<plist version=\"1.0\"><string>x</string></plist>");
    // Twelve attributes, more than the scan lets through, as each encoding spells them.
    const QByteArray twelve = "<plist version=\"1.0\"><dict" + manyAttributes(12) + "><key>k</key><true/></dict></plist>";
    const QString other = QStringLiteral("encoding other than UTF-8");
    const QString notAList = QStringLiteral("not a property list");

    for (const char *encoding : {"UTF-8", "utf-8", "utf_8", "US-ASCII"})
        QTest::newRow(encoding) << declared(encoding) + sound << "\"x\"" << QString();
    QTest::newRow("no declaration") << sound << "\"x\"" << QString();
    QTest::newRow("byte order mark of UTF-8") << "\xEF\xBB\xBF" + declared("UTF-8") + sound << "\"x\"" << QString();

    QTest::newRow("UTF-7, twelve attributes")
        << declared("UTF-7") + QByteArray(twelve).replace("=", "+AD0-") << QString() << other;
    // 1.4 MB that the XML reader alone would take many seconds over.
    QTest::newRow("UTF-7, 100,000 attributes")
        << declared("UTF-7") + "<plist version=\"1.0\"><dict" + manyAttributes(100000).replace("=", "+AD0-")
               + "><key>k</key><true/></dict></plist>"
        << QString() << other;
    QTest::newRow("IBM037, twelve attributes") << declared("IBM037") + ebcdic(twelve) << QString() << other;
    for (const char *encoding : {"UNICODE", "UCS-2", "csUnicode", "ISO-10646-UCS-2", "utf_16-LE", "UTF-32"})
        QTest::newRow(encoding) << declared(encoding) + utf16be(QString::fromLatin1(twelve)) << QString() << other;
    QTest::newRow("UTF-16 declared behind the byte order mark of UTF-8")
        << "\xEF\xBB\xBF" + declared("UTF-16") + utf16be(QString::fromLatin1(sound)) << QString() << other;
    // No list that this program or the system it stays compatible with writes is in Latin-1.
    QTest::newRow("ISO-8859-1") << declared("ISO-8859-1") + "<plist version=\"1.0\"><string>\xE9</string></plist>"
                                << QString() << other;

    const QByteArray wide = utf16be(QString::fromLatin1(declared("UTF-16") + sound));
    QTest::newRow("UTF-16 with its byte order mark") << "\xFE\xFF" + wide << QString() << notAList;
    QTest::newRow("UTF-16 without a byte order mark") << wide << QString() << notAList;
    QTest::newRow("UTF-16, little-endian, without a declaration")
        << QByteArray(reinterpret_cast<const char *>(QString::fromLatin1(sound).utf16()), sound.size() * 2)
        << QString() << notAList;
    QTest::newRow("UTF-32 with its byte order mark")
        << QByteArray("\0\0\xFE\xFF\0\0\0<\0\0\0p", 12) << QString() << notAList;
}

void TestKeyedArchive::xmlEncodings()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    checkXmlRead(xml, value, reason);
}

void TestKeyedArchive::longTokens_data()
{
    // The XML reader is given its input a piece of 1 MiB at a time, and a comment, CDATA section or
    // instruction longer than a piece is handed over as a run of shorter ones. They read as the whole:
    // wherever a piece ends, within a UTF-8 sequence, behind a '-' of a comment, between the CR and the LF
    // of a CDATA section, or within a "]]". `lead` bytes before the token move the ends of the pieces.
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("pattern"); // repeated to fill 2.5 MiB
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<int>("lead");
    QTest::addColumn<QString>("text"); // what a string holding the token reads as; null: refused

    const QByteArray cdataPattern("\r\n\xC3\xA9]]\r");
    const QString cdataText = QString::fromUtf8("\n\u00E9]]\n");
    for (int lead = 0; lead < 7; ++lead)
        QTest::newRow(qPrintable(QStringLiteral("CDATA, lead %1").arg(lead)))
            << QByteArray("<![CDATA[") << cdataPattern << QByteArray("]]>") << lead << cdataText;
    for (int lead = 0; lead < 5; ++lead) {
        QTest::newRow(qPrintable(QStringLiteral("comment, lead %1").arg(lead)))
            << QByteArray("<!--") << QByteArray("-x\xE2\x82\xAC") << QByteArray("-->") << lead << QString("");
        QTest::newRow(qPrintable(QStringLiteral("instruction, lead %1").arg(lead)))
            << QByteArray("<?pi ") << QByteArray("?x\xE2\x82\xAC") << QByteArray("?>") << lead << QString("");
    }
    QTest::newRow("comment holding \"--\"") << QByteArray("<!--") << QByteArray("x--y") << QByteArray("-->") << 0
                                            << QString();
    QTest::newRow("comment never closed") << QByteArray("<!--") << QByteArray("xyz") << QByteArray() << 0
                                          << QString();
    QTest::newRow("CDATA never closed") << QByteArray("<![CDATA[") << QByteArray("xyz") << QByteArray() << 0
                                        << QString();
}

void TestKeyedArchive::longTokens()
{
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, close);
    QFETCH(int, lead);
    QFETCH(QString, text);
    const int count = (5 << 19) / int(pattern.size());
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><string>"
        + QByteArray(lead, 'a') + open + pattern.repeated(count) + close + "</string></plist>\n";
    int asked = 0;
    PropertyList::Limits limits;
    limits.stopped = [&asked] { return ++asked < 0; };
    QString error;
    const QVariant read = PropertyList::fromData(xml, &error, PropertyList::DataValues::Copied, limits);
    if (text.isNull()) {
        QVERIFY(!read.isValid());
        QCOMPARE(error, QStringLiteral("malformed XML"));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString expected = QString(lead, u'a') + (open.startsWith("<![") ? text.repeated(count) : text);
    QCOMPARE(read.toString().size(), expected.size());
    QVERIFY(read.toString() == expected);
    QVERIFY2(asked >= 2, qPrintable(QString::number(asked))); // between its pieces
}

void TestKeyedArchive::everyReaderRefusesManyAttributes_data()
{
    // Every reader of property lists refuses the element with its reason: bookmarks and the update list read
    // plain lists, documents keyed archives, "omlocz" archives keyed archives whose data stays in the input.
    QTest::addColumn<int>("reader");
    QTest::newRow("plain list") << 0;
    QTest::newRow("keyed archive") << 1;
    QTest::newRow("keyed archive referring to its input") << 2;
}

void TestKeyedArchive::everyReaderRefusesManyAttributes()
{
    QFETCH(int, reader);
    const auto read = [reader](const QByteArray &xml, QString *error) {
        switch (reader) {
        case 0:
            return PropertyList::fromData(xml, error);
        case 1:
            return KeyedArchive::unarchiveObjectWithData(xml, error);
        default:
            return KeyedArchive::unarchiveObjectReferencingData(xml, error);
        }
    };
    QString error;
    const QByteArray sound = xmlKeyedArchive();
    QVERIFY2(read(sound, &error).isValid(), qPrintable(error));
    if (reader > 0)
        QCOMPARE(describe(read(sound, &error)), describe(documentTree(false)));
    QVERIFY(!read(xmlKeyedArchive(100000), &error).isValid());
    QCOMPARE(error, QStringLiteral("element with more than 8 attributes"));
    // The same in UTF-7, which spells '=' as "+AD0-".
    QByteArray utf7 = xmlKeyedArchive(100000).replace("encoding=\"UTF-8\"", "encoding=\"UTF-7\"");
    utf7.replace("=\"x\"", "+AD0-\"x\"");
    QVERIFY(!read(utf7, &error).isValid());
    QCOMPARE(error, QStringLiteral("encoding other than UTF-8"));
}

void TestKeyedArchive::xmlReadCanBeStopped()
{
    // An XML list of 8 MB: the stop is asked about while it is read, and a stop ends the read at once.
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>");
    xml += QByteArray("<string>0123456789abcdef</string>").repeated(250000);
    xml += "</array></plist>\n";
    int asked = 0;
    PropertyList::Limits limits;
    limits.stopped = [&asked] { return ++asked == 3; };
    QString error;
    QVERIFY(!PropertyList::fromData(xml, &error, PropertyList::DataValues::Copied, limits).isValid());
    QCOMPARE(error, QStringLiteral("stopped"));
    QCOMPARE(asked, 3);
    asked = 0;
    QVERIFY(!KeyedArchive::unarchiveObjectReferencingData(xml, &error, limits).isValid());
    QCOMPARE(error, QStringLiteral("stopped"));

    asked = 0;
    limits.stopped = [&asked] { return ++asked < 0; };
    QCOMPARE(PropertyList::fromData(xml, &error, PropertyList::DataValues::Copied, limits).toList().size(), 250000);
    QVERIFY2(asked >= 7, qPrintable(QString::number(asked))); // once for every megabyte at least
}

void TestKeyedArchive::sharedListsAndDictionaries_data()
{
    // An object that many places name counts at each of them: a few bytes that name one entry as every row
    // of a long list stand for a tree far larger than the archive, and are refused. Sharing within what the
    // archive's size allows reads as the archiver wrote it.
    QTest::addColumn<QList<int>>("a");    // rows of the list under "a" (UIDs: 6 and 7 are two entries)
    QTest::addColumn<QList<int>>("b");    // rows of the list under "b"; empty with `sameList`: "b" names list "a"
    QTest::addColumn<bool>("sameList");
    QTest::addColumn<QString>("value");   // describe() of the root; null: refused

    const QString entry = QStringLiteral("{filePath:\"/x\",statusOK:true}");
    const QString three = "[" + entry + "," + entry + "," + entry + "]";
    QTest::newRow("one entry as every row of a list of 30,000") << QList<int>(30000, 6) << QList<int>{} << false
                                                                 << QString();
    QTest::newRow("one entry as every row of two short lists")
        << QList<int>{6, 6, 6} << QList<int>{6, 6, 6} << false << "{a:" + three + ",b:" + three + "}";
    QTest::newRow("one list under two keys") << QList<int>{6} << QList<int>{} << true
                                             << "{a:[" + entry + "],b:[" + entry + "]}";
    QTest::newRow("one empty list under two keys") << QList<int>{} << QList<int>{} << true << "{a:[],b:[]}";
    QTest::newRow("two entries sharing their texts and numbers")
        << QList<int>{6, 7} << QList<int>{} << false << "{a:[" + entry + "," + entry + "],b:[]}";
}

void TestKeyedArchive::sharedListsAndDictionaries()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(bool, sameList);
    QFETCH(QString, value);
    const auto uids = [](const QList<int> &list) {
        QVariantList out;
        for (int uid : list)
            out << uidVariant(quint64(uid));
        return out;
    };
    // 1 the root {"a": 4, "b": 5}; 6 and 7 entries {"filePath": "/x", "statusOK": true}, their keys and values
    // shared; 12 and 13 the classes.
    const QVariantMap entry = dictObject(uids({8, 10}), uids({9, 11}), 13);
    const QVariantList objects{"$null", dictObject(uids({2, 3}), uids({4, sameList ? 4 : 5}), 13), "a", "b",
                               arrayObject(uids(a), 12), arrayObject(uids(b), 12), entry, entry, "filePath", "/x",
                               "statusOK", true, kArrayClass, kDictClass};
    QString error;
    const QVariant read = KeyedArchive::unarchiveObjectWithData(keyed(objects), &error);
    if (value.isNull()) {
        QVERIFY2(!read.isValid(), qPrintable(describe(read)));
        QCOMPARE(error, QStringLiteral("too many values"));
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(describe(read), value);
    }
}

void TestKeyedArchive::sharedRowsCostWhatTheyWouldTakeWritten_data()
{
    // A row named again costs the bytes it would take if it were written there: the tree may cost no more
    // than the archive holds (and a floor of 1 MiB), however few values it holds. A long text makes room for
    // values, not for rows that the file never wrote.
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("distinct"); // each row an object of its own; else all rows name one
    QTest::addColumn<int>("text");      // characters of a text beside the list
    QTest::addColumn<bool>("read");
    QTest::newRow("one empty row named 200,000 times beside 2 MB of text") << 200000 << false << 2000000 << false;
    QTest::newRow("one empty row named 50,000 times beside 2 MB of text") << 50000 << false << 2000000 << true;
    QTest::newRow("200,000 empty rows of their own") << 200000 << true << 0 << true;
}

void TestKeyedArchive::sharedRowsCostWhatTheyWouldTakeWritten()
{
    QFETCH(int, rows);
    QFETCH(bool, distinct);
    QFETCH(int, text);
    QFETCH(bool, read);
    // 1 the root {"a": 4, "b": 5}; 6 the dictionary class, 7 the array class, rows from 8.
    QVariantList objects{"$null", dictObject(QVariantList{uidVariant(2), uidVariant(3)}, QVariantList{uidVariant(4), uidVariant(5)}, 6),
                         "a", "b", QString(text, QLatin1Char('t')), QVariant(), kDictClass, kArrayClass};
    QVariantList refs;
    refs.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        refs.append(uidVariant(quint64(8 + (distinct ? i : 0))));
        if (distinct || i == 0)
            objects.append(dictObject(QVariantList{}, QVariantList{}, 6));
    }
    objects[5] = arrayObject(refs, 7);
    QString error;
    const QVariantList list = KeyedArchive::unarchiveObjectWithData(keyed(objects), &error).toMap().value("b").toList();
    if (read) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(list.size(), rows);
    } else {
        QCOMPARE(error, QStringLiteral("too many values"));
    }
}

void TestKeyedArchive::classDescriptionNamesCountOnce_data()
{
    // A class description lists `names` names that we do not know before the dictionary class (when
    // `known`), and `rows` rows name it. It is worked out once, however many rows name it, and its names
    // count once against the bounds: reading costs time in proportion to the archive's bytes (the last row
    // would walk the names of the description twelve billion times otherwise).
    QTest::addColumn<int>("names");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("rows");
    QTest::addColumn<quint64>("values"); // the caller's bound; 0: the reader's own
    QTest::addColumn<QString>("error");  // empty: read, every row an empty dictionary
    QTest::newRow("2,000 names, 300 rows, within 4,096 values") << 2000 << true << 300 << quint64(4096) << QString();
    QTest::newRow("2,000 names of classes we do not decode") << 2000 << false << 300 << quint64(0)
                                                               << "cannot decode objects of class Unknown";
    QTest::newRow("300,000 names, 40,000 rows") << 300000 << true << 40000 << quint64(0) << QString();
}

void TestKeyedArchive::classDescriptionNamesCountOnce()
{
    QFETCH(int, names);
    QFETCH(bool, known);
    QFETCH(int, rows);
    QFETCH(quint64, values);
    QFETCH(QString, error);
    // 1 the root list, 2 its class, 3 the rows' class, rows from 4.
    QStringList chain(names, QStringLiteral("Unknown"));
    if (known)
        chain.append(QStringLiteral("NSMutableDictionary"));
    QVariantList objects{"$null", QVariant(), kArrayClass, classDescription(QStringLiteral("Unknown"), chain)};
    QVariantList refs;
    for (int i = 0; i < rows; ++i) {
        refs.append(uidVariant(quint64(4 + i)));
        objects.append(dictObject(QVariantList{}, QVariantList{}, 3));
    }
    objects[1] = arrayObject(refs, 2);
    PropertyList::Limits limits;
    if (values)
        limits.values = values;
    QString reason;
    const QVariant list = KeyedArchive::unarchiveObjectWithData(keyed(objects), &reason, limits);
    QCOMPARE(reason, error);
    if (error.isEmpty())
        QCOMPARE(list.toList(), QVariantList(rows, QVariantMap()));
}

QTEST_GUILESS_MAIN(TestKeyedArchive)
#include "test_keyedarchive.moc"
