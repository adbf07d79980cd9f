/*
 * Qt Test suite that pins down how ZVPasswordMaker rates password strength in stars, which
 * alphabet each type tag draws from, how a look-alike character filter read from UserDefaults
 * trims those alphabets, and how pronounceable passwords are built from alternating vowel and
 * consonant groups. initTestCase points UserDefaults at a file in a temporary directory, and init
 * clears both filter keys before every test, so each test starts with the filter off. Most checks
 * draw hundreds of random passwords and test set containment and coverage rather than exact
 * strings.
 */
#include "crypto/ZVPasswordMaker.h"
#include "platform/UserDefaults.h"

#include <QtTest>

#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <functional>

namespace {

const QString kLower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
// Holds 24 letters, with no H and no I. The plainAlphabets test relies on this when it checks that
// neither letter is ever drawn.
const QString kUpper = QStringLiteral("ABCDEFGJKLMNOPQRSTUVWXYZ");
const QString kDigits = QStringLiteral("0123456789");
const QString kPunct = QStringLiteral("@!$%&()?#;,:._+-*/=");
const QString kHex = QStringLiteral("0123456789ABCDEF");
// Every vowel group contains one of A, E, I, O or U. filterCanEmptyAnAlphabet relies on this when
// filtering those five letters leaves no vowel group at all.
const QStringList kVowels = {"A", "AI", "AU", "E", "EA", "EE", "I", "IA", "IO", "O", "OA", "OI", "OO", "OU", "U"};
const QStringList kConsonants = {"B",  "C",  "CH", "CL", "D", "F",  "FF", "G",  "GH", "GL", "J", "K",
                                 "L",  "LL", "M",  "MN", "N", "P",  "PH", "PS", "R",  "RH", "S", "SC",
                                 "SH", "SK", "ST", "T",  "TH", "V", "W",  "X",  "Y",  "Z"};

// Reduces a string to its distinct characters, so containment can be tested with QSet::contains
// and QSet equality.
QSet<QChar> charSet(const QString &s)
{
    return QSet<QChar>(s.begin(), s.end());
}

// Whether `text` splits into groups taken alternately from the two lists (starting with
// either), the last group possibly cut short.
bool isAlternatingGroups(const QString &text, const QStringList &vowels, const QStringList &consonants)
{
    // Recursive backtracking: at each position it tries every group of the current kind, and a
    // match only counts if the remainder parses with the other kind. Example: "BAC" fails when
    // started from the vowels, but from the consonants it goes B, then A, then C, ending exactly
    // at the text's size. Empty text is accepted.
    std::function<bool(qsizetype, bool)> from = [&](qsizetype pos, bool vowel) -> bool {
        if (pos == text.size())
            return true;
        const QStringList &groups = vowel ? vowels : consonants;
        for (const QString &g : groups) {
            const QString rest = text.mid(pos);
            if (rest.startsWith(g) && from(pos + g.size(), !vowel))
                return true;
            // Accepts a tail shorter than some group that begins with it, such as "C" against
            // "CH". This case is needed because a generated password is cut to its length in the
            // middle of a group.
            if (g.size() > rest.size() && g.startsWith(rest))
                return true; // the last group, cut short
        }
        return false;
    };
    return from(0, true) || from(0, false);
}

} // namespace

class TestPasswordMaker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void starCounts_data();
    void starCounts();
    void starCountsBeyondExtendedRange();
    void plainAlphabets_data();
    void plainAlphabets();
    void lookAlikeFilter_data();
    void lookAlikeFilter();
    void filterCanEmptyAnAlphabet();
    void nothingForLengthZeroOrLess();
    void pronounceable_data();
    void pronounceable();
    void pronounceableLengthOneIsFirstLetterOfAGroup();
    void helpers();
    void sharedInstanceFromSeveralThreads();

private:
    // The temporary directory lives as long as the test object, so the defaults file written into
    // it stays valid for every test.
    QTemporaryDir m_dir;
};

void TestPasswordMaker::initTestCase()
{
    UserDefaults::resetForTesting(m_dir.filePath(QStringLiteral("defaults.json")));
}

