// The value transformers: forward and reverse answers with their number kinds, class-level answers, the
// registry by name, date tags, bookmarks, images and archived text.
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "crypto/ZVBookmark.h"
#include "ui_support/ValueTransformer.h"
#include "ui_support/ValueTransformers.h"

// Registering the shared transformer pointer as a meta-type lets the QTest data columns declared
// with addColumn<TP> hold it.
Q_DECLARE_METATYPE(std::shared_ptr<ValueTransformer>)

namespace {

using TP = std::shared_ptr<ValueTransformer>;

// Builds a transformer of any concrete class and returns it as the base shared pointer, so rows
// for different transformer classes fit one column type.
template <typename T, typename... Args>
TP make(Args &&...args)
{
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// A default-constructed, invalid QVariant that stands for "no result"; sameValue checks it by
// validity, not by value.
const QVariant nil;

// These builders fix the exact variant kind of each expected value, because sameValue compares
// kinds: f(7.5f) holds a float and would not match a double 7.5.
QVariant i(int v) { return QVariant(v); }
QVariant b(bool v) { return QVariant(v); }
QVariant f(float v) { return QVariant(v); }
QVariant s(const char *v) { return QVariant(QString::fromUtf8(v)); }

// Same nil-ness, same kind, same value.
bool sameValue(const QVariant &got, const QVariant &expected, QString *why)
{
    // When nil is expected, any valid result fails, and the reason text shows what actually came
    // back.
    if (!expected.isValid()) {
        if (got.isValid()) {
            *why = QStringLiteral("expected nil, got %1").arg(QString::fromUtf8(QDebug::toString(got).toUtf8()));
            return false;
        }
        return true;
    }
    // Kinds are compared before values, so a result of the wrong kind fails even where QVariant
    // equality would accept it, such as int 1 against bool true.
    if (got.metaType() != expected.metaType()) {
        *why = QStringLiteral("kind %1, expected %2")
                   .arg(QString::fromLatin1(got.metaType().name() ? got.metaType().name() : "nil"),
                        QString::fromLatin1(expected.metaType().name()));
        return false;
    }
    // QVariant equality treats a null QString and an empty one as equal, so this separate check
    // makes rows such as "date tags nil gives empty text" insist on non-null empty text.
    if (got.metaType().id() == QMetaType::QString && got.toString().isNull() != expected.toString().isNull()) {
        *why = QStringLiteral("null/empty text differs");
        return false;
    }
    if (got != expected) {
        *why = QStringLiteral("value %1, expected %2").arg(QDebug::toString(got), QDebug::toString(expected));
        return false;
    }
    return true;
}

} // namespace

// Each *_data slot feeds named rows to the slot of the same name without the suffix; the other
// slots run on their own.
class TestTransformers : public QObject
{
    Q_OBJECT

private slots:
    void forward_data();
    void forward();
    void reverse_data();
    void reverse();
    void classAnswers_data();
    void classAnswers();
    void registry();
    void numberReading();

