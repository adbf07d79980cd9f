// The batch runs of a document: the encryption run (files to archives) and the decryption run (archives to
// files), each validated on the main thread and worked on a thread of its own, which drives a pool of
// workers (one per core unless set otherwise) and puts their outputs in place in list order.
#include "document/MyDocument.h"

#include "crypto/ZVBookmark.h"
#include "crypto/MacRoman.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "document/BatchRun.h"
#include "archive/FileStreams.h"
#include "document/WindowOutlets.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace {

const QString kFolderHint =
    QStringLiteral("You can also drag and drop a folder from the finder to the 'Destination Folder' field.");

QUrl resolveBookmark(ZVBookmarkLookup &lookup, const QByteArray &bookmark)
{
    bool stale = false;
    return lookup.urlForBookmark(bookmark, &stale);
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

// An "omlock" archive is keyed with the password's Mac OS Roman bytes: a password with any other character
// cannot make one, so such a run would fail on every file. Said at the launch, before any work.
bool blowfishPasswordPassesCheck(MyDocument *document, int method)
{
    if (method != ArchiveFormats::Blowfish || !MacRoman::encode(document->myPassword()).isNull())
        return true;
    beginPasswordSheet(document, QStringLiteral("Password not usable for .omlock archives"),
                       QStringLiteral("The .omlock format (Blowfish) can hold only the characters of the Mac OS "
                                      "Roman set in a password, and this password has others.\nPlease modify the "
                                      "password or choose the .omlocx or .omlocz format."),
                       QStringLiteral("Modify Password"));
    return false;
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

// A destination as a launch finds it: the URL, and what its lookup found there.
struct FoundDestination
{
    QUrl url;
    std::optional<PosixFiles::Identity> entry;
    bool followsLink = false;
};

FoundDestination findDestination(const QByteArray &bookmark)
{
    FoundDestination found;
    ZVBookmarkLookup lookup;
    bool stale = false;
    found.url = lookup.urlForBookmark(bookmark, &stale, &found.followsLink, &found.entry);
    return found;
}

// Opens the destination that passed the launch's checks: the very folder that its lookup found, never what
// a symbolic link (unless the bookmark recorded one) or another folder put at its path since would give.
// Anything else ends the launch with the destination alert; null then.
std::shared_ptr<const FileStreams::Folder> openDestination(MyDocument *document, const FoundDestination &found,
                                                           const QString &side)
{
    const QString path = localPath(found.url);
    BatchRun::callDestinationHook(document, path);
    auto folder = std::make_shared<FileStreams::Folder>();
    if (!found.entry || !folder->open(path, *found.entry, found.followsLink, nullptr)) {
        beginOKSheet(document->windowForSheet(), QStringLiteral("%1 Destination Folder not valid").arg(side),
                     QStringLiteral("Please select a valid destination folder.\n") + kFolderHint);
        return nullptr;
    }
    return folder;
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

// How far the pool may run ahead of the item waiting for its commit, per worker: enough to keep every
// worker busy behind one slow file, few enough that the outputs held open stay well within file limits.
constexpr int kWindowPerWorker = 4;

// The status line of a run on several workers names a file being worked on: the one started last among
// those still under way. When that one is done while others are not, the line goes back to one of them.
class StatusLine
{
public:
    explicit StatusLine(std::function<void(const QString &)> show) : m_show(std::move(show)) {}

    void started(int index, const QString &text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_active[index] = text;
        m_shown = index;
        m_show(text);
    }

    void finished(int index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_active.erase(index);
        if (m_shown == index && !m_active.empty()) {
            m_shown = m_active.rbegin()->first;
            m_show(m_active.rbegin()->second);
        }
    }

private:
    std::function<void(const QString &)> m_show;
    std::mutex m_lock;
    std::map<int, QString> m_active;
    int m_shown = -1;
};

// Tells the status line that a file's work has ended, however it ends.
struct WorkingOn
{
    StatusLine &line;
    int index;
    WorkingOn(StatusLine &l, int i, const QString &text) : line(l), index(i) { line.started(index, text); }
    ~WorkingOn() { line.finished(index); }
    WorkingOn(const WorkingOn &) = delete;
    WorkingOn &operator=(const WorkingOn &) = delete;
};

// One item of a run between its work (on any worker) and its commit (in list order).
struct RunItem
{
    enum State { PassedOver, Stopped, Failed, Refused, Made };
    State state = PassedOver;
    QString name;                  // the file's (or archive's) name
    QString failure;               // Failed: the line for the report
    std::unique_ptr<FileStreams::OutputFile> output; // Made: the output, not yet under a name
};

// A listed entry that is no file when the run reaches it. A folder that was listed as one is passed over
// without a word; a file that has gone since the launch (nothing is at its path now, or its bookmark finds
// nothing), or that a folder has taken the place of, is named in the run's report.
void reportIfNotListedSo(RunItem &item, const SourceEntry::Ptr &entry, const ZVBookmarkSource &source,
                         const QString &path)
{
    const bool there = somethingExistsAt(path);
    if (there && source.isRecordedEntry)
        return;
    item.state = RunItem::Failed;
    item.name = BatchRun::lastPathComponent(path.isEmpty() ? entry->filePath() : path);
    item.failure = there ? QStringLiteral("%1: could not be read (not a regular file)").arg(item.name)
                         : QStringLiteral("%1: no longer found").arg(item.name);
}

// Opens the file that a source entry's bookmark found, and nothing else: no symbolic link is followed in
// the folders of its path but those that were links when the entry was added, nor at the path itself unless
// the entry was a link. A bookmark made before its links were recorded may follow them only to the very
// file that was bookmarked.
bool openListedFile(FileStreams::InputFile &file, const ZVBookmarkSource &source, const QString &path,
                    QString *reason)
{
    static const QStringList noLinks;
    FileStreams::OpenRules rules;
    rules.followLink = source.followsLink;
    if (source.linkedFolders)
        rules.linkedFolders = &*source.linkedFolders;
    else if (!source.isRecordedEntry || !source.entry)
        rules.linkedFolders = &noLinks;
    else
        rules.expected = &*source.entry;
    return file.open(path, reason, rules);
}

// The next name to try under policy 2 once the plain name is taken: a numbered name that is free now; null
// once no number is left.
using NextNumbered = std::function<QString()>;

// Puts a made output under the name the collision policy gives, in the run's destination folder. Policy 1
// replaces what is at the plain name; policy 3 writes to the plain name only when nothing is there; policy 2
// writes to the plain name when nothing is there (and `plainAllowed`), else to the next free numbered name.
// Names are taken exclusively: a name that something else takes between the look and the link is a
// collision like any other. Policy 3 then writes nothing; policy 2 moves on to the next free number, and
// reports the file as not written only when no number is left. Any other policy writes nothing. A null
// `plainName` goes to the numbered names at once. Answers the name the output was put under; null when none.
QString placeOutput(MyDocument *document, RunItem &item, int policy, const QString &plainName, bool plainAllowed,
                    const NextNumbered &nextNumbered, const BatchRun::RunInput &input,
                    BatchRun::FailureList &fileFailures)
{
    const FileStreams::Folder &folder = *input.folder;
    ZVScopedResourceAccess access(input.destinationURL);
    auto put = [&](const QString &name, bool replace) {
        BatchRun::callCommitHook(document, name);
        QString reason;
        const FileStreams::CommitResult result = item.output->commit(name, replace, input.umask, &reason);
        if (result == FileStreams::CommitResult::Failed)
            fileFailures.record(couldNotBeWritten(item.name, reason));
        return result;
    };
    auto placedAs = [](FileStreams::CommitResult result, const QString &name) {
        return result == FileStreams::CommitResult::Written ? name : QString();
    };
    switch (policy) {
    case 1:
        return placedAs(put(plainName, true), plainName);
    case 2: {
        QString candidate = plainName.isNull()            ? nextNumbered()
                          : !folder.contains(plainName) ? (plainAllowed ? plainName : QString())
                                                        : nextNumbered();
        bool taken = false;
        while (!candidate.isNull()) {
            const FileStreams::CommitResult result = put(candidate, false);
            if (result != FileStreams::CommitResult::Exists)
                return placedAs(result, candidate);
            taken = true;
            candidate = nextNumbered();
        }
        if (taken)
            fileFailures.record(couldNotBeWritten(item.name, QStringLiteral("every numbered name is taken")));
        return QString();
    }
    case 3:
        if (!folder.contains(plainName))
            return placedAs(put(plainName, false), plainName);
        return QString();
    default:
        return QString();
    }
}

// Policy 2's numbered names of one file, kFirstNumber to kLastNumber, free ones only.
NextNumbered numberedNamesOfOneFile(const FileStreams::Folder &folder, std::function<QString(qint64)> numbered)
{
    return [&folder, numbered = std::move(numbered), number = BatchRun::kFirstNumber]() mutable {
        while (number <= BatchRun::kLastNumber) {
            const QString name = numbered(number++);
            if (!folder.contains(name))
                return name;
        }
        return QString();
    };
}

// A run's work on one file, guarded: a file whose work runs out of memory fails alone, it is reported and the
// run goes on with the others.
template<typename Work>
auto eachFileAlone(std::vector<RunItem> &items, Work &work)
{
    return [&items, &work](int worker, int index) {
        RunItem &item = items[size_t(index)];
        try {
            work(worker, index);
        } catch (const std::bad_alloc &) {
            item.output.reset();
            item.state = RunItem::Failed;
            item.failure = QStringLiteral("%1: could not be processed (not enough memory)").arg(item.name);
        }
    };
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

void MyDocument::DO_Encrypt_AES(QObject *, const BatchRun::RunInput &input)
{
    runEncryption(ArchiveFormats::AES, input);
}

void MyDocument::DO_Encrypt_AES_withCheck(QObject *, const BatchRun::RunInput &input)
{
    runEncryption(ArchiveFormats::AESWithCheck, input);
}

void MyDocument::DO_Encrypt_Blowfish(QObject *, const BatchRun::RunInput &input)
{
    runEncryption(ArchiveFormats::Blowfish, input);
}

void MyDocument::runEncryption(int method, const BatchRun::RunInput &input)
{
    setIsEncrypting(true);

    // The password as it reads now; a later change does not reach this run. Every worker has cipher
    // objects of its own, made from it.
    const QString password = myPassword();
    const int workers = input.workers;
    std::vector<std::optional<ZVCrypto>> blowfish(static_cast<size_t>(workers));
    std::vector<std::optional<ZVCommonCrypto>> aes(static_cast<size_t>(workers));
    // Each worker reads a folder of moved files once, not once per file.
    std::vector<ZVBookmarkLookup> lookups(static_cast<size_t>(workers));
    const QString extension = ArchiveFormats::extensionForMethod(method);
    const SourceEntryList &entries = input.entries;
    qint64 counter = BatchRun::kFirstNumber; // the "omlock" run's numbering, never reset during the run
    BatchRun::FailureList fileFailures;
    std::vector<RunItem> items(size_t(entries.size()));
    StatusLine status([this](const QString &text) { setActionStringEncryption(text); });

    auto work = [&](int worker, int index) {
        RunItem &item = items[size_t(index)];
        const ZVBookmarkSource listed = lookups[size_t(worker)].sourceForBookmark(entries[index]->bookmark());
        const QUrl &url = listed.url;
        const QString path = localPath(url);
        if (!isFileExistant(path)) {
            reportIfNotListedSo(item, entries[index], listed, path);
            return;
        }
        item.name = BatchRun::lastPathComponent(path);
        const WorkingOn workingOn(status, index, QStringLiteral("Encrypting %1").arg(item.name));
        BatchRun::callFileHook(this, item.name);
        item.state = RunItem::Stopped;
        if (stopRunLoop())
            return;
        if (method == ArchiveFormats::Blowfish && !blowfish[size_t(worker)])
            blowfish[size_t(worker)].emplace(ArchiveFormats::kBlowfishIV, password);
        if (method != ArchiveFormats::Blowfish && !aes[size_t(worker)])
            aes[size_t(worker)].emplace(password);

        ZVScopedResourceAccess sourceAccess(url);
        ZVScopedResourceAccess destinationAccess(input.destinationURL);
        FileStreams::InputFile source;
        QString reason;
        if (!openListedFile(source, listed, path, &reason)) {
            item.state = RunItem::Failed;
            item.failure = couldNotBeRead(item.name, reason);
            return;
        }
        auto output = std::make_unique<FileStreams::OutputFile>();
        output->setStopFlag(&m_stopRunLoop);
        if (!output->create(input.folder, &reason)) {
            item.state = RunItem::Failed;
            item.failure = couldNotBeWritten(item.name, reason);
            return;
        }
        const ArchiveFormats::StreamResult made = ArchiveFormats::encryptFile(
            method, source, *output, blowfish[size_t(worker)] ? &*blowfish[size_t(worker)] : nullptr,
            aes[size_t(worker)] ? &*aes[size_t(worker)] : nullptr, &m_stopRunLoop);
        if (made.outcome != ArchiveFormats::StreamOutcome::Written && output->stopped())
            return; // abandoned at the stop
        switch (made.outcome) {
        case ArchiveFormats::StreamOutcome::Written:
            item.state = RunItem::Made;
            item.output = std::move(output);
            break;
        case ArchiveFormats::StreamOutcome::Stopped:
            break;
        case ArchiveFormats::StreamOutcome::ReadFailed:
            item.state = RunItem::Failed;
            item.failure = couldNotBeRead(item.name, made.reason);
            break;
        case ArchiveFormats::StreamOutcome::WriteFailed:
            item.state = RunItem::Failed;
            item.failure = couldNotBeWritten(item.name, made.reason);
            break;
        case ArchiveFormats::StreamOutcome::CipherFailed:
            item.state = RunItem::Failed;
            item.failure = QStringLiteral("%1: could not be encrypted").arg(item.name);
            break;
        }
    };

    // Names are chosen, and archives put under them, in list order: the collision policies and the
    // "omlock" counter give what a walk of one file after another gives.
    auto commit = [&](int index) {
        RunItem item = std::move(items[size_t(index)]);
        if (item.state == RunItem::Failed)
            fileFailures.record(item.failure);
        // A stop seen by now: the archive in hand is not put under a name (nor any after it).
        if (item.state != RunItem::Made || stopRunLoop())
            return;
        const QString &name = item.name;
        const FileStreams::Folder &folder = *input.folder;
        const QString plainName = BatchRun::archiveName(name, extension);
        const int policy = encryptFileExistOption();
        if (policy == 2 && method == ArchiveFormats::Blowfish) {
            // "omlock" numbers with one counter for the whole run: each number is tried once, and only
            // numbers up to kBlowfishLastWritten are written; once the counter is past its limit, not even a
            // free plain name is.
            const NextNumbered next = [&]() -> QString {
                while (counter <= BatchRun::kBlowfishCounterLimit) {
                    const qint64 number = counter++;
                    const QString candidate = BatchRun::numberedArchiveName(name, number, extension);
                    if (!folder.contains(candidate))
                        return number <= BatchRun::kBlowfishLastWritten ? candidate : QString();
                }
                return QString();
            };
            placeOutput(this, item, policy, plainName, counter <= BatchRun::kBlowfishCounterLimit, next, input,
                        fileFailures);
        } else {
            placeOutput(this, item, policy, plainName, true, numberedNamesOfOneFile(folder, [&](qint64 number) {
                return BatchRun::numberedArchiveName(name, number, extension);
            }), input, fileFailures);
        }
    };

    FileStreams::removeStaleTemporaries(*input.folder);
    BatchRun::workInOrder(int(entries.size()), workers, workers * kWindowPerWorker, eachFileAlone(items, work), commit,
                          [this] { return !stopRunLoop(); });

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

    const FoundDestination found = findDestination(encryptDestinationBookmark());
    const QUrl &destination = found.url;
    QWidget *window = windowForSheet();
    if (!passwordPassesChecks(this))
        return;
    if (!blowfishPasswordPassesCheck(this, encryptionMethod()))
        return;
    if (!destinationPassesChecks(window, destination, QStringLiteral("Encryption")))
        return;
    std::shared_ptr<const FileStreams::Folder> folder = openDestination(this, found, QStringLiteral("Encryption"));
    if (!folder)
        return;
    const SourceEntryList stored = encryptSourceArray();
    if (stored.isEmpty()) {
        beginOKSheet(window, QStringLiteral("No source selected"),
                     QStringLiteral("Please select at least one file as source to encrypt."));
        return;
    }
    ZVBookmarkLookup lookup; // one pass over the list: each folder is read at most once
    for (const SourceEntry::Ptr &entry : stored) {
        if (!somethingExistsAt(localPath(resolveBookmark(lookup, entry->bookmark())))) {
            beginOKSheet(window, QStringLiteral("One of the path in the source table is not valid"),
                         QStringLiteral("Remove or update it in the table."));
            return;
        }
    }

    const int method = encryptionMethod();
    endCountdownForLaunch(true); // the run now owns this side's status line
    setStopRunLoop(false);
    startRun(BatchRun::RunThreads::Encryption, destination, std::move(folder), [this, method](const BatchRun::RunInput &input) {
        if (method == ArchiveFormats::AES)
            DO_Encrypt_AES(this, input);
        else if (method == ArchiveFormats::Blowfish)
            DO_Encrypt_Blowfish(this, input);
        else
            DO_Encrypt_AES_withCheck(this, input);
    });
}

void MyDocument::startRun(BatchRun::RunThreads::Side side, const QUrl &destination,
                          std::shared_ptr<const FileStreams::Folder> folder,
                          std::function<void(const BatchRun::RunInput &)> worker)
{
    const bool encrypting = side == BatchRun::RunThreads::Encryption;
    // The worker walks the entries in display order, as they are now; later edits of the list do not
    // reach it. It writes into the destination the launch has just checked and opened: the folder itself,
    // wherever its path leads later.
    BatchRun::RunInput input;
    input.entries = (encrypting ? m_encryptSourceArrayController : m_decryptSourceArrayController)->arrangedObjects();
    input.destinationURL = destination;
    input.folder = std::move(folder);
    input.workers = BatchRun::workerCountForRun(input.entries.size());
    input.umask = FileStreams::currentUmask();
    startAnimation(encrypting ? m_encryptProgressIndicator : m_decryptProgressIndicator);
    (encrypting ? m_encryptRunActive : m_decryptRunActive) = true;
    m_runThreads.start(side, [this, side, encrypting, input, worker = std::move(worker)] {
        worker(input);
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
                                  qint64 fileErrorCount, const QStringList &renamedList)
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
    } else if (!fileErrorList.isEmpty()) {
        message = fileErrorCount == 1 ? QStringLiteral("An error occurred reading or writing the file")
                                      : QStringLiteral("An error occurred reading or writing the files");
        informative = joinedLines(fileErrorList);
    }
    if (!renamedList.isEmpty()) {
        if (message.isEmpty())
            message = renamedList.size() == 1 ? QStringLiteral("A file was restored under another name")
                                              : QStringLiteral("Files were restored under other names");
        else
            informative += QStringLiteral("\nThese files were restored under another name:\n");
        informative += joinedLines(renamedList);
    }
    beginOKSheet(windowForSheet(), message, informative);
}

void MyDocument::DO_Decrypt(QObject *, const BatchRun::RunInput &input)
{
    setIsDecrypting(true);

    // Each worker makes its own pair of cipher objects from the password as it reads now.
    const QString password = myPassword();
    const int workers = input.workers;
    std::vector<std::optional<ZVCrypto>> blowfish(static_cast<size_t>(workers));
    std::vector<std::optional<ZVCommonCrypto>> aes(static_cast<size_t>(workers));
    // Each worker reads a folder of moved files once, not once per file.
    std::vector<ZVBookmarkLookup> lookups(static_cast<size_t>(workers));
    const SourceEntryList &entries = input.entries;
    BatchRun::FailureList failures;     // refused by the cipher: the password report
    BatchRun::FailureList fileFailures; // not read or not written
    QStringList renamed;                // restored under another name than their own
    std::vector<RunItem> items(size_t(entries.size()));
    StatusLine status([this](const QString &text) { setActionStringDecryption(text); });
    const qint64 storedXMLLimit =
        UserDefaults::standardUserDefaults()->integerForKey(ArchiveFormats::kMaxXMLArchiveFileSizeKey);
    const qint64 largestXMLArchive = storedXMLLimit > 0 ? storedXMLLimit : ArchiveFormats::kDefaultLargestXMLArchive;

    auto work = [&](int worker, int index) {
        RunItem &item = items[size_t(index)];
        const ZVBookmarkSource listed = lookups[size_t(worker)].sourceForBookmark(entries[index]->bookmark());
        const QUrl &url = listed.url;
        const QString path = localPath(url);
        if (!isFileExistant(path)) {
            reportIfNotListedSo(item, entries[index], listed, path);
            return;
        }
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
            return;
        item.name = name;
        const WorkingOn workingOn(status, index, QStringLiteral("Decrypting %1").arg(name));
        BatchRun::callFileHook(this, name);
        item.state = RunItem::Stopped;
        if (stopRunLoop())
            return;
        if (!blowfish[size_t(worker)]) {
            blowfish[size_t(worker)].emplace(ArchiveFormats::kBlowfishIV, password);
            aes[size_t(worker)].emplace(password);
        }

        ZVScopedResourceAccess sourceAccess(url);
        ZVScopedResourceAccess destinationAccess(input.destinationURL);
        FileStreams::InputFile archive;
        QString reason;
        item.state = RunItem::Failed;
        if (!openListedFile(archive, listed, path, &reason)) {
            item.failure = couldNotBeRead(name, reason);
            return;
        }
        auto output = std::make_unique<FileStreams::OutputFile>();
        output->setStopFlag(&m_stopRunLoop);
        if (!output->create(input.folder, &reason)) {
            item.failure = couldNotBeWritten(name, reason);
            return;
        }
        const ArchiveFormats::StreamResult restored = ArchiveFormats::decryptFile(
            format, archive, *output, *blowfish[size_t(worker)], *aes[size_t(worker)], largestXMLArchive);
        if (restored.outcome != ArchiveFormats::StreamOutcome::Written && output->stopped()) {
            item.state = RunItem::Stopped; // abandoned at the stop
            return;
        }
        switch (restored.outcome) {
        case ArchiveFormats::StreamOutcome::Written:
            item.state = RunItem::Made;
            item.output = std::move(output);
            break;
        case ArchiveFormats::StreamOutcome::CipherFailed:
            item.state = RunItem::Refused;
            break;
        case ArchiveFormats::StreamOutcome::Stopped:
            item.state = RunItem::Stopped;
            break;
        case ArchiveFormats::StreamOutcome::ReadFailed:
            item.failure = couldNotBeRead(name, restored.reason);
            break;
        case ArchiveFormats::StreamOutcome::WriteFailed:
            item.failure = couldNotBeWritten(name, restored.reason);
            break;
        }
    };

    // In list order: the failures as a walk would meet them, names chosen as it would choose them. As in an
    // encryption run, nothing is put under a name once a stop has come: an archive under way is abandoned.
    auto commit = [&](int index) {
        RunItem item = std::move(items[size_t(index)]);
        const QString &name = item.name;
        if (item.state == RunItem::Refused)
            failures.record(name);
        else if (item.state == RunItem::Failed)
            fileFailures.record(item.failure);
        if (item.state != RunItem::Made || stopRunLoop())
            return;
        const QString restoredName = name.left(name.size() - BatchRun::pathExtension(name).size() - 1);
        if (restoredName.isEmpty() || restoredName == QLatin1String(".") || restoredName == QLatin1String("..")) {
            fileFailures.record(couldNotBeWritten(name, QStringLiteral("no file name is left without the extension")));
            return;
        }
        const NextNumbered numbered = numberedNamesOfOneFile(*input.folder, [&](qint64 number) {
            return BatchRun::numberedRestoredName(restoredName, number);
        });
        const int policy = decryptFileExistOption();
        if (FileStreams::isTemporaryName(restoredName)) {
            // The name of one of this program's temporaries, which a later run could take for its own
            // leftover: the file goes under the next free numbered name instead, and the report says so.
            if (policy < 1 || policy > 3)
                return;
            const QString placed = placeOutput(this, item, 2, QString(), true, numbered, input, fileFailures);
            if (!placed.isNull())
                renamed << QStringLiteral("%1: restored as %2 (its own name is kept for temporary files)")
                               .arg(name, placed);
            return;
        }
        placeOutput(this, item, policy, restoredName, true, numbered, input, fileFailures);
    };

    FileStreams::removeStaleTemporaries(*input.folder);
    BatchRun::workInOrder(int(entries.size()), workers, workers * kWindowPerWorker, eachFileAlone(items, work), commit,
                          [this] { return !stopRunLoop(); });

    setIsDecrypting(false);
    setActionStringDecryption(QStringLiteral(""));
    if (!failures.isEmpty() || !fileFailures.isEmpty() || !renamed.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, failures, fileFailures, renamed] {
                notifyAboutError(failures.names, failures.count, fileFailures.names, fileFailures.count, renamed);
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
    const FoundDestination found = findDestination(decryptDestinationBookmark());
    const QUrl &destination = found.url;
    if (!destinationPassesChecks(window, destination, QStringLiteral("Decryption")))
        return;
    std::shared_ptr<const FileStreams::Folder> folder = openDestination(this, found, QStringLiteral("Decryption"));
    if (!folder)
        return;
    if (!passwordPassesChecks(this))
        return;
    const SourceEntryList stored = decryptSourceArray();
    if (stored.isEmpty()) {
        beginOKSheet(window, QStringLiteral("No source selected"),
                     QStringLiteral("Please select at least one file as source to decrypt."));
        return;
    }
    ZVBookmarkLookup lookup; // one pass over the list: each folder is read at most once
    for (const SourceEntry::Ptr &entry : stored) {
        const QUrl url = resolveBookmark(lookup, entry->bookmark());
        const QString path = localPath(url);
        if (!somethingExistsAt(path)) {
            // An entry whose bookmark no longer resolves is named by the path it was added with.
            const QString shown = url.isEmpty() ? entry->filePath() : path;
            beginOKSheet(window, QStringLiteral("One of the path in the source table is not valid"),
                         QStringLiteral("%1\n is a non existant file.\nRemove or update it in the table.").arg(shown));
            return;
        }
    }

    endCountdownForLaunch(false); // the run now owns this side's status line
    setStopRunLoop(false);
    startRun(BatchRun::RunThreads::Decryption, destination, std::move(folder),
             [this](const BatchRun::RunInput &input) { DO_Decrypt(this, input); });
}
