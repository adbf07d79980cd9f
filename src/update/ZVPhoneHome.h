#pragma once
// The update checker: tells the user when a newer release of the application exists. It fetches a small
// property list (the update list) from the first of four mirror addresses that answers, compares its
// "LRA" with the running release and reports the outcome in application-modal alerts.
//
// One shared instance for the process, configured once at start-up (SetValueAppRelease) before any check.
// Entry points, the checking flag, the alerts and the settings belong to the main thread; the download runs
// on a thread of its own and hands its result back to the main thread through a queued call, so the main
// thread never waits on the network.
//
// Never two checks at once: while a check runs the entry points start nothing. The on-demand check asked for
// while a quieter check runs (the start-up's silent or daily check) makes that check report its outcome as
// the on-demand check would, so the user's request is answered, not dropped.
//
// The addresses are the packager's settings. A build that names none has nothing to check: the start-up
// procedure does nothing and the on-demand check says that this build has no update address.
//
// The update list comes from the network and is treated as hostile: only http and https addresses are
// fetched, each mirror has a time-out, at most kMaxUpdateListBytes are read, and a list whose "LRA" is not an
// integer or whose "GFU"/"DPU" are not texts counts as no list from that mirror. Addresses taken from a list
// are opened only when they are http or https web addresses.

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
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
    // True when at least one of the four addresses is a web address (http or https).
    bool hasUpdateAddress() const;
    // True while a check runs that reports every outcome (an on-demand check, or one asked to report as one).
    bool isReportingEveryOutcome() const;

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

    // Fetches the update list from the four addresses in order; the first usable list wins. Blocks while it
    // downloads: call it off the main thread only. (A check takes the addresses and the time-out on the main
    // thread and calls downloadUpdateList on its own thread instead.)
    std::optional<QVariantMap> getDictionaryFromTheNet() const;

    // ---- the outcome alerts (application-modal; each clears the checking flag when dismissed) ----
    void notifyAboutUpdateAvailable(const QVariantMap &updateList);
    void notifyAboutYourAppIsLastAvailable(const QVariantMap &updateList);
    void notifyAboutFailedChechForUpdate(QObject *sender = nullptr);
    // The on-demand check of a build without update addresses: says so.
    void notifyAboutNoUpdateAddress();

    // ---- the pieces of a download, public for callers and tests ----
    // Reads at most this many bytes of an update list; a longer body is no list.
    static constexpr qint64 kMaxUpdateListBytes = 1024 * 1024;
    // Seconds each mirror is given, unless the user default "updateListTimeout" holds a positive number.
    static constexpr double kDefaultTimeoutSeconds = 15.0;
    // The time-out of one mirror in milliseconds, from the user defaults (main thread).
    static int updateListTimeoutMs();
    // An update list from the bytes of a body, or nothing: the root must be a dictionary, "LRA" (when
    // there) a signed 64-bit integer, "GFU" and "DPU" (when there) texts.
    static std::optional<QVariantMap> updateListFromData(const QByteArray &body);
    // The addresses tried in order (only http and https; others are skipped), each with `timeoutMs`.
    // Blocks while it downloads.
    static std::optional<QVariantMap> downloadUpdateList(const QStringList &addresses, int timeoutMs);
    // The web address that a list value names: a valid http or https URL with a host, else an empty URL.
    static QUrl webAddressFromList(const QVariant &value);

    // ---- clock, replaceable by tests ----
    // The current moment; the test clock when one is set.
    static QDateTime currentDate();
    static void setTestClock(std::function<QDateTime()> clock);   // an empty function goes back to the real clock

signals:
    // The checking flag changed.
    void checkingChanged(bool checking);
    // isReportingEveryOutcome() changed.
    void reportingEveryOutcomeChanged(bool reporting);

private:
    explicit ZVPhoneHome(QObject *parent = nullptr);

    void setChecking(bool checking);
    QStringList plistUrls() const;
    // Runs on the main thread with the download's outcome.
    void handleCheckResult(const std::optional<QVariantMap> &updateList);
    void setReportFlags(bool notifyAvailable, bool notifyNotAvailable);
    static void openListAddress(const QVariant &value);

    // The configuration is written on the main thread and read by the download thread.
    mutable QMutex m_mutex;
    qint64 m_myAppRelease = 0;
    QString m_myAppName;
    QString m_myPlistUrl1;
    QString m_myPlistUrl2;
    QString m_myPlistUrl3;
    QString m_myPlistUrl4;
    bool m_isChekingUpdateSystem = false;
    // What the running check reports (main thread): an available update, and the up-to-date outcome and a
    // connection failure.
    bool m_notifyAvailable = false;
    bool m_notifyNotAvailable = false;
};
