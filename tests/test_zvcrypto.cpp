/*
 * Tests the Blowfish layer: the Mac OS Roman conversion that turns passwords and strings into
 * bytes, the low-level blowfishEncryptBytes and blowfishDecryptBytes functions, and the ZVCrypto
 * object built on them. A ZVCrypto holds an 8-byte IV and a password; the password is encoded as
 * Mac OS Roman, and at most 16 bytes of it enter the key, as the published vector and the
 * long-password rows show. The crypt methods return null when the object is not ready or the
 * password has no Mac OS Roman form, and the decrypt methods report failure through a code
 * argument. initTestCase uses SHA-1 before any Blowfish call.
 */
#include "crypto/MacRoman.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"

#include <QtTest>

#include <climits>
#include <new>

// Expected bytes come from published Blowfish vectors or from Python's
// 'cryptography' package and codecs (see ciphers_make_vectors.py).

namespace {

// Same helper as in the AES tests: a hex literal to raw bytes.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Eight bytes, one Blowfish block, and the IV the published CBC vector is checked under.
const unsigned char kIV[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const QByteArray kSixteen = "0123456789abcdef";

// Views a QByteArray's bytes as unsigned char for the C-style Blowfish functions.
const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }
// Copies n bytes out of a BlowfishBuffer; an empty buffer becomes a null QByteArray, so tests can
// tell a failure from empty output.
QByteArray fromBuffer(const BlowfishBuffer &b, int32_t n)
{
    return b ? QByteArray(reinterpret_cast<const char *>(b.get()), n) : QByteArray();
}

} // namespace

// Qt calls initTestCase before every other slot, then runs the remaining slots in declaration
// order.
class TestZVCrypto : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void macRomanMatchesPythonCodec();
    void macRomanEncoding_data();
    void macRomanEncoding();
    void publishedCbcVector();
    void archiveVectors_data();
    void archiveVectors();
    void stringsAndIntegers();
    void readiness();
    void passwordOutsideMacRoman();
    void decryptFailures_data();
    void decryptFailures();
    void bufferLengthLimits();
    void refusesTwoGiBWithoutReadingIt();
};

void TestZVCrypto::initTestCase()
{
    // As in the application, OpenSSL is first used with its default provider (AES,
    // SHA-1) before Blowfish asks for the legacy one.
    QCOMPARE(ZVCommonCrypto::dataSHA1("abc").toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

void TestZVCrypto::macRomanMatchesPythonCodec()
{
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON");
    if (python.isEmpty())
        QSKIP("OMBRELOCK_PYTHON not set");
    QProcess p;
    // The child prints all 256 byte values decoded with Python's mac_roman codec as UTF-16LE hex,
    // which is 512 bytes once turned back into bytes.
    p.start(python, {"-c", "import sys; sys.stdout.write(bytes(range(256)).decode('mac_roman')"
                           ".encode('utf-16-le').hex())"});
    // Waits up to 30 seconds; a crash, timeout or non-zero exit skips the test, since there is
    // then no reference to compare against.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        QSKIP("python did not run");
    const QByteArray utf16 = QByteArray::fromHex(p.readAllStandardOutput());
    QCOMPARE(utf16.size(), 512);
    for (int b = 0; b < 256; ++b) {
        // Rebuilds each UTF-16LE unit from its low and high byte; every Mac OS Roman character
        // fits in one unit.
        const char16_t expected = char16_t(uchar(utf16[2 * b]) | (uchar(utf16[2 * b + 1]) << 8));
        QCOMPARE(uint(MacRoman::toUnicode(uchar(b))), uint(expected));
        // ...and each character encodes back to its byte.
        const QByteArray back = MacRoman::encode(QString(QChar(expected)));
        // Round trip: each decoded character must encode back to exactly its own byte.
        QCOMPARE(back, QByteArray(1, char(b)));
    }
    // Decoding keeps every byte, NUL included.
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    const QString decoded = MacRoman::decode(all);
    QCOMPARE(decoded.size(), 256);
    // Compares the decoded string's whole UTF-16 storage with the reference in one step.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(decoded.utf16()), 512), utf16);
}

void TestZVCrypto::macRomanEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded"); // null: no Mac OS Roman form
    QTest::newRow("empty") << QStringLiteral("") << QByteArray("");
    QTest::newRow("ASCII") << QStringLiteral("secret") << QByteArray("secret");
    // Three characters Mac OS Roman does have, each becoming one byte.
    QTest::newRow("accents and euro") << QStringLiteral("\u00e9\u20ac\u00df") << hex("8edba7");
    QTest::newRow("Apple logo") << QStringLiteral("\uf8ff") << hex("f0");
    // One character with no Mac OS Roman form fails the whole string, even with an encodable 'a'
    // before it.
    QTest::newRow("CJK") << QStringLiteral("a\u5bc6") << QByteArray();
    QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray();
    // U+00A4 is refused while the euro sign above encodes, so only one of the two gets a byte.
    QTest::newRow("currency sign") << QStringLiteral("\u00a4") << QByteArray();
    // An unpaired surrogate is not a character and is refused.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << QByteArray();
}

void TestZVCrypto::macRomanEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    const QByteArray out = MacRoman::encode(text);
    // Null and empty are kept apart: empty input must give empty, non-null output.
    QCOMPARE(out.isNull(), encoded.isNull());
    QCOMPARE(out, encoded);
}

