#include "crypto/ZVBookmark.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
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
    void initTestCase();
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
    void pythonSealedBookmarkResolves();
    void sealIsTheKeyedHashOfTheFields_data();
    void sealIsTheKeyedHashOfTheFields();
    void unsealedOrForeignResolvesToNothing_data();
    void unsealedOrForeignResolvesToNothing();
    void keyFileMadeOnceOwnerOnly();
    void unusableKeyMakesNoBookmark_data();
    void unusableKeyMakesNoBookmark();
    void resolvesFromSeveralThreads();
    void accessAlwaysSucceeds();

private:
    QTemporaryDir m_settings; // the settings file, and the bookmark key beside it
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString useSettingsIn(const QString &folder);
};

// Points the settings (and so the key file) into `folder`; answers the key file's path.
QString TestBookmark::useSettingsIn(const QString &folder)
{
    UserDefaults::resetForTesting(QDir(folder).filePath(QStringLiteral("settings.conf")));
    return QDir(folder).filePath(QStringLiteral("bookmark.key"));
}

void TestBookmark::initTestCase()
{
    QVERIFY(m_settings.isValid());
}

void TestBookmark::init()
{
    useSettingsIn(m_settings.path());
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
        "                'relativePath': d.get('relativePath'),\n"
        "                'sealLength': len(d['seal']) if type(d['seal']) is bytes else -1})\n"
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
             QJsonArray({"device", "inode", "path", "readOnly", "relativePath", "seal"}));
    QCOMPARE(rw.value(QStringLiteral("keys")).toArray(), QJsonArray({"device", "inode", "path", "readOnly", "seal"}));
    for (const QJsonObject &r : {ro, rw}) {
        QCOMPARE(r.value(QStringLiteral("path")).toString(), target);
        QVERIFY(r.value(QStringLiteral("sameDevice")).toBool());
        QVERIFY(r.value(QStringLiteral("sameInode")).toBool());
        QVERIFY(r.value(QStringLiteral("ints")).toBool());
        QCOMPARE(r.value(QStringLiteral("sealLength")).toInt(), 32);
    }
    QCOMPARE(ro.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(rw.value(QStringLiteral("readOnly")).toBool(), false);
    QCOMPARE(ro.value(QStringLiteral("relativePath")).toString(), QStringLiteral("in/f.bin"));
}

void TestBookmark::pythonSealedBookmarkResolves()
{
    // Python seals a bookmark with the key file's bytes (hmac, plistlib); our resolver accepts it, and the
    // same bookmark without its seal leads nowhere.
    const QString target = path(QStringLiteral("made by python \u00e9"));
    QVERIFY(writeFile(target));
    QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(target)).isNull()); // the key file exists from here on
    const QString sealedFile = path(QStringLiteral("sealed.plist"));
    const QString unsealedFile = path(QStringLiteral("unsealed.plist"));
    const QString code = QStringLiteral(
        "import hashlib, hmac, os, plistlib, sys\n"
        "target, key_file, sealed, unsealed = sys.argv[1:5]\n"
        "st = os.stat(target)\n"
        "key = open(key_file, 'rb').read()\n"
        "message = b'\\0'.join([target.encode(), str(st.st_dev).encode(), str(st.st_ino).encode(), b'1', b''])\n"
        "d = {'path': target, 'device': st.st_dev, 'inode': st.st_ino, 'readOnly': True}\n"
        "open(unsealed, 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"
        "d['seal'] = hmac.new(key, message, hashlib.sha256).digest()\n"
        "open(sealed, 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n");
    bool ok = false;
    const QByteArray output = runPython(code, {target, ZVBookmark::keyFilePath(), sealedFile, unsealedFile}, &ok);
    if (!ok && output.isNull())
        QSKIP("python3 is not available");
    QVERIFY(ok);
    QFile sealed(sealedFile);
    QFile unsealed(unsealedFile);
    QVERIFY(sealed.open(QIODevice::ReadOnly) && unsealed.open(QIODevice::ReadOnly));
    const QByteArray bm = sealed.readAll();

    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::urlForBookmark(unsealed.readAll(), &stale).isEmpty());
    QVERIFY(QFile::rename(target, path(QStringLiteral("renamed"))));
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), path(QStringLiteral("renamed")));
    QVERIFY(stale);
}

void TestBookmark::sealIsTheKeyedHashOfTheFields_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("relative");
    QTest::newRow("read-only, plain") << true << false;
    QTest::newRow("read-write, plain") << false << false;
    QTest::newRow("read-only, document-relative") << true << true;
    QTest::newRow("read-write, document-relative") << false << true;
}

void TestBookmark::sealIsTheKeyedHashOfTheFields()
{
    // Checked with Qt's own HMAC over the key file's bytes, apart from the OpenSSL one that makes it.
    QFETCH(bool, readOnly);
    QFETCH(bool, relative);
    QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));
    const QString target = path(QStringLiteral("sub/z\u00f6 file"));
    const QString doc = path(QStringLiteral("d.ombrelock"));
    QVERIFY(writeFile(target) && writeFile(doc));
    QByteArray bm;
    if (relative)
        bm = readOnly ? ZVBookmark::docBookmarkForURL_RO(fileUrl(target), fileUrl(doc))
                      : ZVBookmark::docBookmarkForURL_RW(fileUrl(target), fileUrl(doc));
    else
        bm = readOnly ? ZVBookmark::bookmarkForURL_RO(fileUrl(target)) : ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!bm.isNull());

    QFile keyFile(ZVBookmark::keyFilePath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    QCOMPARE(key.size(), 32);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    const QByteArray message = target.toUtf8() + '\0' + QByteArray::number(quint64(st.st_dev)) + '\0'
        + QByteArray::number(quint64(st.st_ino)) + '\0' + (readOnly ? "1" : "0") + '\0'
        + (relative ? QByteArray("sub/z\xc3\xb6 file") : QByteArray());
    const QVariantMap root = PropertyList::fromData(bm).toMap();
    QCOMPARE(root.value(QStringLiteral("seal")).typeId(), QMetaType::QByteArray);
    QCOMPARE(root.value(QStringLiteral("seal")).toByteArray(),
             QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256));
}

