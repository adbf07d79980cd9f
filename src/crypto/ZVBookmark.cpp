#include "crypto/ZVBookmark.h"

#include "platform/LocalNames.h"
#include "platform/PosixFiles.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QVariantMap>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kPathKey = QStringLiteral("path");
const QString kDeviceKey = QStringLiteral("device");
const QString kInodeKey = QStringLiteral("inode");
const QString kBirthTimeKey = QStringLiteral("birthTime");
const QString kReadOnlyKey = QStringLiteral("readOnly");
const QString kRelativePathKey = QStringLiteral("relativePath");
const QString kSealKey = QStringLiteral("seal");
const QString kLinkedFoldersKey = QStringLiteral("linkedFolders");

constexpr int kKeySize = 32;
constexpr int kSealSize = 32;

// What a bookmark records of the entry it was made of.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<qint64> birthTime;
};

// What stands at a path now.
struct EntryStatus
{
    quint64 device = 0;
    quint64 inode = 0;
    mode_t mode = 0;
    std::optional<qint64> birthTime; // nanoseconds since the epoch, where the file system tells
};

// statx() of `name` (relative to dirFd); false when nothing is there. A symbolic link is followed only
// when asked.
bool statEntry(int dirFd, const char *name, bool followLink, EntryStatus *out)
{
    struct statx stx {};
    const int flags = AT_STATX_SYNC_AS_STAT | (followLink ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0)
        return false;
    out->device = static_cast<quint64>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    out->inode = static_cast<quint64>(stx.stx_ino);
    out->mode = stx.stx_mode;
    out->birthTime.reset();
    qint64 ns = 0;
    if ((stx.stx_mask & STATX_BTIME) != 0
        && !__builtin_mul_overflow(qint64(stx.stx_btime.tv_sec), qint64(1000000000), &ns)
        && !__builtin_add_overflow(ns, qint64(stx.stx_btime.tv_nsec), &ns))
        out->birthTime = ns;
    return true;
}

// statEntry() of a path held as text; false when nothing is there or the text cannot name a file.
bool statPath(const QString &path, bool followLink, EntryStatus *out)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QByteArray native = QFile::encodeName(path);
    return statEntry(AT_FDCWD, native.constData(), followLink, out);
}

bool sameBirth(const std::optional<qint64> &now, const std::optional<qint64> &recorded)
{
    return !now || !recorded || *now == *recorded;
}

bool matches(const EntryStatus &st, const Identity &id)
{
    return st.device == id.device && st.inode == id.inode && sameBirth(st.birthTime, id.birthTime);
}

// A symbolic link is followed only when it is known to be what was bookmarked, or to lead to it: matched
// with the birth times compared. By inode alone (a bookmark made before birth times were recorded) a link
// made after the bookmarked entry went, or one that leads to something new, may have got its number.
bool linkMatches(const EntryStatus &st, const Identity &id)
{
    return matches(st, id) && st.birthTime && id.birthTime;
}

// The absolute, clean path of a local file URL; null when the URL names no local file, or one whose name
// text cannot hold exactly (its text would name another file).
QString localPath(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile() || !LocalNames::usable(url, false))
        return QString();
    const QString local = url.toLocalFile();
    if (local.isEmpty() || local.contains(QChar(0)))
        return QString();
    return QDir::cleanPath(QFileInfo(local).absoluteFilePath());
}

// The folder that holds the document file docUrl; null when there is no local document.
QString documentFolder(const QUrl &docUrl)
{
    const QString doc = localPath(docUrl);
    if (doc.isEmpty())
        return QString();
    return QFileInfo(doc).absolutePath();
}

// ---- the user's bookmark key ----

using KeyProblem = ZVBookmark::KeyProblem;
using KeyRemedy = ZVBookmark::KeyRemedy;

QString errorText(int error)
{
    return qt_error_string(error);
}

