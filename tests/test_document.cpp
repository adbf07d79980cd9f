#include "native_names.h"

#include "crypto/ZVBookmark.h"
#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/DocumentFile.h"
#include "platform/OpenPanel.h"
#include "platform/PosixFiles.h"
#include "platform/TemporaryRecord.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A file system that cannot change permissions, for the tests that set g_fchmodError: the program's own
// library is linked in statically, so its calls to fchmod() come here.
namespace {
// Zero lets fchmod go through to the kernel; any other value is the errno that each fchmod call
// reports until it is set back to zero, so a test must reset it before any check that could return
// early.
int g_fchmodError = 0;
}

// When no failure is set, this goes to the kernel through syscall(SYS_fchmod) rather than calling
// fchmod, which would resolve to this same definition and call itself.
extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    if (g_fchmodError != 0) {
        // errno is set before returning -1, as the system call does, so a caller that formats
        // strerror(errno) reports the chosen reason; EIO becomes "Input/output error", the text
        // fileSystemsWithoutPermissions looks for.
        errno = g_fchmodError;
        return -1;
    }
    // syscall returns a long; the result is 0 or -1 with errno already set by the kernel.
    return int(::syscall(SYS_fchmod, fd, mode));
}

namespace {

// A document whose content is a byte string. "broken" content cannot be read back; the archive types are
// refused without an error text, as the real document refuses them.
class TextDocument : public Document
{
public:
    // Public so tests can set it without an undo step or read it after undo, revert or open; it
    // starts null, which the undo test sees again after undoing past the first edit.
    QByteArray content;
    // Every type name readFromData was called with, in order, refused ones included; tests compare
    // it to tell whether the reader saw the file at all and under which type.
    QStringList typesRead;
    // Returned by autosavesInPlace; the tests use it to decide whether a document with a file is
    // saved without a question on close and when autosave fires.
    bool inPlace = false;
    // Makes dataOfType fail with a fixed reason; the autosave and close alerts are expected to
    // carry that reason in their informative text.
    bool failWriting = false;
    // An empty optional asks for nothing, and filePermissionsHook expects the old file's mode to
    // be kept; a value such as ReadOwner | WriteOwner expects 0600 on the written file.
    std::optional<QFileDevice::Permissions> permissions;
    // makeWindow returns a new bare QWidget only when this is set; otherwise the document has no
    // window and alerts have none to attach to.
    bool makesWindow = false;

    // The type name is ignored: the same bytes are written for any type.
    QByteArray dataOfType(const QString &, QString *error) override
    {
        if (failWriting) {
            *error = QStringLiteral("no content today");
            return QByteArray();
        }
        // Null content is written as an empty, non-null array, so a fresh document still writes a
        // zero-length file; a null array comes back only on the failing path with the error set.
        return content.isNull() ? QByteArray("") : content;
    }
    bool readFromData(const QByteArray &data, const QString &typeName, QString *error) override
    {
        // The type is recorded before any refusal, so a refused read still shows up in typesRead.
        typesRead.append(typeName);
        // The three archive types fail without touching error; controllerRefusesUnreadableFiles
        // expects such a refusal to reach the controller with an empty error and no alert.
        if (typeName == ArchiveAESTypeName || typeName == ArchiveBlowfishTypeName
            || typeName == ArchiveAESCHKTypeName)
            return false;
        // The literal "broken" fails with a reason; linkAtTheDocumentsPath puts it in the link's
        // text target so that reverting to it is refused.
        if (data == "broken") {
            *error = QStringLiteral("the content is broken");
            return false;
        }
        // content changes only after every refusal check, so a failed read or revert leaves the
        // document's edits as they were.
        content = data;
        return true;
    }
    bool autosavesInPlace() const override { return inPlace; }
    std::optional<QFileDevice::Permissions> filePermissions() const override { return permissions; }
    QWidget *makeWindow() override { return makesWindow ? new QWidget : nullptr; }

    // An undoable edit in the document's own manner: partner registration, action name, change, mark.
    void setContent(const QByteArray &value)
    {
        // The previous value is captured by value before it is overwritten, so the undo closure
        // restores exactly the bytes that were there, including a null array.
        const QByteArray old = content;
        // When undo runs this closure it calls setContent again, which registers the opposite
        // step, so undo and redo swap between the two values and each swap counts a change.
        undoManager()->registerUndo([this, old] { setContent(old); });
        // This name produces the "Undo Edit" menu title that editedStateFollowsUndoAndSave checks.
        undoManager()->setActionName(QStringLiteral("Edit"));
        content = value;
        // One ChangeDone per edit; with the undo step registered first, undoing it can take the
        // document back to its saved state.
        updateChangeCount(ChangeDone);
    }
};

// Returns an empty array when the file cannot be opened, for example when it was deleted; tests
// that must tell a missing file from an empty one also check QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates or truncates the file; true only if it opened and every byte was written in one call.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

void endTurn()
{
    QCoreApplication::processEvents(); // closes the undo step of this turn
}

// Runs pending deleteLater deletions now, so QPointers to closed documents and windows become null
// inside the test instead of after it.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Keeps the permission bits together with setuid, setgid and sticky (mask 07777) and returns 0 if
// stat fails; stat follows links, so a link path gives its target's mode.
mode_t fileMode(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Every name in a folder, hidden ones included.
QStringList namesIn(const QString &folder)
{
    // Sorted so comparisons with expected lists do not depend on the order the file system lists
    // entries in.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Sets a file's modification time `seconds` away from now, as a later write would.
bool setModified(const QString &path, int seconds)
{
    // times[0] is the access time and UTIME_OMIT leaves it alone; only the modification time
    // moves, to a whole second: with seconds = 2 it becomes the current time plus two seconds,
    // later than any time recorded when the file was read.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ::time(nullptr) + seconds;
    times[1].tv_nsec = 0;
    // Flags 0 make utimensat follow a link at the path, changing the target's time.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// As another program saves: a new file renamed over the old one.
bool replaceFile(const QString &path, const QByteArray &content)
{
    // The content is written under a side name and renamed over the path, so the path ends up
    // naming a different inode while the old one is unlinked, unlike an in-place rewrite.
    return writeFile(path + ".other", content) && ::rename(QFile::encodeName(path + ".other").constData(),
                                                           QFile::encodeName(path).constData()) == 0;
}

// A document with a file of its own, read from disk as the document controller opens it, with a window.
void openAsTheControllerDoes(TextDocument &doc, const QString &path)
{
    // If this QVERIFY fails, it returns from this helper, not from the calling test; the failure
    // is still recorded, but the caller goes on running.
    QVERIFY(doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName));
    doc.setFileURL(QUrl::fromLocalFile(path));
    doc.setFileType(Document::DocumentTypeName);
    // Clearing the undo history and then the change count leaves the document unedited with
    // nothing to undo, as after opening; without it the read would show as an edit.
    doc.undoManager()->removeAllActions();
    doc.updateChangeCount(Document::ChangeCleared);
}

} // namespace

// QtTest runs the private slots in the order they are declared, with initTestCase first and
// cleanup after each test, so endBySignalSavesWhatAutosaveWould runs before the other cases.
class TestDocument : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void endBySignalSavesWhatAutosaveWould();

    void typeNamesFromExtensions_data();
    void typeNamesFromExtensions();
    void editedStateFollowsUndoAndSave();
    void explicitChangesOutsideUndoStayEdited();
    void saveAsRevertAndNames();
    void saveAsNeverWritesBesideANameThatIsNotUtf8();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void filePermissionsHook_data();
    void filePermissionsHook();
    void autosaveInPlace();
    void closeQuestion_data();
    void closeQuestion();
    void closeWithFileSavesInPlace();
    void closeAfterFailedAutosaveAsks();

    void looksAtTheFileBeforeSaving_data();
    void looksAtTheFileBeforeSaving();
    void asksWhatToDoAboutTheFile_data();
    void asksWhatToDoAboutTheFile();
    void autosaveQuestionLosesNothingByDefault_data();
    void autosaveQuestionLosesNothingByDefault();
    void linkAtTheDocumentsPath_data();
    void linkAtTheDocumentsPath();
    void documentOpenedThroughALink();
    void saveAsSuggestsTheDocumentsFile();
    void followsAMovedFileAtOnce();
    void failedAutosaveIsToldOnce();
    void autosaveWaitsWhileASheetIsUp();
    void longDocumentNames();
    void fileSystemsWithoutPermissions_data();
    void fileSystemsWithoutPermissions();

    void readsOnlyBoundedRegularFiles_data();
    void readsOnlyBoundedRegularFiles();
    void controllerRefusesUnreadableFiles_data();
    void controllerRefusesUnreadableFiles();
    void controllerOpensOnceAndNamesUntitled();
    void controllerOpenPanel();
    void windowCloseButtonAsksDocument();
    void saveCutShortLeavesNoCopy_data();
    void saveCutShortLeavesNoCopy();

private:
    // Answers for the alert responder, taken from the front, one per alert shown; once it is
    // empty, alerts are answered with their first button. cleanup empties it after each test.
    QList<int> m_alertAnswers;
    // Holds the settings file for the whole run, so user defaults written by tests never reach the
    // user's own settings; it lives as long as the test object.
    QTemporaryDir m_settings;
};

void TestDocument::initTestCase()
{
    UserDefaults::resetForTesting(m_settings.filePath(QStringLiteral("settings.conf")));
    TemporaryRecord::useUserKey(&ZVBookmark::keyFilePath, &ZVBookmark::userDigest);
    // A default delay of 0 turns autosave off, as autosaveInPlace shows, so a document autosaves
    // only where a test sets a delay itself.
    Document::setDefaultAutosaveDelay(0);
    // Alerts are answered synchronously by this responder and recorded; tests read the records
    // through Alert::recordedAlerts.
    Alert::setTestResponder([this](const AlertRecord &) {
        return m_alertAnswers.isEmpty() ? AlertFirstButtonReturn : m_alertAnswers.takeFirst();
    });
    // An empty list of URLs is what a cancelled open panel returns; controllerOpenPanel replaces
    // this responder and then puts it back.
    OpenPanel::setTestResponder([](const OpenPanelRecord &) { return QList<QUrl>(); });
    // The shared controller makes every new or opened document with this factory; tests that
    // install their own put this one back.
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new TextDocument; });
}

