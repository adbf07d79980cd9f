#include "platform/PropertyListForms.h"

#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace PropertyList {

using detail::nonNullString;
using detail::setError;

namespace {

// ---------------------------------------------------------------------------------------------------------
// XML reader

// Whether `rest` starts with `text`.
bool startsWith(QByteArrayView rest, QByteArrayView text)
{
    return rest.size() >= text.size() && std::memcmp(rest.data(), text.data(), size_t(text.size())) == 0;
}

// Whether a list may declare the encoding `name`: UTF-8, the encoding XML property lists are written in, and
// its plain subset US-ASCII (names compared as the XML reader compares them, case and '-' and '_' aside).
// The markup scan below reads the bytes as UTF-8 spells them; under any other encoding the reader would
// decode text that the scan never saw (UTF-16 and UTF-32, UTF-7 that spells '=' as "+AD0-", EBCDIC, ...).
bool isAcceptedEncoding(QStringView name)
{
    QString folded;
    for (const QChar c : name) {
        if (c != u'-' && c != u'_')
            folded.append(c.toLower());
    }
    return folded == QLatin1String("utf8") || folded == QLatin1String("usascii") || folded == QLatin1String("ascii");
}

// The input goes to the XML reader a piece at a time: no token takes long to read, and a stop is seen
// between pieces.
constexpr qsizetype kPiece = qsizetype(1) << 20;

// A comment, CDATA section or processing instruction whose body is longer than a piece. The XML reader reads
// such a token again from its start whenever it is given more input, so fed as it stands it would cost the
// square of its pieces; it is fed instead as a run of tokens of a piece each, closed at the end of one piece
// and opened again at the start of the next, which reads as the one token would (see XmlReader::feed).
struct LongToken
{
    enum Kind { Comment, Cdata, Instruction };
    Kind kind = Comment;
    qsizetype body = 0; // where its body starts
    qsizetype end = 0;  // where its body ends: at its closing, or at the end of an input that never closes it
    QByteArray open;    // "<!--", "<![CDATA[" or "<?target "
    QByteArray close;   // "-->", "]]>" or "?>"
};

// Markup that would cost the XML reader more than its size, refused before the reader sees a byte of it:
// an element with more than kMaxAttributes attributes (the reader compares each attribute with all those
// before it, so one element of many attributes costs the square of its size), a document type declaration
// with an internal subset (refused in any case, see XmlReader::acceptDoctype), and a declared encoding
// other than UTF-8 and US-ASCII (XmlReader::acceptEncoding refuses the declaration the reader finds; this
// refuses it before anything is read). The scan reads bytes below 0x80 as ASCII, as UTF-8 spells them; it
// counts the '=' outside quoted values of each start tag, so a well-formed tag can never be taken for more
// than it holds. The comments, CDATA sections and instructions longer than a piece go to `longTokens`.
bool scanMarkup(QByteArrayView data, QString *reason, QVector<LongToken> *longTokens)
{
    QByteArrayView text = data;
    if (startsWith(text, "\xEF\xBB\xBF"))
        text = text.sliced(3);
    if (startsWith(text, "<?xml")) {
        const qsizetype end = text.indexOf("?>");
        const QByteArrayView declaration = text.first(end < 0 ? text.size() : end);
        const qsizetype key = declaration.indexOf("encoding");
        if (key >= 0) {
            qsizetype i = key + 8;
            while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '=' || declaration[i] == '\t'
                                              || declaration[i] == '\r' || declaration[i] == '\n'))
                ++i;
            if (i < declaration.size() && (declaration[i] == '"' || declaration[i] == '\'')) {
                const qsizetype close = declaration.indexOf(declaration[i], i + 1);
                if (close > i && !isAcceptedEncoding(QString::fromLatin1(declaration.sliced(i + 1, close - i - 1)))) {
                    *reason = QStringLiteral("encoding other than UTF-8");
                    return false;
                }
            }
        }
    }
    qsizetype at = 0;
    const qsizetype size = data.size();
    // Skips to just behind the next `closing`, or to the end; answers where the body before it ends.
    const auto skipPast = [&](QByteArrayView closing) {
        const qsizetype found = data.indexOf(closing, at);
        at = found < 0 ? size : found + closing.size();
        return found < 0 ? size : found;
    };
    const auto noteLong = [&](LongToken::Kind kind, qsizetype body, qsizetype end, const QByteArray &open,
                              const QByteArray &close) {
        if (end - body > kPiece)
            longTokens->append(LongToken{kind, body, end, open, close});
    };
    while (at < size) {
        const void *lt = std::memchr(data.data() + at, '<', size_t(size - at));
        if (!lt)
            break;
        at = static_cast<const char *>(lt) - data.data() + 1;
        const QByteArrayView rest = data.sliced(at);
        if (startsWith(rest, "!--")) {
            at += 3;
            const qsizetype body = at;
            noteLong(LongToken::Comment, body, skipPast("-->"), "<!--", "-->");
        } else if (startsWith(rest, "![CDATA[")) {
            at += 8;
            const qsizetype body = at;
            noteLong(LongToken::Cdata, body, skipPast("]]>"), "<![CDATA[", "]]>");
        } else if (startsWith(rest, "?")) {
            // Its target, up to white space: an instruction is opened again with the same one. The XML
            // declaration is never split (the reader reads it as a whole, in time that grows with its size).
            qsizetype body = at + 1;
            while (body < size && body - at <= 64 && !std::strchr(" \t\r\n?", data[body]))
                ++body;
            const QByteArray target = data.sliced(at + 1, body - at - 1).toByteArray();
            const qsizetype end = skipPast("?>");
            if (body <= end && body - at <= 64 && target.toLower() != "xml")
                noteLong(LongToken::Instruction, body, end, "<?" + target + " ", "?>");
        } else if (startsWith(rest, "/")) {
            skipPast(">");
        } else {
            // A start tag, or a declaration ("<!DOCTYPE ...>"): up to its '>' outside quotes.
            const bool declaration = startsWith(rest, "!");
            int attributes = 0;
            char quote = 0;
            for (; at < size; ++at) {
                const char c = data[at];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                } else if (declaration && c == '[') {
                    *reason = QStringLiteral("document type declaration with an internal subset");
                    return false;
                } else if (!declaration && c == '=' && ++attributes > kMaxAttributes) {
                    *reason = QStringLiteral("element with more than %1 attributes").arg(kMaxAttributes);
                    return false;
                }
            }
        }
    }
    return true;
}