// The key in an existing file; null when the file is missing (*missing set) or cannot be used as the key
// (*problem says why). A symbolic link is not followed: the key is a file of this user's own.
QByteArray readKeyFile(const QByteArray &native, bool *missing, KeyProblem *problem)
{
    struct stat st {};
    int error = 0;
    const int fd = PosixFiles::openRegularFile(native, &st, &error, O_NOFOLLOW);
    *missing = fd < 0 && error == ENOENT;
    if (fd < 0) {
        if (error == ENOENT)
            return QByteArray();
        if (error == 0 || error == ELOOP)
            *problem = {QStringLiteral("is not a regular file"), KeyRemedy::Delete};
        else
            *problem = {QStringLiteral("cannot be read (%1)").arg(errorText(error)),
                        error == EACCES ? KeyRemedy::MakePrivate : KeyRemedy::CheckFolder};
        return QByteArray();
    }
    const auto damaged = [&st] {
        return KeyProblem{QStringLiteral("is damaged: it holds %1 bytes instead of %2")
                              .arg(qint64(st.st_size))
                              .arg(kKeySize),
                          KeyRemedy::Delete};
    };
    if (st.st_size != kKeySize) {
        ::close(fd);
        *problem = damaged();
        return QByteArray();
    }
    const QString notPrivate = PosixFiles::privateFileProblem(st);
    if (!notPrivate.isEmpty()) {
        ::close(fd);
        // Another owner's file cannot be made this user's own again: only a new key helps.
        *problem = {notPrivate, st.st_uid == ::geteuid() ? KeyRemedy::MakePrivate : KeyRemedy::Delete};
        return QByteArray();
    }
    bool ok = false;
    const QByteArray key = PosixFiles::readAtMost(fd, kKeySize, kKeySize, &ok);
    const int readError = errno;
    ::close(fd);
    if (!ok) {
        *problem = {QStringLiteral("cannot be read (%1)").arg(errorText(readError)), KeyRemedy::CheckFolder};
        return QByteArray();
    }
    if (key.size() != kKeySize) { // it changed size while it was read
        *problem = damaged();
        return QByteArray();
    }
    return key;
}

// Makes the key file with fresh random bytes, unless one appears meanwhile (another instance of the
// application starting at the same moment): the file is written whole under a temporary name and then
// linked into place, which fails rather than replace an existing key. Answers the key now in the file.
QByteArray createKeyFile(const QString &path, const QByteArray &native, KeyProblem *problem)
{
    const auto cannotCreate = [problem](int error) {
        *problem = {QStringLiteral("cannot be created (%1)").arg(errorText(error)), KeyRemedy::CheckFolder};
        return QByteArray();
    };
    bool missing = false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return cannotCreate(ENOENT);
    QByteArray key(kKeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        return cannotCreate(EIO);

    const QByteArray tmpName = PosixFiles::writePrivateTemporary(native, key);
    if (tmpName.isNull())
        return cannotCreate(errno);
    const int linked = ::link(tmpName.constData(), native.constData());
    const int linkError = errno;
    ::unlink(tmpName.constData());
    if (linked == 0)
        return key;
    if (linkError == EEXIST)
        return readKeyFile(native, &missing, problem);
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS)
        return cannotCreate(linkError);

    // A file system without hard links: create the file exclusively and write it in place.
    const int direct = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (direct < 0)
        return errno == EEXIST ? readKeyFile(native, &missing, problem) : cannotCreate(errno);
    const bool ok = PosixFiles::writeAll(direct, key.constData(), kKeySize) && ::fsync(direct) == 0;
    const int directError = errno;
    ::close(direct);
    return ok ? key : cannotCreate(directError);
}

QMutex &keyLock()
{
    static QMutex lock;
    return lock;
}

ZVBookmark::KeyProblemHandler &keyProblemHandler()
{
    static ZVBookmark::KeyProblemHandler handler;
    return handler;
}

