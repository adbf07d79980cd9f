#include "crypto/ZVBookmark.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// Runs Python code with the arguments; its standard output, or a null QByteArray when Python is missing.
QByteArray runPython(const QString &code, const QStringList &args, bool *ok)
{
    *ok = false;
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON", QStringLiteral("python3"));
    QProcess p;
    p.start(python, QStringList{QStringLiteral("-c"), code} + args);
    if (!p.waitForStarted(10000))
        return QByteArray();
    p.waitForFinished(30000);
    *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning() << p.readAllStandardError();
    return p.readAllStandardOutput();
}

} // namespace

class TestBookmark : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void resolvesUnchangedFileAndFolder_data();
    void resolvesUnchangedFileAndFolder();
    void renamedInPlaceIsFoundAndStale();
    void deletedResolvesToNothing();
    void replacedAtSamePathIsStale();
    void makingFails_data();
    void makingFails();
    void badDataResolvesToNothing_data();
    void badDataResolvesToNothing();
    void documentRelativeAfterMovingFolder();
    void documentRelativePrefersRenameInPlace();
    void docBookmarkWithoutDocumentIsPlain();
    void readableByPythonPlistlib();
    void pythonMadeBookmarkResolves();
    void resolvesFromSeveralThreads();
    void accessAlwaysSucceeds();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestBookmark::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestBookmark::resolvesUnchangedFileAndFolder_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("file, read-only") << false << true;
    QTest::newRow("file, read-write") << false << false;
    QTest::newRow("folder, read-only") << true << true;
    QTest::newRow("folder, read-write") << true << false;
}

void TestBookmark::resolvesUnchangedFileAndFolder()
{
    QFETCH(bool, folder);
    QFETCH(bool, readOnly);
    const QString target = path(QStringLiteral("target \u00e9 #1"));
    QVERIFY(folder ? QDir().mkdir(target) : writeFile(target));

    const QByteArray bm = readOnly ? ZVBookmark::bookmarkForURL_RO(fileUrl(target))
                                   : ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!bm.isEmpty());
    QVERIFY(bm.startsWith("bplist00"));
    bool stale = true; // reset on every call
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(!stale);
    QVERIFY(!ZVBookmark::urlForBookmark(bm, nullptr).isEmpty()); // the flag's location may be omitted
}

void TestBookmark::renamedInPlaceIsFoundAndStale()
{
    const QString before = path(QStringLiteral("before.txt"));
    const QString after = path(QStringLiteral("after.txt"));
    QVERIFY(writeFile(before));
    for (int i = 0; i < 50; ++i) // a folder with other entries to look through
        QVERIFY(writeFile(path(QStringLiteral("other%1").arg(i))));
    const QByteArray bm = ZVBookmark::bookmarkForURL_RO(fileUrl(before));
    QVERIFY(QFile::rename(before, after));

    bool stale = false;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), after);
    QVERIFY(stale);
    // Staleness is reported afresh by each call, not remembered.
    const QByteArray renewed = ZVBookmark::bookmarkForURL_RW(fileUrl(after));
    QCOMPARE(ZVBookmark::urlForBookmark(renewed, &stale).toLocalFile(), after);
    QVERIFY(!stale);
}