void TestBookmark::unsealedOrForeignResolvesToNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("no seal") << "remove seal";
    QTest::newRow("seal as text") << "seal as text";
    QTest::newRow("seal cut short") << "short seal";
    QTest::newRow("sealed by another user's key") << "other key";
    QTest::newRow("path changed after sealing") << "path";
    QTest::newRow("inode changed after sealing") << "inode";
    QTest::newRow("read-only flag changed") << "readOnly";
    QTest::newRow("read-only flag missing") << "remove readOnly";
    QTest::newRow("relative path added") << "relativePath";
}

void TestBookmark::unsealedOrForeignResolvesToNothing()
{
    QFETCH(QString, change);
    const QString target = path(QStringLiteral("mine"));
    const QString other = path(QStringLiteral("other"));
    const QString doc = path(QStringLiteral("d.ombrelock"));
    QVERIFY(writeFile(target) && writeFile(other) && writeFile(doc));

    QByteArray bm;
    if (change == "other key") {
        // Another user: another settings folder, so another key.
        QTemporaryDir elsewhere;
        useSettingsIn(elsewhere.path());
        bm = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
        useSettingsIn(m_settings.path());
    } else {
        bm = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
        QVariantMap root = PropertyList::fromData(bm).toMap();
        QVERIFY(root.contains(QStringLiteral("seal")));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(other).constData(), &st), 0);
        if (change == "remove seal")
            root.remove(QStringLiteral("seal"));
        else if (change == "seal as text")
            root.insert(QStringLiteral("seal"), QString::fromLatin1(root.value(QStringLiteral("seal")).toByteArray().toHex()));
        else if (change == "short seal")
            root.insert(QStringLiteral("seal"), root.value(QStringLiteral("seal")).toByteArray().left(16));
        else if (change == "path")
            root.insert(QStringLiteral("path"), other);
        else if (change == "inode")
            root.insert(QStringLiteral("inode"), PropertyList::unsignedVariant(quint64(st.st_ino)));
        else if (change == "readOnly")
            root.insert(QStringLiteral("readOnly"), true);
        else if (change == "remove readOnly")
            root.remove(QStringLiteral("readOnly"));
        else if (change == "relativePath")
            root.insert(QStringLiteral("relativePath"), QStringLiteral("other"));
        bm = PropertyList::toBinary(root);
    }
    QVERIFY(!bm.isNull());
    bool stale = true;
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::urlForDocBookmark(bm, fileUrl(doc), &stale).isEmpty());
    QVERIFY(!stale);
}

void TestBookmark::keyFileMadeOnceOwnerOnly()
{
    QTemporaryDir home;
    const QString keyPath = useSettingsIn(home.filePath(QStringLiteral("config/Morvane")));
    QCOMPARE(ZVBookmark::keyFilePath(), keyPath);
    QVERIFY(!QFile::exists(keyPath));
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    const QByteArray first = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!first.isNull());

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(32));
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    keyFile.close();
    QCOMPARE(QDir(QFileInfo(keyPath).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("bookmark.key")}); // no temporary file left behind

    // A later start (the settings opened afresh) keeps the key: old bookmarks still resolve.
    useSettingsIn(m_settings.path());
    useSettingsIn(QFileInfo(keyPath).absolutePath());
    QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(target)).isNull());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QCOMPARE(keyFile.readAll(), key);
    QCOMPARE(ZVBookmark::urlForBookmark(first, nullptr).toLocalFile(), target);
}

void TestBookmark::unusableKeyMakesNoBookmark_data()
{
    QTest::addColumn<QByteArray>("content"); // of the key file; null: a folder stands in its place
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("31 bytes") << QByteArray(31, 'k');
    QTest::newRow("33 bytes") << QByteArray(33, 'k');
    QTest::newRow("a folder") << QByteArray();
}

void TestBookmark::unusableKeyMakesNoBookmark()
{
    // A damaged key is neither used nor replaced: nothing is made, nothing resolves, the file stays.
    QFETCH(QByteArray, content);
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    const QByteArray madeBefore = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!madeBefore.isNull());

    QTemporaryDir damaged;
    const QString keyPath = useSettingsIn(damaged.path());
    QVERIFY(content.isNull() ? QDir().mkdir(keyPath) : writeFile(keyPath, content));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bookmark key .* cannot be used")));
    QVERIFY(ZVBookmark::bookmarkForURL_RW(fileUrl(target)).isNull());
    QVERIFY(ZVBookmark::docBookmarkForURL_RO(fileUrl(target), fileUrl(path(QStringLiteral("d")))).isNull());
    QVERIFY(ZVBookmark::urlForBookmark(madeBefore, nullptr).isEmpty());
    if (!content.isNull()) {
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QCOMPARE(keyFile.readAll(), content);
    }
    useSettingsIn(m_settings.path());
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
