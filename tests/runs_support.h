#pragma once
// Shared set-up of the batch-run tests: isolated user defaults, answered alerts, documents with real files
// in temporary folders, and waiting for a run's end.

#include "archive/FileStreams.h"
#include "crypto/ZVBookmark.h"
#include "document/BatchRun.h"
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/ProcessSignals.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace RunTest {

inline int &alertAnswer()
{
    static int answer = AlertFirstButtonReturn;
    return answer;
}

// Isolated settings, minimum password length 6, alerts recorded and answered with alertAnswer().
inline void resetEnvironment(const QTemporaryDir &settings)
{
    UserDefaults::resetForTesting(settings.filePath(QStringLiteral("settings.conf")));
    UserDefaults::standardUserDefaults()->registerDefaults(
        {{QStringLiteral("newDocSavePasswdInside"), true}, {QStringLiteral("minPasswordLength"), 6}});
    Document::setDefaultAutosaveDelay(0);
    alertAnswer() = AlertFirstButtonReturn;
    Alert::setTestResponder([](const AlertRecord &) { return alertAnswer(); });
    Alert::clearRecorded();
    BatchRun::setFileHookForTesting(nullptr);
    BatchRun::setCommitHookForTesting(nullptr);
    FileStreams::setUnnamedFilesForTesting(true);
    FileStreams::setMarksForTesting(true);
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// As another program writing into the same folder would: each name in `names` ("*": every name) is taken,
// with the content "other", just before the run puts an output under it.
inline void takeNamesAtTheLastMoment(const QString &folder, const QStringList &names)
{
    BatchRun::setCommitHookForTesting([folder, names](MyDocument *, const QString &name) {
        if (names.contains(name) || names.contains(QStringLiteral("*")))
            writeFile(folder + u'/' + name, "other");
    });
}

// Renames the folder at `path` to `movedTo` and puts a symbolic link to `linkTarget` (made if need be) at
// its path; restoreSwappedFolder() undoes it.
inline bool swapFolderForLink(const QString &path, const QString &movedTo, const QString &linkTarget)
{
    return QDir().mkpath(linkTarget) && QDir().rename(path, movedTo) && QFile::link(linkTarget, path);
}

inline void restoreSwappedFolder(const QString &path, const QString &movedTo)
{
    QFile::remove(path);
    QDir().rename(movedTo, path);
}

inline QByteArray folderBookmark(const QString &path)
{
    return ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(path));
}

// The bookmark as a version of the program that did not record the linked folders of a path made it: the
// same fields without "linkedFolders", sealed again under this user's key.
inline QByteArray bookmarkWithoutLinkedFolders(const QByteArray &bookmark)
{
    QVariantMap root = PropertyList::fromData(bookmark).toMap();
    root.remove(QStringLiteral("linkedFolders"));
    QFile keyFile(ZVBookmark::keyFilePath());
    if (!keyFile.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray message = root.value("path").toString().toUtf8() + '\0' + QByteArray::number(root.value("device").toULongLong())
        + '\0' + QByteArray::number(root.value("inode").toULongLong()) + '\0' + (root.value("readOnly").toBool() ? "1" : "0")
        + '\0' + root.value("relativePath").toString().toUtf8();
    if (root.contains("birthTime"))
        message += '\0' + QByteArray::number(root.value("birthTime").toLongLong());
    root.insert(QStringLiteral("seal"), QMessageAuthenticationCode::hash(message, keyFile.readAll(), QCryptographicHash::Sha256));
    return PropertyList::toBinary(root);
}

inline void addEntries(ArrayController *controller, const QStringList &paths)
{
    for (const QString &path : paths)
        controller->addObject(MyDocument::makeSourceEntry(path));
}

// Every name in a folder (hidden ones included), sorted.
inline QStringList folderContents(const QString &path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Launches and waits for the run's end on the main thread; false when no run started or it did not end.
inline bool runEncryption(MyDocument &doc, int timeoutMs = 60000)
{
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    if (!doc.isEncryptionRunActive())
        return false;
    return ended.wait(timeoutMs) || ended.count() == 1;
}

inline bool runDecryption(MyDocument &doc, int timeoutMs = 60000)
{
    QSignalSpy ended(&doc, &MyDocument::decryptionRunEnded);
    doc.launchDecryption(&doc);
    if (!doc.isDecryptionRunActive())
        return false;
    return ended.wait(timeoutMs) || ended.count() == 1;
}

// Runs on this many worker threads from now on (0: one per core).
inline void setWorkerCount(int workers)
{
    UserDefaults::standardUserDefaults()->setInteger(workers, BatchRun::kWorkerCountKey);
}

// The alerts shown so far, once their sheets have ended.
inline QList<AlertRecord> shownAlerts()
{
    Alert::waitForPendingSheets();
    QCoreApplication::processEvents();
    return Alert::recordedAlerts();
}

// The lines of the record of temporaries that carry no mark.
inline QList<QByteArray> temporaryRecordLines()
{
    QList<QByteArray> lines = readFile(FileStreams::temporaryRecordPath()).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// A run ended by a signal works in a child process of the test program: the variable holds the settings
// file, the side ("encryption" or "decryption"), the file to list, the destination folder, and whether
// temporaries can carry marks ("marks", else the file system keeps no extended attributes), one per line.
inline const char kSignalledRunVariable[] = "OMBRELOCK_TEST_SIGNALLED_RUN";

// The child: the run's output is made as a named temporary (no unnamed files on such file systems), the
// process handles termination signals as the application does, and the run is held once its output holds
// its first piece (and "ready" is said on standard output) until its stop flag is set. It should end by the
// signal it gets; 5 when the run ended without one.
inline int signalledRunChild()
{
    const QStringList args = qEnvironmentVariable(kSignalledRunVariable).split(u'\n');
    if (args.size() != 5)
        return 2;
    // Started as from a desktop session, whatever the test runner ignores.
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, SIG_DFL);
    static int argc = 1;
    static char name[] = "signalled-run";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    UserDefaults::resetForTesting(args[0]);
    UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    FileStreams::setUnnamedFilesForTesting(false);
    FileStreams::setMarksForTesting(args[4] == QLatin1String("marks"));
    setWorkerCount(1);
    const bool encrypting = args[1] == QLatin1String("encryption");
    MyDocument doc;
    doc.setMyPassword(QStringLiteral("correct horse battery"));
    doc.setEncryptionMethod(1);
    (encrypting ? doc.encryptSourceArrayController() : doc.decryptSourceArrayController())
        ->addObject(MyDocument::makeSourceEntry(args[2]));
    if (encrypting)
        doc.setEncryptDestinationBookmark(folderBookmark(args[3]));
    else
        doc.setDecryptDestinationBookmark(folderBookmark(args[3]));
    std::atomic<bool> told{false};
    FileStreams::setReadHookForTesting([&](qint64 offset, qsizetype length) {
        // A piece of the contents past the first, not an archive's header or trailer.
        if (offset < FileStreams::kChunkSize || length < 65536)
            return;
        if (!told.exchange(true)) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        for (int i = 0; i < 3000 && !doc.stopRunLoop(); ++i)
            ::usleep(10000);
    });
    endInOrderOnTerminationSignals([](int) { BatchRun::stopEveryRunAndWait(); });
    const bool ran = encrypting ? runEncryption(doc) : runDecryption(doc);
    return ran ? 5 : 3;
}

inline QString python()
{
    return qEnvironmentVariable("OMBRELOCK_PYTHON");
}

// Runs the independent archive script (formats_crosscheck.py make|check <dir> <password>).
inline bool crossCheck(const QString &mode, const QString &folder, const QString &password, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python(), {qEnvironmentVariable("OMBRELOCK_TEST_SCRIPTS") + QStringLiteral("/formats_crosscheck.py"),
                       mode, folder, password});
    if (!p.waitForFinished(120000))
        return false;
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool pythonWithCryptography()
{
    if (python().isEmpty())
        return false;
    QProcess p;
    p.start(python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

} // namespace RunTest
