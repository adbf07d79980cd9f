/*
 * Exercises the bookmark code: making sealed binary property-list bookmarks of local files and
 * folders, resolving them back to URLs with a stale flag, and the key file that seals them. Each
 * test works in a fresh temporary folder made by init. The settings, and with them the key file
 * beside them, point at one temporary folder for the whole run, unless a test moves them with
 * useSettingsIn and moves them back. The helpers in the anonymous namespace make files, read
 * inodes and birth times, save over files as editors do, run Python for cross-checks, and build
 * bookmarks that carry no birth time. Tests that need birth times or Python skip when the file
 * system or the interpreter cannot give them.
 */
#include "app/BookmarkKeyAlert.h"
#include "crypto/ZVBookmark.h"
#include "platform/Alert.h"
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

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only if the file opened, was emptied and took every byte; a write that stops short counts
// as failure. The default content is one byte, so a file made with it is never empty.
bool writeFile(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// The entry's own inode (a link is not followed); 0 when nothing is there.
quint64 inodeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// When the entry was created, in nanoseconds; none where the file system does not tell.
std::optional<qint64> birthTimeOf(const QString &path)
{
    // AT_SYMLINK_NOFOLLOW makes a link report its own birth, as inodeOf reports its own inode.
    struct statx stx {};
    // A successful call can still leave STATX_BTIME out of the returned mask when the file system
    // keeps no creation time, so the mask is checked as well as the return value.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0
        || (stx.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into one count: 12 s and 345 ns give 12 * 1000000000 +
    // 345 = 12000000345, the same form the Python scripts below build from coreutils' stat output.
    return qint64(stx.stx_btime.tv_sec) * 1000000000 + qint64(stx.stx_btime.tv_nsec);
}

// Saves a file as editors do: the new content goes to a new file, which is then renamed over the old one.
// File systems stamp birth times from a coarse clock (a few milliseconds a tick). In use, what replaces a
// listed file is born long after it; a test that makes both at once waits a few ticks between them.
void letTheClockTick()
{
    QThread::msleep(30);
}

bool saveOver(const QString &path, const QByteArray &content)
{
    // The temporary sibling sits in the same folder, so rename replaces the old name in one step;
    // the new inode exists before the old one is freed, so the replacement never takes the old
    // file's number.
    const QString fresh = path + QStringLiteral(".saving");
    return writeFile(fresh, content) && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

// Runs Python code with the arguments; its standard output, or a null QByteArray when Python is missing.
QByteArray runPython(const QString &code, const QStringList &args, bool *ok)
{
    *ok = false;
    // An environment variable may name another interpreter; otherwise python3 is looked up on the
    // PATH.
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON", QStringLiteral("python3"));
    QProcess p;
    p.start(python, QStringList{QStringLiteral("-c"), code} + args);
    // A process that does not start within ten seconds leaves ok false and yields a null array,
    // which callers read as Python being absent and skip on.
    if (!p.waitForStarted(10000))
        return QByteArray();
    // The script gets up to thirty seconds; success needs both a normal exit and exit code zero,
    // and on failure the script's standard error goes to the test log.
    p.waitForFinished(30000);
    *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning() << p.readAllStandardError();
    return p.readAllStandardOutput();
}

// A bookmark as made before birth times were recorded: the fields of the entry at `identityOf` (a link not
// followed, or followed when asked) under `path`, sealed with Qt's HMAC over the key file's bytes. Null when
// nothing is at `identityOf` or there is no key file yet.
QByteArray oldStyleBookmark(const QString &path, const QString &identityOf, bool followLink = false,
                            const QString &relativePath = QString())
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(identityOf);
    // followLink picks stat, so the recorded device and inode are those of whatever the link leads
    // to; otherwise lstat records the entry at the path itself, link or not.
    if ((followLink ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) != 0)
        return QByteArray();
    // Without the key file there is nothing to seal with, so callers first make any real bookmark
    // to have it created.
    QFile keyFile(ZVBookmark::keyFilePath());
    if (!keyFile.open(QIODevice::ReadOnly))
        return QByteArray();
    // For path /t/a, device 2049 and inode 12 with no relative path, the message is /t/a NUL 2049
    // NUL 12 NUL 1 NUL and nothing more: no birth time and no linked folders follow.
    const QByteArray message = path.toUtf8() + '\0' + QByteArray::number(quint64(st.st_dev)) + '\0'
        + QByteArray::number(quint64(st.st_ino)) + '\0' + '1' + '\0' + relativePath.toUtf8();
    // Device and inode go through unsignedVariant, as the bookmark code stores them; readOnly is
    // always true here, matching the '1' in the message.
    QVariantMap root{{QStringLiteral("path"), path},
                     {QStringLiteral("device"), PropertyList::unsignedVariant(quint64(st.st_dev))},
                     {QStringLiteral("inode"), PropertyList::unsignedVariant(quint64(st.st_ino))},
                     {QStringLiteral("readOnly"), true},
                     {QStringLiteral("seal"), QMessageAuthenticationCode::hash(message, keyFile.readAll(),
                                                                               QCryptographicHash::Sha256)}};
    // A null relative path stores no key; the sealed message ends the same way either way, since a
    // null QString gives no bytes.
    if (!relativePath.isNull())
        root.insert(QStringLiteral("relativePath"), relativePath);
    return PropertyList::toBinary(root);
}

} // namespace

// Each *_data slot fills the rows for the slot that follows it. init runs before each test, so
// every test starts from a fresh folder and the shared settings.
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
    void newFileWithTheOldInodeIsNotTheFile_data();
    void newFileWithTheOldInodeIsNotTheFile();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void bookmarkedLinkIsKept();
    void linkMatchedByInodeAloneIsNotFollowed_data();
    void linkMatchedByInodeAloneIsNotFollowed();
    void renewedWithBirthTime_data();
    void renewedWithBirthTime();
    void lookupReadsAFolderOncePerPass();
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
    void unusableKeyIsShownOnceAsAnAlert();
    void resolvesFromSeveralThreads();
    void accessAlwaysSucceeds();

private:
    QTemporaryDir m_settings; // the settings file, and the bookmark key beside it
    // Replaced in init, so the previous test's folder and everything left in it are removed when
    // its QTemporaryDir is destroyed.
    QScopedPointer<QTemporaryDir> m_dir;
    // Only valid after init has made m_dir; names may hold slashes, so path("a/b") is a/b inside
    // the test folder.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString useSettingsIn(const QString &folder);
};

// Points the settings (and so the key file) into `folder`; answers the key file's path.
QString TestBookmark::useSettingsIn(const QString &folder)
{
    // resetForTesting takes the settings file's path; the key path given back is its sibling
    // bookmark.key, which keyFileMadeOnceOwnerOnly checks against keyFilePath.
    UserDefaults::resetForTesting(QDir(folder).filePath(QStringLiteral("settings.conf")));
    return QDir(folder).filePath(QStringLiteral("bookmark.key"));
}

void TestBookmark::initTestCase()
{
    // The shared settings folder must exist for the whole run, since every test's key file lives
    // in it unless the test moves the settings.
    QVERIFY(m_settings.isValid());
}