void TestDocument::cleanup()
{
    // Waiting for sheets that are still open keeps a late answer or record from one test out of
    // the next.
    Alert::waitForPendingSheets();
    Alert::clearRecorded();
    OpenPanel::clearRecorded();
    m_alertAnswers.clear();
    // Whole-second times and the save panel runner are reset here, so a test that fails before
    // resetting them does not change the tests after it.
    DocumentFile::setWholeSecondTimesForTesting(false);
    Document::setSavePanelRunner({});
    auto *dc = DocumentController::sharedDocumentController();
    for (Document *d : dc->documents())
        dc->removeDocument(d);
    // Documents removed from the controller may be deleted with deleteLater; flushing here deletes
    // them before the next test starts.
    flushDeletes();
}

// The rows show the type comes from the last extension only, in any letter case, and from the
// file's own name, never from a folder in the path; any other name gives a null type.
void TestDocument::typeNamesFromExtensions_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("typeName");
    QTest::newRow("document") << "/home/me/Work.ombrelock" << Document::DocumentTypeName;
    QTest::newRow("blowfish archive") << "a.omlock" << QStringLiteral("ArchiveBlowfishType");
    QTest::newRow("aes archive") << "a.omlocx" << QStringLiteral("ArchiveAESType");
    QTest::newRow("aes archive with check") << "a.omlocz" << QStringLiteral("ArchiveAESCHKType");
    QTest::newRow("case does not matter") << "A.OMLOCX" << QStringLiteral("ArchiveAESType");
    QTest::newRow("last extension counts") << "x.ombrelock.omlocz" << QStringLiteral("ArchiveAESCHKType");
    QTest::newRow("other file") << "notes.txt" << QString();
    QTest::newRow("no extension") << "ombrelock" << QString();
    QTest::newRow("folder named like a document") << "/d.ombrelock/file" << QString();
}

void TestDocument::typeNamesFromExtensions()
{
    QFETCH(QString, fileName);
    QFETCH(QString, typeName);
    QCOMPARE(Document::typeForFileName(fileName), typeName);
    // QCOMPARE treats a null and an empty QString as equal, so this second check is what requires
    // a null result, not an empty one, for names of no known type.
    QCOMPARE(Document::typeForFileName(fileName).isNull(), typeName.isNull());
    if (!typeName.isNull())
        QCOMPARE(Document::typeForFileName("f." + Document::fileExtensionForType(typeName)), typeName);
}

void TestDocument::editedStateFollowsUndoAndSave()
{
    QTemporaryDir dir;
    TextDocument doc;
    // The spy records every change of the edited flag; the list checked at the end requires that
    // the flag strictly alternates, with no signal for a change that leaves it as it was.
    QSignalSpy edited(&doc, &Document::documentEditedChanged);
    QVERIFY(!doc.isDocumentEdited());

    doc.setContent("one");
    endTurn();
    QVERIFY(doc.isDocumentEdited());
    QCOMPARE(doc.undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Edit"));
    // saveAs marks the saved state at the end of the undo history, which the undo and redo steps
    // below move away from and back to.
    QVERIFY(doc.saveAs(dir.filePath("doc.ombrelock")));
    QVERIFY(!doc.isDocumentEdited());

    doc.setContent("two");
    endTurn();
    QVERIFY(doc.isDocumentEdited());
    doc.undoManager()->undo(); // back to what is on disk
    QCOMPARE(doc.content, QByteArray("one"));
    QVERIFY(!doc.isDocumentEdited());
    doc.undoManager()->redo();
    QVERIFY(doc.isDocumentEdited());
    doc.undoManager()->undo();
    // Two undos go below the saved state, so the document is edited again even though it is the
    // same kind of content as before any edit: the null array a new TextDocument starts with.
    doc.undoManager()->undo(); // before the saved state
    QCOMPARE(doc.content, QByteArray());
    QVERIFY(doc.isDocumentEdited());
    doc.undoManager()->redo();
    QVERIFY(!doc.isDocumentEdited());

    // Saved in the middle of a turn: the edit after it is not part of the saved state.
    doc.setContent("three");
    // No endTurn here: "three" and the save fall in the same turn, and the undo below must still
    // land exactly on "three" as the saved, unedited state.
    QVERIFY(doc.save());
    doc.setContent("four");
    endTurn();
    QVERIFY(doc.isDocumentEdited());
    doc.undoManager()->undo();
    QCOMPARE(doc.content, QByteArray("three"));
    QVERIFY(!doc.isDocumentEdited());

    // Traced: one (true), saveAs (false), two (true), undo (false), redo (true), undo (false),
    // undo below the save (true), redo (false), three (true), save (false), four (true), undo
    // (false): twelve alternating values.
    const QList<bool> expected{true, false, true, false, true, false, true, false, true, false, true, false};
    QList<bool> seen;
    for (const auto &args : edited)
        seen.append(args.at(0).toBool());
    QCOMPARE(seen, expected);
}

void TestDocument::explicitChangesOutsideUndoStayEdited()
{
    TextDocument doc;
    doc.setContent("one");
    endTurn();
    // This change has no undo step, so undoing the edit takes back only one of the two changes and
    // the document stays edited until ChangeUndone takes back the other.
    doc.updateChangeCount(Document::ChangeDone); // a change no undo step covers (a new destination, say)
    doc.undoManager()->undo();
    QVERIFY(doc.isDocumentEdited());
    doc.updateChangeCount(Document::ChangeUndone);
    QVERIFY(!doc.isDocumentEdited());
    doc.updateChangeCount(Document::ChangeDone);
    // ChangeCleared makes the document unedited whatever changes came before it.
    doc.updateChangeCount(Document::ChangeCleared);
    QVERIFY(!doc.isDocumentEdited());
}

void TestDocument::saveAsRevertAndNames()
{
    QTemporaryDir dir;
    TextDocument doc;
    QCOMPARE(doc.displayName(), QStringLiteral("Untitled"));
    QString error;
    // An untitled document has no file to save to, so save fails and must say why.
    QVERIFY(!doc.save(&error)); // untitled: nowhere to go
    QVERIFY(!error.isEmpty());

    doc.setContent("first");
    endTurn();
    QSignalSpy nameSpy(&doc, &Document::displayNameChanged);
    // "Secrets" has no extension, so the saved file gets the document extension appended, as the
    // path checked below shows.
    QVERIFY2(doc.saveAs(dir.filePath("Secrets"), &error), qPrintable(error)); // the extension is added
    const QString path = dir.filePath("Secrets.ombrelock");
    QCOMPARE(doc.filePath(), path);
    QCOMPARE(doc.fileType(), Document::DocumentTypeName);
    QCOMPARE(doc.displayName(), QStringLiteral("Secrets.ombrelock"));
    // Exactly one display name change: the rename from Untitled to the file's name.
    QCOMPARE(nameSpy.count(), 1);
    QCOMPARE(readAll(path), QByteArray("first"));

    doc.setContent("second");
    endTurn();
    // Reverting rereads the file: the content returns to "first", the document is unedited and the
    // undo history is gone.
    QVERIFY(doc.revertToSaved(&error));
    QCOMPARE(doc.content, QByteArray("first"));
    QVERIFY(!doc.isDocumentEdited());
    QVERIFY(!doc.undoManager()->canUndo());
    // The document was never read before, so the revert is the reader's only call, with the
    // document type.
    QCOMPARE(doc.typesRead, QStringList{Document::DocumentTypeName});

    QVERIFY(QFile::remove(path));
    QVERIFY(!doc.revertToSaved(&error));
    // With the file gone, revert fails and the error names the file.
    QVERIFY(error.contains("Secrets.ombrelock"));
}

// The save panel lists the folder "sub\xE9" as "sub\uFFFD", which is also the name of another folder here: a
// save along that text is refused for what it is, and neither folder gets a file. Alone, a folder whose UTF-8
// name holds the replacement character is saved into as any other.
void TestDocument::saveAsNeverWritesBesideANameThatIsNotUtf8()
{
    QTemporaryDir dir;
    const NativeNames folders(dir.path(), {"sub\xE9/", "sub\xEF\xBF\xBD/"});
    QVERIFY(folders.ok());
    TextDocument doc;
    doc.setContent("first");
    QString error;
    // The path is a QString holding U+FFFD, text that matches both folders' shown names, so the
    // save is refused instead of being written into one of them.
    QVERIFY(!doc.saveAs(dir.filePath(QStringLiteral("sub\uFFFD/letters.ombrelock")), &error));
    // The error shows the folder's native name with its byte escaped as \xE9, inside curly quotes,
    // and says it is not valid UTF-8.
    QVERIFY2(error.contains(QStringLiteral("\u201C%1/sub\\xE9/letters.ombrelock\u201D").arg(dir.path()))
                 && error.contains(QLatin1String("not valid UTF-8")),
             qPrintable(error));
    // After the refused save the document is still untitled.
    QVERIFY(doc.filePath().isEmpty());
    // Checked with native byte paths built on folders.folder(), since a QString path cannot name
    // the folder whose name is not UTF-8.
    for (const QByteArray sub : {"sub\xE9/", "sub\xEF\xBF\xBD/"})
        QCOMPARE(::access((folders.folder() + sub + "letters.ombrelock").constData(), F_OK), -1);

    QTemporaryDir other;
    // Here only the folder whose UTF-8 name holds U+FFFD exists, and the same text saves into it.
    QVERIFY(QDir(other.path()).mkdir(QStringLiteral("sub\uFFFD")));
    QVERIFY2(doc.saveAs(other.filePath(QStringLiteral("sub\uFFFD/letters.ombrelock")), &error), qPrintable(error));
    QCOMPARE(readAll(other.filePath(QStringLiteral("sub\uFFFD/letters.ombrelock"))), QByteArray("first"));
}

void TestDocument::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason"); // in the error; "%1" is the documents' folder
    // Each row makes the save fail a different way; the reason column is matched as a substring of
    // the error.
    QTest::newRow("content cannot be made") << "content" << "no content today";
    QTest::newRow("write fails midway") << "fsize" << "writing it failed (File too large).";
    QTest::newRow("folder not writable") << "readonly" << "the folder \u201C%1\u201D cannot be written (Permission denied).";
    QTest::newRow("folder gone") << "missing" << "does not exist";
}

