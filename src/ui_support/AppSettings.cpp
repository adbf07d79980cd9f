/*
 * Answers settings fixed by the build: the name, the release number from OMBRELOCK_RELEASE_NUMBER,
 * and six addresses. setLinksForTesting can replace the addresses until it is given nothing.
 */
#include "ui_support/AppSettings.h"

// The values come from the build (ui_support.cmake passes them to this file only).
#ifndef OMBRELOCK_RELEASE_NUMBER
#error "OMBRELOCK_RELEASE_NUMBER is set by ui_support.cmake"
#endif

namespace AppSettings {

namespace {

// A function-local static, so the override starts empty and lasts for the whole process.
std::optional<Links> &testLinks()
{
    static std::optional<Links> links;
    return links;
}

Links links()
{
    // Every address getter reads through here, so one override covers all six at once;
    // builtInLinks itself always answers the build's values.
    return testLinks() ? *testLinks() : builtInLinks();
}

} // namespace

QString applicationName()
{
    return QStringLiteral("Ombrelock");
}

qint64 runningRelease()
{
    return OMBRELOCK_RELEASE_NUMBER;
}

Links builtInLinks()
{
    return {QStringLiteral(OMBRELOCK_SUPPORT_MAIL), QStringLiteral(OMBRELOCK_MAKER_SITE),
            QStringLiteral(OMBRELOCK_MAKER_SUPPORT_PAGE), QStringLiteral(OMBRELOCK_PRODUCT_PAGE),
            QStringLiteral(OMBRELOCK_SOCIAL_PAGE), QStringLiteral(OMBRELOCK_STORE_LISTING)};
}

void setLinksForTesting(std::optional<Links> links)
{
    testLinks() = std::move(links);
}

QString supportMailAddress()
{
    return links().supportMail;
}

QString makerWebSite()
{
    return links().makerSite;
}

QString makerSupportPage()
{
    return links().makerSupportPage;
}

QString productPage()
{
    return links().productPage;
}

QString socialPage()
{
    return links().socialPage;
}

QString storeListing()
{
    return links().storeListing;
}

} // namespace AppSettings
