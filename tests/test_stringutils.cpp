/*
 * Qt Test suite that pins down the behaviour of the ZVStringUtils string helpers and the Base64
 * codec by asserting their outputs on fixed inputs. Each slot ending in _data fills a table of
 * named rows, and QtTest then runs the slot of the same name once per row, which reads the columns
 * back with QFETCH. The shared constants kNull and kEmpty let rows tell an absent string apart
 * from an empty one, and many checks compare isNull separately for that reason. The serial checks
 * depend on resetSerialForTesting running first, because the serial counter is shared state.
 * widthOf supplies the pixel widths that the trim-to-fit checks both feed in and verify against.
 */
#include "crypto/Base64.h"
#include "crypto/ZVStringUtils.h"

#include <QtTest>

#include <QFontMetricsF>
#include <QRegularExpression>

namespace {

// Measures rendered width with floating-point metrics, expanding tabs. The same function both
// derives the target width and checks that a result fits, so the two always agree on a font.
qreal widthOf(const QString &text, const QFont &font)
{
    return QFontMetricsF(font).size(Qt::TextExpandTabs, text).width();
}

// A default-constructed QString is null, while kEmpty is empty but not null. QCOMPARE treats the
// two as equal, so tests that care about the difference also compare isNull().
const QString kNull;
const QString kEmpty = QString(QLatin1String(""));

} // namespace

// Slots are run by QtTest in declaration order, and each slot with a _data partner is repeated for
// every row of that table.
class TestStringUtils : public QObject
{
    Q_OBJECT
private slots:
    void uuidTexts();
    void trimString_data();
    void trimString();
    void trimStringToFit_data();
    void trimStringToFit();
    void trimStringToFitKeepsSurrogatePairs();
    void timeTextsAtFixedMoment_data();
    void timeTextsAtFixedMoment();
    void timeRandString();
    void serials();
    void removeInitialSpaces_data();
    void removeInitialSpaces();
    void lateralTrims_data();
    void lateralTrims();
    void stripNewLines_data();
    void stripNewLines();
    void addLeading0_data();
    void addLeading0();
    void stringByRemovingCharacters();

    void base64Data_data();
    void base64Data();
    void base64Texts_data();
    void base64Texts();
    void base64Decoding_data();
    void base64Decoding();
    void base64TextNeedsUtf8();
};

void TestStringUtils::uuidTexts()
{
    // Matches uppercase version-4 UUIDs: the third group must start with 4, and the fourth group
    // must start with 8, 9, A or B.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        // Both generators run 100 times each. That gives 200 strings, and the set must hold all
        // 200, so no value repeats within either generator or across the two.
        for (const QString &u : {ZVStringUtils::createUUIDString(), ZVStringUtils::uniqueUUIDString()}) {
            QVERIFY2(form.match(u).hasMatch(), qPrintable(u));
            seen.insert(u);
        }
    }
    QCOMPARE(seen.size(), 200);
}

void TestStringUtils::trimString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty text") << kEmpty << QStringLiteral("0123456789") << kEmpty;
    // Only ASCII digits are accepted, so letters, the dash, the space and the Arabic-Indic digit
    // are dropped. "a1b2-c3 4" plus that digit becomes "1234".
    QTest::newRow("digits only") << QStringLiteral("a1b2-c3 4\u0665") << QStringLiteral("0123456789")
                                 << QStringLiteral("1234");
    // Matching is case-sensitive and keeps the text order: from "AbBa" only the lowercase b and a
    // survive, giving "ba".
    QTest::newRow("case-sensitive, order kept") << QStringLiteral("AbBa") << QStringLiteral("ab")
                                                << QStringLiteral("ba");
    QTest::newRow("nothing accepted") << QStringLiteral("abc") << kEmpty << kEmpty;
}

void TestStringUtils::trimString()
{
    QFETCH(QString, text);
    QFETCH(QString, accepted);
    QFETCH(QString, expected);
    const QString result = ZVStringUtils::trimString(text, accepted);
    QCOMPARE(result, expected);
    // An empty result must still be a non-null string.
    QVERIFY(!result.isNull());
}