class XmlReader
{
public:
    XmlReader(const QByteArray &data, QString *error, const Limits &limits)
        : m_data(data), m_error(error), m_limits(limits), m_textBudget(quint64(data.size())) {}

    QVariant read()
    {
        QString reason;
        if (!scanMarkup(m_data, &reason, &m_longTokens))
            return fail(reason);
        feed();
        if (!nextStartElement())
            return fail(QStringLiteral("not an XML property list"));
        QVariant result;
        if (m_reader.name() == QLatin1String("plist")) {
            if (!nextStartElement())
                return fail(QStringLiteral("empty property list"));
            result = parseValue(0);
            if (m_failed)
                return {};
            if (nextStartElement())
                return fail(QStringLiteral("more than one top value"));
            if (m_failed)
                return {};
        } else {
            result = parseValue(0);
            if (m_failed)
                return {};
        }
        while (!m_reader.atEnd() && !m_failed)
            readNext();
        if (m_failed)
            return {};
        if (m_reader.hasError())
            return fail(QStringLiteral("malformed XML"));
        return result;
    }

private:
    // Hands the reader the input's next piece. A piece that would end within the body of a long token ends
    // instead at a point of it where the token can be closed and opened again without changing what it
    // reads as (never within a UTF-8 sequence, never behind a '-' in a comment, where "--" is not allowed,
    // never between the CR and LF of a CDATA section, which read as one line end), and the token's closing
    // is added; the next piece then starts with its opening.
    void feed()
    {
        qsizetype end = std::min(m_fed + kPiece, m_data.size());
        while (m_longToken < m_longTokens.size() && m_longTokens[m_longToken].end <= end)
            ++m_longToken;
        const LongToken *closed = nullptr;
        if (m_longToken < m_longTokens.size() && m_longTokens[m_longToken].body < end) {
            const LongToken &token = m_longTokens[m_longToken];
            for (qsizetype at = end; at > end - 8 && at > m_fed && at > token.body; --at) {
                if (canSplit(token, at)) {
                    end = at;
                    closed = &token;
                    break;
                }
            }
        }
        if (!m_reopened && !closed) {
            m_reader.addData(QByteArray::fromRawData(m_data.constData() + m_fed, end - m_fed));
        } else {
            QByteArray piece;
            piece.reserve(end - m_fed + 32);
            if (m_reopened)
                piece += m_reopened->open;
            piece += QByteArrayView(m_data).sliced(m_fed, end - m_fed);
            if (closed)
                piece += closed->close;
            m_reader.addData(piece);
        }
        m_reopened = closed;
        m_fed = end;
    }

