/*
 * Declares the application's registered default values and the kind of value expected for each
 * setting it reads, and hands both to the shared UserDefaults object.
 */
#include "app/ApplicationDefaults.h"

#include "archive/ArchiveFormats.h"
#include "document/BatchRun.h"
#include "platform/Document.h"

QVariantMap applicationDefaults()
{
    // Six keys get a registered value, each of the kind listed for it below: true is Boolean, 0
    // and 6 are Number, and the string value is Text.
    return {
        {QStringLiteral("notifyUpdate"), true},
        {QStringLiteral("lastVersionUsedToUpdatePref"), 0},
        {QStringLiteral("StartupActionTag"), 0},
        {QStringLiteral("StartupSelectedDoc"), QString(QLatin1String(""))},
        {QStringLiteral("minPasswordLength"), 6},
        {QStringLiteral("newDocSavePasswdInside"), true},
    };
}

QHash<QString, UserDefaults::ValueKind> applicationSettingKinds()
{
    using Kind = UserDefaults::ValueKind;
    // Fourteen keys: the six above plus eight with no registered value. Three of those are taken
    // from other modules' constants, so the names match the code that reads them.
    return {
        {QStringLiteral("notifyUpdate"), Kind::Boolean},
        {QStringLiteral("lastVersionUsedToUpdatePref"), Kind::Number},
        {QStringLiteral("StartupActionTag"), Kind::Number},
        {QStringLiteral("StartupSelectedDoc"), Kind::Text},
        {QStringLiteral("minPasswordLength"), Kind::Number},
        {QStringLiteral("newDocSavePasswdInside"), Kind::Boolean},
        {QStringLiteral("StartupSelectedDocBookmark"), Kind::Data},
        {QStringLiteral("lastCheckDateForUpdate"), Kind::Date},
        {QStringLiteral("enableDisambiguator"), Kind::Boolean},
        {QStringLiteral("noCharStringDisambiguator"), Kind::Text},
        {Document::MaxDocumentFileSizeKey, Kind::Number},
        {BatchRun::kWorkerCountKey, Kind::Number},
        {ArchiveFormats::kMaxXMLArchiveFileSizeKey, Kind::Number},
        {QStringLiteral("updateListTimeout"), Kind::Number},
    };
}

void registerApplicationDefaults()
{
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    defaults->registerDefaults(applicationDefaults());
    defaults->registerValueKinds(applicationSettingKinds());
}
