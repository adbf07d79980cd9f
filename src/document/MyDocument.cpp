#include "document/MyDocument.h"

#include "crypto/RandomInt.h"
#include "document/TrustedDocuments.h"
#include "crypto/ZVBookmark.h"
#include "crypto/ZVPasswordMaker.h"
#include "archive/ArchiveFormats.h"
#include "platform/Alert.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "ui_support/ZVAppSupportUtility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {

// The password maker's tag for lower-case and upper-case letters, digits and punctuation.
constexpr int kRandomPasswordType = 40;

// What reading a document's property list may hold: every list entry of a document is an object of its
// own, which takes at least two bytes of the file for each value of the property list it adds, so a file
// whose list names one entry from every place is refused before it is laid out in memory.
PropertyList::Limits documentLimits(qsizetype bytes)
{
    PropertyList::Limits limits;
    limits.values = std::max(KeyedArchive::kMinValueBound, quint64(bytes) / 2);
    return limits;
}

const QStringList &listKeys()
{
    static const QStringList keys{MyDocument::kEncryptSourceArray, MyDocument::kDecryptSourceArray};
    return keys;
}

// Kinds of the values of a document file.
enum class Kind { Number, Text, Data, Date, List };

bool isNumber(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool hasKind(const QVariant &v, Kind kind)
{
    switch (kind) {
    case Kind::Number:
        return isNumber(v);
    case Kind::Text:
        return v.metaType().id() == QMetaType::QString;
    case Kind::Data:
        return v.metaType().id() == QMetaType::QByteArray;
    case Kind::Date:
        return v.metaType().id() == QMetaType::QDateTime;
    case Kind::List:
        return v.metaType().id() == QMetaType::QVariantList;
    }
    return false;
}

// The keys a document file may hold, with their kinds.
const QHash<QString, Kind> &fileKinds()
{
    static const QHash<QString, Kind> kinds{
        {MyDocument::kDocVersion, Kind::Number},
        {MyDocument::kSavePasswordInDoc, Kind::Number},
        {MyDocument::kMyPassword, Kind::Text},
        {MyDocument::kTimeOfDocumentCreation, Kind::Date},
        {MyDocument::kMainTabSelection, Kind::Text},
        {MyDocument::kEncryptSourceArray, Kind::List},
        {MyDocument::kEncryptDestinationBookmark, Kind::Data},
        {MyDocument::kEncryptFileExistOption, Kind::Number},
        {MyDocument::kDecryptSourceArray, Kind::List},
        {MyDocument::kDecryptDestinationBookmark, Kind::Data},
        {MyDocument::kDecryptFileExistOption, Kind::Number},
        {MyDocument::kAutoRunOpeningFlag, Kind::Number},
        {MyDocument::kAutoRunEncDecOption, Kind::Number},
        {MyDocument::kAutoRunDelay, Kind::Number},
        {MyDocument::kAutoRunQuitAfterCompletation, Kind::Number},
        {MyDocument::kEncryptionMethod, Kind::Number},
    };
    return kinds;
}

// A source entry of a document file: a dictionary whose known keys have their kinds.
bool isSourceEntry(const QVariant &v)
{
    if (v.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap entry = v.toMap();
    const std::pair<const QString &, Kind> known[] = {
        {SourceEntry::FilePathKey, Kind::Text},
        {SourceEntry::BookmarkKey, Kind::Data},
        {SourceEntry::StatusOKKey, Kind::Number},
        {SourceEntry::StatusMessageKey, Kind::Text},
    };
    for (const auto &[key, kind] : known) {
        auto it = entry.constFind(key);
        if (it != entry.constEnd() && !hasKind(*it, kind))
            return false;
    }
    return true;
}

// Checks what the reader relies on: every known key has its kind, the lists hold entries.
bool isWellFormedDocument(const QVariantMap &root)
{
    const auto &kinds = fileKinds();
    for (auto it = kinds.constBegin(); it != kinds.constEnd(); ++it) {
        auto value = root.constFind(it.key());
        if (value == root.constEnd())
            continue;
        if (!hasKind(*value, it.value()))
            return false;
        if (it.value() == Kind::List) {
            const QVariantList list = value->toList();
            for (const QVariant &entry : list)
                if (!isSourceEntry(entry))
                    return false;
        }
    }
    return true;
}

// Version groups of the reader.
bool readsWhole(quint64 version)
{
    switch (version) {
    case 20000:
    case 20100:
    case 20200:
    case 20300:
    case 20301:
    case 20400:
    case 20401:
    case 20402:
    case 20500:
        return true;
    default:
        return false;
    }
}

SourceEntryList entriesFromList(const QVariantList &list)
{
    SourceEntryList entries;
    entries.reserve(list.size());
    for (const QVariant &v : list)
        entries.append(SourceEntry::fromVariantMap(v.toMap()));
    return entries;
}

QVariantList listFromEntries(const SourceEntryList &entries)
{
    QVariantList list;
    list.reserve(entries.size());
    for (const SourceEntry::Ptr &entry : entries)
        list.append(entry->toVariantMap());
    return list;
}

} // namespace

QStringList MyDocument::archiveExtensions()
{
    return {ArchiveFormats::kExtensionBlowfish, ArchiveFormats::kExtensionAES, ArchiveFormats::kExtensionAESCheck};
}

MyDocument::MyDocument(QObject *parent)
    : Document(parent)
    , m_encryptSourceArrayController(new ArrayController(this))
    , m_decryptSourceArrayController(new ArrayController(this))
{
    setDirect(kMyPassword, QString(QLatin1String("")));
    setDirect(kEncryptFileExistOption, 3);
    setDirect(kDecryptFileExistOption, 3);
    setDirect(kAutoRunOpeningFlag, false);
    setDirect(kAutoRunEncDecOption, 1);
    setDirect(kAutoRunDelay, 10);
    setDirect(kAutoRunQuitAfterCompletation, false);
    setDirect(kCanModifyPasswd, false);
    setDirect(kCanModifySavePasswd, false);
    setDirect(kIsEncrypting, false);
    setDirect(kIsDecrypting, false);
    setDirect(kIsAutolaunching, false);
    setDirect(kSavePasswordInDoc, UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("newDocSavePasswdInside")));
    newRandomCryptationPassword(this);
    setDirect(kMainTabSelection, QStringLiteral("1"));
    setDirect(kTimeOfDocumentCreation, QDateTime::currentDateTime());
    setDirect(kEncryptionMethod, 2);
    initRuns();
}

