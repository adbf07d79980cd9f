#pragma once
// "omlocz" archives that no writer of the format makes, written straight to files (the large ones mostly
// holes, so that a test of a gigabyte costs no gigabyte of disk), and an XML form of a keyed archive.

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVariant>

namespace HostileOmlocz {

inline QVariantMap classDescription(const QString &name, const QStringList &chain)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), chain}};
}

// The property list of a keyed archive whose root is a dictionary of `keys` with `values` (UIDs into
// `objects`, which starts at UID 2 after "$null" and the dictionary; the dictionary's class comes last).
inline QVariantMap keyedDictionary(const QStringList &keys, const QVariantList &valueUids, QVariantList objects)
{
    QVariantList all{QStringLiteral("$null"), QVariant()};
    QVariantList keyUids;
    for (const QString &key : keys) {
        keyUids << PropertyList::uidVariant(quint64(all.size() + objects.size()));
        objects << key;
    }
    all += objects;
    const quint64 classUid = quint64(all.size());
    all << classDescription(QStringLiteral("NSMutableDictionary"),
                            {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"),
                             QStringLiteral("NSObject")});
    all[1] = QVariantMap{{QStringLiteral("NS.keys"), keyUids},
                         {QStringLiteral("NS.objects"), valueUids},
                         {QStringLiteral("$class"), PropertyList::uidVariant(classUid)}};
    return {{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), 100000},
            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), PropertyList::uidVariant(1)}}},
            {QStringLiteral("$objects"), all}};
}

// head, `holeSize` zero bytes left as a hole, tail.
inline bool writeAroundHole(const QString &path, const QByteArray &head, qint64 holeSize, const QByteArray &tail)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size()
        || !f.resize(head.size() + holeSize) || !f.seek(head.size() + holeSize))
        return false;
    return f.write(tail) == tail.size();
}

// An archive whose six entries ("appversion" aside) all refer to one data object of `size` zero bytes.
inline bool writeSharedData(const QString &path, qint64 size)
{
    PropertyList::DeferredData data;
    data.size = qsizetype(size);
    const QVariant shared = PropertyList::uidVariant(2);
    const QVariantMap archive = keyedDictionary(
        {QStringLiteral("sha1"), QStringLiteral("crcd"), QStringLiteral("salt"), QStringLiteral("iv"),
         QStringLiteral("data")},
        {shared, shared, shared, shared, shared}, {QVariant::fromValue(data)});
    QByteArray head, tail;
    return PropertyList::toBinaryAroundData(archive, &head, &tail) && writeAroundHole(path, head, size, tail);
}

// The XML form of a property-list tree (UIDs as {"CF$UID": n}), as the system's XML writer lays it out.
inline QByteArray toXml(const QVariant &v)
{
    quint64 uid = 0;
    if (PropertyList::isUid(v, &uid))
        return "<dict><key>CF$UID</key><integer>" + QByteArray::number(uid) + "</integer></dict>";
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return "<string>" + v.toString().toHtmlEscaped().toUtf8() + "</string>";
    case QMetaType::Int:
    case QMetaType::LongLong:
        return "<integer>" + QByteArray::number(v.toLongLong()) + "</integer>";
    case QMetaType::ULongLong:
        return "<integer>" + QByteArray::number(v.toULongLong()) + "</integer>";
    case QMetaType::Bool:
        return v.toBool() ? "<true/>" : "<false/>";
    case QMetaType::Double:
        return "<real>" + QByteArray::number(v.toDouble(), 'g', 17) + "</real>";
    case QMetaType::QByteArray:
        return "<data>" + v.toByteArray().toBase64() + "</data>";
    case QMetaType::QVariantList: {
        QByteArray out("<array>");
        for (const QVariant &e : v.toList())
            out += toXml(e);
        return out + "</array>";
    }
    case QMetaType::QVariantMap: {
        QByteArray out("<dict>");
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out += "<key>" + it.key().toHtmlEscaped().toUtf8() + "</key>" + toXml(it.value());
        return out + "</dict>";
    }
    default:
        return "<unknown/>";
    }
}

inline QByteArray xmlPropertyList(const QVariant &root)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
           + toXml(root) + "</plist>\n";
}

// An XML property list of `size` bytes whose one string is mostly a hole.
inline bool writeSparseXml(const QString &path, qint64 size)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key><array><string>";
    const QByteArray tail = "</string></array></dict></plist>\n";
    return writeAroundHole(path, head, size - head.size() - tail.size(), tail);
}

// An XML keyed archive of about `size` bytes whose one string refers, again and again, to an entity declared
// in the file: each reference would expand to 4000 characters.
inline bool writeEntityXml(const QString &path, qint64 size)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist [\n<!ENTITY w \""
                            + QByteArray(4000, 'w') + "\">\n]>\n<plist version=\"1.0\"><dict>"
                            "<key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key><array><string>";
    const QByteArray tail = "</string></array></dict></plist>\n";
    const QByteArray xml = head + QByteArray("&w;").repeated(int((size - head.size() - tail.size()) / 3)) + tail;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(xml) == xml.size();
}

} // namespace HostileOmlocz
