#include "update/ZVPhoneHome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/Alert.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "ui_support/ZVAppSupportUtility.h"

// The addresses come from the build (update.cmake passes them to this file only).
#ifndef OMBRELOCK_UPDATE_URL1
#error "OMBRELOCK_UPDATE_URL1..4 are set by update.cmake"
#endif

namespace {

const QString kNotifyUpdateKey = QStringLiteral("notifyUpdate");
const QString kLastCheckDateKey = QStringLiteral("lastCheckDateForUpdate");
const QString kTimeoutKey = QStringLiteral("updateListTimeout");

const QString kLatestReleaseKey = QStringLiteral("LRA");
const QString kUpdateDownloadKey = QStringLiteral("GFU");
const QString kDownloadPageKey = QStringLiteral("DPU");

// No check for longer than this (90 days of 86,400 seconds) invites the user to check now.
constexpr qint64 kInvitationAfterSeconds = 7776000;
constexpr qint64 kInvitationDays = 90;

// A time-out setting beyond an hour is taken as an hour: a mirror is never waited on for ever.
constexpr double kMaxTimeoutSeconds = 3600.0;

// Bytes Qt may buffer ahead of our reads; keeps an endless body from growing memory before the cap is seen.
constexpr qint64 kReadBufferBytes = 64 * 1024;

std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool isSignedInteger(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong;
}

// One mirror: the body of a successful answer, read up to the cap, or nothing.
std::optional<QByteArray> fetchBody(QNetworkAccessManager &manager, const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Ombrelock/%1").arg(QStringLiteral(OMBRELOCK_VERSION_TEXT)));

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    reply->setReadBufferSize(kReadBufferBytes);

    QByteArray body;
    bool tooLarge = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QNetworkReply *r = reply.get();
    QObject::connect(&deadline, &QTimer::timeout, r, &QNetworkReply::abort);
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, &tooLarge] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > ZVPhoneHome::kMaxUpdateListBytes) {
            tooLarge = true;
            r->abort();
        }
    });
    auto drain = [r, &body, &tooLarge] {
        if (tooLarge || !r->isOpen()) {
            return;
        }
        // One byte past the cap is enough to know the body is too long.
        body += r->read(ZVPhoneHome::kMaxUpdateListBytes + 1 - body.size());
        if (body.size() > ZVPhoneHome::kMaxUpdateListBytes) {
            tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, drain);
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    if (!r->isFinished()) {
        loop.exec();
    }
    deadline.stop();
    drain();

    if (tooLarge || r->error() != QNetworkReply::NoError) {
        return std::nullopt;
    }
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        return std::nullopt;
    }
    return body;
}

} // namespace

ZVPhoneHome::ZVPhoneHome(QObject *parent) : QObject(parent) {}

QStringList ZVPhoneHome::builtInPlistUrls()
{
    return {QStringLiteral(OMBRELOCK_UPDATE_URL1), QStringLiteral(OMBRELOCK_UPDATE_URL2),
            QStringLiteral(OMBRELOCK_UPDATE_URL3), QStringLiteral(OMBRELOCK_UPDATE_URL4)};
}

ZVPhoneHome *ZVPhoneHome::sharedPhoneHome()
{
    static ZVPhoneHome *instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        instance = new ZVPhoneHome;
        // The checker belongs to the main thread, whichever thread asked first.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (instance->thread() != app->thread()) {
                instance->moveToThread(app->thread());
            }
        }
    });
    return instance;
}

void ZVPhoneHome::SetValueAppRelease(qint64 appRelease, const QString &appName, const QString &plistUrl1,
                                     const QString &plistUrl2, const QString &plistUrl3, const QString &plistUrl4)
{
    QMutexLocker lock(&m_mutex);
    m_myAppRelease = appRelease;
    m_myAppName = appName;
    m_myPlistUrl1 = plistUrl1;
    m_myPlistUrl2 = plistUrl2;
    m_myPlistUrl3 = plistUrl3;
    m_myPlistUrl4 = plistUrl4;
}

qint64 ZVPhoneHome::myAppRelease() const
{
    QMutexLocker lock(&m_mutex);
    return m_myAppRelease;
}

QString ZVPhoneHome::myAppName() const
{
    QMutexLocker lock(&m_mutex);
    return m_myAppName;
}

QString ZVPhoneHome::myPlistUrl1() const
{
    QMutexLocker lock(&m_mutex);
    return m_myPlistUrl1;
}

