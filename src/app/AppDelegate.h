#pragma once

#include "app/ZVAppDelegateBase.h"

// The product's delegate: registers the product's defaults and configures the update checker once per
// process (initialize), registers the product's transformer names, runs the start-up action and the update
// checker's start-up procedure when launching ends, and lets only documents be chosen as start-up document.
class AppDelegate : public ZVAppDelegateBase
{
    Q_OBJECT
public:
    // Registers the six defaults (anew at every call) and configures the shared update checker. Call once
    // before the delegate is made.
    static void initialize();

    explicit AppDelegate(QObject *parent = nullptr);

    void applicationDidFinishLaunching() override;
    QStringList allowedStartupDocExtensions() const override;
};