// This user's key, read (or made) once per key file and then kept; null when there is no usable key.
// An unusable key is looked at again on the next call, so that a key put right is taken up at once.
QByteArray bookmarkKey()
{
    static QString cachedPath;
    static QByteArray cachedKey;
    static QString toldPath;

    const QString path = ZVBookmark::keyFilePath();
    ZVBookmark::KeyProblemHandler tell;
    KeyProblem problem;
    {
        QMutexLocker locker(&keyLock());
        if (path == cachedPath && !cachedKey.isNull())
            return cachedKey;
        const QByteArray native = QFile::encodeName(path);
        bool missing = false;
        QByteArray key = readKeyFile(native, &missing, &problem);
        if (missing)
            key = createKeyFile(path, native, &problem);
        if (!key.isNull()) {
            cachedPath = path;
            cachedKey = key;
            return key;
        }
        if (toldPath == path) // once, not for every entry of a list
            return QByteArray();
        toldPath = path;
        qWarning("The bookmark key %s cannot be used: it %s. No file or folder can be remembered.",
                 native.constData(), qPrintable(problem.description));
        tell = keyProblemHandler();
    }
    if (tell)
        tell(path, problem);
    return QByteArray();
}

// What a bookmark's seal covers.
struct SealedFields
{
    QString path;
    Identity identity;
    bool readOnly = false;
    QString relativePath; // null when absent
    std::optional<QStringList> linkedFolders; // absent in bookmarks made before they were recorded
};

QByteArray computeSeal(const QByteArray &key, const SealedFields &f)
{
    QByteArray message = f.path.toUtf8();
    message += '\0';
    message += QByteArray::number(f.identity.device);
    message += '\0';
    message += QByteArray::number(f.identity.inode);
    message += '\0';
    message += f.readOnly ? '1' : '0';
    message += '\0';
    message += f.relativePath.toUtf8();
    if (f.identity.birthTime) {
        message += '\0';
        message += QByteArray::number(*f.identity.birthTime);
    }
    // After the fields above (a number or nothing), a word that no number is, then each folder: no sealed
    // message of a bookmark without them reads as one with them.
    if (f.linkedFolders) {
        message += '\0';
        message += kLinkedFoldersKey.toUtf8();
        for (const QString &folder : *f.linkedFolders) {
            message += '\0';
            message += folder.toUtf8();
        }
    }

    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(message.constData()),
              size_t(message.size()), out, &outLength)
        || outLength != kSealSize)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), kSealSize);
}

bool sealIsValid(const QVariant &seal, const SealedFields &fields)
{
    if (seal.typeId() != QMetaType::QByteArray)
        return false;
    const QByteArray given = seal.toByteArray();
    if (given.size() != kSealSize)
        return false;
    const QByteArray key = bookmarkKey();
    if (key.isNull())
        return false;
    const QByteArray expected = computeSeal(key, fields);
    return expected.size() == kSealSize && CRYPTO_memcmp(expected.constData(), given.constData(), kSealSize) == 0;
}

// The bookmark data of the fields, sealed under the key.
QByteArray sealedBookmark(const QByteArray &key, const SealedFields &fields)
{
    QVariantMap root;
    root.insert(kPathKey, fields.path);
    root.insert(kDeviceKey, PropertyList::unsignedVariant(fields.identity.device));
    root.insert(kInodeKey, PropertyList::unsignedVariant(fields.identity.inode));
    if (fields.identity.birthTime)
        root.insert(kBirthTimeKey, PropertyList::integerVariant(*fields.identity.birthTime));
    root.insert(kReadOnlyKey, fields.readOnly);
    if (!fields.relativePath.isNull())
        root.insert(kRelativePathKey, fields.relativePath);
    if (fields.linkedFolders)
        root.insert(kLinkedFoldersKey, QVariant(*fields.linkedFolders).toList());
    const QByteArray seal = computeSeal(key, fields);
    if (seal.isNull())
        return QByteArray();
    root.insert(kSealKey, seal);
    return PropertyList::toBinary(root);
}