void TestBookmark::deletedResolvesToNothing()
{
    const QString target = path(QStringLiteral("gone"));
    QVERIFY(writeFile(target));
    const QByteArray bm = ZVBookmark::bookmarkForURL_RO(fileUrl(target));
    QVERIFY(QFile::remove(target));
    bool stale = true;
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(!stale);

    // A removed folder, too (its own folder is then searched in vain).
    const QString folder = path(QStringLiteral("dir"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray fbm = ZVBookmark::bookmarkForURL_RW(fileUrl(folder));
    QVERIFY(QDir().rmdir(folder));
    QVERIFY(ZVBookmark::urlForBookmark(fbm, &stale).isEmpty());
}

void TestBookmark::replacedAtSamePathIsStale()
{
    const QString target = path(QStringLiteral("doc.txt"));
    QVERIFY(writeFile(target, "old"));
    const QByteArray bm = ZVBookmark::bookmarkForURL_RO(fileUrl(target));
    // The new file exists before the old one goes, so it cannot take over the old inode.
    QVERIFY(writeFile(path(QStringLiteral("doc.tmp")), "new"));
    QVERIFY(QFile::remove(target));
    QVERIFY(QFile::rename(path(QStringLiteral("doc.tmp")), target));

    bool stale = false;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(stale);
}

void TestBookmark::makingFails_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("empty URL") << QUrl();
    QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.org/file.txt"));
    QTest::newRow("nothing at the path") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/ombrelock/x"));
}

void TestBookmark::makingFails()
{
    QFETCH(QUrl, url);
    QVERIFY(ZVBookmark::bookmarkForURL_RO(url).isNull());
    QVERIFY(ZVBookmark::bookmarkForURL_RW(url).isNull());
    QVERIFY(ZVBookmark::docBookmarkForURL_RO(url, fileUrl(path(QStringLiteral("d.omlockdoc")))).isNull());
    QVERIFY(ZVBookmark::docBookmarkForURL_RW(url, QUrl()).isNull());
}

void TestBookmark::badDataResolvesToNothing_data()
{
    QTest::addColumn<QByteArray>("data");
    // Binary property lists made with Python's plistlib for the shapes that are not a bookmark.
    QTest::newRow("absent") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("random bytes") << QByteArray("\x8f\x00\x13garbage\xff\xfe", 12);
    QTest::newRow("header only") << QByteArray("bplist00");
    // The shapes below were made with Python's plistlib.dumps(value, fmt=FMT_BINARY).
    QTest::newRow("array root [1]") << QByteArray::fromHex(
        "62706c6973743030a1011001080a000000000000010100000000000000020000000000000000000000000000000c");
    QTest::newRow("no device, no inode {path: /tmp}") << QByteArray::fromHex(
        "62706c6973743030d101025470617468542f746d70080b10000000000000010100000000000000030000000000000000000000"
        "0000000015");
    QTest::newRow("relative path") << QByteArray::fromHex(
        "62706c6973743030d401020304050607085664657669636555696e6f6465547061746858726561644f6e6c791001100257746d"
        "702f72656c090811181e232c2e30380000000000000101000000000000000900000000000000000000000000000039");
    QTest::newRow("path as data") << QByteArray::fromHex(
        "62706c6973743030d401020304050607085664657669636555696e6f6465547061746858726561644f6e6c7910011002442f74"
        "6d70090811181e232c2e30350000000000000101000000000000000900000000000000000000000000000036");
    QTest::newRow("device as text") << QByteArray::fromHex(
        "62706c6973743030d401020304050607085664657669636555696e6f6465547061746858726561644f6e6c7951311002542f74"
        "6d70090811181e232c2e30350000000000000101000000000000000900000000000000000000000000000036");
    QTest::newRow("NUL inside the path /tmp\\0/x") << QByteArray::fromHex(
        "62706c6973743030d401020304050607085664657669636555696e6f6465547061746858726561644f6e6c7910011002572f74"
        "6d70002f78090811181e232c2e30380000000000000101000000000000000900000000000000000000000000000039");
    // A real bookmark cut short.
    QTest::newRow("truncated") << QByteArray::fromHex(
        "62706c6973743030d401020304050607085664657669636555696e6f6465547061746858726561644f6e6c7910011002572f74");
}

void TestBookmark::badDataResolvesToNothing()
{
    QFETCH(QByteArray, data);
    bool stale = true;
    QVERIFY(ZVBookmark::urlForBookmark(data, &stale).isEmpty());
    QVERIFY(!stale);
    stale = true;
    QVERIFY(ZVBookmark::urlForDocBookmark(data, fileUrl(path(QStringLiteral("d.doc"))), &stale).isEmpty());
    QVERIFY(!stale);
}

void TestBookmark::documentRelativeAfterMovingFolder()
{
    // project/d.doc and project/in/data.bin; the whole project folder then moves.
    const QString project = path(QStringLiteral("project"));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/in")));
    const QString doc = project + QStringLiteral("/d.doc");
    const QString data = project + QStringLiteral("/in/data.bin");
    QVERIFY(writeFile(doc));
    QVERIFY(writeFile(data));

    const QByteArray ro = ZVBookmark::docBookmarkForURL_RO(fileUrl(data), fileUrl(doc));
    const QByteArray rw = ZVBookmark::docBookmarkForURL_RW(fileUrl(project + QStringLiteral("/in")), fileUrl(doc));
    const QByteArray plain = ZVBookmark::bookmarkForURL_RO(fileUrl(data));
    QVERIFY(!ro.isNull() && !rw.isNull());

    bool stale = true;
    QCOMPARE(ZVBookmark::urlForDocBookmark(ro, fileUrl(doc), &stale).toLocalFile(), data);
    QVERIFY(!stale);

    QVERIFY(QDir().mkdir(path(QStringLiteral("elsewhere"))));
    const QString moved = path(QStringLiteral("elsewhere/project2"));
    QVERIFY(QDir().rename(project, moved));
    const QUrl movedDoc = fileUrl(moved + QStringLiteral("/d.doc"));

    QCOMPARE(ZVBookmark::urlForDocBookmark(ro, movedDoc, &stale).toLocalFile(), moved + QStringLiteral("/in/data.bin"));
    QVERIFY(stale);
    stale = false;
    QCOMPARE(ZVBookmark::urlForDocBookmark(rw, movedDoc, &stale).toLocalFile(), moved + QStringLiteral("/in"));
    QVERIFY(stale);
    // Without the document, neither these nor a plain bookmark find it.
    QVERIFY(ZVBookmark::urlForBookmark(ro, &stale).isEmpty());
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::urlForBookmark(plain, &stale).isEmpty());
    QVERIFY(ZVBookmark::urlForDocBookmark(ro, QUrl(), &stale).isEmpty());
}

