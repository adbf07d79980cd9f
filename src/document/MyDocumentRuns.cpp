// The batch runs of a document: the encryption run (files to archives) and the decryption run (archives to
// files), each validated on the main thread and worked on a thread of its own.
#include "document/MyDocument.h"

#include "crypto/ZVBookmark.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "document/ArchiveFormats.h"
#include "document/BatchRun.h"
#include "document/WindowOutlets.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <optional>

namespace {

const QString kFolderHint =
    QStringLiteral("You can also drag and drop a folder from the finder to the 'Destination Folder' field.");

QUrl resolveBookmark(const QByteArray &bookmark)
{
    bool stale = false;
    return ZVBookmark::urlForBookmark(bookmark, &stale);
}

QString localPath(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

bool somethingExistsAt(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

void beginOKSheet(QWidget *window, const QString &message, const QString &informative)
{
    Alert alert;
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.setAlertStyle(AlertStyle::Warning);
    alert.beginSheetModalForWindow(window, [](int) {});
}

// The two password alerts: the first button opens the password sheet once the alert's sheet has gone.
void beginPasswordSheet(MyDocument *document, const QString &message, const QString &informative,
                        const QString &firstButton)
{
    Alert alert;
    alert.addButtonWithTitle(firstButton);
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.setAlertStyle(AlertStyle::Warning);
    QPointer<MyDocument> self(document);
    alert.beginSheetModalForWindow(document->windowForSheet(), [self](int result) {
        if (result != AlertFirstButtonReturn || !self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->showModifyPasswordSheet(self);
            },
            Qt::QueuedConnection);
    });
}

// Launch checks on the password, shared by both directions.
bool passwordPassesChecks(MyDocument *document)
{
    if (!document->passwordIsNotEmpty()) {
        beginPasswordSheet(document, QStringLiteral("Empty Password"),
                           QStringLiteral("A password to encrypt is mandatory. Please insert a valid password."),
                           QStringLiteral("Insert Password"));
        return false;
    }
    if (!document->passwordIsConformToPref()) {
        const int minimum =
            int(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("minPasswordLength")));
        beginPasswordSheet(document, QStringLiteral("Password too short"),
                           QStringLiteral("Please insert a password of %1 chars minimum or modify your preference "
                                          "setting.")
                               .arg(minimum),
                           QStringLiteral("Modify Password"));
        return false;
    }
    return true;
}

// Launch checks on a destination; `side` is "Encryption" or "Decryption".
bool destinationPassesChecks(QWidget *window, const QUrl &destination, const QString &side)
{
    if (destination.isEmpty()) {
        beginOKSheet(window, QStringLiteral("%1 Destination Folder not inserted.").arg(side),
                     QStringLiteral("Please select a destination folder.\n") + kFolderHint);
        return false;
    }
    const QString path = localPath(destination);
    if (!somethingExistsAt(path)) {
        beginOKSheet(window, QStringLiteral("%1 Destination Folder not valid").arg(side),
                     QStringLiteral("Please select a valid destination folder.\n") + kFolderHint);
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        beginOKSheet(window, QStringLiteral("%1 Destination Folder not valid").arg(side),
                     QStringLiteral("The path resolves to a file and not to a folder.\nPlease select a valid "
                                    "destination folder.\n")
                         + kFolderHint);
        return false;
    }
    return true;
}

void startAnimation(QObject *indicator)
{
    if (auto *outlet = qobject_cast<ProgressIndicatorOutlet *>(indicator))
        outlet->startAnimation();
}

void stopAnimation(QObject *indicator)
{
    if (auto *outlet = qobject_cast<ProgressIndicatorOutlet *>(indicator))
        outlet->stopAnimation();
}

void setNeedsDisplay(QObject *table)
{
    if (auto *outlet = qobject_cast<TableOutlet *>(table))
        outlet->setNeedsDisplay();
}

QString joinedLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + u'\n';
    return text;
}

QString couldNotBeRead(const QString &name, const QString &reason)
{
    return QStringLiteral("%1: could not be read (%2)").arg(name, reason);
}

QString couldNotBeWritten(const QString &name, const QString &reason)
{
    return QStringLiteral("%1: could not be written (%2)").arg(name, reason);
}

// Writes one output and records a failed write. A name taken meanwhile by something else counts as a
// collision: nothing written, nothing reported.
void writeOutput(const QString &path, const QByteArray &bytes, bool replace, const QString &name,
                 BatchRun::FailureList *fileFailures)
{
    QString reason;
    if (BatchRun::writeFileAtomically(path, bytes, replace, &reason) == BatchRun::WriteResult::Failed)
        fileFailures->record(couldNotBeWritten(name, reason));
}

} // namespace

