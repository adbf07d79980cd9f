/*
 * Builds random passwords from fixed character sets or from alternating vowel and consonant
 * groups, chosen by a type tag, and rates a tag and length in stars. generatePasswordType() holds
 * the generation lock while it reads the look-alike filter from the user defaults. It writes
 * filtered copies of every fixed set through the locked setters and reads them back through the
 * getters. It then joins an alphabet and hands it to one of the two generators. The filtered
 * copies persist on the shared instance between calls.
 */
#include "crypto/ZVPasswordMaker.h"

#include "crypto/RandomInt.h"
#include "platform/UserDefaults.h"

#include <QMutexLocker>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// User defaults keys read on each generation: the filter applies only when the first is true and
// the second holds at least one character.
const QString kEnableDisambiguatorKey = QStringLiteral("enableDisambiguator");
const QString kNoCharStringDisambiguatorKey = QStringLiteral("noCharStringDisambiguator");

} // namespace

// Only the fixed sets are filled here; the filtered copies stay null or empty until the first
// generatePasswordType().
ZVPasswordMaker::ZVPasswordMaker()
    : m_lowercaseAlphaString(QStringLiteral("abcdefghijklmnopqrstuvwxyz"))
    , m_uppercaseAlphaString(QStringLiteral("ABCDEFGJKLMNOPQRSTUVWXYZ"))
    , m_numericString(QStringLiteral("0123456789"))
    , m_punctuationString(QStringLiteral("@!$%&()?#;,:._+-*/="))
    , m_exadecimalString(QStringLiteral("0123456789ABCDEF"))
    , m_readableVowelArray({QStringLiteral("A"), QStringLiteral("AI"), QStringLiteral("AU"), QStringLiteral("E"),
                            QStringLiteral("EA"), QStringLiteral("EE"), QStringLiteral("I"), QStringLiteral("IA"),
                            QStringLiteral("IO"), QStringLiteral("O"), QStringLiteral("OA"), QStringLiteral("OI"),
                            QStringLiteral("OO"), QStringLiteral("OU"), QStringLiteral("U")})
    , m_readableConsonantsArray({QStringLiteral("B"),  QStringLiteral("C"),  QStringLiteral("CH"), QStringLiteral("CL"),
                                 QStringLiteral("D"),  QStringLiteral("F"),  QStringLiteral("FF"), QStringLiteral("G"),
                                 QStringLiteral("GH"), QStringLiteral("GL"), QStringLiteral("J"),  QStringLiteral("K"),
                                 QStringLiteral("L"),  QStringLiteral("LL"), QStringLiteral("M"),  QStringLiteral("MN"),
                                 QStringLiteral("N"),  QStringLiteral("P"),  QStringLiteral("PH"), QStringLiteral("PS"),
                                 QStringLiteral("R"),  QStringLiteral("RH"), QStringLiteral("S"),  QStringLiteral("SC"),
                                 QStringLiteral("SH"), QStringLiteral("SK"), QStringLiteral("ST"), QStringLiteral("T"),
                                 QStringLiteral("TH"), QStringLiteral("V"),  QStringLiteral("W"),  QStringLiteral("X"),
                                 QStringLiteral("Y"),  QStringLiteral("Z")})
{
}

ZVPasswordMaker *ZVPasswordMaker::sharedPasswordMaker()
{
    // A function-local static is initialised once even under concurrent first calls, and it is
    // never deleted.
    static ZVPasswordMaker *const shared = new ZVPasswordMaker; // thread-safe, kept for the process
    return shared;
}

// Each character is an independent draw of an index from 0 to n - 1, so characters may repeat. For
// example, alphabet "0123456789" and length 4 take four draws and could give "7071".
QString ZVPasswordMaker::generatePasswordFromStringArray(const QString &alphabet, int /*type*/, int length) const
{
    const qsizetype n = alphabet.size();
    // An empty, non-null string, matching what the other generator returns on failure.
    if (length <= 0 || n == 0)
        return QString(QLatin1String(""));
    QString password;
    password.reserve(length);
    for (int i = 0; i < length; ++i)
        password.append(alphabet.at(static_cast<qsizetype>(randomIntBetween(0, n - 1))));
    return password;
}