void TestBookmark::documentRelativePrefersRenameInPlace()
{
    // A file renamed in its folder is found by its identity before the relative path is tried.
    const QString doc = path(QStringLiteral("d.doc"));
    QVERIFY(writeFile(doc));
    QVERIFY(writeFile(path(QStringLiteral("a.txt"))));
    const QByteArray bm = ZVBookmark::docBookmarkForURL_RO(fileUrl(path(QStringLiteral("a.txt"))), fileUrl(doc));
    QVERIFY(QFile::rename(path(QStringLiteral("a.txt")), path(QStringLiteral("b.txt"))));
    bool stale = false;
    QCOMPARE(ZVBookmark::urlForDocBookmark(bm, fileUrl(doc), &stale).toLocalFile(), path(QStringLiteral("b.txt")));
    QVERIFY(stale);
}

void TestBookmark::docBookmarkWithoutDocumentIsPlain()
{
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    const QByteArray bm = ZVBookmark::docBookmarkForURL_RW(fileUrl(target), QUrl());
    QVERIFY(!bm.isNull());
    QVERIFY(!bm.contains("relativePath"));
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(!stale);
}

void TestBookmark::readableByPythonPlistlib()
{
    const QString target = path(QStringLiteral("in/f.bin"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("in"))));
    QVERIFY(writeFile(target));
    const QString doc = path(QStringLiteral("d.doc"));
    QVERIFY(writeFile(doc));
    const QString roFile = path(QStringLiteral("ro.plist"));
    const QString rwFile = path(QStringLiteral("rw.plist"));
    QVERIFY(writeFile(roFile, ZVBookmark::docBookmarkForURL_RO(fileUrl(target), fileUrl(doc))));
    QVERIFY(writeFile(rwFile, ZVBookmark::bookmarkForURL_RW(fileUrl(target))));

    const QString code = QStringLiteral(
        "import json, os, plistlib, sys\n"
        "out = []\n"
        "for name in sys.argv[1:3]:\n"
        "    with open(name, 'rb') as f:\n"
        "        data = f.read()\n"
        "    assert data.startswith(b'bplist00')\n"
        "    d = plistlib.loads(data, fmt=plistlib.FMT_BINARY)\n"
        "    st = os.stat(d['path'])\n"
        "    out.append({'keys': sorted(d.keys()), 'path': d['path'], 'readOnly': d['readOnly'],\n"
        "                'sameDevice': d['device'] == st.st_dev, 'sameInode': d['inode'] == st.st_ino,\n"
        "                'ints': type(d['device']) is int and type(d['inode']) is int,\n"
        "                'relativePath': d.get('relativePath')})\n"
        "print(json.dumps(out))\n");
    bool ok = false;
    const QByteArray output = runPython(code, {roFile, rwFile}, &ok);
    if (!ok && output.isNull())
        QSKIP("python3 is not available");
    QVERIFY(ok);
    const QJsonArray results = QJsonDocument::fromJson(output).array();
    QCOMPARE(results.size(), 2);
    const QJsonObject ro = results.at(0).toObject();
    const QJsonObject rw = results.at(1).toObject();
    QCOMPARE(ro.value(QStringLiteral("keys")).toArray(),
             QJsonArray({"device", "inode", "path", "readOnly", "relativePath"}));
    QCOMPARE(rw.value(QStringLiteral("keys")).toArray(), QJsonArray({"device", "inode", "path", "readOnly"}));
    for (const QJsonObject &r : {ro, rw}) {
        QCOMPARE(r.value(QStringLiteral("path")).toString(), target);
        QVERIFY(r.value(QStringLiteral("sameDevice")).toBool());
        QVERIFY(r.value(QStringLiteral("sameInode")).toBool());
        QVERIFY(r.value(QStringLiteral("ints")).toBool());
    }
    QCOMPARE(ro.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(rw.value(QStringLiteral("readOnly")).toBool(), false);
    QCOMPARE(ro.value(QStringLiteral("relativePath")).toString(), QStringLiteral("in/f.bin"));
}

