// Feeds arbitrary bytes to the keyed-archive and property-list readers; whatever decodes is written again and
// must read back.
#include "archive/ArchiveFormats.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QByteArray>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Walks the whole tree, as a caller may: the reader bounds its size however much is shared.
quint64 walk(const QVariant &v)
{
    quint64 n = 1;
    if (v.metaType().id() == QMetaType::QVariantList) {
        for (const QVariant &e : v.toList())
            n += walk(e);
    } else if (v.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            n += walk(it.value());
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));

    QString error;
    const QVariant root = KeyedArchive::unarchiveObjectWithData(data, &error);
    if (root.isValid()) {
        if (walk(root) > PropertyList::kMaxValueCount)
            abort();
        const QByteArray again = KeyedArchive::archivedDataWithRootObject(root);
        if (!again.isNull() && !KeyedArchive::unarchiveObjectWithData(again).isValid())
            abort();
    }
    // The "omlocz" reader's way: bounded, and from a file with large data left in place.
    const PropertyList::Limits omlocz{ArchiveFormats::kMostOmloczObjects, ArchiveFormats::kMostOmloczValues,
                                      quint64(ArchiveFormats::kLargestLoadedData)};
    const QVariant bounded = KeyedArchive::unarchiveObjectReferencingData(data, nullptr, omlocz);
    if (bounded.isValid() && walk(bounded) > omlocz.values)
        abort();
    const PropertyList::ReadAt readAt = [&data](quint64 offset, char *buffer, qsizetype length) {
        if (offset > quint64(data.size()) || quint64(length) > quint64(data.size()) - offset)
            return false;
        std::memcpy(buffer, data.constData() + offset, size_t(length));
        return true;
    };
    const QVariant fromFile = KeyedArchive::unarchiveObjectFromFile(readAt, quint64(data.size()), 64, nullptr, omlocz);
    if (fromFile.isValid() && walk(fromFile) > omlocz.values)
        abort();
    KeyedArchive::unarchiveTopObject(data, QStringLiteral("$0"));
    KeyedArchive::attributedStringTextFromData(data);

    const QVariant plain = PropertyList::fromData(data);
    if (plain.isValid()) {
        if (walk(plain) > PropertyList::kMaxValueCount)
            abort();
        const QByteArray again = PropertyList::toBinary(plain);
        if (!again.isNull() && !PropertyList::fromData(again).isValid())
            abort();
    }
    return 0;
}