// Groups are one or two characters, so the text can pass `length` by one and is cut back. The list
// at hand is only tested for emptiness when a group is needed from it, so length 1 can succeed
// with one list empty.
QString ZVPasswordMaker::generatePasswordFromArrayOfVowels(const QStringList &vowels, const QStringList &consonants,
                                                           int /*type*/, int length) const
{
    if (length <= 0)
        return QString(QLatin1String(""));
    bool fromVowels = randomIntBetween(0, 1) == 1;
    QString text;
    while (text.size() < length) {
        const QStringList &groups = fromVowels ? vowels : consonants;
        if (groups.isEmpty())
            return QString(QLatin1String(""));
        text.append(groups.at(static_cast<qsizetype>(randomIntBetween(0, groups.size() - 1))));
        fromVowels = !fromVowels;
    }
    // Example: length 3 with "TH" then "OU" gives "THOU", truncated to "THO".
    if (text.size() > length)
        text.truncate(length);
    return text;
}

// Example: groups {"A", "AI", "E"} with "I" give {"A", "E"}; with "i" nothing is dropped, since
// the match is case-sensitive.
QStringList ZVPasswordMaker::removeElementsFromArray(const QStringList &groups,
                                                     const QString &disambiguatorString) const
{
    QStringList kept;
    for (const QString &group : groups) {
        bool holdsOne = false;
        for (const QChar c : disambiguatorString) {
            if (group.contains(c, Qt::CaseSensitive)) {
                holdsOne = true;
                break;
            }
        }
        if (!holdsOne)
            kept.append(group);
    }
    return kept;
}

// Every occurrence of each listed character goes, and characters absent from the source are
// ignored: "0123456789" with "01x" gives "23456789".
QString ZVPasswordMaker::removeCharsFromString(const QString &source, const QString &charString) const
{
    QString result = source;
    for (const QChar c : charString)
        result.remove(c, Qt::CaseSensitive);
    return result;
}

// The generation lock keeps one call's writes of the filtered sets and its later reads from
// interleaving with another generation; the property lock alone only guards each single access.
QString ZVPasswordMaker::generatePasswordType(int type, int length)
{
    QMutexLocker generating(&m_generateMutex);

    // The defaults are read on every call, so a changed setting takes effect at the next
    // generation.
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    const bool enabled = defaults->boolForKey(kEnableDisambiguatorKey);
    const QString chars = defaults->stringForKey(kNoCharStringDisambiguatorKey);

    // If the filter removes every character of a set, the joined alphabet or a group list can end
    // up empty, and the generators then return an empty string.
    if (enabled && !chars.isEmpty()) {
        setLowercaseAlphaStringDisambiguated(removeCharsFromString(m_lowercaseAlphaString, chars));
        setUppercaseAlphaStringDisambiguated(removeCharsFromString(m_uppercaseAlphaString, chars));
        setNumericStringDisambiguated(removeCharsFromString(m_numericString, chars));
        setPunctuationStringDisambiguated(removeCharsFromString(m_punctuationString, chars));
        setExadecimalStringDisambiguated(removeCharsFromString(m_exadecimalString, chars));
        setReadableVowelArrayDisambiguated(removeElementsFromArray(m_readableVowelArray, chars));
        setReadableConsonantsArrayDisambiguated(removeElementsFromArray(m_readableConsonantsArray, chars));
    } else {
        setLowercaseAlphaStringDisambiguated(m_lowercaseAlphaString);
        setUppercaseAlphaStringDisambiguated(m_uppercaseAlphaString);
        setNumericStringDisambiguated(m_numericString);
        setPunctuationStringDisambiguated(m_punctuationString);
        setExadecimalStringDisambiguated(m_exadecimalString);
        setReadableVowelArrayDisambiguated(m_readableVowelArray);
        setReadableConsonantsArrayDisambiguated(m_readableConsonantsArray);
    }

    const QString lower = lowercaseAlphaStringDisambiguated();
    const QString upper = uppercaseAlphaStringDisambiguated();
    const QString digits = numericStringDisambiguated();
    const QString punctuation = punctuationStringDisambiguated();

    QString alphabet;
    switch (type) {
    case 10: alphabet = lower + upper; break;
    case 11: alphabet = lower; break;
    case 20: alphabet = lower + upper + digits; break;
    case 21: alphabet = lower + digits; break;
    case 22: alphabet = upper + digits; break;
    case 30: alphabet = digits; break;
    case 40: alphabet = lower + upper + digits + punctuation; break;
    case 41: alphabet = lower + punctuation + digits; break;
    case 42: alphabet = upper + punctuation + digits; break;
    case 52: alphabet = exadecimalStringDisambiguated(); break;
    // The groups are stored in upper case, so the requested case is applied to the finished text.
    case 60:
        return generatePasswordFromArrayOfVowels(readableVowelArrayDisambiguated(),
                                                 readableConsonantsArrayDisambiguated(), type, length)
            .toLower();
    case 61:
        return generatePasswordFromArrayOfVowels(readableVowelArrayDisambiguated(),
                                                 readableConsonantsArrayDisambiguated(), type, length)
            .toUpper();
    // Any tag not listed draws from the upper-case set alone.
    default: alphabet = upper; break;
    }
    return generatePasswordFromStringArray(alphabet, type, length);
}

