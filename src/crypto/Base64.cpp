/*
 * Encodes bytes, and texts through their UTF-8 bytes, as one line of padded Base64 using Qt's
 * encoder. Decoding first builds an ASCII copy without whitespace, rejecting any non-ASCII
 * character. It then checks the padding and length before handing the copy to Qt's decoder in
 * abort-on-error mode. A null input gives a null result, and an empty input gives an empty but
 * non-null one. The other entry points forward to base64enc or base64dec.
 */
#include "crypto/Base64.h"

#include <QStringDecoder>

namespace {

bool isSkipped(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u' ' || c == u'\t';
}

} // namespace

QString Base64::base64enc(const QByteArray &data)
{
    if (data.isNull())
        return QString();
    return QString::fromLatin1(data.toBase64(QByteArray::Base64Encoding));
}

QString Base64::base64EncodedString(const QByteArray &data)
{
    return base64enc(data);
}

QByteArray Base64::base64dec(const QString &text)
{
    if (text.isNull())
        return QByteArray();
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c > 0x7f)
            return QByteArray();
        if (!isSkipped(c))
            ascii.append(static_cast<char>(c));
    }
    if (ascii.isEmpty())
        return QByteArray("", 0);

    qsizetype padding = 0;
    while (padding < ascii.size() && ascii.at(ascii.size() - 1 - padding) == '=')
        ++padding;
    const qsizetype digits = ascii.size() - padding;
    // Rejects "ab=" (one "=", but 3 characters in all) and "abcde" (5 digits, 5 % 4 == 1), while
    // an unpadded "QQ" passes.
    if (padding > 2 || (padding > 0 && ascii.size() % 4 != 0) || digits % 4 == 1)
        return QByteArray();

    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return QByteArray();
    // Keeps the empty-but-not-null rule even when the decoder hands back a null array.
    if (result.decoded.isNull())
        return QByteArray("", 0);
    return result.decoded;
}

QByteArray Base64::dataWithBase64EncodedString(const QString &text)
{
    return base64dec(text);
}

QByteArray Base64::dataFromBase64String(const QString &text)
{
    return dataWithBase64EncodedString(text);
}

QByteArray Base64::dataBase64enc(const QString &text)
{
    return base64dec(text);
}

QString Base64::encodeText(const QString &text)
{
    if (text.isNull())
        return QString();
    return base64enc(text.toUtf8());
}

QString Base64::decodeText(const QString &base64)
{
    const QByteArray bytes = base64dec(base64);
    if (bytes.isNull())
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    // An empty byte array can decode to a null string, which would read as failure.
    if (text.isNull())
        return QString(QLatin1String(""));
    return text;
}