void TestPasswordMaker::init()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    // Removing the keys, rather than setting them, is the state the "enable absent" and
    // "characters absent" rows expect: no filtering at all.
    d->removeObjectForKey(QStringLiteral("enableDisambiguator"));
    d->removeObjectForKey(QStringLiteral("noCharStringDisambiguator"));
}

void TestPasswordMaker::starCounts_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("stars");
    // Star counts are truncated values of length × ln(alphabet size) / 10. For example, 16 × ln 71
    // / 10 = 6.82 gives 6 for tag 40, and 6 × ln 10 / 10 = 1.38 gives 1 for tag 30.
    QTest::newRow("40 x 16") << 40 << 16 << 6;
    QTest::newRow("40 x 24") << 40 << 24 << 10;
    QTest::newRow("30 x 6") << 30 << 6 << 1;
    QTest::newRow("52 rates with base 26") << 52 << 16 << 5;
    QTest::newRow("60 x 12 (fractional exponent)") << 60 << 12 << 3;
    QTest::newRow("61 x 12") << 61 << 12 << 3;
    QTest::newRow("10 x 8") << 10 << 8 << 3;          // 8 ln 52 / 10 = 3.16
    QTest::newRow("20 x 20") << 20 << 20 << 8;        // 20 ln 62 / 10 = 8.25
    QTest::newRow("41 x 30") << 41 << 30 << 12;       // 30 ln 55 / 10 = 12.02
    QTest::newRow("unknown tag as 26") << 99 << 20 << 6;  // 20 ln 26 / 10 = 6.52
    QTest::newRow("length 0") << 40 << 0 << 0;
    // −16 × ln 71 / 10 = −6.82, and truncation toward zero gives −6, not −7.
    QTest::newRow("negative truncates toward zero") << 40 << -16 << -6;
}

void TestPasswordMaker::starCounts()
{
    QFETCH(int, tag);
    QFETCH(int, length);
    QFETCH(int, stars);
    QCOMPARE(ZVPasswordMaker().calcStarNumberFromTypeTag(tag, length), stars);
}

void TestPasswordMaker::starCountsBeyondExtendedRange()
{
    // 71^x leaves the extended range near x = 2664: the count must go on growing as x ln 71 / 10.
    ZVPasswordMaker maker;
    QCOMPARE(maker.calcStarNumberFromTypeTag(40, 5000), 2131); // 5000 ln 71 / 10 = 2131.34
    int previous = 0;
    // The loop spans 2000 to 4000 so that it crosses the point where the power leaves the extended
    // range. Each step must match the floor formula and must never fall below the previous count.
    for (int length = 2000; length <= 4000; ++length) {
        const int stars = maker.calcStarNumberFromTypeTag(40, length);
        QCOMPARE(stars, static_cast<int>(std::floor(length * std::log(71.0) / 10)));
        QVERIFY(stars >= previous);
        previous = stars;
    }
    // INT_MAX × ln 71 / 10 is about 915403532, which still fits in an int, so the largest length
    // must not overflow the result.
    QCOMPARE(maker.calcStarNumberFromTypeTag(40, std::numeric_limits<int>::max()), 915403532);
}

void TestPasswordMaker::plainAlphabets_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("alphabet");
    QTest::newRow("10") << 10 << kLower + kUpper;
    QTest::newRow("11") << 11 << kLower;
    QTest::newRow("20") << 20 << kLower + kUpper + kDigits;
    QTest::newRow("21") << 21 << kLower + kDigits;
    QTest::newRow("22") << 22 << kUpper + kDigits;
    QTest::newRow("30") << 30 << kDigits;
    QTest::newRow("40") << 40 << kLower + kUpper + kDigits + kPunct;
    QTest::newRow("41") << 41 << kLower + kPunct + kDigits;
    QTest::newRow("42") << 42 << kUpper + kPunct + kDigits;
    QTest::newRow("52") << 52 << kHex;
    QTest::newRow("other tag") << 7 << kUpper;
    QTest::newRow("negative tag") << -1 << kUpper;
}

