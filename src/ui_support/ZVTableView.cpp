/*
 * Shows an ArrayController's entries through an ArrayTableModel built from the table's columns,
 * rebuilt each time a column is added. Each model column reads its cells through its
 * ZVTableColumn, guarded so that a deleted column gives empty cells. Selection flows both ways:
 * the controller's selectionChanged selects whole rows in the view, and the view's selection model
 * writes sorted row numbers back to the controller, with m_syncingSelection stopping the echo. A
 * focused table paints a field-style focus frame over its normal painting.
 */
#include "ui_support/ZVTableView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyleOptionFrame>

#include <algorithm>

ZVTableView::ZVTableView(ArrayController *controller, QWidget *parent)
    : QTableView(parent)
    , m_controller(controller)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab and Shift+Tab move the focus on to the next control and leave the selection alone; the arrow
    // keys move within the list.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    // Long texts such as paths lose their middle, so both ends stay visible.
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_controller, &ArrayController::selectionChanged, this, &ZVTableView::syncSelectionFromController);
    rebuildModel();
}

void ZVTableView::addTableColumn(ZVTableColumn *column)
{
    // The column becomes a child of the table, so it is deleted together with the table.
    column->setParent(this);
    column->m_tableView = this;
    m_columns.append(column);
    // Binding a column again redraws only that column's rectangle. Its index is looked up when the
    // signal arrives, not when the connection is made.
    connect(column, &ZVTableColumn::bindingChanged, this, [this, column] {
        // Only this column's cells change.
        viewport()->update(rectOfColumn(int(m_columns.indexOf(column))));
    });
    // A new model is built because the model's column list is fixed when the model is created.
    rebuildModel();
}

ZVTableColumn *ZVTableView::tableColumnWithIdentifier(const QString &identifier) const
{
    for (ZVTableColumn *column : m_columns)
        if (column->identifier() == identifier)
            return column;
    return nullptr;
}

QRect ZVTableView::rectOfColumn(int column) const
{
    // An index outside the table's own column list gives an empty rectangle, so nothing is
    // redrawn.
    if (column < 0 || column >= m_columns.size())
        return {};
    return QRect(columnViewportPosition(column), 0, columnWidth(column), viewport()->height());
}

void ZVTableView::reloadData()
{
    viewport()->update();
}

bool ZVTableView::event(QEvent *event)
{
    // The base painting runs first, so the focus frame is drawn on top of it.
    const bool handled = QTableView::event(event);
    if (event->type() == QEvent::Paint && hasFocus() && frameWidth() > 0) {
        // Over the frame the scroll area drew, only within the frame's band: the rows stay as they are.
        QStyleOptionFrame option;
        option.initFrom(this);
        option.rect = frameRect();
        option.lineWidth = frameWidth();
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken | QStyle::State_HasFocus;
        QPainter painter(this);
        // Clipping to the band between the frame and the contents keeps the frame style from
        // painting over the rows.
        painter.setClipRegion(QRegion(frameRect()).subtracted(QRegion(contentsRect())));
        style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, this);
    }
    return handled;
}

void ZVTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // The frame depends on focus, so the whole widget is repainted, not only the viewport.
    update(); // the frame
}

void ZVTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    update();
}

void ZVTableView::rebuildModel()
{
    QList<ArrayTableModel::Column> columns;
    for (ZVTableColumn *column : m_columns) {
        // The guard lets a column deleted elsewhere give empty cells instead of being called.
        QPointer<ZVTableColumn> guarded(column);
        columns.append({column->title(), [guarded](const SourceEntry &entry, int role) {
                            return guarded ? guarded->cellData(entry, role) : QVariant();
                        }});
    }
    ArrayTableModel *old = m_model;
    m_model = new ArrayTableModel(m_controller, columns, this);
    // The old model is deleted only after the view holds the new one. setModel also gives the view
    // a new selection model, so the connection is made again and the controller's selection is
    // applied anew.
    setModel(m_model);
    delete old;
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ZVTableView::syncSelectionToController);
    syncSelectionFromController();
}

void ZVTableView::syncSelectionFromController()
{
    // The flag stops the selectionChanged raised by select() from being written back to the
    // controller.
    if (m_syncingSelection || !selectionModel())
        return;
    m_syncingSelection = true;
    QItemSelection selection;
    for (int row : m_controller->selectionIndexes())
        selection.select(m_model->index(row, 0), m_model->index(row, qMax(0, m_model->columnCount() - 1)));
    // ClearAndSelect replaces the whole view selection, so rows the controller dropped are
    // deselected.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

void ZVTableView::syncSelectionToController()
{
    if (m_syncingSelection)
        return;
    m_syncingSelection = true;
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows() promises no order, so the rows are sorted to hand the controller ascending
    // indexes.
    std::sort(rows.begin(), rows.end());
    m_controller->setSelectionIndexes(rows);
    m_syncingSelection = false;
}