void TestBookmark::init()
{
    // A test that moved the settings and failed before moving them back returns early, so the
    // settings are reset here and the next test seals with the shared key.
    useSettingsIn(m_settings.path());
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestBookmark::resolvesUnchangedFileAndFolder_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("readOnly");
    // All four combinations of file or folder and read-only or read-write go through the same
    // checks.
    QTest::newRow("file, read-only") << false << true;
    QTest::newRow("file, read-write") << false << false;
    QTest::newRow("folder, read-only") << true << true;
    QTest::newRow("folder, read-write") << true << false;
}

void TestBookmark::resolvesUnchangedFileAndFolder()
{
    QFETCH(bool, folder);
    QFETCH(bool, readOnly);
    // The space, the non-ASCII letter and the # in the name check that the path survives the round
    // trip through the URL and the bookmark unchanged.
    const QString target = path(QStringLiteral("target \u00e9 #1"));
    QVERIFY(folder ? QDir().mkdir(target) : writeFile(target));

    const QByteArray bm = readOnly ? ZVBookmark::bookmarkForURL_RO(fileUrl(target))
                                   : ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!bm.isEmpty());
    // bplist00 is the header of a binary property list, the form Python's plistlib reads in
    // readableByPythonPlistlib.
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
    // Fifty other files make the search for the renamed entry walk a folder that is not nearly
    // empty, so the match must come from identity, not from being the only file.
    for (int i = 0; i < 50; ++i) // a folder with other entries to look through
        QVERIFY(writeFile(path(QStringLiteral("other%1").arg(i))));
    const QByteArray bm = ZVBookmark::bookmarkForURL_RO(fileUrl(before));
    // Same device and inode under a new name: the resolver finds the entry by looking through its
    // folder and reports stale because the path differs from the recorded one.
    QVERIFY(QFile::rename(before, after));

    bool stale = false;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), after);
    QVERIFY(stale);
    // Staleness is reported afresh by each call, not remembered.
    const QByteArray renewed = ZVBookmark::bookmarkForURL_RW(fileUrl(after));
    // A fresh bookmark of the new name resolves to the same place with stale false, though the
    // same flag variable was true a moment ago.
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
    // Nothing is at the path and nothing in its folder has the recorded identity: an empty URL,
    // and stale is set to false rather than left at true.
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(!stale);

    // A removed folder, too (its own folder is then searched in vain).
    const QString folder = path(QStringLiteral("dir"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray fbm = ZVBookmark::bookmarkForURL_RW(fileUrl(folder));
    QVERIFY(QDir().rmdir(folder));
    // The parent folder is searched for the removed folder's inode and nothing matches.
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
    // The replacement now holds the path with a different inode: it is returned under the same
    // path but as stale, since it is not the entry that was bookmarked.
    QVERIFY(QFile::rename(path(QStringLiteral("doc.tmp")), target));

    bool stale = false;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(stale);
}

void TestBookmark::newFileWithTheOldInodeIsNotTheFile_data()
{
    // The file systems in use give a freed inode number to the next file made: the birth time tells them
    // apart. Each row skips where the file system did not hand the number on this time.
    QTest::addColumn<QString>("scenario");
    QTest::newRow("deleted, then another file made in its folder") << "delete and create";
    QTest::newRow("two files saved over one after the other") << "two saves";
    QTest::newRow("a folder deleted, then another made beside it") << "folder";
}

void TestBookmark::newFileWithTheOldInodeIsNotTheFile()
{
    QFETCH(QString, scenario);
    // Without birth times a reused inode cannot be told from the original, so the whole test skips
    // rather than passing by luck.
    if (!birthTimeOf(m_dir->path()))
        QSKIP("this file system gives no birth times");
    bool stale = true;
    ZVBookmarkLookup pass; // a pass over a list gives the same answers
    if (scenario == "two saves") {
        // An editor saves a.txt, then b.txt, whose new file gets a.txt's old number.
        const QString a = path(QStringLiteral("a.txt"));
        const QString b = path(QStringLiteral("b.txt"));
        QVERIFY(writeFile(a, "a") && writeFile(b, "b"));
        const QByteArray bmA = ZVBookmark::bookmarkForURL_RO(fileUrl(a));
        const QByteArray bmB = ZVBookmark::bookmarkForURL_RO(fileUrl(b));
        // a.txt's inode before the saves; after them the test goes on only if b.txt's new file
        // took this number.
        const quint64 inodeA = inodeOf(a);
        // The tick puts the saved files' birth times after those recorded in the bookmarks, so an
        // equal inode with a different birth can be told apart.
        letTheClockTick();
        QVERIFY(saveOver(a, "a, saved") && saveOver(b, "b, saved"));
        if (inodeOf(b) != inodeA)
            QSKIP("the file system gave the new file another inode");
        // a.txt now holds a new inode while b.txt holds a.txt's old one; because the birth time is
        // matched too, bmA is not led to b.txt and comes back at its own path, stale.
        QCOMPARE(ZVBookmark::urlForBookmark(bmA, &stale).toLocalFile(), a);
        QVERIFY(stale);
        QCOMPARE(pass.urlForBookmark(bmA, &stale).toLocalFile(), a);
        QVERIFY(stale);
        // b.txt's own recorded inode is gone, so its bookmark too lands on the entry now at its
        // path, stale.
        QCOMPARE(ZVBookmark::urlForBookmark(bmB, &stale).toLocalFile(), b);
        QVERIFY(stale);
        return;
    }
    const bool folder = scenario == "folder";
    const QString listed = path(QStringLiteral("listed"));
    const QString other = path(QStringLiteral("private"));
    QVERIFY(folder ? QDir().mkdir(listed) : writeFile(listed, "listed"));
    const QByteArray bm = folder ? ZVBookmark::bookmarkForURL_RW(fileUrl(listed))
                                 : ZVBookmark::bookmarkForURL_RO(fileUrl(listed));
    const quint64 inode = inodeOf(listed);
    letTheClockTick();
    QVERIFY(folder ? QDir().rmdir(listed) : QFile::remove(listed));
    // The new entry takes a different name, so a resolver matching on inode alone while searching
    // the folder would return this unrelated entry.
    QVERIFY(folder ? QDir().mkdir(other) : writeFile(other, "private"));
    if (inodeOf(other) != inode)
        QSKIP("the file system gave the new entry another inode");
    // The path is empty and the only entry with the old number was born later: nothing is
    // returned, and stale is false.
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(!stale);
    QVERIFY(pass.urlForBookmark(bm, &stale).isEmpty());
}

void TestBookmark::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("at a listed file") << false;
    QTest::newRow("at a destination folder") << true;
}

