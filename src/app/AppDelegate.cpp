#include "app/AppDelegate.h"

#include "app/ApplicationDefaults.h"
#include "app/BookmarkKeyAlert.h"
#include "platform/Document.h"
#include "ui_support/ValueTransformers.h"
#include "update/ZVPhoneHome.h"

void AppDelegate::initialize()
{
    registerApplicationDefaults();
    BookmarkKeyAlert::install();
    const QStringList urls = ZVPhoneHome::builtInPlistUrls();
    ZVPhoneHome::sharedPhoneHome()->SetValueAppRelease(20502, QStringLiteral("Ombre Lock"), urls.value(0),
                                                       urls.value(1), urls.value(2), urls.value(3));
}

AppDelegate::AppDelegate(QObject *parent) : ZVAppDelegateBase(parent)
{
    ValueTransformer::setValueTransformer(new ZVValueIsEqualToRef(0), QStringLiteral("valueIs0"));
    ValueTransformer::setValueTransformer(new ZVValueIsEqualToRef(3), QStringLiteral("valueIs3"));
    ValueTransformer::setValueTransformer(new ZVPathFromBookmark, QStringLiteral("b2p"));
    ValueTransformer::setValueTransformer(new ZVNameFromBookmark, QStringLiteral("b2n"));
}

void AppDelegate::applicationDidFinishLaunching()
{
    executeDocumentStartupAsInPref(this);
    ZVPhoneHome::sharedPhoneHome()->startupProcedure(this);
}

QStringList AppDelegate::allowedStartupDocExtensions() const
{
    return {Document::DocumentFileExtension};
}