    void dateTags();
    void bookmarks();
    void images();
    void archivedText();
};

void TestTransformers::forward_data()
{
    // The columns are the transformer, the value passed to transformedValue and the exact value
    // and kind expected back.
    QTest::addColumn<TP>("t");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("expected");

    auto row = [](const char *name, TP t, QVariant in, QVariant out) {
        QTest::newRow(name) << t << in << out;
    };
    // The equality family answers int 1 or 0 and passes nil through as nil, reading the input as a
    // 16-bit number first.
    const TP is3 = make<ZVValueIsEqualToRef>(3);
    row("valueIs3 3", is3, i(3), i(1));
    row("valueIs3 4", is3, i(4), i(0));
    row("valueIs3 nil", is3, nil, nil);
    // 3.9 is truncated to 3 before comparing, so it matches.
    row("valueIs3 float 3.9 truncates", is3, QVariant(3.9), i(1));
    // 65539 is 65536 + 3, and its low 16 bits read as 3, so it matches.
    row("valueIs3 qulonglong", is3, QVariant(qulonglong(65539)), i(1));
    row("valueIs3 text", is3, s("3"), i(1));
    row("ZV1IfEqualToRef same as valueIs3", make<ZV1IfEqualToRef>(3), i(3), i(1));
    row("ZV1IfEqualToRef nil", make<ZV1IfEqualToRef>(3), nil, nil);
    // The low 16 bits of 65536 are all zero, so it compares equal to 0.
    row("valueIs0 65536 counts as 0", make<ZVValueIsEqualToRef>(0), i(65536), i(1));
    row("valueIs0 -0.5", make<ZVValueIsEqualToRef>(0), QVariant(-0.5), i(1));
    row("ZVValueIs0 65536", make<ZVValueIs0>(), i(65536), i(1));
    row("ZVValueIs9 9", make<ZVValueIs9>(), i(9), i(1));
    row("ZVValueIs5 4", make<ZVValueIs5>(), i(4), i(0));
    // 32768 read as a signed 16-bit number is -32768; numberReading checks the same reading.
    row("32768 counts as -32768", make<ZVValueIsEqualToRef>(-32768), i(32768), i(1));
    // The input reads as -32768 or as another short value, so a reference outside the short range
    // is never matched and the answer is 0.
    row("reference 32768 never equal", make<ZVValueIsEqualToRef>(32768), i(32768), i(0));
    row("reference 40000 never equal", make<ZVValueIsEqualToRef>(40000), i(40000), i(0));
    // Without an argument the reference is 0.
    row("plain init compares with 0", make<ZVValueIsEqualToRef>(), i(0), i(1));
    const TP not0 = make<ZVValueNotEqualToRef>(0);
    // 65536 reads as 0, so "not equal to 0" answers 0.
    row("valueNot0 65536", not0, i(65536), i(0));
    row("valueNot0 1", not0, i(1), i(1));
    row("valueNot0 nil", not0, nil, nil);
    const TP gt0 = make<ZVValueIsGreaterOfRef>(0);
    row("greater -1", gt0, i(-1), i(0));
    row("greater 0", gt0, i(0), i(0));
    row("greater 1", gt0, i(1), i(1));
    // 32768 reads as -32768, which is not greater than 0.
    row("greater 32768 is negative", gt0, i(32768), i(0));
    row("greater nil", gt0, nil, nil);
    const TP lt0 = make<ZVValueIsSmallerOfRef>(0);
    row("smaller -1", lt0, i(-1), i(1));
    row("smaller 0", lt0, i(0), i(0));
    row("smaller nil", lt0, nil, nil);

    // ZV1IfNot0 reads 32 bits instead of 16: 65536 is nonzero, while 2^32 has zero low bits.
    // Unlike the equality family, it turns nil into int 0.
    const TP not0b = make<ZV1IfNot0>();
    row("ZV1IfNot0 65536 reads 32 bits", not0b, i(65536), i(1));
    row("ZV1IfNot0 2^32 low bits 0", not0b, QVariant(qlonglong(1) << 32), i(0));
    row("ZV1IfNot0 0", not0b, i(0), i(0));
    row("ZV1IfNot0 nil gives int 0", not0b, nil, i(0));

    // Collections with two or more elements give 1, while empty or one-element collections give 0.
    // A string is not treated as a collection.
    const TP arr = make<ZVOneIfOneInArray>();
    row("array nil", arr, nil, i(0));
    row("array empty", arr, QVariant(QVariantList{}), i(0));
    row("array one", arr, QVariant(QVariantList{1}), i(0));
    row("array two", arr, QVariant(QVariantList{1, 2}), i(1));
    row("string list two", arr, QVariant(QStringList{"a", "b"}), i(1));
    row("text is no collection", arr, s("abc"), i(0));

    // These give bool results, and nil counts as 0, so the negated form answers true for nil.
    const TP i2b = make<ZVIntToBool>();
    row("IntToBool 5", i2b, i(5), b(true));
    row("IntToBool 0", i2b, i(0), b(false));
    row("IntToBool nil", i2b, nil, b(false));
    const TP ni2b = make<ZVNegateIntToBool>();
    row("NegateIntToBool 5", ni2b, i(5), b(false));
    row("NegateIntToBool 0", ni2b, i(0), b(true));
    row("NegateIntToBool nil", ni2b, nil, b(true));
    // Bools and numbers both become int 1 or 0; any nonzero number, such as 2, gives 1.
    const TP nb = make<ZVNumberBoolToNumberNum>();
    row("BoolToNum YES", nb, b(true), i(1));
    row("BoolToNum NO", nb, b(false), i(0));
    row("BoolToNum 2", nb, i(2), i(1));
    row("BoolToNum nil", nb, nil, i(0));

    // The input is ignored and the stored text comes back. With no stored text the answer is nil,
    // and stored empty text comes back as non-null empty text.
    row("ReturnInitStr any", make<ZVReturnInitStr>(QString("abc")), i(5), s("abc"));
    row("ReturnInitStr nil", make<ZVReturnInitStr>(QString("abc")), nil, s("abc"));
    row("ReturnInitStr empty text", make<ZVReturnInitStr>(QString("")), nil, s(""));
    row("ReturnInitStr without reference", make<ZVReturnInitStr>(), s("x"), nil);

    // The product is a float: 3 × 2.5 gives 7.5f.
    const TP mul = make<ZVValueMultipliedBy>(QVariant(2.5));
    row("multiplied 3", mul, i(3), f(7.5f));
    row("multiplied nil", mul, nil, nil);
    // The product is taken in single precision, so the expected value is the float product 3.0f *
    // 0.1f and not the double 0.3.
    row("multiplied single precision", make<ZVValueMultipliedBy>(QVariant(0.1)), QVariant(3.0),
        f(3.0f * 0.1f));
    // With no reference the factor is 0, so the result is float 0 rather than nil.
    row("multiplied without reference", make<ZVValueMultipliedBy>(), i(3), f(0.0f));

    // Font sizes map to int heights; negative sizes truncate toward zero, a fractional size is
    // accepted, and nil stays nil.
    const TP h = make<ZVHeightForFontSize>();
    row("height 12", h, i(12), i(18));
    row("height 13", h, i(13), i(20));
    row("height 10", h, i(10), i(16));
    row("height 0", h, i(0), i(2));
    row("height 11", h, i(11), i(17));
    row("height -2 truncates toward zero", h, i(-2), i(0));
    row("height 12.5", h, f(12.5f), i(19));
    row("height nil", h, nil, nil);

    // The match is exact and case-sensitive. Non-text input gives false and nil gives nil. With no
    // reference even empty text gives false.
    const TP eqs = make<ZVValueIsEqualToStr>(QString("abc"));
    row("EqualToStr same", eqs, s("abc"), b(true));
    row("EqualToStr other", eqs, s("abd"), b(false));
    row("EqualToStr case", eqs, s("ABC"), b(false));
    row("EqualToStr number", eqs, i(5), b(false));
    row("EqualToStr nil", eqs, nil, nil);
    row("EqualToStr empty reference", make<ZVValueIsEqualToStr>(QString("")), s(""), b(true));
    row("EqualToStr without reference", make<ZVValueIsEqualToStr>(), s(""), b(false));

    // The reference mixes a number and a text. Number 1 matches both 1 and 1.0, but the text "1"
    // does not match the number.
    const QVariantList ref{1, QString("a")};
    row("InSet 1", make<ZVValueIsInSet>(ref), i(1), b(true));
    row("InSet 1.0", make<ZVValueIsInSet>(ref), QVariant(1.0), b(true));
    row("InSet text 1 is not number 1", make<ZVValueIsInSet>(ref), s("1"), b(false));
    row("InSet a", make<ZVValueIsInSet>(ref), s("a"), b(true));
    row("InSet nil", make<ZVValueIsInSet>(ref), nil, nil);
    row("InSet without reference", make<ZVValueIsInSet>(), i(1), b(false));
    row("InArray a", make<ZVValueIsInArray>(ref), s("a"), b(true));
    row("InArray b", make<ZVValueIsInArray>(ref), s("b"), b(false));
    row("InArray nil", make<ZVValueIsInArray>(ref), nil, nil);
    row("InArray without reference", make<ZVValueIsInArray>(), s("a"), b(false));

    // Only spaces count as blank here: a tab is treated as content. Nil counts as empty.
    const TP empty = make<ZVEmptyTrimmedString>();
    const TP filled = make<ZVFilledTrimmedString>();
    row("empty three spaces", empty, s("   "), b(true));
    row("empty tab", empty, s("\t"), b(false));
    row("empty letter between spaces", empty, s(" a "), b(false));
    row("empty nothing", empty, s(""), b(true));
    row("empty nil", empty, nil, b(true));
    row("filled three spaces", filled, s("   "), b(false));
    row("filled tab", filled, s("\t"), b(true));
    row("filled letter between spaces", filled, s(" a "), b(true));
    row("filled nil", filled, nil, b(false));

    // These rows cover only nil and damaged input; the later slots test real dates, bookmarks,
    // images and archives.
    row("date tags nil gives empty text", make<ZVDateTagElaborated>(), nil, s(""));
    row("date tags plain text", make<ZVDateTagElaborated>(), s("no tags <here>"), s("no tags <here>"));
    row("b2p nil gives empty text", make<ZVPathFromBookmark>(), nil, s(""));
    // A null QByteArray gives empty text, while non-null empty data is treated as data that fails
    // to resolve and gives nil.
    row("b2p absent data gives empty text", make<ZVPathFromBookmark>(), QVariant(QByteArray()), s(""));
    row("b2p empty data gives nil", make<ZVPathFromBookmark>(), QVariant(QByteArray("")), nil);
    row("b2p damaged data gives nil", make<ZVPathFromBookmark>(), QVariant(QByteArray("bplist00xx")), nil);
    row("b2n nil gives empty text", make<ZVNameFromBookmark>(), nil, s(""));
    row("b2n damaged data gives nil", make<ZVNameFromBookmark>(), QVariant(QByteArray("\x01\x02", 2)), nil);
    // Nil gives a null QImage, still of image kind, while bytes that cannot be decoded give nil.
    row("image nil gives empty image", make<ZVImgData>(), nil, QVariant(QImage()));
    row("image undecodable gives nil", make<ZVImgData>(), QVariant(QByteArray("not an image")), nil);
    row("archived text nil", make<ZVUnarchivieFromDataToText>(), nil, nil);
    row("archived text garbage", make<ZVUnarchivieFromDataToText>(), QVariant(QByteArray("xyz")), nil);
}

void TestTransformers::forward()
{
    QFETCH(TP, t);
    QFETCH(QVariant, input);
    QFETCH(QVariant, expected);
    QString why;
    // On failure, the reason filled in by sameValue becomes the test message.
    QVERIFY2(sameValue(t->transformedValue(input), expected, &why), qPrintable(why));
}

void TestTransformers::reverse_data()
{
    QTest::addColumn<TP>("t");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char *name, TP t, QVariant in, QVariant out) {
        QTest::newRow(name) << t << in << out;
    };
    const TP is3 = make<ZVValueIsEqualToRef>(3);
    // Reversing an equality transformer turns true, or int 1, back into the reference; false and
    // nil give nil.
    row("valueIs3 YES", is3, b(true), i(3));
    row("valueIs3 int 1", is3, i(1), i(3));
    row("valueIs3 NO", is3, b(false), nil);
    row("valueIs3 nil", is3, nil, nil);
    row("ZVValueIs7 YES", make<ZVValueIs7>(), b(true), i(7));
    row("IntToBool YES", make<ZVIntToBool>(), b(true), i(1));
    row("IntToBool NO", make<ZVIntToBool>(), b(false), i(0));
    row("IntToBool nil", make<ZVIntToBool>(), nil, i(0));
    row("NegateIntToBool YES", make<ZVNegateIntToBool>(), b(true), i(0));
    row("NegateIntToBool nil", make<ZVNegateIntToBool>(), nil, i(1));
    // Reversing ZVOneIfOneInArray gives an empty list for every input in these rows.
    row("array anything", make<ZVOneIfOneInArray>(), i(5), QVariant(QVariantList{}));
    row("array nil", make<ZVOneIfOneInArray>(), nil, QVariant(QVariantList{}));
    // The reverse reads 64 bits, so 2^32 is true, whereas ZV1IfNot0's forward reading of 32 bits
    // sees 0.
    row("NumToBool 2^32 reads 64 bits", make<ZVNumberBoolToNumberNum>(), QVariant(qlonglong(1) << 32), b(true));
    row("NumToBool 0", make<ZVNumberBoolToNumberNum>(), i(0), b(false));
    row("NumToBool nil", make<ZVNumberBoolToNumberNum>(), nil, b(false));
    row("image nil", make<ZVImgData>(), nil, nil);
    row("image empty", make<ZVImgData>(), QVariant(QImage()), nil);
    // A transformer that does not allow reversing answers nil.
    row("not reversible", make<ZV1IfEqualToRef>(3), b(true), nil);
}

