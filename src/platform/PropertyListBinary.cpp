/*
 * Reads and writes binary property lists: the magic, then the objects, then an offset table giving
 * each object's position, then a 32-byte trailer with the table's widths, the object count, the
 * top object and the table's position. BinaryReader checks the trailer and parses by recursion
 * from the top object, caching each object's value and weight in a node, so a shared object is
 * parsed once and a loop is caught; reading from a file, it first loads only the byte ranges it
 * needs into sorted segments. BinaryWriter flattens a value tree depth-first into deduplicated
 * objects and then lays them out with table and trailer, optionally split around one deferred data
 * value.
 */
#include "platform/PropertyListForms.h"

#include <deque>
#include <QHash>
#include <QStringList>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace PropertyList {

using detail::nonNullString;
using detail::setError;

namespace {

constexpr char kMagic[] = "bplist00";
constexpr qsizetype kMagicSize = 8;
constexpr qsizetype kTrailerSize = 32;

// ---------------------------------------------------------------------------------------------------------
// Binary reader

class BinaryReader
{
public:
    // Holds `data` by reference: the array must outlive the reader and, with ReferInput, every
    // data value it hands back.
    BinaryReader(const QByteArray &data, QString *error, DataValues dataValues, const Limits &limits)
        : m_data(data), m_error(error), m_limits(limits), m_referInput(dataValues == DataValues::ReferInput) {}
    // For readFile().
    BinaryReader(QString *error, const Limits &limits) : m_data(noData()), m_error(error), m_limits(limits) {}

    QVariant read()
    {
        const qsizetype size = m_data.size();
        m_bytes = reinterpret_cast<const uchar *>(m_data.constData());
        // The smallest list has the magic, one object byte, one offset-table byte and the trailer:
        // 8 + 1 + 1 + 32 = 42 bytes.
        if (size < kMagicSize + 1 + 1 + kTrailerSize || std::memcmp(m_bytes, kMagic, kMagicSize) != 0)
            return fail(QStringLiteral("not a binary property list"));
        // In memory the trailer is the last 32 bytes, and bytesAt() serves every position straight
        // from m_bytes.
        if (!readTrailer(m_bytes + size - kTrailerSize, quint64(size)))
            return {};
        return parseTop();
    }

