#pragma once
// The transformer classes of the interface. Each keeps what its constructor was given and never changes;
// one object may serve every binding. The comparison classes read their input as a signed 16-bit number.

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariant>

#include "ui_support/ValueTransformer.h"

#define ZV_TRANSFORMER_CLASS_NAME(name) \
    QString className() const override { return QStringLiteral(#name); }

// Template text with date tags ("<yy>", "<YY>", "<mm>", "<dd>", "<hh>", "<ii>", "<ss>") -> the text with
// the tags replaced from the current local time; nil -> "".
class ZVDateTagElaborated : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVDateTagElaborated)
    ValueClass transformedValueClass() const override { return ValueClass::String; }
    QVariant transformedValue(const QVariant &value) const override;
    // The replacement itself, for a given local moment.
    static QString elaborate(const QString &text, const QDateTime &moment);
};

// Image data -> QImage (undecodable -> nil; nil -> an empty image). Back: image -> its TIFF data.
class ZVImgData : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVImgData)
    ValueClass transformedValueClass() const override { return ValueClass::Image; }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    // Uncompressed baseline TIFF (8-bit RGB, or RGBA with associated alpha); null for a null image.
    static QByteArray tiffRepresentation(const QImage &image);
};

// int -> BOOL (non-zero); back: BOOL -> int 1/0.
class ZVIntToBool : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVIntToBool)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// int -> BOOL (zero); back: BOOL -> int 0/1.
class ZVNegateIntToBool : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVNegateIntToBool)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// Collection -> int 1 when it holds two elements or more; back: always an empty list.
class ZVOneIfOneInArray : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVOneIfOneInArray)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// Bookmark data -> the full path where it is now; unresolvable -> nil; nil -> "".
class ZVPathFromBookmark : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVPathFromBookmark)
    ValueClass transformedValueClass() const override { return ValueClass::String; }
    QVariant transformedValue(const QVariant &value) const override;
};

// Bookmark data -> the file name where it is now; unresolvable -> nil; nil -> "".
class ZVNameFromBookmark : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVNameFromBookmark)
    ValueClass transformedValueClass() const override { return ValueClass::String; }
    QVariant transformedValue(const QVariant &value) const override;
};

// int 1 when the 32-bit value is not 0; nil -> int 0.
class ZV1IfNot0 : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZV1IfNot0)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
};

// BOOL -> int 1/0; back: 64-bit value -> BOOL.
class ZVNumberBoolToNumberNum : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVNumberBoolToNumberNum)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// Base of the classes that compare the 16-bit value of the input with an integer reference.
class ZVIntegerRefTransformer : public ValueTransformer
{
public:
    ZVIntegerRefTransformer() = default;
    explicit ZVIntegerRefTransformer(qint32 value) : m_myRefValue(value) {}
    qint32 myRefValue() const { return m_myRefValue; }
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;

protected:
    // The comparison: the input's 16-bit value widened to 32 bits, against the reference.
    virtual bool compare(qint32 input) const = 0;
    qint32 m_myRefValue = 0;
};

class ZV1IfEqualToRef : public ZVIntegerRefTransformer
{
public:
    using ZVIntegerRefTransformer::ZVIntegerRefTransformer;
    ZV_TRANSFORMER_CLASS_NAME(ZV1IfEqualToRef)
protected:
    bool compare(qint32 input) const override { return input == m_myRefValue; }
};

// Equal to the reference -> int 1; back: YES -> int reference, else nil.
class ZVValueIsEqualToRef : public ZVIntegerRefTransformer
{
public:
    using ZVIntegerRefTransformer::ZVIntegerRefTransformer;
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsEqualToRef)
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
protected:
    bool compare(qint32 input) const override { return input == m_myRefValue; }
};

#define ZV_VALUE_IS_DIGIT(digit)                                                  \
    class ZVValueIs##digit : public ZVValueIsEqualToRef                            \
    {                                                                              \
    public:                                                                        \
        ZVValueIs##digit() : ZVValueIsEqualToRef(digit) {}                         \
        ZV_TRANSFORMER_CLASS_NAME(ZVValueIs##digit)                                \
    };
ZV_VALUE_IS_DIGIT(0)
ZV_VALUE_IS_DIGIT(1)
ZV_VALUE_IS_DIGIT(2)
ZV_VALUE_IS_DIGIT(3)
ZV_VALUE_IS_DIGIT(4)
ZV_VALUE_IS_DIGIT(5)
ZV_VALUE_IS_DIGIT(6)
ZV_VALUE_IS_DIGIT(7)
ZV_VALUE_IS_DIGIT(8)
ZV_VALUE_IS_DIGIT(9)
#undef ZV_VALUE_IS_DIGIT

class ZVValueIsGreaterOfRef : public ZVIntegerRefTransformer
{
public:
    using ZVIntegerRefTransformer::ZVIntegerRefTransformer;
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsGreaterOfRef)
protected:
    bool compare(qint32 input) const override { return input > m_myRefValue; }
};