void TestDocument::failedSaveKeepsOldFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString folder = dir.filePath("docs");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/kept.ombrelock";
    // The old file is 1000 bytes and the new content 256 KiB, far past the 4 KiB limit of the
    // fsize row, so that row's write fails part of the way through.
    const QByteArray old(1000, 'o');
    QVERIFY(writeFile(path, old));

    TextDocument doc;
    // The document gets a file without reading it, so the save below replaces an existing file.
    doc.setFileURL(QUrl::fromLocalFile(path));
    doc.setFileType(Document::DocumentTypeName);
    doc.setContent(QByteArray(256 * 1024, 'n'));
    endTurn();

    struct rlimit saved{};
    bool limited = false;
    if (failure == "content") {
        doc.failWriting = true;
    } else if (failure == "fsize") {
        // The kernel refuses to grow any file past 4 KiB: the temporary copy fails part-way.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit low = saved;
        // Only the soft limit is lowered, so the saved limits can be restored below without
        // privileges.
        low.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);
        limited = true;
    } else if (failure == "readonly") {
        // Root is not held back by folder permissions, so the read-only row would save; it is
        // skipped instead.
        if (geteuid() == 0)
            QSKIP("the superuser writes into read-only folders");
        // Owner read and search only: nothing can be created, renamed or removed in the folder.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else if (failure == "missing") {
        // The folder "gone" is never made, so the path's folder does not exist.
        doc.setFileURL(QUrl::fromLocalFile(dir.filePath("gone/kept.ombrelock")));
    }

    QString error;
    const bool saved_ok = doc.save(&error);
    // The limit is restored right after the save, before any check can return early and leave
    // later tests limited.
    if (limited)
        setrlimit(RLIMIT_FSIZE, &saved);
    // Write permission is given back in every row, so QTemporaryDir can remove the folder and the
    // checks below can read it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!saved_ok);
    // For the readonly row "%1" becomes the folder's path; other reasons are matched as written.
    QVERIFY2(error.contains(reason.contains("%1") ? reason.arg(folder) : reason), qPrintable(error));
    QVERIFY(doc.isDocumentEdited());
    QCOMPARE(readAll(path), old);
    // Hidden names are listed too, so a temporary file left behind by the failed save would show
    // up.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ombrelock"}); // no leftovers
}

void TestDocument::filePermissionsHook_data()
{
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<int>("newMode");
    // Modes are octal ints; an oldMode of 0 means no old file is written.
    QTest::newRow("secret replaces a shared file") << 0644 << true << 0600;
    QTest::newRow("secret, new file") << 0 << true << 0600;
    QTest::newRow("no request keeps the old mode") << 0640 << false << 0640;
}

void TestDocument::filePermissionsHook()
{
    QFETCH(int, oldMode);
    QFETCH(bool, ownerOnly);
    QFETCH(int, newMode);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ombrelock");
    if (oldMode) {
        QVERIFY(writeFile(path, "old"));
        // chmod sets the old mode exactly, whatever the umask gave the new file.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
    }
    TextDocument doc;
    doc.content = "secret";
    if (ownerOnly)
        doc.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QString error;
    // writeToURL is called directly, outside save, so this tests the permission rule of the writer
    // alone.
    QVERIFY2(doc.writeToURL(QUrl::fromLocalFile(path), Document::DocumentTypeName, &error), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("secret"));
    // Without a request the written file keeps the replaced file's 0640; with ReadOwner |
    // WriteOwner it is 0600, for a new file as much as for one that was 0644.
    QCOMPARE(int(fileMode(path)), newMode);
}

void TestDocument::autosaveInPlace()
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.inPlace = true;
    // A nonzero delay turns autosave on for this document only, overriding the default of 0.
    doc.setAutosaveDelay(30);
    doc.setContent("untitled edit");
    endTurn();
    QVERIFY(!doc.isAutosaveScheduled()); // no file: nothing to save in place

    QVERIFY(doc.saveAs(dir.filePath("auto.ombrelock")));
    QSignalSpy savedSpy(&doc, &Document::documentSaved);
    doc.setContent("later edit");
    // The edit schedules an autosave at once, before the turn ends.
    QVERIFY(doc.isAutosaveScheduled());
    // QTRY_VERIFY runs the event loop until the timer fires and the in-place save clears the
    // edited state.
    QTRY_VERIFY(!doc.isDocumentEdited());
    // One documentSaved for that one autosave.
    QCOMPARE(savedSpy.count(), 1);
    QCOMPARE(readAll(dir.filePath("auto.ombrelock")), QByteArray("later edit"));

    doc.setAutosaveDelay(0); // off (tests, or a user who wants it so)
    doc.setContent("not saved");
    endTurn();
    QVERIFY(!doc.isAutosaveScheduled());
    QVERIFY(doc.isDocumentEdited());
}

void TestDocument::closeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("panelPath"); // null: the save panel is cancelled
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("fileWritten");
    // The alert's buttons are Save, Cancel and Don't Save, answered as the first, second and
    // third; "named" gets the document extension added by the save.
    QTest::newRow("Don't Save") << int(AlertThirdButtonReturn) << QString() << true << false;
    QTest::newRow("Cancel") << int(AlertSecondButtonReturn) << QString() << false << false;
    QTest::newRow("Save, then a name") << int(AlertFirstButtonReturn) << "named" << true << true;
    QTest::newRow("Save, then cancel the panel") << int(AlertFirstButtonReturn) << QString() << false << false;
}

void TestDocument::closeQuestion()
{
    QFETCH(int, answer);
    QFETCH(QString, panelPath);
    QFETCH(bool, closed);
    QFETCH(bool, fileWritten);
    QTemporaryDir dir;
    const QString chosen = panelPath.isNull() ? QString() : dir.filePath(panelPath);
    // The panel runner calls back at once with the chosen path; a null path is a cancelled panel.
    Document::setSavePanelRunner([chosen](Document *, QWidget *, std::function<void(const QString &)> done) {
        done(chosen);
    });

    TextDocument doc;
    // inPlace is set, but the document has no file, so closing it has to ask.
    doc.inPlace = true;
    // The display name set here has to appear in the question's text.
    doc.setDisplayName(QStringLiteral("Untitled 3"));
    doc.setContent("unsaved");
    endTurn();
    m_alertAnswers = {answer};
    QSignalSpy closedSpy(&doc, &Document::documentClosed);
    // result stays -1 if the callback never runs, so comparing it with int(closed) also checks
    // that it ran.
    int result = -1;
    doc.tryClose([&](bool c) { result = c; });
    QVERIFY(Alert::waitForPendingSheets());

    const auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].buttons, (QStringList{"Save", "Cancel", "Don't Save"}));
    QVERIFY(alerts[0].messageText.contains("Untitled 3"));
    QVERIFY(alerts[0].sheet);
    QCOMPARE(result, int(closed));
    QCOMPARE(doc.isClosed(), closed);
    QCOMPARE(closedSpy.count(), closed ? 1 : 0);
    // Without a chosen path no document file may exist.
    QCOMPARE(QFile::exists(chosen + ".ombrelock"), fileWritten);
    if (fileWritten)
        QCOMPARE(readAll(chosen + ".ombrelock"), QByteArray("unsaved"));
}

void TestDocument::closeWithFileSavesInPlace()
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.inPlace = true;
    // The document has a file and autosaves in place, so closing saves to that file without a
    // question.
    QVERIFY(doc.saveAs(dir.filePath("c.ombrelock")));
    doc.setContent("changed");
    endTurn();
    bool closed = false;
    doc.tryClose([&](bool c) { closed = c; });
    QVERIFY(closed);
    QVERIFY(Alert::recordedAlerts().isEmpty());
    QCOMPARE(readAll(dir.filePath("c.ombrelock")), QByteArray("changed"));

    // An untitled document with no edits closes without a question too.
    TextDocument clean; // nothing to ask about
    clean.tryClose([&](bool c) { closed = c; });
    QVERIFY(closed);
    QVERIFY(Alert::recordedAlerts().isEmpty());
}

void TestDocument::closeAfterFailedAutosaveAsks()
{
    // The document's own file cannot be written: closing must not lose the changes silently.
    QTemporaryDir dir;
    TextDocument doc;
    doc.inPlace = true;
    QVERIFY(doc.saveAs(dir.filePath("f.ombrelock")));
    doc.setContent("changed");
    endTurn();
    // The edit exists before writing fails, so the save made on close fails and the close has to
    // ask.
    doc.failWriting = true;
    QSignalSpy failed(&doc, &Document::saveFailed);
    m_alertAnswers = {AlertSecondButtonReturn}; // Cancel
    bool closed = true;
    doc.tryClose([&](bool c) { closed = c; });
    QVERIFY(Alert::waitForPendingSheets());
    QVERIFY(!closed);
    // saveFailed is emitted once, for the save tried on close, before the question.
    QCOMPARE(failed.count(), 1);
    const auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    // The question carries the writer's reason as its informative text.
    QVERIFY(alerts[0].informativeText.contains("no content today"));
    // Cancel keeps the edits: the document is still edited and open.
    QVERIFY(doc.isDocumentEdited());
}

void TestDocument::looksAtTheFileBeforeSaving_data()
{
    QTest::addColumn<QString>("change");   // what happens to the file between the reading and the save
    // Rows that leave the same bytes count as Same even with a new inode or time; rows that change
    // the bytes count as Changed even when size and time are put back; a file moved within the
    // file system is followed, and followTo says where it went.
    QTest::addColumn<int>("state");        // Document::FileOnDisk seen before the save
    QTest::addColumn<QString>("followTo"); // where the document's file is then, from the folder; empty: unmoved
    const int same = int(Document::FileOnDisk::Same);
    const int changed = int(Document::FileOnDisk::Changed);
    const int gone = int(Document::FileOnDisk::Gone);
    QTest::newRow("untouched") << "nothing" << same << "";
    QTest::newRow("rewritten in place, same size") << "in place" << changed << "";
    QTest::newRow("rewritten in place, same size, time put back") << "in place, time back" << changed << "";
    QTest::newRow("whole-second times: rewritten within the second") << "whole seconds, in place" << changed << "";
    QTest::newRow("whole-second times: same bytes written again") << "whole seconds, same bytes" << same << "";
    QTest::newRow("rewritten in place, longer") << "longer" << changed << "";
    QTest::newRow("replaced by another program's save") << "replaced" << changed << "";
    QTest::newRow("saved by this document open elsewhere") << "other instance" << changed << "";
    QTest::newRow("touched, same bytes") << "touched" << same << "";
    QTest::newRow("copied back with the same bytes") << "copied back" << same << "";
    QTest::newRow("deleted") << "deleted" << gone << "";
    QTest::newRow("renamed") << "renamed" << same << "docs/renamed.ombrelock";
    QTest::newRow("moved to another folder") << "moved" << same << "elsewhere/doc.ombrelock";
    QTest::newRow("its folder renamed") << "folder renamed" << same << "papers/doc.ombrelock";
    QTest::newRow("moved away, another file in its place") << "moved and replaced" << changed << "";
    QTest::newRow("moved to another file system") << "other file system" << gone << "";
}

