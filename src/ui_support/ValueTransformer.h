#pragma once
// Value transformers: convert a model value on its way to a control, and optionally back again.
//
// Values are QVariants. An invalid QVariant is nil; so are a null QString and a null QByteArray (an absent
// text or data, as everywhere in this program). Numbers keep their kind: int (QMetaType::Int), BOOL
// (QMetaType::Bool) and float (QMetaType::Float) are what the transformers answer, so a control can tell
// them apart. Images are QImage.
//
// A registry maps names to transformer objects. Asking for a name that nobody registered but that is the
// name of one of the transformer classes makes one with its plain constructor and registers it under that
// name, so interface files may refer to any class by its name.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

class ValueTransformer
{
public:
    enum class ValueClass { Object, String, Number, Image, Array };

    ValueTransformer() = default;
    virtual ~ValueTransformer();
    ValueTransformer(const ValueTransformer &) = delete;
    ValueTransformer &operator=(const ValueTransformer &) = delete;

    // The class name of the transformer ("ZVIntToBool" ...).
    virtual QString className() const = 0;
    // What the forward conversion answers.
    virtual ValueClass transformedValueClass() const { return ValueClass::Object; }
    // True only for transformers that also convert back.
    virtual bool allowsReverseTransformation() const { return false; }

    virtual QVariant transformedValue(const QVariant &value) const = 0;
    // Answers nil unless allowsReverseTransformation().
    virtual QVariant reverseTransformedValue(const QVariant &value) const;

    // ---- registry (main thread; the registry owns what is given to it, for the process) ----
    // Registers `transformer` under `name`, replacing what was there; nullptr removes the name. A replaced
    // object stays alive (a binding may still hold it).
    static void setValueTransformer(ValueTransformer *transformer, const QString &name);
    static void setValueTransformerForName(ValueTransformer *transformer, const QString &name)
    {
        setValueTransformer(transformer, name);
    }
    // The object registered under `name`, or one made for a transformer class of that name; else nullptr.
    static ValueTransformer *valueTransformerForName(const QString &name);
    // The names currently registered.
    static QStringList valueTransformerNames();
    // A new transformer of the named class made with its plain constructor; nullptr for an unknown name.
    static std::unique_ptr<ValueTransformer> createWithClassName(const QString &className);
    // The names of all transformer classes.
    static QStringList transformerClassNames();
};

// Reading values the way the system's number and text objects answer them.
namespace TransformerValues {

bool isNil(const QVariant &value);
// True for numbers and booleans.
bool isNumber(const QVariant &value);
// Signed 16-bit: a fraction truncated toward zero, an integer reduced to its low 16 bits.
qint16 shortValue(const QVariant &value);
// Signed 32-bit: a fraction truncated toward zero, an integer reduced to its low 32 bits.
qint32 intValue(const QVariant &value);
// Signed 64-bit.
qint64 longValue(const QVariant &value);
float floatValue(const QVariant &value);
// Numbers: non-zero. Texts: after white space, an optional sign and zeros, one of "YyTt1-9".
bool boolValue(const QVariant &value);
// The number of elements of a list, string list or dictionary; 0 for anything else.
qsizetype count(const QVariant &value);
// Equality as the system's objects judge it: numbers (booleans included) by value, texts by their
// characters, other values of the same kind by ==; values of different kinds are never equal.
bool isEqual(const QVariant &a, const QVariant &b);

inline QVariant intNumber(qint32 v) { return QVariant(int(v)); }
inline QVariant boolNumber(bool v) { return QVariant(v); }
inline QVariant floatNumber(float v) { return QVariant(v); }

} // namespace TransformerValues