void TestTransformers::reverse()
{
    QFETCH(TP, t);
    QFETCH(QVariant, input);
    QFETCH(QVariant, expected);
    QString why;
    QVERIFY2(sameValue(t->reverseTransformedValue(input), expected, &why), qPrintable(why));
}

void TestTransformers::classAnswers_data()
{
    // Each row names a registered class with its expected reversibility and its value class,
    // stored as an int.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reversible");
    QTest::addColumn<int>("valueClass");
    using VC = ValueTransformer::ValueClass;
    // Classes not in either list, apart from ZVImgData, are expected to report the Number class.
    const QStringList reversible{"ZVImgData", "ZVIntToBool", "ZVNegateIntToBool", "ZVOneIfOneInArray",
                                 "ZVNumberBoolToNumberNum", "ZVValueIsEqualToRef"};
    const QStringList strings{"ZVDateTagElaborated", "ZVPathFromBookmark", "ZVNameFromBookmark",
                              "ZVReturnInitStr", "ZVUnarchivieFromDataToText"};
    QStringList all{"ZVDateTagElaborated", "ZVImgData", "ZVIntToBool", "ZVNegateIntToBool",
                    "ZVOneIfOneInArray", "ZVPathFromBookmark", "ZVNameFromBookmark", "ZV1IfNot0",
                    "ZVNumberBoolToNumberNum", "ZV1IfEqualToRef", "ZVValueIsEqualToRef"};
    // This adds the ten digit classes ZVValueIs0 to ZVValueIs9.
    for (int d = 0; d <= 9; ++d) {
        all << QStringLiteral("ZVValueIs%1").arg(d);
    }
    all << QStringList{"ZVValueIsGreaterOfRef", "ZVValueIsSmallerOfRef", "ZVReturnInitStr",
                       "ZVValueNotEqualToRef", "ZVValueMultipliedBy", "ZVHeightForFontSize",
                       "ZVValueIsEqualToStr", "ZVUnarchivieFromDataToText", "ZVValueIsInSet",
                       "ZVValueIsInArray", "ZVEmptyTrimmedString", "ZVFilledTrimmedString"};
    // 11 + 10 + 12 names; the count guards against an accidental edit of the list.
    QCOMPARE(all.size(), 33);
    QStringList known = ValueTransformer::transformerClassNames();
    known.sort();
    QStringList sortedAll = all;
    sortedAll.sort();
    // Both lists are sorted, so order does not matter, but the registered set must match exactly.
    QCOMPARE(known, sortedAll);
    for (const QString &n : all) {
        // "ZVValueIs" has 9 characters, so size 10 picks only the digit classes and not
        // ZVValueIsEqualToRef or the others. The digit classes are reversible like their base
        // class.
        const bool rev = reversible.contains(n) || (n.startsWith("ZVValueIs") && n.size() == 10);
        const VC vc = n == "ZVImgData" ? VC::Image : strings.contains(n) ? VC::String : VC::Number;
        QTest::newRow(qPrintable(n)) << n << rev << int(vc);
    }
}

