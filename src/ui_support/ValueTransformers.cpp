/*
 * Implements the transformer classes. Each transformedValue reads its QVariant input through the
 * TransformerValues helpers and answers nil, an int, a BOOL, a float, a text or an image; the
 * reverse methods rebuild the model value the same way. Nothing here keeps state between calls:
 * besides the argument, the only inputs are the constructor's reference values, the clock, the
 * bookmark resolver and the archive reader. ZVImgData's reverse conversion writes TIFF bytes by
 * hand: first the pixel rows, then the values that do not fit in the directory, then the single
 * directory, whose offset is patched into the header.
 */
#include "ui_support/ValueTransformers.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <limits>

#include "crypto/ZVBookmark.h"
#include "platform/KeyedArchive.h"

using namespace TransformerValues;

// ---------------------------------------------------------------------------------------------------------
// ZVDateTagElaborated

QString ZVDateTagElaborated::elaborate(const QString &text, const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    // The year is widened to long to match the %li conversions, and <yy> keeps only the last two
    // digits: year 5 gives "05" for <yy> and "5" for <YY>.
    const long year = long(date.year());
    QString result = text;
    // In this order, each over the whole text, literally and case-sensitively.
    const std::pair<const char *, QString> tags[] = {
        {"<yy>", QString::asprintf("%02li", year % 100)},
        {"<YY>", QString::asprintf("%li", year)},
        {"<mm>", QString::asprintf("%02li", long(date.month()))},
        {"<dd>", QString::asprintf("%02li", long(date.day()))},
        {"<hh>", QString::asprintf("%02li", long(time.hour()))},
        {"<ii>", QString::asprintf("%02li", long(time.minute()))},
        {"<ss>", QString::asprintf("%02li", long(time.second()))},
    };
    for (const auto &[tag, value] : tags) {
        // replace changes every occurrence, so "<dd>/<dd>" becomes "07/07" on day 7. Because the
        // match is case-sensitive, "<yy>" and "<YY>" never touch each other.
        result.replace(QLatin1String(tag), value, Qt::CaseSensitive);
    }
    return result;
}

QVariant ZVDateTagElaborated::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QString(QLatin1String(""));
    }
    // One reading of the clock for every tag.
    return elaborate(value.toString(), QDateTime::currentDateTime());
}

// ---------------------------------------------------------------------------------------------------------
// ZVImgData