QString MyDocument::generateRandom256AsciiString() const
{
    return ArchiveFormats::generateRandom256AsciiString();
}

QByteArray MyDocument::decryptDataOmlocx(const QByteArray &archive, ZVCommonCrypto *zvcc, int32_t *error) const
{
    return ArchiveFormats::decryptDataOmlocx(archive, *zvcc, error);
}

QByteArray MyDocument::decryptDataOmlocz(const QByteArray &archive, ZVCommonCrypto *zvcc, int32_t *error) const
{
    return ArchiveFormats::decryptDataOmlocz(archive, *zvcc, error);
}

void MyDocument::initRuns()
{
    // Closing stops the count-down and the runs before the document goes.
    connect(this, &Document::documentWillClose, this, [this] {
        if (m_autoLaunchTimer)
            m_autoLaunchTimer->stop();
        setIsAutolaunching(false);
        m_runThreads.stopAndWait();
    });
}

// ---- encryption ----

void MyDocument::DO_Encrypt_AES(QObject *, const SourceEntryList &entries)
{
    runEncryption(ArchiveFormats::AES, entries);
}

void MyDocument::DO_Encrypt_AES_withCheck(QObject *, const SourceEntryList &entries)
{
    runEncryption(ArchiveFormats::AESWithCheck, entries);
}

void MyDocument::DO_Encrypt_Blowfish(QObject *, const SourceEntryList &entries)
{
    runEncryption(ArchiveFormats::Blowfish, entries);
}

void MyDocument::runEncryption(int method, const SourceEntryList &entries)
{
    setIsEncrypting(true);

    // The password as it reads now; a later change does not reach this run.
    const QString password = myPassword();
    std::optional<ZVCrypto> blowfish;
    std::optional<ZVCommonCrypto> aes;
    if (method == ArchiveFormats::Blowfish)
        blowfish.emplace(ArchiveFormats::kBlowfishIV, password);
    else
        aes.emplace(password);
    const QString extension = ArchiveFormats::extensionForMethod(method);

    const QUrl destinationURL = resolveBookmark(encryptDestinationBookmark());
    const QString destination = localPath(destinationURL);
    qint64 counter = BatchRun::kFirstNumber; // the "omlock" run's numbering, never reset during the run
    BatchRun::FailureList fileFailures;

    for (const SourceEntry::Ptr &entry : entries) {
        const QUrl url = resolveBookmark(entry->bookmark());
        const QString path = localPath(url);
        if (!isFileExistant(path))
            continue;
        const QString name = BatchRun::lastPathComponent(path);
        setActionStringEncryption(QStringLiteral("Encrypting %1").arg(name));
        BatchRun::callFileHook(this, name);
        if (stopRunLoop())
            break;

        QByteArray source;
        QString reason;
        bool read = false;
        {
            ZVScopedResourceAccess access(url);
            read = BatchRun::readWholeFile(path, &source, &reason);
        }
        if (!read) {
            fileFailures.record(couldNotBeRead(name, reason));
            continue;
        }
        if (stopRunLoop())
            break;

        // The plaintext moves into the cipher step and is released there.
        const QByteArray archive = ArchiveFormats::makeArchive(method, std::move(source), blowfish ? &*blowfish : nullptr,
                                                               aes ? &*aes : nullptr);
        if (archive.isNull()) {
            fileFailures.record(QStringLiteral("%1: could not be encrypted").arg(name));
            continue;
        }
        const QString plainPath = BatchRun::archivePath(destination, name, extension);
        if (stopRunLoop())
            break;

        QString target;
        bool replace = false;
        const int policy = encryptFileExistOption();
        if (policy == 2 && method == ArchiveFormats::Blowfish) {
            // "omlock" numbers with one counter for the whole run.
            if (!BatchRun::pathExists(plainPath)) {
                if (counter <= BatchRun::kBlowfishCounterLimit)
                    target = plainPath;
            } else {
                qint64 found = -1;
                while (counter <= BatchRun::kBlowfishCounterLimit) {
                    const qint64 number = counter++;
                    if (!BatchRun::pathExists(BatchRun::numberedArchivePath(destination, name, number, extension))) {
                        found = number;
                        break;
                    }
                }
                if (found >= 0 && found <= BatchRun::kBlowfishLastWritten)
                    target = BatchRun::numberedArchivePath(destination, name, found, extension);
            }
        } else {
            target = BatchRun::outputPathForPolicy(policy, plainPath, [&](qint64 number) {
                return BatchRun::numberedArchivePath(destination, name, number, extension);
            }, &replace);
        }
        if (target.isNull())
            continue;
        {
            ZVScopedResourceAccess access(destinationURL);
            writeOutput(target, archive, replace, name, &fileFailures);
        }
    }

    setActionStringEncryption(QStringLiteral(""));
    setIsEncrypting(false);
    if (!fileFailures.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, fileFailures] { notifyAboutEncryptionError(fileFailures.names, fileFailures.count); },
            Qt::QueuedConnection);
    }
}

