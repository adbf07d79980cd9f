/*
 * Keeps a list of shared SourceEntry pointers together with a selection, and announces every
 * change through pairs of signals. When a sort comparator is set, m_arranged is a stably sorted
 * copy of m_content; every index that goes in or comes out is a position in arranged(). The
 * selection is a set of raw entry pointers, turned into indexes by scanning arranged(), so it
 * survives reordering. ArrayTableModel turns each signal pair
 * (aboutToInsertObjects/objectsInserted, aboutToRemoveObjects/objectsRemoved,
 * aboutToReset/didReset) into Qt's begin/end row calls, so each edit must come between both halves
 * of its pair. selectionChanged is emitted only when the set really changes.
 */
#include "platform/ArrayController.h"

#include <algorithm>
#include <utility>

ArrayController::ArrayController(QObject *parent) : QObject(parent) {}

ArrayController::EntryList ArrayController::content() const
{
    return m_content;
}

void ArrayController::setContent(const EntryList &content)
{
    // The whole list is replaced as one reset, and the selection is then rebuilt afterwards.
    emit aboutToReset();
    m_content = content;
    resetArrangement();
    emit didReset();
    emit contentChanged();

    // Selected entries that are still present, matched by pointer identity, stay selected. If none
    // remain and empty selections are avoided, the first arranged row is selected.
    QSet<const SourceEntry *> kept;
    for (const Entry &e : arranged()) {
        if (m_selection.contains(e.get()))
            kept.insert(e.get());
    }
    if (kept.isEmpty() && m_avoidsEmptySelection && !arranged().isEmpty())
        kept.insert(arranged().first().get());
    replaceSelection(std::move(kept));
}

ArrayController::EntryList ArrayController::arrangedObjects() const
{
    return arranged();
}

int ArrayController::count() const
{
    return int(arranged().size());
}

ArrayController::Entry ArrayController::arrangedObjectAt(int index) const
{
    const EntryList &list = arranged();
    // Out-of-range indexes give a null entry rather than failing, and callers treat that as no
    // entry.
    if (index < 0 || index >= list.size())
        return nullptr;
    return list.at(index);
}

int ArrayController::indexOfArrangedObject(const Entry &object) const
{
    if (!object)
        return -1;
    const EntryList &list = arranged();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // This compares pointers, not entry values: a distinct but equal entry is not found, and
        // an entry listed twice reports its first position.
        if (list.at(i).get() == object.get())
            return int(i);
    }
    return -1;
}

bool ArrayController::containsObject(const Entry &object) const
{
    return indexOfArrangedObject(object) >= 0;
}

void ArrayController::setSortComparator(Comparator lessThan)
{
    emit aboutToReset();
    // An empty comparator turns sorting off, and resetArrangement then clears the sorted copy.
    m_sorter = std::move(lessThan);
    resetArrangement();
    emit didReset();
}

bool ArrayController::isSorted() const
{
    return bool(m_sorter);
}

void ArrayController::rearrangeObjects()
{
    // Without a comparator the order cannot change, so only a data change over every row is
    // announced and no reset is needed.
    if (!m_sorter) {
        objectsDidChange();
        return;
    }
    emit aboutToReset();
    resetArrangement();
    emit didReset();
}

void ArrayController::resetArrangement()
{
    if (!m_sorter) {
        m_arranged.clear();
        return;
    }
    m_arranged = m_content;
    // stable_sort keeps entries with equal keys in content order.
    std::stable_sort(m_arranged.begin(), m_arranged.end(), m_sorter);
}

int ArrayController::sortedInsertPosition(const Entry &object) const
{
    // After every entry that does not sort after it, so equal keys keep their order of addition.
    auto it = std::upper_bound(m_arranged.cbegin(), m_arranged.cend(), object, m_sorter);
    return int(it - m_arranged.cbegin());
}

void ArrayController::addObject(const Entry &object)
{
    if (!object)
        return;
    // Unsorted entries go at the end, so the new row is the current count.
    const int pos = m_sorter ? sortedInsertPosition(object) : count();
    emit aboutToInsertObjects(pos, pos);
    m_content.append(object);
    // Content always grows at its end, and only the sorted copy gets the sorted position.
    if (m_sorter)
        m_arranged.insert(pos, object);
    emit objectsInserted(pos, pos);
    emit contentChanged();
    if (m_selectsInsertedObjects)
        replaceSelection({object.get()});
}

