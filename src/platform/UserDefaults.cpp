/*
 * Stores user preferences in a JSON settings file through a custom QSettings format, with
 * registered defaults and expected kinds layered on top. A key reads as its stored entry when that
 * entry can be read and fits the key's registered kind, and otherwise as its registered default.
 * setObject() and removeObjectForKey() write the file at once and emit valueChanged only when the
 * value readers see has changed. Before QSettings opens the file, checkSettingsFile() examines it
 * without blocking and moves a damaged file aside; when the file cannot be used at all, values are
 * kept in memory only. Problems are logged and passed to a handler, or queued until one is set;
 * state is guarded by m_mutex, while signals and the handler run outside it.
 */
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These two names form the folder and file name of the standard settings path.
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

// 17 significant digits give back every double exactly: 0.1 is written as 0.10000000000000001. NaN
// and the infinities get names, because JSON numbers cannot hold them.
QString doubleText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(d, 'g', 17);
}

// The reverse of doubleText(). For the three names, *ok is not touched, so callers set it to true
// first.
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

// A null value is replaced by an empty value built from a literal, so that a stored empty value
// reads back as empty rather than null.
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

// Each QVariant type maps to one tag. Types not listed go to the default branch, as QDataStream
// bytes in base64.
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
        // Every uint fits exactly in a JSON double, so it is widened rather than written as text.
        return tagged("uint", static_cast<qint64>(v.toUInt()));
    case QMetaType::LongLong:
        // 64-bit integers are written as text: 9007199254740993, for example, would be rounded in
        // a JSON double.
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
        // An invalid date is written as an empty text, which decodeValue() turns back into an
        // invalid QDateTime. A valid date is written as milliseconds since the epoch.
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
        // The stream version is pinned, and decodeValue() reads with the same version, so that the
        // bytes stay readable.
        out.setVersion(QDataStream::Qt_6_4);
        out << v;
        return tagged("variant", QString::fromLatin1(bytes.toBase64()));
    }
    }
}

// *ok becomes false on an unknown tag or on a payload of the wrong JSON type or text. An invalid
// QVariant is then returned, and the caller keeps the raw JSON instead.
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
            // Read as UTC and then converted to local time, so the instant is the same one that
            // toMSecsSinceEpoch() wrote.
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
            // A list or map counts as readable only when every one of its elements is.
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
        // A truncated or garbled stream leaves the status other than Ok, and the entry then counts
        // as unreadable.
        good = in.status() == QDataStream::Ok;
    } else {
        good = false;
    }
    *ok = good;
    return good ? result : QVariant();
}

// A value written by hand: a JSON number (an int, a qlonglong beyond 32 bits, a double with
// a fraction or beyond 64 bits), true or false, or a string.
QVariant decodePlainValue(const QJsonValue &j, bool *ok)
{
    *ok = true;
    switch (j.type()) {
    case QJsonValue::Bool:
        return QVariant(j.toBool());
    case QJsonValue::Double: {
        const QVariant number = j.toVariant();
        // When toVariant() gives a LongLong, a value within int range becomes an int: 42 reads as
        // an int, and 5000000000 as a qlonglong.
        if (number.typeId() == QMetaType::LongLong) {
            const qlonglong n = number.toLongLong();
            return n >= INT_MIN && n <= INT_MAX ? QVariant(static_cast<int>(n)) : QVariant(n);
        }
        return QVariant(j.toDouble());
    }
    case QJsonValue::String:
        return QVariant(nonNull(j.toString()));
    default:
        *ok = false;
        return {};
    }
}

// One entry of the file: the typed form, or a plain value.
QVariant decodeEntry(const QJsonValue &j, bool *ok)
{
    return j.isObject() ? decodeValue(j, ok) : decodePlainValue(j, ok);
}

// An entry that cannot be read is kept as written (a QJsonValue): it counts as not stored, and
// is written back unchanged until its key is set or removed.
bool isUnreadableEntry(const QVariant &v)
{
    return v.typeId() == QMetaType::QJsonValue;
}

