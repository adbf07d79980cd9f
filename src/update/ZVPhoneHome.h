#pragma once
// The update checker: tells the user when a newer release of the application exists. It fetches a small
// property list (the update list) from the first of four mirror addresses that answers, compares its
// "LRA" with the running release and reports the outcome in application-modal alerts.
//
// One shared instance for the process, configured once at start-up (SetValueAppRelease) before any check.
// Entry points, the checking flag, the alerts and the settings belong to the main thread; the download runs
// on a thread of its own and hands its result back to the main thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ZVPhoneHome : public QObject
{
    Q_OBJECT
public:
    static ZVPhoneHome *sharedPhoneHome();
    // The four update-list addresses this build was configured with, in the order they are tried.
    static QStringList builtInPlistUrls();

    // Stores the running release, the display name and the four list addresses, in that order.
    void SetValueAppRelease(qint64 appRelease, const QString &appName, const QString &plistUrl1,
                            const QString &plistUrl2, const QString &plistUrl3, const QString &plistUrl4);

    qint64 myAppRelease() const;
    QString myAppName() const;
    QString myPlistUrl1() const;
    QString myPlistUrl2() const;
    QString myPlistUrl3() const;
    QString myPlistUrl4() const;
    bool isChekingUpdateSystem() const;

    // ---- entry points (main thread; each does nothing while a check runs) ----
    void startupProcedure(QObject *sender = nullptr);
    void checkForLastReleaseAvailableWithNotify(QObject *sender = nullptr);
    void silentCheckForLastReleaseAvailable(QObject *sender = nullptr);
    void dailyVerboseCheckForLastReleaseAvailable(QObject *sender = nullptr);
    void dailySilentCheckForLastReleaseAvailable(QObject *sender = nullptr);

    // Starts one check and returns at once.
    void checkForLastReleaseAvailableAndNotifyIsAvailable(bool notifyAvailable, bool notifyNotAvailable);
    bool lastCheckNotToday() const;
    void setInPreferencesTodayWasChecked();
    void inCaseInviteToCheckForLastReleaseAvailable();

signals:
    // The checking flag changed.
    void checkingChanged(bool checking);

private:
    explicit ZVPhoneHome(QObject *parent = nullptr);

    qint64 m_myAppRelease = 0;
    QString m_myAppName;
    QString m_myPlistUrl1;
    QString m_myPlistUrl2;
    QString m_myPlistUrl3;
    QString m_myPlistUrl4;
    bool m_isChekingUpdateSystem = false;
};