void TestPasswordMaker::plainAlphabets()
{
    QFETCH(int, tag);
    QFETCH(QString, alphabet);
    // The filter's characters are ignored while it is off.
    UserDefaults::standardUserDefaults()->setObject(QStringLiteral("aA0@"),
                                                    QStringLiteral("noCharStringDisambiguator"));
    ZVPasswordMaker maker;
    const QSet<QChar> allowed = charSet(alphabet);
    QSet<QChar> seen;
    // 300 passwords of 40 characters give 12000 draws, enough for every character of even the
    // 79-character alphabet to turn up.
    for (int i = 0; i < 300; ++i) {
        const QString pw = maker.generatePasswordType(tag, 40);
        QCOMPARE(pw.size(), 40);
        const QSet<QChar> used = charSet(pw);
        QVERIFY2(allowed.contains(used), qPrintable(pw));
        seen.unite(used);
    }
    QCOMPARE(seen, allowed); // every character of the alphabet can be drawn
    QVERIFY(!seen.contains(QLatin1Char('H')) && !seen.contains(QLatin1Char('I')));
    // 26 lower-case + 24 upper-case + 10 digits + 19 punctuation = 79. Only tag 40 combines all
    // four sets.
    QCOMPARE(alphabet.size() == 79, tag == 40);
}

void TestPasswordMaker::lookAlikeFilter_data()
{
    // QVariant columns let a row store an invalid QVariant, for the absent cases, as well as a
    // bool, a number or a string.
    QTest::addColumn<QVariant>("enable");
    QTest::addColumn<QVariant>("chars");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QStringList>("vowels");
    QTest::addColumn<QStringList>("consonants");

    QString lowerNoL = kLower;
    lowerNoL.remove(QLatin1Char('l'));
    QString upperNoO = kUpper;
    upperNoO.remove(QLatin1Char('O'));
    // Every vowel group containing O is dropped: IO, O, OA, OI, OO and OU, six in all, leaving
    // nine.
    const QStringList vowelsNoO = {"A", "AI", "AU", "E", "EA", "EE", "I", "IA", "U"};
    // The filter drops a whole group if it contains a listed character, so CL, GL, L and LL all
    // disappear when L is listed.
    QStringList consonantsNoL;
    for (const QString &c : kConsonants)
        if (!c.contains(QLatin1Char('L')))
            consonantsNoL.append(c);

    QTest::newRow("lower-case l: one letter, no group")
        << QVariant(true) << QVariant(QStringLiteral("l")) << lowerNoL << kUpper << kDigits << kVowels << kConsonants;
    QTest::newRow("upper-case O: a letter and six vowel groups")
        << QVariant(true) << QVariant(QStringLiteral("O")) << kLower << upperNoO << kDigits << vowelsNoO
        << kConsonants;
    QTest::newRow("upper-case L drops consonant groups")
        << QVariant(true) << QVariant(QStringLiteral("L")) << kLower << QString(kUpper).remove(QLatin1Char('L'))
        << kDigits << kVowels << consonantsNoL;
    // Listing a character twice, as in "0110", removes it once, leaving the eight digits 2 to 9.
    QTest::newRow("digits and repeats") << QVariant(true) << QVariant(QStringLiteral("0110"))
                                        << kLower << kUpper << QStringLiteral("23456789") << kVowels << kConsonants;
    QTest::newRow("a non-zero number enables") << QVariant(1) << QVariant(QStringLiteral("l")) << lowerNoL << kUpper
                                               << kDigits << kVowels << kConsonants;
    QTest::newRow("disabled") << QVariant(false) << QVariant(QStringLiteral("lO0")) << kLower << kUpper << kDigits
                              << kVowels << kConsonants;
    QTest::newRow("enable absent") << QVariant() << QVariant(QStringLiteral("lO0")) << kLower << kUpper << kDigits
                                   << kVowels << kConsonants;
    QTest::newRow("empty characters") << QVariant(true) << QVariant(QString(QLatin1String(""))) << kLower << kUpper
                                      << kDigits << kVowels << kConsonants;
    QTest::newRow("characters absent") << QVariant(true) << QVariant() << kLower << kUpper << kDigits << kVowels
                                       << kConsonants;
}