void TestDocument::looksAtTheFileBeforeSaving()
{
    QFETCH(QString, change);
    QFETCH(int, state);
    QFETCH(QString, followTo);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("docs") && QDir(dir.path()).mkpath("elsewhere"));
    const QString path = dir.filePath("docs/doc.ombrelock");
    QVERIFY(writeFile(path, "on disk"));
    TextDocument doc;
    doc.inPlace = true;
    // Both documents read the same file, as two windows or two instances of the program would.
    openAsTheControllerDoes(doc, path);
    TextDocument other; // the same file in another window (or another instance)
    openAsTheControllerDoes(other, path);

    // Only the "other file system" row uses this folder, and that row skips itself unless the
    // folder is on a different device from the test folder.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/doclayer-XXXXXX"));
    // Rewrites the file in place, then puts its modification time back as `touch -r` does.
    const auto rewriteKeepingTime = [&](const QByteArray &content) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.write(content) == content.size());
        f.close();
        // The access and modification times read before the write are put back, so size and times
        // match what the document saw.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    };
    if (change == "in place, time back") {
        rewriteKeepingTime("ON DISK");
    } else if (change.startsWith("whole seconds")) {
        // As on a file system that keeps seconds only (ext2 with small inodes, FAT): read and rewritten
        // within the same second, the times cannot tell.
        DocumentFile::setWholeSecondTimesForTesting(true);
        // Reopened after switching to whole-second times, so the state recorded at reading is also
        // whole seconds.
        openAsTheControllerDoes(doc, path);
        // The "in place" row rewrites other bytes; the "same bytes" row writes the bytes that were
        // there.
        rewriteKeepingTime(change.endsWith("in place") ? "ON DISK" : "on disk");
    } else if (change == "in place") {
        QFile f(path);
        // Seven bytes, the size of "on disk", so only the bytes and the time differ.
        QVERIFY(f.open(QIODevice::ReadWrite) && f.write("ON DISK") == 7);
        f.close();
        QVERIFY(setModified(path, 2)); // a moment later than the reading
    } else if (change == "longer") {
        QVERIFY(writeFile(path, "on disk, and more"));
    } else if (change == "replaced") {
        QVERIFY(replaceFile(path, "theirs"));
    } else if (change == "other instance") {
        // The other document edits and saves normally, so this document's file was changed by
        // another writer.
        other.setContent("theirs");
        QVERIFY(other.save());
    } else if (change == "touched") {
        // A minute later, with the bytes untouched.
        QVERIFY(setModified(path, 60));
    } else if (change == "copied back") {
        // A new file at the path holding the same bytes.
        QVERIFY(QFile::remove(path) && writeFile(path, "on disk"));
    } else if (change == "deleted") {
        QVERIFY(QFile::remove(path));
    } else if (change == "renamed") {
        QVERIFY(QFile::rename(path, dir.filePath("docs/renamed.ombrelock")));
    } else if (change == "moved") {
        QVERIFY(QFile::rename(path, dir.filePath("elsewhere/doc.ombrelock")));
    } else if (change == "folder renamed") {
        QVERIFY(QDir(dir.path()).rename("docs", "papers"));
    } else if (change == "moved and replaced") {
        QVERIFY(QFile::rename(path, dir.filePath("elsewhere/doc.ombrelock")));
        // The old file is moved away and a new one appears at the path, which counts as Changed
        // and is not followed.
        QVERIFY(writeFile(path, "theirs"));
    } else if (change == "other file system") {
        struct stat here {}, there {};
        // st_dev equal means the two folders share a device and the row cannot test a move between
        // file systems.
        if (!otherFileSystem.isValid() || ::stat(QFile::encodeName(dir.path()), &here) != 0
            || ::stat(QFile::encodeName(otherFileSystem.path()), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("no second file system here");
        // As mv does between file systems: a copy, then the original removed.
        QVERIFY(QFile::copy(path, otherFileSystem.filePath("doc.ombrelock")) && QFile::remove(path));
    }
    // Taken after the change, from where the file now is, so a refused save can be shown to leave
    // it alone.
    const QByteArray before = readAll(followTo.isEmpty() ? path : dir.filePath(followTo));

    doc.setContent("mine");
    endTurn();
    // fileOnDisk is checked before any save, and for moved files it already reports the new place.
    QCOMPARE(int(doc.fileOnDisk()), state);
    const QString now = followTo.isEmpty() ? path : dir.filePath(followTo);
    // Path and display name follow a file moved within the file system.
    QCOMPARE(doc.filePath(), now);
    QCOMPARE(doc.displayName(), QFileInfo(now).fileName());

    QString error;
    const bool saved = doc.save(&error);
    // The save goes through only when the file is Same.
    QCOMPARE(saved, state == int(Document::FileOnDisk::Same));
    if (saved) {
        QCOMPARE(readAll(now), QByteArray("mine"));
        if (!followTo.isEmpty())
            QVERIFY(!QFile::exists(path)); // nothing made again where it was
        QVERIFY(!doc.isDocumentEdited());
        // Saving again costs no question: the file is the one just written.
        doc.setContent("mine again");
        QVERIFY(doc.save());
        QCOMPARE(readAll(now), QByteArray("mine again"));
    } else {
        // The error wording tells Changed apart from Gone.
        QVERIFY2(error.contains(state == int(Document::FileOnDisk::Changed) ? "was changed by another application"
                                                                             : "was deleted, or moved to another disk"),
                 qPrintable(error));
        // Every refusal names the file in curly quotes.
        QVERIFY(error.contains("\u201Cdoc.ombrelock\u201D"));
        QCOMPARE(readAll(path), before); // what someone else put there stays
        // The file still exists unless the row deleted it or moved it to another file system.
        QCOMPARE(QFile::exists(path), change != "deleted" && change != "other file system");
        QVERIFY(doc.isDocumentEdited());
        // autosave is refused under the same check, and the file read back afterwards is
        // unchanged.
        QVERIFY(!doc.autosave()); // autosave writes nothing either
        QCOMPARE(readAll(path), before);
    }
    QVERIFY(Alert::recordedAlerts().isEmpty()); // only the commands and autosave's timer ask
}

void TestDocument::asksWhatToDoAboutTheFile_data()
{
    // Button orders: changed offers Keep Version on Disk, Save Anyway, Save As…; gone offers Save
    // Again, Save As…, Close; a question raised by autosave adds Cancel as the fourth.
    QTest::addColumn<QString>("happened"); // "changed" (another program saved over it) or "gone"
    QTest::addColumn<QString>("trigger");  // "autosave", "save command" or "closing"
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("atPath");    // the file at the document's path afterwards; null: none
    QTest::addColumn<QByteArray>("elsewhere"); // the file saved in another place; null: none
    QTest::addColumn<QByteArray>("content");   // the document's content afterwards; null: closed
    // first, second and third are positions in those orders, so the same number means different
    // actions for changed and gone.
    const int first = AlertFirstButtonReturn, second = AlertSecondButtonReturn, third = AlertThirdButtonReturn;
    QTest::newRow("changed, autosave, keep the version on disk") << "changed" << "autosave" << first
                                                                 << QByteArray("theirs") << QByteArray() << QByteArray("theirs");
    QTest::newRow("changed, autosave, save anyway") << "changed" << "autosave" << second << QByteArray("mine")
                                                    << QByteArray() << QByteArray("mine");
    QTest::newRow("changed, Save, save as") << "changed" << "save command" << third << QByteArray("theirs")
                                            << QByteArray("mine") << QByteArray("mine");
    QTest::newRow("changed, closing, save anyway") << "changed" << "closing" << second << QByteArray("mine")
                                                   << QByteArray() << QByteArray();
    QTest::newRow("changed, closing, keep the version on disk") << "changed" << "closing" << first
                                                                << QByteArray("theirs") << QByteArray() << QByteArray();
    QTest::newRow("gone, autosave, save again") << "gone" << "autosave" << first << QByteArray("mine")
                                                << QByteArray() << QByteArray("mine");
    QTest::newRow("gone, Save, save as") << "gone" << "save command" << second << QByteArray() << QByteArray("mine")
                                         << QByteArray("mine");
    QTest::newRow("gone, autosave, close") << "gone" << "autosave" << third << QByteArray() << QByteArray()
                                           << QByteArray();
    QTest::newRow("gone, closing, close") << "gone" << "closing" << third << QByteArray() << QByteArray()
                                          << QByteArray();
}

void TestDocument::asksWhatToDoAboutTheFile()
{
    QFETCH(QString, happened);
    QFETCH(QString, trigger);
    QFETCH(int, answer);
    QFETCH(QByteArray, atPath);
    QFETCH(QByteArray, elsewhere);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.ombrelock");
    const QString elsewherePath = dir.filePath("elsewhere.ombrelock");
    // The panel answers with a path in the test folder and no extension; the save adds it, giving
    // elsewherePath.
    Document::setSavePanelRunner([&](Document *, QWidget *, std::function<void(const QString &)> done) {
        done(dir.filePath("elsewhere")); // the extension is added
    });
    QVERIFY(writeFile(path, "on disk"));
    // A heap document in the controller, since closing it may delete it; alive turns null if it is
    // deleted.
    auto *doc = new TextDocument;
    QPointer<TextDocument> alive(doc);
    DocumentController::sharedDocumentController()->addDocument(doc);
    doc->inPlace = true;
    doc->makesWindow = true;
    openAsTheControllerDoes(*doc, path);
    // The window gives the question a window to be a sheet on.
    doc->makeWindowControllers();
    QSignalSpy written(doc, &Document::documentSaved);

    if (happened == "changed")
        QVERIFY(replaceFile(path, "theirs"));
    else
        QVERIFY(QFile::remove(path));
    // Only the autosave rows get a nonzero delay; the others save through the command or through
    // closing.
    doc->setAutosaveDelay(trigger == "autosave" ? 1 : 0);
    doc->setContent("mine");
    m_alertAnswers = {answer};
    int settled = -1;
    // In the autosave rows the question comes from the timer, so the test waits until it has been
    // recorded.
    if (trigger == "autosave")
        QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    else if (trigger == "save command")
        doc->saveDocument([&](bool s) { settled = s; });
    else
        doc->tryClose([&](bool s) { settled = s; });
    QVERIFY(Alert::waitForPendingSheets());

    const auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    QVERIFY(alerts[0].sheet);
    // A question that autosave raised by itself has a Cancel, pressed by Return and by Escape.
    const QStringList cancel = trigger == "autosave" ? QStringList{"Cancel"} : QStringList();
    if (happened == "changed") {
        QCOMPARE(alerts[0].messageText, QStringLiteral("The file of the document \u201Cdoc.ombrelock\u201D was changed "
                                                       "by another application since it was opened or last saved."));
        QCOMPARE(alerts[0].buttons, QStringList({"Keep Version on Disk", "Save Anyway", "Save As\u2026"}) + cancel);
    } else {
        QCOMPARE(alerts[0].messageText, QStringLiteral("The file of the document \u201Cdoc.ombrelock\u201D can no "
                                                       "longer be found."));
        QVERIFY(alerts[0].informativeText.contains(path));
        QCOMPARE(alerts[0].buttons, QStringList({"Save Again", "Save As\u2026", "Close"}) + cancel);
    }
    // The default is the first button, or with Cancel present AlertThirdButtonReturn + 1, which is
    // Cancel, the fourth; 0 as the Escape button means none.
    QCOMPARE(alerts[0].defaultButton, cancel.isEmpty() ? AlertFirstButtonReturn : AlertThirdButtonReturn + 1);
    QCOMPARE(alerts[0].escapeButton, cancel.isEmpty() ? 0 : AlertThirdButtonReturn + 1);
    // The command and close rows have to report that they settled, which is 1 in each of them.
    if (trigger != "autosave")
        QCOMPARE(settled, 1);
    QCOMPARE(readAll(path), atPath);
    QCOMPARE(QFile::exists(path), !atPath.isNull());
    QCOMPARE(readAll(elsewherePath), elsewhere);
    if (content.isNull()) {
        // A closed document may already be deleted, hence either a null pointer or a closed
        // document.
        QVERIFY(!alive || alive->isClosed());
    } else {
        QVERIFY(alive && !alive->isClosed());
        QCOMPARE(alive->content, content);
        QVERIFY(!alive->isDocumentEdited());
        // Save As moves the document to elsewherePath; every other answer leaves it at path.
        QCOMPARE(alive->filePath(), elsewhere.isNull() ? path : elsewherePath);
        QCOMPARE(alerts[0].window.data(), alive->window());
        // Nothing more to ask: the next save goes through.
        alive->setContent("later");
        QVERIFY(alive->save());
        // Keeping the version on disk of a changed file rereads it instead of saving, so only the
        // later save is counted (1); the other rows saved once when answered and once more here
        // (2).
        QCOMPARE(written.count(), (answer == AlertFirstButtonReturn && happened == "changed") ? 1 : 2);
    }
}

void TestDocument::autosaveQuestionLosesNothingByDefault_data()
{
    QTest::addColumn<QString>("happened");
    QTest::newRow("changed by another program") << "changed";
    QTest::newRow("gone") << "gone";
}

void TestDocument::autosaveQuestionLosesNothingByDefault()
{
    // The question autosave raises comes while the user may be typing: its default and Escape (Cancel) leave
    // the window's edits and the other program's file as they are, and the next save asks again.
    QFETCH(QString, happened);
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.ombrelock");
    QVERIFY(writeFile(path, "on disk"));
    TextDocument doc;
    doc.inPlace = true;
    doc.makesWindow = true;
    openAsTheControllerDoes(doc, path);
    doc.makeWindowControllers();
    if (happened == "changed")
        QVERIFY(replaceFile(path, "theirs"));
    else
        QVERIFY(QFile::remove(path));
    doc.setAutosaveDelay(1);
    // Two answers, both Cancel (the fourth button), one for each question this test expects.
    m_alertAnswers = {AlertThirdButtonReturn + 1, AlertThirdButtonReturn + 1};
    doc.setContent("mine");
    QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    QVERIFY(Alert::waitForPendingSheets());
    const AlertRecord asked = Alert::recordedAlerts().at(0);
    // The question's fourth button, index 3, is Cancel.
    QCOMPARE(asked.buttons.value(3), QStringLiteral("Cancel"));
    QCOMPARE(asked.defaultButton, AlertThirdButtonReturn + 1);
    QCOMPARE(asked.escapeButton, AlertThirdButtonReturn + 1);

    QCOMPARE(doc.content, QByteArray("mine"));
    QVERIFY(doc.isDocumentEdited());
    QVERIFY(!doc.isClosed());
    // When the file is gone readAll gives an empty array, and the existence check tells it from an
    // empty file.
    QCOMPARE(readAll(path), happened == "changed" ? QByteArray("theirs") : QByteArray());
    QCOMPARE(QFile::exists(path), happened == "changed");
    QVERIFY(!doc.isAutosaveScheduled()); // no nagging: the next save asks

    // The next edit schedules autosave again, and it raises the same question.
    doc.setContent("mine, more");
    QTRY_COMPARE(Alert::recordedAlerts().size(), 2);
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(Alert::recordedAlerts().at(1).messageText, asked.messageText);
    QVERIFY(doc.isDocumentEdited());
}

void TestDocument::linkAtTheDocumentsPath_data()
{
    QTest::addColumn<QString>("target");  // what the link leads to: "text" (not a document) or "document"
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("atPath"); // content read at the document's path afterwards
    QTest::addColumn<QString>("fileAfter"); // the document's file afterwards: "path" or "target"
    // keep and anyway are the first and second buttons of the changed-file question.
    const int keep = AlertFirstButtonReturn, anyway = AlertSecondButtonReturn;
    // The text target holds "broken", which the reader refuses, so keeping it cannot succeed; a
    // document target can be kept, and the document then follows the link to it.
    QTest::newRow("text file, save anyway") << "text" << anyway << QByteArray("mine") << "path";
    QTest::newRow("document, save anyway") << "document" << anyway << QByteArray("mine") << "path";
    QTest::newRow("text file, keep version on disk") << "text" << keep << QByteArray("broken") << "path";
    QTest::newRow("document, keep version on disk") << "document" << keep << QByteArray("their document")
                                                    << "target";
}

void TestDocument::linkAtTheDocumentsPath()
{
    // A symbolic link put at the document's path since it was read is another file in its place: the
    // question says where it leads, and no answer writes into what it leads to.
    QFETCH(QString, target);
    QFETCH(int, answer);
    QFETCH(QByteArray, atPath);
    QFETCH(QString, fileAfter);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("docs") && QDir(dir.path()).mkpath("outside"));
    const QString path = dir.filePath("docs/doc.ombrelock");
    // The canonical path, so the expected text matches the resolved target that the error and the
    // question name.
    const QString outside = QFileInfo(dir.path()).canonicalFilePath()
        + (target == "text" ? "/outside/notes.txt" : "/outside/theirs.ombrelock");
    const QByteArray theirs = target == "text" ? QByteArray("broken") : QByteArray("their document");
    QVERIFY(writeFile(path, "on disk"));
    QVERIFY(writeFile(outside, theirs));
    // The target is 0644; it has to stay so even though the document asks for 0600 on its own
    // file.
    QVERIFY(QFile::setPermissions(outside, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther));
    TextDocument doc;
    doc.inPlace = true;
    doc.makesWindow = true;
    doc.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner; // as a document holding its password
    openAsTheControllerDoes(doc, path);
    doc.makeWindowControllers();

    QVERIFY(QFile::remove(path));
    // The document's file is replaced by a link to the outside file, a different file at the same
    // path.
    QVERIFY(QFile::link(outside, path));
    doc.setContent("mine");
    endTurn();
    QCOMPARE(doc.fileOnDisk(), Document::FileOnDisk::Changed);
    QString error;
    // A plain save is refused with no question, and its error names where the link leads.
    QVERIFY(!doc.save(&error));
    QVERIFY2(error.contains("replaced by a link to \u201C" + outside + "\u201D"), qPrintable(error));

    m_alertAnswers = {answer};
    bool settled = false;
    // saveDocument is the command, and asks what to do.
    doc.saveDocument([&](bool s) { settled = s; });
    QVERIFY(Alert::waitForPendingSheets());
    const auto alerts = Alert::recordedAlerts();
    QVERIFY(!alerts.isEmpty());
    QCOMPARE(alerts[0].messageText, "The file of the document \u201Cdoc.ombrelock\u201D was replaced by a link to \u201C"
                                        + outside + "\u201D since it was opened or last saved.");
    QCOMPARE(alerts[0].buttons, (QStringList{"Keep Version on Disk", "Save Anyway", "Save As\u2026"}));

    QCOMPARE(readAll(path), atPath);
    // Save Anyway writes at the path, not through the link, so the target keeps its bytes and
    // mode.
    QCOMPARE(fileMode(outside), mode_t(0644)); // what the link leads to keeps its bytes and its mode
    QCOMPARE(readAll(outside), theirs);
    // Only keeping the text target fails: the revert to "broken" is refused, which a second alert
    // reports, and the command settles as failed.
    const bool refused = target == "text" && answer == AlertFirstButtonReturn;
    QCOMPARE(settled, !refused);
    if (refused) { // the reader refused it: the window keeps its edits and its file
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts[1].messageText, QStringLiteral("The document could not be reverted."));
        QCOMPARE(doc.content, QByteArray("mine"));
        QVERIFY(doc.isDocumentEdited());
        QCOMPARE(doc.filePath(), path);
        return;
    }
    // Kept, the document target leaves the link in place and becomes the document's file; saved
    // anyway, the link is replaced by a regular file.
    QCOMPARE(QFileInfo(path).isSymLink(), fileAfter == "target");
    const QString file = fileAfter == "path" ? path : outside;
    QCOMPARE(doc.filePath(), file); // the window is named after the file it shows
    QCOMPARE(doc.content, readAll(file));
    // The content now matches the file the document shows, so it is unedited.
    QVERIFY(!doc.isDocumentEdited());
    // From now on the window's own file is saved without a question.
    doc.setContent("later");
    QVERIFY(doc.save());
    QCOMPARE(readAll(file), QByteArray("later"));
}

