#pragma once
// What the document asks of the widgets its window gives it as outlets, without knowing their classes:
// the document stays free of widget code and reaches its window only through these small interfaces.
// A widget offers one by deriving from it and naming it with Q_INTERFACES; the document finds it with
// qobject_cast on the outlet.

#include <QMetaObject>
#include <QObject>
#include <QVariant>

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

// A sheet: a dialog of the window (its slots open() and done(int), its signal finished(int)), or any other
// widget, which is then shown and hidden. Both are reached by name, so the document needs no widget code.
namespace SheetOutlet {

inline bool isDialog(const QObject *sheet)
{
    return sheet && sheet->metaObject()->indexOfSignal("finished(int)") >= 0
           && sheet->metaObject()->indexOfMethod("done(int)") >= 0;
}

// Shows the sheet window-modal on its window. `receiver`'s `endSlot` (a SLOT() name) runs however a dialog
// sheet ends.
inline void begin(QObject *sheet, QObject *receiver, const char *endSlot)
{
    if (!sheet)
        return;
    sheet->setProperty("windowModality", QVariant::fromValue(Qt::WindowModal));
    if (isDialog(sheet)) {
        QObject::connect(sheet, SIGNAL(finished(int)), receiver, endSlot, Qt::UniqueConnection);
        QMetaObject::invokeMethod(sheet, "open");
    } else {
        QMetaObject::invokeMethod(sheet, "show");
    }
}

// Ends the sheet: a dialog finishes (and so runs the end slot), another widget is hidden.
inline void end(QObject *sheet)
{
    if (isDialog(sheet))
        QMetaObject::invokeMethod(sheet, "done", Q_ARG(int, 1));
    else if (sheet)
        QMetaObject::invokeMethod(sheet, "hide");
}

} // namespace SheetOutlet
