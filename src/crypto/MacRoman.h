#pragma once

#include <QByteArray>
#include <QString>

// Mac OS Roman, the single-byte character set the Blowfish archives key their
// passwords in: bytes 0x00-0x7F are ASCII, 0x80-0xFF the 128 characters of
// the classic Macintosh table (0xDB is the euro sign, 0xF0 the Apple logo in
// the private use area U+F8FF).
namespace MacRoman {

// The character of one byte.
char16_t toUnicode(unsigned char byte);

// One byte per UTF-16 code unit of `text`. Returns a null QByteArray when any
// unit has no byte in the table (surrogates never have one); an empty text
// gives an empty, non-null array.
QByteArray encode(const QString &text);

// Every byte has a character, so decoding never fails. NUL bytes are kept.
QString decode(const char *bytes, qsizetype length);
inline QString decode(const QByteArray &bytes) { return decode(bytes.constData(), bytes.size()); }

} // namespace MacRoman