QString ZVPhoneHome::myPlistUrl2() const
{
    QMutexLocker lock(&m_mutex);
    return m_myPlistUrl2;
}

QString ZVPhoneHome::myPlistUrl3() const
{
    QMutexLocker lock(&m_mutex);
    return m_myPlistUrl3;
}

QString ZVPhoneHome::myPlistUrl4() const
{
    QMutexLocker lock(&m_mutex);
    return m_myPlistUrl4;
}

QStringList ZVPhoneHome::plistUrls() const
{
    QMutexLocker lock(&m_mutex);
    return {m_myPlistUrl1, m_myPlistUrl2, m_myPlistUrl3, m_myPlistUrl4};
}

bool ZVPhoneHome::isChekingUpdateSystem() const
{
    return m_isChekingUpdateSystem;
}

void ZVPhoneHome::setChecking(bool checking)
{
    if (m_isChekingUpdateSystem == checking) {
        return;
    }
    const bool reporting = isReportingEveryOutcome();
    m_isChekingUpdateSystem = checking;
    emit checkingChanged(checking);
    if (isReportingEveryOutcome() != reporting) {
        emit reportingEveryOutcomeChanged(!reporting);
    }
}

// ---- clock ----

QDateTime ZVPhoneHome::currentDate()
{
    if (const auto &clock = testClock()) {
        return clock();
    }
    return QDateTime::currentDateTime();
}

void ZVPhoneHome::setTestClock(std::function<QDateTime()> clock)
{
    testClock() = std::move(clock);
}

// ---- entry points ----

void ZVPhoneHome::startupProcedure(QObject *)
{
    // Nothing to check in a build that names no update address: no silent failures, no invitation.
    if (!hasUpdateAddress()) {
        return;
    }
    if (UserDefaults::standardUserDefaults()->boolForKey(kNotifyUpdateKey)) {
        dailyVerboseCheckForLastReleaseAvailable(this);
    } else {
        // The invitation judges the date stored before this start-up: the silent check's result, if any,
        // arrives later.
        dailySilentCheckForLastReleaseAvailable(this);
        inCaseInviteToCheckForLastReleaseAvailable();
    }
}

void ZVPhoneHome::checkForLastReleaseAvailableWithNotify(QObject *)
{
    if (!hasUpdateAddress()) {
        notifyAboutNoUpdateAddress();
        return;
    }
    if (!m_isChekingUpdateSystem) {
        checkForLastReleaseAvailableAndNotifyIsAvailable(true, true);
    } else {
        // The running check answers the user: it reports its outcome as this check would have.
        setReportFlags(true, true);
    }
}

void ZVPhoneHome::silentCheckForLastReleaseAvailable(QObject *)
{
    if (!m_isChekingUpdateSystem) {
        checkForLastReleaseAvailableAndNotifyIsAvailable(false, false);
    }
}

void ZVPhoneHome::dailyVerboseCheckForLastReleaseAvailable(QObject *)
{
    if (!m_isChekingUpdateSystem && lastCheckNotToday()) {
        checkForLastReleaseAvailableAndNotifyIsAvailable(true, false);
    }
}

void ZVPhoneHome::dailySilentCheckForLastReleaseAvailable(QObject *)
{
    if (!m_isChekingUpdateSystem && lastCheckNotToday()) {
        checkForLastReleaseAvailableAndNotifyIsAvailable(false, false);
    }
}

bool ZVPhoneHome::hasUpdateAddress() const
{
    const QStringList addresses = plistUrls();
    return std::any_of(addresses.begin(), addresses.end(), [](const QString &address) {
        return !address.isEmpty() && isWebUrl(QUrl(address, QUrl::StrictMode));
    });
}

bool ZVPhoneHome::isReportingEveryOutcome() const
{
    return m_isChekingUpdateSystem && m_notifyAvailable && m_notifyNotAvailable;
}

void ZVPhoneHome::setReportFlags(bool notifyAvailable, bool notifyNotAvailable)
{
    const bool before = isReportingEveryOutcome();
    m_notifyAvailable = notifyAvailable;
    m_notifyNotAvailable = notifyNotAvailable;
    if (isReportingEveryOutcome() != before) {
        emit reportingEveryOutcomeChanged(!before);
    }
}

// ---- one check ----