MyDocument::~MyDocument() = default;

// ---- observable values ----

QVariant MyDocument::valueForKey(const QString &key) const
{
    if (key == kIsEncDestinationFolderExistant)
        return isEncDestinationFolderExistant();
    if (key == kIsDecDestinationFolderExistant)
        return isDecDestinationFolderExistant();
    if (key == kEncryptSourceArray)
        return listFromEntries(encryptSourceArray());
    if (key == kDecryptSourceArray)
        return listFromEntries(decryptSourceArray());
    QMutexLocker lock(&m_valuesLock);
    return m_values.value(key);
}

void MyDocument::setValueForKey(const QString &key, const QVariant &value)
{
    if (listKeys().contains(key)) {
        ArrayController *controller = key == kEncryptSourceArray ? m_encryptSourceArrayController
                                                                 : m_decryptSourceArrayController;
        // Lists are the controllers' content, touched on the main thread only.
        Q_ASSERT(QThread::currentThread() == thread());
        controller->setContent(entriesFromList(value.toList()));
        emit valueChanged(key);
        return;
    }
    {
        QMutexLocker lock(&m_valuesLock);
        auto it = m_values.find(key);
        const bool had = it != m_values.end();
        if (!value.isValid()) {
            if (!had)
                return;
            m_values.erase(it);
        } else {
            if (had && it->metaType() == value.metaType() && *it == value)
                return;
            m_values.insert(key, value);
        }
    }
    if (QThread::currentThread() == thread()) {
        emit valueChanged(key);
    } else {
        // Observers see every change on the main thread.
        QMetaObject::invokeMethod(this, [this, key] { emit valueChanged(key); }, Qt::QueuedConnection);
    }
}

void MyDocument::setDirect(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_valuesLock);
    m_values.insert(key, value);
}

