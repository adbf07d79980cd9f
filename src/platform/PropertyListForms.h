#pragma once

// Shared by the property-list units: PropertyList.cpp holds the public entry points, PropertyListXml.cpp the
// XML form (its reader and the guards in front of it), PropertyListBinary.cpp the binary form (its reader and
// writer). The bounds every read applies are in PropertyList.h.

#include "platform/PropertyList.h"

namespace PropertyList::detail {

// Sets `reason` as the error unless one is set already.
void setError(QString *error, const QString &reason);
// An empty string for a null one: a string value read is never null.
QString nonNullString(QString s);

QVariant readBinary(const QByteArray &data, QString *error, DataValues dataValues, const Limits &limits);
QVariant readBinaryFile(const ReadAt &readAt, quint64 size, qsizetype largeData, QString *error,
                        const Limits &limits);
QByteArray writeBinary(const QVariant &value);
bool writeBinaryAround(const QVariant &value, QByteArray *head, QByteArray *tail);

QVariant readXml(const QByteArray &data, QString *error, const Limits &limits);

} // namespace PropertyList::detail
