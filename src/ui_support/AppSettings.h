#pragma once
// Settings fixed when the application is built: its name, its release number and the addresses of the
// maker's mailbox and web pages (CMake cache variables, see ui_support.cmake). None is read from user
// defaults. An address the build does not name is the empty text: whatever would open it is not offered.

#include <QString>

#include <optional>

namespace AppSettings {

// "Ombrelock"
QString applicationName();
// major * 10000 + minor * 100 + patch of this build (20502 for 2.5.2).
qint64 runningRelease();

QString supportMailAddress();   // a "mailto:" address of the support mailbox
QString makerWebSite();         // home page of the maker's web site
QString makerSupportPage();     // the "/support/" page of the maker's web site
QString productPage();          // the product's page on the brand's web site
QString socialPage();           // the brand's page on a social-media site
QString storeListing();         // the store listing: empty

// The addresses together, as the build named them.
struct Links {
    QString supportMail;
    QString makerSite;
    QString makerSupportPage;
    QString productPage;
    QString socialPage;
    QString storeListing;
};
Links builtInLinks();

// Tests: the addresses answered in place of the build's own until called again with nothing.
void setLinksForTesting(std::optional<Links> links);

} // namespace AppSettings