void TestZVCrypto::publishedCbcVector()
{
    // Eric Young's Blowfish-CBC vector; PKCS#7 adds a fourth block.
    const QByteArray key = hex("0123456789ABCDEFF0E1D2C3B4A59687");
    // 28 bytes is three full blocks plus 4 bytes, so PKCS#7 adds 4 bytes to make 32; the first 24
    // output bytes depend only on the full blocks and can be checked against the published vector
    // on their own.
    const QByteArray plain = "7654321 Now is the time for ";
    const QByteArray published = hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D9");
    const QByteArray withPadding = published + hex("dbacbd4e28928430"); // openssl enc -bf-cbc

    int32_t n = -1;
    // The key length is passed as 16; n receives the ciphertext length.
    const BlowfishBuffer enc = blowfishEncryptBytes(bytes(plain), int32_t(plain.size()), bytes(key), 16, kIV, &n);
    QCOMPARE(n, 32);
    QCOMPARE(fromBuffer(enc, n).left(24).toHex(), published.toHex());
    QCOMPARE(fromBuffer(enc, n).toHex(), withPadding.toHex());

    int32_t code = -1;
    // Decrypting the padded bytes must strip the padding and give back all 28 bytes, with code 0.
    const BlowfishBuffer dec = blowfishDecryptBytes(bytes(withPadding), 32, bytes(key), 16, kIV, &n, &code);
    QCOMPARE(code, 0);
    QCOMPARE(fromBuffer(dec, n), plain);

    // Key bytes beyond the 16th never enter.
    const QByteArray longer = key + "more key bytes";
    const BlowfishBuffer enc2 = blowfishEncryptBytes(bytes(plain), int32_t(plain.size()), bytes(longer),
                                                     int32_t(longer.size()), kIV, &n);
    QCOMPARE(fromBuffer(enc2, n), withPadding);
}

void TestZVCrypto::archiveVectors_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    // 7 bytes pads to 8, 8 to 16 and 16 to 24: PKCS#7 always adds 1 to 8 bytes.
    QTest::newRow("7 bytes -> 8") << QStringLiteral("secret") << QByteArray("1234567") << hex("7ab469cb6481cc27");
    QTest::newRow("8 bytes -> 16") << QStringLiteral("secret") << QByteArray("12345678")
                                   << hex("081f8735ac6fd3d1a17f4818b9937334");
    QTest::newRow("16 bytes -> 24") << QStringLiteral("secret") << kSixteen
                                    << hex("2a1a1e2dd477407f1ffa38e8aa073c449b48b3263c20aa8c");
    // One ciphertext for three passwords, because all of them begin with the same 16 characters.
    const QByteArray cut = hex("8e8dd175bcc5d4ac21137156d97c927d9de577c4d2ecbc56");
    QTest::newRow("long password cut to 16") << QStringLiteral("correct horse battery staple") << kSixteen << cut;
    QTest::newRow("same first 16 characters") << QStringLiteral("correct horse bamboo") << kSixteen << cut;
    QTest::newRow("exactly 16 characters") << QStringLiteral("correct horse ba") << kSixteen << cut;
    // Each of these characters is one Mac OS Roman byte, so the key is 3 bytes; as UTF-8 it would
    // be 7.
    QTest::newRow("Mac OS Roman password") << QStringLiteral("\u00e9\u20ac\u00df") << kSixteen
                                           << hex("aacb750e63800cab7c3a640808d000e5a53b2e41c0729e8e");
}

