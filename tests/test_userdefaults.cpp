/*
 * Exercises the UserDefaults settings store end to end. Each test binds the shared instance to a
 * JSON file through resetForTesting, often writing or planting that file first, then checks what
 * the typed accessors, the valueChanged signal and the bytes on disk show. Heard records Qt
 * warnings and handed-over problems for the span of one test. The file helpers read and write raw
 * bytes, so the on-disk form is checked without going through UserDefaults itself. main sets
 * XDG_CONFIG_HOME to a temporary folder before the application object exists, so the standard
 * location resolves inside it.
 */
#include "platform/UserDefaults.h"

#include <QtTest>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// The settings live under a temporary XDG_CONFIG_HOME, set in main() before anything
// touches QSettings.
static QTemporaryDir *g_configHome = nullptr;

namespace {

// What the settings say on standard error (warnings), and the problems they hand over, while it lives.
struct Heard {
    // Sets up both capture paths on construction and tears them down in the destructor, so only
    // what happens while a Heard is alive is recorded.
    Heard()
    {
        // Set before the handler is installed, so a warning that arrives right after installation
        // already finds its target.
        s_current = this;
        // The lambda captures nothing because qInstallMessageHandler takes a plain function
        // pointer, so it reaches the instance through the static s_current. Messages of every
        // other type are dropped and not passed to the saved handler while this lives.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg && s_current)
                s_current->warnings.append(text);
        });
        // Captures this, so the handler must be cleared before the object dies, which the
        // destructor does first.
        UserDefaults::setProblemHandler([this](const UserDefaults::Problem &problem) { problems.append(problem); });
    }
    // Undoes the constructor in reverse order. Only one Heard may live at a time: a second one
    // would overwrite s_current, and its destructor would reset it to null under the first.
    ~Heard()
    {
        UserDefaults::setProblemHandler({});
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Warning texts in the order they arrived, compared exactly or filtered by substring in the
    // tests.
    QStringList warnings;
    QList<UserDefaults::Problem> problems;

private:
    // One slot for the whole program, pointing at the single live Heard or null.
    static inline Heard *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// A failing QVERIFY or QCOMPARE inside this void helper returns from the helper only. The failure
// is recorded, but the calling test keeps running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes a shorter write fully replace a longer earlier file at the same path.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as an empty array, so a missing file compares like an empty
// one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Unparseable bytes or a top-level array give an empty object, so lookups on it simply find
// nothing.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

} // namespace

// Each slot starts from its own empty settings file, prepared by init.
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
    void plainJsonValuesAreRead_data();
    void plainJsonValuesAreRead();
    void valuesOfTheWrongKindAreNamedAndKept();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void pathWithoutAUsableFileKeepsSettingsInMemory_data();
    void pathWithoutAUsableFileKeepsSettingsInMemory();
    void unwritableFileIsReportedOnce();
    void readsFromSeveralThreads();

private:
    // Per-test file named after the current test function, for example typedAccessors.json. Data
    // rows share one name, which init clears before each row.
    QString m_file;
    // Lives as long as the test object, which main keeps for the whole run.
    QTemporaryDir m_dir;
};

// Runs before every test function and every data row.
void TestUserDefaults::init()
{
    m_file = m_dir.filePath(QStringLiteral("%1.json").arg(QTest::currentTestFunction()));
    // Removed before the reset, so the fresh instance starts with no stored values.
    QFile::remove(m_file);
    UserDefaults::resetForTesting(m_file);
}

void TestUserDefaults::standardLocationHonoursXdgConfigHome()
{
    // An empty path makes the instance fall back to its standard location, which the next
    // comparison expects under the temporary config home.
    UserDefaults::resetForTesting(QString());
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QCOMPARE(d->fileName(), g_configHome->filePath(QStringLiteral("Morvane/Ombrelock.json")));
    // A write must create the file at that location; the key is removed afterwards so no value
    // stays behind.
    d->setObject(7, QStringLiteral("minPasswordLength"));
    QVERIFY(QFile::exists(d->fileName()));
    d->removeObjectForKey(QStringLiteral("minPasswordLength"));
}