class ZVValueIsSmallerOfRef : public ZVIntegerRefTransformer
{
public:
    using ZVIntegerRefTransformer::ZVIntegerRefTransformer;
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsSmallerOfRef)
protected:
    bool compare(qint32 input) const override { return input < m_myRefValue; }
};

class ZVValueNotEqualToRef : public ZVIntegerRefTransformer
{
public:
    using ZVIntegerRefTransformer::ZVIntegerRefTransformer;
    ZV_TRANSFORMER_CLASS_NAME(ZVValueNotEqualToRef)
protected:
    bool compare(qint32 input) const override { return input != m_myRefValue; }
};

// Always the reference text (nil without one), whatever the input.
class ZVReturnInitStr : public ValueTransformer
{
public:
    ZVReturnInitStr() = default;
    explicit ZVReturnInitStr(const QString &string) : m_myRefString(string) {}
    ZV_TRANSFORMER_CLASS_NAME(ZVReturnInitStr)
    QString myRefString() const { return m_myRefString; }
    ValueClass transformedValueClass() const override { return ValueClass::String; }
    QVariant transformedValue(const QVariant &value) const override;
private:
    QString m_myRefString;
};

// float: the input times the reference, in single precision (0.0 without a reference); nil -> nil.
class ZVValueMultipliedBy : public ValueTransformer
{
public:
    ZVValueMultipliedBy() = default;
    explicit ZVValueMultipliedBy(const QVariant &number) : m_myRefValue(number) {}
    ZV_TRANSFORMER_CLASS_NAME(ZVValueMultipliedBy)
    QVariant myRefValue() const { return m_myRefValue; }
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
private:
    QVariant m_myRefValue;
};

// int: font size * 1.4 + 2.0 in single precision, truncated toward zero; nil -> nil.
class ZVHeightForFontSize : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVHeightForFontSize)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
};

// BOOL: the input text equals the reference text (NO without a reference); nil -> nil.
class ZVValueIsEqualToStr : public ValueTransformer
{
public:
    ZVValueIsEqualToStr() = default;
    explicit ZVValueIsEqualToStr(const QString &string) : m_myRefString(string) {}
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsEqualToStr)
    QString myRefString() const { return m_myRefString; }
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
private:
    QString m_myRefString;
};

// Archived attributed-string data -> its plain text; nil for nil or anything else.
class ZVUnarchivieFromDataToText : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVUnarchivieFromDataToText)
    ValueClass transformedValueClass() const override { return ValueClass::String; }
    QVariant transformedValue(const QVariant &value) const override;
};

// BOOL: the reference set holds the input; nil -> nil.
class ZVValueIsInSet : public ValueTransformer
{
public:
    ZVValueIsInSet() = default;
    explicit ZVValueIsInSet(const QVariantList &set) : m_myRefSet(set) {}
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsInSet)
    QVariantList myRefSet() const { return m_myRefSet; }
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
private:
    QVariantList m_myRefSet;
};

// BOOL: the reference list holds the input; nil -> nil.
class ZVValueIsInArray : public ValueTransformer
{
public:
    ZVValueIsInArray() = default;
    explicit ZVValueIsInArray(const QVariantList &array) : m_myRefArray(array) {}
    ZV_TRANSFORMER_CLASS_NAME(ZVValueIsInArray)
    QVariantList myRefArray() const { return m_myRefArray; }
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
private:
    QVariantList m_myRefArray;
};

// BOOL: the text is empty once spaces (only " ") are trimmed from both ends; nil -> YES.
class ZVEmptyTrimmedString : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVEmptyTrimmedString)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
};

// BOOL: the text is not empty once spaces are trimmed; nil -> NO.
class ZVFilledTrimmedString : public ValueTransformer
{
public:
    ZV_TRANSFORMER_CLASS_NAME(ZVFilledTrimmedString)
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
    QVariant transformedValue(const QVariant &value) const override;
};

#undef ZV_TRANSFORMER_CLASS_NAME