void TestPasswordMaker::lookAlikeFilter()
{
    QFETCH(QVariant, enable);
    QFETCH(QVariant, chars);
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    QFETCH(QString, digits);
    QFETCH(QStringList, vowels);
    QFETCH(QStringList, consonants);
    UserDefaults *d = UserDefaults::standardUserDefaults();
    d->setObject(enable, QStringLiteral("enableDisambiguator"));
    d->setObject(chars, QStringLiteral("noCharStringDisambiguator"));

    ZVPasswordMaker maker;
    // The filtered sets are only built by the first generation call. Before that, the getter
    // returns a null string.
    QVERIFY(maker.lowercaseAlphaStringDisambiguated().isNull()); // absent until the first call
    const QString pw = maker.generatePasswordType(40, 200);
    QCOMPARE(maker.lowercaseAlphaStringDisambiguated(), lower);
    QCOMPARE(maker.uppercaseAlphaStringDisambiguated(), upper);
    QCOMPARE(maker.numericStringDisambiguated(), digits);
    QCOMPARE(maker.readableVowelArrayDisambiguated(), vowels);
    QCOMPARE(maker.readableConsonantsArrayDisambiguated(), consonants);
    // The password must come only from the filtered sets plus punctuation. This ties generation to
    // the getters, not only to what they report.
    QVERIFY(charSet(lower + upper + digits + maker.punctuationStringDisambiguated()).contains(charSet(pw)));
    // The fixed sets never change.
    QCOMPARE(maker.lowercaseAlphaString(), kLower);
    QCOMPARE(maker.readableVowelArray(), kVowels);
}

void TestPasswordMaker::filterCanEmptyAnAlphabet()
{
    UserDefaults *d = UserDefaults::standardUserDefaults();
    d->setObject(true, QStringLiteral("enableDisambiguator"));
    // Filtering all ten digits and the five vowel letters empties the digit alphabet and every
    // vowel group.
    d->setObject(QStringLiteral("0123456789AEIOU"), QStringLiteral("noCharStringDisambiguator"));
    ZVPasswordMaker maker;
    // An empty alphabet yields an empty password, not a password made of other characters.
    QCOMPARE(maker.generatePasswordType(30, 12), QString());
    QVERIFY(maker.readableVowelArrayDisambiguated().isEmpty());
    for (int i = 0; i < 50; ++i)
        QCOMPARE(maker.generatePasswordType(60, 5), QString()); // needs a vowel group whichever list starts
    // Hexadecimal keeps its letters B C D F.
    QCOMPARE(charSet(maker.generatePasswordType(52, 100)), charSet(QStringLiteral("BCDF")));
}

void TestPasswordMaker::nothingForLengthZeroOrLess()
{
    ZVPasswordMaker maker;
    for (int tag : {10, 40, 52, 60, 61, 99}) {
        for (int length : {0, -1, -100}) {
            const QString pw = maker.generatePasswordType(tag, length);
            QVERIFY(pw.isEmpty());
            // A length of zero or less gives an empty string that is not null, for plain, hex,
            // pronounceable and unknown tags alike.
            QVERIFY(!pw.isNull());
        }
    }
    // An empty alphabet also yields an empty result, even for a positive length.
    QCOMPARE(maker.generatePasswordFromStringArray(QString(), 40, 10), QString());
}

void TestPasswordMaker::pronounceable_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("length");
    QTest::newRow("60 x 12") << 60 << 12;
    QTest::newRow("61 x 12") << 61 << 12;
    QTest::newRow("60 x 2") << 60 << 2;
    QTest::newRow("61 x 33") << 61 << 33;
}

