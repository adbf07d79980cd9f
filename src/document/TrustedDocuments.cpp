/*
 * Keeps a bounded list of document digests in a private file and answers whether a digest is
 * listed. readList checks the file's owner and mode by path, opens it as a regular file, checks it
 * again, reads a bounded amount and lets parse keep the newest distinct well-formed lines.
 * entries() wraps readList and raises at most one alert per path through warnOnce; isTrusted and
 * add both go through entries(), so each call reads the file again. add takes a lock file, reads
 * afresh, moves the digest to the end, trims the oldest lines and has writeList replace the file
 * by renaming a private temporary over it.
 */
#include "document/TrustedDocuments.h"

#include "crypto/ZVBookmark.h"
#include "platform/Alert.h"
#include "platform/PosixFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLockFile>
#include <QMutex>
#include <QThread>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace TrustedDocuments {

namespace {

const QString kListFileName = QStringLiteral("trusted-documents");
// Sixty-four hexadecimal characters encode the 32 bytes of a SHA-256.
constexpr int kDigestLength = 64;
// A full list is 4096 lines of 65 bytes; a file far beyond that was not written here, and only its
// beginning is looked at.
constexpr qint64 kReadLimit = qint64(kMaximumEntries) * (kDigestLength + 1) * 4;
// The longest add() waits for another instance's lock before giving up, five seconds.
constexpr int kLockTimeoutMs = 5000;

// Only lowercase is accepted, so a line with a trailing '\r', a space or uppercase letters is
// dropped as malformed.
bool isDigest(const QByteArray &line)
{
    if (line.size() != kDigestLength)
        return false;
    for (char c : line)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QStringList parse(const QByteArray &content)
{
    QStringList digests;
    // The empty piece after the final '\n' fails isDigest and is skipped like any other bad line.
    for (const QByteArray &line : content.split('\n'))
        if (isDigest(line))
            digests.append(QString::fromLatin1(line));
    // The newest are kept; a listed digest counts once.
    QStringList kept;
    QSet<QString> seen;
    // Walking from the end keeps the latest copy of a duplicate, and prepend restores oldest-first
    // order: lines A, B, A give B, A.
    for (qsizetype i = digests.size() - 1; i >= 0 && kept.size() < kMaximumEntries; --i)
        if (!seen.contains(digests[i])) {
            seen.insert(digests[i]);
            kept.prepend(digests[i]);
        }
    return kept;
}

// The list as it is on disk. False when it cannot be used, with *problem why and *repair what to do.
bool readList(const QString &path, QStringList *digests, QString *problem, QString *repair)
{
    digests->clear();
    const QByteArray native = QFile::encodeName(path);
    const QString removeIt = QStringLiteral("Remove it (or move it away); the next document you save starts a new "
                                            "list.");
    const QString chmodIt = QStringLiteral("Make it readable and writable by you alone (chmod 600 \"%1\"), or remove "
                                           "it.")
                                .arg(path);
    struct stat st {};
    // A missing file is not a problem: the list is simply empty.
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *problem = QStringLiteral("could not be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        *repair = removeIt;
        return false;
    }
    // The chmod advice is given only for a regular file owned by the effective user, the one case
    // chmod can mend; anything else is told to be removed.
    auto checked = [&](const struct stat &s) {
        *problem = PosixFiles::privateFileProblem(s);
        if (problem->isEmpty())
            return true;
        *repair = S_ISREG(s.st_mode) && s.st_uid == ::geteuid() ? chmodIt : removeIt;
        return false;
    };
    if (!checked(st))
        return false;

    int error = 0;
    // A negative descriptor with error left at 0 is reported as a non-regular file.
    const int fd = PosixFiles::openRegularFile(native, &st, &error);
    if (fd < 0) {
        // The file vanished between stat and open, which is treated like a missing file.
        if (error == ENOENT) // gone meanwhile
            return true;
        *problem = error == 0 ? QStringLiteral("is not a regular file")
                              : QStringLiteral("could not be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
        *repair = error == EACCES ? chmodIt : removeIt;
        return false;
    }
    // What is read is what is checked, on the descriptor.
    bool ok = checked(st);
    QByteArray content;
    if (ok) {
        // On failure the message is built from errno, which readAtMost is expected to leave set.
        content = PosixFiles::readAtMost(fd, qint64(st.st_size), kReadLimit, &ok);
        if (!ok) {
            *problem = QStringLiteral("could not be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            *repair = removeIt;
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    // This bounds what parse sees to kReadLimit bytes even if more came back; shorter content is
    // untouched.
    content.truncate(kReadLimit);
    *digests = parse(content);
    return true;
}

void warnOnce(const QString &path, const QString &problem, const QString &repair)
{
    // Function-local statics shared by every thread, so the mutex guards the set; one alert per
    // path per process.
    static QMutex lock;
    static QSet<QString> warned;
    {
        QMutexLocker locker(&lock);
        if (warned.contains(path))
            return;
        warned.insert(path);
    }
    qWarning("The list of trusted documents %s cannot be used: it %s.", qPrintable(path), qPrintable(problem));
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(QStringLiteral("The list of trusted documents \u201C%1\u201D cannot be used: it %2.")
                             .arg(path, problem));
    alert.setInformativeText(QStringLiteral("Until it is mended no document starts its autorun by itself: each one "
                                            "waits for you to start its countdown, and saved documents are not "
                                            "added to the list. %1")
                                 .arg(repair));
    alert.addButtonWithTitle(QStringLiteral("OK"));
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's thread, or with no application object, the alert is shown at once.
    // Otherwise a copy of the alert is queued to run on the application object's thread.
    if (!app || QThread::currentThread() == app->thread())
        alert.beginSheetModalForWindow(nullptr, [](int) {});
    else
        QMetaObject::invokeMethod(app, [alert]() mutable { alert.beginSheetModalForWindow(nullptr, [](int) {}); });
}

bool writeList(const QString &path, const QStringList &digests)
{
    QByteArray content;
    // Every line is 65 bytes, the digest plus its newline.
    content.reserve(digests.size() * (kDigestLength + 1));
    for (const QString &digest : digests) {
        content += digest.toLatin1();
        content += '\n';
    }
    const QByteArray native = QFile::encodeName(path);
    const QByteArray written = PosixFiles::writePrivateTemporary(native, content);
    if (written.isNull())
        return false;
    // The temporary is removed when the rename fails, so no stray copy is left beside the list.
    if (::rename(written.constData(), native.constData()) != 0) {
        // errno is kept across unlink so that add() reports why the rename failed, not the
        // cleanup.
        const int saved = errno;
        ::unlink(written.constData());
        errno = saved;
        return false;
    }
    return true;
}

} // namespace

QString listFilePath()
{
    return QFileInfo(ZVBookmark::keyFilePath()).absoluteDir().filePath(kListFileName);
}

QString digestOf(const QByteArray &fileBytes)
{
    // toHex gives lowercase digits, the only form isDigest accepts.
    return QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
}

QStringList entries(QString *problem)
{
    const QString path = listFilePath();
    QStringList digests;
    QString why;
    QString repair;
    // why stays empty on success, so an empty *problem means the list was usable.
    if (!readList(path, &digests, &why, &repair))
        warnOnce(path, why, repair);
    if (problem)
        *problem = why;
    return digests;
}

bool isTrusted(const QString &digest)
{
    // A malformed digest is refused without reading the file.
    return isDigest(digest.toLatin1()) && entries().contains(digest);
}

bool add(const QString &digest)
{
    if (!isDigest(digest.toLatin1()))
        return false;
    const QString path = listFilePath();
    // The folder of the bookmark key is created if it does not exist yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockTimeoutMs)) {
        qWarning("The list of trusted documents %s is locked; the document was not added.", qPrintable(path));
        return false;
    }
    // Read afresh under the lock: another instance may have added its own lines.
    QString problem;
    QStringList digests = entries(&problem);
    // An unusable list has already been alerted by entries(), and nothing is written over it.
    if (!problem.isEmpty())
        return false;
    // Removing first and then appending moves an already listed digest to the newest place instead
    // of listing it twice.
    digests.removeAll(digest);
    digests.append(digest);
    // For a full list of 4096 lines, the new digest makes 4097 and the oldest single line is
    // dropped.
    while (digests.size() > kMaximumEntries)
        digests.removeFirst();
    if (!writeList(path, digests)) {
        // errno here is the one writeList left, kept across its cleanup.
        qWarning("The list of trusted documents %s could not be written: %s", qPrintable(path), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace TrustedDocuments