void TestTransformers::classAnswers()
{
    QFETCH(QString, name);
    QFETCH(bool, reversible);
    QFETCH(int, valueClass);
    // Each instance is built from its class name alone and must report that same name back.
    const auto t = ValueTransformer::createWithClassName(name);
    QVERIFY(t);
    QCOMPARE(t->className(), name);
    QCOMPARE(t->allowsReverseTransformation(), reversible);
    QCOMPARE(int(t->transformedValueClass()), valueClass);
    // Each digit class is expected to be a ZVValueIsEqualToRef whose reference is its digit; for
    // example, "ZVValueIs7" gives 7.
    if (name.startsWith("ZVValueIs") && name.size() == 10) {
        auto *eq = dynamic_cast<ZVValueIsEqualToRef *>(t.get());
        QVERIFY(eq);
        QCOMPARE(eq->myRefValue(), name.right(1).toInt());
    }
}

void TestTransformers::registry()
{
    // Both registration calls store a transformer under a name that valueTransformerForName can
    // then look up.
    ValueTransformer::setValueTransformer(new ZVValueIsEqualToRef(3), "valueIs3");
    ValueTransformer::setValueTransformerForName(new ZVValueNotEqualToRef(0), "valueNot0");
    ValueTransformer *is3 = ValueTransformer::valueTransformerForName("valueIs3");
    QVERIFY(is3);
    QCOMPARE(is3->transformedValue(3), QVariant(1));
    // 65536 reads as 0, so "not equal to 0" answers 0.
    QCOMPARE(ValueTransformer::valueTransformerForName("valueNot0")->transformedValue(65536), QVariant(0));
    QVERIFY(!ValueTransformer::valueTransformerForName("noSuchName"));

    // Registering again replaces; the replaced object stays usable for whoever still holds it.
    ValueTransformer::setValueTransformer(new ZVValueIsEqualToRef(4), "valueIs3");
    QCOMPARE(ValueTransformer::valueTransformerForName("valueIs3")->transformedValue(4), QVariant(1));
    // The old pointer still compares against 3, not 4.
    QCOMPARE(is3->transformedValue(3), QVariant(1));
    // One object under two names.
    ValueTransformer::setValueTransformer(is3, "again");
    QCOMPARE(ValueTransformer::valueTransformerForName("again"), is3);

    // A class name that nobody registered gives a plain instance of that class, once.
    ValueTransformer *byClass = ValueTransformer::valueTransformerForName("ZVIntToBool");
    // A lookup by an unregistered class name creates an instance of that class.
    QVERIFY(byClass);
    QCOMPARE(byClass->className(), QString("ZVIntToBool"));
    // A second lookup returns the same pointer, and the name then shows up in the list of
    // registered names.
    QCOMPARE(ValueTransformer::valueTransformerForName("ZVIntToBool"), byClass);
    QVERIFY(ValueTransformer::valueTransformerNames().contains("ZVIntToBool"));

    // Registering nullptr removes the name.
    ValueTransformer::setValueTransformer(nullptr, "again");
    QVERIFY(!ValueTransformer::valueTransformerForName("again"));
}