// The read function QSettings calls. It reads at most one byte past kMaxFileBytes, so an oversized
// file is detected without reading all of it; a false return leaves QSettings with a format error.
bool readTypedSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.read(UserDefaults::kMaxFileBytes + 1);
    if (bytes.size() > UserDefaults::kMaxFileBytes)
        return false;
    // A blank file is an empty store.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        bool ok = false;
        const QVariant v = decodeEntry(it.value(), &ok);
        // An entry that fails to decode is kept as its raw JSON, so that writeTypedSettings()
        // writes it back unchanged.
        map.insert(it.key(), ok ? v : QVariant::fromValue(QJsonValue(it.value())));
    }
    return true;
}

bool writeTypedSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject root;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        root.insert(it.key(), isUnreadableEntry(it.value()) ? it.value().toJsonValue() : encodeValue(it.value()));
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

// The types must match as well, so that replacing int 1 with double 1.0 counts as a change even
// where QVariant's == calls the two equal.
bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

UserDefaults *g_instance = nullptr;

// Bool counts as a number here: the Boolean kind accepts any number, and the readers below treat
// numbers and bools alike.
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

// Boolean accepts every number type, so a hand-written 0 or 1 fits; Number excludes bool. Lists
// and maps fit no kind.
bool isOfKind(const QVariant &v, UserDefaults::ValueKind kind)
{
    switch (kind) {
    case UserDefaults::ValueKind::Boolean:
        return isNumberType(v.typeId());
    case UserDefaults::ValueKind::Number:
        return isNumberType(v.typeId()) && v.typeId() != QMetaType::Bool;
    case UserDefaults::ValueKind::Text:
        return v.typeId() == QMetaType::QString;
    case UserDefaults::ValueKind::Data:
        return v.typeId() == QMetaType::QByteArray;
    case UserDefaults::ValueKind::Date:
        return v.typeId() == QMetaType::QDateTime;
    }
    return false;
}

QString kindName(UserDefaults::ValueKind kind)
{
    switch (kind) {
    case UserDefaults::ValueKind::Boolean:
        return QStringLiteral("true or false");
    case UserDefaults::ValueKind::Number:
        return QStringLiteral("a number");
    case UserDefaults::ValueKind::Text:
        return QStringLiteral("a text");
    case UserDefaults::ValueKind::Data:
        return QStringLiteral("data");
    case UserDefaults::ValueKind::Date:
        return QStringLiteral("a date");
    }
    return QString();
}

// Describes what was found, for the warning. A bool names its value, for example "true where a
// number is expected".
QString kindNameOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString:
        return QStringLiteral("a text");
    case QMetaType::QByteArray:
        return QStringLiteral("data");
    case QMetaType::QDateTime:
        return QStringLiteral("a date");
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return QStringLiteral("a list");
    case QMetaType::QVariantMap:
        return QStringLiteral("a map");
    default:
        return isNumberType(v.typeId()) ? QStringLiteral("a number") : QStringLiteral("a value of another kind");
    }
}