void TestZVCrypto::archiveVectors()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    // Given an IV and a non-empty password, the object is ready.
    ZVCrypto c(kIV, password);
    QVERIFY(c.isReady());
    QCOMPARE(c.cryptData(plain).toHex(), cipher.toHex());
    int32_t code = -1;
    QCOMPARE(c.decryptToData(cipher, &code), plain);
    QCOMPARE(code, 0);
}

void TestZVCrypto::stringsAndIntegers()
{
    ZVCrypto c(kIV, QStringLiteral("secret"));
    const QString text = QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e \u20ac5");
    const QByteArray textCipher = hex("e041111999e133179c135248e43e7b7f");
    // cryptString encodes the text as Mac OS Roman before encrypting; every character in it has a
    // form there.
    QCOMPARE(c.cryptString(text).toHex(), textCipher.toHex());
    int32_t code = -1;
    QCOMPARE(c.decryptToString(textCipher, &code), text);
    QCOMPARE(code, 0);
    // A character with no Mac OS Roman form makes cryptString return null.
    QVERIFY(c.cryptString(QStringLiteral("\u5bc6")).isNull());

    const QByteArray longCipher = hex("1888e5656b9a04a35f5fd2bf47fa91d3");
    // longCipher is 16 bytes, one 8-byte value plus a full block of padding.
    QCOMPARE(c.cryptLong(0x0123456789ABCDEFLL).toHex(), longCipher.toHex());
    QCOMPARE(c.decryptToLong(longCipher, &code), 0x0123456789ABCDEFLL);
    QCOMPARE(code, 0);

    // Bit 31 set: 4 bytes that read back as a negative value.
    const QByteArray intCipher = hex("15e1bdcdfb8a2f58");
    // intCipher is 8 bytes, so 4 bytes plus 4 bytes of padding. The low 32 bits of 0x180000001 are
    // 0x80000001, which read as a signed 32-bit value is -2147483647.
    QCOMPARE(c.cryptLongToInt32(0x180000001LL).toHex(), intCipher.toHex());
    QCOMPARE(c.decryptToLong(intCipher, &code), qint64(-2147483647));
    QCOMPARE(code, 0);
    QCOMPARE(c.decryptToLong(c.cryptLong(-5), &code), qint64(-5));

    // A plaintext neither 4 nor 8 bytes long reads as 0.
    QCOMPARE(c.decryptToLong(c.cryptData("123"), &code), qint64(0));
    QCOMPARE(code, 0);

    // Empty in, empty out: data, not absent.
    const QByteArray emptyCipher = c.cryptData(QByteArray());
    QVERIFY(!emptyCipher.isNull());
    QVERIFY(emptyCipher.isEmpty());
    QVERIFY(!c.cryptString(QString()).isNull());
    code = -1;
    const QByteArray emptyPlain = c.decryptToData(QByteArray(""), &code);
    QCOMPARE(code, 0);
    QVERIFY(!emptyPlain.isNull() && emptyPlain.isEmpty());
    const QString emptyText = c.decryptToString(QByteArray(), &code);
    QCOMPARE(code, 0);
    QVERIFY(!emptyText.isNull() && emptyText.isEmpty());
}