void ArrayController::addObjects(const EntryList &objects)
{
    EntryList valid;
    valid.reserve(objects.size());
    for (const Entry &e : objects) {
        if (e)
            valid.append(e);
    }
    if (valid.isEmpty())
        return;
    // A sorted batch may land at scattered rows, so it is announced as a reset instead of one
    // inserted range.
    if (m_sorter) {
        emit aboutToReset();
        m_content.append(valid);
        resetArrangement();
        emit didReset();
    } else {
        const int first = count();
        // With 5 rows and 3 valid entries, rows 5 to 7 are announced.
        const int last = first + int(valid.size()) - 1;
        emit aboutToInsertObjects(first, last);
        m_content.append(valid);
        emit objectsInserted(first, last);
    }
    emit contentChanged();
    // The selection becomes exactly the added entries, and any earlier selection is dropped.
    if (m_selectsInsertedObjects) {
        QSet<const SourceEntry *> selection;
        for (const Entry &e : valid)
            selection.insert(e.get());
        replaceSelection(std::move(selection));
    }
}

void ArrayController::insertObject(const Entry &object, int arrangedIndex)
{
    if (!object)
        return;
    // The index is clamped to the list: with 4 rows, 9 becomes 4 and -2 becomes 0.
    const int pos = std::clamp(arrangedIndex, 0, count());
    emit aboutToInsertObjects(pos, pos);
    // When sorted, the entry sits at the requested position without consulting the comparator; the
    // next reset re-sorts it from content.
    if (m_sorter) {
        m_arranged.insert(pos, object);
        m_content.append(object);
    } else {
        m_content.insert(pos, object);
    }
    emit objectsInserted(pos, pos);
    emit contentChanged();
    if (m_selectsInsertedObjects)
        replaceSelection({object.get()});
}

void ArrayController::removeObject(const Entry &object)
{
    const int index = indexOfArrangedObject(object);
    if (index >= 0)
        removeArrangedRange(index, index);
}

void ArrayController::removeObjectAtArrangedObjectIndex(int index)
{
    if (index >= 0 && index < count())
        removeArrangedRange(index, index);
}

void ArrayController::removeObjects(const EntryList &objects)
{
    QSet<const SourceEntry *> doomed;
    for (const Entry &e : objects) {
        if (e)
            doomed.insert(e.get());
    }
    if (doomed.isEmpty())
        return;

    const EntryList &list = arranged();
    QList<int> indexes;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (doomed.contains(list.at(i).get()))
            indexes.append(int(i));
    }
    if (indexes.isEmpty())
        return;
    // The indexes come out ascending and without repeats, so they form one block exactly when
    // their span equals their count: 3, 4, 5 gives 3 == 3, while 2, 5 gives 4 != 2.
    if (indexes.last() - indexes.first() + 1 == indexes.size()) {
        removeArrangedRange(indexes.first(), indexes.last());
        return;
    }

    // Scattered entries: one reset instead of a notification per run of rows.
    bool selectionTouched = false;
    // Removed entries leave the selection before the reset, so that selectAfterRemoval knows
    // whether it changed.
    for (const SourceEntry *e : std::as_const(doomed))
        selectionTouched |= m_selection.remove(e);
    emit aboutToReset();
    auto gone = [&doomed](const Entry &e) { return doomed.contains(e.get()); };
    // removeIf drops every slot holding a doomed pointer, including an entry listed more than
    // once.
    m_content.removeIf(gone);
    if (m_sorter)
        m_arranged.removeIf(gone);
    emit didReset();
    emit contentChanged();
    // The replacement selection is taken at the first row that was removed.
    selectAfterRemoval(indexes.first(), selectionTouched);
}

void ArrayController::removeArrangedRange(int first, int last)
{
    bool selectionTouched = false;
    {
        const EntryList &list = arranged();
        // The scope ends before the lists are edited, since list refers into one of them.
        for (int i = first; i <= last; ++i)
            selectionTouched |= m_selection.remove(list.at(i).get());
    }
    emit aboutToRemoveObjects(first, last);
    if (m_sorter) {
        QSet<const SourceEntry *> doomed;
        for (int i = first; i <= last; ++i)
            doomed.insert(m_arranged.at(i).get());
        m_arranged.remove(first, last - first + 1);
        // One content slot per removed arranged slot, so an entry listed twice loses one place only.
        for (qsizetype i = m_content.size() - 1; i >= 0 && !doomed.isEmpty(); --i) {
            if (doomed.remove(m_content.at(i).get()))
                m_content.removeAt(i);
        }
    } else {
        m_content.remove(first, last - first + 1);
    }
    emit objectsRemoved(first, last);
    emit contentChanged();
    selectAfterRemoval(first, selectionTouched);
}

void ArrayController::selectAfterRemoval(int firstRemovedIndex, bool selectionWasTouched)
{
    // The removed entries already left the selection; announce that, with the replacement if any.
    if (!selectionWasTouched)
        return;
    // The replacement is the row that moved into the first removed place, or the last row when the
    // end was removed: with 5 rows, removing rows 3 and 4 selects row min(3, 2) = 2.
    if (m_selection.isEmpty() && m_avoidsEmptySelection && count() > 0)
        m_selection.insert(arranged().at(std::min(firstRemovedIndex, count() - 1)).get());
    // This is emitted even without a replacement, because the removal already shrank the
    // selection.
    emit selectionChanged();
}

