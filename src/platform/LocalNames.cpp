/*
 * Moves file paths between file URLs, the raw bytes the system keeps and text for people, and
 * decides whether a chosen or dropped path can be held as text exactly. keepsAsText is the core
 * test. usable combines it with undecodableTwin, which reads folders for an entry whose name is
 * not UTF-8 yet decodes to the same text. shown and the two refusal texts word what was refused.
 */
#include "platform/LocalNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <dirent.h>

namespace {

const char kUriList[] = "text/uri-list";

// The length of the valid UTF-8 sequence that starts at p (at most `left` bytes), 0 when none starts there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int sequenceLength(const uchar *p, qsizetype left)
{
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // E0 must be followed by A0 or more, which excludes overlong forms, and ED stops at 9F,
        // which excludes surrogates; F0 and F4 below do the same for four-byte sequences.
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // For E2 82 AC: E2 gives length 3, 82 lies in 80..BF and AC is a continuation byte, so 3 is
    // returned. A sequence cut short by the end of the data gives 0.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

// A line of a URI list with every byte that may not stand in a URI as it is (outside printable ASCII) written
// as a percent-escape, so that URL parsing keeps the bytes instead of decoding them as text.
QByteArray escapedUriLine(const QByteArray &line)
{
    QByteArray escaped;
    escaped.reserve(line.size());
    for (const char c : line) {
        const uchar b = uchar(c);
        // Space, control bytes, DEL and every byte from 80 up become %XX, so 0x09 is padded to
        // "%09" and 0xE9 gives "%E9".
        if (b <= 0x20 || b >= 0x7F) {
            escaped += '%';
            escaped += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("LocalNames", text);
}

} // namespace

namespace LocalNames {

QByteArray nativePath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QByteArray();
    // A host (file://server/share) gives the form Qt gives it; only the path's own bytes matter here.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return QFile::encodeName(url.toLocalFile());
    // FullyEncoded yields only ASCII, so toLatin1 loses nothing. Decoding the escapes then gives
    // the raw bytes, with "%E9" becoming the byte E9.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QUrl fileURL(const QByteArray &nativePath)
{
    if (keepsAsText(nativePath))
        return QUrl::fromLocalFile(QFileInfo(QFile::decodeName(nativePath)).absoluteFilePath());
    QByteArray absolute = nativePath;
    if (!absolute.startsWith('/'))
        absolute.prepend(QFile::encodeName(QDir::currentPath()) + '/');
    return QUrl::fromEncoded("file://" + absolute.toPercentEncoding("/"));
}

bool keepsAsText(const QByteArray &nativePath)
{
    // Decoding turns an invalid sequence into replacement characters, which encode to other bytes,
    // so any such sequence makes the comparison fail.
    return QFile::encodeName(QFile::decodeName(nativePath)) == nativePath;
}

QString shown(const QByteArray &nativePath)
{
    QString text;
    const auto *p = reinterpret_cast<const uchar *>(nativePath.constData());
    const qsizetype size = nativePath.size();
    qsizetype i = 0;
    while (i < size) {
        const int length = sequenceLength(p + i, size - i);
        // An invalid byte is shown as \xNN and the walk moves on by one byte. In "caf\xE9.txt" the
        // '.' is no continuation byte, so E9 shows as \xE9.
        if (length == 0) {
            text += QString::asprintf("\\x%02X", unsigned(p[i]));
            ++i;
        } else {
            text += QString::fromUtf8(nativePath.constData() + i, length);
            i += length;
        }
    }
    return text;
}

QList<QUrl> localFileURLs(const QMimeData *data)
{
    QList<QUrl> urls;
    if (!data)
        return urls;
    if (data->hasFormat(QLatin1String(kUriList))) {
        const QByteArray list = data->data(QLatin1String(kUriList));
        // Trimming also drops the carriage return of CRLF lines; blank lines and '#' comment lines
        // are skipped.
        for (const QByteArray &rawLine : list.split('\n')) {
            const QByteArray line = rawLine.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            // Escaping first keeps a byte such as E9 as %E9, instead of letting the parser read it
            // as text.
            const QUrl url = QUrl::fromEncoded(escapedUriLine(line));
            if (url.isLocalFile())
                urls.append(url);
        }
        return urls;
    }
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            urls.append(url);
    return urls;
}

QByteArray undecodableTwin(const QString &path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return QByteArray();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QStringList components = absolute.split(QLatin1Char('/'));
    QByteArray folder = "/";
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components.at(i);
        if (component.isEmpty())
            continue;
        if (component.contains(QChar::ReplacementCharacter)) {
            // Only a component holding a replacement character is looked up, among the entries in
            // readdir order, and the first entry that is not UTF-8 and decodes to that component
            // wins. A folder that cannot be opened, or has no such entry, lets the walk go on into
            // the component as text.
            if (DIR *dir = ::opendir(folder.constData())) {
                QByteArray twin;
                while (const dirent *entry = ::readdir(dir)) {
                    const QByteArray name(entry->d_name);
                    if (!keepsAsText(name) && QFile::decodeName(name) == component) {
                        twin = folder + name;
                        break;
                    }
                }
                ::closedir(dir);
                if (!twin.isNull()) {
                    for (qsizetype j = i + 1; j < components.size(); ++j)
                        twin += '/' + QFile::encodeName(components.at(j));
                    return twin;
                }
            }
        }
        folder += QFile::encodeName(component);
        folder += '/';
    }
    return QByteArray();
}

bool usable(const QUrl &url, bool fromText, QString *shownPath)
{
    if (!url.isLocalFile())
        return true;
    const QByteArray bytes = nativePath(url);
    QByteArray unusable;
    // Bytes that are not UTF-8 are refused as they are. UTF-8 bytes that came through text are
    // refused when a twin exists, and the alert then shows the twin's bytes.
    if (!keepsAsText(bytes))
        unusable = bytes;
    else if (fromText)
        unusable = undecodableTwin(QFile::decodeName(bytes));
    if (unusable.isNull())
        return true;
    if (shownPath)
        *shownPath = shown(unusable);
    return false;
}

QString refusalMessage(qsizetype count)
{
    return count == 1 ? tr("Can't Accept a Name That Is Not UTF-8") : tr("Can't Accept Names That Are Not UTF-8");
}

QString refusalInformative(const QStringList &shownPaths)
{
    QStringList quoted;
    for (const QString &path : shownPaths)
        quoted.append(QStringLiteral("\u201C%1\u201D").arg(path));
    const QString why = shownPaths.size() == 1
        ? tr("This name is not valid UTF-8 text, so it cannot be kept exactly: another file could be used in its "
             "place. Give it a UTF-8 name, then try again.")
        : tr("These names are not valid UTF-8 text, so they cannot be kept exactly: other files could be used in "
             "their place. Give them UTF-8 names, then try again.");
    return quoted.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + why;
}

} // namespace LocalNames