void TestDocument::documentOpenedThroughALink()
{
    // Opened through a link, a document is saved where the link leads, and the link stays; a link that
    // leads elsewhere since is another file in its place.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("real") && QDir(dir.path()).mkpath("other"));
    const QString real = dir.filePath("real/doc.ombrelock");
    // Canonical, as the error names the link's resolved target.
    const QString other = QFileInfo(dir.path()).canonicalFilePath() + "/other/doc.ombrelock";
    const QString link = dir.filePath("doc.ombrelock");
    QVERIFY(writeFile(real, "on disk") && writeFile(other, "other"));
    // The document is opened through this link to real.
    QVERIFY(QFile::link(real, link));
    TextDocument doc;
    doc.inPlace = true;
    openAsTheControllerDoes(doc, link);
    doc.setContent("mine");
    QVERIFY(doc.save());
    doc.setContent("mine again");
    QVERIFY(doc.save());
    // Both saves wrote through the link to real, and the link itself was never replaced.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), QByteArray("mine again"));

    // The link now leads to another file, so the next save is refused and neither file changes.
    QVERIFY(QFile::remove(link) && QFile::link(other, link));
    doc.setContent("later");
    QString error;
    QVERIFY(!doc.save(&error));
    QVERIFY2(error.contains("replaced by a link to \u201C" + other + "\u201D"), qPrintable(error));
    QCOMPARE(readAll(other), QByteArray("other"));
    QCOMPARE(readAll(real), QByteArray("mine again"));
}

