/*
 * Checks SourceEntry, ArrayController and ArrayTableModel. SourceEntry is a shared entry holding a
 * file path, bookmark bytes and a status. ArrayController owns a content list, an arranged view of
 * it that is sorted when a comparator is set, and a selection of arranged objects. ArrayTableModel
 * shows the arranged objects as table rows. Each test drives the controller through its public
 * edits and compares content, arrangement, selection and the emitted signals, and the table test
 * lets Qt's model tester check every row signal that the edits cause.
 */
#include "platform/ArrayController.h"
#include "platform/SourceEntry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Builds an entry whose bookmark bytes are the UTF-8 of its path; each call yields a new shared
// object, even for a name used before.
SourceEntry::Ptr entry(const QString &path)
{
    return SourceEntry::create(path, path.toUtf8());
}

// Reduces a list to its file paths, in list order, so it can be compared with QStringList
// literals.
QStringList paths(const SourceEntryList &list)
{
    QStringList out;
    for (const auto &e : list)
        out.append(e->filePath());
    return out;
}

// Each name gets its own fresh entry, so the returned pointers are all distinct even when names
// repeat.
SourceEntryList entries(const QStringList &names)
{
    SourceEntryList out;
    for (const QString &n : names)
        out.append(entry(n));
    return out;
}

} // namespace

// Each slot is a self-contained test; QtTest feeds each row of a _data slot, one by one, into the
// slot of the same name.
class TestArrayController : public QObject
{
    Q_OBJECT
private slots:
    void entryKeysAndMap();
    void entryAbsentVersusEmpty();
    void entryReadsWhileAnotherThreadWrites();

    void insertAtArrangedIndex_data();
    void insertAtArrangedIndex();
    void indexIsByIdentity();
    void selectionFollowsEdits_data();
    void selectionFollowsEdits();
    void removeObjectsInOneStep();
    void sortedArrangement();
    void tableModelFollowsController();
};

void TestArrayController::entryKeysAndMap()
{
    // A dictionary read from a document file: extra keys survive, numbers count as flags.
    const QVariantMap stored{{"filePath", "/a/b.txt"},
                             {"bookmark", QByteArray("bm")},
                             {"statusOK", 1},
                             {"statusMessage", "File found"},
                             {"somethingElse", 42}};
    // A stored integer 1 is accepted as a true statusOK, and the key somethingElse must be kept
    // although the entry has no field for it.
    auto e = SourceEntry::fromVariantMap(stored);
    QCOMPARE(e->filePath(), QStringLiteral("/a/b.txt"));
    QCOMPARE(e->bookmark(), QByteArray("bm"));
    QVERIFY(e->statusOK());
    QCOMPARE(e->statusMessage(), QStringLiteral("File found"));
    // Untouched, the map comes back equal to what was read, so the integer type of statusOK and
    // the extra key both survive the round trip.
    QCOMPARE(e->toVariantMap(), stored);

    e->setStatus(false, QStringLiteral("File not found"));
    const QVariantMap out = e->toVariantMap();
    // Once setStatus has run, the flag is written as a real bool instead of the integer type it
    // was read with.
    QCOMPARE(out.value("statusOK").typeId(), QMetaType::Bool);
    QCOMPARE(out.value("statusOK").toBool(), false);
    QCOMPARE(out.value("statusMessage").toString(), QStringLiteral("File not found"));
    QCOMPARE(out.value("somethingElse"), QVariant(42));

    auto fresh = SourceEntry::create(QStringLiteral("/x"), QByteArray("b"));
    QVERIFY(fresh->statusOK());
    QCOMPARE(fresh->statusMessage(), QStringLiteral("OK"));
    // A created entry defaults to OK with the message "OK". QVariantMap keeps its keys sorted,
    // which gives this order, and no other key may appear.
    QCOMPARE(fresh->toVariantMap().keys(), (QStringList{"bookmark", "filePath", "statusMessage", "statusOK"}));
}

