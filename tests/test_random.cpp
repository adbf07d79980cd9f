/*
 * Samples randomIntBetween for each case: every draw must lie in lo..hi inclusive, small ranges
 * must show every value within 20000 draws, wide ranges stay within 2^31 values above lo without
 * overflow, and four threads drawing together never leave 1..255.
 */
#include "crypto/RandomInt.h"

#include <QtTest>

#include <set>
#include <thread>
#include <vector>

class TestRandom : public QObject
{
    Q_OBJECT
private slots:
    void staysInRange_data();
    void staysInRange();
    void wideRangeUsesOnly31Bits();
    void severalThreadsAtOnce();
};

void TestRandom::staysInRange_data()
{
    QTest::addColumn<qint64>("lo");
    QTest::addColumn<qint64>("hi");
    QTest::addColumn<bool>("everyValueSeen");
    QTest::newRow("single value") << qint64(5) << qint64(5) << true;
    QTest::newRow("coin toss") << qint64(0) << qint64(1) << true;
    QTest::newRow("password length") << qint64(16) << qint64(24) << true;
    QTest::newRow("check string byte") << qint64(1) << qint64(255) << true;
    QTest::newRow("negative bounds") << qint64(-3) << qint64(3) << true;
}

void TestRandom::staysInRange()
{
    QFETCH(qint64, lo);
    QFETCH(qint64, hi);
    QFETCH(bool, everyValueSeen);
    std::set<qint64> seen;
    for (int i = 0; i < 20000; ++i) {
        const qint64 v = randomIntBetween(lo, hi);
        QVERIFY2(v >= lo && v <= hi, qPrintable(QString::number(v)));
        seen.insert(v);
    }
    // The check string row gives about 78 draws per value (20000 over 255), so a value never seen
    // means it cannot be drawn, not bad luck.
    if (everyValueSeen)
        QCOMPARE(qint64(seen.size()), hi - lo + 1);
}

void TestRandom::wideRangeUsesOnly31Bits()
{
    // A draw has 31 bits: a time-stamp range of 3.2e13 never passes lo + 2^31 - 1.
    qint64 largest = 0;
    for (int i = 0; i < 20000; ++i) {
        const qint64 v = randomIntBetween(1, 32000000000000LL);
        QVERIFY(v >= 1);
        // The cap is inclusive: lo = 1 plus 2^31 - 1 gives exactly 2^31.
        QVERIFY(v <= (qint64(1) << 31));
        largest = std::max(largest, v);
    }
    QVERIFY(largest > (qint64(1) << 30)); // the bits are really used
    // The extreme range does not overflow.
    const qint64 v = randomIntBetween(INT64_MIN, INT64_MAX);
    // INT64_MAX - INT64_MIN does not fit a qint64, yet the draw must still stay within 2^31 values
    // of INT64_MIN.
    QVERIFY(v >= INT64_MIN && v < INT64_MIN + (qint64(1) << 31));
}

void TestRandom::severalThreadsAtOnce()
{
    std::vector<std::thread> threads;
    // One counter per thread, indexed by t, so no two threads write the same int and no lock is
    // needed; the counters are read only after every join.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 5000; ++i) {
                const qint64 v = randomIntBetween(1, 255);
                if (v < 1 || v > 255)
                    ++bad[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int b : bad)
        QCOMPARE(b, 0);
}

QTEST_GUILESS_MAIN(TestRandom)
#include "test_random.moc"