// The stars are the truncated natural logarithm of base^exponent, divided by 10. For type 30 and
// length 8, ln(10^8) = 18.42 gives 1 star. For type 20 and length 12, 12 * ln 62 = 49.5 gives 4
// stars. For type 60 and length 10, the exponent is 490 / 74 = 6.62, and 6.62 * ln 49 = 25.8 gives
// 2 stars.
int ZVPasswordMaker::calcStarNumberFromTypeTag(int type, int length) const
{
    long double base = 26.0L;
    long double exponent = static_cast<long double>(length);
    switch (type) {
    case 10: base = 52.0L; break;
    case 11: base = 26.0L; break;
    case 20: base = 62.0L; break;
    case 21:
    case 22: base = 36.0L; break;
    case 30: base = 10.0L; break;
    case 40: base = 71.0L; break;
    case 41:
    case 42: base = 55.0L; break;
    case 52: base = 26.0L; break;
    case 60:
    case 61:
        base = 49.0L;
        exponent = 49.0L * static_cast<long double>(length) / 74.0L;
        break;
    default: base = 26.0L; break;
    }

    // ln(b^x) / 10, computed as written while b^x is a normal extended-precision number;
    // beyond that range (lengths of several thousand characters) as x * ln(b) / 10, its
    // exact equivalent, instead of the logarithm of an infinity.
    const long double power = powl(base, exponent);
    long double logarithm;
    // Length 0 gives power 1 and 0 stars. A negative length small enough to underflow to zero or
    // to a subnormal takes the product form, which yields a negative count.
    if (std::isfinite(power) && power >= LDBL_MIN)
        logarithm = logl(power);
    else
        logarithm = exponent * logl(base);
    const long double stars = truncl(logarithm / 10.0L);
    // Converting a long double outside int's range to int is undefined, so the result is clamped
    // first.
    if (stars >= static_cast<long double>(INT_MAX))
        return INT_MAX;
    if (stars <= static_cast<long double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(stars);
}

// Defines a getter and a setter for one filtered set, each taking the property mutex. The getter
// returns the value by value, so the caller never holds a reference into the guarded member.
#define ZV_PROPERTY(Type, getter, setter, member)           \
    Type ZVPasswordMaker::getter() const                    \
    {                                                       \
        QMutexLocker lock(&m_propertyMutex);                \
        return member;                                      \
    }                                                       \
    void ZVPasswordMaker::setter(const Type &value)         \
    {                                                       \
        QMutexLocker lock(&m_propertyMutex);                \
        member = value;                                     \
    }

ZV_PROPERTY(QString, lowercaseAlphaStringDisambiguated, setLowercaseAlphaStringDisambiguated,
            m_lowercaseAlphaStringDisambiguated)
ZV_PROPERTY(QString, uppercaseAlphaStringDisambiguated, setUppercaseAlphaStringDisambiguated,
            m_uppercaseAlphaStringDisambiguated)
ZV_PROPERTY(QString, numericStringDisambiguated, setNumericStringDisambiguated, m_numericStringDisambiguated)
ZV_PROPERTY(QString, punctuationStringDisambiguated, setPunctuationStringDisambiguated,
            m_punctuationStringDisambiguated)
ZV_PROPERTY(QString, exadecimalStringDisambiguated, setExadecimalStringDisambiguated,
            m_exadecimalStringDisambiguated)
ZV_PROPERTY(QStringList, readableVowelArrayDisambiguated, setReadableVowelArrayDisambiguated,
            m_readableVowelArrayDisambiguated)
ZV_PROPERTY(QStringList, readableConsonantsArrayDisambiguated, setReadableConsonantsArrayDisambiguated,
            m_readableConsonantsArrayDisambiguated)

#undef ZV_PROPERTY
