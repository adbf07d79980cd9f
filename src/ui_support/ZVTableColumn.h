#pragma once
// A column of a ZVTableView, bound to a key of the list's entries through binding options (a value
// transformer, a placeholder). A column can be bound again with other options (the column switcher does
// so); it then shows its cells through the new transformer and only its own cells are redrawn.

#include "platform/SourceEntry.h"
#include "ui_support/ZVBinding.h"

#include <QPointer>

class ZVTableView;

class ZVTableColumn : public QObject
{
    Q_OBJECT
public:
    ZVTableColumn(const QString &identifier, const QString &title, QObject *parent = nullptr);

    QString identifier() const { return m_identifier; }
    QString title() const { return m_title; }
    // The table that shows the column; null until the column is added to one.
    ZVTableView *tableView() const;

    // The value binding: the bound object (the list's controller), the key path ("arrangedObjects.<key>")
    // and the options. Binding again replaces the binding.
    void bind(const QString &binding, QObject *observedObject, const QString &keyPath, const QVariantMap &options);
    ZVBindingInfo infoForBinding(const QString &binding) const;

    // What a cell of this column shows for an entry and a role.
    QVariant cellData(const SourceEntry &entry, int role) const;

signals:
    void bindingChanged();

private:
    friend class ZVTableView;
    QString m_identifier;
    QString m_title;
    QPointer<ZVTableView> m_tableView;
    ZVBindingInfo m_valueBinding;
};