// Rows sit at edges where a naive JSON round trip would lose something. 9007199254740993 is
// 2^53+1, which a double would turn into ...992. 4000000000 does not fit an int, and qulonglong
// max does not fit a qint64. 0.1+0.2 needs every digit of a double. The text "6" must stay text.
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
    // The length is given because the literal holds a NUL, and QByteArray would otherwise stop at
    // the first byte.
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
    // The kind is compared first because QVariant equality can hold across numeric kinds, for
    // example int 2 against qlonglong 2.
    QCOMPARE(back.typeId(), value.typeId());
    QCOMPARE(back, value);
    // Compares the instant down to the millisecond as a plain number, so dropping the 123 ms
    // cannot pass unseen.
    if (value.typeId() == QMetaType::QDateTime)
        QCOMPARE(back.toDateTime().toMSecsSinceEpoch(), value.toDateTime().toMSecsSinceEpoch());

    // And independently of our reader: the kind is written into the file.
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Read with QJsonDocument, not UserDefaults: each entry must be an object whose type field is
    // non-empty.
    const QJsonObject entry = QJsonDocument::fromJson(f.readAll()).object().value(key).toObject();
    QVERIFY(!entry.value(QStringLiteral("type")).toString().isEmpty());
}

// An empty stored value and a missing key must differ: empty values come back empty but not null,
// and missing keys come back null or invalid.
void TestUserDefaults::absentAndEmptyStayDistinct()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    // QByteArray("") is empty but not null, unlike QByteArray().
    d->setObject(QByteArray(""), QStringLiteral("StartupSelectedDocBookmark"));
    d->setObject(QString(QLatin1String("")), QStringLiteral("emptyText"));
    // The pointer taken before the reset is used after it, and it is expected to read the reloaded
    // file.
    UserDefaults::resetForTesting(m_file);

    QVERIFY(d->hasStoredValueForKey(QStringLiteral("StartupSelectedDocBookmark")));
    const QByteArray data = d->dataForKey(QStringLiteral("StartupSelectedDocBookmark"));
    QVERIFY(!data.isNull());
    QVERIFY(data.isEmpty());
    const QString text = d->stringForKey(QStringLiteral("emptyText"));
    QVERIFY(!text.isNull());
    QVERIFY(text.isEmpty());

    // Each accessor has its own way of saying absent: null data, null text, an invalid QVariant,
    // an invalid date.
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
    // The registered 6 answers the read, yet nothing counts as stored.
    QCOMPARE(d->integerForKey(key), 6);
    QVERIFY(!d->hasStoredValueForKey(key));

    d->setObject(10, key);
    QCOMPARE(d->integerForKey(key), 10);
    d->registerDefaults({{key, 8}}); // a registration never hides a stored value
    QCOMPARE(d->integerForKey(key), 10);

    // Registered values are not written: after a restart without registration, only the stored one is left.
    UserDefaults::resetForTesting(m_file);
    QCOMPARE(d->integerForKey(key), 10);
    // notifyUpdate was only registered before the restart, so it is now absent, and boolForKey
    // falls back to false.
    QVERIFY(!d->objectForKey(QStringLiteral("notifyUpdate")).isValid());
    QVERIFY(!d->boolForKey(QStringLiteral("notifyUpdate")));

    d->registerDefaults({{key, 6}});
    d->setObject(QVariant(), key); // an invalid value removes
    QVERIFY(!d->hasStoredValueForKey(key));
    QCOMPARE(d->integerForKey(key), 6);
    // Removing a key that holds no stored value changes nothing; the registered 6 still answers.
    d->removeObjectForKey(key);
    QCOMPARE(d->integerForKey(key), 6);
}

// Conversion table. 0.5 counts as true but truncates to 0, and -7.9 truncates to -7, not -8, so
// integers round toward zero. Text reads as a number where it parses, with YES as true and 1. Data
// never reads as text, so "1" as bytes gives false, 0 and a null string.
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
    // 1 << 40 is 1099511627776, beyond 32 bits, so any pass through int would lose it.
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
    // QCOMPARE treats a null and an empty QString as equal, so nullness is checked on its own.
    QCOMPARE(d->stringForKey(key).isNull(), asString.isNull());
}