void TestStringUtils::trimStringToFit_data()
{
    // The width given is ceil(fraction x the text's full width) + delta, for each font tried.
    QTest::addColumn<QString>("text");
    // fraction scales the text's measured width, delta is then added in pixels, and shortened says
    // whether the result must differ from the input.
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("shortened");
    const QString longText = QStringLiteral("The quick brown fox jumps over the lazy dog");
    QTest::newRow("fits exactly") << longText << 1.0 << 0 << false;
    QTest::newRow("fits with room") << longText << 1.0 << 100 << false;
    QTest::newRow("half the width") << longText << 0.5 << 0 << true;
    QTest::newRow("one pixel short") << longText << 1.0 << -1 << true;
    // A zero width still keeps the first character followed by two dots, rather than returning
    // only the dots.
    QTest::newRow("zero width keeps one character") << longText << 0.0 << 0 << true;
    // A single "W" given one pixel is still shortened, which yields "W.." even though that is
    // wider than the limit.
    QTest::newRow("one character that does not fit") << QStringLiteral("W") << 0.0 << 1 << true;
    QTest::newRow("negative width") << QStringLiteral("ab") << 0.0 << -5 << true;
    // An empty text comes back unchanged even at zero width.
    QTest::newRow("empty text fits") << kEmpty << 0.0 << 0 << false;
}

void TestStringUtils::trimStringToFit()
{
    QFETCH(QString, text);
    QFETCH(double, fraction);
    QFETCH(int, delta);
    QFETCH(bool, shortened);
    // Each row is checked with the application font and again with an explicitly requested
    // 17-point font, so no expectation rests on one font's metrics.
    for (const QFont &font : {QGuiApplication::font(), QFont(QStringLiteral("DejaVu Sans Mono"), 17)}) {
        // Worked example: a measured width of 250.3 with fraction 0.5 gives ceil(125.15) = 126,
        // and a delta of -1 then makes 125.
        const int width = static_cast<int>(std::ceil(widthOf(text, font) * fraction)) + delta;
        const QString result =
            ZVStringUtils::trimStringToFit(text, width, ZVStringUtils::attributesWithFont(font));
        if (!shortened) {
            QCOMPARE(result, text);
            continue;
        }
        // A shortened result is a prefix of the text followed by two dots, with at least one
        // character kept.
        QVERIFY(result.endsWith(QLatin1String("..")));
        const QString kept = result.chopped(2);
        QVERIFY(text.startsWith(kept));
        QVERIFY(kept.size() >= 1);
        // The fit check is skipped when only one character is kept, because one character is kept
        // even when it overflows.
        if (kept.size() > 1)
            QVERIFY(widthOf(result, font) <= width); // fits, unless down to one character
        // The longest start that fits: one more character would not.
        if (kept.size() < text.size())
            QVERIFY(widthOf(text.left(kept.size() + 1) + QLatin1String(".."), font) > width);
        // Without a font in the attributes, the application's font is used.
        if (font == QGuiApplication::font())
            QCOMPARE(ZVStringUtils::trimStringToFit(text, width, QVariantMap()), result);
    }
}

void TestStringUtils::trimStringToFitKeepsSurrogatePairs()
{
    // Six characters outside the Basic Multilingual Plane, each stored as a two-unit UTF-16
    // surrogate pair.
    const QString text = QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600");
    const QFont font = QGuiApplication::font();
    // Widths step by 3 from 0 up to just below the full width, so every row shortens the text.
    // This call passes a QFont directly rather than an attribute map.
    for (int width = 0; width < static_cast<int>(widthOf(text, font)); width += 3) {
        const QString result = ZVStringUtils::trimStringToFit(text, width, font);
        const QString kept = result.chopped(2);
        // The kept part must be an even number of units ending in a low surrogate, so a pair is
        // never cut in half. It must also hold at least one whole character.
        QVERIFY(kept.size() >= 2);
        QCOMPARE(kept.size() % 2, 0);
        QVERIFY(kept.back().isLowSurrogate());
    }
}