void TestTransformers::numberReading()
{
    using namespace TransformerValues;
    // shortValue keeps the low 16 bits as a signed number: 32768 gives -32768, and -65537 has low
    // bits 0xFFFF, giving -1. Doubles are truncated toward zero, so -2.7 gives -2.
    QCOMPARE(shortValue(QVariant(32768)), qint16(-32768));
    QCOMPARE(shortValue(QVariant(-65537)), qint16(-1));
    QCOMPARE(shortValue(QVariant(-2.7)), qint16(-2));
    // intValue keeps the low 32 bits, so 0x1'0000'0005 gives 5.
    QCOMPARE(intValue(QVariant(qlonglong(0x1'0000'0005))), 5);
    QCOMPARE(intValue(QVariant(1e30)), -1); // saturated to 64 bits, then the low 32 bits
    QCOMPARE(intValue(QVariant(std::nan(""))), 0);
    // Text is read past leading spaces and a sign, stopping at the first character that is not a
    // digit.
    QCOMPARE(intValue(QVariant(QString("  -12abc"))), -12);
    // Float reading accepts an exponent and ignores trailing junk: "2.5e1x" gives 25.
    QCOMPARE(floatValue(QVariant(QString("2.5e1x"))), 25.0f);
    // Text that reads as "yes" or as a nonzero number is true, while "no" and "000" are false. The
    // double 0.5 is true because it is nonzero.
    QVERIFY(boolValue(QVariant(QString("  yes"))));
    QVERIFY(boolValue(QVariant(QString("007"))));
    QVERIFY(!boolValue(QVariant(QString("no"))));
    QVERIFY(!boolValue(QVariant(QString("000"))));
    QVERIFY(boolValue(QVariant(0.5)));
    // A null string counts as nil; an empty one does not.
    QVERIFY(isNil(QVariant(QString())));
    QVERIFY(!isNil(QVariant(QString(""))));
    // true equals 1, but a number never equals text. The unsigned maximum and -1 share bits but
    // are not equal.
    QVERIFY(isEqual(QVariant(true), QVariant(1)));
    QVERIFY(!isEqual(QVariant(1), QVariant(QString("1"))));
    QVERIFY(!isEqual(QVariant(qulonglong(~0ull)), QVariant(qlonglong(-1))));
}