    // The same list read from a file through `readAt`: the trailer, the offset table and every object are
    // read, except the bytes of data objects larger than `largeData`, which stay in the file and come back
    // as FileRange values.
    QVariant readFile(const ReadAt &readAt, quint64 size, qsizetype largeData)
    {
        // From here on bytesAt() looks only in the segments loaded below, so every object must be
        // loaded, whole or by its header, before parseTop() runs.
        m_sparse = true;
        uchar head[kMagicSize];
        uchar trailer[kTrailerSize];
        if (size < quint64(kMagicSize + 1 + 1 + kTrailerSize) || !readAt(0, reinterpret_cast<char *>(head), kMagicSize)
            || std::memcmp(head, kMagic, kMagicSize) != 0)
            return fail(QStringLiteral("not a binary property list"));
        if (!readAt(size - kTrailerSize, reinterpret_cast<char *>(trailer), kTrailerSize))
            return fail(QStringLiteral("cannot read the trailer"));
        if (!readTrailer(trailer, size))
            return {};
        // The offset table: as large as the object count says; a file that claims more objects than it
        // could hold values for is refused before anything is allocated for them.
        const quint64 tableSize = m_objectCount * quint64(m_offsetSize);
        // readTrailer() has bounded the count by the room between table and trailer, so tableSize
        // cannot overflow and stays below the file's size.
        if (!loadSegment(m_tableOffset, tableSize, readAt))
            return fail(QStringLiteral("cannot read the offset table"));

        QVector<quint64> offsets;
        offsets.reserve(qsizetype(m_objectCount));
        // Every entry is checked before any object is loaded, so that no load starts inside the
        // magic or at or past the table.
        for (quint64 i = 0; i < m_objectCount; ++i) {
            const quint64 offset = readUInt(m_tableOffset + i * quint64(m_offsetSize), m_offsetSize);
            if (offset < quint64(kMagicSize) || offset >= m_tableOffset)
                return fail(QStringLiteral("object offset out of range"));
            offsets.append(offset);
        }
        // A table may list one offset more than once; sorted and without duplicates, each object
        // gets one extent, from its offset to the next distinct one, so that no two loaded
        // segments overlap.
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        // Each object reaches at most to the next one (or to the table); small ones are read whole, large
        // ones first by their header, and whole unless they are data.
        constexpr quint64 kHeader = 16; // marker, count marker, count of up to 8 bytes
        quint64 runStart = 0, runEnd = 0; // a run of neighbouring small objects, read in one piece
        // An empty run (runEnd <= runStart) has nothing to load and counts as success; either way
        // the run is reset.
        auto flush = [&] {
            const bool ok = runEnd <= runStart || loadSegment(runStart, runEnd - runStart, readAt);
            runStart = runEnd = 0;
            return ok;
        };
        for (qsizetype i = 0; i < offsets.size(); ++i) {
            const quint64 offset = offsets[i];
            const quint64 end = i + 1 < offsets.size() ? offsets[i + 1] : m_tableOffset;
            const quint64 extent = end - offset;
            quint64 load = extent;
            // Only an object whose extent exceeds largeData is looked at further, and only a data
            // marker (high nibble 4) leaves its bytes in the file: a large string or array is
            // still loaded whole.
            if (extent > quint64(largeData)) {
                uchar marker = 0;
                if (!readAt(offset, reinterpret_cast<char *>(&marker), 1))
                    return fail(QStringLiteral("cannot read an object"));
                if ((marker >> 4) == 0x4)
                    load = std::min(extent, kHeader);
            }
            // The bound applies to what is actually loaded, so a large data object counts only its
            // header against objectBytes.
            if (load > m_limits.objectBytes)
                return fail(QStringLiteral("object too large"));
            // Example: objects at 8 and 10, the table at 30, nothing large: the first starts the
            // run 8..10, the second starts where the run ends and stretches it to 8..30, loaded in
            // one read by the final flush.
            if (load == extent && runEnd == offset) {
                runEnd = end; // joins the run
                continue;
            }
            if (!flush())
                return fail(QStringLiteral("cannot read an object"));
            // A large data object breaks the run: its header becomes a segment of its own, and the
            // next small object starts a new run.
            if (load == extent) {
                runStart = offset;
                runEnd = end;
            } else if (!loadSegment(offset, load, readAt)) {
                return fail(QStringLiteral("cannot read an object"));
            }
        }
        if (!flush())
            return fail(QStringLiteral("cannot read an object"));
        // Parsing finds a large data object's bytes in no segment and answers a FileRange for
        // them.
        return parseTop();
    }

private:
    // Busy marks an object whose parse has begun and not yet ended: reaching it again means a
    // reference loop.
    enum State : uchar { Unseen, Busy, Done };
    struct Node
    {
        QVariant value;
        // How many values this object stands for in the tree handed back: 1 for a scalar, 1 plus
        // its elements' weights for an array, so an array of three strings weighs 4.
        quint64 weight = 0;
        State state = Unseen;
    };
    // Bytes read from the file, beginning at file offset `start`.
    struct Segment
    {
        quint64 start = 0;
        QByteArray bytes;
    };

    // The trailer: six bytes unused, the offset width at 6, the reference width at 7, then the
    // object count, the top object and the table offset, each big-endian in 8 bytes. For the
    // reference check below: 300 objects with 1-byte references give 299 >> 8 = 1, refused, as
    // reference 299 cannot be written in one byte.
    bool readTrailer(const uchar *trailer, quint64 size)
    {
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = qFromBigEndian<quint64>(trailer + 8);
        m_top = qFromBigEndian<quint64>(trailer + 16);
        m_tableOffset = qFromBigEndian<quint64>(trailer + 24);
        const quint64 trailerStart = size - quint64(kTrailerSize);

        // A quint64 read takes widths of 1 to 8 bytes.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return refuse(QStringLiteral("bad integer sizes in trailer"));
        if (m_objectCount == 0 || m_top >= m_objectCount)
            return refuse(QStringLiteral("bad object count in trailer"));
        // Refused before anything is allocated for the objects (their table, their nodes).
        if (m_objectCount > m_limits.objects)
            return refuse(QStringLiteral("too many objects"));
        // Objects lie between the magic and the offset table; the table ends before the trailer.
        if (m_tableOffset <= quint64(kMagicSize) || m_tableOffset > trailerStart)
            return refuse(QStringLiteral("bad offset table position"));
        // Example: the table at 100, the trailer at 120 and 4-byte offsets leave room for 5
        // entries, so a sixth object is refused; this also keeps the table's byte count from
        // overflowing.
        if (m_objectCount > (trailerStart - m_tableOffset) / m_offsetSize)
            return refuse(QStringLiteral("offset table runs past the trailer"));
        // A reference must be able to name every object.
        if (m_refSize < 8 && (m_objectCount - 1) >> (8 * m_refSize) != 0)
            return refuse(QStringLiteral("object references too narrow"));
        return true;
    }