// The folders of the absolute, clean `path` that are symbolic links now, outermost first.
QStringList linkedFoldersOf(const QString &path)
{
    QStringList linked;
    for (qsizetype slash = path.indexOf(u'/', 1); slash > 0; slash = path.indexOf(u'/', slash + 1)) {
        const QString folder = path.left(slash);
        EntryStatus st;
        if (statPath(folder, false, &st) && S_ISLNK(st.mode))
            linked << folder;
    }
    return linked;
}

QByteArray makeBookmark(const QUrl &url, bool readOnly, const QUrl *docUrl)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return QByteArray();
    // The entry itself is recorded, a symbolic link as a link; but something must be there through it.
    EntryStatus st;
    EntryStatus through;
    if (!statPath(path, false, &st) || (S_ISLNK(st.mode) && !statPath(path, true, &through)))
        return QByteArray();

    const QByteArray key = bookmarkKey();
    if (key.isNull())
        return QByteArray();

    SealedFields fields;
    fields.path = path;
    fields.identity = {st.device, st.inode, st.birthTime};
    fields.readOnly = readOnly;
    fields.linkedFolders = linkedFoldersOf(path);
    if (docUrl) {
        const QString folder = documentFolder(*docUrl);
        if (!folder.isEmpty()) {
            const QString relative = QDir(folder).relativeFilePath(path);
            fields.relativePath = relative.isNull() ? QStringLiteral("") : relative; // present, even if empty
        }
    }
    return sealedBookmark(key, fields);
}

bool integerValue(const QVariant &v, quint64 *out)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        *out = static_cast<quint64>(v.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        *out = v.toULongLong();
        return true;
    default:
        return false;
    }
}

bool signedValue(const QVariant &v, qint64 *out)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        *out = v.toLongLong();
        return true;
    default:
        return false;
    }
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

// The folders read during one lookup: for each, its entries by identity, in the order the folder gave them.
struct ZVBookmarkLookup::Folders
{
    struct Candidate
    {
        QByteArray name;
        std::optional<qint64> birthTime;
    };
    using Key = std::pair<quint64, quint64>; // device, inode
    using Index = QHash<Key, QList<Candidate>>;
    QHash<QString, Index> read;

    // Valid until the next folder is read.
    const Index &entriesOf(const QString &folder)
    {
        auto known = read.constFind(folder);
        if (known != read.constEnd())
            return known.value();
        Index &index = read[folder];
        const QByteArray native = QFile::encodeName(folder);
        if (DIR *dir = ::opendir(native.constData())) {
            const int fd = ::dirfd(dir);
            while (const dirent *entry = ::readdir(dir)) {
                if (isDotOrDotDot(entry->d_name))
                    continue;
                EntryStatus st;
                if (statEntry(fd, entry->d_name, false, &st))
                    index[Key(st.device, st.inode)].append({QByteArray(entry->d_name), st.birthTime});
            }
            ::closedir(dir);
        }
        return index;
    }

    // The entry of `folder` with the identity; *isLink tells whether it is a symbolic link. Null when none.
    QString findRenamedEntry(const QString &folder, const Identity &id, bool *isLink)
    {
        if (folder.isEmpty() || folder.contains(QChar(0)))
            return QString();
        const Index &index = entriesOf(folder);
        const auto found = index.constFind(Key(id.device, id.inode));
        if (found == index.constEnd())
            return QString();
        for (const Candidate &candidate : found.value()) {
            if (!sameBirth(candidate.birthTime, id.birthTime))
                continue;
            // Still that entry now (the folder may have been read a while ago)?
            const QString path = QDir(folder).filePath(QFile::decodeName(candidate.name));
            EntryStatus st;
            if (statPath(path, false, &st) && (S_ISLNK(st.mode) ? linkMatches(st, id) : matches(st, id))) {
                *isLink = S_ISLNK(st.mode);
                return path;
            }
        }
        return QString();
    }
};