void TestUserDefaults::valueChangedOnlyOnRealChanges()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QSignalSpy spy(d, &UserDefaults::valueChanged);
    const QString key = QStringLiteral("StartupActionTag");

    // Registering a default counts as a change to the key: count 1.
    d->registerDefaults({{key, 0}});
    QCOMPARE(spy.count(), 1);
    d->setObject(0, key); // same kind and value as the registered one: nothing changes
    QCOMPARE(spy.count(), 1);
    // From 0 to 2 is a real change: count 2. Setting 2 again below leaves it at 2.
    d->setObject(2, key);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(0).toString(), key);
    d->setObject(2, key);
    QCOMPARE(spy.count(), 2);
    d->setObject(qlonglong(2), key); // another kind is a change
    QCOMPARE(spy.count(), 3);
    // The stored qlonglong 2 goes and the registered int 0 shows through, which is a change: count
    // 4. The second removal finds nothing stored and emits nothing.
    d->removeObjectForKey(key);
    QCOMPARE(spy.count(), 4);
    d->removeObjectForKey(key);
    QCOMPARE(spy.count(), 4);
}

// Damage inside single entries: "a" is a well-formed typed int, "b" has a type name UserDefaults
// does not accept, "c" is null. Only the readable entry is loaded.
void TestUserDefaults::damagedFileReadsAsEmptyAndRecovers()
{
    Heard heard;
    writeFile(m_file, "{ \"a\": {\"type\": \"int\", \"value\": 1}, \"b\": {\"type\": \"bogus\"}, \"c\": null }");
    UserDefaults::resetForTesting(m_file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QCOMPARE(d->objectForKey(QStringLiteral("a")), QVariant(1)); // readable entries are kept
    QVERIFY(!d->objectForKey(QStringLiteral("b")).isValid());
    QVERIFY(!d->objectForKey(QStringLiteral("c")).isValid());
    // The unreadable entry does not count as stored, so a registered default could still apply.
    QVERIFY(!d->hasStoredValueForKey(QStringLiteral("b")));
    // Each entry that cannot be read is named, with the file.
    QCOMPARE(heard.warnings.size(), 2);
    // Keys are quoted the way the warnings quote them, so a filter matches only the warning for
    // that key.
    for (const char *key : {"\u201cb\u201d", "\u201cc\u201d"}) {
        // On failure all warnings are printed, one per line, to show what was said instead.
        QVERIFY2(heard.warnings.filter(QString::fromUtf8(key)).size() == 1, qPrintable(heard.warnings.join(u'\n')));
        QVERIFY(heard.warnings.filter(QString::fromUtf8(key)).constFirst().contains(m_file));
    }
    // And kept as written when another value is saved.
    d->setObject(2, QStringLiteral("a"));
    // Saving "a" writes the whole file, and the unreadable entries must come out byte-for-byte the
    // same JSON as before.
    const QJsonObject written = fileObject(m_file);
    QCOMPARE(written.value(QStringLiteral("b")), QJsonValue(QJsonObject{{QStringLiteral("type"), QStringLiteral("bogus")}}));
    QVERIFY(written.contains(QStringLiteral("c")) && written.value(QStringLiteral("c")).isNull());
    // Setting the key replaces its unreadable entry with a readable one.
    d->setObject(3, QStringLiteral("b"));
    QCOMPARE(d->integerForKey(QStringLiteral("b")), 3);
    // Entry-level damage is reported as warnings only, never handed over as a problem.
    QVERIFY(heard.problems.isEmpty());
}

// The settings file as anyone writes JSON by hand.
void TestUserDefaults::plainJsonValuesAreRead_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("value");
    // 134217728 fits an int and must come back as int. 9007199254740993 must come back as
    // qlonglong with every digit kept.
    QTest::newRow("number") << QByteArray("134217728") << QVariant(134217728);
    QTest::newRow("negative number") << QByteArray("-3") << QVariant(-3);
    QTest::newRow("number beyond 32 bits") << QByteArray("9007199254740993") << QVariant(qlonglong(9007199254740993LL));
    QTest::newRow("fraction") << QByteArray("2.5") << QVariant(2.5);
    QTest::newRow("true") << QByteArray("true") << QVariant(true);
    QTest::newRow("false") << QByteArray("false") << QVariant(false);
    QTest::newRow("string") << QByteArray("\"l0O\\u00e9\"") << QVariant(QStringLiteral("l0O\u00e9"));
    QTest::newRow("empty string") << QByteArray("\"\"") << QVariant(QString(QLatin1String("")));
}