void TestPasswordMaker::pronounceable()
{
    QFETCH(int, tag);
    QFETCH(int, length);
    ZVPasswordMaker maker;
    bool sawHorI = false;
    for (int i = 0; i < 300; ++i) {
        const QString pw = maker.generatePasswordType(tag, length);
        QCOMPARE(pw.size(), length);
        // Tag 60 must be entirely lower-case and tag 61 entirely upper-case. The text is
        // upper-cased before matching, because the group lists are upper-case.
        QCOMPARE(pw, tag == 60 ? pw.toLower() : pw.toUpper());
        QVERIFY2(isAlternatingGroups(pw.toUpper(), kVowels, kConsonants), qPrintable(pw));
        sawHorI = sawHorI || pw.contains(QLatin1Char('h'), Qt::CaseInsensitive)
            || pw.contains(QLatin1Char('i'), Qt::CaseInsensitive);
    }
    if (length >= 12)
        QVERIFY(sawHorI); // groups such as "CH" and "IO" bring them in
}

void TestPasswordMaker::pronounceableLengthOneIsFirstLetterOfAGroup()
{
    ZVPasswordMaker maker;
    QSet<QChar> firstLetters;
    // A one-character password is the first letter of some group, cut short. The expected set
    // therefore has no H, because every group with an H starts with another letter.
    for (const QString &g : kVowels + kConsonants)
        firstLetters.insert(g.at(0).toLower());
    QSet<QChar> seen;
    // 2000 draws are used so that every possible first letter appears, and seen can be compared
    // for equality, not only containment.
    for (int i = 0; i < 2000; ++i) {
        const QString pw = maker.generatePasswordType(60, 1);
        QCOMPARE(pw.size(), 1);
        QVERIFY(firstLetters.contains(pw.at(0)));
        seen.insert(pw.at(0));
    }
    QCOMPARE(seen, firstLetters);
}

void TestPasswordMaker::helpers()
{
    ZVPasswordMaker maker;
    QCOMPARE(maker.removeCharsFromString(QStringLiteral("aAbBaa"), QStringLiteral("a")), QStringLiteral("AbB"));
    QCOMPARE(maker.removeCharsFromString(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    // Removal is case-sensitive, so a lower-case "o" matches none of the upper-case vowel groups.
    QCOMPARE(maker.removeElementsFromArray(kVowels, QStringLiteral("o")), kVowels); // case-sensitive
    // An element is dropped when it contains any listed character. CH and H both contain H, so
    // only C is left.
    QCOMPARE(maker.removeElementsFromArray({"CH", "C", "H"}, QStringLiteral("HX")), QStringList{"C"});
    // Every draw stays inside a one-character alphabet.
    QCOMPARE(maker.generatePasswordFromStringArray(QStringLiteral("z"), 0, 5), QStringLiteral("zzzzz"));
    // With two-character vowel groups, the output must still be cut to exactly the requested
    // length of 4.
    QCOMPARE(maker.generatePasswordFromArrayOfVowels({"AI"}, {"B"}, 0, 4).size(), 4);
}

void TestPasswordMaker::sharedInstanceFromSeveralThreads()
{
    QList<QThread *> threads;
    QList<ZVPasswordMaker *> seen(8, nullptr);
    QAtomicInt bad = 0;
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own slot of seen and fetches the shared instance itself. It
        // counts wrong-length passwords in an atomic, because QCOMPARE may only be called from the
        // test thread.
        threads.append(QThread::create([t, &seen, &bad] {
            seen[t] = ZVPasswordMaker::sharedPasswordMaker();
            for (int i = 0; i < 200; ++i)
                if (seen[t]->generatePasswordType(40 + (i % 3), 20).size() != 20)
                    bad.fetchAndAddRelaxed(1);
        }));
        threads.last()->start();
    }
    for (QThread *t : threads) {
        // Each thread is waited on before it is deleted, and before seen and bad are read.
        t->wait();
        delete t;
    }
    QCOMPARE(bad.loadRelaxed(), 0);
    // Every thread must have received the same pointer that the test thread now gets.
    for (ZVPasswordMaker *m : seen)
        QCOMPARE(m, ZVPasswordMaker::sharedPasswordMaker());
}

// The test runs without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPasswordMaker)
#include "test_passwordmaker.moc"