void TestBookmark::plantedLinkIsNotFollowed()
{
    // What was bookmarked goes; a link to something else is put at its path.
    QFETCH(bool, folder);
    const QString listed = path(QStringLiteral("listed"));
    const QString secret = path(QStringLiteral("elsewhere/secret"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("elsewhere"))));
    // Both the listed entry and the link's destination exist, as files or as folders according to
    // the row.
    QVERIFY(folder ? QDir().mkdir(listed) && QDir().mkdir(secret) : writeFile(listed) && writeFile(secret));
    const QByteArray bm = folder ? ZVBookmark::bookmarkForURL_RW(fileUrl(listed))
                                 : ZVBookmark::bookmarkForURL_RO(fileUrl(listed));
    // A document bookmark of the same entry must refuse the link in the same way.
    const QByteArray doc = ZVBookmark::docBookmarkForURL_RO(fileUrl(listed), fileUrl(path(QStringLiteral("d.doc"))));
    // The tick gives whatever later takes the listed path a later birth time than the one
    // recorded.
    letTheClockTick();
    QVERIFY(folder ? QDir().rmdir(listed) : QFile::remove(listed));
    // A link now sits at the bookmarked path, pointing outside what was chosen; followsLink tells
    // the caller whether the result would be reached through a link.
    QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(listed).constData()), 0);

    bool stale = true;
    bool followsLink = true;
    // Nothing comes back, stale is false, and followsLink is set to false even though it was true
    // before the call.
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale, &followsLink).isEmpty());
    QVERIFY(!stale);
    QVERIFY(!followsLink);
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(ZVBookmark::urlForDocBookmark(doc, fileUrl(path(QStringLiteral("d.doc"))), &stale).isEmpty());

    // Something that is not a link, put in its place, is taken as before (an editor's save).
    QVERIFY(QFile::remove(listed));
    QVERIFY(folder ? QDir().mkdir(listed) : writeFile(listed, "saved"));
    followsLink = true;
    // A regular replacement is handed back under the path as stale, and followsLink stays false
    // because nothing is reached through a link.
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale, &followsLink).toLocalFile(), listed);
    QVERIFY(stale);
    QVERIFY(!followsLink);
    QCOMPARE(ZVBookmark::urlForDocBookmark(doc, fileUrl(path(QStringLiteral("d.doc"))), &stale).toLocalFile(), listed);
}

void TestBookmark::bookmarkedLinkIsKept()
{
    // A link that the user chose is the entry: it keeps leading where it leads, also when its target is
    // saved over, and a run may follow it.
    const QString real = path(QStringLiteral("real.txt"));
    const QString link = path(QStringLiteral("link.txt"));
    QVERIFY(writeFile(real));
    // The link's target is relative, so it is taken from the link's own folder.
    QCOMPARE(::symlink("real.txt", QFile::encodeName(link).constData()), 0);
    const QByteArray viaLink = ZVBookmark::bookmarkForURL_RO(fileUrl(link));
    const QByteArray direct = ZVBookmark::bookmarkForURL_RO(fileUrl(real));
    // The bookmark stores the link's own inode, as lstat gives it, not the inode of the file it
    // leads to.
    QCOMPARE(PropertyList::fromData(viaLink).toMap().value(QStringLiteral("inode")).toULongLong(), inodeOf(link));

    bool stale = true;
    bool followsLink = false;
    // The link's bookmark reports followsLink true, so the caller knows that opening the URL goes
    // through a link; the bookmark of the real file reports false.
    QCOMPARE(ZVBookmark::urlForBookmark(viaLink, &stale, &followsLink).toLocalFile(), link);
    QVERIFY(!stale);
    QVERIFY(followsLink);
    QCOMPARE(ZVBookmark::urlForBookmark(direct, &stale, &followsLink).toLocalFile(), real);
    QVERIFY(!followsLink);

    // Saving over the target gives it a new inode, but the link itself is unchanged, so its
    // bookmark stays fresh.
    QVERIFY(saveOver(real, "saved"));
    QCOMPARE(ZVBookmark::urlForBookmark(viaLink, &stale, &followsLink).toLocalFile(), link);
    QVERIFY(!stale);
    QVERIFY(followsLink);

    // A link that leads nowhere is nothing to bookmark.
    QVERIFY(QFile::remove(real));
    // A dangling link gives a null bookmark rather than one for the link alone.
    QVERIFY(ZVBookmark::bookmarkForURL_RO(fileUrl(link)).isNull());
}

void TestBookmark::linkMatchedByInodeAloneIsNotFollowed_data()
{
    // A bookmark made before birth times were recorded, of an entry whose number a link (or what a link leads
    // to) got after it went: made here with that number, as inode reuse would leave it.
    QTest::addColumn<QString>("where");
    QTest::newRow("the link at the path has the number") << "link at path";
    QTest::newRow("the link at the path leads to what has it") << "target of link at path";
    QTest::newRow("a link beside the path has it") << "link beside";
    QTest::newRow("the link at the relative path has it") << "link at relative path";
}

void TestBookmark::linkMatchedByInodeAloneIsNotFollowed()
{
    QFETCH(QString, where);
    // Making any bookmark creates the key file, which oldStyleBookmark needs to seal with.
    QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(m_dir->path())).isNull()); // the key file exists from here on
    const QString listed = path(QStringLiteral("listed"));
    const QString secret = path(QStringLiteral("elsewhere/secret"));
    const QString doc = path(QStringLiteral("moved/d.ombrelock"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))) && QDir().mkpath(path(QStringLiteral("moved"))));
    QVERIFY(QDir().mkdir(secret) && writeFile(doc));
    QByteArray bm;
    if (where == "link at path" || where == "target of link at path") {
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(listed).constData()), 0);
        // In the second row stat follows the link, so the recorded number is the destination's
        // while the recorded path still names the link.
        bm = oldStyleBookmark(listed, listed, where != "link at path");
    } else if (where == "link beside") {
        const QString beside = path(QStringLiteral("renamed"));
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(beside).constData()), 0);
        // The recorded path names nothing, so the resolver searches its folder and meets the link
        // beside it with the recorded number.
        bm = oldStyleBookmark(listed, beside);
    } else {
        const QString moved = path(QStringLiteral("moved/listed"));
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(moved).constData()), 0);
        // The relative path is taken from the document's folder, moved/, where a link now carries
        // the recorded number.
        bm = oldStyleBookmark(listed, moved, false, QStringLiteral("listed"));
    }
    QVERIFY(!bm.isNull());

    bool stale = true;
    bool followsLink = true;
    // Without a birth time only the inode matches, and a link matched that way is refused in every
    // row, wherever it stands.
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale, &followsLink).isEmpty());
    QVERIFY(!stale);
    QVERIFY(!followsLink);
    // Resolving against the document in moved/, directly or through a fresh lookup object, refuses
    // it too, and no renewal is made for it.
    QVERIFY(ZVBookmark::urlForDocBookmark(bm, fileUrl(doc), &stale, &followsLink).isEmpty());
    QVERIFY(!followsLink);
    QVERIFY(ZVBookmarkLookup().urlForDocBookmark(bm, fileUrl(doc), &stale).isEmpty());
    QVERIFY(ZVBookmark::bookmarkRenewedWithBirthTime(bm).isNull());
}

void TestBookmark::renewedWithBirthTime_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("renewed");
    // Only an intact old bookmark whose entry still stands at its path with the recorded identity
    // gets a birth time; anything stale, missing, unsealed or already carrying one gets a null
    // result.
    QTest::newRow("old, in place") << "old" << true;
    QTest::newRow("old, document-relative, in place") << "old relative" << true;
    QTest::newRow("old, folder in place") << "old folder" << true;
    QTest::newRow("old, renamed in place (stale)") << "old renamed" << false;
    QTest::newRow("old, something else at the path (stale)") << "old replaced" << false;
    QTest::newRow("old, deleted") << "old deleted" << false;
    QTest::newRow("old, seal broken") << "old unsealed" << false;
    QTest::newRow("made with a birth time") << "new" << false;
}