void TestUserDefaults::plainJsonValuesAreRead()
{
    QFETCH(QByteArray, json);
    QFETCH(QVariant, value);
    Heard heard;
    // One hand-written plain value beside one entry in the typed form, so both forms are read from
    // the same file.
    writeFile(m_file, "{\n  \"maxDocumentFileSize\": " + json + ",\n  \"lastCheckDateForUpdate\": "
                      "{\"type\": \"date\", \"value\": \"1700000000000\"}\n}\n");
    UserDefaults::resetForTesting(m_file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    const QString key = QStringLiteral("maxDocumentFileSize");
    // Pass 0 reads the hand-written file. Setting another key makes the program rewrite the file,
    // and the reset lets pass 1 read that rewrite, where the plain value must keep its kind and
    // value.
    for (int pass = 0; pass < 2; ++pass) {
        const QVariant back = d->objectForKey(key);
        QCOMPARE(back.typeId(), value.typeId());
        QCOMPARE(back, value);
        QVERIFY(d->hasStoredValueForKey(key));
        // The typed form beside it still reads.
        QCOMPARE(d->dateForKey(QStringLiteral("lastCheckDateForUpdate")).toMSecsSinceEpoch(), 1700000000000LL);
        // Once more after the program has written the file in its own form.
        d->setObject(1, QStringLiteral("other"));
        UserDefaults::resetForTesting(m_file);
    }
    // Neither the plain form nor the rewrite may cause a warning.
    QVERIFY(heard.warnings.isEmpty());
}

// A value of another kind than its key's is named once, with the key and the file, counts as not stored, and
// stays in the file as written until the key is set.
void TestUserDefaults::valuesOfTheWrongKindAreNamedAndKept()
{
    Heard heard;
    // Six of the eight typed keys hold the wrong kind. minPasswordLength holds a number as
    // expected. notifyUpdate holds 0, a number, which a boolean key accepts. someoneElses gets no
    // kind and is never checked.
    writeFile(m_file, R"({"maxDocumentFileSize": "134217728", "runWorkerCount": true, "minPasswordLength": 8,
                          "notifyUpdate": 0, "newDocSavePasswdInside": "yes", "noCharStringDisambiguator": 5,
                          "StartupSelectedDocBookmark": "abc", "lastCheckDateForUpdate": 1700000000,
                          "someoneElses": "text"})");
    UserDefaults::resetForTesting(m_file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    using Kind = UserDefaults::ValueKind;
    // Defaults are registered before the kinds, so the ignored keys already have values to fall
    // back on.
    d->registerDefaults({{QStringLiteral("minPasswordLength"), 6}, {QStringLiteral("notifyUpdate"), true},
                         {QStringLiteral("newDocSavePasswdInside"), true}});
    const QHash<QString, Kind> kinds{{QStringLiteral("maxDocumentFileSize"), Kind::Number},
                                     {QStringLiteral("runWorkerCount"), Kind::Number},
                                     {QStringLiteral("minPasswordLength"), Kind::Number},
                                     {QStringLiteral("notifyUpdate"), Kind::Boolean},
                                     {QStringLiteral("newDocSavePasswdInside"), Kind::Boolean},
                                     {QStringLiteral("noCharStringDisambiguator"), Kind::Text},
                                     {QStringLiteral("StartupSelectedDocBookmark"), Kind::Data},
                                     {QStringLiteral("lastCheckDateForUpdate"), Kind::Date}};
    d->registerValueKinds(kinds);
    // Both warning counts are checked only after the second registration, so the repeat must add
    // no warning.
    d->registerValueKinds(kinds); // named once, not at every registration

    // %1 is filled with the file path for each comparison below.
    const QStringList expected{
        QStringLiteral("\u201cmaxDocumentFileSize\u201d in the settings file \u201c%1\u201d is a text where a number is expected"),
        QStringLiteral("\u201crunWorkerCount\u201d in the settings file \u201c%1\u201d is true where a number is expected"),
        QStringLiteral("\u201cnewDocSavePasswdInside\u201d in the settings file \u201c%1\u201d is a text where true or false is expected"),
        QStringLiteral("\u201cnoCharStringDisambiguator\u201d in the settings file \u201c%1\u201d is a number where a text is expected"),
        QStringLiteral("\u201cStartupSelectedDocBookmark\u201d in the settings file \u201c%1\u201d is a text where data is expected"),
        QStringLiteral("\u201clastCheckDateForUpdate\u201d in the settings file \u201c%1\u201d is a number where a date is expected")};
    QCOMPARE(heard.warnings.size(), expected.size());
    for (const QString &warning : expected)
        QVERIFY2(heard.warnings.filter(warning.arg(m_file)).size() == 1, qPrintable(warning));
    // Wrong kinds are warned about, never handed over as problems.
    QVERIFY(heard.problems.isEmpty());

    // Ignored: the registered value (or none) applies.
    QVERIFY(!d->objectForKey(QStringLiteral("maxDocumentFileSize")).isValid());
    QVERIFY(!d->hasStoredValueForKey(QStringLiteral("maxDocumentFileSize")));
    // The stored true is ignored and nothing is registered, so the integer reads 0.
    QCOMPARE(d->integerForKey(QStringLiteral("runWorkerCount")), 0);
    // The stored "yes" is ignored and the registered true applies.
    QVERIFY(d->boolForKey(QStringLiteral("newDocSavePasswdInside")));
    QVERIFY(d->stringForKey(QStringLiteral("noCharStringDisambiguator")).isNull());
    QVERIFY(d->dataForKey(QStringLiteral("StartupSelectedDocBookmark")).isNull());
    QVERIFY(!d->dateForKey(QStringLiteral("lastCheckDateForUpdate")).isValid());
    // Right kinds count, a number for true or false too; unknown keys take any kind.
    QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 8);
    // The stored 0 wins over the registered true, so the answer is false.
    QVERIFY(!d->boolForKey(QStringLiteral("notifyUpdate")));
    QCOMPARE(d->stringForKey(QStringLiteral("someoneElses")), QStringLiteral("text"));

    // Kept as written while other values are saved; replaced when the key itself is set.
    d->setObject(9, QStringLiteral("minPasswordLength"));
    // 1 << 27 is 134217728, the same number the file held as text, now stored as a number of the
    // right kind.
    d->setInteger(qint64(1) << 27, QStringLiteral("maxDocumentFileSize"));
    QCOMPARE(d->integerForKey(QStringLiteral("maxDocumentFileSize")), qint64(1) << 27);
    const QJsonObject written = fileObject(m_file);
    // The ignored runWorkerCount still carries true after the save, now under a value field, while
    // maxDocumentFileSize is written with type int.
    QCOMPARE(written.value(QStringLiteral("runWorkerCount")).toObject().value(QStringLiteral("value")), QJsonValue(true));
    QCOMPARE(written.value(QStringLiteral("maxDocumentFileSize")).toObject().value(QStringLiteral("type")),
             QJsonValue(QStringLiteral("int")));
    // Saving adds no warnings.
    QCOMPARE(heard.warnings.size(), expected.size());
}

