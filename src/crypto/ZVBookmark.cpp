#include "crypto/ZVBookmark.h"

#include "platform/PosixFiles.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QVariantMap>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPathKey = QStringLiteral("path");
const QString kDeviceKey = QStringLiteral("device");
const QString kInodeKey = QStringLiteral("inode");
const QString kReadOnlyKey = QStringLiteral("readOnly");
const QString kRelativePathKey = QStringLiteral("relativePath");
const QString kSealKey = QStringLiteral("seal");

constexpr int kKeySize = 32;
constexpr int kSealSize = 32;

struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
};

// stat() of a path held as text; false when nothing is there or the text cannot name a file.
bool statPath(const QString &path, struct stat *st)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), st) == 0;
}

bool sameIdentity(const struct stat &st, const Identity &id)
{
    return static_cast<quint64>(st.st_dev) == id.device && static_cast<quint64>(st.st_ino) == id.inode;
}

// The absolute, clean path of a local file URL; null when the URL names no local file.
QString localPath(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile())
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

// The key in an existing file; null when the file is missing (*missing set) or is not a key.
QByteArray readKeyFile(const QByteArray &native, bool *missing = nullptr)
{
    struct stat st {};
    int error = 0;
    const int fd = PosixFiles::openRegularFile(native, &st, &error);
    if (missing)
        *missing = fd < 0 && error == ENOENT;
    if (fd < 0)
        return QByteArray();
    bool ok = false;
    QByteArray key = st.st_size == kKeySize ? PosixFiles::readAtMost(fd, kKeySize, kKeySize, &ok) : QByteArray();
    ::close(fd);
    return ok && key.size() == kKeySize ? key : QByteArray();
}

// Makes the key file with fresh random bytes, unless one appears meanwhile (another instance of the
// application starting at the same moment): the file is written whole under a temporary name and then
// linked into place, which fails rather than replace an existing key. Answers the key now in the file.
QByteArray createKeyFile(const QString &path, const QByteArray &native)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QByteArray();
    QByteArray key(kKeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        return QByteArray();

    QByteArray tmpName = native + ".XXXXXX";
    const int fd = ::mkstemp(tmpName.data()); // mode 0600
    if (fd < 0)
        return QByteArray();
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && PosixFiles::writeAll(fd, key.constData(), kKeySize)
        && ::fsync(fd) == 0;
    ::close(fd);
    int linked = -1;
    int linkError = 0;
    if (written) {
        linked = ::link(tmpName.constData(), native.constData());
        linkError = errno;
    }
    ::unlink(tmpName.constData());
    if (!written)
        return QByteArray();
    if (linked == 0)
        return key;
    if (linkError == EEXIST)
        return readKeyFile(native);
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS)
        return QByteArray();

    // A file system without hard links: create the file exclusively and write it in place.
    const int direct = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (direct < 0)
        return errno == EEXIST ? readKeyFile(native) : QByteArray();
    const bool ok = PosixFiles::writeAll(direct, key.constData(), kKeySize) && ::fsync(direct) == 0;
    ::close(direct);
    return ok ? key : QByteArray();
}

// This user's key, read (or made) once per key file and then kept; null when there is no usable key.
QByteArray bookmarkKey()
{
    static QMutex lock;
    static QString cachedPath;
    static QByteArray cachedKey;
    static QString warnedPath;

    const QString path = ZVBookmark::keyFilePath();
    QMutexLocker locker(&lock);
    if (path == cachedPath && !cachedKey.isNull())
        return cachedKey;
    const QByteArray native = QFile::encodeName(path);
    bool missing = false;
    QByteArray key = readKeyFile(native, &missing);
    if (missing)
        key = createKeyFile(path, native);
    if (key.isNull()) {
        if (warnedPath != path) { // once, not for every entry of a list
            warnedPath = path;
            qWarning("The bookmark key %s cannot be used: no file or folder can be remembered.", native.constData());
        }
        return QByteArray();
    }
    cachedPath = path;
    cachedKey = key;
    return key;
}

// What a bookmark's seal covers.
struct SealedFields
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    bool readOnly = false;
    QString relativePath; // null when absent
};

