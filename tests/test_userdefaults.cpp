#include "platform/UserDefaults.h"

#include <QtTest>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

// The settings live under a temporary XDG_CONFIG_HOME, set in main() before anything
// touches QSettings.
static QTemporaryDir *g_configHome = nullptr;

class TestUserDefaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void standardLocationHonoursXdgConfigHome();
    void kindsSurviveRestart_data();
    void kindsSurviveRestart();
    void absentAndEmptyStayDistinct();
    void storedValueWinsOverRegistered();
    void typedAccessors_data();
    void typedAccessors();
    void valueChangedOnlyOnRealChanges();
    void damagedFileReadsAsEmptyAndRecovers();
    void readsFromSeveralThreads();

private:
    QString m_file;
    QTemporaryDir m_dir;
};

void TestUserDefaults::init()
{
    m_file = m_dir.filePath(QStringLiteral("%1.json").arg(QTest::currentTestFunction()));
    QFile::remove(m_file);
    UserDefaults::resetForTesting(m_file);
}

void TestUserDefaults::standardLocationHonoursXdgConfigHome()
{
    UserDefaults::resetForTesting(QString());
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QCOMPARE(d->fileName(), g_configHome->filePath(QStringLiteral("Morvane/Ombrelock.json")));
    d->setObject(7, QStringLiteral("minPasswordLength"));
    QVERIFY(QFile::exists(d->fileName()));
    d->removeObjectForKey(QStringLiteral("minPasswordLength"));
}

void TestUserDefaults::kindsSurviveRestart_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("bool true") << QVariant(true);
    QTest::newRow("bool false") << QVariant(false);
    QTest::newRow("int") << QVariant(int(-42));
    QTest::newRow("uint") << QVariant(uint(4000000000u));
    QTest::newRow("qlonglong beyond double precision") << QVariant(qlonglong(9007199254740993LL));
    QTest::newRow("qulonglong max") << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("double") << QVariant(0.1 + 0.2);
    QTest::newRow("float") << QVariant(1.1f);
    QTest::newRow("string outside ASCII") << QVariant(QStringLiteral("caf\u00e9 \U0001F600"));
    QTest::newRow("string that looks like a number") << QVariant(QStringLiteral("6"));
    QTest::newRow("data with NUL bytes") << QVariant(QByteArray("\x00\x01\xff=@", 5));
    QTest::newRow("date with milliseconds")
        << QVariant(QDateTime(QDate(2023, 11, 5), QTime(23, 59, 58, 123), Qt::UTC));
    QTest::newRow("list of kinds") << QVariant(QVariantList{1, true, QStringLiteral("x"), QByteArray("b")});
    QTest::newRow("map of kinds")
        << QVariant(QVariantMap{{QStringLiteral("n"), 2.5}, {QStringLiteral("b"), false}});
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QString()});
}

void TestUserDefaults::kindsSurviveRestart()
{
    QFETCH(QVariant, value);
    const QString key = QStringLiteral("someKey");
    UserDefaults::standardUserDefaults()->setObject(value, key);

    UserDefaults::resetForTesting(m_file); // a new QSettings reads the file afresh
    const QVariant back = UserDefaults::standardUserDefaults()->objectForKey(key);
    QCOMPARE(back.typeId(), value.typeId());
    QCOMPARE(back, value);
    if (value.typeId() == QMetaType::QDateTime)
        QCOMPARE(back.toDateTime().toMSecsSinceEpoch(), value.toDateTime().toMSecsSinceEpoch());

    // And independently of our reader: the kind is written into the file.
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject entry = QJsonDocument::fromJson(f.readAll()).object().value(key).toObject();
    QVERIFY(!entry.value(QStringLiteral("type")).toString().isEmpty());
}

void TestUserDefaults::absentAndEmptyStayDistinct()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    d->setObject(QByteArray(""), QStringLiteral("StartupSelectedDocBookmark"));
    d->setObject(QString(QLatin1String("")), QStringLiteral("emptyText"));
    UserDefaults::resetForTesting(m_file);

    QVERIFY(d->hasStoredValueForKey(QStringLiteral("StartupSelectedDocBookmark")));
    const QByteArray data = d->dataForKey(QStringLiteral("StartupSelectedDocBookmark"));
    QVERIFY(!data.isNull());
    QVERIFY(data.isEmpty());
    const QString text = d->stringForKey(QStringLiteral("emptyText"));
    QVERIFY(!text.isNull());
    QVERIFY(text.isEmpty());

    QVERIFY(d->dataForKey(QStringLiteral("neverStored")).isNull());
    QVERIFY(d->stringForKey(QStringLiteral("neverStored")).isNull());
    QVERIFY(!d->objectForKey(QStringLiteral("neverStored")).isValid());
    QVERIFY(!d->dateForKey(QStringLiteral("neverStored")).isValid());
}