void TestUserDefaults::damagedFileIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A trailing comma, bytes that are not text, and a valid JSON array with no top-level object.
    QTest::newRow("a comma too many") << QByteArray("{\"maxDocumentFileSize\": 134217728,}\n");
    QTest::newRow("not text") << QByteArray("\x01\x02not json at all");
    QTest::newRow("no object") << QByteArray("[1, 2]");
}

// The user's settings are never overwritten because they cannot be read: the file is kept under a name that
// says so, once, and the settings start from the defaults.
void TestUserDefaults::damagedFileIsMovedAside()
{
    QFETCH(QByteArray, bytes);
    Heard heard;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Ombrelock.json"));
    for (int round = 1; round <= 2; ++round) { // twice within a second: two names
        writeFile(file, bytes);
        UserDefaults::resetForTesting(file);
        UserDefaults *d = UserDefaults::standardUserDefaults();
        QVERIFY(!d->hasStoredValueForKey(QStringLiteral("maxDocumentFileSize")));
        // Moved-aside copies are listed by name, and each must hold exactly the bytes that were
        // planted.
        const QStringList aside =
            QDir(folder.path()).entryList({QStringLiteral("Ombrelock.json.corrupt-*")}, QDir::Files, QDir::Name);
        QCOMPARE(aside.size(), round);
        for (const QString &name : aside)
            QCOMPARE(readFile(folder.filePath(name)), bytes);
        // One Unreadable problem per damaged load, so the count grows with the round.
        QCOMPARE(heard.problems.size(), round);
        const UserDefaults::Problem &problem = heard.problems.constLast();
        QCOMPARE(problem.kind, UserDefaults::Problem::Unreadable);
        QVERIFY2(problem.text.contains(QStringLiteral("\u201c%1\u201d").arg(file)), qPrintable(problem.text));
        // The newest name can sort before or after the older one, so either end of the list is
        // accepted.
        QVERIFY2(problem.text.contains(QStringLiteral("\u201c%1\u201d").arg(folder.filePath(aside.constLast())))
                     || problem.text.contains(QStringLiteral("\u201c%1\u201d").arg(folder.filePath(aside.constFirst()))),
                 qPrintable(problem.text));
        QCOMPARE(heard.warnings.filter(problem.text).size(), 1); // on standard error too

        // After the move the original path can be written and read back: 7 survives a reset.
        d->setObject(7, QStringLiteral("minPasswordLength"));
        UserDefaults::resetForTesting(file);
        QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 7);
    }
    // Two rounds, two problems, none left over from the saves.
    QCOMPARE(heard.problems.size(), 2);
}