QByteArray computeSeal(const QByteArray &key, const SealedFields &f)
{
    QByteArray message = f.path.toUtf8();
    message += '\0';
    message += QByteArray::number(f.device);
    message += '\0';
    message += QByteArray::number(f.inode);
    message += '\0';
    message += f.readOnly ? '1' : '0';
    message += '\0';
    message += f.relativePath.toUtf8();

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

QByteArray makeBookmark(const QUrl &url, bool readOnly, const QUrl *docUrl)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return QByteArray();
    struct stat st {};
    if (!statPath(path, &st))
        return QByteArray();

    const QByteArray key = bookmarkKey();
    if (key.isNull())
        return QByteArray();

    SealedFields fields;
    fields.path = path;
    fields.device = static_cast<quint64>(st.st_dev);
    fields.inode = static_cast<quint64>(st.st_ino);
    fields.readOnly = readOnly;
    QVariantMap root;
    root.insert(kPathKey, path);
    root.insert(kDeviceKey, PropertyList::unsignedVariant(fields.device));
    root.insert(kInodeKey, PropertyList::unsignedVariant(fields.inode));
    root.insert(kReadOnlyKey, readOnly);
    if (docUrl) {
        const QString folder = documentFolder(*docUrl);
        if (!folder.isEmpty()) {
            fields.relativePath = QDir(folder).relativeFilePath(path);
            root.insert(kRelativePathKey, fields.relativePath);
        }
    }
    const QByteArray seal = computeSeal(key, fields);
    if (seal.isNull())
        return QByteArray();
    root.insert(kSealKey, seal);
    return PropertyList::toBinary(root);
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

// Entry of `folder` with the given identity, or null.
QString findRenamedEntry(const QString &folder, const Identity &id)
{
    if (folder.isEmpty() || folder.contains(QChar(0)))
        return QString();
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return QString();
    QString found;
    const int fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, 0) == 0 && sameIdentity(st, id)) {
            found = QDir(folder).filePath(QFile::decodeName(name));
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QUrl resolveBookmark(const QByteArray &bookmark, const QUrl *docUrl, bool *isStale)
{
    if (isStale)
        *isStale = false;
    if (bookmark.isEmpty())
        return QUrl();

    const QVariant parsed = PropertyList::fromData(bookmark);
    if (parsed.typeId() != QMetaType::QVariantMap)
        return QUrl();
    const QVariantMap root = parsed.toMap();
    const QVariant pathValue = root.value(kPathKey);
    if (pathValue.typeId() != QMetaType::QString)
        return QUrl();
    const QString path = pathValue.toString();
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return QUrl();
    Identity id;
    if (!integerValue(root.value(kDeviceKey), &id.device) || !integerValue(root.value(kInodeKey), &id.inode))
        return QUrl();
    const QVariant readOnlyValue = root.value(kReadOnlyKey);
    const QVariant relativeValue = root.value(kRelativePathKey);
    if (readOnlyValue.typeId() != QMetaType::Bool
        || (relativeValue.isValid() && relativeValue.typeId() != QMetaType::QString))
        return QUrl();

    // Made by this user, and unchanged since: only then does the bookmark lead anywhere.
    SealedFields fields;
    fields.path = path;
    fields.device = id.device;
    fields.inode = id.inode;
    fields.readOnly = readOnlyValue.toBool();
    fields.relativePath = relativeValue.toString();
    if (!sealIsValid(root.value(kSealKey), fields))
        return QUrl();

    // 1. Still there, and still the same file or folder.
    struct stat st {};
    const bool somethingAtPath = statPath(path, &st);
    if (somethingAtPath && sameIdentity(st, id))
        return QUrl::fromLocalFile(path);

    auto stale = [isStale](const QString &found) {
        if (isStale)
            *isStale = true;
        return QUrl::fromLocalFile(found);
    };

    // 2. Renamed within its folder.
    const QString renamed = findRenamedEntry(QFileInfo(path).absolutePath(), id);
    if (!renamed.isEmpty())
        return stale(renamed);

    // 3. Found again from the document's folder (the folder was moved with the document).
    if (docUrl) {
        const QString folder = documentFolder(*docUrl);
        if (relativeValue.typeId() == QMetaType::QString && !folder.isEmpty()) {
            const QString relative = relativeValue.toString();
            if (!relative.isEmpty() && !relative.contains(QChar(0))) {
                const QString candidate = QDir::cleanPath(QDir(folder).absoluteFilePath(relative));
                struct stat rst {};
                if (statPath(candidate, &rst))
                    return stale(candidate);
            }
        }
    }

    // 4. Something else now stands at the path.
    if (somethingAtPath)
        return stale(path);

    return QUrl();
}

} // namespace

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
    return resolveBookmark(bookmark, nullptr, isStale);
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
    return resolveBookmark(bookmark, &docUrl, isStale);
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
