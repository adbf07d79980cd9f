#pragma once

// Plain property lists (binary "bplist00" and XML) <-> QVariant.
//
// Value kinds: QString (text), QByteArray (data), QDateTime (date, UTC), QVariantList (array; a binary set
// reads as a list), QVariantMap (dictionary, string keys), bool, int / qlonglong / qulonglong (integers:
// int when the value fits 32-bit signed, qlonglong otherwise, qulonglong above INT64_MAX), double (reals)
// and PropertyList::Uid (the UID type that keyed archives use; in XML the {"CF$UID": n} dictionary).
//
// The reader is our own: input comes from elsewhere, so every size, offset, count and reference is checked
// against the input before use, nesting is limited, reference loops are refused and the size of the value
// tree handed back is bounded. An XML list may name an external DTD (never read) in its DOCTYPE, but a DOCTYPE
// with an internal subset, and any entity reference other than the five predefined ones and character
// references, is refused before anything is expanded: its text can never outgrow its input. An element with
// more than kMaxAttributes attributes is refused before the XML reader sees it, and so is a declared encoding
// other than UTF-8 (or US-ASCII), so that an XML list costs time in proportion to its size. Any fault gives
// an invalid QVariant and a short reason.

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>

namespace PropertyList {

// A data value whose bytes are put straight into the output while it is written, for a large payload that
// is made at that moment (an archive's ciphertext): `fill` gets room for exactly `size` bytes and answers
// false to fail the whole write. Written like any data value; never shared with another.
struct DeferredData
{
    qsizetype size = 0;
    std::function<bool(char *destination)> fill;
};

// A data value left in the file it was read from (fromBinaryFile): where its bytes are.
struct FileRange
{
    quint64 offset = 0;
    quint64 size = 0;
};

// A keyed-archive object reference (bplist marker 0x8n).
struct Uid
{
    quint64 value = 0;
    friend bool operator==(const Uid &a, const Uid &b) { return a.value == b.value; }
    friend bool operator!=(const Uid &a, const Uid &b) { return a.value != b.value; }
};

// a + b, held at the largest value instead of wrapping (for counting the values a tree would hold).
inline quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 sum = a + b;
    return sum < a ? ~quint64(0) : sum;
}

// Limits applied while reading.
constexpr int kMaxDepth = 256;                 // nested arrays / dictionaries
constexpr quint64 kMaxValueCount = 1u << 22;   // values in the tree handed back (shared ones counted each time)
constexpr int kMaxAttributes = 8;              // attributes of one XML element (a list uses one, "version")

// What one read accepts. The defaults suit any property list we read; a reader that knows the shape of its
// file (an "omlocz" archive holds a handful of objects) passes tighter ones, so that a hostile file is refused
// before memory is spent on it.
struct Limits
{
    quint64 objects = kMaxValueCount; // objects of a binary list (its offset table)
    quint64 values = kMaxValueCount;  // values in the tree handed back (shared ones counted each time)
    // A binary list read from a file (fromBinaryFile): the bytes of any one object that is read whole (all
    // but the large data left in the file).
    quint64 objectBytes = ~quint64(0);
    // Asked while an XML list is read, between pieces of a few megabytes of its input or of a data value's
    // text; true ends the read as failed, with the reason "stopped". For a read that a user can stop.
    std::function<bool()> stopped;
};

// How data values of a binary property list are handed back: as copies, or as views into the input
// (no copy; the input must then outlive every data value read from it — large archives are read this way).
enum class DataValues { Copied, ReferInput };

// Binary ("bplist00") or XML property list -> value tree. Invalid QVariant on any failure.
QVariant fromData(const QByteArray &data, QString *error = nullptr, DataValues dataValues = DataValues::Copied,
                  const Limits &limits = {});

// Reads `length` bytes at `offset` of a file into `buffer`; false when they cannot all be read.
using ReadAt = std::function<bool(quint64 offset, char *buffer, qsizetype length)>;

// A binary property list read from a file of `size` bytes through `readAt`, without loading its large data:
// the bytes of a data object that takes more than `largeData` bytes stay in the file, and the value is a
// FileRange. Everything else as fromData() (other large objects are read whole). Invalid on any failure.
QVariant fromBinaryFile(const ReadAt &readAt, quint64 size, qsizetype largeData, QString *error = nullptr,
                        const Limits &limits = {});

// Value tree -> binary property list ("bplist00"). A null QByteArray when the tree holds a kind that a
// property list cannot store (an invalid QVariant included) or is nested deeper than kMaxDepth.
QByteArray toBinary(const QVariant &value);

// The binary property list of a tree holding one DeferredData value without a `fill` function, split around
// that value's bytes: `head` is what comes before them and `tail` what comes after (offsets counting them
// in), so that head, then the value's `size` bytes, then tail is the list. False as toBinary() fails, or
// when the tree holds no such value or more than one.
bool toBinaryAroundData(const QVariant &value, QByteArray *head, QByteArray *tail);

bool isUid(const QVariant &value, quint64 *uid = nullptr);
QVariant uidVariant(quint64 uid);

// Dates in property lists and keyed archives count seconds (with a fraction) from 2001-01-01 00:00:00 UTC.
// An invalid QDateTime when the seconds are not finite or lie beyond +-1e14 (about three million years).
QDateTime dateFromReferenceSeconds(double seconds);
double referenceSecondsFromDate(const QDateTime &date);

// An integer as the kind this layer reads back: int when it fits 32-bit signed, else qlonglong.
QVariant integerVariant(qint64 value);
// As integerVariant(), and qulonglong above INT64_MAX.
QVariant unsignedVariant(quint64 value);

} // namespace PropertyList

Q_DECLARE_METATYPE(PropertyList::Uid)
Q_DECLARE_METATYPE(PropertyList::DeferredData)
Q_DECLARE_METATYPE(PropertyList::FileRange)