void TestTransformers::dateTags()
{
    // A fixed moment with single-digit fields shows the zero padding in each tag.
    const QDateTime moment(QDate(2007, 3, 5), QTime(9, 4, 8));
    // yy is the two-digit year, YY the four-digit year, then month, day, 24-hour hour, minutes and
    // seconds, each padded to two digits.
    QCOMPARE(ZVDateTagElaborated::elaborate("<yy>|<YY>|<mm>|<dd>|<hh>|<ii>|<ss>", moment),
             QString("07|2007|03|05|09|04|08"));
    // Tags are matched exactly and case-sensitively. Every occurrence is replaced, and unknown or
    // miscased tags are left as written.
    QCOMPARE(ZVDateTagElaborated::elaborate("a<yy>b<yy>c <Yy><yY><HH><MM> <xx> <YYYY>", moment),
             QString("a07b07c <Yy><yY><HH><MM> <xx> <YYYY>"));
    // Only the inner tag is replaced; the surrounding brackets stay.
    QCOMPARE(ZVDateTagElaborated::elaborate("<<YY>>", moment), QString("<2007>"));
    QCOMPARE(ZVDateTagElaborated::elaborate("<yy>", QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59))),
             QString("00"));
    // Midnight gives "00", so the hour tag uses a 24-hour clock.
    QCOMPARE(ZVDateTagElaborated::elaborate("<hh><ii><ss>", QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0))),
             QString("000000"));

    // The live conversion reads the clock once: all tags agree with one moment.
    ZVDateTagElaborated t;
    const QDateTime before = QDateTime::currentDateTime();
    const QString out = t.transformedValue(QString("<YY>-<mm>-<dd> <hh>:<ii>:<ss>")).toString();
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime parsed = QDateTime::fromString(out, "yyyy-MM-dd HH:mm:ss");
    QVERIFY2(parsed.isValid(), qPrintable(out));
    // The output only has whole seconds, so the lower bound is rounded down to the second before
    // comparing.
    QVERIFY(parsed >= before.addMSecs(-before.time().msec()) && parsed <= after);
}