void MyDocument::notifyAboutEncryptionError(const QStringList &fileErrorList, qint64 num)
{
    if (isClosed())
        return;
    beginOKSheet(windowForSheet(),
                 num == 1 ? QStringLiteral("An error occurred encrypting the file")
                          : QStringLiteral("An error occurred encrypting the files"),
                 joinedLines(fileErrorList));
}

void MyDocument::stopEncryption(QObject *)
{
    setStopRunLoop(true);
}

void MyDocument::launchEncryption(QObject *)
{
    // One run per side at a time: a launch while this side's run is still working is ignored.
    if (m_encryptRunActive || m_runThreads.isWorking(BatchRun::RunThreads::Encryption))
        return;

    const QUrl destination = resolveBookmark(encryptDestinationBookmark());
    QWidget *window = windowForSheet();
    if (!passwordPassesChecks(this))
        return;
    if (!destinationPassesChecks(window, destination, QStringLiteral("Encryption")))
        return;
    const SourceEntryList stored = encryptSourceArray();
    if (stored.isEmpty()) {
        beginOKSheet(window, QStringLiteral("No source selected"),
                     QStringLiteral("Please select at least one file as source to encrypt."));
        return;
    }
    for (const SourceEntry::Ptr &entry : stored) {
        if (!somethingExistsAt(localPath(resolveBookmark(entry->bookmark())))) {
            beginOKSheet(window, QStringLiteral("One of the path in the source table is not valid"),
                         QStringLiteral("Remove or update it in the table."));
            return;
        }
    }

    const int method = encryptionMethod();
    setStopRunLoop(false);
    startRun(BatchRun::RunThreads::Encryption, [this, method](const SourceEntryList &entries) {
        if (method == ArchiveFormats::AES)
            DO_Encrypt_AES(this, entries);
        else if (method == ArchiveFormats::Blowfish)
            DO_Encrypt_Blowfish(this, entries);
        else
            DO_Encrypt_AES_withCheck(this, entries);
    });
}

void MyDocument::startRun(BatchRun::RunThreads::Side side, std::function<void(const SourceEntryList &)> worker)
{
    const bool encrypting = side == BatchRun::RunThreads::Encryption;
    // The worker walks the entries in display order, as they are now; later edits of the list do not
    // reach it.
    const SourceEntryList entries =
        (encrypting ? m_encryptSourceArrayController : m_decryptSourceArrayController)->arrangedObjects();
    startAnimation(encrypting ? m_encryptProgressIndicator : m_decryptProgressIndicator);
    (encrypting ? m_encryptRunActive : m_decryptRunActive) = true;
    m_runThreads.start(side, [this, side, encrypting, entries, worker = std::move(worker)] {
        worker(entries);
        QMetaObject::invokeMethod(
            this,
            [this, side, encrypting] {
                // The worker has returned; its thread is ending. Once it has, the side is free again.
                m_runThreads.wait(side);
                stopAnimation(encrypting ? m_encryptProgressIndicator : m_decryptProgressIndicator);
                setNeedsDisplay(encrypting ? m_encryptTable : m_decryptTable);
                (encrypting ? m_encryptRunActive : m_decryptRunActive) = false;
                if (encrypting)
                    emit encryptionRunEnded();
                else
                    emit decryptionRunEnded();
            },
            Qt::QueuedConnection);
    });
}

// ---- decryption ----

void MyDocument::notifyAboutError(const QStringList &errorList, qint64, const QStringList &fileErrorList,
                                  qint64 fileErrorCount)
{
    if (isClosed())
        return;
    QString message;
    QString informative;
    if (!errorList.isEmpty()) {
        message = errorList.size() == 1
                      ? QStringLiteral("An encryption error is occurred decrypting the file\nProbably the password "
                                       "used now to decrypt is different from the password used for encryption")
                      : QStringLiteral("An encryption error is occurred decrypting the files\nProbably the password "
                                       "used now to decrypt is different from the password used for encryption");
        informative = joinedLines(errorList);
        if (!fileErrorList.isEmpty())
            informative += QStringLiteral("\nThese files could not be read or written:\n") + joinedLines(fileErrorList);
    } else {
        message = fileErrorCount == 1 ? QStringLiteral("An error occurred reading or writing the file")
                                      : QStringLiteral("An error occurred reading or writing the files");
        informative = joinedLines(fileErrorList);
    }
    beginOKSheet(windowForSheet(), message, informative);
}

