#pragma once

#include "platform/UserDefaults.h"

#include <QHash>
#include <QVariantMap>

// The user defaults registered at every launch; a registered value applies where the user stored none.
QVariantMap applicationDefaults();
// The kind of value each setting that the application reads must hold; a stored value of another kind is
// named on standard error and ignored.
QHash<QString, UserDefaults::ValueKind> applicationSettingKinds();
// Registers both.
void registerApplicationDefaults();