void TestTransformers::bookmarks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath("first name.txt");
    QFile file(original);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The bookmark is made while the file still has its first name.
    const QByteArray bookmark = ZVBookmark::bookmarkForURL_RO(QUrl::fromLocalFile(original));
    QVERIFY(!bookmark.isEmpty());

    // The transformers are registered by name and used through the registry, as the application
    // would use them.
    ValueTransformer::setValueTransformer(new ZVPathFromBookmark, "b2p");
    ValueTransformer::setValueTransformer(new ZVNameFromBookmark, "b2n");
    ValueTransformer *b2p = ValueTransformer::valueTransformerForName("b2p");
    ValueTransformer *b2n = ValueTransformer::valueTransformerForName("b2n");
    QCOMPARE(b2p->transformedValue(bookmark), QVariant(original));
    QCOMPARE(b2n->transformedValue(bookmark), QVariant(QString("first name.txt")));

    // Renamed in place: the new path and name, resolved afresh on every call.
    const QString renamed = dir.filePath("second.txt");
    // After the rename the same bookmark bytes must resolve to the new path and name.
    QVERIFY(QFile::rename(original, renamed));
    QCOMPARE(b2p->transformedValue(bookmark), QVariant(renamed));
    QCOMPARE(b2n->transformedValue(bookmark), QVariant(QString("second.txt")));

    QVERIFY(QFile::remove(renamed));
    // Once the file is gone, both transformers answer nil.
    QVERIFY(!b2p->transformedValue(bookmark).isValid());
    QVERIFY(!b2n->transformedValue(bookmark).isValid());
}