void TestBookmark::renewedWithBirthTime()
{
    QFETCH(QString, kind);
    QFETCH(bool, renewed);
    const QString target = path(QStringLiteral("listed"));
    QVERIFY(kind == "old folder" ? QDir().mkdir(target) : writeFile(target));
    // The entry's real birth time; the renewal must carry exactly this value.
    const std::optional<qint64> born = birthTimeOf(target);
    if (!born)
        QSKIP("this file system gives no birth times");
    // Only the new kind is made by the bookmark code; for the old kinds bm is still null here, so
    // the key file is made first by bookmarking the folder, and then the old form is built.
    QByteArray bm = kind == "new" ? ZVBookmark::bookmarkForURL_RO(fileUrl(target)) : QByteArray();
    if (bm.isNull())
        QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(m_dir->path())).isNull()); // makes the key file
    if (kind != "new")
        bm = oldStyleBookmark(target, target, false, kind == "old relative" ? QStringLiteral("listed") : QString());
    QVERIFY(!bm.isNull());
    if (kind == "old renamed") {
        // Renamed: the entry is only found elsewhere, so the resolution is stale and no renewal is
        // given.
        QVERIFY(QFile::rename(target, path(QStringLiteral("renamed"))));
    } else if (kind == "old replaced") {
        // The tick keeps the replacement's birth later, and saveOver leaves a new inode at the
        // path.
        letTheClockTick();
        QVERIFY(saveOver(target, "saved"));
    } else if (kind == "old deleted") {
        QVERIFY(QFile::remove(target));
    } else if (kind == "old unsealed") {
        // Flipping readOnly to false after sealing breaks the seal, which covered '1'.
        QVariantMap root = PropertyList::fromData(bm).toMap();
        root.insert(QStringLiteral("readOnly"), false);
        bm = PropertyList::toBinary(root);
    }

    const QByteArray renewal = ZVBookmark::bookmarkRenewedWithBirthTime(bm);
    QCOMPARE(!renewal.isNull(), renewed);
    if (!renewed)
        return;
    // The same fields, and the birth time; sealed as any bookmark of today (read by plain HMAC).
    QVariantMap before = PropertyList::fromData(bm).toMap();
    QVariantMap after = PropertyList::fromData(renewal).toMap();
    QCOMPARE(after.value(QStringLiteral("birthTime")).toLongLong(), *born);
    // Every field of the old bookmark is carried over unchanged; an absent relativePath compares
    // as two invalid variants.
    for (const QString &key : {QStringLiteral("path"), QStringLiteral("device"), QStringLiteral("inode"),
                               QStringLiteral("readOnly"), QStringLiteral("relativePath")})
        QCOMPARE(after.value(key), before.value(key));
    QFile keyFile(ZVBookmark::keyFilePath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The renewal's message is the old one with NUL and the birth time appended, with listed
    // before it in the relative row; nothing about linked folders follows in this message.
    const QByteArray message = target.toUtf8() + '\0' + QByteArray::number(after.value("device").toULongLong())
        + '\0' + QByteArray::number(after.value("inode").toULongLong()) + '\0' + '1' + '\0'
        + (kind == "old relative" ? QByteArray("listed") : QByteArray()) + '\0' + QByteArray::number(*born);
    QCOMPARE(after.value(QStringLiteral("seal")).toByteArray(),
             QMessageAuthenticationCode::hash(message, keyFile.readAll(), QCryptographicHash::Sha256));
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(renewal, &stale).toLocalFile(), target);
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::bookmarkRenewedWithBirthTime(renewal).isNull()); // once is enough
}

void TestBookmark::lookupReadsAFolderOncePerPass()
{
    // Every entry of a folder renamed in place is found in one pass; an entry renamed again after the pass
    // read the folder is not handed back under a name it no longer has.
    QList<QByteArray> bookmarks;
    // Each file is bookmarked as f<i> and at once renamed to g<i>, so all ten must be found by
    // searching the same folder.
    for (int i = 0; i < 10; ++i) {
        QVERIFY(writeFile(path(QStringLiteral("f%1").arg(i))));
        bookmarks.append(ZVBookmark::bookmarkForURL_RO(fileUrl(path(QStringLiteral("f%1").arg(i)))));
        QVERIFY(QFile::rename(path(QStringLiteral("f%1").arg(i)), path(QStringLiteral("g%1").arg(i))));
    }
    ZVBookmarkLookup pass;
    bool stale = false;
    // Nine are resolved through one pass, which reads the folder once and answers the later
    // lookups from what it read.
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(pass.urlForBookmark(bookmarks.at(i), &stale).toLocalFile(), path(QStringLiteral("g%1").arg(i)));
        QVERIFY(stale);
    }
    // g9 becomes h9 after the pass read the folder: what the pass read still holds g9, but a name
    // that no longer exists is not handed back, so it yields nothing.
    QVERIFY(QFile::rename(path(QStringLiteral("g9")), path(QStringLiteral("h9"))));
    QVERIFY(pass.urlForBookmark(bookmarks.at(9), &stale).isEmpty());
    // A new lookup object reads the folder afresh and finds h9.
    QCOMPARE(ZVBookmarkLookup().urlForBookmark(bookmarks.at(9), &stale).toLocalFile(), path(QStringLiteral("h9")));
}

void TestBookmark::makingFails_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("empty URL") << QUrl();
    QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.org/file.txt"));
    // A path under a folder that does not exist, so nothing can be stat'ed there.
    QTest::newRow("nothing at the path") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/ombrelock/x"));
}

void TestBookmark::makingFails()
{
    QFETCH(QUrl, url);
    QVERIFY(ZVBookmark::bookmarkForURL_RO(url).isNull());
    QVERIFY(ZVBookmark::bookmarkForURL_RW(url).isNull());
    // Every maker, plain or document-relative, read-only or read-write, gives a null array for the
    // same bad URLs; the empty document URL in the last call does not change that.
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
    // stale is set to true before each call to show that a failure clears it rather than leaving
    // it untouched.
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

    // A document bookmark of a file and one of a folder, both under the document's folder, plus a
    // plain bookmark of the same file for comparison.
    const QByteArray ro = ZVBookmark::docBookmarkForURL_RO(fileUrl(data), fileUrl(doc));
    const QByteArray rw = ZVBookmark::docBookmarkForURL_RW(fileUrl(project + QStringLiteral("/in")), fileUrl(doc));
    const QByteArray plain = ZVBookmark::bookmarkForURL_RO(fileUrl(data));
    QVERIFY(!ro.isNull() && !rw.isNull());

    bool stale = true;
    // Nothing has moved yet, so the document bookmark resolves by its path and is fresh.
    QCOMPARE(ZVBookmark::urlForDocBookmark(ro, fileUrl(doc), &stale).toLocalFile(), data);
    QVERIFY(!stale);

    QVERIFY(QDir().mkdir(path(QStringLiteral("elsewhere"))));
    const QString moved = path(QStringLiteral("elsewhere/project2"));
    // The whole project folder, document included, moves into another folder, so every recorded
    // absolute path is gone.
    QVERIFY(QDir().rename(project, moved));
    const QUrl movedDoc = fileUrl(moved + QStringLiteral("/d.doc"));

    // The relative path in/data.bin is joined to the moved document's folder; the result is stale
    // because it differs from the recorded path.
    QCOMPARE(ZVBookmark::urlForDocBookmark(ro, movedDoc, &stale).toLocalFile(), moved + QStringLiteral("/in/data.bin"));
    QVERIFY(stale);
    stale = false;
    QCOMPARE(ZVBookmark::urlForDocBookmark(rw, movedDoc, &stale).toLocalFile(), moved + QStringLiteral("/in"));
    QVERIFY(stale);
    // Without the document, neither these nor a plain bookmark find it.
    QVERIFY(ZVBookmark::urlForBookmark(ro, &stale).isEmpty());
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::urlForBookmark(plain, &stale).isEmpty());
    // An empty document URL leaves only the absolute path, which no longer leads anywhere.
    QVERIFY(ZVBookmark::urlForDocBookmark(ro, QUrl(), &stale).isEmpty());
}

