#pragma once
// The documents this user's copy of the application wrote, so that autorun starts by itself only for them.
//
// A document's bookmarks are sealed for the user, not for the document: anyone holding a copy of one of the
// user's documents could lift its bookmarks into an autorun document of their own and send it back. Such a
// file was not written here, so its autorun waits for the user.
//
// The list is the file "trusted-documents" beside the bookmark key: one lowercase hexadecimal SHA-256 of a
// document file's whole bytes per line, newest last, at most kMaximumEntries lines (the oldest go first).
// Like the key it must be a regular file owned by this user that nobody else may read or write; when it is
// not, it is not used at all (no document is trusted, nothing is added) and one alert per launch names the
// file, says what is wrong and what to do. A missing file is an empty list.
//
// Every change rewrites the file whole (a new 0600 file, then a rename) under a lock file beside it, after
// reading it afresh, so two instances of the application saving at the same time keep each other's lines.
//
// Any thread; the alert is shown on the main thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TrustedDocuments {

constexpr int kMaximumEntries = 4096;

// "trusted-documents" in the folder of ZVBookmark::keyFilePath().
QString listFilePath();

// The lowercase hexadecimal SHA-256 of a document file's bytes, as listed.
QString digestOf(const QByteArray &fileBytes);

// Whether the digest is listed. False when the list cannot be used.
bool isTrusted(const QString &digest);

// Lists the digest as the newest line (moving it there when it was listed already). False when the list
// cannot be used or written; the document itself is not affected.
bool add(const QString &digest);

// Every listed digest, oldest first; empty when the list cannot be used. *problem (may be null) receives why
// it cannot be used, or an empty text.
QStringList entries(QString *problem = nullptr);

} // namespace TrustedDocuments