void TestTransformers::images()
{
    // The image is transparent except for one opaque red pixel and one blue pixel at half alpha.
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    source.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    source.setPixelColor(2, 1, QColor(0, 0, 255, 128));
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // The PNG is encoded in memory to serve as the forward input.
    QVERIFY(source.save(&buffer, "PNG"));

    ZVImgData t;
    const QVariant image = t.transformedValue(png);
    QCOMPARE(image.metaType().id(), int(QMetaType::QImage));
    QCOMPARE(image.value<QImage>().size(), QSize(3, 2));
    QCOMPARE(image.value<QImage>().pixelColor(0, 0), QColor(255, 0, 0, 255));

    // The reverse turns the image into TIFF bytes.
    const QVariant tiff = t.reverseTransformedValue(image);
    QCOMPARE(tiff.metaType().id(), int(QMetaType::QByteArray));

    // Read the TIFF with an independent reader (Python, no imaging library): header, tags, pixels.
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON", "python3");
    // The script checks the little-endian header and reads the first directory, following offsets
    // for values longer than 4 bytes. It asserts 8-bit samples, no compression, RGB, chunky layout
    // and a single strip of w*h*spp bytes. It then prints the size, the samples per pixel, tag 338
    // and three pixels.
    const char *script = R"PY(
import struct, sys
d = sys.stdin.buffer.read()
assert d[:4] == b'II*\x00', d[:4]
(ifd,) = struct.unpack_from('<I', d, 4)
(n,) = struct.unpack_from('<H', d, ifd)
tags = {}
sizes = {3: 2, 4: 4, 5: 8}
for k in range(n):
    tag, typ, cnt, val = struct.unpack_from('<HHII', d, ifd + 2 + 12 * k)
    if typ == 3 and cnt == 1:
        val = val & 0xFFFF
    if sizes[typ] * cnt > 4:
        fmt = {3: 'H', 4: 'I', 5: 'II'}[typ]
        val = list(struct.unpack_from('<' + fmt * cnt, d, val))
    tags[tag] = val
w, h, spp = tags[256], tags[257], tags[277]
assert tags[258] == [8] * spp and tags[259] == 1 and tags[262] == 2 and tags[284] == 1
assert tags[279] == w * h * spp
off = tags[273]
px = lambda x, y: list(d[off + (y * w + x) * spp: off + (y * w + x + 1) * spp])
print(w, h, spp, tags.get(338), px(0, 0), px(2, 1), px(1, 0))
)PY";
    QProcess proc;
    // The script is passed with -c, and the TIFF bytes go in through stdin.
    proc.start(python, {"-c", QString::fromUtf8(script)});
    if (!proc.waitForStarted()) {
        QSKIP("python3 not available");
    }
    proc.write(tiff.toByteArray());
    // Closing the write channel ends stdin, so the script's read returns.
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished());
    // A failed assertion in the script gives a nonzero exit code.
    QCOMPARE(proc.exitCode(), 0);
    // Premultiplied (associated) alpha: 0,0,255 at alpha 128 is stored as 0,0,128,128.
    QCOMPARE(QString::fromUtf8(proc.readAllStandardOutput()).trimmed(),
             QString("3 2 4 1 [255, 0, 0, 255] [0, 0, 128, 128] [0, 0, 0, 0]"));

    // An opaque image is written as RGB.
    QImage opaque(1, 1, QImage::Format_RGB32);
    opaque.fill(QColor(1, 2, 3));
    // tiffRepresentation is called directly, without going through a transformer.
    const QByteArray rgb = ZVImgData::tiffRepresentation(opaque);
    proc.start(python, {"-c", QString::fromUtf8(script)});
    QVERIFY(proc.waitForStarted());
    proc.write(rgb);
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished());
    // Three samples and no tag 338 mean RGB. The other two pixel reads fall outside a 1×1 image,
    // so only the first 20 characters, up to the first pixel, are compared.
    QCOMPARE(QString::fromUtf8(proc.readAllStandardOutput()).trimmed().left(20),
             QString("1 1 3 None [1, 2, 3]"));
}

void TestTransformers::archivedText()
{
    // The fixture directory comes from the environment, and the test is skipped when it is unset
    // or the archive is missing.
    const QString fixtures = qEnvironmentVariable("OMBRELOCK_FIXTURES");
    QFile file(fixtures + "/keyed-archives/scf__NSMutableAttributedString.archive");
    if (fixtures.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        QSKIP("shared fixtures not found");
    }
    ZVUnarchivieFromDataToText t;
    // A keyed archive of an attributed string gives back its plain characters.
    QCOMPARE(t.transformedValue(file.readAll()), QVariant(QString("0123456789")));

    // Once the first fixture was found, a missing second one is a failure rather than a skip.
    QFile dict(fixtures + "/keyed-archives/nskeyedarchiver-go__dict.bin");
    QVERIFY(dict.open(QIODevice::ReadOnly));
    QVERIFY(!t.transformedValue(dict.readAll()).isValid()); // an archive, but not of a text
}

// QTEST_MAIN supplies main. The class is declared in this .cpp file with Q_OBJECT, so its moc
// output must be included here.
QTEST_MAIN(TestTransformers)
#include "test_transformers.moc"