void TestUserDefaults::pathWithoutAUsableFileKeepsSettingsInMemory_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    QTest::newRow("FIFO") << "fifo" << "is not a regular file";
    QTest::newRow("folder") << "folder" << "is not a regular file";
    // The limit is UserDefaults::kMaxFileBytes, which the setup below exceeds by one byte.
    QTest::newRow("too large") << "large" << "is larger than 4 MiB";
    QTest::newRow("unreadable") << "unreadable" << "cannot be read (Permission denied)";
}

// Start-up never waits on the path (a FIFO would block a reader for ever) and never reads a file without
// bound; what is there stays untouched, the settings start from the defaults and changes live in memory.
void TestUserDefaults::pathWithoutAUsableFileKeepsSettingsInMemory()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Ombrelock.json"));
    const QByteArray name = QFile::encodeName(file);
    if (what == QLatin1String("fifo")) {
        // Any reader that opens a FIFO with no writer would block, so reading it at start-up would
        // hang the test.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(file));
    } else if (what == QLatin1String("large")) {
        QFile large(file);
        QVERIFY(large.open(QIODevice::WriteOnly));
        // A start that looks like JSON, then the file is grown past the limit, so only the size
        // can reject it.
        QVERIFY(large.write("{\"minPasswordLength\": 9,  ") > 0);
        QVERIFY(large.resize(UserDefaults::kMaxFileBytes + 1));
    } else {
        if (::geteuid() == 0)
            QSKIP("Permissions do not keep root from reading a file");
        writeFile(file, "{\"minPasswordLength\": 9}");
        // Only the owner write bit is left, so the owner cannot read the file.
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
    }
    // Snapshot of the path taken before UserDefaults sees it, so the test can prove it was left
    // untouched.
    QFileInfo before(file);

    Heard heard;
    UserDefaults::resetForTesting(file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    // Exactly one problem at start-up. Its text starts with the path and the row's reason, and it
    // is also the only warning.
    QCOMPARE(heard.problems.size(), 1);
    QCOMPARE(heard.problems.constFirst().kind, UserDefaults::Problem::Unreadable);
    QVERIFY2(heard.problems.constFirst().text.startsWith(QStringLiteral("The settings file \u201c%1\u201d %2").arg(file, said)),
             qPrintable(heard.problems.constFirst().text));
    QCOMPARE(heard.warnings, QStringList{heard.problems.constFirst().text});
    QCOMPARE(d->fileName(), file);

    // With no usable file, defaults, sets and removals all work from memory alone.
    d->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 6);
    d->setObject(10, QStringLiteral("minPasswordLength"));
    QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 10);
    d->removeObjectForKey(QStringLiteral("minPasswordLength"));
    QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 6);
    d->setObject(11, QStringLiteral("minPasswordLength"));
    // Even an explicit synchronize must not report the path a second time or write to it.
    d->synchronize();
    QCOMPARE(heard.problems.size(), 1); // said once, at the start

    const QFileInfo after(file);
    // Kind, size and modification time all match the snapshot, so nothing was written to the path.
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.lastModified(), before.lastModified());
    // Rebinds the shared instance to this test's own file before folder is removed at the end of
    // scope.
    UserDefaults::resetForTesting(m_file);
}

