/*
 * Adjusts each table cell's style option before it is drawn. initStyleOption lets the base class
 * fill the option, then finds the cell's column through columnOf and hands it to tableView.
 * tableView either replaces the path column's placeholder text or puts a status dot in the status
 * column. helpEvent uses the same column lookup to show an entry's status message as a status
 * cell's tooltip. Entries are looked up by row in the array controller, which is held by a
 * QPointer, so once the controller is gone both fall back to the default drawing and tooltip.
 */
#include "window/TableSourceDelegate.h"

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

void TableSourceDelegate::tableView(ZVTableView *, QStyleOptionViewItem *cell, ZVTableColumn *column,
                                    int row) const
{
    if (!column || !m_myArrayController)
        return;
    // The entry may be null. In the status column a null entry gets the red dot, and in the path
    // column nothing changes.
    const SourceEntry::Ptr entry = m_myArrayController->arrangedObjectAt(row);
    if (column->identifier() == QLatin1String("path")) {
        // A file that cannot be found: the path it was added with, dimmed, in place of the placeholder.
        const QVariantMap options = column->infoForBinding(QStringLiteral("value")).options;
        // Only a cell that shows exactly the placeholder string, for an entry with a non-empty
        // path, is rewritten. With the "b2n" transformer, "/a/b.txt" becomes "b.txt (not found)";
        // otherwise it becomes "/a/b.txt (not found)".
        if (entry && options.contains(ZVBindingOption::NullPlaceholder)
            && cell->text == options.value(ZVBindingOption::NullPlaceholder).toString() && !entry->filePath().isEmpty()) {
            const bool names = options.value(ZVBindingOption::ValueTransformerName).toString() == QLatin1String("b2n");
            const QString added = names ? entry->filePath().section(QLatin1Char('/'), -1) : entry->filePath();
            cell->text = tr("%1 (not found)").arg(added);
            // Dims the text by giving it the palette's disabled text colour.
            cell->palette.setColor(QPalette::Text, cell->palette.color(QPalette::Disabled, QPalette::Text));
        }
        return;
    }
    if (column->identifier() != QLatin1String("status"))
        return;
    cell->icon = entry && entry->statusOK() ? m_greenDot : m_redDot;
    // The style draws the icon only when this feature is set, and at the 12×12 size set below.
    cell->features |= QStyleOptionViewItem::HasDecoration;
    cell->decorationSize = QSize(12, 12);
    cell->decorationAlignment = Qt::AlignCenter;
    cell->displayAlignment = Qt::AlignCenter;
}

void TableSourceDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // option->widget is const, so qobject_cast needs the const_cast. A view that is not a
    // ZVTableView gives null here, and columnOf then returns null, so the cell keeps the base
    // drawing.
    auto *table = qobject_cast<ZVTableView *>(const_cast<QWidget *>(option->widget));
    if (ZVTableColumn *column = columnOf(table, index))
        tableView(table, option, column, index.row());
}

ZVTableColumn *TableSourceDelegate::columnOf(const ZVTableView *table, const QModelIndex &index)
{
    // A position below the last row or right of the last column has no item: its index is invalid, with
    // the row and column -1.
    if (!table || !index.isValid() || index.column() < 0 || index.column() >= table->tableColumns().size())
        return nullptr;
    return table->tableColumns().at(index.column());
}

bool TableSourceDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    const ZVTableColumn *column = columnOf(qobject_cast<ZVTableView *>(view), index);
    // Only ToolTip events on a status cell with an entry show the message; every other case goes
    // to the base class.
    if (event->type() == QEvent::ToolTip && column && m_myArrayController
        && column->identifier() == QLatin1String("status")) {
        if (const SourceEntry::Ptr entry = m_myArrayController->arrangedObjectAt(index.row())) {
            QToolTip::showText(event->globalPos(), entry->statusMessage(), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