void MyDocument::DO_Decrypt(QObject *, const SourceEntryList &entries)
{
    setIsDecrypting(true);

    const QString password = myPassword();
    ZVCrypto blowfish(ArchiveFormats::kBlowfishIV, password);
    ZVCommonCrypto aes(password);

    const QUrl destinationURL = resolveBookmark(decryptDestinationBookmark());
    const QString destination = localPath(destinationURL);
    BatchRun::FailureList failures;     // refused by the cipher: the password report
    BatchRun::FailureList fileFailures; // not read or not written

    for (const SourceEntry::Ptr &entry : entries) {
        if (stopRunLoop())
            break;
        const QUrl url = resolveBookmark(entry->bookmark());
        const QString path = localPath(url);
        if (!isFileExistant(path))
            continue;
        const QString name = BatchRun::lastPathComponent(path);
        const QString extension = BatchRun::pathExtension(name);
        int format = -1;
        if (extension == ArchiveFormats::kExtensionBlowfish)
            format = ArchiveFormats::Blowfish;
        else if (extension == ArchiveFormats::kExtensionAES)
            format = ArchiveFormats::AES;
        else if (extension == ArchiveFormats::kExtensionAESCheck)
            format = ArchiveFormats::AESWithCheck;
        else
            continue;
        setActionStringDecryption(QStringLiteral("Decrypting %1").arg(name));
        BatchRun::callFileHook(this, name);
        const QString restoredName = name.left(name.size() - extension.size() - 1);

        QByteArray archive;
        QString reason;
        bool read = false;
        {
            ZVScopedResourceAccess access(url);
            read = BatchRun::readWholeFile(path, &archive, &reason);
        }
        if (!read) {
            fileFailures.record(couldNotBeRead(name, reason));
            continue;
        }

        int32_t code = 0;
        QByteArray restored;
        if (format == ArchiveFormats::Blowfish)
            restored = ArchiveFormats::decryptDataOmlock(archive, blowfish, &code);
        else if (format == ArchiveFormats::AES)
            restored = decryptDataOmlocx(archive, &aes, &code);
        else
            restored = decryptDataOmlocz(archive, &aes, &code);
        archive = QByteArray(); // one file's bytes at a time
        if (code != 0) {
            failures.record(name);
            continue;
        }
        if (restoredName.isEmpty() || restoredName == QLatin1String(".") || restoredName == QLatin1String("..")) {
            fileFailures.record(couldNotBeWritten(name, QStringLiteral("no file name is left without the extension")));
            continue;
        }

        const QString plainPath = BatchRun::restoredPath(destination, restoredName);
        bool replace = false;
        const QString target = BatchRun::outputPathForPolicy(decryptFileExistOption(), plainPath, [&](qint64 number) {
            return BatchRun::numberedRestoredPath(destination, restoredName, number);
        }, &replace);
        if (target.isNull())
            continue;
        {
            ZVScopedResourceAccess access(destinationURL);
            writeOutput(target, restored, replace, name, &fileFailures);
        }
    }

    setIsDecrypting(false);
    setActionStringDecryption(QStringLiteral(""));
    if (!failures.isEmpty() || !fileFailures.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, failures, fileFailures] {
                notifyAboutError(failures.names, failures.count, fileFailures.names, fileFailures.count);
            },
            Qt::QueuedConnection);
    }
}

void MyDocument::stopDecryption(QObject *)
{
    setStopRunLoop(true);
}

void MyDocument::launchDecryption(QObject *)
{
    if (m_decryptRunActive || m_runThreads.isWorking(BatchRun::RunThreads::Decryption))
        return;

    QWidget *window = windowForSheet();
    if (!destinationPassesChecks(window, resolveBookmark(decryptDestinationBookmark()), QStringLiteral("Decryption")))
        return;
    if (!passwordPassesChecks(this))
        return;
    const SourceEntryList stored = decryptSourceArray();
    if (stored.isEmpty()) {
        beginOKSheet(window, QStringLiteral("No source selected"),
                     QStringLiteral("Please select at least one file as source to decrypt."));
        return;
    }
    for (const SourceEntry::Ptr &entry : stored) {
        const QUrl url = resolveBookmark(entry->bookmark());
        const QString path = localPath(url);
        if (!somethingExistsAt(path)) {
            // An entry whose bookmark no longer resolves is named by the path it was added with.
            const QString shown = url.isEmpty() ? entry->filePath() : path;
            beginOKSheet(window, QStringLiteral("One of the path in the source table is not valid"),
                         QStringLiteral("%1\n is a non existant file.\nRemove or update it in the table.").arg(shown));
            return;
        }
    }

    setStopRunLoop(false);
    startRun(BatchRun::RunThreads::Decryption, [this](const SourceEntryList &entries) { DO_Decrypt(this, entries); });
}
