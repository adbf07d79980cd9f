/*
 * String helpers: uppercase UUIDs, character filtering, trimming of spaces, quotes and line
 * breaks, and zero padding. Also cuts text to a pixel width with a trailing "..", and builds local
 * timestamp strings made distinct by a random or serial suffix. The serial suffix relies on one
 * process-wide state, guarded by a mutex, that remembers the last timestamp and a counter. Most
 * helpers map a null input to a null QString and an empty input to an empty, non-null one.
 */
#include "crypto/ZVStringUtils.h"

#include "crypto/RandomInt.h"

#include <QDate>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>
#include <QUuid>

namespace {

// The key under which attributesWithFont() stores a font and fontFromAttributes() reads it back;
// the second string is the two-dot marker added by trimStringToFit().
const QString kFontAttribute = QStringLiteral("font");
const QString kEllipsis = QStringLiteral("..");

// Shared by all threads through serialState(); reads and writes happen only with `mutex` held.
struct SerialState
{
    QMutex mutex;
    QString lastTimeString = QString(QLatin1String(""));
    qint64 serial = 0;
};

SerialState &serialState()
{
    static SerialState state;
    return state;
}

// Only a tab or a Unicode space separator counts; line breaks are not in Separator_Space, so they
// end the leading run in removeInitialSpaces().
bool isWhitespace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Falls back to the application font when the key is missing or holds another type.
QFont fontFromAttributes(const QVariantMap &attributes)
{
    const QVariant font = attributes.value(kFontAttribute);
    if (font.typeId() == QMetaType::QFont)
        return font.value<QFont>();
    return QGuiApplication::font();
}

// Tabs are expanded so the measured width matches the drawn text.
qreal drawnWidth(const QFontMetricsF &metrics, const QString &text)
{
    return metrics.size(Qt::TextExpandTabs, text).width();
}

QString emptyText()
{
    return QString(QLatin1String(""));
}

} // namespace

// A fresh random UUID in 36 upper-case characters without braces; uniqueUUIDString() does the
// same.
QString ZVStringUtils::createUUIDString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString ZVStringUtils::uniqueUUIDString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Keeps only characters present in `acceptingOnlyChars`, in order.
QString ZVStringUtils::trimString(const QString &text, const QString &acceptingOnlyChars)
{
    if (text.isNull())
        return QString();
    QString result = emptyText();
    for (const QChar c : text) {
        if (acceptingOnlyChars.contains(c))
            result.append(c);
    }
    return result;
}

QVariantMap ZVStringUtils::attributesWithFont(const QFont &font)
{
    QVariantMap attributes;
    attributes.insert(kFontAttribute, QVariant::fromValue(font));
    return attributes;
}

QString ZVStringUtils::trimStringToFit(const QString &text, int pixelLenght, const QVariantMap &attributes)
{
    return trimStringToFit(text, pixelLenght, fontFromAttributes(attributes));
}

// Text that fits is returned unchanged, with no dots. Otherwise the last character is removed
// until text plus ".." fits, so "Hello" may become "Hel..". The loop stops at one remaining
// character, so the result can still be wider than the limit.
QString ZVStringUtils::trimStringToFit(const QString &text, int pixelLenght, const QFont &font)
{
    if (text.isNull())
        return QString();
    const QFontMetricsF metrics(font);
    const qreal width = static_cast<qreal>(pixelLenght);
    QString copy = text;
    if (width >= drawnWidth(metrics, copy))
        return copy;
    while (drawnWidth(metrics, copy + kEllipsis) > width) {
        // The last character, a surrogate pair counted as one.
        const qsizetype n = copy.size();
        // A trailing surrogate pair is removed whole, so no lone high surrogate is left before the
        // dots.
        const qsizetype last = (n >= 2 && copy.at(n - 1).isLowSurrogate() && copy.at(n - 2).isHighSurrogate()) ? 2 : 1;
        if (n - last < 1)
            break;
        copy.chop(last);
    }
    return copy + kEllipsis;
}

QString ZVStringUtils::uniqueTimeString()
{
    return uniqueTimeString(QDateTime::currentDateTime());
}