namespace {

void putU16(QByteArray &out, quint16 v)
{
    char b[2];
    // qToLittleEndian stores v into b least significant byte first, the byte order the "II" header
    // announces; putU32 does the same with four bytes.
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// TIFF field types: 3 is a 16-bit SHORT, 4 a 32-bit LONG, and 5 a RATIONAL made of two LONGs
// (numerator, denominator).
enum : quint16 { kShort = 3, kLong = 4, kRational = 5 };

// Writes one 12-byte directory entry: tag, type, count, then a 4-byte field. That field holds the
// value itself when it fits, or else the offset of the values elsewhere in the file.
void putEntry(QByteArray &out, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    putU16(out, tag);
    putU16(out, type);
    putU32(out, count);
    if (type == kShort && count == 1) {
        putU16(out, quint16(value)); // a single short sits in the first two bytes of the field
        putU16(out, 0);
    } else {
        // LONG values fill the whole field, and so do the offsets that SHORT arrays and RATIONALs
        // point through.
        putU32(out, value);
    }
}

} // namespace

QByteArray ZVImgData::tiffRepresentation(const QImage &image)
{
    if (image.isNull()) {
        return QByteArray();
    }
    const bool alpha = image.hasAlphaChannel();
    // Converting to one of two fixed 8-bit layouts lets every later step assume 3 or 4 bytes per
    // pixel in R,G,B(,A) order. Premultiplied RGBA matches the associated alpha that ExtraSamples
    // declares.
    const QImage img = image.convertToFormat(alpha ? QImage::Format_RGBA8888_Premultiplied
                                                   : QImage::Format_RGB888);
    const quint32 width = quint32(img.width());
    const quint32 height = quint32(img.height());
    const quint32 spp = alpha ? 4 : 3;
    const quint64 rowBytes = quint64(width) * spp;
    const quint64 dataBytes = rowBytes * height;
    if (dataBytes > 0xF0000000ull) {
        return QByteArray(); // beyond what 32-bit offsets can hold
    }

    QByteArray out;
    out.reserve(int(dataBytes + 512));
    // Little-endian TIFF header: the byte-order mark "II" followed by the magic number 42 ("*").
    out.append("II*\0", 4);
    putU32(out, 0); // IFD offset, patched below

    const quint32 dataOffset = quint32(out.size());
    for (quint32 y = 0; y < height; ++y) {
        // QImage pads its scan lines to a 4-byte boundary, so exactly rowBytes are copied from
        // each row. The pixels form one strip that starts at dataOffset, which is 8.
        out.append(reinterpret_cast<const char *>(img.constScanLine(int(y))), qsizetype(rowBytes));
    }
    // TIFF requires offsets to start on a word boundary, so an odd pixel total gets one pad byte
    // before any of the values that follow are addressed.
    if (out.size() % 2) {
        out.append('\0');
    }
    const quint32 bpsOffset = quint32(out.size());
    // BitsPerSample has 3 or 4 SHORTs (6 or 8 bytes), which is more than the 4-byte entry field
    // holds, so they are stored here and the entry points to bpsOffset.
    for (quint32 i = 0; i < spp; ++i) {
        putU16(out, 8);
    }
    const quint32 xResOffset = quint32(out.size());
    // Each resolution is the RATIONAL 72/1, which with ResolutionUnit 2 means 72 pixels per inch.
    putU32(out, 72);
    putU32(out, 1);
    const quint32 yResOffset = quint32(out.size());
    putU32(out, 72);
    putU32(out, 1);

    const quint32 ifdOffset = quint32(out.size());
    // Once the directory's position is known, it is written into bytes 4..7 of the header. Trace
    // for a 2x1 RGB image: pixels at 8..13, BitsPerSample at 14, XResolution at 20, YResolution at
    // 28, directory at 36.
    qToLittleEndian(ifdOffset, out.data() + 4);
    // The count must match the putEntry calls below: 13 tags, plus ExtraSamples when there is
    // alpha. The tags are written in ascending order, as TIFF requires.
    const quint16 entries = alpha ? 14 : 13;
    putU16(out, entries);
    putEntry(out, 256, kLong, 1, width);          // ImageWidth
    putEntry(out, 257, kLong, 1, height);         // ImageLength
    putEntry(out, 258, kShort, spp, bpsOffset);   // BitsPerSample
    putEntry(out, 259, kShort, 1, 1);             // Compression: none
    putEntry(out, 262, kShort, 1, 2);             // PhotometricInterpretation: RGB
    putEntry(out, 273, kLong, 1, dataOffset);     // StripOffsets
    putEntry(out, 277, kShort, 1, spp);           // SamplesPerPixel
    // RowsPerStrip equal to the height makes the whole image one strip.
    putEntry(out, 278, kLong, 1, height);         // RowsPerStrip
    putEntry(out, 279, kLong, 1, quint32(dataBytes)); // StripByteCounts
    putEntry(out, 282, kRational, 1, xResOffset); // XResolution
    putEntry(out, 283, kRational, 1, yResOffset); // YResolution
    putEntry(out, 284, kShort, 1, 1);             // PlanarConfiguration: chunky
    putEntry(out, 296, kShort, 1, 2);             // ResolutionUnit: inch
    if (alpha) {
        putEntry(out, 338, kShort, 1, 1);         // ExtraSamples: associated alpha
    }
    putU32(out, 0); // no next IFD
    return out;
}

QVariant ZVImgData::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant(QImage()); // an empty image, not nil
    }
    // Only raw bytes are decoded. A text or a number answers nil, whereas nil itself answers an
    // empty image.
    if (value.metaType().id() != QMetaType::QByteArray) {
        return QVariant();
    }
    // fromData detects the format from the bytes, so any format that the installed image readers
    // understand is accepted.
    QImage image = QImage::fromData(value.toByteArray());
    if (image.isNull()) {
        return QVariant();
    }
    return QVariant(image);
}