void TestDocument::saveAsSuggestsTheDocumentsFile()
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.setDisplayName("Untitled 2");
    // An untitled document suggests its display name plus the document extension, in the home
    // folder.
    QCOMPARE(doc.suggestedSavePath(), QDir::home().filePath("Untitled 2.ombrelock"));
    QVERIFY(doc.saveAs(dir.filePath("a.ombrelock")));
    QCOMPARE(doc.suggestedSavePath(), dir.filePath("a.ombrelock")); // one extension, in the document's folder

    QString asked;
    // The runner records what the document suggests, then answers "b", without extension.
    Document::setSavePanelRunner([&](Document *d, QWidget *, std::function<void(const QString &)> done) {
        asked = d->suggestedSavePath();
        done(dir.filePath("b"));
    });
    bool saved = false;
    doc.saveDocumentAs([&](bool s) { saved = s; });
    QCOMPARE(asked, dir.filePath("a.ombrelock"));
    QVERIFY(saved);
    QCOMPARE(doc.filePath(), dir.filePath("b.ombrelock"));
}

void TestDocument::followsAMovedFileAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
    TextDocument doc;
    doc.makesWindow = true;
    doc.inPlace = true;
    doc.makeWindowControllers();
    doc.content = "mine";
    QVERIFY(doc.saveAs(dir.filePath("first")));
    // "[*]" is the placeholder where Qt shows the window-modified mark.
    QCOMPARE(doc.window()->windowTitle(), QStringLiteral("first.ombrelock[*]"));

    QVERIFY(QFile::rename(dir.filePath("first.ombrelock"), dir.filePath("second.ombrelock")));
    // QTRY waits because the rename is noticed asynchronously, not at once.
    QTRY_COMPARE(doc.window()->windowTitle(), QStringLiteral("second.ombrelock[*]"));
    QVERIFY(QFile::rename(dir.filePath("second.ombrelock"), dir.filePath("elsewhere/third.ombrelock")));
    // A move into another folder is followed as well as a rename.
    QTRY_COMPARE(doc.filePath(), dir.filePath("elsewhere/third.ombrelock"));
    QCOMPARE(doc.window()->windowTitle(), QStringLiteral("third.ombrelock[*]"));

    doc.setAutosaveDelay(1);
    doc.setContent("edited");
    QTRY_VERIFY(!doc.isDocumentEdited());
    QCOMPARE(readAll(dir.filePath("elsewhere/third.ombrelock")), QByteArray("edited"));
    // The autosave wrote only at the new place; no file was made again at the old names.
    QCOMPARE(namesIn(dir.path()), QStringList{"elsewhere"}); // nothing made at the old places
    QCOMPARE(namesIn(dir.filePath("elsewhere")), QStringList{"third.ombrelock"});

    // The watch goes on after a save has put a new file in place.
    QVERIFY(QFile::rename(dir.filePath("elsewhere/third.ombrelock"), dir.filePath("fourth.ombrelock")));
    QTRY_COMPARE(doc.displayName(), QStringLiteral("fourth.ombrelock"));
    QVERIFY(Alert::recordedAlerts().isEmpty());

    // Not to a name that is not UTF-8: its text names another file, which a save would then write over.
    const NativeNames other(dir.path(), {"fifth\xEF\xBF\xBD.ombrelock"});
    // The file is renamed through native bytes to a name that is not UTF-8, whose text would read
    // as the other file's name.
    QVERIFY(::rename(QFile::encodeName(dir.filePath("fourth.ombrelock")).constData(),
                     (other.folder() + "fifth\xE9.ombrelock").constData())
            == 0);
    // Fixed waits, because nothing should happen: a QTRY cannot wait for something that never
    // comes.
    QTest::qWait(300);
    QCOMPARE(doc.displayName(), QStringLiteral("fourth.ombrelock"));
    doc.setContent("edited again");
    QTest::qWait(300);
    // The file that the UTF-8 text names still holds what it was made with, so the autosave did
    // not write over it.
    QCOMPARE(readAll(dir.filePath("fifth\uFFFD.ombrelock")), QByteArray("fifth\xEF\xBF\xBD.ombrelock"));
    // The document's file is removed through its byte name, since no QString path reaches it.
    QVERIFY(::unlink((other.folder() + "fifth\xE9.ombrelock").constData()) == 0);
}

void TestDocument::failedAutosaveIsToldOnce()
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.inPlace = true;
    doc.makesWindow = true;
    doc.makeWindowControllers();
    QVERIFY(doc.saveAs(dir.filePath("f.ombrelock")));
    doc.setAutosaveDelay(1);
    QSignalSpy failed(&doc, &Document::saveFailed);
    doc.failWriting = true;

    doc.setContent("one");
    // The first failed autosave emits saveFailed and raises one alert.
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(Alert::waitForPendingSheets());
    auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("The document \u201Cf.ombrelock\u201D could not be autosaved."));
    // The writer's reason is shown with its first letter capitalized, then a blank line before the
    // rest of the text.
    QVERIFY(alerts[0].informativeText.startsWith("No content today\n\n"));
    // OK dismisses; Save As… offers another place for the edits.
    QCOMPARE(alerts[0].buttons, (QStringList{"OK", "Save As\u2026"}));
    // The alert is a sheet on the document's window.
    QCOMPARE(alerts[0].window.data(), doc.window());

    doc.setContent("two"); // tried again after the next edit, told no more
    QTRY_COMPARE(failed.count(), 2);
    QVERIFY(Alert::waitForPendingSheets());
    // The second failure emits saveFailed but raises no new alert.
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QVERIFY(doc.isDocumentEdited());

    doc.failWriting = false;
    doc.setContent("three");
    // A successful autosave clears the edited state and resets the once-only rule.
    QTRY_VERIFY(!doc.isDocumentEdited());
    QCOMPARE(readAll(dir.filePath("f.ombrelock")), QByteArray("three"));

    doc.failWriting = true; // a save succeeded since: the next failure is told again
    doc.setContent("four");
    QTRY_COMPARE(failed.count(), 3);
    QVERIFY(Alert::waitForPendingSheets());
    // After that success a new failure raises a second alert.
    QCOMPARE(Alert::recordedAlerts().size(), 2);
}

void TestDocument::autosaveWaitsWhileASheetIsUp()
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.inPlace = true;
    doc.makesWindow = true;
    doc.makeWindowControllers();
    doc.showWindows();
    QVERIFY(doc.saveAs(dir.filePath("s.ombrelock")));
    // A window-modal dialog on the document's window, as a sheet.
    auto *sheet = new QDialog(doc.window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    doc.setAutosaveDelay(1);
    doc.setContent("edited");
    // A short wait in which an unblocked autosave with delay 1 would have written.
    QTest::qWait(50);
    QVERIFY(doc.isDocumentEdited());
    // The file still holds what saveAs wrote: an empty array, since content was null then.
    QCOMPARE(readAll(dir.filePath("s.ombrelock")), QByteArray(""));
    QVERIFY(doc.isAutosaveScheduled()); // later
    // Once the sheet is closed, the waiting autosave runs.
    sheet->accept();
    QTRY_VERIFY(!doc.isDocumentEdited());
    QCOMPARE(readAll(dir.filePath("s.ombrelock")), QByteArray("edited"));
}

void TestDocument::longDocumentNames()
{
    QTemporaryDir dir;
    // 245 letters plus the ten-character extension give 255 bytes, the usual NAME_MAX on Linux
    // file systems.
    const QString longest = QString(255 - 10, u'n') + ".ombrelock"; // the longest name a folder holds
    TextDocument doc;
    doc.inPlace = true;
    doc.content = "first";
    QString error;
    // saveAs, save, autosave and Save As over the same file all have to work at this length, so
    // none of them may need a longer name beside the file.
    QVERIFY2(doc.saveAs(dir.filePath(longest), &error), qPrintable(error));
    doc.setContent("second");
    QVERIFY2(doc.save(&error), qPrintable(error));
    doc.setContent("third");
    QVERIFY2(doc.autosave(&error), qPrintable(error));
    QVERIFY2(doc.saveAs(dir.filePath(longest), &error), qPrintable(error)); // Save As over itself
    QCOMPARE(readAll(dir.filePath(longest)), QByteArray("third"));
    // Only the document's file remains, no temporary left from any of the saves.
    QCOMPARE(namesIn(dir.path()), QStringList{longest});

    // A name longer than any folder holds fails with the system's reason, and leaves nothing.
    QVERIFY(!doc.saveAs(dir.filePath(QString(256, u'n')), &error));
    QVERIFY2(error.contains("(File name too long)"), qPrintable(error));
    QCOMPARE(namesIn(dir.path()), QStringList{longest});
}