void TestStringUtils::timeTextsAtFixedMoment_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected");
    // The expected format is year, month, day, hour, minute and second, with every field after the
    // year zero-padded to two digits.
    QTest::newRow("two-digit fields padded")
        << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime) << QStringLiteral("20240305070809");
    QTest::newRow("last second of a year")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::LocalTime) << QStringLiteral("19991231235959");
    // The year is not padded: year 987 yields three digits. The two adjacent literals join into
    // one expected string.
    QTest::newRow("year without leading zeros")
        << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), Qt::LocalTime) << QStringLiteral("987010203" "0405");
    // Milliseconds do not appear; 999 ms leaves the string unchanged.
    QTest::newRow("milliseconds ignored")
        << QDateTime(QDate(2030, 10, 20), QTime(10, 20, 30, 999), Qt::LocalTime) << QStringLiteral("20301020102030");
}

void TestStringUtils::timeTextsAtFixedMoment()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    QCOMPARE(ZVStringUtils::uniqueTimeString(moment), expected);
    // The moment is read in local time, whatever its time spec.
    QCOMPARE(ZVStringUtils::uniqueTimeString(moment.toUTC()), expected);
}

void TestStringUtils::timeRandString()
{
    const QDateTime moment(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime);
    for (int i = 0; i < 200; ++i) {
        const QString s = ZVStringUtils::uniqueTimeRandString(moment);
        QVERIFY(s.startsWith(QLatin1String("20240305070809")));
        // Skips the fourteen timestamp digits; the remainder is the random part.
        const QString number = s.mid(14);
        QVERIFY(number.size() >= 5); // zero-padded to five digits at least
        bool ok = false;
        const qint64 n = number.toLongLong(&ok);
        QVERIFY(ok);
        // Bounds the random part and checks that %05lld formatting reproduces it exactly. For
        // example, n = 42 must appear as "00042", with no extra leading zeros and no sign.
        QVERIFY(n >= 1 && n <= 32000000000000LL);
        QCOMPARE(QString::asprintf("%05lld", static_cast<long long>(n)), number);
    }
    // The variant without an argument uses the current time, so only the shape is checked: 14
    // timestamp digits plus at least 5 random digits.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{19,}$")).match(ZVStringUtils::uniqueTimeRandString()).hasMatch());
}

void TestStringUtils::serials()
{
    // Clears the shared serial state so the counts below start from zero, which makes the order of
    // these calls matter.
    ZVStringUtils::resetSerialForTesting();
    // Repeating a key counts up 0, 1, 2. A different key restarts at 0, and returning to "a"
    // afterwards restarts at 0 again, so only the last key is remembered.
    QCOMPARE(ZVStringUtils::getNewSerialForTimeString(QStringLiteral("a")), QStringLiteral("0"));
    QCOMPARE(ZVStringUtils::getNewSerialForTimeString(QStringLiteral("a")), QStringLiteral("1"));
    QCOMPARE(ZVStringUtils::getNewSerialForTimeString(QStringLiteral("a")), QStringLiteral("2"));
    QCOMPARE(ZVStringUtils::getNewSerialForTimeString(QStringLiteral("b")), QStringLiteral("0"));
    QCOMPARE(ZVStringUtils::getNewSerialForTimeString(QStringLiteral("a")), QStringLiteral("0"));

    const QDateTime second(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime);
    // The serial is appended to the time string. A new second starts again at 0, and a repeat of
    // the same second gets 1.
    QCOMPARE(ZVStringUtils::uniqueTimeSerialString(second), QStringLiteral("202403050708090"));
    QCOMPARE(ZVStringUtils::uniqueTimeSerialString(second), QStringLiteral("202403050708091"));
    QCOMPARE(ZVStringUtils::uniqueTimeSerialString(second.addSecs(1)), QStringLiteral("202403050708100"));
}