namespace {

// The fields of bookmark data made by this user and unchanged since (its seal is valid); false for anything
// else. A sealed text holding a NUL byte is refused: the sealed message joins the fields with NUL bytes, so
// such a text could stand for other fields than those sealed (a birth time moved into the relative path).
bool readSealedBookmark(const QByteArray &bookmark, SealedFields *fields)
{
    if (bookmark.isEmpty())
        return false;
    const QVariant parsed = PropertyList::fromData(bookmark);
    if (parsed.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap root = parsed.toMap();
    const QVariant pathValue = root.value(kPathKey);
    if (pathValue.typeId() != QMetaType::QString)
        return false;
    const QString path = pathValue.toString();
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    Identity id;
    if (!integerValue(root.value(kDeviceKey), &id.device) || !integerValue(root.value(kInodeKey), &id.inode))
        return false;
    const QVariant birthValue = root.value(kBirthTimeKey);
    if (birthValue.isValid()) {
        qint64 birthTime = 0;
        if (!signedValue(birthValue, &birthTime))
            return false;
        id.birthTime = birthTime;
    }
    const QVariant readOnlyValue = root.value(kReadOnlyKey);
    const QVariant relativeValue = root.value(kRelativePathKey);
    if (readOnlyValue.typeId() != QMetaType::Bool
        || (relativeValue.isValid()
            && (relativeValue.typeId() != QMetaType::QString || relativeValue.toString().contains(QChar(0)))))
        return false;

    fields->path = path;
    fields->identity = id;
    fields->readOnly = readOnlyValue.toBool();
    fields->relativePath = relativeValue.toString(); // null when absent
    fields->linkedFolders.reset();
    const QVariant linkedValue = root.value(kLinkedFoldersKey);
    if (linkedValue.isValid()) {
        if (linkedValue.typeId() != QMetaType::QVariantList)
            return false;
        QStringList folders;
        for (const QVariant &folder : linkedValue.toList()) {
            if (folder.typeId() != QMetaType::QString || !folder.toString().startsWith(QLatin1Char('/'))
                || folder.toString().contains(QChar(0)))
                return false;
            folders << folder.toString();
        }
        fields->linkedFolders = folders;
    }
    return sealIsValid(root.value(kSealKey), *fields);
}

QUrl resolveBookmark(const QByteArray &bookmark, const QUrl *docUrl, bool *isStale, bool *followsLink,
                     ZVBookmarkLookup::Folders &folders, std::optional<PosixFiles::Identity> *entry = nullptr,
                     ZVBookmarkSource *source = nullptr)
{
    if (isStale)
        *isStale = false;
    if (followsLink)
        *followsLink = false;
    if (entry)
        entry->reset();

    if (source)
        *source = ZVBookmarkSource();
    SealedFields fields;
    if (!readSealedBookmark(bookmark, &fields))
        return QUrl();
    if (source)
        source->linkedFolders = fields.linkedFolders;
    const QString &path = fields.path;
    const Identity &id = fields.identity;
    const QString &relative = fields.relativePath;

    // `opens`: what the lookup found there, as whoever opens the URL gets it (through a link it may follow).
    const auto found = [isStale, followsLink, entry, source, &id](const QString &where, bool stale, bool link,
                                                                 const EntryStatus *opens) {
        if (source) {
            source->url = QUrl::fromLocalFile(where);
            source->followsLink = link;
            if (opens)
                source->entry = PosixFiles::Identity{opens->device, opens->inode, opens->birthTime};
            // The entry found, or the link to it that was bookmarked itself.
            EntryStatus itself;
            source->isRecordedEntry =
                (opens && matches(*opens, id)) || (statPath(where, false, &itself) && matches(itself, id));
        }
        if (isStale)
            *isStale = stale;
        if (followsLink)
            *followsLink = link;
        if (entry && opens)
            *entry = PosixFiles::Identity{opens->device, opens->inode, opens->birthTime};
        return QUrl::fromLocalFile(where);
    };
    // What a link leads to, when it leads anywhere.
    const auto target = [](const QString &where, EntryStatus *st) { return statPath(where, true, st) ? st : nullptr; };
    EntryStatus linked;

    // 1. Still there, and still the same file or folder.
    EntryStatus here;
    const bool somethingAtPath = statPath(path, false, &here);
    if (somethingAtPath && (S_ISLNK(here.mode) ? linkMatches(here, id) : matches(here, id)))
        return found(path, false, S_ISLNK(here.mode), S_ISLNK(here.mode) ? target(path, &linked) : &here);
    // A link that leads to it: it was bookmarked through the link (before links were recorded themselves),
    // or was moved away and a link left in its place. Renewing the bookmark records the link.
    EntryStatus through;
    if (somethingAtPath && S_ISLNK(here.mode) && statPath(path, true, &through) && linkMatches(through, id))
        return found(path, true, true, &through);

    // 2. Renamed within its folder.
    bool renamedIsLink = false;
    const QString renamed = folders.findRenamedEntry(QFileInfo(path).absolutePath(), id, &renamedIsLink);
    if (!renamed.isEmpty()) {
        // Not a link: the entry that matched the recorded identity.
        EntryStatus recorded;
        recorded.device = id.device;
        recorded.inode = id.inode;
        recorded.birthTime = id.birthTime;
        return found(renamed, true, renamedIsLink, renamedIsLink ? target(renamed, &linked) : &recorded);
    }

    // 3. Found again from the document's folder (the folder was moved with the document).
    if (docUrl) {
        const QString folder = documentFolder(*docUrl);
        if (!relative.isEmpty() && !folder.isEmpty()) {
            const QString candidate = QDir::cleanPath(QDir(folder).absoluteFilePath(relative));
            // A link there is taken only when it is the very link that was bookmarked (moved along with
            // the folder) or leads to what was; any other could lead anywhere, as in step 4.
            EntryStatus entry;
            EntryStatus there;
            if (statPath(candidate, false, &entry) && statPath(candidate, true, &there)) {
                if (!S_ISLNK(entry.mode))
                    return found(candidate, true, false, &entry);
                if (linkMatches(entry, id) || linkMatches(there, id))
                    return found(candidate, true, true, &there);
            }
        }
    }

    // 4. Something else now stands at the path; not a symbolic link, which could lead anywhere (what was
    // bookmarked, had it been a link, would have been found above).
    if (somethingAtPath && !S_ISLNK(here.mode))
        return found(path, true, false, &here);

    return QUrl();
}

} // namespace

ZVBookmarkLookup::ZVBookmarkLookup()
    : m_folders(std::make_unique<Folders>())
{
}

ZVBookmarkLookup::~ZVBookmarkLookup() = default;

QUrl ZVBookmarkLookup::urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink)
{
    return resolveBookmark(bookmark, nullptr, isStale, followsLink, *m_folders);
}

