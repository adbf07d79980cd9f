#include "app/AppDelegate.h"

#include "app/ApplicationDefaults.h"
#include "app/BookmarkKeyAlert.h"
#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/UserDefaults.h"
#include "ui_support/ValueTransformers.h"
#include "update/ZVPhoneHome.h"

#include <QCoreApplication>

namespace {

// A settings file that could not be used at start, or cannot be written, is told in an alert as well as on
// standard error: the user's own settings are not in force. Shown modal from the event loop on the main
// thread, once for each problem (the settings report each once).
void showSettingsProblems()
{
    UserDefaults::setProblemHandler([](const UserDefaults::Problem &problem) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [problem] {
                Alert alert;
                alert.setAlertStyle(AlertStyle::Warning);
                alert.setMessageText(problem.kind == UserDefaults::Problem::Unwritable
                                         ? QStringLiteral("Your settings cannot be saved")
                                         : QStringLiteral("Your settings could not be read"));
                alert.setInformativeText(problem.text);
                alert.addButtonWithTitle(QStringLiteral("OK"));
                alert.runModal();
            },
            Qt::QueuedConnection);
    });
}

} // namespace

void AppDelegate::initialize()
{
    showSettingsProblems();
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
