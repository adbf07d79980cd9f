#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/PosixFiles.h"

#include <functional>
#include <memory>
#include <optional>

// Bookmark data: a lasting reference to a file or folder that still finds it after a rename
// in place, a move of the document's folder, or a restart.
//
// The data is a binary property list whose root dictionary holds
//   "path"         text     the absolute path when made
//   "device"       integer  the device of what was there (the entry itself: a symbolic link is not followed)
//   "inode"        integer  its inode
//   "birthTime"    integer  when it was created, in nanoseconds since the epoch; absent where the file system
//                           does not tell (and in bookmarks made before it was recorded)
//   "readOnly"     boolean  made as a read-only reference
//   "relativePath" text     (document-relative bookmarks only) the path from the document's folder
//   "linkedFolders" list of text  the folders of "path" that were symbolic links when made (absolute paths,
//                           outermost first; empty when none); absent in bookmarks made before they were
//                           recorded
//   "seal"         data     HMAC-SHA256 over the fields above, under the user's bookmark key
//
// The seal ties a bookmark to the user who made it. A document can come from anyone (mail, a shared folder,
// a download) and its bookmarks name the files a run reads and the folders it writes into: a bookmark made
// elsewhere, or edited, must not reach this user's files. The key is 32 random bytes in the file
// "bookmark.key" beside the settings file (UserDefaults::fileName()), made with mode 0600 on first use and
// never replaced while it exists. The sealed message is the UTF-8 bytes of path, device, inode, readOnly and
// relativePath joined by NUL bytes (numbers in decimal, readOnly "1" or "0", an absent relativePath empty),
// followed by a NUL and birthTime in decimal when the bookmark holds one, then, when it holds linkedFolders,
// a NUL, the text "linkedFolders" and each folder after a NUL of its own.
// The key is used only when it is a regular file of 32 bytes, owned by this user, that nobody else may read
// or write; otherwise no bookmark can be made and none resolves, and the key problem handler is told once.
//
// Resolving tries, in this order:
//   1. the entry at "path" has that device and inode (and birth time, where both are known): that path, not
//      stale; a symbolic link at the path that leads to such an entry: that path, stale;
//   2. an entry of the folder of "path" with that device and inode (and birth time) (renamed in place): that
//      entry, stale;
//   3. for a document-relative bookmark, something at "relativePath" from the document's folder: that, stale;
//   4. something other than a symbolic link at "path": that path, stale;
//   5. nothing.
// Inode numbers are given again at once to the next file made on the same file system: the birth time tells
// the file that was bookmarked from a newer one that got its number. A symbolic link is taken in steps 1 to 3
// only when it matches with the birth times compared, never by inode alone. A bookmark without a valid seal,
// or whose path or relativePath holds a NUL byte (which could shift one field into another in the sealed
// message), resolves to nothing before any of these steps. The first step costs one statx(); a folder is only
// read when it fails.
//
// Every operation is stateless and may be called from any thread. Results are a null QByteArray or an
// empty QUrl when absent. The resolving operations set *isStale (which may be null) on every call, and
// *followsLink (likewise) to whether the URL is a symbolic link that was accepted (steps 1 to 3): where it is
// false, whoever opens the file must not follow a link that stands there now (O_NOFOLLOW).
class ZVBookmark
{
public:
    ZVBookmark() = delete;