void ZVPhoneHome::checkForLastReleaseAvailableAndNotifyIsAvailable(bool notifyAvailable, bool notifyNotAvailable)
{
    setReportFlags(notifyAvailable, notifyNotAvailable);
    setChecking(true);
    // Everything the download needs is taken here, on the main thread; the thread of this check alone
    // touches neither the settings nor the interface.
    const QStringList addresses = plistUrls();
    const int timeoutMs = updateListTimeoutMs();
    QThread *thread = QThread::create([this, addresses, timeoutMs] {
        std::optional<QVariantMap> updateList = downloadUpdateList(addresses, timeoutMs);
        QMetaObject::invokeMethod(
            this, [this, updateList = std::move(updateList)] { handleCheckResult(updateList); },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("update check"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ZVPhoneHome::handleCheckResult(const std::optional<QVariantMap> &updateList)
{
    // What to report is read now, not when the check started: a request made meanwhile counts.
    const bool notifyAvailable = m_notifyAvailable;
    const bool notifyNotAvailable = m_notifyNotAvailable;
    if (!updateList) {
        // The stored date stays: only a list that arrived counts as a check.
        if (notifyNotAvailable) {
            notifyAboutFailedChechForUpdate();
        }
        setChecking(false);
        return;
    }
    setInPreferencesTodayWasChecked();
    if (updateList->contains(kLatestReleaseKey)) {
        const qint64 latest = updateList->value(kLatestReleaseKey).toLongLong();
        if (latest > myAppRelease()) {
            if (notifyAvailable) {
                notifyAboutUpdateAvailable(*updateList);
            }
        } else if (notifyNotAvailable) {
            notifyAboutYourAppIsLastAvailable(*updateList);
        }
    }
    setChecking(false);
}

// ---- the download (off the main thread) ----

std::optional<QVariantMap> ZVPhoneHome::getDictionaryFromTheNet() const
{
    return downloadUpdateList(plistUrls(), updateListTimeoutMs());
}

int ZVPhoneHome::updateListTimeoutMs()
{
    double seconds = UserDefaults::standardUserDefaults()->doubleForKey(kTimeoutKey);
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        seconds = kDefaultTimeoutSeconds;
    }
    seconds = std::min(seconds, kMaxTimeoutSeconds);
    return std::max(1, int(std::lround(seconds * 1000.0)));
}

std::optional<QVariantMap> ZVPhoneHome::updateListFromData(const QByteArray &body)
{
    const QVariant root = PropertyList::fromData(body);
    if (root.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    QVariantMap list = root.toMap();
    // A list of the wrong kinds is no list at all: it could only show a wrong release or open nothing sane.
    if (list.contains(kLatestReleaseKey) && !isSignedInteger(list.value(kLatestReleaseKey))) {
        return std::nullopt;
    }
    for (const QString &key : {kUpdateDownloadKey, kDownloadPageKey}) {
        if (list.contains(key) && list.value(key).typeId() != QMetaType::QString) {
            return std::nullopt;
        }
    }
    return list;
}

std::optional<QVariantMap> ZVPhoneHome::downloadUpdateList(const QStringList &addresses, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    for (const QString &address : addresses) {
        // An unset address, or one that is not a web address, is skipped: nothing local is ever read.
        const QUrl url(address, QUrl::StrictMode);
        if (address.isEmpty() || !isWebUrl(url)) {
            continue;
        }
        const std::optional<QByteArray> body = fetchBody(manager, url, timeoutMs);
        if (!body) {
            continue;
        }
        if (std::optional<QVariantMap> list = updateListFromData(*body)) {
            return list;
        }
    }
    return std::nullopt;
}

QUrl ZVPhoneHome::webAddressFromList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString) {
        return QUrl();
    }
    const QUrl url(value.toString(), QUrl::StrictMode);
    return isWebUrl(url) ? url : QUrl();
}

void ZVPhoneHome::openListAddress(const QVariant &value)
{
    // Only a web address is handed to the desktop: a list must never make us open a local file, a program
    // or another scheme. Anything else opens nothing, like a missing address.
    const QUrl url = webAddressFromList(value);
    if (!url.isEmpty()) {
        Workspace::openURL(url);
    }
}

// ---- settings ----

bool ZVPhoneHome::lastCheckNotToday() const
{
    const QDateTime stored = UserDefaults::standardUserDefaults()->dateForKey(kLastCheckDateKey);
    if (!stored.isValid()) {
        return true;
    }
    // The user's calendar day: year, month and day in local time.
    return stored.toLocalTime().date() != currentDate().toLocalTime().date();
}

void ZVPhoneHome::setInPreferencesTodayWasChecked()
{
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(currentDate(), kLastCheckDateKey);
    defaults->synchronize();
}

// ---- alerts ----

void ZVPhoneHome::notifyAboutUpdateAvailable(const QVariantMap &updateList)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("Download Update"));
    alert.addButtonWithTitle(QStringLiteral("Download Page"));
    alert.addButtonWithTitle(QStringLiteral("Later"));
    alert.setMessageText(QStringLiteral("There is an update available for %1").arg(myAppName()));
    alert.setInformativeText(
        QStringLiteral("You are using release: %1\nLatest available release is: %2\n"
                       "Morvane recommends to use always the latest release")
            .arg(ZVAppSupportUtility::calcReleaseString(myAppRelease()),
                 ZVAppSupportUtility::calcReleaseString(updateList.value(kLatestReleaseKey).toLongLong())));
    const int result = alert.runModal();
    if (result == AlertFirstButtonReturn) {
        openListAddress(updateList.value(kUpdateDownloadKey));
    } else if (result == AlertSecondButtonReturn) {
        openListAddress(updateList.value(kDownloadPageKey));
    }
    setChecking(false);
}

void ZVPhoneHome::notifyAboutYourAppIsLastAvailable(const QVariantMap &updateList)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("Go to Morvane Download Page"));
    alert.addButtonWithTitle(QStringLiteral("Close"));
    alert.setMessageText(QStringLiteral("%1 is up to date").arg(myAppName()));
    alert.setInformativeText(
        QStringLiteral("You are using the latest available release.\n"
                       "If you like, you can go to the Morvane download page to manually check it.\n\n"
                       "Visit us and see all the macOS software we have available.\n"
                       "We are one of the developers in the world with more macOS apps!\n"));
    if (alert.runModal() == AlertFirstButtonReturn) {
        openListAddress(updateList.value(kDownloadPageKey));
    }
    setChecking(false);
}

