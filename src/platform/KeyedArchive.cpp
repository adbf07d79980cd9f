#include "platform/KeyedArchive.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <limits>

namespace KeyedArchive {

namespace {

const QString kArchiver = QStringLiteral("NSKeyedArchiver");
constexpr int kArchiveVersion = 100000;

const QString kKeyArchiver = QStringLiteral("$archiver");
const QString kKeyVersion = QStringLiteral("$version");
const QString kKeyTop = QStringLiteral("$top");
const QString kKeyObjects = QStringLiteral("$objects");
const QString kKeyClass = QStringLiteral("$class");
const QString kKeyClassName = QStringLiteral("$classname");
const QString kKeyClasses = QStringLiteral("$classes");
const QString kKeyRoot = QStringLiteral("root");
const QString kNull = QStringLiteral("$null");
const QString kNSKeys = QStringLiteral("NS.keys");
const QString kNSObjects = QStringLiteral("NS.objects");
const QString kNSString = QStringLiteral("NS.string");
const QString kNSData = QStringLiteral("NS.data");
const QString kNSTime = QStringLiteral("NS.time");
const QString kAttributedStringKey = QStringLiteral("NSString");

enum class Kind { Unknown, Dictionary, Array, String, Data, Date, Null, AttributedString };

Kind kindOfClass(const QString &name)
{
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("NSDictionary"), Kind::Dictionary},
        {QStringLiteral("NSMutableDictionary"), Kind::Dictionary},
        {QStringLiteral("NSArray"), Kind::Array},
        {QStringLiteral("NSMutableArray"), Kind::Array},
        {QStringLiteral("NSSet"), Kind::Array},
        {QStringLiteral("NSMutableSet"), Kind::Array},
        {QStringLiteral("NSOrderedSet"), Kind::Array},
        {QStringLiteral("NSMutableOrderedSet"), Kind::Array},
        {QStringLiteral("NSString"), Kind::String},
        {QStringLiteral("NSMutableString"), Kind::String},
        {QStringLiteral("NSData"), Kind::Data},
        {QStringLiteral("NSMutableData"), Kind::Data},
        {QStringLiteral("NSDate"), Kind::Date},
        {QStringLiteral("NSNull"), Kind::Null},
        {QStringLiteral("NSAttributedString"), Kind::AttributedString},
        {QStringLiteral("NSMutableAttributedString"), Kind::AttributedString},
    };
    return kinds.value(name, Kind::Unknown);
}

bool isPlainValue(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<PropertyList::FileRange>())
        return true; // data left in the file
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Reading

// What a value costs at a place that names it: the values it adds to the tree, and the bytes it would take
// if it were written out there. The bytes are counted as the smallest writer would lay them out (one-byte
// references and offsets), so that an archive in which each object is named once costs less than its size.
struct Cost
{
    quint64 values = 0;
    quint64 bytes = 0;
};
constexpr quint64 kReferenceBytes = 2; // a reference to an object (and its entry in a list of them)
constexpr quint64 kValueBytes = 2;     // a text, data or number: marker and offset, before its own bytes
constexpr quint64 kObjectBytes = 12;   // an archived object: its dictionary, class and member lists
constexpr quint64 kKeysBytes = 4;      // the list of keys a dictionary adds to that

// The bytes of a text, data or number.
quint64 contentBytes(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<PropertyList::FileRange>())
        return v.value<PropertyList::FileRange>().size;
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return quint64(v.toString().size());
    case QMetaType::QByteArray:
        return quint64(v.toByteArray().size());
    case QMetaType::Bool:
        return 0;
    default:
        return 1;
    }
}

class Decoder
{
public:
    explicit Decoder(QString *error, const PropertyList::Limits &limits = {}) : m_error(error), m_limits(limits)
    {
        if (m_error)
            m_error->clear();
    }

    // An object that many places name is handed back to each of them, and its readers build it each time
    // (a list of a million rows that are one entry). So a shared object is counted at each place that names
    // it: as that many values (the tree handed back may hold at most one value per byte of the archive), and
    // by the bytes it would take if it were written out there (see Cost): a tree may cost no more than the
    // archive's own bytes (and kMinCostBound). An archive written whole costs less than its size; one that
    // names its rows again and again is refused, and reading costs what an honest file of its size costs.
    void boundBySize(quint64 bytes)
    {
        m_limits.values = std::min(m_limits.values, std::max(kMinValueBound, bytes));
        m_costBound = std::min(m_costBound, PropertyList::saturatingAdd(bytes, kMinCostBound));
    }

