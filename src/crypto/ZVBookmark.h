#pragma once

#include <QByteArray>
#include <QUrl>

// Bookmark data: a lasting reference to a file or folder that still finds it after a rename
// in place, a move of the document's folder, or a restart.
//
// The data is a binary property list whose root dictionary holds
//   "path"         text     the absolute path when made
//   "device"       integer  the device of what was there
//   "inode"        integer  its inode
//   "readOnly"     boolean  made as a read-only reference
//   "relativePath" text     (document-relative bookmarks only) the path from the document's folder
//   "seal"         data     HMAC-SHA256 over the fields above, under the user's bookmark key
//
// The seal ties a bookmark to the user who made it. A document can come from anyone (mail, a shared folder,
// a download) and its bookmarks name the files a run reads and the folders it writes into: a bookmark made
// elsewhere, or edited, must not reach this user's files. The key is 32 random bytes in the file
// "bookmark.key" beside the settings file (UserDefaults::fileName()), made with mode 0600 on first use and
// never replaced while it exists. The sealed message is the UTF-8 bytes of path, device, inode, readOnly and
// relativePath joined by NUL bytes (numbers in decimal, readOnly "1" or "0", an absent relativePath empty).
// Without a usable key no bookmark can be made and none resolves.
//
// Resolving tries, in this order:
//   1. something at "path" with that device and inode: that path, not stale;
//   2. an entry of the folder of "path" with that device and inode (renamed in place): that entry, stale;
//   3. for a document-relative bookmark, something at "relativePath" from the document's folder: that, stale;
//   4. something at "path": that path, stale;
//   5. nothing.
// A bookmark without a valid seal resolves to nothing before any of these steps.
// The first step costs one stat(); the folder is only read when it fails.
//
// Every operation is stateless and may be called from any thread. Results are a null QByteArray or an
// empty QUrl when absent. The resolving operations set *isStale (which may be null) on every call.
class ZVBookmark
{
public:
    ZVBookmark() = delete;

    static QByteArray bookmarkForURL_RO(const QUrl &url);
    static QByteArray bookmarkForURL_RW(const QUrl &url);
    static QUrl urlForBookmark(const QByteArray &bookmark, bool *isStale);

    // Relative to the document file docUrl; without a local document URL (an untitled
    // document) the bookmark is made as an ordinary one.
    static QByteArray docBookmarkForURL_RO(const QUrl &url, const QUrl &docUrl);
    static QByteArray docBookmarkForURL_RW(const QUrl &url, const QUrl &docUrl);
    static QUrl urlForDocBookmark(const QByteArray &bookmark, const QUrl &docUrl, bool *isStale);

    // Access to a resolved URL needs no grant on this platform: both always succeed.
    static bool startAccessingSecurityScopedResource(const QUrl &url);
    static void stopAccessingSecurityScopedResource(const QUrl &url);

    // The file that holds this user's bookmark key: "bookmark.key" in the folder of the settings file.
    static QString keyFilePath();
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