void TestArrayController::entryAbsentVersusEmpty()
{
    // A null QByteArray means there is no bookmark and drops its key from the map, while an empty
    // but non-null one is a stored value; the two must stay distinct.
    auto e = SourceEntry::create(QStringLiteral("/x"), QByteArray()); // no bookmark could be made
    QVERIFY(!e->hasBookmark());
    QVERIFY(e->bookmark().isNull());
    QVERIFY(!e->toVariantMap().contains("bookmark"));

    e->setBookmark(QByteArray("")); // the reader's repair: empty data is a value
    QVERIFY(e->hasBookmark());
    QVERIFY(!e->bookmark().isNull());
    QVERIFY(e->bookmark().isEmpty());
    QVERIFY(e->toVariantMap().contains("bookmark"));

    e->setBookmark(QByteArray()); // renewal failed: the key goes
    QVERIFY(!e->hasBookmark());

    // A default-constructed entry has null strings and a false status, unlike create, which sets
    // it to OK.
    auto bare = std::make_shared<SourceEntry>();
    QVERIFY(bare->filePath().isNull());
    QVERIFY(bare->statusMessage().isNull());
    QVERIFY(!bare->statusOK());
}

void TestArrayController::entryReadsWhileAnotherThreadWrites()
{
    // Catches torn reads: the reader must only ever see a whole 64-byte bookmark of one letter,
    // and a map whose flag matches its message. So each setter and getter, and toVariantMap, must
    // read or update the fields as one unit.
    auto e = SourceEntry::create(QStringLiteral("/x"), QByteArray(64, 'a'));
    e->setStatus(false, QStringLiteral("File not found")); // consistent before the reader starts
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const QByteArray b = e->bookmark();
            if (b.size() != 64 || (b != QByteArray(64, 'a') && b != QByteArray(64, 'b')))
                ++torn;
            const QVariantMap m = e->toVariantMap();
            // A true statusOK must always come with "File found"; a map built between the updates
            // of the flag and the message would break this.
            if (m.value("statusOK").toBool() != (m.value("statusMessage").toString() == "File found"))
                ++torn;
        }
    });
    // 20000 alternating writes: odd i writes 'a' with true and "File found", even i writes 'b'
    // with false and "File not found".
    for (int i = 0; i < 20000; ++i) {
        e->setBookmark(QByteArray(64, (i % 2) ? 'a' : 'b'));
        e->setStatus(i % 2, (i % 2) ? QStringLiteral("File found") : QStringLiteral("File not found"));
    }
    stop = true;
    reader.join();
    QCOMPARE(torn.load(), 0);
}

void TestArrayController::insertAtArrangedIndex_data()
{
    // The index is an arranged position in a, b, c; values out of range are clamped, so 9 appends
    // and -1 prepends.
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("front") << 0 << QStringList{"n", "a", "b", "c"};
    QTest::newRow("middle") << 2 << QStringList{"a", "b", "n", "c"};
    QTest::newRow("end") << 3 << QStringList{"a", "b", "c", "n"};
    QTest::newRow("past the end is clamped") << 9 << QStringList{"a", "b", "c", "n"};
    QTest::newRow("negative is clamped") << -1 << QStringList{"n", "a", "b", "c"};
}

void TestArrayController::insertAtArrangedIndex()
{
    QFETCH(int, index);
    QFETCH(QStringList, expected);
    ArrayController ac;
    ac.setContent(entries({"a", "b", "c"}));
    auto n = entry("n");
    ac.insertObjectAtArrangedObjectIndex(n, index);
    // Without a sort comparator, the arranged order and the content order are the same, so both
    // must show n at the clamped index.
    QCOMPARE(paths(ac.arrangedObjects()), expected);
    QCOMPARE(paths(ac.content()), expected);
    QCOMPARE(ac.indexOfArrangedObject(n), int(expected.indexOf("n")));
    QCOMPARE(ac.selectedObjects(), SourceEntryList{n}); // inserted objects are selected
}

