#pragma once
// What the document asks of the widgets its window gives it as outlets, without knowing their classes:
// the document stays free of widget code and reaches its window only through these small interfaces.
// A widget offers one by deriving from it and naming it with Q_INTERFACES; the document finds it with
// qobject_cast on the outlet.

#include <QObject>

// A progress indicator that runs while a batch run works.
class ProgressIndicatorOutlet
{
public:
    virtual ~ProgressIndicatorOutlet() = default;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
};

// A table of a list, redrawn when its entries changed in place.
class TableOutlet
{
public:
    virtual ~TableOutlet() = default;
    virtual void setNeedsDisplay() = 0;
};

Q_DECLARE_INTERFACE(ProgressIndicatorOutlet, "org.ombrelock.ProgressIndicatorOutlet")
Q_DECLARE_INTERFACE(TableOutlet, "org.ombrelock.TableOutlet")
