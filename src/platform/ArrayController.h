#pragma once

#include "platform/SourceEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <functional>

// Arranges a list of shared entries for a table and keeps its selection.
//
// The content is the list itself (the document's list of entries); the arranged objects are the display
// order: the content order, or, when a sort comparator is set, the content sorted stably by it. Every
// index taken or given by the operations below is an index into the arranged objects. Entries are held
// by shared pointer and compared by identity: the same entry object, not equal values.
//
// Selection is kept as a set of entries, so it survives insertions and removals around it. As a table's
// controller usually does, it selects inserted objects (selectsInsertedObjects) and, after the selected
// entries are removed, selects the entry that took the place of the first of them, or the new last one
// (avoidsEmptySelection). Both behaviours can be switched off.
//
// Appending (addObject) costs the append itself, plus a binary search when sorted; lookups of an entry's
// index and removals scan the list. Main thread only.
class ArrayController : public QObject
{
    Q_OBJECT
public:
    using Entry = SourceEntry::Ptr;
    using EntryList = SourceEntryList;
    using Comparator = std::function<bool(const Entry &, const Entry &)>;

    explicit ArrayController(QObject *parent = nullptr);

    // The content in content order. Replacing it resets the arranged objects and the selection.
    EntryList content() const;
    void setContent(const EntryList &content);

    EntryList arrangedObjects() const;
    int count() const;
    // The entry at a display index; null when the index is out of range.
    Entry arrangedObjectAt(int index) const;
    // The display index of an entry, -1 when it is not arranged here.
    int indexOfArrangedObject(const Entry &object) const;
    bool containsObject(const Entry &object) const;

    // Optional display order; null restores the content order. Applied at once and kept for later adds.
    void setSortComparator(Comparator lessThan);
    bool isSorted() const;
    // Sorts again, for entries whose sort key changed in place.
    void rearrangeObjects();

    // Adds at the end of the content (in the sorted place when sorted).
    void addObject(const Entry &object);
    void addObjects(const EntryList &objects);
    // Inserts at a display index (0 ... count(); anything else is clamped to that range). While sorted, the
    // entry stands there until the next rearrangement.
    void insertObject(const Entry &object, int arrangedIndex);
    void insertObjectAtArrangedObjectIndex(const Entry &object, int arrangedIndex)
    {
        insertObject(object, arrangedIndex);
    }
    // Removes one entry (the same object); an entry that is not here is ignored.
    void removeObject(const Entry &object);
    // Removes every given entry that is here, in one step.
    void removeObjects(const EntryList &objects);
    void removeObjectAtArrangedObjectIndex(int index);
    void removeAllObjects() { removeObjects(arrangedObjects()); }

    // Selection, in display order.
    EntryList selectedObjects() const;
    QList<int> selectionIndexes() const;
    int selectionIndex() const; // the first selected display index, -1 when nothing is selected
    // Out-of-range indexes are ignored. Returns true when the selection changed.
    bool setSelectionIndexes(const QList<int> &indexes);
    bool setSelectionIndex(int index);
    bool setSelectedObjects(const EntryList &objects);
    void clearSelection() { setSelectionIndexes({}); }
    // True when there is something selected to remove.
    bool canRemove() const;
    // Removes the selected entries (the usual Remove button of a controller).
    void remove();

    bool selectsInsertedObjects() const { return m_selectsInsertedObjects; }
    void setSelectsInsertedObjects(bool on) { m_selectsInsertedObjects = on; }
    bool avoidsEmptySelection() const { return m_avoidsEmptySelection; }
    void setAvoidsEmptySelection(bool on) { m_avoidsEmptySelection = on; }

    // An entry changed in place (its status after verification, say): tells the views to redraw its row.
    void objectDidChange(const Entry &object);
    // Every entry may have changed in place.
    void objectsDidChange();

signals:
    // Fine-grained notifications for views, in display indexes (first..last inclusive).
    void aboutToInsertObjects(int first, int last);
    void objectsInserted(int first, int last);
    void aboutToRemoveObjects(int first, int last);
    void objectsRemoved(int first, int last);
    void aboutToReset();
    void didReset();
    void objectsChanged(int first, int last);
    // After every change of the content (additions, removals, replacement).
    void contentChanged();
    void selectionChanged();

private:
    const EntryList &arranged() const { return m_sorter ? m_arranged : m_content; }
    void resetArrangement();
    int sortedInsertPosition(const Entry &object) const;
    void removeArrangedRange(int first, int last);
    void selectAfterRemoval(int firstRemovedIndex, bool selectionWasTouched);
    bool replaceSelection(QSet<const SourceEntry *> selection);

    EntryList m_content;
    EntryList m_arranged; // used only while sorted; otherwise the content is the arrangement
    Comparator m_sorter;
    QSet<const SourceEntry *> m_selection;
    bool m_selectsInsertedObjects = true;
    bool m_avoidsEmptySelection = true;
};

// A table model over an array controller's arranged objects, for a QTableView. Each column reads its cells
// from an entry through a function; row order follows the controller.
class ArrayTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column {
        QString title;
        // Called with an entry and a role (Qt::DisplayRole, Qt::DecorationRole, ...); an invalid
        // QVariant leaves the role empty.
        std::function<QVariant(const SourceEntry &, int role)> data;
    };

    ArrayTableModel(ArrayController *controller, QList<Column> columns, QObject *parent = nullptr);

    ArrayController *controller() const { return m_controller; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ArrayController *m_controller;
    QList<Column> m_columns;
};