void TestBookmark::documentRelativePrefersRenameInPlace()
{
    // A file renamed in its folder is found by its identity before the relative path is tried.
    const QString doc = path(QStringLiteral("d.doc"));
    QVERIFY(writeFile(doc));
    QVERIFY(writeFile(path(QStringLiteral("a.txt"))));
    // a.txt sits next to the document, so its relative path is just a.txt.
    const QByteArray bm = ZVBookmark::docBookmarkForURL_RO(fileUrl(path(QStringLiteral("a.txt"))), fileUrl(doc));
    QVERIFY(QFile::rename(path(QStringLiteral("a.txt")), path(QStringLiteral("b.txt"))));
    bool stale = false;
    // After the rename the relative path names nothing, but the identity search of the folder
    // finds b.txt, returned as stale.
    QCOMPARE(ZVBookmark::urlForDocBookmark(bm, fileUrl(doc), &stale).toLocalFile(), path(QStringLiteral("b.txt")));
    QVERIFY(stale);
}

void TestBookmark::docBookmarkWithoutDocumentIsPlain()
{
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    const QByteArray bm = ZVBookmark::docBookmarkForURL_RW(fileUrl(target), QUrl());
    QVERIFY(!bm.isNull());
    // An empty document URL stores no relative path; searching the raw bytes works because a
    // binary property list keeps its key names as plain text.
    QVERIFY(!bm.contains("relativePath"));
    bool stale = true;
    QCOMPARE(ZVBookmark::urlForBookmark(bm, &stale).toLocalFile(), target);
    QVERIFY(!stale);
}

void TestBookmark::readableByPythonPlistlib()
{
    // The target sits in a subfolder, so the read-only document bookmark records in/f.bin relative
    // to d.doc.
    const QString target = path(QStringLiteral("in/f.bin"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("in"))));
    QVERIFY(writeFile(target));
    const QString doc = path(QStringLiteral("d.doc"));
    QVERIFY(writeFile(doc));
    const QString roFile = path(QStringLiteral("ro.plist"));
    const QString rwFile = path(QStringLiteral("rw.plist"));
    QVERIFY(writeFile(roFile, ZVBookmark::docBookmarkForURL_RO(fileUrl(target), fileUrl(doc))));
    QVERIFY(writeFile(rwFile, ZVBookmark::bookmarkForURL_RW(fileUrl(target))));

    // The birth time comes from coreutils' stat, the seal from Python's hmac over the fields as read.
    const QString code = QStringLiteral(
        "import hashlib, hmac, json, os, plistlib, subprocess, sys\n"
        "def born(path):\n"
        "    text = subprocess.run(['stat', '-c', '%.9W', path], capture_output=True, text=True,\n"
        "                          check=True).stdout.strip()\n"
        "    seconds, _, fraction = text.partition('.')\n"
        "    if not seconds.lstrip('-').isdigit() or int(seconds) == 0:\n"
        "        return None\n"
        "    return int(seconds) * 10**9 + int(fraction.ljust(9, '0')[:9] or 0)\n"
        "key = open(sys.argv[3], 'rb').read()\n"
        "out = []\n"
        "for name in sys.argv[1:3]:\n"
        "    with open(name, 'rb') as f:\n"
        "        data = f.read()\n"
        "    assert data.startswith(b'bplist00')\n"
        "    d = plistlib.loads(data, fmt=plistlib.FMT_BINARY)\n"
        "    st = os.stat(d['path'])\n"
        "    fields = [d['path'].encode(), str(d['device']).encode(), str(d['inode']).encode(),\n"
        "              b'1' if d['readOnly'] else b'0', d.get('relativePath', '').encode()]\n"
        "    if 'birthTime' in d:\n"
        "        fields.append(str(d['birthTime']).encode())\n"
        "    if 'linkedFolders' in d:\n"
        "        fields += [b'linkedFolders'] + [f.encode() for f in d['linkedFolders']]\n"
        "    seal = hmac.new(key, b'\\0'.join(fields), hashlib.sha256).digest()\n"
        "    out.append({'keys': sorted(d.keys()), 'path': d['path'], 'readOnly': d['readOnly'],\n"
        "                'sameDevice': d['device'] == st.st_dev, 'sameInode': d['inode'] == st.st_ino,\n"
        "                'ints': type(d['device']) is int and type(d['inode']) is int,\n"
        "                'sameBirth': d.get('birthTime') == born(d['path']),\n"
        "                'birthKnown': born(d['path']) is not None,\n"
        "                'relativePath': d.get('relativePath'),\n"
        "                'linkedFolders': d.get('linkedFolders'),\n"
        "                'sealLength': len(d['seal']) if type(d['seal']) is bytes else -1,\n"
        "                'sealMatches': type(d['seal']) is bytes and hmac.compare_digest(seal, d['seal'])})\n"
        "print(json.dumps(out))\n");
    bool ok = false;
    // The script reads both bookmarks and the key, rebuilds each seal from the fields as plistlib
    // decoded them, and prints a JSON list in argument order, so the read-only result comes first;
    // a stat birth of 12.5 is padded to 12500000000 ns, and 0 seconds means unknown.
    const QByteArray output = runPython(code, {roFile, rwFile, ZVBookmark::keyFilePath()}, &ok);
    // Only a failed run that also gave a null output counts as Python being absent; a script that
    // ran and failed reaches the next check and fails the test.
    if (!ok && output.isNull())
        QSKIP("python3 is not available");
    QVERIFY(ok);
    const QJsonArray results = QJsonDocument::fromJson(output).array();
    QCOMPARE(results.size(), 2);
    const QJsonObject ro = results.at(0).toObject();
    const QJsonObject rw = results.at(1).toObject();
    // Python's sorted key lists: both bookmarks carry linkedFolders, and only the document
    // bookmark carries relativePath.
    QJsonArray roKeys({"device", "inode", "linkedFolders", "path", "readOnly", "relativePath", "seal"});
    QJsonArray rwKeys({"device", "inode", "linkedFolders", "path", "readOnly", "seal"});
    // birthTime sorts before every other key, so where the file system gives birth times it goes
    // at the front of both lists.
    if (ro.value(QStringLiteral("birthKnown")).toBool()) {
        roKeys.prepend(QStringLiteral("birthTime"));
        rwKeys.prepend(QStringLiteral("birthTime"));
    }
    QCOMPARE(ro.value(QStringLiteral("keys")).toArray(), roKeys);
    QCOMPARE(rw.value(QStringLiteral("keys")).toArray(), rwKeys);
    for (const QJsonObject &r : {ro, rw}) {
        QCOMPARE(r.value(QStringLiteral("path")).toString(), target);
        QVERIFY(r.value(QStringLiteral("sameDevice")).toBool());
        QVERIFY(r.value(QStringLiteral("sameInode")).toBool());
        QVERIFY(r.value(QStringLiteral("sameBirth")).toBool());
        QVERIFY(r.value(QStringLiteral("ints")).toBool());
        // A SHA-256 HMAC is 32 bytes, and it must be stored as data rather than text.
        QCOMPARE(r.value(QStringLiteral("sealLength")).toInt(), 32);
        QVERIFY(r.value(QStringLiteral("sealMatches")).toBool());
    }
    QCOMPARE(ro.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(rw.value(QStringLiteral("readOnly")).toBool(), false);
    QCOMPARE(ro.value(QStringLiteral("relativePath")).toString(), QStringLiteral("in/f.bin"));
}