    bool open(const QByteArray &data, PropertyList::DataValues dataValues = PropertyList::DataValues::Copied)
    {
        boundBySize(quint64(data.size()));
        QString plistError;
        return open(PropertyList::fromData(data, &plistError, dataValues, m_limits), plistError);
    }

    // The archive's property list, read already (invalid when that failed, with its reason).
    bool open(const QVariant &top, const QString &plistError)
    {
        if (!top.isValid()) {
            fail(plistError.isEmpty() ? QStringLiteral("not a property list") : plistError);
            return false;
        }
        if (top.metaType().id() != QMetaType::QVariantMap) {
            fail(QStringLiteral("not a keyed archive"));
            return false;
        }
        const QVariantMap map = top.toMap();
        const QVariant archiver = map.value(kKeyArchiver);
        const QVariant version = map.value(kKeyVersion);
        const QVariant topDict = map.value(kKeyTop);
        const QVariant objects = map.value(kKeyObjects);
        if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != kArchiver
            || !isNumber(version) || topDict.metaType().id() != QMetaType::QVariantMap
            || objects.metaType().id() != QMetaType::QVariantList) {
            fail(QStringLiteral("not a keyed archive"));
            return false;
        }
        m_top = topDict.toMap();
        m_objects = objects.toList();
        if (m_objects.isEmpty()) {
            fail(QStringLiteral("empty object table"));
            return false;
        }
        m_nodes.resize(m_objects.size());
        return true;
    }

    // The UID stored under a "$top" key; false when missing or not a UID.
    bool topUid(const QString &key, quint64 *uid)
    {
        const auto it = m_top.constFind(key);
        if (it == m_top.constEnd()) {
            fail(QStringLiteral("no top-level object \"%1\"").arg(key));
            return false;
        }
        if (!PropertyList::isUid(*it, uid) || *uid >= quint64(m_objects.size())) {
            fail(QStringLiteral("bad top-level reference"));
            return false;
        }
        return true;
    }

    QVariant decodeUid(quint64 uid, int depth, Cost *cost)
    {
        *cost = {1, kReferenceBytes};
        if (m_failed)
            return {};
        if (uid == 0)
            return {}; // nil
        if (uid >= quint64(m_objects.size()))
            return fail(QStringLiteral("object reference out of range"));
        if (depth > kMaxObjectDepth)
            return fail(QStringLiteral("nesting too deep"));
        Node &node = m_nodes[qsizetype(uid)];
        if (node.state == Done) {
            // Named again: it costs what it would cost if stored here too (see boundBySize). A text, data or
            // number is handed back shared and costs its reference; an object is built again by its readers.
            *cost = {node.cost.values, node.container ? node.cost.bytes : kReferenceBytes};
            return node.value;
        }
        if (node.state == Busy)
            return {}; // a cycle: the back-reference reads as nil
        node.state = Busy;
        Cost c;
        bool container = false;
        const QVariant value = decodeObject(m_objects.at(qsizetype(uid)), depth, &c, &container);
        if (m_failed || !withinBounds(c))
            return {};
        Node &done = m_nodes[qsizetype(uid)];
        done.value = value;
        done.cost = c;
        done.container = container;
        done.state = Done;
        *cost = c;
        return value;
    }

    QVariant decodeRef(const QVariant &ref, int depth, Cost *cost)
    {
        quint64 uid = 0;
        if (!PropertyList::isUid(ref, &uid))
            return fail(QStringLiteral("expected an object reference"));
        return decodeUid(uid, depth, cost);
    }

    // The class of an archived object: its $classname, or the first name of its $classes chain that we know.
    // A class description is worked out once, however many objects name it; the names it lists count once
    // against the bounds.
    Kind kindOf(const QVariantMap &object, QString *className)
    {
        quint64 classUid = 0;
        if (!PropertyList::isUid(object.value(kKeyClass), &classUid) || classUid == 0
            || classUid >= quint64(m_objects.size())) {
            fail(QStringLiteral("object without a class"));
            return Kind::Unknown;
        }
        const auto known = m_classes.constFind(classUid);
        if (known != m_classes.constEnd()) {
            *className = known->name;
            return known->kind;
        }
        const QVariant description = m_objects.at(qsizetype(classUid));
        if (description.metaType().id() != QMetaType::QVariantMap) {
            fail(QStringLiteral("bad class description"));
            return Kind::Unknown;
        }
        const QVariantMap map = description.toMap();
        const QVariant name = map.value(kKeyClassName);
        if (name.metaType().id() != QMetaType::QString) {
            fail(QStringLiteral("bad class description"));
            return Kind::Unknown;
        }
        *className = name.toString();
        Kind kind = kindOfClass(*className);
        const QVariantList chain = map.value(kKeyClasses).toList();
        m_classCost.values = PropertyList::saturatingAdd(m_classCost.values, quint64(chain.size()));
        m_classCost.bytes = PropertyList::saturatingAdd(m_classCost.bytes, quint64(chain.size())); // a reference each
        if (!withinBounds({}))
            return Kind::Unknown;
        for (qsizetype i = 0; kind == Kind::Unknown && i < chain.size(); ++i) {
            if (chain.at(i).metaType().id() == QMetaType::QString)
                kind = kindOfClass(chain.at(i).toString());
        }
        m_classes.insert(classUid, ClassDescription{*className, kind});
        return kind;
    }

    const QVariantList &objects() const { return m_objects; }
    bool failed() const { return m_failed; }