// ---- random password ----

void MyDocument::newRandomCryptationPassword(QObject *)
{
    const int length = int(randomIntBetween(16, 24));
    setMyPassword(ZVPasswordMaker::sharedPasswordMaker()->generatePasswordType(kRandomPasswordType, length));
    UpdatePasswordLengthCounter(this);
}

void MyDocument::UpdatePasswordLengthCounter(QObject *)
{
    setValueForKey(kPasswordLength, int(myPassword().size()));
}

void MyDocument::setDocAsDirty(QObject *)
{
    updateChangeCount(ChangeDone);
}

// ---- document file ----

QByteArray MyDocument::dataOfType(const QString &, QString *)
{
    // Bookmarks made before birth times were recorded match by inode alone: those of a trusted document
    // that still find their entry in place are saved with its birth time.
    if (isWrittenByThisUser()) {
        for (const SourceEntryList &list : {encryptSourceArray(), decryptSourceArray()}) {
            for (const SourceEntry::Ptr &entry : list) {
                const QByteArray renewed = ZVBookmark::bookmarkRenewedWithBirthTime(entry->bookmark());
                if (!renewed.isNull())
                    entry->setBookmark(renewed);
            }
        }
        for (const QString &key : {kEncryptDestinationBookmark, kDecryptDestinationBookmark}) {
            const QByteArray renewed = ZVBookmark::bookmarkRenewedWithBirthTime(valueForKey(key).toByteArray());
            if (!renewed.isNull())
                setValueForKey(key, renewed);
        }
    }
    QVariantMap root;
    auto store = [&root](const QString &key, const QVariant &value) {
        if (value.isValid())
            root.insert(key, value);
    };
    store(kDocVersion, QVariant::fromValue<qulonglong>(kDocumentVersion));
    store(kSavePasswordInDoc, valueForKey(kSavePasswordInDoc));
    store(kMyPassword, savePasswordInDoc() ? valueForKey(kMyPassword) : QVariant(QString(QLatin1String(""))));
    for (const QString &key : {kTimeOfDocumentCreation, kMainTabSelection})
        store(key, valueForKey(key));
    store(kEncryptSourceArray, listFromEntries(encryptSourceArray()));
    for (const QString &key : {kEncryptDestinationBookmark, kEncryptFileExistOption})
        store(key, valueForKey(key));
    store(kDecryptSourceArray, listFromEntries(decryptSourceArray()));
    for (const QString &key : {kDecryptDestinationBookmark, kDecryptFileExistOption, kAutoRunOpeningFlag,
                               kAutoRunEncDecOption, kAutoRunDelay, kAutoRunQuitAfterCompletation,
                               kEncryptionMethod})
        store(key, valueForKey(key));
    return KeyedArchive::archivedDataWithRootObject(root);
}

std::optional<QFileDevice::Permissions> MyDocument::filePermissions() const
{
    // A file that holds the password is for its owner's eyes only.
    if (savePasswordInDoc() && !myPassword().isEmpty())
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return std::nullopt;
}

void MyDocument::didWriteData(const QUrl &, const QByteArray &data)
{
    // A save never grants trust: only a document the user trusts lists what it wrote.
    m_fileDataDigest = TrustedDocuments::digestOf(data);
    if (isWrittenByThisUser())
        TrustedDocuments::add(m_fileDataDigest);
}