void TestStringUtils::removeInitialSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Blank-only and empty inputs both give a null string, not an empty one.
    QTest::newRow("spaces and tabs only give nothing") << QStringLiteral(" \t  \t") << kNull;
    QTest::newRow("empty gives nothing") << kEmpty << kNull;
    QTest::newRow("leading blanks") << QStringLiteral(" \t a b ") << QStringLiteral("a b ");
    // Line breaks are not skipped; only the blanks before one are removed.
    QTest::newRow("leading line break stays") << QStringLiteral(" \nx") << QStringLiteral("\nx");
    // The no-break space and the em space count as white space and are skipped.
    QTest::newRow("no-break space is white space") << QStringLiteral("\u00a0\u2003x") << QStringLiteral("x");
}

void TestStringUtils::removeInitialSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString result = ZVStringUtils::removeInitialSpaces(text);
    QCOMPARE(result, expected);
    QCOMPARE(result.isNull(), expected.isNull());
}

void TestStringUtils::lateralTrims_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spaceTrimmed");
    QTest::addColumn<bool>("notEmpty");
    QTest::addColumn<QString>("quoteTrimmed");
    // A null input stays null for space trimming and quote trimming alike, and does not count as
    // not-empty.
    QTest::newRow("absent") << kNull << kNull << false << kNull;
    // Spaces only trim to an empty string, while quote trimming leaves the text untouched.
    QTest::newRow("spaces only") << QStringLiteral("   ") << kEmpty << false << QStringLiteral("   ");
    // Lateral space trimming removes spaces but keeps a tab at the start.
    QTest::newRow("leading tab stays") << QStringLiteral("\t a ") << QStringLiteral("\t a") << true
                                       << QStringLiteral("\t a ");
    QTest::newRow("inner spaces stay") << QStringLiteral("  a b  ") << QStringLiteral("a b") << true
                                       << QStringLiteral("  a b  ");
    // Every leading and trailing double quote is stripped, while the inner quote and the space
    // before it stay: the result is a "b.
    QTest::newRow("quotes") << QStringLiteral("\"\"a \"b\"\"") << QStringLiteral("\"\"a \"b\"\"") << true
                            << QStringLiteral("a \"b");
    // A quotes-only text is not empty after space trimming, yet becomes empty after quote
    // trimming.
    QTest::newRow("quotes only") << QStringLiteral("\"\"\"") << QStringLiteral("\"\"\"") << true << kEmpty;
}

void TestStringUtils::lateralTrims()
{
    QFETCH(QString, text);
    QFETCH(QString, spaceTrimmed);
    QFETCH(bool, notEmpty);
    QFETCH(QString, quoteTrimmed);
    QCOMPARE(ZVStringUtils::trimLateralSpace(text), spaceTrimmed);
    QCOMPARE(ZVStringUtils::trimLateralSpace(text).isNull(), spaceTrimmed.isNull());
    // removeLateralSpace must give the same result as trimLateralSpace on every row.
    QCOMPARE(ZVStringUtils::removeLateralSpace(text), spaceTrimmed);
    QCOMPARE(ZVStringUtils::spaceTrimmedNotEmpy(text), notEmpty);
    QCOMPARE(ZVStringUtils::trimLateralQuote(text), quoteTrimmed);
}

void TestStringUtils::stripNewLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Every CR and LF is removed wherever it sits, whatever the pairing or run length.
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("ab");
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QStringLiteral("ab");
    QTest::newRow("mixed runs") << QStringLiteral("\n\r\n\r\r\rx\n\ny\r") << QStringLiteral("xy");
    // Tab, space and vertical tab are not line breaks and stay.
    QTest::newRow("other white space stays") << QStringLiteral("\ta b\v") << QStringLiteral("\ta b\v");
}

void TestStringUtils::stripNewLines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ZVStringUtils::stripNewLines(text), expected);
}

