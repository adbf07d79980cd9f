/*
 * Support actions of the application: opening its web pages, writing a support mail, showing the
 * newer-version alerts and formatting a release number. Every web action passes an address from
 * AppSettings to openSetting, which hands a strictly parsed URL to Workspace. The support mail is
 * built in steps: operatingSystemVersionString feeds supportMailSubject, which formats the running
 * release with calcReleaseString; supportMailURL percent-encodes that subject into the query, and
 * emailUs opens the result. Both alerts share newerVersionAlert, whose first button leads to the
 * maker's web site.
 */
#include "ui_support/ZVAppSupportUtility.h"

#include <QSysInfo>

#include "platform/Alert.h"
#include "platform/Workspace.h"
#include "ui_support/AppSettings.h"

void ZVAppSupportUtility::openSetting(const QString &address)
{
    // A link whose address cannot be made, or that the desktop cannot open, opens nothing, silently.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        return;
    }
    Workspace::openURL(url);
}

QString ZVAppSupportUtility::operatingSystemVersionString()
{
    // The distribution's own name and release ("Debian GNU/Linux 12 (bookworm)"); without one, the kernel.
    QString text = QSysInfo::prettyProductName();
    if (text.isEmpty() || text == QLatin1String("unknown")) {
        // The kernel fallback is trimmed so that an empty kernel version leaves no trailing space.
        text = QStringLiteral("%1 %2").arg(QSysInfo::kernelType(), QSysInfo::kernelVersion()).trimmed();
    }
    return text;
}

QString ZVAppSupportUtility::supportMailSubject(const QString &osVersion)
{
    return QStringLiteral("Support Request for %1 rel. %2 - %3")
        .arg(AppSettings::applicationName(), calcReleaseString(AppSettings::runningRelease()), osVersion);
}

QString ZVAppSupportUtility::percentEncodeForQuery(const QString &text)
{
    // Unreserved characters (letters, digits, "-._~") are kept by toPercentEncoding itself.
    static const QByteArray kAlsoAllowed = QByteArrayLiteral("!$&'()*+,;=:@/?");
    // For a subject such as "Support Request for App rel. 2.1 - Linux", the spaces become %20
    // while "." and "-" stay. Text beyond ASCII is encoded from its UTF-8 bytes, so "é" becomes
    // %C3%A9.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(kAlsoAllowed));
}

QUrl ZVAppSupportUtility::supportMailURL(const QString &osVersion)
{
    const QString address = QStringLiteral("%1?subject=%2")
                                .arg(AppSettings::supportMailAddress(),
                                     percentEncodeForQuery(supportMailSubject(osVersion)));
    // StrictMode makes a malformed address produce an invalid URL, which emailUs checks before
    // opening anything.
    return QUrl(address, QUrl::StrictMode);
}

void ZVAppSupportUtility::emailUs(QObject *)
{
    // A build that names no support mailbox has no support mail to write.
    if (AppSettings::supportMailAddress().isEmpty()) {
        return;
    }
    const QUrl url = supportMailURL(operatingSystemVersionString());
    if (url.isValid()) {
        Workspace::openURL(url);
    }
}

void ZVAppSupportUtility::emailTarrik(QObject *sender)
{
    // Performs the same action as emailUs and passes the sender on.
    emailUs(sender);
}

void ZVAppSupportUtility::visitAppUrl(QObject *)
{
    openSetting(AppSettings::productPage());
}

void ZVAppSupportUtility::visitUs(QObject *)
{
    openSetting(AppSettings::makerWebSite());
}

void ZVAppSupportUtility::visitTarrik(QObject *sender)
{
    // Performs the same action as visitUs, which opens the maker's web site.
    visitUs(sender);
}

void ZVAppSupportUtility::visitTarrikMajorUpgrade(QObject *)
{
    openSetting(AppSettings::makerSupportPage());
}

void ZVAppSupportUtility::visitTwitter(QObject *)
{
    openSetting(AppSettings::socialPage());
}

void ZVAppSupportUtility::openAppStoreList(QObject *)
{
    // The store listing is empty: the workspace is handed an empty address and nothing opens.
    openSetting(AppSettings::storeListing());
}

void ZVAppSupportUtility::openAppStorePage(QObject *)
{
}

bool ZVAppSupportUtility::newerVersionAlert(const QString &message, const QString &informative,
                                            QObject *sender)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("Go to Download Last Version"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    // Only the first button, "Go to Download Last Version", opens the site and answers true;
    // Cancel or any other answer gives false.
    if (alert.runModal() == AlertFirstButtonReturn) {
        visitTarrik(sender);
        return true;
    }
    return false;
}

bool ZVAppSupportUtility::sayFilecreatedWithANewerVersion(QObject *sender)
{
    return newerVersionAlert(
        QStringLiteral("The document you requested to open was created with a more recent version of this "
                       "application"),
        QStringLiteral("To open this file you need a release of this application equal or successive to the "
                       "one used to create this file.\n\nProbably you are using an outdated release.\nYou can "
                       "download for free the last version of this application from our site"),
        sender);
}

bool ZVAppSupportUtility::dataIn_ApplicationSupportFolder_CreatedWithANewerVersion(QObject *sender)
{
    return newerVersionAlert(
        QStringLiteral("Data file the software tryed to open from the Application Support folder was created "
                       "with a more recent version of this application"),
        QStringLiteral("You need a release of this application equal or successive to the one used to create "
                       "this data file.\n\nPlease use a more recent version of this application"),
        sender);
}

QString ZVAppSupportUtility::calcReleaseString(qint64 release)
{
    const QString s = QString::number(release);
    const qsizetype n = s.size();
    // Fewer than four digits cannot be split into major, minor and patch, so 999 answers "".
    if (n < 4) {
        return QString(""); // the empty text, not an absent one
    }
    QString major;
    QString minor;
    QString patch;
    // With exactly four digits, major and minor are one digit each and the patch is two, and no
    // zero is stripped: 1234 gives "1.2.34".
    if (n == 4) {
        major = s.mid(0, 1);
        minor = s.mid(1, 1);
        patch = s.mid(2, 2);
    } else {
        // From five digits on, the last four digits are minor and patch and everything before them
        // is major: 20105 splits into "2", "01" and "05", which are stripped to "2.1.5".
        major = s.left(n - 4);
        minor = s.mid(n - 4, 2);
        patch = s.mid(n - 2, 2);
        if (minor.startsWith(QLatin1Char('0'))) {
            minor = minor.mid(1);
        }
        if (patch.startsWith(QLatin1Char('0'))) {
            patch = patch.mid(1);
        }
    }
    QString joined = QStringLiteral("%1.%2.%3").arg(major, minor, patch);
    // A zero patch is dropped: 20100 becomes "2.1.0" and then "2.1".
    if (joined.endsWith(QLatin1String(".0"))) {
        joined.chop(2);
    }
    return joined;
}
