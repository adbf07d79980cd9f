#include "crypto/ZVBookmark.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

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

QByteArray makeBookmark(const QUrl &url, bool readOnly, const QUrl *docUrl)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return QByteArray();
    struct stat st {};
    if (!statPath(path, &st))
        return QByteArray();

    QVariantMap root;
    root.insert(kPathKey, path);
    root.insert(kDeviceKey, PropertyList::unsignedVariant(static_cast<quint64>(st.st_dev)));
    root.insert(kInodeKey, PropertyList::unsignedVariant(static_cast<quint64>(st.st_ino)));
    root.insert(kReadOnlyKey, readOnly);
    if (docUrl) {
        const QString folder = documentFolder(*docUrl);
        if (!folder.isEmpty())
            root.insert(kRelativePathKey, QDir(folder).relativeFilePath(path));
    }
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
        const QVariant relativeValue = root.value(kRelativePathKey);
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
