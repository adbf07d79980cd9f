/*
 * A table delegate that gives the column identified as "status" a centred 12×12 dot per row, green
 * when the controller's arranged entry at that row reports statusOK and red otherwise, and shows
 * that entry's statusMessage as its tooltip. initStyleOption first lets the base delegate fill the
 * option, then maps the model column to the ZVTableView column and hands the cell to tableView().
 * Other columns, and views that are not a ZVTableView, are drawn and handled as the base delegate
 * does.
 */
#include "document/TableSourceDelegate.h"

#include "platform/ArrayController.h"
#include "ui_support/ZVTableView.h"

#include <QHelpEvent>
#include <QToolTip>

TableSourceDelegate::TableSourceDelegate(ArrayController *myArrayController, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_redDot(QStringLiteral(":/window/red.png"))
    , m_greenDot(QStringLiteral(":/window/green.png"))
    , m_myArrayController(myArrayController)
{
}

void TableSourceDelegate::tableView(ZVTableView *, QStyleOptionViewItem *cell, ZVTableColumn *column, int row) const
{
    // Any other column, or no controller, leaves the cell exactly as the base delegate set it.
    if (!column || column->identifier() != QLatin1String("status") || !m_myArrayController)
        return;
    const SourceEntry::Ptr entry = m_myArrayController->arrangedObjectAt(row);
    // A row past the arranged list gives a null entry, which shows the red dot.
    cell->icon = entry && entry->statusOK() ? m_greenDot : m_redDot;
    cell->features |= QStyleOptionViewItem::HasDecoration;
    cell->decorationSize = QSize(12, 12);
    cell->decorationAlignment = Qt::AlignCenter;
    cell->displayAlignment = Qt::AlignCenter;
}

void TableSourceDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // option->widget is const, and qobject_cast needs a non-const pointer; a view of another class
    // gets the plain default drawing.
    auto *table = qobject_cast<ZVTableView *>(const_cast<QWidget *>(option->widget));
    // The model may have more columns than the table lists, and the guard keeps at() in range.
    if (!table || index.column() >= table->tableColumns().size())
        return;
    tableView(table, option, table->tableColumns().at(index.column()), index.row());
}

bool TableSourceDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    auto *table = qobject_cast<ZVTableView *>(view);
    if (event->type() == QEvent::ToolTip && table && m_myArrayController && index.column() < table->tableColumns().size()
        && table->tableColumns().at(index.column())->identifier() == QLatin1String("status")) {
        // A row without an entry falls through to the base help event, so no empty tooltip is
        // shown.
        if (const SourceEntry::Ptr entry = m_myArrayController->arrangedObjectAt(index.row())) {
            QToolTip::showText(event->globalPos(), entry->statusMessage(), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