void TestZVCrypto::readiness()
{
    ZVCrypto c;
    QVERIFY(!c.isReady());
    QVERIFY(c.cryptData("abc").isNull());
    // Even empty input gives null when the object is not ready.
    QVERIFY(c.cryptData(QByteArray()).isNull());
    QVERIFY(c.cryptLong(1).isNull());
    QVERIFY(c.cryptLongToInt32(1).isNull());
    QVERIFY(c.cryptString(QStringLiteral("abc")).isNull());

    c.setPassword(QStringLiteral("secret"));
    QVERIFY(!c.isReady()); // still no IV
    c.setInitVector(kIV);
    QVERIFY(c.isReady());
    QCOMPARE(c.cryptData("1234567").toHex(), QByteArray("7ab469cb6481cc27"));
    // Passing nullptr clears the IV, and the object is no longer ready.
    c.setInitVector(nullptr);
    QVERIFY(!c.isReady());
    // A null password string leaves the object not ready even with an IV.
    QVERIFY(ZVCrypto(kIV, QString()).isReady() == false);

    // Decrypting has no ready test: the empty password is the all-zero key.
    ZVCrypto empty(kIV, QStringLiteral(""));
    // An empty password is not ready either, yet the decrypt below still succeeds.
    QVERIFY(!empty.isReady());
    int32_t code = -1;
    QCOMPARE(empty.decryptToData(hex("6d97345b547c871912495ba2d41eadfd"), &code), QByteArray("12345678"));
    QCOMPARE(code, 0);
}

void TestZVCrypto::passwordOutsideMacRoman()
{
    ZVCrypto c(kIV, QStringLiteral("pass\u5bc6"));
    // Ready despite the unencodable character; the encoding failure shows up only in the passes
    // below.
    QVERIFY(c.isReady());
    QVERIFY(c.cryptData("abc").isNull());
    QVERIFY(c.cryptString(QStringLiteral("abc")).isNull());
    QVERIFY(c.cryptLong(7).isNull());
    int32_t code = 0;
    QVERIFY(c.decryptToData(hex("7ab469cb6481cc27"), &code).isNull());
    // decryptToData reports the specific kBlowfishPasswordNotMacRoman code; the string and integer
    // forms are only required to report a non-zero one.
    QCOMPARE(code, int32_t(kBlowfishPasswordNotMacRoman));
    code = 0;
    QVERIFY(c.decryptToString(hex("7ab469cb6481cc27"), &code).isNull());
    QVERIFY(code != 0);
    code = 0;
    // decryptToLong returns 0 on failure, so only the code tells a failure apart from a stored
    // zero.
    QCOMPARE(c.decryptToLong(hex("7ab469cb6481cc27"), &code), qint64(0));
    QVERIFY(code != 0);
}

void TestZVCrypto::decryptFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<int>("code");
    // The "secret" encryption of kSixteen from archiveVectors; every row expects the same failure
    // code.
    const QByteArray good = hex("2a1a1e2dd477407f1ffa38e8aa073c449b48b3263c20aa8c");
    // 12 is not a multiple of the 8-byte block.
    QTest::newRow("12 bytes") << QStringLiteral("secret") << good.left(12) << 2;
    QTest::newRow("one byte") << QStringLiteral("secret") << good.left(1) << 2;
    // Case matters: "Secret" gives a different key, so the final padding check fails.
    QTest::newRow("wrong password") << QStringLiteral("Secret") << good << 2;
    QTest::newRow("damaged last block") << QStringLiteral("secret") << good.left(16) + QByteArray(8, '\x55') << 2;
}

void TestZVCrypto::decryptFailures()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, cipher);
    QFETCH(int, code);
    ZVCrypto c(kIV, password);
    int32_t got = 0;
    QVERIFY(c.decryptToData(cipher, &got).isNull());
    QCOMPARE(got, code);
    got = 0;
    QVERIFY(c.decryptToString(cipher, &got).isNull());
    QCOMPARE(got, code);

    // Encodes the password and calls the low-level decrypt directly, which must return an empty
    // buffer, report the same code, and set n to 0.
    const QByteArray key = MacRoman::encode(password);
    int32_t n = -1;
    got = 0;
    QVERIFY(!blowfishDecryptBytes(bytes(cipher), int32_t(cipher.size()), bytes(key), int32_t(key.size()), kIV, &n, &got));
    QCOMPARE(got, code);
    QCOMPARE(n, 0);
}