QString quoted(const QString &text)
{
    return QStringLiteral("\u201c%1\u201d").arg(text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where QSettings keeps an application's settings in the user scope.
QString standardSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + QLatin1String(kOrganisation) + QLatin1Char('/') + QLatin1String(kApplication) + QStringLiteral(".json");
}

// What opening the settings file found.
struct FileCheck {
    enum Outcome { Usable, MovedAside, Unusable };
    Outcome outcome = Usable;
    QString problem;     // for MovedAside and Unusable
    QJsonObject entries; // the entries of a usable file
};

FileCheck unusable(const QString &what)
{
    return {FileCheck::Unusable,
            what + QStringLiteral(" The settings start from the defaults, and changes to them last only until the "
                                  "program quits."),
            {}};
}

// Reads the file without blocking (a FIFO or a device at the path would hold start-up for ever) and only
// when it is a regular file of sane size. A file that is not a JSON object is moved aside, never
// overwritten: it may be the user's own settings with one comma too many.
FileCheck checkSettingsFile(const QString &path)
{
    const auto cannotRead = [&path](int error) {
        return unusable(QStringLiteral("The settings file %1 cannot be read (%2).").arg(quoted(path), systemError(error)));
    };
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK stops the open of a FIFO from waiting for a writer, and O_NOCTTY stops a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is usable and empty; QSettings creates it on the first write.
        if (errno == ENOENT)
            return {}; // not written yet
        return cannotRead(errno);
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    // errno is saved at once, before the reads and close() can change it.
    const int statError = errno;
    QByteArray bytes;
    int readError = 0;
    // Only a regular file whose stat size fits is read. The loop still stops past kMaxFileBytes,
    // because the file can grow between fstat() and the reads.
    if (statted && S_ISREG(info.st_mode) && info.st_size <= UserDefaults::kMaxFileBytes) {
        char buffer[16384];
        while (bytes.size() <= UserDefaults::kMaxFileBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                readError = errno;
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
    }
    ::close(fd);
    // The descriptor is already closed, so none of the returns below leaves it open.
    if (!statted)
        return cannotRead(statError);
    if (!S_ISREG(info.st_mode))
        return unusable(QStringLiteral("The settings file %1 is not a regular file.").arg(quoted(path)));
    if (readError != 0)
        return cannotRead(readError);
    // Both sizes are tested, because the stat size may lag behind a file that is still being
    // written.
    if (info.st_size > UserDefaults::kMaxFileBytes || bytes.size() > UserDefaults::kMaxFileBytes)
        return unusable(QStringLiteral("The settings file %1 is larger than %2 MiB.")
                            .arg(quoted(path))
                            .arg(UserDefaults::kMaxFileBytes / (1024 * 1024)));
    if (bytes.trimmed().isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return {FileCheck::Usable, QString(), doc.object()};

    const QString damage = error.error != QJsonParseError::NoError
        ? QStringLiteral("it is not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset)
        : QStringLiteral("it holds no JSON object");
    // The name for the moved-aside copy carries the local time to the second. If that name is
    // taken, a counter from 2 is appended, as in settings.json.corrupt-<stamp>-2. A dangling
    // symbolic link also counts as taken, because exists() follows links.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    // Renaming keeps the user's bytes intact and leaves the path free for a new file. If the
    // rename fails, the store stays in memory, so the damaged file is never overwritten.
    if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0)
        return unusable(QStringLiteral("The settings file %1 cannot be read: %2. It could not be moved aside (%3), "
                                       "so it is left as it is.")
                            .arg(quoted(path), damage, systemError(errno)));
    return {FileCheck::MovedAside,
            QStringLiteral("The settings file %1 cannot be read: %2. It was kept as %3, and the settings start from "
                           "the defaults.")
                .arg(quoted(path), damage, quoted(aside)),
            {}};
}

// The handler and the problems queued for it, shared across threads under the mutex.
struct ProblemHook {
    QMutex mutex;
    std::function<void(const UserDefaults::Problem &)> handler;
    QList<UserDefaults::Problem> pending;
};

ProblemHook &problemHook()
{
    static ProblemHook hook;
    return hook;
}

} // namespace

// The handler is stored and the queue taken under the lock, but queued problems are delivered only
// after the lock is released, so a handler may call report() or setProblemHandler() without
// deadlocking. Setting an empty handler leaves the queue in place.
void UserDefaults::setProblemHandler(std::function<void(const Problem &)> handler)
{
    ProblemHook &hook = problemHook();
    QList<Problem> pending;
    {
        QMutexLocker lock(&hook.mutex);
        hook.handler = handler;
        if (handler)
            pending.swap(hook.pending);
    }
    for (const Problem &problem : std::as_const(pending))
        handler(problem);
}

// Each problem is logged and then passed to a copy of the handler taken under the lock and called
// outside it. With no handler set yet, it waits in the queue, as problems found by the constructor
// may.
void UserDefaults::report(const QList<Problem> &problems)
{
    ProblemHook &hook = problemHook();
    for (const Problem &problem : problems) {
        qWarning("%s", qUtf8Printable(problem.text));
        std::function<void(const Problem &)> handler;
        {
            QMutexLocker lock(&hook.mutex);
            if (hook.handler)
                handler = hook.handler;
            else
                hook.pending.append(problem);
        }
        if (handler)
            handler(problem);
    }
}

// Registered once, on first use. QSettings then calls readTypedSettings() and writeTypedSettings()
// for every file opened with this format.
QSettings::Format UserDefaults::settingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readTypedSettings, writeTypedSettings);
    return format;
}

UserDefaults::UserDefaults()
{
    QList<Problem> problems;
    {
        QMutexLocker lock(&m_mutex);
        problems = openStore(QString());
    }
    // Reported after the lock is released, as everywhere in this class, so a handler that calls
    // back into this object does not block on m_mutex.
    report(problems);
}

UserDefaults::~UserDefaults() = default;

