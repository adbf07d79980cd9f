#pragma once

#include <QVariantMap>

// The user defaults registered at every launch; a registered value applies where the user stored none.
QVariantMap applicationDefaults();
void registerApplicationDefaults();
