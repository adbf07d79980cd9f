#pragma once

// Keyed archives: the "NSKeyedArchiver" object-graph form inside a property list, as macOS writes it.
//
// Value tree on our side: QVariant holding QString, QByteArray, QDateTime, QVariantList, QVariantMap
// (string keys), bool, int, qlonglong, uint, qulonglong, double, float. An invalid QVariant stands for
// nil ("$null", UID 0).
//
// Reading:
// - binary or XML container; texts, data, numbers and dates shared by several references decode once and
//   stay shared; an object named from several places counts its values at each of them, and the whole tree
//   may hold at most one value per byte of the archive (at least kMinValueBound); it also counts the bytes
//   it would take if it were written out at each of them, and the tree may cost no more bytes than the
//   archive holds (plus kMinCostBound): a few bytes that name one list a million times are refused rather
//   than built, and a file costs what a file of its size that names each object once costs;
// - a class description is worked out once, however many objects name it;
// - dictionaries, arrays and sets (plain and mutable; sets read as lists), strings (plain values and
//   NS.string objects), data (plain values and NS.data objects), NSDate (NS.time) -> QDateTime UTC,
//   numbers: bool -> bool, integers -> int when they fit 32-bit signed, else qlonglong (qulonglong above
//   INT64_MAX), reals -> double;
// - a reference back to an object whose decoding is still under way (a cycle in the archived graph) reads
//   as nil at that place: a QVariant tree cannot hold a cycle;
// - any other fault (not a property list, not a keyed archive, a reference out of range, a class we do not
//   decode, nesting deeper than 256 objects, a tree of more than PropertyList::kMaxValueCount values, or
//   beyond the tighter PropertyList::Limits a caller passes) gives an invalid QVariant.
// The root may be any kind; callers check that it is the kind they expect.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "platform/PropertyList.h"

namespace KeyedArchive {

struct WriteOptions
{
    bool mutableContainers = true; // dictionaries/arrays written as NSMutableDictionary/NSMutableArray
    bool mutableStrings = false;   // NSMutableString (NS.string) instead of plain strings
    bool mutableData = false;      // NSMutableData (NS.data) instead of plain data
};

constexpr int kMaxObjectDepth = 256;
constexpr quint64 kMinValueBound = 1u << 16; // values any archive may hold, however small
constexpr quint64 kMinCostBound = 1u << 20;  // bytes written out that any archive may stand for, however small

// The archive of a value tree as a binary property list, numbered and laid out as macOS does ($top "root"
// -> UID 1, depth-first numbering, one class description per class after its first instance's subgraph).
// A null QByteArray when the tree holds a kind that cannot be archived or is nested deeper than
// kMaxObjectDepth. A nil root (an invalid QVariant) is archived as UID 0; nil members of lists and maps
// are left out, since the system's collections cannot hold nil (and storing nil under a key removes it).
// A PropertyList::DeferredData value is written as plain data whose bytes are made while the archive is
// written, straight into it.
QByteArray archivedDataWithRootObject(const QVariant &root, const WriteOptions &options = {});

// The archive of a tree holding one PropertyList::DeferredData value without a fill function, split around
// that value's bytes (see PropertyList::toBinaryAroundData): head, the value's bytes, tail. For an archive
// whose large payload is written as it is made, without holding it.
bool archivedDataAroundData(const QVariant &root, QByteArray *head, QByteArray *tail, const WriteOptions &options = {});

// Reads the root object ("$top"/"root"); an invalid QVariant on any failure; *error (if given) gets a short
// reason (and stays empty on success, also when the root object itself is nil). A caller that knows the shape
// of its file passes tighter `limits`.
QVariant unarchiveObjectWithData(const QByteArray &data, QString *error = nullptr,
                                 const PropertyList::Limits &limits = {});
// Reads the top-level object stored under another "$top" key (e.g. "$0" of unkeyed top-level encodes).
QVariant unarchiveTopObject(const QByteArray &data, const QString &topKey, QString *error = nullptr);
// As unarchiveObjectWithData, but data values are views into `data` rather than copies: `data` must outlive
// them. For large archives read once (an omlocz archive's ciphertext).
QVariant unarchiveObjectReferencingData(const QByteArray &data, QString *error = nullptr,
                                        const PropertyList::Limits &limits = {});

// Reads the root object of a binary keyed archive in a file of `size` bytes through `readAt`, leaving the
// bytes of data objects larger than `largeData` in the file: such values are PropertyList::FileRange.
QVariant unarchiveObjectFromFile(const PropertyList::ReadAt &readAt, quint64 size, qsizetype largeData,
                                 QString *error = nullptr, const PropertyList::Limits &limits = {});

// Plain text of an archived (mutable) attributed string, or of an archived plain string; null QString
// otherwise.
QString attributedStringTextFromData(const QByteArray &data);

} // namespace KeyedArchive
