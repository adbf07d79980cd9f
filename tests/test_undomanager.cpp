#include "platform/UndoManager.h"

#include <QAction>
#include <QUndoStack>
#include <QtTest>

#include <memory>

namespace {

// A list edited the way the document edits its lists: every operation registers its partner with the same
// argument and names the action, so undo and redo go on for ever.
struct PartnerList {
    UndoManager *undo;
    QStringList items;

    void add(const QString &item)
    {
        undo->registerUndo([this, item] { addUndo(item); });
        undo->setActionName(QStringLiteral("Add File"));
        items.append(item);
    }
    void addUndo(const QString &item)
    {
        undo->registerUndo([this, item] { add(item); });
        undo->setActionName(QStringLiteral("Add File"));
        items.removeOne(item);
    }
    void remove(const QString &item)
    {
        undo->registerUndo([this, item] { removeUndo(item); });
        undo->setActionName(QStringLiteral("Remove File"));
        items.removeOne(item);
    }
    void removeUndo(const QString &item)
    {
        undo->registerUndo([this, item] { remove(item); });
        undo->setActionName(QStringLiteral("Remove File"));
        items.append(item); // an undone removal goes to the end
    }
};

} // namespace

class TestUndoManager : public QObject
{
    Q_OBJECT
private slots:
    void partnersUndoAndRedoRepeatedly();
    void newChangeDropsRedo();
    void grouping_data();
    void grouping();
    void eventLoopTurnFormsOneStep();
    void stepOrderAndNames();
    void undoThatRegistersNothingLeavesNoRedo();
    void cleanStateFollowsUndoAndRedo();
    void menuActionsFollowTheHistory();
    void stackUndoActionBehavesTheSame();
    void undoInsideUndoIsIgnored();
};

void TestUndoManager::partnersUndoAndRedoRepeatedly()
{
    UndoManager um;
    um.setGroupsByEvent(false);
    PartnerList list{&um, {}};
    list.add(QStringLiteral("a"));
    list.add(QStringLiteral("b"));
    list.remove(QStringLiteral("a"));
    QCOMPARE(list.items, QStringList{"b"});
    QCOMPARE(um.undoMenuItemTitle(), QStringLiteral("Undo Remove File"));
    QVERIFY(!um.canRedo());

    for (int round = 0; round < 3; ++round) {
        um.undo(); // the removal: "a" comes back at the end
        QCOMPARE(list.items, (QStringList{"b", "a"}));
        QCOMPARE(um.redoMenuItemTitle(), QStringLiteral("Redo Remove File"));
        QCOMPARE(um.undoMenuItemTitle(), QStringLiteral("Undo Add File"));
        um.undo();
        um.undo();
        QVERIFY(list.items.isEmpty());
        QVERIFY(!um.canUndo());
        QCOMPARE(um.undoMenuItemTitle(), QStringLiteral("Undo"));
        QCOMPARE(um.redoMenuItemTitle(), QStringLiteral("Redo Add File"));
        um.redo();
        um.redo();
        um.redo();
        QCOMPARE(list.items, QStringList{"b"});
        QVERIFY(!um.canRedo());
        QCOMPARE(um.undoActionName(), QStringLiteral("Remove File"));
    }
}

void TestUndoManager::newChangeDropsRedo()
{
    UndoManager um;
    um.setGroupsByEvent(false);
    PartnerList list{&um, {}};
    list.add(QStringLiteral("a"));
    list.add(QStringLiteral("b"));
    um.undo();
    QVERIFY(um.canRedo());
    list.add(QStringLiteral("c"));
    QVERIFY(!um.canRedo());
    QCOMPARE(um.undoStack()->count(), 2);
    um.undo();
    um.undo();
    QVERIFY(list.items.isEmpty());
}

void TestUndoManager::grouping_data()
{
    QTest::addColumn<QList<int>>("plan"); // >0: register that many in one explicit group; 0: an empty group
    QTest::addColumn<int>("steps");
    QTest::newRow("one group of three") << QList<int>{3} << 1;
    QTest::newRow("two groups") << QList<int>{2, 1} << 2;
    QTest::newRow("empty group leaves nothing") << QList<int>{0} << 0;
    QTest::newRow("empty between full") << QList<int>{1, 0, 2} << 2;
}

void TestUndoManager::grouping()
{
    QFETCH(QList<int>, plan);
    QFETCH(int, steps);
    UndoManager um;
    QStringList log;
    int n = 0;
    for (int count : plan) {
        um.beginUndoGrouping();
        um.beginUndoGrouping(); // nesting: only the outer pair counts
        for (int i = 0; i < count; ++i) {
            const QString tag = QString::number(n++);
            um.registerUndo([&log, tag] { log.append(tag); });
        }
        um.endUndoGrouping();
        QVERIFY(um.isCollecting() || count == 0);
        um.endUndoGrouping();
        QCOMPARE(um.groupingLevel(), 0);
    }
    QCOMPARE(um.undoStack()->count(), steps);
    if (steps == 0)
        return;
    um.undo(); // the last group, in reverse order of registration
    QStringList expected;
    for (int i = n - 1; i >= n - plan.last(); --i)
        expected.append(QString::number(i));
    QCOMPARE(log, expected);
}