// Called with m_mutex held. Flushes and drops the current store before switching. An Unusable file
// leaves m_settings null, so values live in m_memory; a file moved aside is replaced by an empty
// store at the same path.
QList<UserDefaults::Problem> UserDefaults::openStore(const QString &settingsFile)
{
    if (m_settings)
        m_settings->sync();
    m_settings.reset();
    m_memory.clear();
    m_warnedKeys.clear();
    m_writeProblemReported = false;
    // An empty argument selects the standard path; a given path is made absolute.
    m_path = settingsFile.isEmpty() ? standardSettingsPath() : QFileInfo(settingsFile).absoluteFilePath();

    const FileCheck check = checkSettingsFile(m_path);
    QList<Problem> problems;
    if (check.outcome != FileCheck::Usable)
        problems.append({Problem::Unreadable, check.problem});
    if (check.outcome == FileCheck::Unusable)
        return problems;
    m_settings = std::make_unique<QSettings>(m_path, settingsFormat());
    m_settings->setFallbacksEnabled(false);
    // QSettings has already read the entries through readTypedSettings(). Decoding them again here
    // only finds the unreadable ones, which are warned about once and added to m_warnedKeys, so
    // warnAboutKinds() skips them.
    for (auto it = check.entries.constBegin(); it != check.entries.constEnd(); ++it) {
        bool ok = false;
        decodeEntry(it.value(), &ok);
        if (!ok) {
            m_warnedKeys.insert(it.key());
            qWarning("%s", qUtf8Printable(QStringLiteral("The setting %1 in the settings file %2 cannot be read; it is "
                                                         "ignored.")
                                              .arg(quoted(it.key()), quoted(m_path))));
        }
    }
    warnAboutKinds();
    return problems;
}

// Writes pending changes. A write failure is reported only once per opened store, since
// openStore() resets the flag, so repeated writes to a read-only file give a single problem.
QList<UserDefaults::Problem> UserDefaults::syncStore()
{
    if (!m_settings)
        return {};
    m_settings->sync();
    if (m_settings->status() != QSettings::AccessError || m_writeProblemReported)
        return {};
    m_writeProblemReported = true;
    QString reason;
    const QFileInfo file(m_path);
    // For a file not yet written, the folder decides whether it can be created. access() supplies
    // the system's reason, which is left out when access() succeeds.
    const QString target = file.exists() ? m_path : file.absolutePath();
    if (::access(QFile::encodeName(target).constData(), W_OK) != 0)
        reason = QStringLiteral(" (%1)").arg(systemError(errno));
    return {{Problem::Unwritable,
             QStringLiteral("The settings file %1 cannot be written%2. Changes to the settings last only until the "
                            "program quits.")
                 .arg(quoted(m_path), reason)}};
}

// Without a usable file, m_memory stands in for QSettings.
bool UserDefaults::rawContains(const QString &key) const
{
    return m_settings ? m_settings->contains(key) : m_memory.contains(key);
}

QVariant UserDefaults::rawValue(const QString &key) const
{
    return m_settings ? m_settings->value(key) : m_memory.value(key);
}

// A stored entry counts only when it can be read and, for a key with a registered kind, fits that
// kind. A hand-written "yes" for a Boolean key gives nullopt, so the registered default applies.
// An invalid stored value passes the kind test.
std::optional<QVariant> UserDefaults::storedValue(const QString &key) const
{
    if (!rawContains(key))
        return std::nullopt;
    const QVariant v = rawValue(key);
    if (isUnreadableEntry(v))
        return std::nullopt;
    const auto kind = m_kinds.constFind(key);
    if (v.isValid() && kind != m_kinds.cend() && !isOfKind(v, *kind))
        return std::nullopt;
    return v;
}

// Warns at most once per key, through m_warnedKeys, about stored values that do not fit their
// kind. It runs after the store opens and again after new kinds are registered.
void UserDefaults::warnAboutKinds()
{
    for (auto it = m_kinds.cbegin(); it != m_kinds.cend(); ++it) {
        if (m_warnedKeys.contains(it.key()) || !rawContains(it.key()))
            continue;
        const QVariant v = rawValue(it.key());
        if (!v.isValid() || isUnreadableEntry(v) || isOfKind(v, it.value()))
            continue;
        m_warnedKeys.insert(it.key());
        qWarning("%s", qUtf8Printable(QStringLiteral("The setting %1 in the settings file %2 is %3 where %4 is "
                                                     "expected; it is ignored.")
                                          .arg(quoted(it.key()), quoted(m_path), kindNameOf(v), kindName(it.value()))));
    }
}