void TestStringUtils::addLeading0_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("expected");
    // Pads with '0' up to the total length. For example, "42" with a total of 5 gives three zeros
    // plus "42".
    QTest::newRow("padded") << QStringLiteral("42") << qint64(5) << QStringLiteral("00042");
    QTest::newRow("equal length") << QStringLiteral("123") << qint64(3) << QStringLiteral("123");
    // A total below the length never truncates; the text is returned as is.
    QTest::newRow("shorter total") << QStringLiteral("12345") << qint64(2) << QStringLiteral("12345");
    QTest::newRow("negative total") << QStringLiteral("7") << qint64(-4) << QStringLiteral("7");
    // An empty text becomes a run of total zeros.
    QTest::newRow("empty text") << kEmpty << qint64(3) << QStringLiteral("000");
}

void TestStringUtils::addLeading0()
{
    QFETCH(QString, text);
    QFETCH(qint64, total);
    QFETCH(QString, expected);
    QCOMPARE(ZVStringUtils::addLeading0(text, total), expected);
}

void TestStringUtils::stringByRemovingCharacters()
{
    QCOMPARE(ZVStringUtils::stringByRemovingCharacters(QStringLiteral("a-b_c-d"), QStringLiteral("-_")),
             QStringLiteral("abcd"));
    // Removing every character leaves an empty string that is still not null.
    QCOMPARE(ZVStringUtils::stringByRemovingCharacters(QStringLiteral("---"), QStringLiteral("-")), kEmpty);
    QVERIFY(!ZVStringUtils::stringByRemovingCharacters(QStringLiteral("---"), QStringLiteral("-")).isNull());
}

// RFC 4648 section 10 test vectors, and bytes 0..255 as Python's base64.b64encode gives them.
void TestStringUtils::base64Data_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("encoded");
    // Empty input must encode to an empty string and decode back to an empty array.
    QTest::newRow("empty") << QByteArray("") << kEmpty;
    QTest::newRow("f") << QByteArray("f") << QStringLiteral("Zg==");
    QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("Zm8=");
    QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QStringLiteral("Zm9vYg==");
    QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("Zm9vYmE=");
    QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("Zm9vYmFy");
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    // 256 bytes make 86 groups of four characters, 344 in all, with "==" at the end because 256
    // mod 3 is 1. The expected output has no line breaks.
    QTest::newRow("bytes 0..255, one line") << all << QStringLiteral(
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
        "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
        "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
        "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

void TestStringUtils::base64Data()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, encoded);
    QCOMPARE(Base64::base64enc(data), encoded);
    // Both encoder names must agree on every row.
    QCOMPARE(Base64::base64EncodedString(data), encoded);
    QVERIFY(!Base64::base64enc(data).isNull());
    // All four decoder names must round-trip to the same bytes, non-null even for the empty row.
    for (const QByteArray &decoded : {Base64::base64dec(encoded), Base64::dataWithBase64EncodedString(encoded),
                                      Base64::dataFromBase64String(encoded), Base64::dataBase64enc(encoded)}) {
        QCOMPARE(decoded, data);
        QVERIFY(!decoded.isNull());
    }
}

// Answers from Python: base64.b64encode(text.encode('utf-8')).
void TestStringUtils::base64Texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // The text is encoded as UTF-8 before Base64, so each non-ASCII character costs several bytes.
    QTest::newRow("accents") << QStringLiteral("h\u00e9llo w\u00f6rld") << QStringLiteral("aMOpbGxvIHfDtnJsZA==");
    QTest::newRow("CJK") << QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8")
                         << QStringLiteral("5pel5pys6Kqe44Gu44OG44Kt44K544OI");
    QTest::newRow("outside the BMP") << QStringLiteral("emoji \U0001F600 ok") << QStringLiteral("ZW1vamkg8J+YgCBvaw==");
    QTest::newRow("symbols") << QStringLiteral("\u03a9mega\u2248") << QStringLiteral("zqltZWdh4omI");
    // One character becomes two UTF-8 bytes, which gives four output characters with a single "="
    // pad.
    QTest::newRow("latin-1 y diaeresis") << QStringLiteral("\u00ff") << QStringLiteral("w78=");
}