    // Runs only after the trailer's checks, so the node count is already bounded by the object
    // limit.
    QVariant parseTop()
    {
        m_nodes.resize(qsizetype(m_objectCount)); // at most one per offset-table byte
        quint64 weight = 0;
        QVariant result = parse(m_top, 0, &weight);
        if (m_failed)
            return {};
        return result;
    }

    // A segment larger than half the largest qsizetype is refused before any buffer is made; a
    // zero-length segment reads nothing and is still kept.
    bool loadSegment(quint64 start, quint64 length, const ReadAt &readAt)
    {
        if (length > quint64(std::numeric_limits<qsizetype>::max() / 2))
            return false;
        Segment segment{start, QByteArray(qsizetype(length), Qt::Uninitialized)};
        if (length > 0 && !readAt(start, segment.bytes.data(), qsizetype(length)))
            return false;
        // The new segment goes after every one that starts at or before it, keeping m_segments
        // sorted for bytesAt().
        const auto at = std::upper_bound(m_segments.begin(), m_segments.end(), start,
                                         [](quint64 pos, const Segment &s) { return pos < s.start; });
        m_segments.insert(at, std::move(segment));
        return true;
    }

    // The bytes [pos, pos + length): in memory, or in a segment read from the file; nullptr when a file's
    // segments do not hold them.
    const uchar *bytesAt(quint64 pos, quint64 length) const
    {
        // In memory each caller has checked its range with fits() against the table offset, which
        // lies inside the data.
        if (!m_sparse)
            return m_bytes + pos;
        // Segments never overlap (each ends where the next object or the offset table starts): only the
        // last one starting at or before `pos` can hold the bytes.
        auto it = std::upper_bound(m_segments.cbegin(), m_segments.cend(), pos,
                                   [](quint64 p, const Segment &s) { return p < s.start; });
        if (it == m_segments.cbegin())
            return nullptr;
        --it;
        const quint64 size = quint64(it->bytes.size());
        // Example: a segment at 8 holding 22 bytes, pos 28 and length 4: 20 bytes in, only 2
        // remain, so nullptr. Written as differences so that pos + length cannot overflow.
        if (pos - it->start <= size && length <= size - (pos - it->start))
            return reinterpret_cast<const uchar *>(it->bytes.constData()) + (pos - it->start);
        return nullptr;
    }

    // Every failure goes through here; m_failed then stops every parse still on the stack.
    QVariant fail(const QString &reason)
    {
        m_failed = true;
        setError(m_error, reason);
        return {};
    }
    bool refuse(const QString &reason)
    {
        fail(reason);
        return false;
    }

