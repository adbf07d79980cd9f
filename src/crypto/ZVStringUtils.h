#pragma once

#include <QDateTime>
#include <QFont>
#include <QString>
#include <QVariantMap>

// Identifier and time-stamp texts, and small text helpers. Texts are sequences of UTF-16
// units: every "character" below is one unit, and lengths count units. A null QString is
// "nothing"; operations given nothing give nothing back unless said otherwise.
class ZVStringUtils
{
public:
    ZVStringUtils() = delete;

    // A new random UUID, 8-4-4-4-12 upper-case hexadecimal digits with hyphens.
    static QString createUUIDString();
    static QString uniqueUUIDString();

    // The characters of `text` that occur in `acceptingOnlyChars`, in their order.
    static QString trimString(const QString &text, const QString &acceptingOnlyChars);

    // `text` unchanged when it fits `pixelLenght` when drawn with the attributes; else the
    // longest start of it that fits followed by "..", keeping at least one character (a
    // surrogate pair counts as one here, so it is never split). The attributes are a map
    // whose "font" entry holds the QFont (the application's font when absent).
    static QString trimStringToFit(const QString &text, int pixelLenght, const QVariantMap &attributes);
    static QString trimStringToFit(const QString &text, int pixelLenght, const QFont &font);
    static QVariantMap attributesWithFont(const QFont &font);

    // The local date and time as "%li%02li%02li%02li%02li%02li" (year first, seconds last).
    static QString uniqueTimeString();
    static QString uniqueTimeString(const QDateTime &moment);
    // uniqueTimeString followed by randomIntBetween(1, 32000000000000) as "%05li".
    static QString uniqueTimeRandString();
    static QString uniqueTimeRandString(const QDateTime &moment);
    // 0 for a text that differs from the last one given, else one more than last time.
    static QString getNewSerialForTimeString(const QString &timeString);
    // uniqueTimeString followed by its serial.
    static QString uniqueTimeSerialString();
    static QString uniqueTimeSerialString(const QDateTime &moment);

    // `text` with every character of `characterSet` removed.
    static QString stringByRemovingCharacters(const QString &text, const QString &characterSet);
    // From the first character that is not white space (spaces and tabs; line breaks are not);
    // nothing (null) when the text is empty or holds only such characters.
    static QString removeInitialSpaces(const QString &text);
    // Every " " removed from both ends (other white space stays).
    static QString trimLateralSpace(const QString &text);
    // false for nothing; else whether the text without lateral " " is not empty.
    static bool spaceTrimmedNotEmpy(const QString &text);
    // Every '"' removed from both ends.
    static QString trimLateralQuote(const QString &text);
    static QString removeLateralSpace(const QString &text);
    // "\n\r", then "\n", then "\r" removed.
    static QString stripNewLines(const QString &text);
    // `text` preceded by "0"s up to totalLen characters; unchanged when totalLen <= its length.
    static QString addLeading0(const QString &text, qint64 totalLen);

    // Forget the last time text and serial (tests).
    static void resetSerialForTesting();
};