void TestBookmark::pythonMadeBookmarkResolves()
{
    const QString target = path(QStringLiteral("made by python"));
    QVERIFY(writeFile(target));
    const QString out = path(QStringLiteral("py.plist"));
    const QString code = QStringLiteral(
        "import os, plistlib, sys\n"
        "st = os.stat(sys.argv[1])\n"
        "d = {'path': sys.argv[1], 'device': st.st_dev, 'inode': st.st_ino, 'readOnly': True}\n"
        "with open(sys.argv[2], 'wb') as f:\n"
        "    f.write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n");
    bool ok = false;
    const QByteArray output = runPython(code, {target, out}, &ok);
    if (!ok && output.isNull())
        QSKIP("python3 is not available");
    QVERIFY(ok);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bm = f.readAll();

    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(!stale);
    QVERIFY(QFile::rename(target, path(QStringLiteral("renamed"))));
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), path(QStringLiteral("renamed")));
    QVERIFY(stale);
}

void TestBookmark::resolvesFromSeveralThreads()
{
    QList<QByteArray> bookmarks;
    for (int i = 0; i < 20; ++i) {
        const QString p = path(QStringLiteral("f%1").arg(i));
        QVERIFY(writeFile(p));
        bookmarks.append(ZVBookmark::bookmarkForURL_RO(fileUrl(p)));
    }
    QVERIFY(QFile::rename(path(QStringLiteral("f0")), path(QStringLiteral("g0"))));
    QAtomicInt bad = 0;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < bookmarks.size(); ++i) {
                    bool stale = false;
                    const QUrl url = ZVBookmark::urlForBookmark(bookmarks.at(i), &stale);
                    if (url.isEmpty() || stale != (i == 0))
                        bad.fetchAndAddRelaxed(1);
                }
            }
        }));
        threads.last()->start();
    }
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    QCOMPARE(bad.loadRelaxed(), 0);
}

void TestBookmark::accessAlwaysSucceeds()
{
    const QUrl url = fileUrl(path(QStringLiteral("whatever")));
    QVERIFY(ZVBookmark::startAccessingSecurityScopedResource(url));
    ZVBookmark::stopAccessingSecurityScopedResource(url);
    ZVScopedResourceAccess access(url);
    QVERIFY(access.isAccessing());
}

QTEST_GUILESS_MAIN(TestBookmark)
#include "test_bookmark.moc"
