#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QVariant>
#include <QVariantMap>

#include <climits>
#include <memory>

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
    void openStore(const QString &settingsFile);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};