void TestStringUtils::base64Texts()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    // The round trip must hold in both directions.
    QCOMPARE(Base64::encodeText(text), encoded);
    QCOMPARE(Base64::decodeText(encoded), text);
    // The Base64 text itself must be ASCII: a text outside ASCII decodes to nothing.
    QVERIFY(Base64::base64dec(text).isNull());
    QVERIFY(Base64::dataBase64enc(text).isNull());
}

void TestStringUtils::base64Decoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected"); // null: nothing
    // A null input gives a null result.
    QTest::newRow("absent") << kNull << QByteArray();
    // CR, LF, space and tab are skipped anywhere, so the three groups join into seven bytes.
    QTest::newRow("line breaks and blanks skipped") << QStringLiteral("Zm9v\r\nYmFy\n Zg==\t") << QByteArray("foobarf");
    // Missing padding is accepted: six characters are one full quad plus two characters, giving 3
    // + 1 = 4 bytes. The next row's seven characters give 3 + 2 = 5 bytes.
    QTest::newRow("padding left out") << QStringLiteral("Zm9vYg") << QByteArray("foob");
    QTest::newRow("padding left out, one byte") << QStringLiteral("Zm9vYmE") << QByteArray("fooba");
    QTest::newRow("character outside the alphabet") << QStringLiteral("Zm9v*mFy") << QByteArray();
    // Only the standard alphabet is accepted; '-' and '_' are refused.
    QTest::newRow("URL-safe alphabet refused") << QStringLiteral("-_8=") << QByteArray();
    // Padding is valid only at the very end of a complete quad, so pads in the middle, a short
    // quad or three pads are all refused.
    QTest::newRow("padding inside") << QStringLiteral("Zg==Zm8=") << QByteArray();
    QTest::newRow("padding short of a quad") << QStringLiteral("Zm9vYg=") << QByteArray();
    QTest::newRow("three pads") << QStringLiteral("Zm9===") << QByteArray();
    // A trailing group of a single character cannot hold a whole byte, so it is refused.
    QTest::newRow("one character too many") << QStringLiteral("Zm9vY") << QByteArray();
    QTest::newRow("a lone character") << QStringLiteral("Z") << QByteArray();
    QTest::newRow("non-ASCII letter") << QStringLiteral("Zm9v\u00e9") << QByteArray();
    // Blanks only decode to an empty, non-null array, unlike the null result for invalid input.
    QTest::newRow("blanks only") << QStringLiteral(" \n") << QByteArray("");
}

void TestStringUtils::base64Decoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    const QByteArray decoded = Base64::base64dec(text);
    QCOMPARE(decoded, expected);
    QCOMPARE(decoded.isNull(), expected.isNull());
    // The two decoder names must agree on every row, including the null results.
    QCOMPARE(Base64::dataBase64enc(text), Base64::dataWithBase64EncodedString(text));
}

void TestStringUtils::base64TextNeedsUtf8()
{
    // The decoded bytes must be valid UTF-8, otherwise the result is null.
    QVERIFY(Base64::decodeText(QStringLiteral("//4=")).isNull()); // bytes ff fe
    // UTF-8 cannot encode a lone surrogate, so this also gives null.
    QVERIFY(Base64::decodeText(QStringLiteral("7aCA")).isNull()); // an encoded lone surrogate
    // Empty Base64 decodes to an empty, non-null text, while a null text encodes to null.
    QCOMPARE(Base64::decodeText(kEmpty), kEmpty);
    QVERIFY(!Base64::decodeText(kEmpty).isNull());
    QVERIFY(Base64::encodeText(kNull).isNull());
}

// QTEST_MAIN supplies main() and the application object that the font and metrics calls need. The
// moc include is required because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestStringUtils)
#include "test_stringutils.moc"