void TestUndoManager::eventLoopTurnFormsOneStep()
{
    UndoManager um;
    PartnerList list{&um, {}};
    list.add(QStringLiteral("a"));
    list.add(QStringLiteral("b"));
    QVERIFY(um.isCollecting());
    QCoreApplication::processEvents();
    QVERIFY(!um.isCollecting());
    list.add(QStringLiteral("c"));
    QCoreApplication::processEvents();
    QCOMPARE(um.undoStack()->count(), 2);

    um.undo();
    QCOMPARE(list.items, (QStringList{"a", "b"}));
    um.undo(); // both adds of the first turn at once
    QVERIFY(list.items.isEmpty());
    um.redo();
    QCOMPARE(list.items, (QStringList{"a", "b"}));

    // undo() closes a step still open in this turn
    list.add(QStringLiteral("d"));
    QVERIFY(!um.canRedo());
    um.undo();
    QCOMPARE(list.items, (QStringList{"a", "b"}));
    QVERIFY(um.canRedo());
}

void TestUndoManager::stepOrderAndNames()
{
    // A name set while undoing names the redo step; without one the step keeps its name.
    UndoManager um;
    um.setGroupsByEvent(false);
    int value = 0;
    um.registerUndo([&] { value = 0; });
    um.setActionName(QStringLiteral("Set One"));
    value = 1;
    QCOMPARE(um.undoActionName(), QStringLiteral("Set One"));
    um.undo();
    QCOMPARE(value, 0);
    QVERIFY(!um.canRedo()); // nothing registered while undoing

    std::function<void(int)> set = [&](int v) {
        const int old = value;
        um.registerUndo([&set, old] { set(old); });
        if (!um.isUndoing())
            um.setActionName(QStringLiteral("Set %1").arg(v));
        value = v;
    };
    set(5);
    QCOMPARE(um.undoActionName(), QStringLiteral("Set 5"));
    um.undo();
    QCOMPARE(value, 0);
    QCOMPARE(um.redoActionName(), QStringLiteral("Set 5")); // kept: no name set during the undo
    um.redo();
    QCOMPARE(value, 5);
    QCOMPARE(um.undoActionName(), QStringLiteral("Set 5")); // named again by set(5) while redoing
}

void TestUndoManager::undoThatRegistersNothingLeavesNoRedo()
{
    UndoManager um;
    um.setGroupsByEvent(false);
    bool undone = false;
    um.registerUndo([&] { undone = true; });
    um.setActionName(QStringLiteral("Once"));
    um.undo();
    QVERIFY(undone);
    QVERIFY(!um.canRedo());
    QVERIFY(!um.canUndo());
    QCOMPARE(um.undoStack()->count(), 0);
    um.redo(); // nothing to do, no crash
}

void TestUndoManager::cleanStateFollowsUndoAndRedo()
{
    UndoManager um;
    um.setGroupsByEvent(false);
    PartnerList list{&um, {}};
    list.add(QStringLiteral("a"));
    um.undoStack()->setClean(); // saved here
    list.add(QStringLiteral("b"));
    QVERIFY(!um.undoStack()->isClean());
    um.undo();
    QVERIFY(um.undoStack()->isClean());
    um.undo();
    QVERIFY(!um.undoStack()->isClean());
    um.redo();
    QVERIFY(um.undoStack()->isClean());
    um.removeAllActions();
    QVERIFY(!um.canUndo());
    QVERIFY(!um.canRedo());
}

void TestUndoManager::menuActionsFollowTheHistory()
{
    UndoManager um;
    PartnerList list{&um, {}};
    std::unique_ptr<QAction> undoAction(um.createUndoAction(nullptr));
    std::unique_ptr<QAction> redoAction(um.createRedoAction(nullptr));
    QCOMPARE(undoAction->text(), QStringLiteral("Undo"));
    QVERIFY(!undoAction->isEnabled());

    list.add(QStringLiteral("a")); // named after the step was pushed: the title must still follow
    QCOMPARE(undoAction->text(), QStringLiteral("Undo Add File"));
    QVERIFY(undoAction->isEnabled());
    QCoreApplication::processEvents();

    undoAction->trigger();
    QVERIFY(list.items.isEmpty());
    QCOMPARE(redoAction->text(), QStringLiteral("Redo Add File"));
    QVERIFY(redoAction->isEnabled());
    QVERIFY(!undoAction->isEnabled());
    redoAction->trigger();
    QCOMPARE(list.items, QStringList{"a"});
}

void TestUndoManager::stackUndoActionBehavesTheSame()
{
    // A view bound to the QUndoStack directly undoes and redoes through the same partners.
    UndoManager um;
    PartnerList list{&um, {}};
    list.add(QStringLiteral("a"));
    um.undoStack()->undo(); // closes the open step first
    QVERIFY(list.items.isEmpty());
    QVERIFY(um.canRedo());
    um.undoStack()->redo();
    QCOMPARE(list.items, QStringList{"a"});
    QVERIFY(um.canUndo());
    QVERIFY(!um.isCollecting());
}

void TestUndoManager::undoInsideUndoIsIgnored()
{
    UndoManager um;
    um.setGroupsByEvent(false);
    int calls = 0;
    um.registerUndo([&] { ++calls; });
    um.registerUndo([&] {
        ++calls;
        um.undo(); // must not recurse into the step below
        um.redo();
    });
    um.undo();
    QCOMPARE(calls, 1);
    QVERIFY(um.canUndo());
}

QTEST_MAIN(TestUndoManager)
#include "test_undomanager.moc"
