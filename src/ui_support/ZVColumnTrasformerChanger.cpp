/*
 * Toggles a column's value transformer by binding the column again with the other name's
 * transformer, reading the name in use from the binding's own options.
 */
#include "ui_support/ZVColumnTrasformerChanger.h"

#include "ui_support/ValueTransformer.h"
#include "ui_support/ZVTableView.h"

void ZVColumnTrasformerChanger::switchTransformers(const QStringList &names, ZVTableColumn *column)
{
    if (!column)
        return;
    const ZVBindingInfo info = column->infoForBinding(QStringLiteral("value"));
    if (!info.isValid() || names.size() < 2)
        return;
    const QString current = info.options.value(ZVBindingOption::ValueTransformerName).toString();
    // Any current name other than the first gives the first. With names {"full", "short"}, either
    // "short" or no name yields "full".
    const QString next = current == names.at(0) ? names.at(1) : names.at(0);
    ValueTransformer *transformer = ValueTransformer::valueTransformerForName(next);
    if (!transformer)
        return;
    QVariantMap options = info.options;
    // Both the object and the name are set, because the object wins over the name when the options
    // are read.
    options.insert(ZVBindingOption::ValueTransformer, QVariant::fromValue(transformer));
    options.insert(ZVBindingOption::ValueTransformerName, next);
    // The column redraws itself (its table marks only this column's rectangle).
    column->bind(QStringLiteral("value"), info.observedObject, info.observedKeyPath, options);
}