void TestDocument::fileSystemsWithoutPermissions_data()
{
    // errno values as fchmod reports them: ENOSYS and ENOTSUP mean the file system has no
    // permissions and the save goes on; EPERM goes on even when owner-only permissions are asked
    // for; EIO fails the save.
    QTest::addColumn<int>("error");     // what fchmod() answers on the file system
    QTest::addColumn<bool>("ownerOnly"); // the document asks for owner-only permissions
    QTest::addColumn<bool>("saved");
    QTest::newRow("not implemented") << ENOSYS << false << true;
    QTest::newRow("not supported") << ENOTSUP << false << true;
    QTest::newRow("not permitted, secret document") << EPERM << true << true;
    QTest::newRow("input/output error") << EIO << true << false;
}

void TestDocument::fileSystemsWithoutPermissions()
{
    QFETCH(int, error);
    QFETCH(bool, ownerOnly);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ombrelock");
    QVERIFY(writeFile(path, "old"));
    TextDocument doc;
    openAsTheControllerDoes(doc, path);
    if (ownerOnly)
        doc.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    doc.setContent("new");
    QString message;
    // Set around the two saves only and reset before any check, so a failing check cannot leave
    // fchmod failing for later tests.
    g_fchmodError = error;
    const bool savedInPlace = doc.save(&message);
    // Save As is tried whatever the first save gave, so both ways through the writer meet the same
    // error.
    const bool savedAs = doc.saveAs(dir.filePath("q.ombrelock"), &message);
    g_fchmodError = 0;
    QCOMPARE(savedInPlace, saved);
    QCOMPARE(savedAs, saved);
    if (saved) {
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(readAll(dir.filePath("q.ombrelock")), QByteArray("new"));
        // Both files exist and nothing else, so no temporary was left behind.
        QCOMPARE(namesIn(dir.path()), (QStringList{"p.ombrelock", "q.ombrelock"}));
    } else {
        QVERIFY2(message.contains("its permissions could not be set (Input/output error)."), qPrintable(message));
        QCOMPARE(readAll(path), QByteArray("old"));
        // On failure the old file is untouched and q.ombrelock was never made.
        QCOMPARE(namesIn(dir.path()), QStringList{"p.ombrelock"});
    }
}

void TestDocument::readsOnlyBoundedRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    // kind is a word and sometimes a number, split on the space; a limit of 0 removes the setting,
    // leaving the default of 64 MiB (67108864 bytes).
    QTest::addColumn<qint64>("limit"); // the setting; 0 leaves it unset (the default limit)
    QTest::addColumn<QString>("refusal"); // null: the file is read
    QTest::newRow("regular, under the limit") << "size 99" << qint64(100) << QString();
    QTest::newRow("regular, exactly the limit") << "size 100" << qint64(100) << QString();
    QTest::newRow("regular, one byte over") << "size 101" << qint64(100) << "larger than";
    QTest::newRow("empty file") << "size 0" << qint64(0) << QString();
    // One byte over the default: 67108865.
    QTest::newRow("sparse, just over the default") << "sparse 67108865" << qint64(0) << "larger than";
    // 3 GiB (3221225472 bytes) is beyond a 32-bit int, which is why the size is parsed with
    // toLongLong here.
    QTest::newRow("sparse 3 GiB, default limit") << "sparse 3221225472" << qint64(0) << "larger than";
    QTest::newRow("FIFO without a writer") << "fifo" << qint64(0) << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero" << qint64(0) << "not a regular file";
    QTest::newRow("folder") << "folder" << qint64(0) << "not a regular file";
    QTest::newRow("link to nowhere") << "dangling" << qint64(0) << "couldn't be opened";
}

void TestDocument::readsOnlyBoundedRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(qint64, limit);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.ombrelock"));
    const QByteArray native = QFile::encodeName(path);
    const QStringList parts = kind.split(QLatin1Char(' '));
    if (parts[0] == "size") {
        // size rows write that many bytes; toInt is enough for them.
        QVERIFY(writeFile(path, QByteArray(parts[1].toInt(), 'd')));
    } else if (parts[0] == "sparse") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize makes the file that long without writing data, a sparse file that takes little
        // disk space.
        QVERIFY(f.resize(parts[1].toLongLong()));
    } else if (kind == "fifo") {
        // Opening a FIFO with no writer for reading blocks, so reading it the usual way would hang
        // the test; the expected result is a refusal as not a regular file.
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "zero") {
        // A link to a device that never ends; the expected refusal is the same as for the FIFO.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "dangling") {
        // The link leads to a name that does not exist, so opening fails.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), path));
    }
    auto *defaults = UserDefaults::standardUserDefaults();
    // The setting is set or removed before reading and removed again after, so no row leaves a
    // limit behind.
    if (limit > 0)
        defaults->setInteger(limit, Document::MaxDocumentFileSizeKey);
    else
        defaults->removeObjectForKey(Document::MaxDocumentFileSizeKey);
    // 64 * 1024 * 1024 = 67108864 bytes when unset.
    QCOMPARE(Document::maximumDocumentFileSize(), limit > 0 ? limit : qint64(64) * 1024 * 1024);

    TextDocument doc;
    QString error;
    const bool read = doc.readFromURL(QUrl::fromLocalFile(path), Document::DocumentTypeName, &error);
    defaults->removeObjectForKey(Document::MaxDocumentFileSizeKey);
    // A null refusal means the file must be read; a non-null one is matched in the error.
    QCOMPARE(read, refusal.isNull());
    if (read) {
        QCOMPARE(doc.typesRead, QStringList{Document::DocumentTypeName});
        // Size 100 with limit 100 is read: the limit itself is allowed, one byte more is not.
        QCOMPARE(doc.content.size(), qsizetype(parts[1].toInt()));
        QVERIFY(error.isNull());
    } else {
        QVERIFY(doc.typesRead.isEmpty()); // the reader never saw a byte
        QVERIFY2(error.contains(QStringLiteral("\u201Chostile.ombrelock\u201D")), qPrintable(error));
        QVERIFY2(error.contains(refusal), qPrintable(error));
    }
}

void TestDocument::controllerRefusesUnreadableFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    // The document is made when typeRead is non-null or when the file is missing; the column says
    // which type the reader was called with.
    QTest::addColumn<QString>("typeRead"); // null: the document is not even made
    QTest::addColumn<bool>("alertShown");
    QTest::newRow("reader fails with a reason") << "bad.ombrelock" << QByteArray("broken")
                                                << Document::DocumentTypeName << true;
    QTest::newRow("archive refused quietly") << "x.omlocx" << QByteArray("whatever")
                                             << QStringLiteral("ArchiveAESType") << false;
    QTest::newRow("unknown kind") << "notes.txt" << QByteArray("text") << QString() << true;
    QTest::newRow("missing file") << "" << QByteArray() << QString() << true;
}

void TestDocument::controllerRefusesUnreadableFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, typeRead);
    QFETCH(bool, alertShown);
    QTemporaryDir dir;
    // The missing row uses a name that is never written.
    QString path = dir.filePath(fileName.isEmpty() ? QStringLiteral("absent.ombrelock") : fileName);
    if (!fileName.isEmpty())
        QVERIFY(writeFile(path, content));

    auto *dc = DocumentController::sharedDocumentController();
    QStringList typesSeen;
    QPointer<TextDocument> made;
    // This factory records the document it makes through a QPointer, and is replaced by the plain
    // one once the call returns.
    dc->setDocumentFactory([&] {
        auto *d = new TextDocument;
        d->makesWindow = true;
        made = d;
        return d;
    });
    int calls = 0;
    QString error;
    // true asks for display; the completion has to run once, with no document and not already
    // open.
    dc->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true,
                                      [&](Document *d, bool alreadyOpen, const QString &e) {
                                          ++calls;
                                          QVERIFY(!d);
                                          QVERIFY(!alreadyOpen);
                                          error = e;
                                      });
    dc->setDocumentFactory([] { return new TextDocument; });
    QCOMPARE(calls, 1);
    // A refused file leaves no document in the controller.
    QVERIFY(dc->documents().isEmpty());
    if (!typeRead.isNull() || fileName.isEmpty()) {
        QVERIFY(made);
        // For the missing file the document is made but the reader is never called.
        QCOMPARE(made->typesRead, typeRead.isNull() ? QStringList() : QStringList{typeRead});
        // No window is made for a refused file, although the factory's documents make one.
        QVERIFY(!made->window()); // no window for a refused file
        flushDeletes();
        QVERIFY(!made); // and the document is gone
    } else {
        QVERIFY(!made);
    }
    // An alert is shown exactly when the completion receives a non-empty error; the quiet archive
    // refusal gives an empty one.
    QCOMPARE(error.isEmpty(), !alertShown);
    QVERIFY(Alert::waitForPendingSheets());
    const auto alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), alertShown ? 1 : 0);
    if (alertShown) {
        QVERIFY(alerts[0].messageText.contains(QFileInfo(path).fileName()));
        // The alert's informative text is the same error the completion received.
        QCOMPARE(alerts[0].informativeText, error);
    }
}

void TestDocument::controllerOpensOnceAndNamesUntitled()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("once.ombrelock");
    QVERIFY(writeFile(path, "stored"));
    auto *dc = DocumentController::sharedDocumentController();

    Document *first = nullptr;
    dc->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), false,
                                      [&](Document *d, bool alreadyOpen, const QString &e) {
                                          QVERIFY(!alreadyOpen);
                                          QVERIFY(e.isNull());
                                          first = d;
                                      });
    QVERIFY(first);
    QCOMPARE(static_cast<TextDocument *>(first)->content, QByteArray("stored"));
    QVERIFY(!first->isDocumentEdited());
    QCOMPARE(first->fileType(), Document::DocumentTypeName);
    QCOMPARE(first->displayName(), QStringLiteral("once.ombrelock"));

    // The same file through another spelling of its path.
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // The same file through "sub/.." in its path; the controller has to find the open document,
    // not read it again.
    const QUrl again = QUrl::fromLocalFile(dir.filePath("sub/../once.ombrelock"));
    Document *second = nullptr;
    bool wasOpen = false;
    dc->openDocumentWithContentsOfURL(again, false, [&](Document *d, bool alreadyOpen, const QString &) {
        second = d;
        wasOpen = alreadyOpen;
    });
    QCOMPARE(second, first);
    QVERIFY(wasOpen);
    QCOMPARE(dc->documentForURL(again), first);
    QCOMPARE(dc->documents().size(), 1);

    // Untitled documents are numbered in order: Untitled, Untitled 2, Untitled 3.
    Document *u1 = dc->openUntitledDocumentAndDisplay(false);
    Document *u2 = dc->openUntitledDocumentAndDisplay(false);
    Document *u3 = dc->openUntitledDocumentAndDisplay(false);
    QCOMPARE(u1->displayName(), QStringLiteral("Untitled"));
    QCOMPARE(u2->displayName(), QStringLiteral("Untitled 2"));
    QCOMPARE(u3->displayName(), QStringLiteral("Untitled 3"));
    u2->close(); // unedited: closes and leaves the list
    // first, u1 and u3 remain after u2 is closed.
    QCOMPARE(dc->documents().size(), 3);
    // The name freed by closing u2 is given to the next untitled document.
    QCOMPARE(dc->openUntitledDocumentAndDisplay(false)->displayName(), QStringLiteral("Untitled 2"));

    static_cast<TextDocument *>(u1)->setContent("edit");
    QVERIFY(dc->hasEditedDocuments());
    m_alertAnswers = {AlertSecondButtonReturn}; // Cancel the question about u1
    bool all = true;
    // closeAllDocuments stops at the cancelled question and reports false.
    dc->closeAllDocuments([&](bool a) { all = a; });
    QVERIFY(Alert::waitForPendingSheets());
    QVERIFY(!all);
    QVERIFY(dc->documents().contains(u1));
    QVERIFY(!dc->documents().contains(first)); // closed before it
}

