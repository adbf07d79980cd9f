#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The shared random password generator.
//
// A type tag chooses the alphabet (joined from fixed character sets) or, for tags 60 and 61,
// a pronounceable password made of alternating vowel and consonant groups. When the user
// defaults "enableDisambiguator" is true and "noCharStringDisambiguator" is a non-empty text,
// the listed look-alike characters are removed from every set, and every group holding one
// of them is dropped. Every random draw goes through randomIntBetween().
//
//   tag  password                 alphabet / groups                            star base
//   10   plain                    lower, upper                                 52
//   11   plain                    lower                                        26
//   20   plain                    lower, upper, digits                         62
//   21   plain                    lower, digits                                36
//   22   plain                    upper, digits                                36
//   30   plain                    digits                                       10
//   40   plain                    lower, upper, digits, punctuation            71
//   41   plain                    lower, punctuation, digits                   55
//   42   plain                    upper, punctuation, digits                   55
//   52   plain                    hexadecimal                                  26
//   60   pronounceable, lower     vowel and consonant groups                   49 (exponent 49*len/74)
//   61   pronounceable, upper     vowel and consonant groups                   49 (exponent 49*len/74)
//   else plain                    upper                                        26
//
// Generations are serialised by a lock, so the shared instance may be used from any thread.
class ZVPasswordMaker
{
public:
    ZVPasswordMaker();

    // The shared instance, made on first use (thread-safe) and kept for the process.
    static ZVPasswordMaker *sharedPasswordMaker();

    // A plain password of `length` characters drawn from `alphabet` (type is not used);
    // empty when length <= 0 or the alphabet is empty.
    QString generatePasswordFromStringArray(const QString &alphabet, int type, int length) const;
    // A pronounceable password of `length` characters (type is not used); empty when
    // length <= 0 or a group must be drawn from an empty list.
    QString generatePasswordFromArrayOfVowels(const QStringList &vowels, const QStringList &consonants,
                                              int type, int length) const;
    // The groups that hold none of the characters, in their order (case-sensitive).
    QStringList removeElementsFromArray(const QStringList &groups, const QString &disambiguatorString) const;
    // A copy of the source without any of the characters (UTF-16 units, case-sensitive).
    QString removeCharsFromString(const QString &source, const QString &charString) const;
    // A new password for the tag and length, with the look-alike filter of the user defaults.
    QString generatePasswordType(int type, int length);
    // The strength in stars: trunc(ln(b^x) / 10) in extended precision (see the table).
    int calcStarNumberFromTypeTag(int type, int length) const;

    // The current sets: written by every generatePasswordType() and kept until the next one;
    // null / empty until the first call.
    QString lowercaseAlphaStringDisambiguated() const;
    void setLowercaseAlphaStringDisambiguated(const QString &value);
    QString uppercaseAlphaStringDisambiguated() const;
    void setUppercaseAlphaStringDisambiguated(const QString &value);
    QString numericStringDisambiguated() const;
    void setNumericStringDisambiguated(const QString &value);
    QString punctuationStringDisambiguated() const;
    void setPunctuationStringDisambiguated(const QString &value);
    QString exadecimalStringDisambiguated() const;
    void setExadecimalStringDisambiguated(const QString &value);
    QStringList readableVowelArrayDisambiguated() const;
    void setReadableVowelArrayDisambiguated(const QStringList &value);
    QStringList readableConsonantsArrayDisambiguated() const;
    void setReadableConsonantsArrayDisambiguated(const QStringList &value);

    // The fixed sets.
    const QString &lowercaseAlphaString() const { return m_lowercaseAlphaString; }
    const QString &uppercaseAlphaString() const { return m_uppercaseAlphaString; }
    const QString &numericString() const { return m_numericString; }
    const QString &punctuationString() const { return m_punctuationString; }
    const QString &exadecimalString() const { return m_exadecimalString; }
    const QStringList &readableVowelArray() const { return m_readableVowelArray; }
    const QStringList &readableConsonantsArray() const { return m_readableConsonantsArray; }

private:
    const QString m_lowercaseAlphaString;
    const QString m_uppercaseAlphaString;
    const QString m_numericString;
    const QString m_punctuationString;
    const QString m_exadecimalString;
    const QStringList m_readableVowelArray;
    const QStringList m_readableConsonantsArray;

    QMutex m_generateMutex; // one generation at a time
    mutable QMutex m_propertyMutex;
    QString m_lowercaseAlphaStringDisambiguated;
    QString m_uppercaseAlphaStringDisambiguated;
    QString m_numericStringDisambiguated;
    QString m_punctuationStringDisambiguated;
    QString m_exadecimalStringDisambiguated;
    QStringList m_readableVowelArrayDisambiguated;
    QStringList m_readableConsonantsArrayDisambiguated;
};
