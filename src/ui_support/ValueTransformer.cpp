/*
 * Keeps a process-wide, mutex-guarded registry of value transformers by name, and reads loosely
 * typed QVariant values as numbers, truths, counts and equality. A lookup tries the registered
 * names first. A name not found there is taken as a class name in the factory table, and the
 * object made is kept under that name, so later lookups answer the same object. The registry owns
 * every object for the whole process. The readers pass values through one number reading that
 * keeps integers, unsigned integers and reals apart until a caller narrows them.
 */
#include "ui_support/ValueTransformer.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "ui_support/ValueTransformers.h"

ValueTransformer::~ValueTransformer() = default;

QVariant ValueTransformer::reverseTransformedValue(const QVariant &) const
{
    return QVariant();
}

// ---------------------------------------------------------------------------------------------------------
// Registry

namespace {

struct Registry {
    // byName and owned are only touched with the mutex held; byName may hold one object under
    // several names.
    QMutex mutex;
    QHash<QString, ValueTransformer *> byName;
    // Every object ever given to the registry; kept for the process so that no binding is left with a
    // dangling pointer when a name is registered again.
    std::vector<std::unique_ptr<ValueTransformer>> owned;
};

// A function-local static, so the registry is built on first use and lives until the process ends.
Registry &registry()
{
    static Registry r;
    return r;
}

using Factory = std::function<std::unique_ptr<ValueTransformer>()>;

template <typename T>
Factory factory()
{
    // Each call makes a new default-constructed T; the table stores these makers, not instances.
    return [] { return std::unique_ptr<ValueTransformer>(new T()); };
}

const std::map<QString, Factory> &factories()
{
    // Keyed by class name; std::map keeps the keys sorted, which is the order
    // transformerClassNames returns them in.
    static const std::map<QString, Factory> table = {
        {QStringLiteral("ZVDateTagElaborated"), factory<ZVDateTagElaborated>()},
        {QStringLiteral("ZVImgData"), factory<ZVImgData>()},
        {QStringLiteral("ZVIntToBool"), factory<ZVIntToBool>()},
        {QStringLiteral("ZVNegateIntToBool"), factory<ZVNegateIntToBool>()},
        {QStringLiteral("ZVOneIfOneInArray"), factory<ZVOneIfOneInArray>()},
        {QStringLiteral("ZVPathFromBookmark"), factory<ZVPathFromBookmark>()},
        {QStringLiteral("ZVNameFromBookmark"), factory<ZVNameFromBookmark>()},
        {QStringLiteral("ZV1IfNot0"), factory<ZV1IfNot0>()},
        {QStringLiteral("ZVNumberBoolToNumberNum"), factory<ZVNumberBoolToNumberNum>()},
        {QStringLiteral("ZV1IfEqualToRef"), factory<ZV1IfEqualToRef>()},
        {QStringLiteral("ZVValueIsEqualToRef"), factory<ZVValueIsEqualToRef>()},
        {QStringLiteral("ZVValueIs0"), factory<ZVValueIs0>()},
        {QStringLiteral("ZVValueIs1"), factory<ZVValueIs1>()},
        {QStringLiteral("ZVValueIs2"), factory<ZVValueIs2>()},
        {QStringLiteral("ZVValueIs3"), factory<ZVValueIs3>()},
        {QStringLiteral("ZVValueIs4"), factory<ZVValueIs4>()},
        {QStringLiteral("ZVValueIs5"), factory<ZVValueIs5>()},
        {QStringLiteral("ZVValueIs6"), factory<ZVValueIs6>()},
        {QStringLiteral("ZVValueIs7"), factory<ZVValueIs7>()},
        {QStringLiteral("ZVValueIs8"), factory<ZVValueIs8>()},
        {QStringLiteral("ZVValueIs9"), factory<ZVValueIs9>()},
        {QStringLiteral("ZVValueIsGreaterOfRef"), factory<ZVValueIsGreaterOfRef>()},
        {QStringLiteral("ZVValueIsSmallerOfRef"), factory<ZVValueIsSmallerOfRef>()},
        {QStringLiteral("ZVReturnInitStr"), factory<ZVReturnInitStr>()},
        {QStringLiteral("ZVValueNotEqualToRef"), factory<ZVValueNotEqualToRef>()},
        {QStringLiteral("ZVValueMultipliedBy"), factory<ZVValueMultipliedBy>()},
        {QStringLiteral("ZVHeightForFontSize"), factory<ZVHeightForFontSize>()},
        {QStringLiteral("ZVValueIsEqualToStr"), factory<ZVValueIsEqualToStr>()},
        {QStringLiteral("ZVUnarchivieFromDataToText"), factory<ZVUnarchivieFromDataToText>()},
        {QStringLiteral("ZVValueIsInSet"), factory<ZVValueIsInSet>()},
        {QStringLiteral("ZVValueIsInArray"), factory<ZVValueIsInArray>()},
        {QStringLiteral("ZVEmptyTrimmedString"), factory<ZVEmptyTrimmedString>()},
        {QStringLiteral("ZVFilledTrimmedString"), factory<ZVFilledTrimmedString>()},
    };
    return table;
}

} // namespace