void TestUserDefaults::storedValueWinsOverRegistered()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    const QString key = QStringLiteral("minPasswordLength");
    d->registerDefaults({{key, 6}, {QStringLiteral("notifyUpdate"), true}});
    QCOMPARE(d->integerForKey(key), 6);
    QVERIFY(!d->hasStoredValueForKey(key));

    d->setObject(10, key);
    QCOMPARE(d->integerForKey(key), 10);
    d->registerDefaults({{key, 8}}); // a registration never hides a stored value
    QCOMPARE(d->integerForKey(key), 10);

    // Registered values are not written: after a restart without registration, only the stored one is left.
    UserDefaults::resetForTesting(m_file);
    QCOMPARE(d->integerForKey(key), 10);
    QVERIFY(!d->objectForKey(QStringLiteral("notifyUpdate")).isValid());
    QVERIFY(!d->boolForKey(QStringLiteral("notifyUpdate")));

    d->registerDefaults({{key, 6}});
    d->setObject(QVariant(), key); // an invalid value removes
    QVERIFY(!d->hasStoredValueForKey(key));
    QCOMPARE(d->integerForKey(key), 6);
    d->removeObjectForKey(key);
    QCOMPARE(d->integerForKey(key), 6);
}

void TestUserDefaults::typedAccessors_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<qint64>("asInteger");
    QTest::addColumn<QString>("asString");
    QTest::newRow("absent") << QVariant() << false << qint64(0) << QString();
    QTest::newRow("bool yes") << QVariant(true) << true << qint64(1) << QStringLiteral("1");
    QTest::newRow("int 0") << QVariant(0) << false << qint64(0) << QStringLiteral("0");
    QTest::newRow("int 2 counts as yes") << QVariant(2) << true << qint64(2) << QStringLiteral("2");
    QTest::newRow("double 0.5 counts as yes") << QVariant(0.5) << true << qint64(0) << QStringLiteral("0.5");
    QTest::newRow("double truncates") << QVariant(-7.9) << true << qint64(-7) << QStringLiteral("-7.9");
    QTest::newRow("qlonglong") << QVariant(qlonglong(1) << 40) << true << (qint64(1) << 40)
                               << QStringLiteral("1099511627776");
    QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << true << qint64(1) << QStringLiteral("YES");
    QTest::newRow("text number") << QVariant(QStringLiteral("12")) << true << qint64(12) << QStringLiteral("12");
    QTest::newRow("text other") << QVariant(QStringLiteral("abc")) << false << qint64(0) << QStringLiteral("abc");
    QTest::newRow("data is no text") << QVariant(QByteArray("1")) << false << qint64(0) << QString();
}

void TestUserDefaults::typedAccessors()
{
    QFETCH(QVariant, value);
    QFETCH(bool, asBool);
    QFETCH(qint64, asInteger);
    QFETCH(QString, asString);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    const QString key = QStringLiteral("k");
    d->setObject(value, key);
    QCOMPARE(d->boolForKey(key), asBool);
    QCOMPARE(d->integerForKey(key), asInteger);
    QCOMPARE(d->stringForKey(key), asString);
    QCOMPARE(d->stringForKey(key).isNull(), asString.isNull());
}

void TestUserDefaults::valueChangedOnlyOnRealChanges()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QSignalSpy spy(d, &UserDefaults::valueChanged);
    const QString key = QStringLiteral("StartupActionTag");

    d->registerDefaults({{key, 0}});
    QCOMPARE(spy.count(), 1);
    d->setObject(0, key); // same kind and value as the registered one: nothing changes
    QCOMPARE(spy.count(), 1);
    d->setObject(2, key);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(0).toString(), key);
    d->setObject(2, key);
    QCOMPARE(spy.count(), 2);
    d->setObject(qlonglong(2), key); // another kind is a change
    QCOMPARE(spy.count(), 3);
    d->removeObjectForKey(key);
    QCOMPARE(spy.count(), 4);
    d->removeObjectForKey(key);
    QCOMPARE(spy.count(), 4);
}

void TestUserDefaults::damagedFileReadsAsEmptyAndRecovers()
{
    {
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ \"a\": {\"type\": \"int\", \"value\": 1}, \"b\": {\"type\": \"bogus\"}, \"c\": 5 }");
    }
    UserDefaults::resetForTesting(m_file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QCOMPARE(d->objectForKey(QStringLiteral("a")), QVariant(1)); // readable entries are kept
    QVERIFY(!d->objectForKey(QStringLiteral("b")).isValid());
    QVERIFY(!d->objectForKey(QStringLiteral("c")).isValid());

    {
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\x01\x02not json at all");
    }
    UserDefaults::resetForTesting(m_file);
    QVERIFY(!d->objectForKey(QStringLiteral("a")).isValid());
    d->setObject(3, QStringLiteral("a"));
    QCOMPARE(d->integerForKey(QStringLiteral("a")), 3);
}

void TestUserDefaults::readsFromSeveralThreads()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    d->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    d->setObject(QStringLiteral("l0O"), QStringLiteral("noCharStringDisambiguator"));
    QList<QThread *> threads;
    QAtomicInt bad = 0;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([d, &bad] {
            for (int i = 0; i < 2000; ++i) {
                if (d->integerForKey(QStringLiteral("minPasswordLength")) != 6
                    || d->stringForKey(QStringLiteral("noCharStringDisambiguator")) != QLatin1String("l0O"))
                    bad.fetchAndAddRelaxed(1);
            }
        }));
        threads.last()->start();
    }
    for (int i = 0; i < 200; ++i)
        d->setObject(i, QStringLiteral("counter"));
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    QCOMPARE(bad.loadRelaxed(), 0);
}

int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    g_configHome = &configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication app(argc, argv);
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_userdefaults.moc"