// Local time as year, month, day, hour, minute, second; every part but the year is padded to two
// digits, giving 14 digits for a four-digit year. Calls within the same second give the same text.
QString ZVStringUtils::uniqueTimeString(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

QString ZVStringUtils::uniqueTimeRandString()
{
    return uniqueTimeRandString(QDateTime::currentDateTime());
}

QString ZVStringUtils::uniqueTimeRandString(const QDateTime &moment)
{
    // The random number is zero-padded to at least five digits and can reach fourteen, so the
    // suffix length varies.
    const qint64 number = randomIntBetween(1, 32000000000000LL);
    return uniqueTimeString(moment) + QString::asprintf("%05lld", static_cast<long long>(number));
}

// A new time string restarts the counter at 0, and each repeat of the last one adds 1, so three
// calls in one second give "0", "1", "2". Only the last string is remembered, so alternating
// strings restart each time.
QString ZVStringUtils::getNewSerialForTimeString(const QString &timeString)
{
    SerialState &state = serialState();
    QMutexLocker lock(&state.mutex);
    if (timeString == state.lastTimeString)
        ++state.serial;
    else
        state.serial = 0;
    state.lastTimeString = timeString;
    return QString::number(state.serial);
}

QString ZVStringUtils::uniqueTimeSerialString()
{
    return uniqueTimeSerialString(QDateTime::currentDateTime());
}

QString ZVStringUtils::uniqueTimeSerialString(const QDateTime &moment)
{
    const QString time = uniqueTimeString(moment);
    return time + getNewSerialForTimeString(time);
}

// Restores the state held before any serial was handed out.
void ZVStringUtils::resetSerialForTesting()
{
    SerialState &state = serialState();
    QMutexLocker lock(&state.mutex);
    state.lastTimeString = emptyText();
    state.serial = 0;
}

QString ZVStringUtils::stringByRemovingCharacters(const QString &text, const QString &characterSet)
{
    if (text.isNull())
        return QString();
    QString result = emptyText();
    for (const QChar c : text) {
        if (!characterSet.contains(c))
            result.append(c);
    }
    return result;
}

// A null input or one made only of whitespace gives a null QString rather than an empty one.
QString ZVStringUtils::removeInitialSpaces(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isWhitespace(text.at(i)))
            return text.mid(i);
    }
    return QString();
}

// Only U+0020 is stripped; tabs and line breaks stay. Text made only of spaces gives an empty,
// non-null string.
QString ZVStringUtils::trimLateralSpace(const QString &text)
{
    if (text.isNull())
        return QString();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return begin == end ? emptyText() : text.mid(begin, end - begin);
}

bool ZVStringUtils::spaceTrimmedNotEmpy(const QString &text)
{
    if (text.isNull())
        return false;
    return !trimLateralSpace(text).isEmpty();
}

// Removes any run of double quotes at each end, paired or not: "\"\"a\"" gives "a".
QString ZVStringUtils::trimLateralQuote(const QString &text)
{
    if (text.isNull())
        return QString();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('"'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('"'))
        --end;
    return begin == end ? emptyText() : text.mid(begin, end - begin);
}

QString ZVStringUtils::removeLateralSpace(const QString &text)
{
    return trimLateralSpace(text);
}

// All line breaks go, whether in "\n\r", "\r\n" or alone.
QString ZVStringUtils::stripNewLines(const QString &text)
{
    if (text.isNull())
        return QString();
    QString result = text;
    result.replace(QLatin1String("\n\r"), QLatin1String(""));
    result.remove(QLatin1Char('\n'));
    result.remove(QLatin1Char('\r'));
    return result;
}

// Example: "42" with totalLen 5 gives "00042"; text already that long or longer is returned
// unchanged.
QString ZVStringUtils::addLeading0(const QString &text, qint64 totalLen)
{
    if (text.isNull())
        return QString();
    const qint64 length = text.size();
    if (totalLen <= length)
        return text;
    return QString(static_cast<qsizetype>(totalLen - length), QLatin1Char('0')) + text;
}