QVariant ZVImgData::reverseTransformedValue(const QVariant &value) const
{
    if (isNil(value) || value.metaType().id() != QMetaType::QImage) {
        return QVariant();
    }
    const QByteArray tiff = tiffRepresentation(value.value<QImage>());
    return tiff.isNull() ? QVariant() : QVariant(tiff);
}

// ---------------------------------------------------------------------------------------------------------
// Numbers and booleans

QVariant ZVIntToBool::transformedValue(const QVariant &value) const
{
    // intValue keeps only the low 32 bits, so the 64-bit 4294967296 reads as 0 and answers NO,
    // while 4294967297 answers YES.
    return boolNumber(intValue(value) != 0);
}

QVariant ZVIntToBool::reverseTransformedValue(const QVariant &value) const
{
    // The reverse reads its input through boolValue, so the text "Yes" or the number 5 gives 1,
    // and "0" gives 0.
    return intNumber(boolValue(value) ? 1 : 0);
}

QVariant ZVNegateIntToBool::transformedValue(const QVariant &value) const
{
    return boolNumber(intValue(value) == 0);
}

QVariant ZVNegateIntToBool::reverseTransformedValue(const QVariant &value) const
{
    return intNumber(boolValue(value) ? 0 : 1);
}

QVariant ZVOneIfOneInArray::transformedValue(const QVariant &value) const
{
    // count is 0 for anything that is not a list, string list or dictionary, so a single object
    // answers 0; a list of two answers 1.
    return intNumber(count(value) > 1 ? 1 : 0);
}

QVariant ZVOneIfOneInArray::reverseTransformedValue(const QVariant &) const
{
    return QVariant(QVariantList());
}

QVariant ZV1IfNot0::transformedValue(const QVariant &value) const
{
    return intNumber(intValue(value) != 0 ? 1 : 0);
}

QVariant ZVNumberBoolToNumberNum::transformedValue(const QVariant &value) const
{
    return intNumber(boolValue(value) ? 1 : 0);
}

QVariant ZVNumberBoolToNumberNum::reverseTransformedValue(const QVariant &value) const
{
    // Unlike ZVIntToBool, this reads 64 bits, so 4294967296 answers YES here.
    return boolNumber(longValue(value) != 0);
}

// ---------------------------------------------------------------------------------------------------------
// Bookmarks

namespace {

// Resolves again on every call; the stale flag is not looked at and access is not started.
QUrl resolveBookmark(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QByteArray) {
        return QUrl();
    }
    bool stale = false;
    return ZVBookmark::urlForBookmark(value.toByteArray(), &stale);
}

} // namespace

QVariant ZVPathFromBookmark::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QString(QLatin1String(""));
    }
    const QUrl url = resolveBookmark(value);
    // An empty URL means resolution failed and answers nil, which a binding can tell apart from
    // the "" given for nil input.
    if (url.isEmpty()) {
        return QVariant();
    }
    // toLocalFile answers an empty text for a URL that is not a local file.
    return url.toLocalFile();
}

QVariant ZVNameFromBookmark::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QString(QLatin1String(""));
    }
    const QUrl url = resolveBookmark(value);
    if (url.isEmpty()) {
        return QVariant();
    }
    // fileName keeps only the last path component, so "/a/b/c.txt" gives "c.txt".
    return QFileInfo(url.toLocalFile()).fileName();
}

// ---------------------------------------------------------------------------------------------------------
// Integer references

QVariant ZVIntegerRefTransformer::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    // The input is cut to its low 16 bits before the comparison. With reference 1, both 1 and
    // 65537 answer 1, and 40000 reads as -25536 in the greater and smaller tests.
    return intNumber(compare(qint32(shortValue(value))) ? 1 : 0);
}