void TestBookmark::pythonSealedBookmarkResolves()
{
    // Python seals bookmarks with the key file's bytes (hmac, plistlib): one as made before birth times were
    // recorded, one with the birth time that coreutils' stat gives, one with another birth time. Our
    // resolver accepts the first two as the file; the third, under its path, only as something else that
    // now stands there; the same bookmark without its seal leads nowhere.
    const QString target = path(QStringLiteral("made by python \u00e9"));
    QVERIFY(writeFile(target));
    // This first bookmark is made only to create the key file the script seals with.
    QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(target)).isNull()); // the key file exists from here on
    const QString prefix = path(QStringLiteral("bm-"));
    const QString code = QStringLiteral(
        "import hashlib, hmac, os, plistlib, subprocess, sys\n"
        "target, key_file, prefix = sys.argv[1:4]\n"
        "st = os.stat(target)\n"
        "key = open(key_file, 'rb').read()\n"
        "text = subprocess.run(['stat', '-c', '%.9W', target], capture_output=True, text=True,\n"
        "                      check=True).stdout.strip()\n"
        "seconds, _, fraction = text.partition('.')\n"
        "born = int(seconds) * 10**9 + int(fraction.ljust(9, '0')[:9] or 0) if seconds.isdigit() and int(seconds) else None\n"
        "fields = [target.encode(), str(st.st_dev).encode(), str(st.st_ino).encode(), b'1', b'']\n"
        "d = {'path': target, 'device': st.st_dev, 'inode': st.st_ino, 'readOnly': True}\n"
        "open(prefix + 'unsealed', 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"
        "def write(name, extra, birth):\n"
        "    e = dict(d)\n"
        "    if birth is not None:\n"
        "        e['birthTime'] = birth\n"
        "    e['seal'] = hmac.new(key, b'\\0'.join(fields + extra), hashlib.sha256).digest()\n"
        "    open(prefix + name, 'wb').write(plistlib.dumps(e, fmt=plistlib.FMT_BINARY))\n"
        "write('old', [], None)\n"
        "if born is not None:\n"
        "    write('born', [str(born).encode()], born)\n"
        "    write('other', [str(born + 1).encode()], born + 1)\n");
    bool ok = false;
    // The script writes files beside the target: unsealed and old always, and born and other only
    // where stat gives a birth time, other's birth being one nanosecond later.
    const QByteArray output = runPython(code, {target, ZVBookmark::keyFilePath(), prefix}, &ok);
    if (!ok && output.isNull())
        QSKIP("python3 is not available");
    QVERIFY(ok);
    const auto read = [&prefix](const char *name) {
        QFile f(prefix + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray old = read("old");
    const QByteArray born = read("born");
    const QByteArray other = read("other");
    QVERIFY(!old.isEmpty());
    // born exists exactly when this file system reports a birth time for the target.
    QCOMPARE(born.isEmpty(), !birthTimeOf(target).has_value());

    bool stale = true;
    // The Python-made old bookmark, with no birth time, is accepted as the file itself.
    QCOMPARE(ZVBookmark::urlForBookmark(old, &stale).toLocalFile(), target);
    QVERIFY(!stale);
    // Without a seal the same fields lead nowhere.
    QVERIFY(ZVBookmark::urlForBookmark(read("unsealed"), &stale).isEmpty());
    if (!born.isEmpty()) {
        QCOMPARE(ZVBookmark::urlForBookmark(born, &stale).toLocalFile(), target);
        QVERIFY(!stale);
        // other matches path and inode but not birth, so it is taken as something else now
        // standing at the path: found, but stale.
        QCOMPARE(ZVBookmark::urlForBookmark(other, &stale).toLocalFile(), target);
        QVERIFY(stale);
    }
    QVERIFY(QFile::rename(target, path(QStringLiteral("renamed"))));
    // After the rename, old and born are found in the folder by identity, stale; other's birth
    // matches nothing there, so away from its path it is not returned.
    QCOMPARE(ZVBookmark::urlForBookmark(old, &stale).toLocalFile(), path(QStringLiteral("renamed")));
    QVERIFY(stale);
    if (!born.isEmpty()) {
        QCOMPARE(ZVBookmark::urlForBookmark(born, &stale).toLocalFile(), path(QStringLiteral("renamed")));
        QVERIFY(stale);
        QVERIFY(ZVBookmark::urlForBookmark(other, &stale).isEmpty());
    }
}

void TestBookmark::sealIsTheKeyedHashOfTheFields_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("read-only, plain") << true << false << false;
    QTest::newRow("read-write, plain") << false << false << false;
    QTest::newRow("read-only, document-relative") << true << true << false;
    QTest::newRow("read-write, document-relative") << false << true << false;
    // The linked-folder rows reach the file through linked, a link to sub, so the link's path must
    // enter the sealed message.
    QTest::newRow("read-only, through a linked folder") << true << false << true;
    QTest::newRow("read-write, document-relative, through a linked folder") << false << true << true;
}

