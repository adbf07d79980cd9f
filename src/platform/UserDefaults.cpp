#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

const char *const kOrganisation = "Morvane";
const char *const kApplication = "Ombrelock";

// ---------------------------------------------------------------------------------------
// Typed JSON form of one value: {"type": <kind>, "value": <payload>}.
// 64-bit integers and floating-point numbers are written as decimal text so that no bit is
// lost (JSON numbers are doubles, and have no NaN or infinity).

QJsonValue encodeValue(const QVariant &v);
QVariant decodeValue(const QJsonValue &j, bool *ok);

QJsonObject tagged(const char *type, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), QString::fromLatin1(type));
    o.insert(QStringLiteral("value"), value);
    return o;
}

QString doubleText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(d, 'g', 17);
}

double textDouble(const QString &s, bool *ok)
{
    if (s == QLatin1String("nan"))
        return std::nan("");
    if (s == QLatin1String("inf"))
        return HUGE_VAL;
    if (s == QLatin1String("-inf"))
        return -HUGE_VAL;
    return s.toDouble(ok);
}

QByteArray nonNull(QByteArray b)
{
    if (b.isNull())
        return QByteArray("", 0);
    return b;
}

QString nonNull(QString s)
{
    if (s.isNull())
        return QString(QLatin1String(""));
    return s;
}

QJsonValue encodeValue(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return tagged("invalid", QJsonValue());
    case QMetaType::Bool:
        return tagged("bool", v.toBool());
    case QMetaType::Int:
        return tagged("int", v.toInt());
    case QMetaType::UInt:
        return tagged("uint", static_cast<qint64>(v.toUInt()));
    case QMetaType::LongLong:
        return tagged("longlong", QString::number(v.toLongLong()));
    case QMetaType::ULongLong:
        return tagged("ulonglong", QString::number(v.toULongLong()));
    case QMetaType::Double:
        return tagged("double", doubleText(v.toDouble()));
    case QMetaType::Float:
        return tagged("float", doubleText(static_cast<double>(v.toFloat())));
    case QMetaType::QString:
        return tagged("string", v.toString());
    case QMetaType::QByteArray:
        return tagged("data", QString::fromLatin1(v.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        return tagged("date", d.isValid() ? QString::number(d.toMSecsSinceEpoch()) : QString());
    }
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QString &s : v.toStringList())
            a.append(s);
        return tagged("stringlist", a);
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant &e : v.toList())
            a.append(encodeValue(e));
        return tagged("list", a);
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            o.insert(it.key(), encodeValue(it.value()));
        return tagged("map", o);
    }
    default: {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << v;
        return tagged("variant", QString::fromLatin1(bytes.toBase64()));
    }
    }
}

QVariant decodeValue(const QJsonValue &j, bool *ok)
{
    *ok = false;
    if (!j.isObject())
        return {};
    const QJsonObject o = j.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue value = o.value(QStringLiteral("value"));
    bool good = true;
    QVariant result;
    if (type == QLatin1String("invalid")) {
        result = QVariant();
    } else if (type == QLatin1String("bool")) {
        good = value.isBool();
        result = QVariant(value.toBool());
    } else if (type == QLatin1String("int")) {
        good = value.isDouble();
        result = QVariant(value.toInt());
    } else if (type == QLatin1String("uint")) {
        good = value.isDouble();
        result = QVariant(static_cast<uint>(value.toInteger()));
    } else if (type == QLatin1String("longlong")) {
        result = QVariant(value.toString().toLongLong(&good));
    } else if (type == QLatin1String("ulonglong")) {
        result = QVariant(value.toString().toULongLong(&good));
    } else if (type == QLatin1String("double")) {
        good = true;
        result = QVariant(textDouble(value.toString(), &good));
    } else if (type == QLatin1String("float")) {
        good = true;
        result = QVariant(static_cast<float>(textDouble(value.toString(), &good)));
    } else if (type == QLatin1String("string")) {
        good = value.isString();
        result = QVariant(nonNull(value.toString()));
    } else if (type == QLatin1String("data")) {
        good = value.isString();
        result = QVariant(nonNull(QByteArray::fromBase64(value.toString().toLatin1())));
    } else if (type == QLatin1String("date")) {
        const QString text = value.toString();
        if (text.isEmpty()) {
            result = QVariant(QDateTime());
        } else {
            const qint64 ms = text.toLongLong(&good);
            result = QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime());
        }
    } else if (type == QLatin1String("stringlist")) {
        QStringList list;
        for (const QJsonValue &e : value.toArray())
            list.append(e.toString());
        result = QVariant(list);
    } else if (type == QLatin1String("list")) {
        QVariantList list;
        for (const QJsonValue &e : value.toArray()) {
            bool eok = false;
            list.append(decodeValue(e, &eok));
            good = good && eok;
        }
        result = QVariant(list);
    } else if (type == QLatin1String("map")) {
        QVariantMap map;
        const QJsonObject m = value.toObject();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            bool eok = false;
            map.insert(it.key(), decodeValue(it.value(), &eok));
            good = good && eok;
        }
        result = QVariant(map);
    } else if (type == QLatin1String("variant")) {
        QByteArray bytes = QByteArray::fromBase64(value.toString().toLatin1());
        QDataStream in(&bytes, QIODevice::ReadOnly);
        in.setVersion(QDataStream::Qt_6_4);
        in >> result;
        good = in.status() == QDataStream::Ok;
    } else {
        good = false;
    }
    *ok = good;
    return good ? result : QVariant();
}