private:
    enum State : uchar { Unseen, Busy, Done };
    struct Node
    {
        QVariant value;
        Cost cost;
        bool container = false; // a dictionary or list, built again wherever it is named
        State state = Unseen;
    };
    struct ClassDescription
    {
        QString name;
        Kind kind = Kind::Unknown;
    };

    QVariant fail(const QString &reason)
    {
        if (!m_failed && m_error && m_error->isEmpty())
            *m_error = reason;
        m_failed = true;
        return {};
    }

    // A part of the tree, with the class descriptions worked out so far.
    bool withinBounds(const Cost &cost)
    {
        if (PropertyList::saturatingAdd(cost.values, m_classCost.values) > m_limits.values
            || PropertyList::saturatingAdd(cost.bytes, m_classCost.bytes) > m_costBound) {
            fail(QStringLiteral("too many values"));
            return false;
        }
        return true;
    }

    bool add(Cost *cost, const Cost &more)
    {
        cost->values = PropertyList::saturatingAdd(cost->values, more.values);
        cost->bytes = PropertyList::saturatingAdd(cost->bytes, more.bytes);
        return withinBounds(*cost);
    }

    // The value of one entry of the object table; *cost starts as one value and grows with what it holds.
    QVariant decodeObject(const QVariant &object, int depth, Cost *cost, bool *container)
    {
        if (isPlainValue(object)) {
            *cost = {1, kValueBytes + contentBytes(object)};
            return object;
        }
        *cost = {1, kObjectBytes};
        if (object.metaType().id() != QMetaType::QVariantMap)
            return fail(QStringLiteral("unexpected value in object table"));
        const QVariantMap map = object.toMap();
        QString className;
        const Kind kind = kindOf(map, &className);
        if (m_failed)
            return {};
        switch (kind) {
        case Kind::Dictionary: {
            *container = true;
            const QVariant keysValue = map.value(kNSKeys);
            const QVariant objectsValue = map.value(kNSObjects);
            if (keysValue.metaType().id() != QMetaType::QVariantList
                || objectsValue.metaType().id() != QMetaType::QVariantList)
                return fail(QStringLiteral("bad dictionary"));
            const QVariantList keys = keysValue.toList();
            const QVariantList values = objectsValue.toList();
            if (keys.size() != values.size())
                return fail(QStringLiteral("bad dictionary"));
            if (!add(cost, {0, kKeysBytes}))
                return {};
            QVariantMap result;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                Cost keyCost, valueCost;
                const QVariant key = decodeRef(keys.at(i), depth + 1, &keyCost);
                if (m_failed)
                    return {};
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("dictionary key is not a string"));
                const QVariant value = decodeRef(values.at(i), depth + 1, &valueCost);
                if (m_failed || !add(cost, {valueCost.values, valueCost.bytes + kReferenceBytes}))
                    return {};
                result.insert(key.toString(), value);
            }
            return result;
        }
        case Kind::Array: {
            *container = true;
            const QVariant objectsValue = map.value(kNSObjects);
            if (objectsValue.metaType().id() != QMetaType::QVariantList)
                return fail(QStringLiteral("bad array"));
            const QVariantList refs = objectsValue.toList();
            QVariantList result;
            result.reserve(refs.size());
            for (const QVariant &ref : refs) {
                Cost elementCost;
                result.append(decodeRef(ref, depth + 1, &elementCost));
                if (m_failed || !add(cost, elementCost))
                    return {};
            }
            return result;
        }
        case Kind::String: {
            const QVariant s = map.value(kNSString);
            if (s.metaType().id() == QMetaType::QString)
                return add(cost, {0, contentBytes(s)}) ? s : QVariant();
            if (PropertyList::isUid(s)) {
                Cost c;
                const QVariant resolved = decodeRef(s, depth + 1, &c);
                if (resolved.metaType().id() == QMetaType::QString)
                    return add(cost, {0, c.bytes}) ? resolved : QVariant();
            }
            return fail(QStringLiteral("bad string"));
        }
        case Kind::Data: {
            const QVariant d = map.value(kNSData);
            if (d.metaType().id() == QMetaType::QByteArray
                || d.metaType() == QMetaType::fromType<PropertyList::FileRange>())
                return add(cost, {0, contentBytes(d)}) ? d : QVariant();
            quint64 uid = 0;
            if (PropertyList::isUid(d, &uid)) {
                if (uid == 0)
                    return QByteArray("", 0); // data without bytes
                Cost c;
                const QVariant resolved = decodeUid(uid, depth + 1, &c);
                if (resolved.metaType().id() == QMetaType::QByteArray
                    || resolved.metaType() == QMetaType::fromType<PropertyList::FileRange>())
                    return add(cost, {0, c.bytes}) ? resolved : QVariant();
            }
            return fail(QStringLiteral("bad data"));
        }
        case Kind::Date: {
            // Like the system's unarchiver, a missing time reads as 0 (the reference date).
            const QVariant t = map.value(kNSTime, 0.0);
            if (!isNumber(t))
                return fail(QStringLiteral("bad date"));
            const QDateTime date = PropertyList::dateFromReferenceSeconds(t.toDouble());
            if (!date.isValid())
                return fail(QStringLiteral("date out of range"));
            return date;
        }
        case Kind::Null:
            return {};
        case Kind::AttributedString:
        case Kind::Unknown:
            break;
        }
        return fail(QStringLiteral("cannot decode objects of class %1").arg(className.left(100)));
    }

    QString *m_error;
    PropertyList::Limits m_limits;
    QVariantMap m_top;
    QVariantList m_objects;
    QVector<Node> m_nodes;
    QHash<quint64, ClassDescription> m_classes; // by the UID of the description
    Cost m_classCost;                           // of the names their chains list
    quint64 m_costBound = ~quint64(0);
    bool m_failed = false;
};