void TestDocument::controllerOpenPanel()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.ombrelock"), "A"));
    QVERIFY(writeFile(dir.filePath("b.ombrelock"), "B"));
    const QList<QUrl> chosen{QUrl::fromLocalFile(dir.filePath("a.ombrelock")),
                             QUrl::fromLocalFile(dir.filePath("b.ombrelock"))};
    // The responder picks both files, as a panel with multiple selection would.
    OpenPanel::setTestResponder([chosen](const OpenPanelRecord &) { return chosen; });
    auto *dc = DocumentController::sharedDocumentController();
    dc->openDocument();
    QVERIFY(OpenPanel::waitForPendingSheets());
    OpenPanel::setTestResponder([](const OpenPanelRecord &) { return QList<QUrl>(); });

    const auto panels = OpenPanel::recordedPanels();
    QCOMPARE(panels.size(), 1);
    QVERIFY(panels[0].allowsMultipleSelection);
    QVERIFY(!panels[0].canChooseDirectories);
    // The panel offers the document extension and the three archive extensions, in that order.
    QCOMPARE(panels[0].allowedFileTypes, (QStringList{"ombrelock", "omlock", "omlocx", "omlocz"}));
    QCOMPARE(dc->documents().size(), 2);
    // Documents are added in the order they were chosen: b comes second.
    QCOMPARE(dc->documents()[1]->displayName(), QStringLiteral("b.ombrelock"));

    // The responder is back to choosing nothing, which counts as cancelling, so no document is
    // added.
    dc->openDocument(); // cancelled: nothing more
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(dc->documents().size(), 2);
}

void TestDocument::windowCloseButtonAsksDocument()
{
    auto *dc = DocumentController::sharedDocumentController();
    dc->setDocumentFactory([] {
        auto *d = new TextDocument;
        d->makesWindow = true;
        return d;
    });
    // newDocument uses the factory, makes the window and shows it.
    auto *doc = static_cast<TextDocument *>(dc->newDocument());
    dc->setDocumentFactory([] { return new TextDocument; });
    QPointer<QWidget> window = doc->window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(doc->windowForSheet(), window.data());
    // A new document is named Untitled and its title carries Qt's modified placeholder.
    QCOMPARE(window->windowTitle(), QStringLiteral("Untitled[*]"));

    doc->setContent("edit");
    // The edit marks the window as modified.
    QVERIFY(window->isWindowModified());
    m_alertAnswers = {AlertSecondButtonReturn}; // Cancel
    // Closing the window asks the document, whose question comes up as a sheet on that window;
    // Cancel keeps it open.
    window->close();
    QVERIFY(Alert::waitForPendingSheets());
    QVERIFY(window->isVisible());
    QCOMPARE(Alert::recordedAlerts().value(0).window.data(), window.data());

    QPointer<Document> alive(doc);
    m_alertAnswers = {AlertThirdButtonReturn}; // Don't Save
    // Don't Save closes the document: it leaves the controller, and once deferred deletes run,
    // both window and document are gone.
    window->close();
    QVERIFY(Alert::waitForPendingSheets());
    QVERIFY(dc->documents().isEmpty());
    flushDeletes();
    QVERIFY(!window);
    QVERIFY(!alive);
}

void TestDocument::endBySignalSavesWhatAutosaveWould()
{
    // When the program is ended by a signal nobody can be asked: the edits that autosave would save are saved,
    // and a file that someone else changed is not written over.
    QTemporaryDir dir;
    auto *dc = DocumentController::sharedDocumentController();
    const auto opened = [&](const QString &name, bool inPlace) {
        const QString path = dir.filePath(name);
        writeFile(path, "as read");
        auto *doc = new TextDocument;
        doc->inPlace = inPlace;
        openAsTheControllerDoes(*doc, path);
        // Delay 0, so nothing is autosaved before the explicit call below.
        doc->setAutosaveDelay(0);
        dc->addDocument(doc);
        doc->setContent("edited");
        return doc;
    };
    // intact and changed autosave in place; notInPlace does not; untitled has no file.
    TextDocument *intact = opened(QStringLiteral("intact.ombrelock"), true);
    TextDocument *changed = opened(QStringLiteral("changed.ombrelock"), true);
    TextDocument *notInPlace = opened(QStringLiteral("not-in-place.ombrelock"), false);
    auto *untitled = new TextDocument;
    untitled->inPlace = true;
    dc->addDocument(untitled);
    untitled->setContent("edited");
    // changed's file is replaced by another program's save after it was read.
    QVERIFY(replaceFile(changed->filePath(), "theirs"));

    // Only intact is written: changed would write over another program's file, notInPlace does not
    // autosave in place and untitled has nowhere to go.
    dc->saveEditedDocumentsInPlace();
    QCOMPARE(readAll(intact->filePath()), QByteArray("edited"));
    QVERIFY(!intact->isDocumentEdited());
    QCOMPARE(readAll(changed->filePath()), QByteArray("theirs"));
    QVERIFY(changed->isDocumentEdited());
    QCOMPARE(readAll(notInPlace->filePath()), QByteArray("as read"));
    QVERIFY(untitled->isDocumentEdited());
    // Three files: intact, changed and not-in-place; replaceFile's side file was renamed away and
    // the saves left no temporary.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // nothing else was made
    // No question may be shown, since no one can answer when a signal ends the program.
    QVERIFY(Alert::recordedAlerts().isEmpty());
}

void TestDocument::saveCutShortLeavesNoCopy_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("marks");
    // unnamed makes the new file nameless while it is written; otherwise a hidden temporary is
    // used, marked when marks is set or written down in the record file when not.
    QTest::newRow("unnamed new file") << true << true;
    QTest::newRow("hidden temporary, marked") << false << true;
    QTest::newRow("hidden temporary, recorded (no extended attributes)") << false << false;
}

void TestDocument::saveCutShortLeavesNoCopy()
{
    // A save killed while it writes (an autosave, the save made on SIGTERM) leaves no copy of the document,
    // password and all: the new file has no name while it is written, or the hidden temporary it is written
    // to is this user's save's, marked or recorded, and the next save into that folder by a later program
    // removes it. Files that merely look like one, and a run's temporaries, are left alone.
    QFETCH(bool, unnamed);
    QFETCH(bool, marks);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("notes.ombrelock"));
    QVERIFY(writeFile(target, "before"));
    // A file that merely looks like a temporary; it has to survive every save below.
    const QString users = dir.filePath(QStringLiteral(".ombrelock.save-mine01"));
    QVERIFY(writeFile(users, "mine"));
    // The record file is removed first, so its presence afterwards shows the killed child wrote
    // it.
    QFile::remove(TemporaryRecord::recordPath());
    struct stat written;
    PosixFiles::ReplaceFailure failure;
    // The save runs in a forked child, so the SIGKILL from the hook ends only the child and not
    // the test.
    const pid_t child = ::fork();
    if (child == 0) {
        PosixFiles::setUnnamedFilesForTesting(unnamed);
        TemporaryRecord::setMarksForTesting(marks);
        // The hook kills the child in the middle of the save; _exit(3) runs only if the hook never
        // fires, which the parent sees as an exit rather than a signal.
        PosixFiles::setSaveHookForTesting([] { ::raise(SIGKILL); });
        PosixFiles::replaceFile(QFile::encodeName(target), "password: hunter2", std::nullopt, &written, &failure);
        ::_exit(3);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QStringList left = namesIn(dir.path());
    // Two names (target and the look-alike) with the unnamed file; three when the hidden temporary
    // was left behind.
    QCOMPARE(left.size(), unnamed ? 2 : 3);
    // The record file exists only when temporaries are recorded, not marked.
    QCOMPARE(QFileInfo::exists(TemporaryRecord::recordPath()), !marks);

    // A run's leftover is the runs' to clear.
    const QString runs = dir.filePath(QString::fromLatin1(TemporaryRecord::temporaryName(TemporaryRecord::Kind::Run)));
    QVERIFY(writeFile(runs, "run"));
    PosixFiles::setUnnamedFilesForTesting(unnamed);
    TemporaryRecord::setMarksForTesting(marks);
    // A save by this process with the child's modes finds the child's leftover and removes it.
    const bool saved = PosixFiles::replaceFile(QFile::encodeName(target), "after", std::nullopt, &written, &failure);
    // The modes go back to their defaults before any check, so a failure here does not change
    // later tests.
    PosixFiles::setUnnamedFilesForTesting(true);
    TemporaryRecord::setMarksForTesting(true);
    QVERIFY(saved);
    QStringList expected{QFileInfo(runs).fileName(), QFileInfo(users).fileName(), QStringLiteral("notes.ombrelock")};
    expected.sort();
    // Only the run's file, the look-alike and the target remain: the leftover temporary is gone.
    QCOMPARE(namesIn(dir.path()), expected);
    QCOMPARE(readAll(target), QByteArray("after"));
    QCOMPARE(readAll(users), QByteArray("mine"));
    // Once the leftover is removed, its entry is cleared and the record file is empty.
    if (!marks)
        QCOMPARE(readAll(TemporaryRecord::recordPath()), QByteArray());
}

// QTEST_MAIN makes the application object and runs the slots, so timers, event processing and
// widgets work inside the tests.
QTEST_MAIN(TestDocument)
#include "test_document.moc"