QVariant ZVValueIsEqualToRef::reverseTransformedValue(const QVariant &value) const
{
    if (boolValue(value)) {
        // Only a true value gives back the reference; NO answers nil rather than any number.
        return intNumber(m_myRefValue);
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------------------------
// Texts, sets, lists

QVariant ZVReturnInitStr::transformedValue(const QVariant &) const
{
    // A null reference answers nil, while an empty but non-null reference answers that empty text.
    if (m_myRefString.isNull()) {
        return QVariant();
    }
    return m_myRefString;
}

QVariant ZVValueMultipliedBy::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    const float input = floatValue(value);
    // A nil reference multiplies by 0.0, so input 3 answers 0.0; with reference 2.5, input 4
    // answers 10.0.
    const float reference = isNil(m_myRefValue) ? 0.0f : floatValue(m_myRefValue);
    const float product = input * reference;
    return floatNumber(product);
}

QVariant ZVHeightForFontSize::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    const float size = floatValue(value);
    // Two statements, so that no fused multiply-add changes the single-precision result.
    const float scaled = size * 1.4f;
    // Trace: size 12 gives 16.8f, then 18.8f, which truncates to 18; size 0 gives 2.
    const float height = scaled + 2.0f;
    qint32 truncated = 0;
    // Converting a NaN or out-of-range float to qint32 is undefined behaviour, so those cases are
    // clamped first. 2147483647.0f rounds to 2^31, which the >= test catches.
    if (std::isnan(height)) {
        truncated = 0;
    } else if (height >= 2147483647.0f) {
        truncated = std::numeric_limits<qint32>::max();
    } else if (height <= -2147483648.0f) {
        truncated = std::numeric_limits<qint32>::min();
    } else {
        truncated = qint32(height);
    }
    return intNumber(truncated);
}

QVariant ZVValueIsEqualToStr::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    // Only a QString input is compared, exactly and case-sensitively, so the number 5 answers NO
    // against the reference "5".
    if (m_myRefString.isNull() || value.metaType().id() != QMetaType::QString) {
        return boolNumber(false);
    }
    return boolNumber(value.toString() == m_myRefString);
}

QVariant ZVUnarchivieFromDataToText::transformedValue(const QVariant &value) const
{
    if (isNil(value) || value.metaType().id() != QMetaType::QByteArray) {
        return QVariant();
    }
    // A null text from the archive reader answers nil; an empty text answers "".
    const QString text = KeyedArchive::attributedStringTextFromData(value.toByteArray());
    if (text.isNull()) {
        return QVariant();
    }
    return text;
}

namespace {

bool listContains(const QVariantList &list, const QVariant &value)
{
    for (const QVariant &element : list) {
        // Each element is matched with isEqual, so the number 1 matches 1.0 and true but not the
        // text "1".
        if (isEqual(element, value)) {
            return true;
        }
    }
    return false;
}

// The text of an input for the trimming tests; numbers read as their decimal text.
QString textOf(const QVariant &value)
{
    return value.toString();
}

bool emptyWhenTrimmed(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Only U+0020 counts as a space: " \t " is not empty, while "   " is. For "  ab " the loops
    // stop with first 2 and last 4.
    while (first < last && text.at(first) == QLatin1Char(' ')) {
        ++first;
    }
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) {
        --last;
    }
    return first == last;
}

} // namespace

QVariant ZVValueIsInSet::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    // The set is searched linearly in its stored order, so duplicates in it change no answer.
    return boolNumber(listContains(m_myRefSet, value));
}

QVariant ZVValueIsInArray::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return QVariant();
    }
    return boolNumber(listContains(m_myRefArray, value));
}

QVariant ZVEmptyTrimmedString::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return boolNumber(true);
    }
    // textOf renders numbers as decimal text, so the number 0 counts as filled, not empty.
    return boolNumber(emptyWhenTrimmed(textOf(value)));
}

QVariant ZVFilledTrimmedString::transformedValue(const QVariant &value) const
{
    if (isNil(value)) {
        return boolNumber(false);
    }
    return boolNumber(!emptyWhenTrimmed(textOf(value)));
}