ArrayController::EntryList ArrayController::selectedObjects() const
{
    EntryList result;
    if (m_selection.isEmpty())
        return result;
    // The result follows arranged order, not the order in which entries were selected.
    for (const Entry &e : arranged()) {
        if (m_selection.contains(e.get()))
            result.append(e);
    }
    return result;
}

QList<int> ArrayController::selectionIndexes() const
{
    QList<int> result;
    if (m_selection.isEmpty())
        return result;
    const EntryList &list = arranged();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (m_selection.contains(list.at(i).get()))
            result.append(int(i));
    }
    return result;
}

int ArrayController::selectionIndex() const
{
    const QList<int> indexes = selectionIndexes();
    return indexes.isEmpty() ? -1 : indexes.first();
}

bool ArrayController::setSelectionIndexes(const QList<int> &indexes)
{
    QSet<const SourceEntry *> selection;
    const EntryList &list = arranged();
    // Out-of-range indexes are dropped silently, and repeated ones collapse in the set.
    for (int i : indexes) {
        if (i >= 0 && i < list.size())
            selection.insert(list.at(i).get());
    }
    return replaceSelection(std::move(selection));
}

bool ArrayController::setSelectionIndex(int index)
{
    // An index of -1, or any invalid index, clears the selection.
    return setSelectionIndexes({index});
}

bool ArrayController::setSelectedObjects(const EntryList &objects)
{
    QSet<const SourceEntry *> wanted;
    for (const Entry &e : objects) {
        if (e)
            wanted.insert(e.get());
    }
    QSet<const SourceEntry *> selection;
    // Objects that are not arranged here are dropped, so the selection only ever holds listed
    // entries.
    for (const Entry &e : arranged()) {
        if (wanted.contains(e.get()))
            selection.insert(e.get());
    }
    return replaceSelection(std::move(selection));
}

bool ArrayController::replaceSelection(QSet<const SourceEntry *> selection)
{
    // Setting an identical selection emits nothing, and the return value tells the caller whether
    // the selection changed.
    if (selection == m_selection)
        return false;
    m_selection = std::move(selection);
    emit selectionChanged();
    return true;
}

bool ArrayController::canRemove() const
{
    return !m_selection.isEmpty();
}

void ArrayController::remove()
{
    // A contiguous selection is removed as one range of rows; a scattered one is removed by a
    // reset.
    removeObjects(selectedObjects());
}

void ArrayController::objectDidChange(const Entry &object)
{
    // For an entry listed twice, only its first row is announced.
    const int index = indexOfArrangedObject(object);
    if (index >= 0)
        emit objectsChanged(index, index);
}

void ArrayController::objectsDidChange()
{
    // An empty list emits nothing, since the range 0 to -1 would not be valid.
    if (count() > 0)
        emit objectsChanged(0, count() - 1);
}

// ---------------------------------------------------------------------------------------------------------

ArrayTableModel::ArrayTableModel(ArrayController *controller, QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller), m_columns(std::move(columns))
{
    // The controller's arranged positions are used directly as model rows, and each begin call
    // waits for its matching end signal.
    connect(controller, &ArrayController::aboutToInsertObjects, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(controller, &ArrayController::objectsInserted, this, [this] { endInsertRows(); });
    connect(controller, &ArrayController::aboutToRemoveObjects, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(controller, &ArrayController::objectsRemoved, this, [this] { endRemoveRows(); });
    connect(controller, &ArrayController::aboutToReset, this, [this] { beginResetModel(); });
    connect(controller, &ArrayController::didReset, this, [this] { endResetModel(); });
    connect(controller, &ArrayController::objectsChanged, this, [this](int first, int last) {
        // With no columns there is no valid index to span, so nothing is emitted.
        if (!m_columns.isEmpty())
            emit dataChanged(index(first, 0), index(last, int(m_columns.size()) - 1));
    });
    // When the controller goes away the model resets to zero rows instead of keeping a dangling
    // pointer.
    connect(controller, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_controller = nullptr;
        endResetModel();
    });
}

int ArrayTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_controller)
        return 0;
    return m_controller->count();
}

int ArrayTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant ArrayTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_controller || index.column() >= m_columns.size())
        return QVariant();
    const ArrayController::Entry entry = m_controller->arrangedObjectAt(index.row());
    const Column &column = m_columns.at(index.column());
    // A column without a data function shows nothing in any role.
    if (!entry || !column.data)
        return QVariant();
    return column.data(*entry, role);
}

QVariant ArrayTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Titles are given only for horizontal display-role headers, and everything else goes to the
    // base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns.at(section).title;
    return QAbstractTableModel::headerData(section, orientation, role);
}
