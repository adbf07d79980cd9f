#pragma once
// A table of a list's entries whose columns are objects of their own (ZVTableColumn), each bound to a key
// of the entries. The table's selection and the controller's selection follow each other.
//
// Tab and Shift+Tab pass the table in one step; the arrow keys move within it. While it has the focus, its
// frame is drawn as the style draws the frame of a focused field, so the focus shows even on an empty list.

#include "platform/ArrayController.h"
#include "ui_support/ZVTableColumn.h"

#include <QPointer>
#include <QTableView>

class ZVTableView : public QTableView
{
    Q_OBJECT
public:
    explicit ZVTableView(ArrayController *controller, QWidget *parent = nullptr);

    ArrayController *arrayController() const { return m_controller; }
    // Adds a column at the right; the table owns it from then on.
    void addTableColumn(ZVTableColumn *column);
    QList<ZVTableColumn *> tableColumns() const { return m_columns; }
    ZVTableColumn *tableColumnWithIdentifier(const QString &identifier) const;
    // The column's rectangle in the viewport; empty for a column that is not here.
    QRect rectOfColumn(int column) const;
    // Redraws the whole list (the end of a run changes statuses in place).
    void reloadData();

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void rebuildModel();
    void syncSelectionFromController();
    void syncSelectionToController();

    ArrayController *m_controller;
    QList<ZVTableColumn *> m_columns;
    ArrayTableModel *m_model = nullptr;
    bool m_syncingSelection = false;
};