    static QByteArray bookmarkForURL_RO(const QUrl &url);
    static QByteArray bookmarkForURL_RW(const QUrl &url);
    static QUrl urlForBookmark(const QByteArray &bookmark, bool *isStale);
    static QUrl urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink);

    // Relative to the document file docUrl; without a local document URL (an untitled
    // document) the bookmark is made as an ordinary one.
    static QByteArray docBookmarkForURL_RO(const QUrl &url, const QUrl &docUrl);
    static QByteArray docBookmarkForURL_RW(const QUrl &url, const QUrl &docUrl);
    static QUrl urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale);
    static QUrl urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale, bool *followsLink);

    // A bookmark made before birth times were recorded matches by inode alone. When it still finds its entry
    // where it was (step 1, not stale), this is the same bookmark sealed with the entry's birth time; a null
    // QByteArray otherwise: it holds a birth time already, it does not resolve so, it is not this user's, or
    // the file system tells no birth time.
    static QByteArray bookmarkRenewedWithBirthTime(const QByteArray &bookmark);
    // A stale `bookmark` made again, as bookmarkForURL_RW() makes it, for `url`, where resolving it found its
    // entry now. Null when the new bookmark would let a run follow a symbolic link that the old one did not: a
    // folder of url's path that is a link now but was not when `bookmark` was made (for a bookmark made before
    // its linked folders were recorded, any link in the path, unless what stands at `url` is the very entry
    // that was bookmarked). The old bookmark is then kept, and a run names its entry.
    static QByteArray bookmarkRenewedAt(const QByteArray &bookmark, const QUrl &url);

    // Access to a resolved URL needs no grant on this platform: both always succeed.
    static bool startAccessingSecurityScopedResource(const QUrl &url);
    static void stopAccessingSecurityScopedResource(const QUrl &url);

    // The file that holds this user's bookmark key: "bookmark.key" in the folder of the settings file.
    static QString keyFilePath();

    // Why the key file cannot be used, and what puts it right.
    enum class KeyRemedy {
        MakePrivate, // chmod 600 is enough (only its permissions are wrong)
        Delete,      // delete it: a new key is made, and what was bookmarked must be chosen again
        CheckFolder, // it cannot be made or read: the folder that holds it needs looking at
    };
    struct KeyProblem
    {
        QString description; // completes "The file <path> ...", e.g. "is readable or writable by other users"
        KeyRemedy remedy = KeyRemedy::Delete;
    };
    // Told, on the thread that came upon it, the first time a key file is found unusable (once for each key
    // file path). An empty function stops telling.
    using KeyProblemHandler = std::function<void(const QString &keyPath, const KeyProblem &problem)>;
    static void setKeyProblemHandler(KeyProblemHandler handler);

    // HMAC-SHA256 of `message` under this user's bookmark key: a mark that only this user's copy of the
    // program can make. The message must begin with a label of its use that no other message begins with
    // (a bookmark's sealed message begins with "/"). Null when there is no usable key.
    static QByteArray userDigest(const QByteArray &message);
};

// Resolves the bookmarks of one pass over a list (verifying it, matching files added to it): a folder that
// has to be searched for a renamed entry is read once, the first time, and remembered for the rest of the
// pass, so that a list of entries that all moved costs one read of their folder, not one per entry.
// Renames made after a folder was read are not seen by the same lookup: use one for a pass, then let it go.
// Not for use by several threads at once.
// What a run needs to read the file a source entry's bookmark finds, and nothing else.
struct ZVBookmarkSource
{
    QUrl url;                 // empty when the bookmark finds nothing
    bool followsLink = false; // as ZVBookmark::urlForBookmark() sets it
    // What opening the URL gives when nothing changed since the lookup (through the link, where followsLink).
    std::optional<PosixFiles::Identity> entry;
    // What stands at the URL is the very entry that was bookmarked (not something put at its path since).
    bool isRecordedEntry = false;
    // The folders of the bookmarked path that were symbolic links when the bookmark was made: the only ones
    // that may be followed to open the file. Unknown (nullopt) for a bookmark made before they were recorded.
    std::optional<QStringList> linkedFolders;
};

class ZVBookmarkLookup
{
public:
    ZVBookmarkLookup();
    ~ZVBookmarkLookup();
    ZVBookmarkLookup(const ZVBookmarkLookup &) = delete;
    ZVBookmarkLookup &operator=(const ZVBookmarkLookup &) = delete;

    // As ZVBookmark::urlForBookmark() and urlForDocBookmark().
    QUrl urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink = nullptr);
    QUrl urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale,
                           bool *followsLink = nullptr);
    // As urlForBookmark(), and *entry (reset on every call) is the identity of what the lookup found: what
    // opening the URL gives when nothing changed since (through the link, where *followsLink). Whoever opens
    // the URL compares the opened file or folder with it, so that no swap made after the lookup is taken.
    QUrl urlForBookmark(const QByteArray &bookmark, bool *isStale, bool *followsLink,
                        std::optional<PosixFiles::Identity> *entry);
    // As urlForBookmark(), with what a run opening the file needs to know.
    ZVBookmarkSource sourceForBookmark(const QByteArray &bookmark);

    struct Folders;

private:
    std::unique_ptr<Folders> m_folders;
};

// Holds access to a resolved URL for the life of the guard.
class ZVScopedResourceAccess
{
public:
    explicit ZVScopedResourceAccess(const QUrl &url)
        : m_url(url)
        , m_accessing(ZVBookmark::startAccessingSecurityScopedResource(url))
    {
    }
    ~ZVScopedResourceAccess()
    {
        if (m_accessing)
            ZVBookmark::stopAccessingSecurityScopedResource(m_url);
    }
    ZVScopedResourceAccess(const ZVScopedResourceAccess &) = delete;
    ZVScopedResourceAccess &operator=(const ZVScopedResourceAccess &) = delete;

    bool isAccessing() const { return m_accessing; }

private:
    QUrl m_url;
    bool m_accessing;
};