void TestZVCrypto::bufferLengthLimits()
{
    // A small real buffer: the functions must refuse these lengths without reading
    // past it (the sanitizer build would catch a read).
    const QByteArray small(16, 'x');
    const QByteArray key("secret");
    // Zero, negative and overflow-prone lengths. INT32_MAX - 7 is 2147483640, a multiple of 8, so
    // adding a full 8-byte padding block would pass INT32_MAX.
    for (int32_t len : {0, -1, INT32_MIN, INT32_MAX, INT32_MAX - 7}) {
        int32_t n = 99;
        // Each length is refused, and n is set to 0 instead of keeping its starting 99.
        QVERIFY(!blowfishEncryptBytes(bytes(small), len, bytes(key), 6, kIV, &n));
        QCOMPARE(n, 0);
    }
    // Non-positive decrypt lengths fail with code 0, which differs from the not-whole-blocks case
    // below.
    for (int32_t len : {0, -1, INT32_MIN}) {
        int32_t n = 99, code = 99;
        QVERIFY(!blowfishDecryptBytes(bytes(small), len, bytes(key), 6, kIV, &n, &code));
        QCOMPARE(n, 0);
        QCOMPARE(code, 0);
    }
    for (int32_t len : {INT32_MAX, 12}) { // not whole blocks: refused before reading
        int32_t n = 99, code = 99;
        QVERIFY(!blowfishDecryptBytes(bytes(small), len, bytes(key), 6, kIV, &n, &code));
        QCOMPARE(n, 0);
        QCOMPARE(code, int32_t(kBlowfishFinalFailed));
    }
    // Odd key lengths follow the key rule: no key, a negative length = 16 zero bytes.
    const QByteArray zeros(16, '\0');
    int32_t n = 0, m = 0;
    const BlowfishBuffer a = blowfishEncryptBytes(bytes(small), 16, nullptr, 0, kIV, &n);
    const BlowfishBuffer b = blowfishEncryptBytes(bytes(small), 16, bytes(key), -3, kIV, &m);
    const BlowfishBuffer c = blowfishEncryptBytes(bytes(small), 16, bytes(zeros), 16, kIV, &m);
    // 16 input bytes pad to 24.
    QCOMPARE(n, 24);
    QCOMPARE(fromBuffer(a, n), fromBuffer(b, m));
    QCOMPARE(fromBuffer(a, n), fromBuffer(c, m));
}

void TestZVCrypto::refusesTwoGiBWithoutReadingIt()
{
    // Allocated but never written: the pages cost no real memory unless touched.
    QByteArray huge;
    try {
        // 2^31 bytes is one more than INT32_MAX, so the length cannot be passed as an int32_t.
        huge = QByteArray(qsizetype(1) << 31, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        QSKIP("cannot reserve 2 GiB of address space");
    }
    ZVCrypto c(kIV, QStringLiteral("secret"));
    // The 2^31-byte input makes cryptData return null.
    QVERIFY(c.cryptData(huge).isNull());
    int32_t code = 0;
    // decryptToData and decryptToLong both name the cause with kBlowfishInputTooLong.
    QVERIFY(c.decryptToData(huge, &code).isNull());
    QCOMPARE(code, int32_t(kBlowfishInputTooLong));
    QCOMPARE(c.decryptToLong(huge, &code), qint64(0));
    QCOMPARE(code, int32_t(kBlowfishInputTooLong));

    // The longest input whose ciphertext length would no longer fit in 32 bits.
    huge.resize((qsizetype(1) << 31) - 8);
    QVERIFY(c.cryptData(huge).isNull());
}

// Runs the slots with a QCoreApplication; the .moc include supplies the meta-object code for this
// file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestZVCrypto)
#include "test_zvcrypto.moc"