void ValueTransformer::setValueTransformer(ValueTransformer *transformer, const QString &name)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // A null transformer only unbinds the name; the object it was bound to stays owned.
    if (!transformer) {
        r.byName.remove(name);
        return;
    }
    bool known = false;
    // Linear search, so an object registered under a second name is owned once and is not freed
    // twice at exit.
    for (const auto &p : r.owned) {
        if (p.get() == transformer) {
            known = true;
            break;
        }
    }
    if (!known) {
        r.owned.emplace_back(transformer);
    }
    r.byName.insert(name, transformer);
}

ValueTransformer *ValueTransformer::valueTransformerForName(const QString &name)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // value() gives nullptr for an absent name, so a registered name wins over a class of the same
    // name.
    if (ValueTransformer *t = r.byName.value(name)) {
        return t;
    }
    std::unique_ptr<ValueTransformer> made = createWithClassName(name);
    if (!made) {
        return nullptr;
    }
    ValueTransformer *t = made.get();
    r.owned.push_back(std::move(made));
    r.byName.insert(name, t);
    return t;
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // Only names registered so far, including those made on demand, in QHash order rather than
    // sorted.
    return r.byName.keys();
}

std::unique_ptr<ValueTransformer> ValueTransformer::createWithClassName(const QString &className)
{
    const auto &table = factories();
    const auto it = table.find(className);
    if (it == table.end()) {
        return nullptr;
    }
    // A fresh object each call, owned by the caller and not registered.
    return it->second();
}

