#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QVariant>
#include <QVariantMap>

#include <climits>
#include <functional>
#include <memory>
#include <optional>

// The user's preferences: values stored on disk (QSettings, organisation "Morvane",
// application "Ombrelock", under $XDG_CONFIG_HOME) over an in-memory layer of
// registered defaults that applies wherever nothing is stored.
//
// Stored values keep their kind across a restart: the store is a small JSON file in
// which every value carries its type (bool, int, uint, qlonglong, qulonglong, double,
// float, QString, QByteArray, QDateTime, lists and maps of those; anything else is kept
// through QDataStream). Absent and empty stay distinct: an empty QByteArray or QString
// that was stored reads back as empty, not null.
//
// The file may also be written by hand: a plain JSON number reads as an int (a qlonglong
// beyond 32 bits, a double with a fraction), true and false as a bool, a string as a
// QString. An entry that cannot be read, or that holds another kind than its key's
// registered kind, is named once on standard error and ignored (it stays in the file
// until the key is set). The file is opened without blocking and read only when it is a
// regular file of at most kMaxFileBytes. A file that is not JSON is moved aside (its name
// followed by ".corrupt-" and the date) and the settings start empty; a path that cannot
// be read, or holds no regular file, or too large a one, is left alone and the settings
// are kept in memory. Each of those, and a file that cannot be written, is a Problem: it
// is written on standard error and handed to the problem handler, once.
//
// The object belongs to the main thread; its accessors lock, so reading a value from a
// worker thread is safe too. valueChanged is emitted on the thread that made the change.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static UserDefaults *standardUserDefaults(); // main-thread object, lives for the process

    // Points the standard object at the given settings file (created on first write) and
    // forgets the registered defaults. Tests call it to isolate the user's settings; an
    // empty name goes back to the standard location.
    static void resetForTesting(const QString &settingsFile);

    // The file the values are kept in.
    QString fileName() const;

    void registerDefaults(const QVariantMap &defaults); // in memory only; applies where nothing is stored
    QVariantMap registeredDefaults() const;

    // The kind of value a key holds. A stored value of another kind is named once on
    // standard error and counts as not stored. Boolean keys take numbers too (non-zero
    // is yes); Number keys take any number but no bool or text.
    enum class ValueKind { Boolean, Number, Text, Data, Date };
    void registerValueKinds(const QHash<QString, ValueKind> &kinds);

    // A problem with the settings file that the user must hear of.
    struct Problem {
        enum Kind {
            Unreadable, // the file could not be used at start; the settings start from the defaults
            Unwritable, // a change could not be written; it lasts until the program ends
        };
        Kind kind = Unreadable;
        QString text; // one or two sentences naming the file
    };
    // The handler hears of each problem once, on the thread that came upon it; problems found
    // before a handler was set are handed to the next one set. An empty function unsets it.
    static void setProblemHandler(std::function<void(const Problem &)> handler);
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    QVariant objectForKey(const QString &key) const;           // stored value, else registered, else invalid
    void setObject(const QVariant &value, const QString &key); // invalid QVariant removes the key
    void removeObjectForKey(const QString &key);
    bool hasStoredValueForKey(const QString &key) const;

    bool boolForKey(const QString &key) const; // absent -> false; any non-zero number -> true
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;  // texts, and numbers as text; else null
    QByteArray dataForKey(const QString &key) const; // data only; else null
    QDateTime dateForKey(const QString &key) const;  // dates only; else invalid

    void setBool(bool value, const QString &key) { setObject(QVariant(value), key); }
    // Stored as an int when it fits 32 bits, else as a qlonglong.
    void setInteger(qint64 value, const QString &key)
    {
        setObject(value >= INT_MIN && value <= INT_MAX ? QVariant(static_cast<int>(value)) : QVariant(value), key);
    }

    void synchronize();

    // The QSettings format of the typed store (registered once per process).
    static QSettings::Format settingsFormat();

signals:
    void valueChanged(const QString &key);

private:
    UserDefaults();
    ~UserDefaults() override;
    // Both with m_mutex held; they answer the problems to report once it is released.
    QList<Problem> openStore(const QString &settingsFile);
    QList<Problem> syncStore();
    static void report(const QList<Problem> &problems);

    // The store: the settings file through m_settings, or m_memory when the file cannot be used.
    bool rawContains(const QString &key) const;
    QVariant rawValue(const QString &key) const;
    // The stored value that counts (none for an entry that could not be read or is of the
    // wrong kind).
    std::optional<QVariant> storedValue(const QString &key) const;
    void warnAboutKinds();

    mutable QMutex m_mutex;
    QString m_path;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_memory;
    bool m_writeProblemReported = false;
    QVariantMap m_registered;
    QHash<QString, ValueKind> m_kinds;
    QSet<QString> m_warnedKeys; // entries already named on standard error
};