// A file that cannot be written (here in a folder that cannot be made, which keeps root out as well as
// anyone) is said once; the changes still hold until the program ends.
void TestUserDefaults::unwritableFileIsReportedOnce()
{
    if (!QFileInfo(QStringLiteral("/proc/self/status")).exists())
        QSKIP("needs /proc");
    const QString file = QStringLiteral("/proc/self/settings/Ombrelock.json");
    Heard heard;
    UserDefaults::resetForTesting(file);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    QVERIFY(heard.problems.isEmpty()); // nothing to write yet
    // Two changes and one synchronize still make only one Unwritable problem.
    d->setObject(10, QStringLiteral("minPasswordLength"));
    d->setObject(QStringLiteral("l0O"), QStringLiteral("noCharStringDisambiguator"));
    d->synchronize();
    QCOMPARE(heard.problems.size(), 1);
    QCOMPARE(heard.problems.constFirst().kind, UserDefaults::Problem::Unwritable);
    QVERIFY2(heard.problems.constFirst().text.startsWith(QStringLiteral("The settings file \u201c%1\u201d cannot be written").arg(file)),
             qPrintable(heard.problems.constFirst().text));
    // The problem text is also the only warning printed.
    QCOMPARE(heard.warnings, QStringList{heard.problems.constFirst().text});
    // Both values stay readable from memory after the failed write.
    QCOMPARE(d->integerForKey(QStringLiteral("minPasswordLength")), 10);
    QCOMPARE(d->stringForKey(QStringLiteral("noCharStringDisambiguator")), QStringLiteral("l0O"));
    UserDefaults::resetForTesting(m_file);
}

void TestUserDefaults::readsFromSeveralThreads()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    // Both values are set before any thread starts, so every read must see them while the main
    // thread keeps writing an unrelated key.
    d->registerDefaults({{QStringLiteral("minPasswordLength"), 6}});
    d->setObject(QStringLiteral("l0O"), QStringLiteral("noCharStringDisambiguator"));
    QList<QThread *> threads;
    QAtomicInt bad = 0;
    // Four readers, 2000 rounds each, two keys per round: 16000 checks in all.
    for (int t = 0; t < 4; ++t) {
        // bad is captured by reference; it outlives the threads because each is waited on below.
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
        // Waits before deleting, since destroying a QThread that is still running is not allowed.
        // The wait also makes the relaxed counter final before it is read.
        t->wait();
        delete t;
    }
    QCOMPARE(bad.loadRelaxed(), 0);
}

int main(int argc, char **argv)
{
    // Lives until main returns, covering every test that reads the standard location.
    QTemporaryDir configHome;
    g_configHome = &configHome;
    // Set before the QCoreApplication and any QSettings exist, so the standard location is
    // computed under this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication app(argc, argv);
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_userdefaults.moc"
