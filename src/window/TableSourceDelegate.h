#pragma once
// Draws the status column of a list: a green dot for an entry whose "statusOK" is yes, a red one
// otherwise (also when the key is missing). Its tooltip tells the entry's status text. In the path column,
// an entry whose file cannot be found shows the path it was added with, dimmed.

#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>

class ArrayController;
class ZVTableColumn;
class ZVTableView;

class TableSourceDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TableSourceDelegate(ArrayController *myArrayController, QObject *parent = nullptr);

    QIcon redDot() const { return m_redDot; }
    QIcon greenDot() const { return m_greenDot; }
    ArrayController *myArrayController() const { return m_myArrayController; }

    // Before a cell is drawn: a cell of the column "status" gets the dot of the entry at `row`; a cell of the
    // column "path" that shows the placeholder gets the entry's "filePath".
    void tableView(ZVTableView *table, QStyleOptionViewItem *cell, ZVTableColumn *column, int row) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // The column of the cell at `index`; null where there is no cell (an invalid index).
    static ZVTableColumn *columnOf(const ZVTableView *table, const QModelIndex &index);

    QIcon m_redDot;
    QIcon m_greenDot;
    QPointer<ArrayController> m_myArrayController;
};