QUrl ZVBookmarkLookup::urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale,
                                         bool *followsLink)
{
    return resolveBookmark(bookmark, &docUrl, isStale, followsLink, *m_folders);
}

QUrl ZVBookmarkLookup::urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink,
                                      std::optional<PosixFiles::Identity> *entry)
{
    return resolveBookmark(bookmark, nullptr, isStale, followsLink, *m_folders, entry);
}

ZVBookmarkSource ZVBookmarkLookup::sourceForBookmark(const QByteArray &bookmark)
{
    ZVBookmarkSource source;
    resolveBookmark(bookmark, nullptr, nullptr, nullptr, *m_folders, nullptr, &source);
    return source;
}

QByteArray ZVBookmark::bookmarkForURL_RO(const QUrl &url)
{
    return makeBookmark(url, true, nullptr);
}

QByteArray ZVBookmark::bookmarkForURL_RW(const QUrl &url)
{
    return makeBookmark(url, false, nullptr);
}

QUrl ZVBookmark::urlForBookmark(const QByteArray &bookmark, bool *isStale)
{
    return ZVBookmarkLookup().urlForBookmark(bookmark, isStale);
}

QUrl ZVBookmark::urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink)
{
    return ZVBookmarkLookup().urlForBookmark(bookmark, isStale, followsLink);
}