bool MyDocument::readFromData(const QByteArray &data, const QString &typeName, QString *error)
{
    if (typeName == ArchiveFormats::kTypeNameAES || typeName == ArchiveFormats::kTypeNameBlowfish
        || typeName == ArchiveFormats::kTypeNameAESCheck) {
        QPointer<MyDocument> self(this);
        // The refused document goes away before the alert runs; the alert then stands on its own.
        QObject *queue = QCoreApplication::instance() ? QCoreApplication::instance() : static_cast<QObject *>(this);
        QMetaObject::invokeMethod(
            queue,
            [self] {
                if (self)
                    self->openAlertPanel_ToDecriptAnArchiveYouNeedTo(self);
                else
                    beginArchiveAlert(nullptr);
            },
            Qt::QueuedConnection);
        return false;
    }
    const QString digest = TrustedDocuments::digestOf(data);

    // The version comes first: a newer release may have changed what its keys hold, and such a file gets
    // the newer-release refusal, not the damaged-file one. Kinds are checked only for versions read here.
    const QVariant unarchived = KeyedArchive::unarchiveObjectWithData(data, nullptr, documentLimits(data.size()));
    const QVariantMap root = unarchived.toMap();
    const auto damaged = [error] {
        if (error)
            *error = tr("The file is damaged or is not a document of this application.");
        return false;
    };
    if (unarchived.metaType().id() != QMetaType::QVariantMap)
        return damaged();
    const QVariant versionValue = root.value(kDocVersion);
    if (versionValue.isValid() && !isNumber(versionValue))
        return damaged();
    const quint64 version = versionValue.toULongLong(); // a missing key reads as 0

    if (version >= kDocumentVersion + 1) {
        ZVAppSupportUtility::sayFilecreatedWithANewerVersion(this);
        return false;
    }
    if (!isWellFormedDocument(root))
        return damaged();

    // Everything the file gives is worked out before any property changes: a file that is refused leaves
    // the document, its window and its edit mark as they were (and gives autosave nothing new to write).
    QList<std::pair<QString, QVariant>> values;
    QVariant method = 1;
    QVariant decryptDestination = QByteArray("");
    QVariant encryptDestination = QByteArray("");
    QVariant creation = QDateTime::currentDateTime();
    if (readsWhole(version)) {
        method = root.value(kEncryptionMethod);
        if (method.toInt() == 0)
            method = 1;
        decryptDestination = root.value(kDecryptDestinationBookmark);
        encryptDestination = root.value(kEncryptDestinationBookmark);
        creation = root.value(kTimeOfDocumentCreation);
    } else if (version == 10100 || version == 10101) {
        creation = root.value(kTimeOfDocumentCreation);
    }
    values.append({kEncryptionMethod, method});
    values.append({kDecryptDestinationBookmark, decryptDestination});
    values.append({kEncryptDestinationBookmark, encryptDestination});
    values.append({kTimeOfDocumentCreation, creation});

    for (const QString &key : {kSavePasswordInDoc, kMyPassword, kMainTabSelection, kEncryptSourceArray,
                               kEncryptFileExistOption, kDecryptSourceArray, kDecryptFileExistOption,
                               kAutoRunOpeningFlag, kAutoRunEncDecOption, kAutoRunDelay,
                               kAutoRunQuitAfterCompletation}) {
        QVariant value = root.value(key);
        if (listKeys().contains(key) && value.metaType().id() == QMetaType::QVariantList) {
            // An entry without a bookmark gets empty data; the rest stays as stored.
            QVariantList entries = value.toList();
            for (QVariant &entry : entries) {
                QVariantMap map = entry.toMap();
                if (!map.contains(SourceEntry::BookmarkKey)) {
                    map.insert(SourceEntry::BookmarkKey, QByteArray(""));
                    entry = map;
                }
            }
            value = entries;
        }
        values.append({key, value});
    }

    for (const auto &[key, value] : values)
        setValueForKey(key, value);

    // The document now holds these bytes: its trust is theirs, looked up when first needed.
    m_readDataDigest = digest;
    m_fileDataDigest = digest;
    m_trusted.reset();
    if (m_autorunSetUp)
        autorunAfterReread();
    return true;
}

void MyDocument::openAlertPanel_ToDecriptAnArchiveYouNeedTo(QObject *)
{
    beginArchiveAlert(windowForSheet());
}

void MyDocument::beginArchiveAlert(QWidget *window)
{
    Alert alert;
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.setMessageText(QStringLiteral("To decrypt this archive you need to insert it in the decrypt area of the "
                                        "document and specify the same password used to encrypt it"));
    alert.setInformativeText(QStringLiteral("The canonical way to decrypt it, is to using the same document, or a "
                                            "copy of it, used to encrypt it./p This ensures you use the same "
                                            "password. Read the User Guide if you need to know more"));
    alert.setAlertStyle(AlertStyle::Warning);
    alert.beginSheetModalForWindow(window, [](int) {});
}