void TestBookmark::sealIsTheKeyedHashOfTheFields()
{
    // Checked with Qt's own HMAC over the key file's bytes, apart from the OpenSSL one that makes it.
    QFETCH(bool, readOnly);
    QFETCH(bool, relative);
    QFETCH(bool, throughLink);
    QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));
    const QString linked = path(QStringLiteral("linked"));
    // QFile::link makes a symbolic link here, so linked/zö file and sub/zö file are the same file.
    QVERIFY(QFile::link(path(QStringLiteral("sub")), linked));
    const QString target = path(throughLink ? QStringLiteral("linked/z\u00f6 file") : QStringLiteral("sub/z\u00f6 file"));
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
    // A 32-byte key, as keyFileMadeOnceOwnerOnly also checks.
    QCOMPARE(key.size(), 32);
    struct stat st {};
    // stat follows the link, so device and inode are those of the file itself in both kinds of
    // row.
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The flag is written as 1 or 0, and for a document row the path relative to the document's
    // folder follows as UTF-8 bytes.
    QByteArray message = target.toUtf8() + '\0' + QByteArray::number(quint64(st.st_dev)) + '\0'
        + QByteArray::number(quint64(st.st_ino)) + '\0' + (readOnly ? "1" : "0") + '\0'
        + (relative ? (throughLink ? QByteArray("linked/z\xc3\xb6 file") : QByteArray("sub/z\xc3\xb6 file"))
                    : QByteArray());
    const std::optional<qint64> born = birthTimeOf(target);
    if (born)
        message += QByteArray(1, '\0') + QByteArray::number(*born);
    // Every current bookmark ends its message with a NUL and the word linkedFolders, 14 bytes with
    // the NUL, then each linked folder after its own NUL: here only linked, and only in the link
    // rows.
    message += QByteArray("\0linkedFolders", 14);
    if (throughLink)
        message += '\0' + linked.toUtf8();
    const QVariantMap root = PropertyList::fromData(bm).toMap();
    // birthTime is stored exactly when the file system gives one, matching whether it went into
    // the message.
    QCOMPARE(root.contains(QStringLiteral("birthTime")), born.has_value());
    // The seal must be stored as data, not as text.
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
    // The sealed message joins the fields with NUL bytes: the birth time, moved behind a NUL into the
    // relative path, makes the same message.
    QTest::newRow("birth time moved into the relative path") << "birthTime into relativePath";
    // A relative path holding a NUL is refused even when its seal is genuine.
    QTest::newRow("relative path holding a NUL, sealed") << "NUL in relativePath";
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
        // Back to the shared key before resolving, so the bookmark is checked against a key that
        // did not seal it.
        useSettingsIn(m_settings.path());
    } else {
        bm = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
        QVariantMap root = PropertyList::fromData(bm).toMap();
        QVERIFY(root.contains(QStringLiteral("seal")));
        struct stat st {};
        // The other file's inode, used only by the inode row, so the altered number belongs to a
        // real entry.
        QCOMPARE(::stat(QFile::encodeName(other).constData(), &st), 0);
        // Each row alters one thing after sealing; the bookmark is read-write and was sealed with
        // 0, so setting readOnly to true breaks the seal.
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
        // The seal still verifies after this move, so it is not the seal that must refuse this
        // bookmark.
        if (change == "birthTime into relativePath") {
            if (!root.contains(QStringLiteral("birthTime")))
                QSKIP("this file system gives no birth times");
            const QString birthTime = QString::number(root.take(QStringLiteral("birthTime")).toLongLong());
            root.insert(QStringLiteral("relativePath"), QChar(0) + birthTime);
        } else if (change == "NUL in relativePath") {
            // Sealed by the key's holder as the seal is computed: still refused.
            QFile keyFile(ZVBookmark::keyFilePath());
            QVERIFY(keyFile.open(QIODevice::ReadOnly));
            const QString relative = QStringLiteral("mine") + QChar(0) + QStringLiteral("x");
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            // The message is built as the sealer builds it, with the flag 0 of a read-write
            // bookmark and the relative path that holds the NUL.
            const QByteArray message = target.toUtf8() + '\0' + QByteArray::number(quint64(st.st_dev)) + '\0'
                + QByteArray::number(quint64(st.st_ino)) + '\0' + "0" + '\0' + relative.toUtf8();
            root = QVariantMap{{QStringLiteral("path"), target},
                               {QStringLiteral("device"), PropertyList::unsignedVariant(quint64(st.st_dev))},
                               {QStringLiteral("inode"), PropertyList::unsignedVariant(quint64(st.st_ino))},
                               {QStringLiteral("readOnly"), false},
                               {QStringLiteral("relativePath"), relative},
                               {QStringLiteral("seal"),
                                QMessageAuthenticationCode::hash(message, keyFile.readAll(), QCryptographicHash::Sha256)}};
        }
        bm = PropertyList::toBinary(root);
    }
    QVERIFY(!bm.isNull());
    bool stale = true;
    // Every change gives nothing, with stale false, both plainly and against a document.
    QVERIFY(ZVBookmark::urlForBookmark(bm, &stale).isEmpty());
    QVERIFY(!stale);
    QVERIFY(ZVBookmark::urlForDocBookmark(bm, fileUrl(doc), &stale).isEmpty());
    QVERIFY(!stale);
}

void TestBookmark::keyFileMadeOnceOwnerOnly()
{
    QTemporaryDir home;
    // A settings folder nested inside a new temporary folder, which the test never creates; the
    // key must still end up there.
    const QString keyPath = useSettingsIn(home.filePath(QStringLiteral("config/Morvane")));
    QCOMPARE(ZVBookmark::keyFilePath(), keyPath);
    // No key yet: the first bookmark made below creates it.
    QVERIFY(!QFile::exists(keyPath));
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    const QByteArray first = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!first.isNull());

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // Only the owner may read and write the key, with no other permission bits set, and it holds
    // 32 bytes.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(32));
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    keyFile.close();
    // The only file left in the folder is the key, so whatever was written on the way to it is
    // gone.
    QCOMPARE(QDir(QFileInfo(keyPath).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("bookmark.key")}); // no temporary file left behind

    // A later start (the settings opened afresh) keeps the key: old bookmarks still resolve.
    useSettingsIn(m_settings.path());
    useSettingsIn(QFileInfo(keyPath).absolutePath());
    QVERIFY(!ZVBookmark::bookmarkForURL_RO(fileUrl(target)).isNull());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QCOMPARE(keyFile.readAll(), key);
    // The bookmark made before the switch still resolves, so the key bytes are unchanged.
    QCOMPARE(ZVBookmark::urlForBookmark(first, nullptr).toLocalFile(), target);
}

void TestBookmark::unusableKeyMakesNoBookmark_data()
{
    QTest::addColumn<QString>("state");       // of the key file
    QTest::addColumn<QString>("problem");     // what the handler is told is wrong
    QTest::addColumn<int>("remedy");
    const QString shared = QStringLiteral("is readable or writable by other users");
    const QString notRegular = QStringLiteral("is not a regular file");
    // The remedy travels through the table as an int, the column's type.
    const int makePrivate = int(ZVBookmark::KeyRemedy::MakePrivate);
    const int remove = int(ZVBookmark::KeyRemedy::Delete);
    QTest::newRow("readable by its group") << "mode 0640" << shared << makePrivate;
    QTest::newRow("readable by others") << "mode 0604" << shared << makePrivate;
    QTest::newRow("writable by its group") << "mode 0620" << shared << makePrivate;
    QTest::newRow("owned by another user") << "owner nobody" << "is owned by another user" << remove;
    QTest::newRow("empty") << "size 0" << "is damaged: it holds 0 bytes instead of 32" << remove;
    QTest::newRow("31 bytes") << "size 31" << "is damaged: it holds 31 bytes instead of 32" << remove;
    QTest::newRow("33 bytes") << "size 33" << "is damaged: it holds 33 bytes instead of 32" << remove;
    QTest::newRow("a folder") << "folder" << notRegular << remove;
    QTest::newRow("a named pipe") << "fifo" << notRegular << remove;
    QTest::newRow("a link to a good key") << "link" << notRegular << remove;
}

