#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// One listed file of a document: a small mutable dictionary shared by the list that shows it, the undo
// records that can put it back and the verification that updates its status in place. Always held through
// std::shared_ptr (SourceEntry::Ptr); copying the pointer shares the entry, never the values.
//
// The four keys the program uses have typed accessors; any other keys the entry was read with from a
// document file are kept as they are and written back by toVariantMap(). Absent and empty stay distinct:
// a null QByteArray / QString means "no such key".
//
// Every accessor takes a small lock, so a run thread may read the bookmark while the main thread verifies
// the entry. Each call reads or replaces whole values; setStatus() changes both status keys at once.
class SourceEntry
{
public:
    using Ptr = std::shared_ptr<SourceEntry>;

    static inline const QString FilePathKey = QStringLiteral("filePath");
    static inline const QString BookmarkKey = QStringLiteral("bookmark");
    static inline const QString StatusOKKey = QStringLiteral("statusOK");
    static inline const QString StatusMessageKey = QStringLiteral("statusMessage");

    SourceEntry() = default;
    explicit SourceEntry(const QVariantMap &values) : m_values(values) {}

    // A new entry as the add panel and the drops make it: status YES / "OK". A null bookmark leaves the
    // "bookmark" key out.
    static Ptr create(const QString &filePath, const QByteArray &bookmark,
                      bool statusOK = true, const QString &statusMessage = QStringLiteral("OK"))
    {
        auto entry = std::make_shared<SourceEntry>();
        entry->m_values.insert(FilePathKey, filePath);
        if (!bookmark.isNull())
            entry->m_values.insert(BookmarkKey, bookmark);
        entry->m_values.insert(StatusOKKey, statusOK);
        entry->m_values.insert(StatusMessageKey, statusMessage);
        return entry;
    }

    // An entry holding exactly the keys and values of a dictionary read from a document file.
    static Ptr fromVariantMap(const QVariantMap &values) { return std::make_shared<SourceEntry>(values); }

    // Every key the entry holds (the four keys and any others it was read with).
    QVariantMap toVariantMap() const
    {
        QMutexLocker lock(&m_mutex);
        return m_values;
    }

    // "filePath": the path at the time of adding; null when the key is absent.
    QString filePath() const { return value(FilePathKey).toString(); }
    void setFilePath(const QString &path) { setOrRemove(FilePathKey, path.isNull() ? QVariant() : QVariant(path)); }

    // "bookmark": null when the key is absent; empty (non-null) data is a value.
    QByteArray bookmark() const
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_values.constFind(BookmarkKey);
        if (it == m_values.constEnd())
            return QByteArray();
        QByteArray data = it->toByteArray();
        if (data.isNull())
            data = QByteArray(""); // a stored value never reads as absent
        return data;
    }
    bool hasBookmark() const { return contains(BookmarkKey); }
    // A null QByteArray removes the key.
    void setBookmark(const QByteArray &bookmark)
    {
        setOrRemove(BookmarkKey, bookmark.isNull() ? QVariant() : QVariant(bookmark));
    }

    // "statusOK": any non-zero number counts as yes; absent reads as no.
    bool statusOK() const { return value(StatusOKKey).toBool(); }
    void setStatusOK(bool ok) { setValue(StatusOKKey, ok); }

    // "statusMessage": null when the key is absent.
    QString statusMessage() const { return value(StatusMessageKey).toString(); }
    void setStatusMessage(const QString &message)
    {
        setOrRemove(StatusMessageKey, message.isNull() ? QVariant() : QVariant(message));
    }

    // Both status keys in one step, so no reader sees a new flag with an old text.
    void setStatus(bool ok, const QString &message)
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(StatusOKKey, ok);
        m_values.insert(StatusMessageKey, message);
    }

    // Any key. value() of an absent key is an invalid QVariant.
    QVariant value(const QString &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_values.value(key);
    }
    bool contains(const QString &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_values.contains(key);
    }
    void setValue(const QString &key, const QVariant &value) { setOrRemove(key, value); }
    void removeValue(const QString &key) { setOrRemove(key, QVariant()); }

private:
    // An invalid QVariant removes the key, as storing a missing value does in a dictionary.
    void setOrRemove(const QString &key, const QVariant &value)
    {
        QMutexLocker lock(&m_mutex);
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
    }

    mutable QMutex m_mutex;
    QVariantMap m_values;
};

using SourceEntryList = QList<SourceEntry::Ptr>;
