/*
 * Holds a column's single value binding and turns an entry into cell data through it. Binding
 * again emits bindingChanged(), which the table answers by redrawing only this column.
 */
#include "ui_support/ZVTableColumn.h"

#include "ui_support/ZVTableView.h"

ZVTableColumn::ZVTableColumn(const QString &identifier, const QString &title, QObject *parent)
    : QObject(parent)
    , m_identifier(identifier)
    , m_title(title)
{
}

void ZVTableColumn::bind(const QString &binding, QObject *observedObject, const QString &keyPath,
                         const QVariantMap &options)
{
    // Any binding name other than "value" is ignored and emits nothing.
    if (binding != QStringLiteral("value"))
        return;
    m_valueBinding = {observedObject, keyPath, options};
    emit bindingChanged();
}

ZVBindingInfo ZVTableColumn::infoForBinding(const QString &binding) const
{
    return binding == QStringLiteral("value") ? m_valueBinding : ZVBindingInfo{};
}

QVariant ZVTableColumn::cellData(const SourceEntry &entry, int role) const
{
    // Cells answer only the display and tool tip roles, and give nothing while the column is
    // unbound.
    if (!m_valueBinding.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    // "arrangedObjects.bookmark": the entry's key is the last part of the path.
    const QString key = m_valueBinding.observedKeyPath.section(QLatin1Char('.'), -1);
    // The entry's value passes through the same transformer and nil placeholder that a bound
    // control would use.
    const QVariant shown = ZVBinding::transformedForDisplay(entry.value(key), m_valueBinding.options);
    if (role == Qt::ToolTipRole)
        return shown.isValid() ? shown : QVariant();
    return shown;
}

ZVTableView *ZVTableColumn::tableView() const
{
    return m_tableView;
}
