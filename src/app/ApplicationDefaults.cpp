#include "app/ApplicationDefaults.h"

#include "platform/UserDefaults.h"

QVariantMap applicationDefaults()
{
    return {
        {QStringLiteral("notifyUpdate"), true},
        {QStringLiteral("lastVersionUsedToUpdatePref"), 0},
        {QStringLiteral("StartupActionTag"), 0},
        {QStringLiteral("StartupSelectedDoc"), QString(QLatin1String(""))},
        {QStringLiteral("minPasswordLength"), 6},
        {QStringLiteral("newDocSavePasswdInside"), true},
    };
}

void registerApplicationDefaults()
{
    UserDefaults::standardUserDefaults()->registerDefaults(applicationDefaults());
}
