#include "ui_support/AppSettings.h"

// The values come from the build (ui_support.cmake passes them to this file only).
#ifndef OMBRELOCK_RELEASE_NUMBER
#error "OMBRELOCK_RELEASE_NUMBER is set by ui_support.cmake"
#endif

namespace AppSettings {

QString applicationName()
{
    return QStringLiteral("Ombrelock");
}

qint64 runningRelease()
{
    return OMBRELOCK_RELEASE_NUMBER;
}

QString supportMailAddress()
{
    return QStringLiteral(OMBRELOCK_SUPPORT_MAIL);
}

QString makerWebSite()
{
    return QStringLiteral(OMBRELOCK_MAKER_SITE);
}

QString makerSupportPage()
{
    return QStringLiteral(OMBRELOCK_MAKER_SUPPORT_PAGE);
}

QString productPage()
{
    return QStringLiteral(OMBRELOCK_PRODUCT_PAGE);
}

QString socialPage()
{
    return QStringLiteral(OMBRELOCK_SOCIAL_PAGE);
}

QString storeListing()
{
    return QStringLiteral(OMBRELOCK_STORE_LISTING);
}

} // namespace AppSettings