    // Whether `token` can be closed before the byte at `at` and opened again there.
    bool canSplit(const LongToken &token, qsizetype at) const
    {
        const char before = m_data[at - 1];
        const char after = m_data[at];
        if ((uchar(after) & 0xC0) == 0x80)
            return false;
        if (token.kind == LongToken::Comment)
            return before != '-';
        if (token.kind == LongToken::Cdata)
            return !(before == '\r' && after == '\n');
        return true;
    }

    // The next token; the input's next piece whenever the reader has read all it was given. Invalid, with
    // the reason "stopped", when the caller's stop flag is set.
    QXmlStreamReader::TokenType readNext()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_reader.readNext();
            if (token != QXmlStreamReader::Invalid || m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError
                || m_fed >= m_data.size())
                return token;
            if (stopRequested())
                return QXmlStreamReader::Invalid;
            feed();
        }
    }

    QVariant fail(const QString &reason)
    {
        m_failed = true;
        setError(m_error, reason);
        return {};
    }

    // The encoding the reader found declared, refused before it decodes anything past the declaration's piece
    // unless it is one that the markup scan reads as it is meant (see isAcceptedEncoding).
    bool acceptEncoding()
    {
        const QStringView declared = m_reader.documentEncoding();
        if (!declared.isEmpty() && !isAcceptedEncoding(declared)) {
            fail(QStringLiteral("encoding other than UTF-8"));
            return false;
        }
        return true;
    }

    // A stored property list never needs a DTD of its own. Entities are declared only in an internal subset,
    // so refusing one (before its first entity is expanded, since the reader reports the declaration before
    // any content) leaves nothing to expand but the five predefined entities and character references; any
    // other entity reference is refused where it stands.
    bool acceptDoctype()
    {
        if (!m_reader.entityDeclarations().isEmpty() || !m_reader.notationDeclarations().isEmpty()
            || hasInternalSubset(m_reader.text())) {
            fail(QStringLiteral("document type declaration with an internal subset"));
            return false;
        }
        return true;
    }

    // "<!DOCTYPE name PUBLIC "..." "..." [ ... ]>": a '[' outside the quoted identifiers opens the subset.
    static bool hasInternalSubset(QStringView doctype)
    {
        QChar quote;
        for (const QChar c : doctype) {
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                return true;
            }
        }
        return false;
    }

    void refuseEntityReference()
    {
        fail(QStringLiteral("entity reference &%1;").arg(m_reader.name().left(64)));
    }

    // The next start element within the current element: false at its end, at the end of the document, and
    // on any fault (m_failed set for what is refused here; the reader's own errors are seen by the callers).
    bool nextStartElement()
    {
        while (!m_reader.atEnd()) {
            switch (readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::StartDocument:
                if (!acceptEncoding())
                    return false;
                break;
            case QXmlStreamReader::DTD:
                if (!acceptDoctype())
                    return false;
                break;
            case QXmlStreamReader::EntityReference:
                refuseEntityReference();
                return false;
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
        return false;
    }

    // Hands each piece of the text of the element the reader is at to `take` (false ends the read as failed);
    // on return the reader is at its end element. All the text of a list together is at most as long as its
    // input: that is all the input can spell without entities.
    template <typename Take>
    bool textPieces(Take take)
    {
        for (;;) {
            switch (readNext()) {
            case QXmlStreamReader::Characters: {
                const QStringView piece = m_reader.text();
                if (quint64(piece.size()) > m_textBudget) {
                    fail(QStringLiteral("more text than the input holds"));
                    return false;
                }
                m_textBudget -= quint64(piece.size());
                if (!take(piece))
                    return false;
                break;
            }
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EntityReference:
                refuseEntityReference();
                return false;
            default: // a child element, the end of the input, or malformed XML
                fail(QStringLiteral("malformed XML"));
                return false;
            }
        }
    }

    // The text of the element the reader is at.
    bool text(QString *out)
    {
        out->clear();
        return textPieces([out](QStringView piece) {
            out->append(piece);
            return true;
        });
    }

    // Large data is converted a piece at a time, a stop looked at between pieces.
    static constexpr qsizetype kDataPiece = qsizetype(4) << 20;

    bool stopRequested()
    {
        if (m_limits.stopped && m_limits.stopped()) {
            fail(QStringLiteral("stopped"));
            return true;
        }
        return false;
    }

    // As text(), for the text of a data element: its characters as Latin-1 (any other character becomes '?',
    // which no base64 holds) without white space.
    bool base64Text(QByteArray *out)
    {
        return textPieces([this, out](QStringView piece) {
            for (qsizetype at = 0; at < piece.size(); at += kDataPiece) {
                if (at > 0 && stopRequested())
                    return false;
                QByteArray latin1 = piece.sliced(at, std::min(kDataPiece, piece.size() - at)).toLatin1();
                latin1.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
                out->append(latin1);
            }
            return true;
        });
    }

    // Base64 without white space -> bytes, a piece at a time. A piece is a run of whole groups of four that
    // holds no padding, so that it decodes as it would within the whole; the last piece is the rest.
    bool decodeBase64(const QByteArray &b64, QByteArray *bytes)
    {
        bytes->reserve(b64.size() / 4 * 3);
        qsizetype at = 0;
        for (;;) {
            qsizetype length = b64.size() - at;
            if (length > kDataPiece) {
                const QByteArrayView piece = QByteArrayView(b64).sliced(at, kDataPiece);
                if (!piece.contains('='))
                    length = kDataPiece;
            }
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(b64.constData() + at, length),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                fail(QStringLiteral("bad base64 data"));
                return false;
            }
            if (at == 0 && length == b64.size()) {
                *bytes = *decoded;
                return true;
            }
            bytes->append(*decoded);
            at += length;
            if (at == b64.size())
                return true;
            if (stopRequested())
                return false;
        }
    }

    bool countValue()
    {
        if (++m_valueCount > m_limits.values) {
            fail(QStringLiteral("too many values"));
            return false;
        }
        return true;
    }

    // At a start element; on return the reader is at its end element.
    QVariant parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        if (!countValue())
            return {};
        const QStringView name = m_reader.name();
        QString t;
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextStartElement()) {
                if (m_reader.name() != QLatin1String("key"))
                    return fail(QStringLiteral("dictionary entry without a key"));
                QString key;
                if (!text(&key))
                    return {};
                if (!nextStartElement())
                    return fail(QStringLiteral("dictionary key without a value"));
                const QVariant value = parseValue(depth + 1);
                if (m_failed)
                    return {};
                map.insert(key, value);
            }
            if (m_failed)
                return {};
            if (m_reader.hasError())
                return fail(QStringLiteral("malformed XML"));
            // XML has no UID type: a keyed archive writes {"CF$UID": n}.
            if (map.size() == 1) {
                const auto it = map.constFind(QStringLiteral("CF$UID"));
                if (it != map.constEnd()) {
                    bool ok = false;
                    const qulonglong uid = it->toULongLong(&ok);
                    const int type = it->metaType().id();
                    if (ok && (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::ULongLong)
                        && uid <= 0xFFFFFFFFull)
                        return uidVariant(uid);
                }
            }
            return map;
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextStartElement()) {
                list.append(parseValue(depth + 1));
                if (m_failed)
                    return {};
            }
            if (m_failed)
                return {};
            if (m_reader.hasError())
                return fail(QStringLiteral("malformed XML"));
            return list;
        }
        if (name == QLatin1String("string")) {
            if (!text(&t))
                return {};
            return nonNullString(t);
        }
        if (name == QLatin1String("data")) {
            QByteArray b64;
            if (!base64Text(&b64))
                return {};
            QByteArray bytes;
            if (!decodeBase64(b64, &bytes))
                return {};
            if (bytes.isNull())
                bytes = QByteArray("", 0);
            return bytes;
        }
        if (name == QLatin1String("date")) {
            if (!text(&t))
                return {};
            QDateTime date = QDateTime::fromString(t.trimmed(), Qt::ISODate);
            if (!date.isValid())
                return fail(QStringLiteral("bad date"));
            return date.toUTC();
        }
        if (name == QLatin1String("integer")) {
            if (!text(&t))
                return {};
            return parseInteger(t.trimmed());
        }
        if (name == QLatin1String("real")) {
            if (!text(&t))
                return {};
            const QString s = t.trimmed().toLower();
            if (s == QLatin1String("nan"))
                return std::numeric_limits<double>::quiet_NaN();
            if (s == QLatin1String("inf") || s == QLatin1String("+inf") || s == QLatin1String("infinity")
                || s == QLatin1String("+infinity"))
                return std::numeric_limits<double>::infinity();
            if (s == QLatin1String("-inf") || s == QLatin1String("-infinity"))
                return -std::numeric_limits<double>::infinity();
            bool ok = false;
            const double d = s.toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("bad real"));
            return d;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool value = name == QLatin1String("true");
            if (!text(&t))
                return {};
            return value;
        }
        return fail(QStringLiteral("unknown element"));
    }

    // Decimal with an optional sign, or hexadecimal after "0x"; a leading zero does not mean octal.
    QVariant parseInteger(const QString &s)
    {
        const bool negative = s.startsWith(QLatin1Char('-'));
        QStringView digits(s);
        if (negative || s.startsWith(QLatin1Char('+')))
            digits = digits.mid(1);
        int base = 10;
        if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
            digits = digits.mid(2);
            base = 16;
        }
        bool ok = !digits.isEmpty();
        for (QChar c : digits)
            ok = ok && (base == 16 ? std::isxdigit(c.unicode() < 0x80 ? c.unicode() : 0) != 0 : c.isDigit() && c.unicode() < 0x80);
        const qulonglong magnitude = ok ? digits.toULongLong(&ok, base) : 0;
        if (!ok)
            return fail(QStringLiteral("bad integer"));
        if (!negative)
            return unsignedVariant(magnitude);
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return fail(QStringLiteral("bad integer"));
        return integerVariant(qint64(0 - magnitude));
    }

    const QByteArray &m_data;
    qsizetype m_fed = 0; // bytes of m_data handed to the reader
    QVector<LongToken> m_longTokens; // in the order of the input
    qsizetype m_longToken = 0;       // the first of them that the pieces handed over have not passed
    const LongToken *m_reopened = nullptr; // the token that the last piece closed before its end
    QXmlStreamReader m_reader;
    QString *m_error;
    Limits m_limits;
    quint64 m_textBudget; // characters of text still allowed
    quint64 m_valueCount = 0;
    bool m_failed = false;
};

} // namespace

namespace detail {

QVariant readXml(const QByteArray &data, QString *error, const Limits &limits)
{
    return XmlReader(data, error, limits).read();
}

} // namespace detail

} // namespace PropertyList