// ---------------------------------------------------------------------------------------------------------
// Writing

class Encoder
{
public:
    explicit Encoder(const WriteOptions &options) : m_options(options) {}

    QByteArray archive(const QVariant &root)
    {
        const QVariant tree = archiveTree(root);
        return tree.isValid() ? PropertyList::toBinary(tree) : QByteArray();
    }

    // The property-list tree of the archive; invalid when the root cannot be archived.
    QVariant archiveTree(const QVariant &root)
    {
        m_objects.append(kNull);
        const quint64 rootUid = encode(root, 0);
        if (m_failed)
            return {};
        QVariantMap top;
        top.insert(kKeyRoot, PropertyList::uidVariant(rootUid));
        QVariantMap archive;
        archive.insert(kKeyArchiver, kArchiver);
        archive.insert(kKeyVersion, kArchiveVersion);
        archive.insert(kKeyTop, top);
        archive.insert(kKeyObjects, m_objects);
        return archive;
    }

private:
    quint64 fail()
    {
        m_failed = true;
        return 0;
    }

    quint64 appendObject(const QVariant &value)
    {
        m_objects.append(value);
        return quint64(m_objects.size() - 1);
    }

    // Equal immutable values share one UID (harmless: the system itself shares them when they are the
    // same object).
    quint64 plainValue(const QVariant &value, const QByteArray &identity)
    {
        const auto it = m_plainUids.constFind(identity);
        if (it != m_plainUids.constEnd())
            return *it;
        const quint64 uid = appendObject(value);
        m_plainUids.insert(identity, uid);
        return uid;
    }

    quint64 plainString(const QString &s)
    {
        QByteArray identity("s");
        identity.append(reinterpret_cast<const char *>(s.constData()), s.size() * qsizetype(sizeof(QChar)));
        return plainValue(s, identity);
    }

    static QByteArray numberIdentity(char tag, const void *bits, size_t size)
    {
        QByteArray identity(1, tag);
        identity.append(static_cast<const char *>(bits), qsizetype(size));
        return identity;
    }