bool readTypedSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        bool ok = false;
        const QVariant v = decodeValue(it.value(), &ok);
        if (ok) // a value that cannot be read is dropped, the others are kept
            map.insert(it.key(), v);
    }
    return true;
}

bool writeTypedSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject root;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

UserDefaults *g_instance = nullptr;

bool isNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

} // namespace

QSettings::Format UserDefaults::settingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readTypedSettings, writeTypedSettings);
    return format;
}

UserDefaults::UserDefaults()
{
    openStore(QString());
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::openStore(const QString &settingsFile)
{
    if (m_settings)
        m_settings->sync();
    if (settingsFile.isEmpty())
        m_settings = std::make_unique<QSettings>(settingsFormat(), QSettings::UserScope,
                                                 QString::fromLatin1(kOrganisation),
                                                 QString::fromLatin1(kApplication));
    else
        m_settings = std::make_unique<QSettings>(settingsFile, settingsFormat());
    m_settings->setFallbacksEnabled(false);
}

UserDefaults *UserDefaults::standardUserDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_instance = new UserDefaults;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (g_instance->thread() != app->thread())
                g_instance->moveToThread(app->thread());
        }
    });
    return g_instance;
}

void UserDefaults::resetForTesting(const QString &settingsFile)
{
    UserDefaults *d = standardUserDefaults();
    QMutexLocker lock(&d->m_mutex);
    d->openStore(settingsFile);
    d->m_registered.clear();
}

QString UserDefaults::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const bool wasEffective = !m_settings->contains(it.key());
            if (wasEffective && !sameValue(m_registered.value(it.key()), it.value()))
                changed.append(it.key());
            m_registered.insert(it.key(), it.value());
        }
    }
    for (const QString &key : std::as_const(changed))
        emit valueChanged(key);
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_registered;
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool UserDefaults::hasStoredValueForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        const QVariant before =
            m_settings->contains(key) ? m_settings->value(key) : m_registered.value(key);
        m_settings->setValue(key, value);
        // Written at once: a preference is never lost to a crash or to a quit that skips
        // the deferred write.
        m_settings->sync();
        changed = !sameValue(before, value);
    }
    if (changed)
        emit valueChanged(key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_settings->contains(key))
            return;
        const QVariant before = m_settings->value(key);
        m_settings->remove(key);
        m_settings->sync();
        changed = !sameValue(before, m_registered.value(key));
    }
    if (changed)
        emit valueChanged(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (!v.isValid())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumberType(v.typeId()))
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("yes") || s == QLatin1String("true"))
            return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (!v.isValid())
        return 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return 0;
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    if (isNumberType(v.typeId()))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            return n;
        const double d = s.toDouble(&ok);
        if (ok && std::isfinite(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(d);
        return 0;
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (isNumberType(v.typeId()))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return nonNull(v.toString());
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumberType(v.typeId()))
        return v.toString();
    return QString();
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QByteArray)
        return nonNull(v.toByteArray());
    return QByteArray();
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return QDateTime();
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}