    // Big-endian, up to 8 bytes. Bytes that are not there fail the read and give 0, so callers
    // test m_failed before using the result.
    quint64 readUInt(quint64 pos, int width)
    {
        const uchar *p = bytesAt(pos, quint64(width));
        if (!p) {
            fail(QStringLiteral("truncated object"));
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Whether [pos, pos + length) ends at or before the offset table, written so that no sum can
    // overflow.
    bool fits(quint64 pos, quint64 length) const { return pos <= m_tableOffset && length <= m_tableOffset - pos; }

    // The count in a marker's low nibble, or the integer that follows it when the nibble is 0xF.
    bool readCount(uchar info, quint64 *pos, quint64 *count)
    {
        // Example: string marker 0x5F followed by 0x10 0x20: nibble 0xF sends the count to the
        // integer object, one byte wide, so the count is 32 and *pos moves past those two bytes.
        if (info != 0xF) {
            *count = info;
            return true;
        }
        if (!fits(*pos, 1) || !bytesAt(*pos, 1))
            return false;
        const uchar marker = *bytesAt(*pos, 1);
        // Only a positive-marked integer of width 1, 2, 4 or 8 may carry a count.
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return false;
        const int width = 1 << (marker & 0x0F);
        if (!fits(*pos + 1, quint64(width)))
            return false;
        *count = readUInt(*pos + 1, width);
        *pos += 1 + quint64(width);
        return true;
    }

    // `depth` counts containers from the top; *weightOut receives the object's weight whether it
    // is parsed now or was parsed earlier.
    QVariant parse(quint64 index, int depth, quint64 *weightOut)
    {
        if (m_failed)
            return {};
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        Node &slot = m_nodes[qsizetype(index)];
        // A shared object comes from the cache, and its weight is counted again at every place it
        // appears.
        if (slot.state == Done) {
            *weightOut = slot.weight;
            return slot.value;
        }
        if (slot.state == Busy)
            return fail(QStringLiteral("reference loop"));
        slot.state = Busy;

        // The object itself counts 1; parseObject() adds its children's weights.
        quint64 weight = 1;
        QVariant value = parseObject(index, depth, &weight);
        if (m_failed)
            return {};
        if (weight > m_limits.values)
            return fail(QStringLiteral("too many values"));
        Node &node = m_nodes[qsizetype(index)];
        node.value = value;
        node.weight = weight;
        node.state = Done;
        *weightOut = weight;
        return value;
    }

    QVariant parseObject(quint64 index, int depth, quint64 *weight)
    {
        // In memory this is the offset's only check; a file's offsets were checked once already
        // while loading.
        const quint64 offset = readUInt(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (m_failed)
            return {};
        if (offset < quint64(kMagicSize) || offset >= m_tableOffset || !bytesAt(offset, 1))
            return fail(QStringLiteral("object offset out of range"));
        const uchar marker = *bytesAt(offset, 1);
        const uchar info = marker & 0x0F;
        quint64 pos = offset + 1;

        // The marker's high nibble selects the kind, its low nibble a width or a count.
        switch (marker >> 4) {
        case 0x0:
            // 0x08 is false and 0x09 true; every other marker with high nibble 0, the null and
            // fill bytes among them, is refused.
            if (marker == 0x08)
                return false;
            if (marker == 0x09)
                return true;
            return fail(QStringLiteral("unsupported object marker"));
        case 0x1: {
            // The width is 2^info bytes: 1, 2, 4, 8 or 16.
            if (info > 4)
                return fail(QStringLiteral("bad integer width"));
            const int width = 1 << info;
            if (!fits(pos, quint64(width)))
                return fail(QStringLiteral("truncated integer"));
            // Integers of 1, 2 and 4 bytes read as unsigned (0x10 0xFF gives 255); only the 8-byte
            // form carries a sign, which is how the writer stores negatives.
            if (width < 8)
                return integerVariant(qint64(readUInt(pos, width)));
            if (width == 8)
                return integerVariant(qint64(readUInt(pos, 8)));
            // 16 bytes: a signed 128-bit value; only what fits 64 bits (signed or unsigned) is taken.
            const quint64 high = readUInt(pos, 8);
            const quint64 low = readUInt(pos + 8, 8);
            // A zero high half: the low half read as unsigned, as appendUnsignedInt() writes
            // values above INT64_MAX.
            if (high == 0)
                return unsignedVariant(low);
            // A high half of all ones with the low half's top bit set: a negative that fits
            // qint64. Every other 16-byte value is refused.
            if (high == std::numeric_limits<quint64>::max() && (low >> 63) != 0)
                return integerVariant(qint64(low));
            return fail(QStringLiteral("integer out of range"));
        }
        case 0x2: {
            // A 4-byte real is widened to double; either width holds the IEEE bits big-endian.
            if (info == 2 && fits(pos, 4)) {
                const quint32 bits = quint32(readUInt(pos, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return double(f);
            }
            if (info == 3 && fits(pos, 8)) {
                const quint64 bits = readUInt(pos, 8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return d;
            }
            return fail(QStringLiteral("bad real"));
        }
        case 0x3: {
            // Only the 8-byte double form is taken; dateFromReferenceSeconds() refuses seconds out
            // of range.
            if (marker != 0x33 || !fits(pos, 8))
                return fail(QStringLiteral("bad date"));
            const quint64 bits = readUInt(pos, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            const QDateTime date = dateFromReferenceSeconds(d);
            if (!date.isValid())
                return fail(QStringLiteral("date out of range"));
            return date;
        }
        case 0x4: {
            quint64 count = 0;
            if (!readCount(info, &pos, &count) || !fits(pos, count))
                return fail(QStringLiteral("truncated data"));
            // Reading a file, data bytes in no segment are those of a large data object left in
            // the file; in memory bytesAt() always answers.
            if (m_sparse && !bytesAt(pos, count))
                return QVariant::fromValue(FileRange{pos, count}); // left in the file
            const char *start = reinterpret_cast<const char *>(bytesAt(pos, count));
            // fromRawData shares the input's bytes without a copy, so the input must live as long
            // as the value.
            if (m_referInput)
                return QByteArray::fromRawData(start, qsizetype(count));
            return QByteArray(start, qsizetype(count));
        }
        case 0x5: {
            quint64 count = 0;
            if (!readCount(info, &pos, &count) || !fits(pos, count))
                return fail(QStringLiteral("truncated string"));
            const uchar *start = bytesAt(pos, count);
            if (!start)
                return fail(QStringLiteral("truncated string"));
            // One byte per character, read as Latin-1.
            return nonNullString(QString::fromLatin1(reinterpret_cast<const char *>(start), qsizetype(count)));
        }
        case 0x6: {
            quint64 count = 0;
            // The first bound keeps count * 2 from overflowing before fits() checks it.
            if (!readCount(info, &pos, &count) || count > m_tableOffset / 2 || !fits(pos, count * 2))
                return fail(QStringLiteral("truncated string"));
            const uchar *start = bytesAt(pos, count * 2);
            if (!start)
                return fail(QStringLiteral("truncated string"));
            QString s(qsizetype(count), Qt::Uninitialized);
            QChar *out = s.data();
            for (quint64 i = 0; i < count; ++i)
                out[i] = QChar(char16_t((start[2 * i] << 8) | start[2 * i + 1]));
            return nonNullString(s);
        }
        case 0x8: {
            // The low nibble holds the width less one, so up to 16 bytes can be marked, but only
            // up to 8 are taken.
            const int width = info + 1;
            if (width > 8 || !fits(pos, quint64(width)))
                return fail(QStringLiteral("bad UID"));
            return uidVariant(readUInt(pos, width));
        }
        case 0xA:
        case 0xC: {
            quint64 count = 0;
            // Arrays (0xA) and sets (0xC) both read as a list. The bound against m_tableOffset
            // keeps count * m_refSize from overflowing.
            if (!readCount(info, &pos, &count) || count > m_tableOffset / quint64(m_refSize)
                || !fits(pos, count * quint64(m_refSize)))
                return fail(QStringLiteral("truncated array"));
            // A list of count elements weighs at least count + 1, so a count equal to the limit is
            // already too many.
            if (count >= m_limits.values) // each element is a value: refused before any is laid out
                return fail(QStringLiteral("too many values"));
            QVariantList list;
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                quint64 childWeight = 0;
                const quint64 ref = readRef(pos + i * quint64(m_refSize));
                if (m_failed)
                    return {};
                // Each element's weight is added as it comes, so an oversized tree fails at the
                // element that crosses the limit.
                list.append(parse(ref, depth + 1, &childWeight));
                if (m_failed)
                    return {};
                *weight = saturatingAdd(*weight, childWeight);
                if (*weight > m_limits.values)
                    return fail(QStringLiteral("too many values"));
            }
            return list;
        }
        case 0xD: {
            quint64 count = 0;
            // All key references come first, then all value references, `count` of each.
            if (!readCount(info, &pos, &count) || count > m_tableOffset / (2 * quint64(m_refSize))
                || !fits(pos, count * 2 * quint64(m_refSize)))
                return fail(QStringLiteral("truncated dictionary"));
            if (count >= m_limits.values)
                return fail(QStringLiteral("too many values"));
            QVariantMap map;
            // Example: 3 pairs with 2-byte references put the value references 6 bytes after the
            // first key reference.
            const quint64 valuesPos = pos + count * quint64(m_refSize);
            for (quint64 i = 0; i < count; ++i) {
                quint64 keyWeight = 0, valueWeight = 0;
                const quint64 keyRef = readRef(pos + i * quint64(m_refSize));
                const quint64 valueRef = readRef(valuesPos + i * quint64(m_refSize));
                if (m_failed)
                    return {};
                const QVariant key = parse(keyRef, depth + 1, &keyWeight);
                if (m_failed)
                    return {};
                // A single non-string key refuses the whole list.
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("dictionary key is not a string"));
                const QVariant value = parse(valueRef, depth + 1, &valueWeight);
                if (m_failed)
                    return {};
                // A repeated key replaces the value stored for it, and only the value's weight is
                // added.
                map.insert(key.toString(), value);
                *weight = saturatingAdd(*weight, valueWeight);
                if (*weight > m_limits.values)
                    return fail(QStringLiteral("too many values"));
            }
            return map;
        }
        default:
            return fail(QStringLiteral("unsupported object marker"));
        }
    }

    // An out-of-range reference fails the read and gives 0, which callers use only after testing
    // m_failed.
    quint64 readRef(quint64 pos)
    {
        const quint64 ref = readUInt(pos, m_refSize);
        if (ref >= m_objectCount) {
            fail(QStringLiteral("object reference out of range"));
            return 0;
        }
        return ref;
    }

    // What m_data refers to while reading a file; no object's bytes come from it.
    static const QByteArray &noData()
    {
        static const QByteArray none;
        return none;
    }

    const QByteArray &m_data;
    QString *m_error;
    Limits m_limits;
    bool m_referInput = false;
    // The data in memory; unused while reading a file.
    const uchar *m_bytes = nullptr;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    quint64 m_top = 0;
    QVector<Node> m_nodes;
    QVector<Segment> m_segments; // reading from a file: the parts read, in order of their start
    bool m_sparse = false;
    bool m_failed = false;
};

// ---------------------------------------------------------------------------------------------------------
// Binary writer

int widthFor(quint64 v)
{
    // The fewest of 1, 2, 4 or 8 bytes that hold `v`: 255 takes 1, 256 takes 2, 65536 takes 4.
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

// Big-endian: 300 at width 2 appends 0x01 0x2C.
void appendUInt(QByteArray *out, quint64 v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out->append(char((v >> (8 * i)) & 0xFF));
}

// Marker with a count: the count in the low nibble up to 14, else nibble 0xF and an integer object.
void appendMarker(QByteArray *out, uchar type, quint64 count)
{
    // Example: a 20-character ASCII string gets 0x5F, then the integer marker 0x10 and the byte
    // 20.
    if (count < 15) {
        out->append(char((type << 4) | uchar(count)));
        return;
    }
    out->append(char((type << 4) | 0x0F));
    const int width = widthFor(count);
    // The integer marker's low nibble is log2 of its width, as readCount() expects.
    out->append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendUInt(out, count, width);
}

void appendSignedInt(QByteArray *out, qint64 v)
{
    // A negative is always 8 bytes of two's complement, as the reader takes shorter integers as
    // unsigned: -1 is 0x13 then eight 0xFF.
    if (v < 0) {
        out->append(char(0x13));
        appendUInt(out, quint64(v), 8);
        return;
    }
    const quint64 u = quint64(v);
    const int width = widthFor(u);
    out->append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendUInt(out, u, width);
}

void appendUnsignedInt(QByteArray *out, quint64 v)
{
    // Above INT64_MAX the 16-byte form with a zero high half, which reads back as qulonglong.
    if (v <= quint64(std::numeric_limits<qint64>::max())) {
        appendSignedInt(out, qint64(v));
        return;
    }
    out->append(char(0x14));
    appendUInt(out, 0, 8);
    appendUInt(out, v, 8);
}

// For reals (marker 0x23) and dates (0x33): the double's bits, big-endian.
void appendDouble(QByteArray *out, uchar marker, double d)
{
    out->append(char(marker));
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    appendUInt(out, bits, 8);
}

// One writer per output: flatten() fills m_objects, then writeParts() lays them out.
class BinaryWriter
{
public:
    // A null array on any failure.
    QByteArray write(const QVariant &root)
    {
        QByteArray out;
        if (!writeParts(root, false, &out, nullptr))
            return {};
        return out;
    }

    // The list split around the bytes of its one DeferredData value without a fill function: everything
    // before them and everything after, laid out as if they were in place.
    bool writeAround(const QVariant &root, QByteArray *head, QByteArray *tail)
    {
        return writeParts(root, true, head, tail);
    }

private:
    bool writeParts(const QVariant &root, bool split, QByteArray *head, QByteArray *tail)
    {
        // flatten() gives the root index 0, which is why the trailer names object 0 as the top.
        flatten(root, 0);
        if (m_failed)
            return false;

        const quint64 count = quint64(m_objects.size());
        // References go up to count - 1, so a width that holds count always holds them.
        m_refSize = widthFor(count); // 1 byte up to 255 objects, 2 up to 65535, ...

        // One allocation for the whole output (without the part left out when splitting).
        qsizetype estimate = kMagicSize + kTrailerSize;
        // Each object is allowed its encoded bytes, its payload, its deferred bytes when they are
        // written here, and room for a marker with its count and for its references, so the output
        // is not reallocated as it grows.
        for (const Object &object : std::as_const(m_objects))
            estimate += object.bytes.size() + object.payload.size() + (split ? 0 : object.deferred.size) + 9
                + object.refs.size() * m_refSize + 8;
        QByteArray out;
        out.reserve(estimate);
        out.append(kMagic, kMagicSize);
        qsizetype base = 0; // where `out` starts in the whole list: behind the part left out, once it is
        bool leftOut = false;
        QVector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : std::as_const(m_objects)) {
            // Offsets count from the start of the whole list, the left-out bytes included.
            offsets.append(quint64(base + out.size()));
            // Scalars and data values are written as encoded; containers, empty ones included,
            // take the path below.
            if (object.refs.isEmpty() && object.kind == Scalar) {
                out.append(object.bytes);
                out.append(object.payload);
                // The value left out: head ends with its marker and count, and writing goes on in
                // a fresh array with what follows its bytes.
                if (object.isDeferred && split && !object.deferred.fill) {
                    if (leftOut)
                        return false; // one part only
                    leftOut = true;
                    *head = std::move(out);
                    // Example: a 50-byte head and a value of 1000 bytes put the next object's
                    // offset at 1050 plus what `out` then holds.
                    base = head->size() + object.deferred.size;
                    out = QByteArray();
                    out.reserve(estimate - head->size());
                } else if (object.deferred.size > 0) {
                    const qsizetype at = out.size();
                    out.resize(at + object.deferred.size); // within the reservation: no move
                    if (!object.deferred.fill || !object.deferred.fill(out.data() + at))
                        return false;
                }
                continue;
            }
            // A container's marker carries its count: for a dictionary half its references, since
            // each pair takes two.
            if (object.kind == Array) {
                appendMarker(&out, 0xA, quint64(object.refs.size()));
            } else {
                appendMarker(&out, 0xD, quint64(object.refs.size() / 2));
            }
            for (quint64 ref : object.refs)
                appendUInt(&out, ref, m_refSize);
        }
        // The table follows the last object.
        const quint64 tableOffset = quint64(base + out.size());
        const int offsetSize = widthFor(tableOffset); // chosen from where the table starts
        for (quint64 offset : std::as_const(offsets))
            appendUInt(&out, offset, offsetSize);
        // The trailer as readTrailer() reads it: six zero bytes, the two widths, then count, top
        // and table offset in 8 bytes each.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(m_refSize));
        appendUInt(&out, count, 8);
        appendUInt(&out, 0, 8);
        appendUInt(&out, tableOffset, 8);
        // A split needs its one left-out value; a tree without one fails.
        if (split) {
            if (!leftOut)
                return false;
            *tail = std::move(out);
        } else {
            *head = std::move(out);
        }
        return true;
    }

    enum Kind { Scalar, Array, Dict };
    struct Object
    {
        // Arrays and dictionaries keep only refs; scalars and data keep their encoded bytes.
        Kind kind = Scalar;
        QByteArray bytes;        // encoded scalar (for data: its marker)
        QVector<quint64> refs;   // array elements, or dictionary keys then values
        QByteArray payload;      // the bytes of a data value, shared with the caller's tree, never copied
        DeferredData deferred;   // or bytes written into the output by the caller
        bool isDeferred = false;
    };

    // The 0 is a placeholder index: writeParts() tests m_failed once flatten() has returned.
    quint64 fail()
    {
        m_failed = true;
        return 0;
    }

    // Equal encoded bytes make one object, so two equal strings, or a key and an equal string
    // value, share an index.
    quint64 addScalar(const QByteArray &bytes)
    {
        // Equal scalars are stored once; every reference points to that copy.
        const auto it = m_scalars.constFind(bytes);
        if (it != m_scalars.constEnd())
            return *it;
        const quint64 index = quint64(m_objects.size());
        m_objects.push_back(Object{Scalar, bytes, {}, {}, {}});
        m_scalars.insert(bytes, index);
        return index;
    }

    // ASCII text takes one byte per character (0x5); any other takes UTF-16 big-endian (0x6) with
    // its count in code units, so "é" becomes 0x61 0x00 0xE9.
    quint64 addString(const QString &s)
    {
        QByteArray bytes;
        bool ascii = true;
        for (QChar c : s) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            appendMarker(&bytes, 0x5, quint64(s.size()));
            bytes.append(s.toLatin1());
        } else {
            appendMarker(&bytes, 0x6, quint64(s.size()));
            for (QChar c : s)
                appendUInt(&bytes, c.unicode(), 2);
        }
        return addScalar(bytes);
    }

    // Depth-first: an object gets its index before its children, and answers it so the parent can
    // refer to it.
    quint64 flatten(const QVariant &value, int depth)
    {
        if (m_failed)
            return 0;
        if (depth > kMaxDepth)
            return fail();
        QByteArray bytes;
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            return addScalar(QByteArray(1, value.toBool() ? char(0x09) : char(0x08)));
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            // Every signed kind is written through qint64, and every unsigned kind below through
            // quint64.
            appendSignedInt(&bytes, value.toLongLong());
            return addScalar(bytes);
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            appendUnsignedInt(&bytes, value.toULongLong());
            return addScalar(bytes);
        case QMetaType::Double:
            appendDouble(&bytes, 0x23, value.toDouble());
            return addScalar(bytes);
        case QMetaType::Float: {
            bytes.append(char(0x22));
            const float f = value.toFloat();
            quint32 bits;
            std::memcpy(&bits, &f, sizeof bits);
            appendUInt(&bytes, bits, 4);
            return addScalar(bytes);
        }
        case QMetaType::QString:
            return addString(value.toString());
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            appendMarker(&bytes, 0x4, quint64(data.size()));
            // Above kLargeData bytes the data stays in payload, shared with the caller's tree
            // rather than copied into bytes.
            if (data.size() > kLargeData) {
                // Large data (an archive's ciphertext) is written straight from the caller's buffer:
                // no copy, no hashing, no sharing with an equal value.
                m_objects.push_back(Object{Scalar, bytes, {}, data, {}});
                return quint64(m_objects.size() - 1);
            }
            bytes.append(data);
            return addScalar(bytes);
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            // An invalid date fails the write, as it has no seconds to store.
            if (!date.isValid())
                return fail();
            appendDouble(&bytes, 0x33, referenceSecondsFromDate(date));
            return addScalar(bytes);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            // The array takes its index before its elements, so it comes before them in the
            // output; its references are set once they have indices.
            const quint64 index = quint64(m_objects.size());
            m_objects.push_back(Object{Array, {}, {}, {}, {}});
            QVector<quint64> refs;
            refs.reserve(list.size());
            for (const QVariant &element : list)
                refs.append(flatten(element, depth + 1));
            m_objects[size_t(index)].refs = refs;
            return index;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // A hash is copied into a map, so its keys come out in the map's sorted order.
            const QVariantMap map = value.metaType().id() == QMetaType::QVariantMap
                ? value.toMap()
                : [&] {
                      QVariantMap m;
                      const QVariantHash h = value.toHash();
                      for (auto it = h.cbegin(); it != h.cend(); ++it)
                          m.insert(it.key(), it.value());
                      return m;
                  }();
            const quint64 index = quint64(m_objects.size());
            m_objects.push_back(Object{Dict, {}, {}, {}, {}});
            QVector<quint64> refs;
            refs.reserve(map.size() * 2);
            // Key references first, then value references in the same order, as the reader
            // expects.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                refs.append(addString(it.key()));
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                refs.append(flatten(it.value(), depth + 1));
            m_objects[size_t(index)].refs = refs;
            return index;
        }
        default:
            // Written as a data value: marker and count now, its bytes when laid out or left out
            // of a split. Never shared with another value.
            if (value.metaType() == QMetaType::fromType<DeferredData>()) {
                const DeferredData deferred = value.value<DeferredData>();
                if (deferred.size < 0)
                    return fail();
                appendMarker(&bytes, 0x4, quint64(deferred.size));
                m_objects.push_back(Object{Scalar, bytes, {}, {}, deferred, true});
                return quint64(m_objects.size() - 1);
            }
            if (value.metaType() == QMetaType::fromType<Uid>()) {
                const quint64 uid = value.value<Uid>().value;
                const int width = widthFor(uid);
                // Marker 0x80 with the width less one in the low nibble: uid 300 is 0x81 0x01
                // 0x2C.
                bytes.append(char(0x80 | (width - 1)));
                appendUInt(&bytes, uid, width);
                return addScalar(bytes);
            }
            // An invalid QVariant fails here too, so toBinary() gives a null array.
            return fail(); // nil and kinds a property list cannot hold
        }
    }

    // Data up to this size is shared with equal scalars; larger data is held by reference.
    static constexpr qsizetype kLargeData = 4096;

    std::deque<Object> m_objects; // grows without moving what it holds
    // Encoded scalar to its index, for addScalar()'s sharing.
    QHash<QByteArray, quint64> m_scalars;
    int m_refSize = 1;
    bool m_failed = false;
};

} // namespace

namespace detail {

// A fresh reader for each call, so no state passes from one read to the next.
QVariant readBinary(const QByteArray &data, QString *error, DataValues dataValues, const Limits &limits)
{
    return BinaryReader(data, error, dataValues, limits).read();
}

QVariant readBinaryFile(const ReadAt &readAt, quint64 size, qsizetype largeData, QString *error,
                        const Limits &limits)
{
    return BinaryReader(error, limits).readFile(readAt, size, largeData);
}

QByteArray writeBinary(const QVariant &value)
{
    return BinaryWriter().write(value);
}

bool writeBinaryAround(const QVariant &value, QByteArray *head, QByteArray *tail)
{
    return BinaryWriter().writeAround(value, head, tail);
}

} // namespace detail

} // namespace PropertyList
