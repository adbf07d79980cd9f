#pragma once
// File names as the system keeps them: bytes. The program holds paths as text (a document stores them so,
// and Qt decodes a name that is not valid UTF-8 with replacement characters, "caf\xE9.txt" becoming
// "caf\uFFFD.txt", which is the name of another file). Every way a path comes in (a drop, a file dialog, the
// command line) asks here whether it can be kept exactly; a name that cannot is refused, never used.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;

namespace LocalNames {

// The bytes of a local file URL's path as the URL carries them, percent-escapes decoded ("%E9" gives the
// byte E9); null for a URL that is not a local file.
QByteArray nativePath(const QUrl &url);

// A file URL that keeps these bytes exactly (as percent-escapes where they are not UTF-8); a relative path is
// taken from the current folder.
QUrl fileURL(const QByteArray &nativePath);

// Whether text holds these bytes exactly: they are valid UTF-8, so decoding and encoding again gives them back.
bool keepsAsText(const QByteArray &nativePath);

// A path for people: the text of its valid parts, and each byte that is not valid UTF-8 as \xNN.
QString shown(const QByteArray &nativePath);

// The local file URLs of a drag, in order, each exactly as the drag names it: read from the bytes of its
// text/uri-list (where a name that is not UTF-8 keeps its bytes as percent-escapes), else from its URLs.
QList<QUrl> localFileURLs(const QMimeData *data);

// For a path that came through text that may have lost bytes (a file dialog decodes the names it lists): the
// first folder entry along `path` whose name is not UTF-8 yet reads as the same text as the component of
// `path` there, as a full path; null when there is none. Such a component is what the user saw and chose, and
// it cannot be told from the entry that really has that name.
QByteArray undecodableTwin(const QString &path);

// Whether a URL chosen or dropped names exactly one file that text can hold: a local file URL whose bytes are
// UTF-8 and, for a URL that came through text (`fromText`), whose components have no twin that is not UTF-8.
// On false, *shownPath (when given) receives the refused name as shown(). A URL that is not a local file
// passes: other checks refuse it.
bool usable(const QUrl &url, bool fromText, QString *shownPath = nullptr);

// The texts of the alert that refuses these names (as shown, at least one).
QString refusalMessage(qsizetype count);
QString refusalInformative(const QStringList &shownPaths);

} // namespace LocalNames