QByteArray ZVBookmark::docBookmarkForURL_RO(const QUrl &url, const QUrl &docUrl)
{
    return makeBookmark(url, true, &docUrl);
}

QByteArray ZVBookmark::docBookmarkForURL_RW(const QUrl &url, const QUrl &docUrl)
{
    return makeBookmark(url, false, &docUrl);
}

QUrl ZVBookmark::urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale)
{
    return ZVBookmarkLookup().urlForDocBookmark(bookmark, docUrl, isStale);
}

QUrl ZVBookmark::urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale, bool *followsLink)
{
    return ZVBookmarkLookup().urlForDocBookmark(bookmark, docUrl, isStale, followsLink);
}

QByteArray ZVBookmark::bookmarkRenewedWithBirthTime(const QByteArray &bookmark)
{
    // Every save asks this of every entry, and nearly all have a birth time: one that names the key at all
    // is left as it is without reading it (at worst an old bookmark is not renewed; it resolves as before).
    if (bookmark.contains(kBirthTimeKey.toLatin1()))
        return QByteArray();
    SealedFields fields;
    if (!readSealedBookmark(bookmark, &fields) || fields.identity.birthTime)
        return QByteArray();
    // Step 1 of resolving, not stale: what stands at the path has the identity (a link never, by inode alone).
    EntryStatus here;
    if (!statPath(fields.path, false, &here) || S_ISLNK(here.mode) || !matches(here, fields.identity)
        || !here.birthTime)
        return QByteArray();
    fields.identity.birthTime = here.birthTime;
    const QByteArray key = bookmarkKey();
    return key.isNull() ? QByteArray() : sealedBookmark(key, fields);
}

QByteArray ZVBookmark::bookmarkRenewedAt(const QByteArray &bookmark, const QUrl &url)
{
    SealedFields fields;
    const QString path = localPath(url);
    if (path.isEmpty() || !readSealedBookmark(bookmark, &fields))
        return QByteArray();
    const QStringList linkedNow = linkedFoldersOf(path);
    bool followsOnlyItsOwnLinks = true;
    if (fields.linkedFolders) {
        for (const QString &folder : linkedNow)
            followsOnlyItsOwnLinks = followsOnlyItsOwnLinks && fields.linkedFolders->contains(folder);
    } else if (!linkedNow.isEmpty()) {
        EntryStatus there;
        followsOnlyItsOwnLinks = statPath(path, true, &there) && matches(there, fields.identity);
    }
    return followsOnlyItsOwnLinks ? makeBookmark(url, false, nullptr) : QByteArray();
}

bool ZVBookmark::startAccessingSecurityScopedResource(const QUrl & /*url*/)
{
    return true;
}

void ZVBookmark::stopAccessingSecurityScopedResource(const QUrl & /*url*/)
{
}

QString ZVBookmark::keyFilePath()
{
    const QString settings = UserDefaults::standardUserDefaults()->fileName();
    return QFileInfo(settings).absoluteDir().filePath(QStringLiteral("bookmark.key"));
}

void ZVBookmark::setKeyProblemHandler(KeyProblemHandler handler)
{
    QMutexLocker locker(&keyLock());
    keyProblemHandler() = std::move(handler);
}

QByteArray ZVBookmark::userDigest(const QByteArray &message)
{
    const QByteArray key = bookmarkKey();
    if (key.isNull())
        return QByteArray();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(message.constData()),
              size_t(message.size()), out, &outLength))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(outLength));
}
