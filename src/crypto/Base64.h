#pragma once

#include <QByteArray>
#include <QString>

// Base64 on data, and on texts through their UTF-8 bytes.
//
// Encoding: standard alphabet (A-Z a-z 0-9 + /), padded with "=", on one line (no line
// breaks, whatever the length).
// Decoding: line breaks, spaces and tabs anywhere in the text are skipped (so that output
// wrapped by other tools decodes); the "=" padding may be present or left out, but when
// present it must close the text and make its length a multiple of four. Any other
// character outside the alphabet, a text holding a character outside ASCII, or a length
// that no encoding produces (one character too many) gives nothing.
//
// Nothing is a null QByteArray / QString; an empty input gives an empty (not null) result.
class Base64
{
public:
    Base64() = delete;

    // Data -> Base64 text; nothing for nothing.
    static QString base64enc(const QByteArray &data);
    static QString base64EncodedString(const QByteArray &data); // what base64enc gives

    // Base64 text -> data, or nothing.
    static QByteArray base64dec(const QString &text);
    static QByteArray dataWithBase64EncodedString(const QString &text); // what base64dec gives
    static QByteArray dataFromBase64String(const QString &text);        // what base64dec gives
    static QByteArray dataBase64enc(const QString &text);               // decodes, like base64dec

    // Any text (also outside ASCII) -> Base64 of its UTF-8 bytes.
    static QString encodeText(const QString &text);
    // Base64 of UTF-8 bytes -> the text; nothing when the Base64 or the UTF-8 is invalid.
    static QString decodeText(const QString &base64);
};