void TestBookmark::unusableKeyMakesNoBookmark()
{
    // A key that is not this user's alone, or not a key, is neither used nor replaced: nothing is made,
    // nothing resolves, the file stays, and the handler is told once what is wrong.
    QFETCH(QString, state);
    QFETCH(QString, problem);
    QFETCH(int, remedy);
    // chown to another owner needs root.
    if (state == "owner nobody" && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));
    // Sealed with the shared key before the settings move, so it can later show that an unusable
    // key also stops resolving.
    const QByteArray madeBefore = ZVBookmark::bookmarkForURL_RW(fileUrl(target));
    QVERIFY(!madeBefore.isNull());

    QTemporaryDir damaged;
    const QString keyPath = useSettingsIn(damaged.path());
    const QByteArray native = QFile::encodeName(keyPath);
    QByteArray content(32, 'k');
    // For size rows the number after "size " is the byte count, so size 31 writes 31 bytes of 'k'.
    if (state.startsWith("size "))
        content = QByteArray(state.mid(5).toInt(), 'k');
    if (state == "folder") {
        QVERIFY(QDir().mkdir(keyPath));
    } else if (state == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (state == "link") {
        const QString good = damaged.filePath(QStringLiteral("good.key"));
        QVERIFY(writeFile(good, content));
        // good.key itself is private and the right size; only the link in front of it makes the
        // key unusable, so the key path must not be followed through a link.
        QCOMPARE(::chmod(QFile::encodeName(good).constData(), 0600), 0);
        QCOMPARE(::symlink("good.key", native.constData()), 0);
    } else {
        QVERIFY(writeFile(keyPath, content));
        // Mode rows read the octal digits after "mode ", so mode 0640 gives 0640; the other rows
        // keep 0600 so only their own fault is present.
        QCOMPARE(::chmod(native.constData(), state.startsWith("mode ") ? mode_t(state.mid(5).toUInt(nullptr, 8)) : 0600), 0);
        // Hands the key to a uid and gid other than root's, the only user this row runs as.
        if (state == "owner nobody")
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    }

    QStringList told;
    // The handler records the key path, the description and the remedy; three calls that each meet
    // the bad key must add exactly one triple.
    ZVBookmark::setKeyProblemHandler([&told](const QString &where, const ZVBookmark::KeyProblem &what) {
        told << where << what.description << QString::number(int(what.remedy));
    });
    // One warning is expected for the unusable key.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bookmark key .* cannot be used")));
    QVERIFY(ZVBookmark::bookmarkForURL_RW(fileUrl(target)).isNull());
    QVERIFY(ZVBookmark::docBookmarkForURL_RO(fileUrl(target), fileUrl(path(QStringLiteral("d")))).isNull());
    // The bookmark sealed earlier with a good key resolves to nothing while the key in use is
    // unusable.
    QVERIFY(ZVBookmark::urlForBookmark(madeBefore, nullptr).isEmpty());
    // Cleared before the checks, so a failing comparison does not leave the handler writing into
    // this test's list.
    ZVBookmark::setKeyProblemHandler({});
    QCOMPARE(told, QStringList({keyPath, problem, QString::number(remedy)}));
    // A folder or a pipe cannot be read back as content; every other state is read, through the
    // link where there is one, and must still hold its bytes.
    if (state != "folder" && state != "fifo") {
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QCOMPARE(keyFile.readAll(), content);
    }

    // Made private again, the key is taken up at once.
    if (remedy == int(ZVBookmark::KeyRemedy::MakePrivate)) {
        // Nothing remembered the failure: once private, the same file is used on the very next
        // call.
        QCOMPARE(::chmod(native.constData(), 0600), 0);
        QVERIFY(!ZVBookmark::bookmarkForURL_RW(fileUrl(target)).isNull());
    }
    useSettingsIn(m_settings.path());
}

void TestBookmark::unusableKeyIsShownOnceAsAnAlert()
{
    // In the application, the first key problem of a launch is shown in a modal alert from the event loop,
    // with the file, what is wrong and what to do; later ones are not shown again.
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    // With the responder above answering every alert with its first button and the record emptied,
    // alerts can be counted without a window waiting for a user.
    Alert::clearRecorded();
    // install hooks the alert to key problems; the key problem handler is cleared at the end of
    // the test.
    BookmarkKeyAlert::install();
    const QString target = path(QStringLiteral("t"));
    QVERIFY(writeFile(target));

    QTemporaryDir shared;
    const QString keyPath = useSettingsIn(shared.path());
    QVERIFY(writeFile(keyPath, QByteArray(32, 'k')));
    QCOMPARE(::chmod(QFile::encodeName(keyPath).constData(), 0640), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bookmark key .* cannot be used")));
    QVERIFY(ZVBookmark::bookmarkForURL_RW(fileUrl(target)).isNull());
    QVERIFY(ZVBookmark::bookmarkForURL_RO(fileUrl(target)).isNull());
    QVERIFY(Alert::recordedAlerts().isEmpty()); // not in the middle of the work that came upon it
    // QTRY_COMPARE spins the event loop until the posted alert appears, up to its default timeout.
    QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    const AlertRecord alert = Alert::recordedAlerts().constFirst();
    QCOMPARE(alert.messageText, QStringLiteral("Your bookmark key cannot be used"));
    // The informative text names the file in curly quotes, what is wrong, the chmod command that
    // makes it private, and the alternative of deleting it.
    QVERIFY(alert.informativeText.startsWith(
        QStringLiteral("The file \u201c%1\u201d is readable or writable by other users.").arg(keyPath)));
    QVERIFY(alert.informativeText.contains(QStringLiteral("\u201cchmod 600 %1\u201d").arg(keyPath)));
    QVERIFY(alert.informativeText.contains(QStringLiteral("Otherwise delete it")));
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(int(alert.style), int(AlertStyle::Critical));
    // A free-standing modal alert, not a sheet on a window.
    QVERIFY(!alert.sheet);

    QTemporaryDir damaged;
    useSettingsIn(damaged.path());
    // A five-byte key is a different fault in a different file, yet it must not raise a second
    // alert in this launch.
    QVERIFY(writeFile(ZVBookmark::keyFilePath(), "short"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bookmark key .* cannot be used")));
    QVERIFY(ZVBookmark::bookmarkForURL_RW(fileUrl(target)).isNull());
    // Posted events are delivered here, so an alert that had been queued would be recorded before
    // the count.
    QCoreApplication::processEvents();
    QCOMPARE(Alert::recordedAlerts().size(), 1);

    ZVBookmark::setKeyProblemHandler({});
    Alert::setTestResponder({});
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
    // Only f0 is renamed, so bookmark 0 must come back stale and every other one fresh.
    QVERIFY(QFile::rename(path(QStringLiteral("f0")), path(QStringLiteral("g0"))));
    QAtomicInt bad = 0;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each resolve all twenty bookmarks fifty times, 4000 calls in all, sharing
        // the list only for reading; any empty URL or wrong stale flag bumps the counter.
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
        // Each thread is joined before it is deleted; the lambdas capture locals by reference, so
        // those locals must outlive the threads.
        t->wait();
        delete t;
    }
    QCOMPARE(bad.loadRelaxed(), 0);
}

void TestBookmark::accessAlwaysSucceeds()
{
    const QUrl url = fileUrl(path(QStringLiteral("whatever")));
    // Access is granted for any local URL, even one naming nothing.
    QVERIFY(ZVBookmark::startAccessingSecurityScopedResource(url));
    ZVBookmark::stopAccessingSecurityScopedResource(url);
    // The scoped form reports access too; its destructor runs when the function returns.
    ZVScopedResourceAccess access(url);
    QVERIFY(access.isAccessing());
}

// A test main without a GUI; the moc include supplies the meta-object code for the class defined
// in this file.
QTEST_GUILESS_MAIN(TestBookmark)
#include "test_bookmark.moc"