void TestArrayController::indexIsByIdentity()
{
    // Lookup and removal compare pointers, not values: twin holds the same path and bytes, yet it
    // is not found, and removing it changes nothing.
    ArrayController ac;
    auto a = entry("same");
    auto twin = entry("same"); // equal values, another entry
    ac.addObject(a);
    QCOMPARE(ac.indexOfArrangedObject(a), 0);
    QCOMPARE(ac.indexOfArrangedObject(twin), -1);
    QCOMPARE(ac.indexOfArrangedObject(nullptr), -1);
    ac.removeObject(twin); // not here: nothing happens
    QCOMPARE(ac.count(), 1);
    ac.removeObject(a);
    QCOMPARE(ac.count(), 0);
    // An index outside the arrangement yields a null pointer rather than failing.
    QVERIFY(!ac.arrangedObjectAt(0));
}

void TestArrayController::selectionFollowsEdits_data()
{
    // Rows give the selected arranged indexes in a, b, c, d, the entry removed, whether an empty
    // selection is avoided, and the selection expected after. With {1} selected and b removed, c
    // moves into index 1 and is selected. With {3} selected and d removed, index 3 no longer
    // exists, so c, the new last entry, is chosen.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("avoidEmpty");
    QTest::addColumn<QStringList>("selectedAfter");
    QTest::newRow("removed selected: next takes its place") << QList<int>{1} << "b" << true << QStringList{"c"};
    QTest::newRow("removed last selected: new last") << QList<int>{3} << "d" << true << QStringList{"c"};
    QTest::newRow("removed selected, empty allowed") << QList<int>{1} << "b" << false << QStringList{};
    QTest::newRow("removed one of two selected") << QList<int>{0, 2} << "a" << true << QStringList{"c"};
    QTest::newRow("removed unselected keeps selection") << QList<int>{0, 3} << "b" << true
                                                        << QStringList{"a", "d"};
}

void TestArrayController::selectionFollowsEdits()
{
    QFETCH(QList<int>, selected);
    QFETCH(QString, removed);
    QFETCH(bool, avoidEmpty);
    QFETCH(QStringList, selectedAfter);

    ArrayController ac;
    ac.setAvoidsEmptySelection(avoidEmpty);
    const SourceEntryList list = entries({"a", "b", "c", "d"});
    ac.setContent(list);
    QVERIFY(!avoidEmpty || ac.canRemove()); // a new content selects its first entry
    ac.setSelectionIndexes(selected);
    QCOMPARE(ac.selectionIndexes(), selected);
    QVERIFY(ac.canRemove());

    QSignalSpy selectionSpy(&ac, &ArrayController::selectionChanged);
    // Maps the row's name back to its entry object, since removal goes by identity.
    ac.removeObject(list.at(QStringList({"a", "b", "c", "d"}).indexOf(removed)));
    QCOMPARE(paths(ac.selectedObjects()), selectedAfter);
    QCOMPARE(ac.canRemove(), !selectedAfter.isEmpty());
    const bool selectionHadRemoved = selected.contains(QStringList({"a", "b", "c", "d"}).indexOf(removed));
    // selectionChanged fires once, and only when the removed entry was selected; removing an
    // unselected entry leaves the selection as it was and emits nothing.
    QCOMPARE(selectionSpy.count(), selectionHadRemoved ? 1 : 0);
}