void ZVPhoneHome::notifyAboutFailedChechForUpdate(QObject *)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.setMessageText(QStringLiteral("%1 was not able to connect to the Morvane server").arg(myAppName()));
    alert.setInformativeText(
        QStringLiteral("It was not possible to enstablish a internet connection on the net with the Morvane "
                       "upgrade server. Check your internet connection or try later."));
    alert.runModal();
    setChecking(false);
}

void ZVPhoneHome::notifyAboutNoUpdateAddress()
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.setMessageText(QStringLiteral("This build of %1 has no update address").arg(myAppName()));
    alert.setInformativeText(
        QStringLiteral("Whoever built this copy named no address to check for a newer release. Updates come "
                       "from where you installed it, for example your system's package manager."));
    alert.runModal();
}

void ZVPhoneHome::inCaseInviteToCheckForLastReleaseAvailable()
{
    if (!hasUpdateAddress()) {
        return;
    }
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    const QDateTime stored = defaults->dateForKey(kLastCheckDateKey);
    // A check within the last 90 days (exactly 90 included), or one dated in the future, needs no invitation.
    if (stored.isValid() && stored.msecsTo(currentDate()) <= kInvitationAfterSeconds * 1000) {
        return;
    }

    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.addButtonWithTitle(QStringLiteral("Morvane Site"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    if (stored.isValid()) {
        alert.setMessageText(QStringLiteral("It is more then %1 days this app doesn't report to you for updates.\n"
                                            "Would you like that %2 informs you now for any available update?")
                                 .arg(kInvitationDays)
                                 .arg(myAppName()));
    } else {
        alert.setMessageText(
            QStringLiteral("Would you like that %1 informs you now for any available update?").arg(myAppName()));
    }
    if (!defaults->boolForKey(kNotifyUpdateKey)) {
        alert.setInformativeText(QStringLiteral("Suggested option is to have the update report enabled.\n"
                                                "Use the Preference Dialog to enable this feature."));
    }
    const int result = alert.runModal();
    if (result == AlertFirstButtonReturn) {
        // While the silent check of this start-up still runs, that check reports its outcome instead.
        checkForLastReleaseAvailableWithNotify(this);
    } else if (result == AlertSecondButtonReturn) {
        ZVAppSupportUtility::visitUs(this);
    }
    // The checking flag is left as it is: it belongs to whichever check is running (the start-up's silent
    // check, or the one just started), and clearing it here would let a second check overlap that one.
}