    // The class description's UID, appended on the first use of that class.
    quint64 classUid(const QString &name)
    {
        const auto it = m_classUids.constFind(name);
        if (it != m_classUids.constEnd())
            return *it;
        static const QHash<QString, QStringList> chains = {
            {QStringLiteral("NSMutableDictionary"),
             {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSMutableArray"),
             {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSArray"), {QStringLiteral("NSArray"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSMutableString"),
             {QStringLiteral("NSMutableString"), QStringLiteral("NSString"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSMutableData"),
             {QStringLiteral("NSMutableData"), QStringLiteral("NSData"), QStringLiteral("NSObject")}},
            {QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")}},
        };
        QVariantMap description;
        description.insert(kKeyClassName, name);
        description.insert(kKeyClasses, chains.value(name));
        const quint64 uid = appendObject(description);
        m_classUids.insert(name, uid);
        return uid;
    }

    // An object dictionary: its UID is taken when first met, its members are encoded next, and its class
    // description follows its whole subgraph.
    template<typename Fill>
    quint64 object(const QString &className, Fill fill)
    {
        const quint64 uid = appendObject(QVariant());
        QVariantMap members;
        fill(&members);
        if (m_failed)
            return 0;
        members.insert(kKeyClass, PropertyList::uidVariant(classUid(className)));
        m_objects[qsizetype(uid)] = members;
        return uid;
    }

    quint64 encode(const QVariant &value, int depth)
    {
        if (m_failed)
            return 0;
        if (!value.isValid())
            return 0; // nil
        if (depth > kMaxObjectDepth)
            return fail();
        switch (value.metaType().id()) {
        case QMetaType::Bool: {
            const char b = value.toBool() ? 1 : 0;
            return plainValue(value, numberIdentity('b', &b, 1));
        }
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char: {
            const qint64 v = value.toLongLong();
            return plainValue(value, numberIdentity('i', &v, sizeof v));
        }
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar: {
            const quint64 v = value.toULongLong();
            // Values in the signed range are stored like signed integers; keep one UID for both.
            if (v <= quint64(std::numeric_limits<qint64>::max()))
                return plainValue(value, numberIdentity('i', &v, sizeof v));
            return plainValue(value, numberIdentity('u', &v, sizeof v));
        }
        case QMetaType::Double: {
            const double d = value.toDouble();
            return plainValue(value, numberIdentity('d', &d, sizeof d));
        }
        case QMetaType::Float: {
            const float f = value.toFloat();
            return plainValue(value, numberIdentity('f', &f, sizeof f));
        }
        case QMetaType::QString: {
            const QString s = value.toString();
            if (!m_options.mutableStrings)
                return plainString(s);
            return object(QStringLiteral("NSMutableString"),
                          [&](QVariantMap *members) { members->insert(kNSString, s.isNull() ? QStringLiteral("") : s); });
        }
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            if (!m_options.mutableData)
                return appendObject(data);
            return object(QStringLiteral("NSMutableData"),
                          [&](QVariantMap *members) { members->insert(kNSData, data); });
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return 0;
            return object(QStringLiteral("NSDate"), [&](QVariantMap *members) {
                members->insert(kNSTime, PropertyList::referenceSecondsFromDate(date));
            });
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            return object(m_options.mutableContainers ? QStringLiteral("NSMutableArray") : QStringLiteral("NSArray"),
                          [&](QVariantMap *members) {
                              QVariantList refs;
                              refs.reserve(list.size());
                              for (const QVariant &element : list) {
                                  if (element.isValid()) // the system's collections cannot hold nil
                                      refs.append(PropertyList::uidVariant(encode(element, depth + 1)));
                              }
                              members->insert(kNSObjects, refs);
                          });
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            QVariantMap map;
            if (value.metaType().id() == QMetaType::QVariantMap) {
                map = value.toMap();
            } else {
                const QVariantHash hash = value.toHash();
                for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                    map.insert(it.key(), it.value());
            }
            return object(m_options.mutableContainers ? QStringLiteral("NSMutableDictionary")
                                                      : QStringLiteral("NSDictionary"),
                          [&](QVariantMap *members) {
                              // All keys first, then all values, as the system's dictionaries encode.
                              QVariantList keys, values;
                              keys.reserve(map.size());
                              values.reserve(map.size());
                              // A key without a value is left out, as storing nil removes a key.
                              for (auto it = map.cbegin(); it != map.cend(); ++it) {
                                  if (it.value().isValid())
                                      keys.append(PropertyList::uidVariant(plainString(it.key())));
                              }
                              for (auto it = map.cbegin(); it != map.cend(); ++it) {
                                  if (it.value().isValid())
                                      values.append(PropertyList::uidVariant(encode(it.value(), depth + 1)));
                              }
                              members->insert(kNSKeys, keys);
                              members->insert(kNSObjects, values);
                          });
        }
        default:
            if (value.metaType() == QMetaType::fromType<PropertyList::DeferredData>())
                return appendObject(value); // plain data, filled in as the archive is written
            return fail();
        }
    }

    WriteOptions m_options;
    QVariantList m_objects;
    QHash<QString, quint64> m_classUids;
    QHash<QByteArray, quint64> m_plainUids;
    bool m_failed = false;
};

} // namespace

QByteArray archivedDataWithRootObject(const QVariant &root, const WriteOptions &options)
{
    return Encoder(options).archive(root);
}

bool archivedDataAroundData(const QVariant &root, QByteArray *head, QByteArray *tail, const WriteOptions &options)
{
    const QVariant tree = Encoder(options).archiveTree(root);
    return tree.isValid() && PropertyList::toBinaryAroundData(tree, head, tail);
}

namespace {

// The object graph below the top object; nothing when any part of it failed.
QVariant decodeWhole(Decoder &decoder, quint64 uid)
{
    Cost cost;
    const QVariant value = decoder.decodeUid(uid, 0, &cost);
    if (decoder.failed())
        return {};
    return value;
}

} // namespace

QVariant unarchiveObjectFromFile(const PropertyList::ReadAt &readAt, quint64 size, qsizetype largeData,
                                 QString *error, const PropertyList::Limits &limits)
{
    Decoder decoder(error, limits);
    decoder.boundBySize(size);
    QString plistError;
    const QVariant top = PropertyList::fromBinaryFile(readAt, size, largeData, &plistError, limits);
    quint64 uid = 0;
    if (!decoder.open(top, plistError) || !decoder.topUid(kKeyRoot, &uid))
        return {};
    return decodeWhole(decoder, uid);
}

namespace {

QVariant decodeTop(const QByteArray &data, const QString &topKey, QString *error, PropertyList::DataValues dataValues,
                   const PropertyList::Limits &limits = {})
{
    Decoder decoder(error, limits);
    quint64 uid = 0;
    if (!decoder.open(data, dataValues) || !decoder.topUid(topKey, &uid))
        return {};
    return decodeWhole(decoder, uid);
}

} // namespace

QVariant unarchiveTopObject(const QByteArray &data, const QString &topKey, QString *error)
{
    return decodeTop(data, topKey, error, PropertyList::DataValues::Copied);
}

QVariant unarchiveObjectWithData(const QByteArray &data, QString *error, const PropertyList::Limits &limits)
{
    return decodeTop(data, kKeyRoot, error, PropertyList::DataValues::Copied, limits);
}

QVariant unarchiveObjectReferencingData(const QByteArray &data, QString *error, const PropertyList::Limits &limits)
{
    return decodeTop(data, kKeyRoot, error, PropertyList::DataValues::ReferInput, limits);
}

QString attributedStringTextFromData(const QByteArray &data)
{
    Decoder decoder(nullptr);
    quint64 uid = 0;
    if (!decoder.open(data) || !decoder.topUid(kKeyRoot, &uid) || uid == 0)
        return {};
    const QVariant object = decoder.objects().at(qsizetype(uid));
    Cost cost;
    if (object.metaType().id() == QMetaType::QVariantMap) {
        QString className;
        const Kind kind = decoder.kindOf(object.toMap(), &className);
        if (kind == Kind::AttributedString) {
            // Only the characters are wanted: the attribute runs are not decoded.
            const QVariant text = decoder.decodeRef(object.toMap().value(kAttributedStringKey), 1, &cost);
            if (!decoder.failed() && text.metaType().id() == QMetaType::QString)
                return text.toString();
            return {};
        }
        if (kind != Kind::String)
            return {};
    } else if (object.metaType().id() != QMetaType::QString) {
        return {};
    }
    const QVariant text = decoder.decodeUid(uid, 0, &cost);
    if (!decoder.failed() && text.metaType().id() == QMetaType::QString)
        return text.toString();
    return {};
}

} // namespace KeyedArchive
