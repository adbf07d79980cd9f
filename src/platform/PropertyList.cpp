/*
 * Sends a property list to the binary or the XML reader and holds the conversions that both
 * readers and the writer share: reference-date seconds to and from QDateTime, and integers to the
 * narrowest of int, qlonglong or qulonglong. Each entry point clears the error string, which then
 * keeps the first reason set.
 */
#include "platform/PropertyList.h"
#include "platform/PropertyListForms.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace PropertyList {

namespace {

constexpr qint64 kReferenceEpochSecs = 978307200; // 2001-01-01T00:00:00Z after the Unix epoch

} // namespace

namespace detail {

// Only the first reason is kept, so later failures that follow from it do not replace the cause; a
// null `error` asks for no reason.
void setError(QString *error, const QString &reason)
{
    if (error && error->isEmpty())
        *error = reason;
}

// A null QString becomes an empty non-null one, so a text value read back is never null, even when
// it is empty.
QString nonNullString(QString s)
{
    if (s.isNull())
        return QStringLiteral("");
    return s;
}

} // namespace detail

// A binary list is known by its magic alone. Anything else is taken as XML when its first 64
// bytes, trimmed of white space, open with a declaration, a DOCTYPE or the plist element, or when
// it begins with a UTF-8 byte order mark.
QVariant fromData(const QByteArray &data, QString *error, DataValues dataValues, const Limits &limits)
{
    if (error)
        error->clear();
    if (data.startsWith("bplist"))
        return detail::readBinary(data, error, dataValues, limits);
    const QByteArray head = data.left(64).trimmed();
    if (head.startsWith("<?xml") || head.startsWith("<!DOCTYPE") || head.startsWith("<plist")
        || data.startsWith("\xEF\xBB\xBF"))
        return detail::readXml(data, error, limits);
    detail::setError(error, QStringLiteral("not a property list"));
    return {};
}

QVariant fromBinaryFile(const ReadAt &readAt, quint64 size, qsizetype largeData, QString *error,
                        const Limits &limits)
{
    if (error)
        error->clear();
    return detail::readBinaryFile(readAt, size, largeData, error, limits);
}

bool toBinaryAroundData(const QVariant &value, QByteArray *head, QByteArray *tail)
{
    return detail::writeBinaryAround(value, head, tail);
}

QByteArray toBinary(const QVariant &value)
{
    return detail::writeBinary(value);
}

bool isUid(const QVariant &value, quint64 *uid)
{
    if (value.metaType() != QMetaType::fromType<Uid>())
        return false;
    if (uid)
        *uid = value.value<Uid>().value;
    return true;
}

QVariant uidVariant(quint64 uid)
{
    return QVariant::fromValue(Uid{uid});
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // The bound keeps seconds * 1000 well inside qint64.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return {};
    // Rounds to the nearest millisecond: 1.0005 seconds gives llround(1000.5) = 1001 ms after the
    // reference date.
    const qint64 msecs = qint64(std::llround(seconds * 1000.0)) + kReferenceEpochSecs * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

double referenceSecondsFromDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceEpochSecs * 1000) / 1000.0;
}

QVariant integerVariant(qint64 value)
{
    // 2147483647 stays int; 2147483648 becomes qlonglong.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return int(value);
    return qlonglong(value);
}

QVariant unsignedVariant(quint64 value)
{
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return qulonglong(value);
    return integerVariant(qint64(value));
}

} // namespace PropertyList