void TestArrayController::removeObjectsInOneStep()
{
    // Several entries are removed in one step. Scattered rows produce one reset, a contiguous run
    // produces one objectsRemoved, and entries the controller does not hold are ignored.
    ArrayController ac;
    const SourceEntryList list = entries({"a", "b", "c", "d", "e"});
    ac.setContent(list);
    QSignalSpy content(&ac, &ArrayController::contentChanged);
    QSignalSpy reset(&ac, &ArrayController::didReset);
    QSignalSpy removedRange(&ac, &ArrayController::objectsRemoved);

    ac.removeObjects({list[1], list[3], entry("stranger")}); // scattered: one reset
    QCOMPARE(paths(ac.arrangedObjects()), (QStringList{"a", "c", "e"}));
    QCOMPARE(content.count(), 1);
    QCOMPARE(reset.count(), 1);

    ac.removeObjects({list[2], list[4]}); // now adjacent: one range
    QCOMPARE(removedRange.count(), 1);
    // After the first removal the list is a, c, e, so c and e sit at rows 1 and 2; the signal
    // carries the first and last row of the range.
    QCOMPARE(removedRange.at(0), (QList<QVariant>{1, 2}));

    ac.setSelectionIndexes({0});
    ac.remove(); // the Remove button: the selection
    QCOMPARE(ac.count(), 0);
    QVERIFY(!ac.canRemove());
    ac.remove(); // nothing selected: nothing happens
    // Three content changes happened: the scattered removal, the range removal and remove() of a;
    // the empty remove() adds none.
    QCOMPARE(content.count(), 3);

    ac.setContent(entries({"x", "y"}));
    ac.removeAllObjects();
    QCOMPARE(ac.count(), 0);
    QVERIFY(!ac.canRemove());
}

void TestArrayController::sortedArrangement()
{
    // A comparator orders only the arranged view. Content keeps its own order, and removal by
    // arranged index takes the matching entry out of content.
    ArrayController ac;
    ac.setContent(entries({"c", "a", "b"}));
    ac.setSortComparator([](const auto &l, const auto &r) { return l->filePath() < r->filePath(); });
    QCOMPARE(paths(ac.arrangedObjects()), (QStringList{"a", "b", "c"}));
    QCOMPARE(paths(ac.content()), (QStringList{"c", "a", "b"})); // the list itself keeps its order
    ac.addObject(entry("bb"));
    QCOMPARE(paths(ac.arrangedObjects()), (QStringList{"a", "b", "bb", "c"}));
    // The added bb is selected, and it sits at arranged index 2, between b and c.
    QCOMPARE(ac.indexOfArrangedObject(ac.selectedObjects().value(0)), 2);
    ac.removeObjectAtArrangedObjectIndex(0);
    // Arranged index 0 is a, which sat at position 1 in content, so content becomes c, b, bb.
    QCOMPARE(paths(ac.content()), (QStringList{"c", "b", "bb"}));
    ac.setSortComparator(nullptr);
    // Clearing the comparator makes the arranged order fall back to the content order.
    QCOMPARE(paths(ac.arrangedObjects()), (QStringList{"c", "b", "bb"}));
}

void TestArrayController::tableModelFollowsController()
{
    ArrayController ac;
    // Each column is a header with an accessor called per role; the accessors answer DisplayRole
    // and return an empty QVariant for every other role.
    ArrayTableModel model(&ac,
                          {{QStringLiteral("Path"),
                            [](const SourceEntry &e, int role) {
                                return role == Qt::DisplayRole ? QVariant(e.filePath()) : QVariant();
                            }},
                           {QStringLiteral("Status"), [](const SourceEntry &e, int role) {
                                return role == Qt::DisplayRole ? QVariant(e.statusMessage()) : QVariant();
                            }}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    const SourceEntryList list = entries({"a", "b", "c"});
    ac.setContent(list);
    ac.addObject(entry("d"));
    ac.insertObject(entry("front"), 0);
    // Removes the original a and c, which are not adjacent once front sits first; b follows, which
    // leaves front and d.
    ac.removeObjects({list[0], list[2]});
    ac.removeObject(list[1]);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("front"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Status"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto d = ac.arrangedObjectAt(1);
    d->setStatus(false, QStringLiteral("File not found"));
    // objectDidChange reports the edit to the model, which must emit exactly one dataChanged for
    // it.
    ac.objectDidChange(d);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("File not found"));
}

QTEST_GUILESS_MAIN(TestArrayController)
#include "test_arraycontroller.moc"
