#pragma once
// Small services that connect the application with its maker and its own release history: release texts,
// the support mail, the maker's web pages and the alerts about files made by a newer release.
// Never instantiated; everything runs on the main thread. The opening operations go through Workspace and
// ignore their argument (the sender of a menu action). An address the build does not name opens nothing.

#include <QString>
#include <QUrl>

class QObject;

class ZVAppSupportUtility
{
public:
    ZVAppSupportUtility() = delete;

    static void emailUs(QObject *sender = nullptr);
    static void emailTarrik(QObject *sender = nullptr);
    static void visitAppUrl(QObject *sender = nullptr);
    static void visitUs(QObject *sender = nullptr);
    static void visitTarrik(QObject *sender = nullptr);
    static void visitTarrikMajorUpgrade(QObject *sender = nullptr);
    static void visitTwitter(QObject *sender = nullptr);
    static void openAppStoreList(QObject *sender = nullptr);
    static void openAppStorePage(QObject *sender = nullptr);

    // Application-modal alerts; true when the user chose "Go to Download Last Version" (the maker's web site
    // is then opened).
    static bool sayFilecreatedWithANewerVersion(QObject *sender = nullptr);
    static bool dataIn_ApplicationSupportFolder_CreatedWithANewerVersion(QObject *sender = nullptr);

    // The release text of a release number (major * 10000 + minor * 100 + patch): 20502 -> "2.5.2",
    // 20500 -> "2.5"; fewer than four digits -> "".
    static QString calcReleaseString(qint64 release);

    // ---- pieces of the support mail, public for callers and tests ----
    // The name and release of the running system, as its distribution names it.
    static QString operatingSystemVersionString();
    // "Support Request for <name> rel. <release text> - <osVersion>"
    static QString supportMailSubject(const QString &osVersion);
    // Percent-encodes for a URL query: letters, digits, "-._~", "!$&'()*+,;=", ":@/?" stay as they are;
    // everything else becomes the percent-encoded bytes of its UTF-8 form.
    static QString percentEncodeForQuery(const QString &text);
    // The support mail address setting joined with the encoded subject: "<address>?subject=<encoded>".
    static QUrl supportMailURL(const QString &osVersion);

private:
    static void openSetting(const QString &address);
    static bool newerVersionAlert(const QString &message, const QString &informative, QObject *sender);
};