UserDefaults *UserDefaults::standardUserDefaults()
{
    static std::once_flag once;
    // Created once, even when first asked for from several threads at the same time, and moved to
    // the application's thread if it was created on another one.
    std::call_once(once, [] {
        g_instance = new UserDefaults;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (g_instance->thread() != app->thread())
                g_instance->moveToThread(app->thread());
        }
    });
    return g_instance;
}

// Keeps the instance, but drops the registered defaults and kinds and reopens the store at
// settingsFile, where an empty name means the standard path.
void UserDefaults::resetForTesting(const QString &settingsFile)
{
    UserDefaults *d = standardUserDefaults();
    QList<Problem> problems;
    {
        QMutexLocker lock(&d->m_mutex);
        d->m_registered.clear();
        d->m_kinds.clear();
        problems = d->openStore(settingsFile);
    }
    report(problems);
}

QString UserDefaults::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            // valueChanged is emitted only when the default is what readers see and it differs
            // from the previous default. Registering 5 for an unset key with no earlier default
            // emits; registering 5 again does not.
            const bool wasEffective = !storedValue(it.key()).has_value();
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

void UserDefaults::registerValueKinds(const QHash<QString, ValueKind> &kinds)
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
            // A new kind can hide or reveal a stored value, so the value readers see is compared
            // before and after each insertion.
            const QVariant before = storedValue(it.key()).value_or(m_registered.value(it.key()));
            m_kinds.insert(it.key(), it.value());
            if (!sameValue(before, storedValue(it.key()).value_or(m_registered.value(it.key()))))
                changed.append(it.key());
        }
        warnAboutKinds();
    }
    for (const QString &key : std::as_const(changed))
        emit valueChanged(key);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return storedValue(key).value_or(m_registered.value(key));
}

bool UserDefaults::hasStoredValueForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return storedValue(key).has_value();
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    // An invalid value means removal.
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    bool changed = false;
    QList<Problem> problems;
    {
        QMutexLocker lock(&m_mutex);
        const QVariant before = storedValue(key).value_or(m_registered.value(key));
        if (m_settings)
            m_settings->setValue(key, value);
        else
            m_memory.insert(key, value);
        // Written at once: a preference is never lost to a crash or to a quit that skips
        // the deferred write.
        problems = syncStore();
        // Compared after the write: a value of the wrong kind is stored but stays hidden, so the
        // value readers see, and with it the signal, may not change.
        changed = !sameValue(before, storedValue(key).value_or(m_registered.value(key)));
    }
    report(problems);
    if (changed)
        emit valueChanged(key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    bool changed = false;
    QList<Problem> problems;
    {
        QMutexLocker lock(&m_mutex);
        // rawContains() also finds unreadable entries, so removing the key clears them too. When
        // nothing is stored, nothing is written.
        if (!rawContains(key))
            return;
        const QVariant before = storedValue(key).value_or(m_registered.value(key));
        if (m_settings)
            m_settings->remove(key);
        else
            m_memory.remove(key);
        problems = syncStore();
        // After removal, the default is what readers see.
        changed = !sameValue(before, m_registered.value(key));
    }
    report(problems);
    if (changed)
        emit valueChanged(key);
}

// Numbers are true when non-zero. Texts are true for "yes" or "true" in any case, or for a
// non-zero number: " 2 " gives true, and "no" gives false.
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
    // Floating values are truncated toward zero and clamped at the qint64 limits; NaN and the
    // infinities give 0. 2.9 gives 2, and -2.9 gives -2.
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
    // A text is tried as yes or true, then as an integer, then as a floating number within range:
    // "3.7" gives 3, and "abc" gives 0.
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
    // A bool counts as a number here, so it gives 1.0 or 0.0.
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
    // A bool gives "1" or "0", and other numbers give their QVariant text. Data, dates and lists
    // give a null QString.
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

// Flushes the store and reports a write failure, subject to the once-per-store rule of
// syncStore().
void UserDefaults::synchronize()
{
    QList<Problem> problems;
    {
        QMutexLocker lock(&m_mutex);
        problems = syncStore();
    }
    report(problems);
}
