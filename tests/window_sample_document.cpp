// Writes a document with entries on both sides, for pictures of the window: a few files in a folder,
// encrypted into archives by the document itself, the archives listed for decryption, and one entry on
// each side whose file is gone (it shows the red status).
//
// Usage: window_sample_document <empty folder>; prints the path of the document it wrote.
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTextStream>

#include "crypto/ZVBookmark.h"

namespace {

// Fills the file with a repeating byte pattern, (i * 131 + 7) % 251, so each run writes the same
// content; for example byte 0 is 7 and byte 1 is 138. It returns false if the file cannot be
// opened or fewer than size bytes are written.
bool write(const QString &path, qsizetype size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray content(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char((i * 131 + 7) % 251);
    return file.write(content) == size;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelock"));
    if (argc != 2) {
        QTextStream(stderr) << "usage: window_sample_document <folder>\n";
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString files = root.filePath(QStringLiteral("Documents"));
    const QString archives = root.filePath(QStringLiteral("Encrypted"));
    const QString restored = root.filePath(QStringLiteral("Restored"));
    // mkpath also creates missing parent folders, and it does not fail when a folder already
    // exists.
    for (const QString &folder : {files, archives, restored})
        QDir().mkpath(folder);
    // Every alert is answered with its first button, so no dialog waits for a user during the run.
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    UserDefaults::standardUserDefaults()->registerDefaults(
        {{QStringLiteral("newDocSavePasswdInside"), true}, {QStringLiteral("minPasswordLength"), 6}});

    MyDocument doc;
    doc.setMyPassword(QStringLiteral("Sample password 2026"));
    const QStringList names{QStringLiteral("Tax return 2025.pdf"), QStringLiteral("Holiday photos.tar"),
                            QStringLiteral("Contract draft.odt"), QStringLiteral("Passport scan.png")};
    for (const QString &name : names) {
        const QString path = QDir(files).filePath(name);
        // The size depends on the name's length; "Tax return 2025.pdf" has 19 characters, giving
        // 20000 + 19000 = 39000 bytes. Any failed write ends the run with exit code 1.
        if (!write(path, 20000 + name.size() * 1000))
            return 1;
        doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(path), doc.encryptSourceArrayController());
    }
    doc.setEncryptDestinationBookmark(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(archives)));
    // The spy is created before the launch so that it records the end signal. The wait gives up
    // after 60 seconds and exits with 1.
    QSignalSpy ended(&doc, &MyDocument::encryptionRunEnded);
    doc.launchEncryption(&doc);
    if (!ended.wait(60000))
        return 1;

    // Only the first three archives are listed; the fourth is handled separately below.
    for (const QString &name : names.mid(0, 3))
        doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(QDir(archives).filePath(name + QStringLiteral(".omlocz"))),
                                    doc.decryptSourceArrayController());
    // This entry is made while the archive still exists and is removed right after, so the decrypt
    // list points at a missing file.
    const QString goneArchive = QDir(archives).filePath(names.at(3) + QStringLiteral(".omlocz"));
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(goneArchive), doc.decryptSourceArrayController());
    QFile::remove(goneArchive);
    // The same is done on the encrypt side with a 100-byte file, and the result of its write is
    // not checked.
    const QString goneFile = QDir(files).filePath(QStringLiteral("Old notes.txt"));
    write(goneFile, 100);
    doc.addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(goneFile), doc.encryptSourceArrayController());
    QFile::remove(goneFile);
    doc.setDecryptDestinationBookmark(ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(restored)));

    const QString path = root.filePath(QStringLiteral("Family papers.ombrelock"));
    QString error;
    // On failure, saveAs fills error, which is printed before exiting with 1.
    if (!doc.saveAs(path, &error)) {
        QTextStream(stderr) << error << "\n";
        return 1;
    }
    QTextStream(stdout) << path << "\n";
    return 0;
}
