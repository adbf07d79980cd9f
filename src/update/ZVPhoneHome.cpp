#include "update/ZVPhoneHome.h"

// Placeholder: the configuration is kept and every entry point does nothing yet.

ZVPhoneHome::ZVPhoneHome(QObject *parent) : QObject(parent) {}

QStringList ZVPhoneHome::builtInPlistUrls()
{
    return {QStringLiteral("https://update1.example.org/mac/ombrelock.plist"),
            QStringLiteral("https://update2.example.org/mac/ombrelock.plist"),
            QStringLiteral("https://update3.example.org/mac/ombrelock.plist"),
            QStringLiteral("https://update4.example.org/mac/ombrelock.plist")};
}

ZVPhoneHome *ZVPhoneHome::sharedPhoneHome()
{
    static ZVPhoneHome *instance = new ZVPhoneHome;
    return instance;
}

void ZVPhoneHome::SetValueAppRelease(qint64 appRelease, const QString &appName, const QString &plistUrl1,
                                     const QString &plistUrl2, const QString &plistUrl3, const QString &plistUrl4)
{
    m_myAppRelease = appRelease;
    m_myAppName = appName;
    m_myPlistUrl1 = plistUrl1;
    m_myPlistUrl2 = plistUrl2;
    m_myPlistUrl3 = plistUrl3;
    m_myPlistUrl4 = plistUrl4;
}

qint64 ZVPhoneHome::myAppRelease() const { return m_myAppRelease; }
QString ZVPhoneHome::myAppName() const { return m_myAppName; }
QString ZVPhoneHome::myPlistUrl1() const { return m_myPlistUrl1; }
QString ZVPhoneHome::myPlistUrl2() const { return m_myPlistUrl2; }
QString ZVPhoneHome::myPlistUrl3() const { return m_myPlistUrl3; }
QString ZVPhoneHome::myPlistUrl4() const { return m_myPlistUrl4; }
bool ZVPhoneHome::isChekingUpdateSystem() const { return m_isChekingUpdateSystem; }

void ZVPhoneHome::startupProcedure(QObject *) {}
void ZVPhoneHome::checkForLastReleaseAvailableWithNotify(QObject *) {}
void ZVPhoneHome::silentCheckForLastReleaseAvailable(QObject *) {}
void ZVPhoneHome::dailyVerboseCheckForLastReleaseAvailable(QObject *) {}
void ZVPhoneHome::dailySilentCheckForLastReleaseAvailable(QObject *) {}
void ZVPhoneHome::checkForLastReleaseAvailableAndNotifyIsAvailable(bool, bool) {}
bool ZVPhoneHome::lastCheckNotToday() const { return true; }
void ZVPhoneHome::setInPreferencesTodayWasChecked() {}
void ZVPhoneHome::inCaseInviteToCheckForLastReleaseAvailable() {}