QStringList ValueTransformer::transformerClassNames()
{
    QStringList names;
    for (const auto &entry : factories()) {
        names << entry.first;
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------------
// Reading values

namespace TransformerValues {

namespace {

enum class NumKind { None, Integer, Unsigned, Real };

// Only the field matching kind is meaningful: i for Integer, u for Unsigned, d for Real.
struct Num {
    NumKind kind = NumKind::None;
    qint64 i = 0;
    quint64 u = 0;
    double d = 0.0;
};

// Bool counts as an integer type, so true reads as 1 and false as 0.
bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isUnsignedType(int id)
{
    // These types are read through u, so values above the qint64 maximum keep their bits.
    return id == QMetaType::UInt || id == QMetaType::ULongLong || id == QMetaType::UShort
        || id == QMetaType::UChar || id == QMetaType::ULong;
}

// The leading number of a text, as the system's texts read it: white space, a sign, digits, and for a
// real a fraction and an exponent; whatever follows is ignored; no number gives 0.
Num numberFromText(const QString &text)
{
    Num n;
    n.kind = NumKind::Integer;
    qsizetype pos = 0;
    const qsizetype len = text.size();
    while (pos < len && text.at(pos).isSpace()) {
        ++pos;
    }
    const qsizetype start = pos;
    if (pos < len && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        ++pos;
    }
    const qsizetype digitsStart = pos;
    while (pos < len && text.at(pos).isDigit() && text.at(pos).unicode() < 128) {
        ++pos;
    }
    bool real = false;
    // A point makes the text a real even with no digits after it: "12." reads as 12.0.
    if (pos < len && text.at(pos) == QLatin1Char('.')) {
        real = true;
        ++pos;
        while (pos < len && text.at(pos).unicode() < 128 && text.at(pos).isDigit()) {
            ++pos;
        }
    }
    // Neither integer nor fraction digits: "-", "abc" and "e5" all give Integer 0.
    if (pos == digitsStart) {
        return n; // no number: 0
    }
    // An exponent is taken only when digits follow it; in "3e" or "3e+" pos stays before the e, so
    // the text reads as the integer 3.
    if (pos < len && (text.at(pos) == QLatin1Char('e') || text.at(pos) == QLatin1Char('E'))) {
        qsizetype e = pos + 1;
        if (e < len && (text.at(e) == QLatin1Char('+') || text.at(e) == QLatin1Char('-'))) {
            ++e;
        }
        if (e < len && text.at(e).unicode() < 128 && text.at(e).isDigit()) {
            real = true;
            while (e < len && text.at(e).unicode() < 128 && text.at(e).isDigit()) {
                ++e;
            }
            pos = e;
        }
    }
    // part runs from the sign to the last digit read: " -12.5e3x" gives "-12.5e3", the real
    // -12500.
    const QString part = text.mid(start, pos - start);
    if (real) {
        n.kind = NumKind::Real;
        n.d = part.toDouble();
        return n;
    }
    bool ok = false;
    // Example: "99999999999999999999" fails here and becomes the real 1e20, which bitsOf later
    // saturates.
    n.i = part.toLongLong(&ok);
    if (!ok) {
        // Too long for 64 bits: read it as a real.
        n.kind = NumKind::Real;
        n.d = part.toDouble();
    }
    return n;
}

Num numberOf(const QVariant &value)
{
    Num n;
    if (isNil(value)) {
        return n;
    }
    const int id = value.metaType().id();
    if (isIntegerType(id)) {
        if (isUnsignedType(id)) {
            n.kind = NumKind::Unsigned;
            n.u = value.toULongLong();
        } else {
            n.kind = NumKind::Integer;
            n.i = value.toLongLong();
        }
        return n;
    }
    if (id == QMetaType::Double || id == QMetaType::Float) {
        n.kind = NumKind::Real;
        n.d = value.toDouble();
        return n;
    }
    // Strings use the leading-number reading, so "12abc" is 12 rather than a failed conversion.
    if (id == QMetaType::QString) {
        return numberFromText(value.toString());
    }
    // Any other type is a Real when QVariant can convert it to double, else None.
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (ok) {
        n.kind = NumKind::Real;
        n.d = d;
    }
    return n;
}

// A real truncated toward zero into 64 bits, saturating; NaN gives 0.
qint64 truncateReal(double d)
{
    // NaN compares false with everything, so it must be caught before the range tests.
    if (std::isnan(d)) {
        return 0;
    }
    // This constant rounds to the double 2^63, one past the qint64 maximum, so any d from there up
    // saturates and the cast below stays in range.
    if (d >= 9223372036854775807.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (d <= -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return qint64(d);
}

// The number's 64 bits as two's complement, with a Real truncated toward zero: 3.9 gives 3 and
// -3.9 gives -3.
quint64 bitsOf(const Num &n)
{
    switch (n.kind) {
    case NumKind::Integer:
        return quint64(n.i);
    case NumKind::Unsigned:
        return n.u;
    case NumKind::Real:
        return quint64(truncateReal(n.d));
    case NumKind::None:
        break;
    }
    return 0;
}

} // namespace

bool isNil(const QVariant &value)
{
    if (!value.isValid()) {
        return true;
    }
    // An empty but non-null string is not nil; only null text, null bytes, nullptr and an invalid
    // variant are.
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    default:
        return false;
    }
}

bool isNumber(const QVariant &value)
{
    if (!value.isValid()) {
        return false;
    }
    const int id = value.metaType().id();
    return isIntegerType(id) || id == QMetaType::Double || id == QMetaType::Float;
}

qint16 shortValue(const QVariant &value)
{
    // Keeps the low 16 bits: 70000 is 0x11170, giving 0x1170, which is 4464; a real is truncated
    // first.
    return qint16(quint16(bitsOf(numberOf(value)) & 0xFFFFu));
}

qint32 intValue(const QVariant &value)
{
    // Keeps the low 32 bits, so -1 stays -1 and 4294967296 becomes 0.
    return qint32(quint32(bitsOf(numberOf(value)) & 0xFFFFFFFFu));
}

qint64 longValue(const QVariant &value)
{
    return qint64(bitsOf(numberOf(value)));
}

float floatValue(const QVariant &value)
{
    const Num n = numberOf(value);
    switch (n.kind) {
    case NumKind::Integer:
        return float(n.i);
    case NumKind::Unsigned:
        return float(n.u);
    case NumKind::Real:
        return float(n.d);
    case NumKind::None:
        break;
    }
    return 0.0f;
}

bool boolValue(const QVariant &value)
{
    if (isNil(value)) {
        return false;
    }
    // Strings are judged by their first significant character, after white space, one sign and
    // leading zeros.
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString();
        qsizetype pos = 0;
        while (pos < text.size() && text.at(pos).isSpace()) {
            ++pos;
        }
        if (pos < text.size() && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
            ++pos;
        }
        while (pos < text.size() && text.at(pos) == QLatin1Char('0')) {
            ++pos;
        }
        // Nothing is left after spaces, a sign and zeros, so "  -000" gives false.
        if (pos >= text.size()) {
            return false;
        }
        const QChar c = text.at(pos);
        // Y, y, T, t or a digit from 1 to 9 make true: "yes", "True" and "007" are true, while
        // "0.5" and "no" are false.
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T')
            || c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    const Num n = numberOf(value);
    switch (n.kind) {
    case NumKind::Integer:
        return n.i != 0;
    case NumKind::Unsigned:
        return n.u != 0;
    case NumKind::Real:
        return n.d != 0.0;
    case NumKind::None:
        break;
    }
    return false;
}

qsizetype count(const QVariant &value)
{
    if (isNil(value)) {
        return 0;
    }
    const int id = value.metaType().id();
    // Lists and maps give their element count; strings, byte arrays and numbers give 0, not their
    // length.
    if (id == QMetaType::QVariantList || id == QMetaType::QStringList || id == QMetaType::QByteArrayList) {
        return value.toList().size();
    }
    if (id == QMetaType::QVariantMap) {
        return value.toMap().size();
    }
    if (id == QMetaType::QVariantHash) {
        return value.toHash().size();
    }
    if (id == QMetaType::QString || id == QMetaType::QByteArray || isNumber(value)) {
        return 0;
    }
    if (value.canConvert<QVariantList>()) {
        return value.value<QVariantList>().size();
    }
    return 0;
}

bool isEqual(const QVariant &a, const QVariant &b)
{
    // A nil side never equals anything, not even another nil.
    if (isNil(a) || isNil(b)) {
        return false;
    }
    if (isNumber(a) && isNumber(b)) {
        const Num x = numberOf(a);
        const Num y = numberOf(b);
        // With a real on either side, both values are compared as doubles, so int 2 equals double
        // 2.0.
        if (x.kind == NumKind::Real || y.kind == NumKind::Real) {
            const double dx = x.kind == NumKind::Real ? x.d
                : x.kind == NumKind::Unsigned         ? double(x.u)
                                                      : double(x.i);
            const double dy = y.kind == NumKind::Real ? y.d
                : y.kind == NumKind::Unsigned         ? double(y.u)
                                                      : double(y.i);
            return dx == dy;
        }
        if (x.kind == NumKind::Unsigned && y.kind == NumKind::Unsigned) {
            return x.u == y.u;
        }
        // A negative signed value never equals an unsigned one: int -1 and the unsigned maximum
        // differ though their bits match.
        if (x.kind == NumKind::Unsigned) {
            return y.i >= 0 && quint64(y.i) == x.u;
        }
        if (y.kind == NumKind::Unsigned) {
            return x.i >= 0 && quint64(x.i) == y.u;
        }
        return x.i == y.i;
    }
    // Non-numbers must have the same type, so the string "5" never equals the number 5; otherwise
    // QVariant's own == decides.
    if (a.metaType() != b.metaType()) {
        return false;
    }
    return a == b;
}

} // namespace TransformerValues
