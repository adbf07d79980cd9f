/*
 * Checks the AES-256 and PBKDF2-HMAC-SHA1 code behind ZVCommonCrypto, first against fixed vectors
 * and OpenSSL, then for how an object's password, salt, IV and key record behave across passes.
 * Lower-level helpers (pbkdf2HmacSha1, passwordKeyBytes, aesPass, derivationCount) are tested
 * directly, while the public object is set up through setPasswordToDecrypt, setPassword, setSalt,
 * setIV or its password constructor and then driven by encrypt, decrypt and doCipher. Each pair of
 * slots named X_data and X is a Qt data-driven test: the _data slot adds rows, QFETCH pulls one
 * row's columns into the test slot, and the runner calls that slot once per row.
 */
#include "crypto/ZVCommonCrypto.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

// Expected bytes come from published vectors (RFC 6070, NIST SP 800-38A, FIPS 180)
// or from Python's hashlib/cryptography (see ciphers_make_vectors.py).

using namespace ZVCommonCryptoInternals;

namespace {

// Turns a hex literal into raw bytes so vectors can be written as their sources print them;
// QByteArray::fromHex skips characters that are not hex digits, so a typo shortens a vector
// instead of raising an error.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Eight bytes, the same salt length the password constructor draws (see drawsFreshSaltAndIV), so
// the fixed vectors use the archive's salt size.
const QByteArray kSalt = hex("a1b2c3d4e5f60718");
// Sixteen bytes, one AES block; failedPasses shows a 15-byte IV is refused and archivePass shows
// bytes past the 16th are ignored.
const QByteArray kIV = hex("000102030405060708090a0b0c0d0e0f");
// failedPasses changes only the last character of this password, so a near miss must still be
// rejected.
const QString kPassword = QStringLiteral("Tr0ub4dor&3");
// Exactly one AES block, so with PKCS7 it encrypts to two blocks: block-aligned input gets a whole
// extra block of padding, which paddingWords shows as 16 bytes of 0x10.
const QByteArray kSixteen = "0123456789abcdef";
// kSixteen under kPassword, kSalt, kIV with PKCS7 padding.
const QByteArray kSixteenCipher =
    hex("cb7456a26c6d1dbfa7263d213836da2916fef90863c05113ac7e4da0ee7a12d8");

// NIST SP 800-38A, F.1.5 / F.2.5 (AES-256).
const QByteArray kNistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Four blocks (64 bytes), so CBC and ECB outputs have the same length with no padding, and
// chaining affects every block after the first.
const QByteArray kNistPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
// CBC output with kIV as the IV; each block depends on all earlier ones, so a wrong carry-over at
// a piece join changes every later block.
const QByteArray kNistCbc = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
// ECB output, which takes no IV, so nistAes256 passing kIV for these rows has no effect on the
// result.
const QByteArray kNistEcb = hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                                "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7");

// An object set up to decrypt or encrypt with the fixed password, salt and IV.
ZVCommonCrypto fixedCrypto(const QString &password = kPassword)
{
    // setPasswordToDecrypt keeps the IV and salt it is given instead of drawing new ones, which is
    // what makes the ciphertexts below reproducible; setPasswordToEncrypt, by contrast, draws a
    // new salt (see drawsFreshSaltAndIV).
    ZVCommonCrypto c;
    c.setPasswordToDecrypt(password, kIV, kSalt);
    // Returned by value, so each test starts from a freshly built object with its own key record.
    return c;
}

} // namespace

// Qt Test fixture run by QTEST_GUILESS_MAIN; the private slots run in declaration order, and a
// slot with a matching _data slot runs once for each row that slot adds.
class TestZVCommonCrypto : public QObject
{
    Q_OBJECT
private slots:
    void pbkdf2Rfc6070_data();
    void pbkdf2Rfc6070();
    void pbkdf2MatchesOpenSsl();
    void keyDerivation_data();
    void keyDerivation();
    void nistAes256_data();
    void nistAes256();
    void archivePass_data();
    void archivePass();
    void paddingWords_data();
    void paddingWords();
    void failedPasses_data();
    void failedPasses();
    void keyCacheFollowsPasswordAndSalt();
    void oneDerivationPerArchive();
    void drawsFreshSaltAndIV();
    void sha1_data();
    void sha1();
    void randomData();
    void random256String();
};

// Requested output length is taken from the expected bytes, so these rows cover 20-byte output
// (one SHA-1 block), 25 bytes (spanning two blocks, so the block counter matters) and 16 bytes (a
// cut first block).
void TestZVCommonCrypto::pbkdf2Rfc6070_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1 round") << QByteArray("password") << QByteArray("salt") << 1
                             << hex("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    QTest::newRow("2 rounds") << QByteArray("password") << QByteArray("salt") << 2
                              << hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096
                                 << hex("4b007901b765489abead49d926f721d065a429c1");
    QTest::newRow("long, 25 bytes")
        << QByteArray("passwordPASSWORDpassword") << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt")
        << 4096 << hex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The two-argument QByteArray constructor keeps the embedded NUL; the one-argument form stops
    // at the first NUL and would hash only the bytes before it.
    QTest::newRow("NUL bytes, 16 bytes") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
                                         << hex("56fa6aa75548099dcc37d7f03425e0c3");
}

void TestZVCommonCrypto::pbkdf2Rfc6070()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    QByteArray out;
    // Asks for exactly the published length; the call must return true and write the derived bytes
    // through the out pointer, replacing anything already there.
    QVERIFY(pbkdf2HmacSha1(password, salt, iterations, expected.size(), &out));
    QCOMPARE(out.toHex(), expected.toHex());
    // Our 32-byte keys start with the same bytes.
    QVERIFY(pbkdf2HmacSha1(password, salt, iterations, 32, &out));
    QCOMPARE(out.left(expected.size()).toHex(), expected.toHex());
}

void TestZVCommonCrypto::pbkdf2MatchesOpenSsl()
{
    // Random passwords (empty, short, one block, longer than SHA-1's 64-byte block: hashed first), salts
    // (none to long) and lengths (one digest, parts of digests, several blocks) against OpenSSL's own
    // PKCS5_PBKDF2_HMAC.
    QRandomGenerator random(20500);
    // 63, 64 and 65 sit on both sides of the 64-byte HMAC block size, where a password stops being
    // zero-padded and starts being hashed first.
    const int passwordLengths[] = {0, 1, 6, 20, 63, 64, 65, 200};
    const int saltLengths[] = {0, 8, 16, 64, 100};
    // Lengths are used in turn, one per row; with 8 × 5 = 40 rows each is used eight times. 41
    // bytes needs three 20-byte blocks with one byte taken from the third, and 64 needs four.
    const int lengths[] = {1, 20, 32, 41, 64};
    int row = 0;
    for (int passwordLength : passwordLengths) {
        for (int saltLength : saltLengths) {
            // Qt::Uninitialized skips zero-filling because every byte is overwritten from the
            // seeded generator, and a fixed seed makes every run draw the same cases.
            QByteArray password(passwordLength, Qt::Uninitialized);
            QByteArray salt(saltLength, Qt::Uninitialized);
            for (char &c : password)
                c = char(random.bounded(256));
            for (char &c : salt)
                c = char(random.bounded(256));
            // bounded(300) gives 0 to 299, so the round count is 1 to 300 and never zero.
            const int iterations = 1 + int(random.bounded(300));
            // row++ modulo the array size walks through the output lengths; std::size gives the
            // element count at compile time.
            const int length = lengths[row++ % std::size(lengths)];
            QByteArray expected(length, '\0');
            // OpenSSL returns 1 on success and takes unsigned char pointers, hence the casts from
            // QByteArray's char data.
            QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                      reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                      iterations, EVP_sha1(), length,
                                      reinterpret_cast<unsigned char *>(expected.data()))
                    == 1);
            QByteArray ours;
            // The same random inputs go through the local implementation, which must produce
            // byte-identical output for every combination.
            QVERIFY(pbkdf2HmacSha1(password, salt, iterations, length, &ours));
            QCOMPARE(ours.toHex(), expected.toHex());
        }
    }
    // The archives' own parameters: 10000 rounds, 8-byte salt, 32 bytes.
    const QByteArray password = "an archive password";
    QByteArray expected(32, '\0');
    QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(kSalt.constData()), int(kSalt.size()),
                              kKeyIterations, EVP_sha1(), 32, reinterpret_cast<unsigned char *>(expected.data()))
            == 1);
    // AESKeyForPassword must equal plain PBKDF2-HMAC-SHA1 at kKeyIterations rounds with 32 bytes
    // of output; the password is ASCII, so fromLatin1 and the password encoding step agree on its
    // bytes.
    QCOMPARE(ZVCommonCrypto::AESKeyForPassword(QString::fromLatin1(password), kSalt).toHex(), expected.toHex());
}

// enteringBytes is what passwordKeyBytes must return. The rows pin the rule that these are the
// password's UTF-8 bytes cut to as many bytes as the string has UTF-16 code units: "café" is 4
// units but 5 UTF-8 bytes, so its last byte is dropped.
void TestZVCommonCrypto::keyDerivation_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QByteArray>("enteringBytes");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray salt8 = hex("0001020304050607");
    // Same password and salt as the RFC rows, but at the archive round count and with 32 bytes of
    // output, so the key differs from their results.
    QTest::newRow("RFC password") << QStringLiteral("password") << QByteArray("salt") << QByteArray("password")
                                  << hex("a2c2646186828474b754591a547c18f132d88d744c152655a470161a1a052135");
    // fromUtf8 with an explicit size keeps the NUL inside the QString; 9 units and 9 UTF-8 bytes,
    // so nothing is cut.
    QTest::newRow("NUL inside") << QString::fromUtf8("pass\0word", 9) << QByteArray("sa\0lt", 5)
                                << QByteArray("pass\0word", 9)
                                << hex("85f29aba68f6f90c23962a00d205011060066b2057712672e74fc6fd3cbd7dd8");
    QTest::newRow("U+00E9 loses one byte") << QStringLiteral("caf\u00e9") << salt8 << hex("636166c3")
                                           << hex("1d128c8be7b2e133a8867db5bab49663d9e306f78d413d8fb6fdf0ba7b4fd1f4");
    // Two CJK characters are 2 code units but 6 UTF-8 bytes, so only the first 2 bytes enter the
    // key.
    QTest::newRow("CJK loses two bytes each") << QStringLiteral("\u5bc6\u7801") << salt8 << hex("e5af")
                                              << hex("896c3d0e7b7ef72ac4e2010892d8a12dbe36e0d1a3a33f615f18303c4fc3ced6");
    // One emoji is a surrogate pair, so 2 code units, and keeps only the first 2 of its 4 UTF-8
    // bytes.
    QTest::newRow("emoji: first two bytes") << QString::fromUtf8("\xF0\x9F\x98\x80") << salt8 << hex("f09f")
                                            << hex("e32fc808344f3f8513d2813e918e332858043dae47b7ec5402c1024b783bab6d");
    // 'a', an emoji and 'b' make 4 code units but 6 UTF-8 bytes, so the cut falls inside the emoji
    // and 'b' never enters.
    QTest::newRow("emoji inside") << QString::fromUtf8("a\xF0\x9F\x98\x80" "b") << salt8 << hex("61f09f98")
                                  << hex("563850f5e2faabfacfa4c86675c3fc734816ac6981ca78cdbf286aa6be2aee48");
    // An empty password gives no key bytes but still derives a full 32-byte key.
    QTest::newRow("empty password") << QStringLiteral("") << salt8 << QByteArray()
                                    << hex("59b2b1143b4cb1059ec58d9722fb1c72471e0d85c6f7543ba5228526375b0127");
    // A null password and a null salt are accepted as well and give a 32-byte key.
    QTest::newRow("absent password, absent salt") << QString() << QByteArray() << QByteArray()
                                                  << hex("7f9894580f4165c8974bb506acb0d86126cfb25258039ef7508c57f82f595be5");
    QTest::newRow("empty salt") << QStringLiteral("password") << QByteArray("") << QByteArray("password")
                                << hex("17dab8db64084126762256304ece4d1be9835355078639cae426b53d3b0a141f");
}

// Checks the intermediate password bytes before the key, so a failing row shows whether the
// encoding step or the PBKDF2 step is wrong.
void TestZVCommonCrypto::keyDerivation()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, salt);
    QFETCH(QByteArray, enteringBytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(passwordKeyBytes(password).toHex(), enteringBytes.toHex());
    QCOMPARE(ZVCommonCrypto::AESKeyForPassword(password, salt).toHex(), expected.toHex());
}

// options is the word passed to aesPass: per the row names, 0 is CBC without padding and 2 is ECB.
// Rows that name a piece size split the input; 17 is not a block multiple, so blocks straddle
// piece joins and partial blocks must be carried over.
void TestZVCommonCrypto::nistAes256_data()
{
    QTest::addColumn<uint>("options");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<int>("piece");
    QTest::newRow("CBC") << 0u << kNistCbc << 0;
    QTest::newRow("CBC, 16-byte pieces") << 0u << kNistCbc << 16;
    QTest::newRow("CBC, 17-byte pieces") << 0u << kNistCbc << 17;
    QTest::newRow("ECB") << 2u << kNistEcb << 0;
    QTest::newRow("ECB, 17-byte pieces") << 2u << kNistEcb << 17;
}

void TestZVCommonCrypto::nistAes256()
{
    QFETCH(uint, options);
    QFETCH(QByteArray, cipher);
    QFETCH(int, piece);
    // status starts non-zero, so the later check for 0 shows that aesPass actually wrote it.
    int32_t status = 1;
    QCOMPARE(aesPass(kNistKey, kIV, kNistPlain, ZVCommonCrypto::kCCEncrypt, options, &status, piece).toHex(),
             cipher.toHex());
    QCOMPARE(status, 0);
    status = 1;
    QCOMPARE(aesPass(kNistKey, kIV, cipher, ZVCommonCrypto::kCCDecrypt, options, &status, piece).toHex(),
             kNistPlain.toHex());
    QCOMPARE(status, 0);
    if (options == 0) {
        // With PKCS7 the same blocks come first, then one block of padding; and the
        // padded ciphertext decrypts back across piece joins.
        const QByteArray padded = aesPass(kNistKey, kIV, kNistPlain, ZVCommonCrypto::kCCEncrypt, 1, &status, piece);
        // Word 1 adds PKCS7 to CBC; 64 bytes is block-aligned, so a whole 16-byte block is
        // appended and 80 bytes come out.
        QCOMPARE(padded.size(), kNistPlain.size() + 16);
        QCOMPARE(padded.left(kNistCbc.size()).toHex(), kNistCbc.toHex());
        QCOMPARE(aesPass(kNistKey, kIV, padded, ZVCommonCrypto::kCCDecrypt, 1, &status, piece), kNistPlain);
        QCOMPARE(status, 0);
    }
}

// Sizes pin PKCS7: the output is the input rounded up to the next multiple of 16, plus a full
// block when already aligned, so 0→16, 15→16, 16→32 and 43→48.
void TestZVCommonCrypto::archivePass_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("empty -> one block") << kPassword << QByteArray("") << hex("b5fa9957509a300b86f180bbe2aff438");
    QTest::newRow("15 bytes -> 16") << kPassword << QByteArray("0123456789abcde")
                                    << hex("2dc4d777c75ed97bbfa2154ccd70d3f0");
    QTest::newRow("16 bytes -> 32") << kPassword << kSixteen << kSixteenCipher;
    QTest::newRow("43 bytes -> 48") << kPassword << QByteArray("The quick brown fox jumps over the lazy dog")
                                    << hex("a40817b76bec0e4ee8e4c0bce726c752c2c729ceb2898330789eb208e6798087"
                                           "3eb137530eabdd18b3175c450d1a2269");
    // "mot de passe " followed by 2-, 3- and 4-byte UTF-8 characters: 17 UTF-16 code units but 22
    // UTF-8 bytes, so only the first 17 bytes enter the key.
    QTest::newRow("non-ASCII password") << QString::fromUtf8("mot de passe \xC3\xA9\xE5\xAF\x86\xF0\x9F\x98\x80")
                                        << kSixteen
                                        << hex("76a860ac97b2d4430105379a4376d0678e709ce03aa408e1064475c0a6b79028");
}

void TestZVCommonCrypto::archivePass()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    ZVCommonCrypto c = fixedCrypto(password);
    int32_t status = 1;
    // The one-argument encrypt uses the object's own password, salt and IV and reports success as
    // status 0.
    QCOMPARE(c.encrypt(plain, &status).toHex(), cipher.toHex());
    QCOMPARE(status, 0);
    // A pass changes nothing but the key record: the writer stores salt and IV after it.
    QCOMPARE(c.salt(), kSalt);
    QCOMPARE(c.IV(), kIV);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(password, kSalt));

    status = 1;
    const QByteArray back = c.decrypt(cipher, &status);
    QCOMPARE(status, 0);
    QVERIFY(!back.isNull()); // empty plaintext is a result, not a failure
    QCOMPARE(back, plain);

    // Only the first 16 bytes of a longer IV are used.
    ZVCommonCrypto longIV;
    // Only the IV differs from the object above; the key still comes from password and salt, so
    // decrypting correctly shows the five extra IV bytes were not used.
    longIV.setPasswordToDecrypt(password, kIV + QByteArray("extra"), kSalt);
    QCOMPARE(longIV.decrypt(cipher, &status), plain);
    QCOMPARE(status, 0);
}

// Columns: the operation, the option word before the call, the input, the expected output, and the
// word doCipher leaves behind. Per the rows, encrypting turns any word other than 2 into 1, while
// decrypting keeps the word it was given.
void TestZVCommonCrypto::paddingWords_data()
{
    QTest::addColumn<uint>("operation");
    QTest::addColumn<uint>("wordIn");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // null: the pass fails
    QTest::addColumn<uint>("wordOut");
    // kSixteen encrypted alone and written twice: ECB maps equal blocks to equal blocks, so two
    // identical plaintext blocks give two identical 16-byte halves.
    const QByteArray ecb = hex("b6e25a9443ec083ef5921a29a29f0707b6e25a9443ec083ef5921a29a29f0707");
    const QByteArray twoBlocks = kSixteen + kSixteen;
    const uint enc = ZVCommonCrypto::kCCEncrypt, dec = ZVCommonCrypto::kCCDecrypt;
    QTest::newRow("encrypt 2: ECB, no padding") << enc << 2u << twoBlocks << ecb << 2u;
    // ECB without padding cannot take 15 bytes, so the pass fails and returns null.
    QTest::newRow("encrypt 2: not whole blocks") << enc << 2u << QByteArray("0123456789abcde") << QByteArray() << 2u;
    // Empty input in ECB mode succeeds with an empty but non-null result.
    QTest::newRow("encrypt 2: empty") << enc << 2u << QByteArray("") << QByteArray("") << 2u;
    // Encrypting with word 0 still pads and matches kSixteenCipher, the same result as the archive
    // pass.
    QTest::newRow("encrypt 0 becomes 1") << enc << 0u << kSixteen << kSixteenCipher << 1u;
    QTest::newRow("encrypt 3 becomes 1") << enc << 3u << kSixteen << kSixteenCipher << 1u;
    QTest::newRow("encrypt 7 becomes 1") << enc << 7u << kSixteen << kSixteenCipher << 1u;
    QTest::newRow("decrypt 2: ECB") << dec << 2u << ecb << twoBlocks << 2u;
    // Decrypting with word 0 leaves the PKCS7 padding in place, so the 16 bytes of 0x10 stay on
    // the end.
    QTest::newRow("decrypt 0: CBC keeps padding") << dec << 0u << kSixteenCipher
                                                  << kSixteen + QByteArray(16, '\x10') << 0u;
    QTest::newRow("decrypt 1") << dec << 1u << kSixteenCipher << kSixteen << 1u;
    QTest::newRow("decrypt 0: empty") << dec << 0u << QByteArray("") << QByteArray("") << 0u;
    // Word 3 asks for ECB with padding removal; the unpadded ecb bytes end in no valid padding, so
    // the pass fails.
    QTest::newRow("decrypt 3: ECB with padding") << dec << 3u << ecb << QByteArray() << 3u; // bad padding
}

void TestZVCommonCrypto::paddingWords()
{
    QFETCH(uint, operation);
    QFETCH(uint, wordIn);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(uint, wordOut);
    ZVCommonCrypto c = fixedCrypto();
    uint32_t word = wordIn;
    // Starts non-zero, so a zero afterwards can only come from the call.
    int32_t status = 12345;
    // The key argument is garbage, yet the results still match the password-derived vectors, so
    // doCipher keys from the object's password and salt, not from this argument.
    const QByteArray out = c.doCipher(input, QByteArray("ignored key"), operation, &word, &status);
    QCOMPARE(word, uint32_t(wordOut));
    // Null and empty are separate outcomes: a successful pass with empty output stays non-null,
    // and only a failure returns null.
    QCOMPARE(out.isNull(), expected.isNull());
    QCOMPARE(out.toHex(), expected.toHex());
    // status is zero exactly when the pass succeeds.
    QCOMPARE(status == 0, !expected.isNull());

    // The status-less forms give the same bytes and rewrite the word the same way.
    word = wordIn;
    const QByteArray viaShort = operation == ZVCommonCrypto::kCCEncrypt ? c.encrypt(input, QByteArray(), &word)
                                                                         : c.decrypt(input, QByteArray(), &word);
    QCOMPARE(viaShort, out);
    QCOMPARE(word, uint32_t(wordOut));
}

// Per the row names, operation 0 encrypts, 1 decrypts and 2 is neither; every row must fail.
void TestZVCommonCrypto::failedPasses_data()
{
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("password");
    QTest::addColumn<uint>("operation");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("absent IV, encrypt") << QByteArray() << kPassword << 0u << kSixteen;
    QTest::newRow("absent IV, decrypt") << QByteArray() << kPassword << 1u << kSixteenCipher;
    QTest::newRow("15-byte IV") << kIV.left(15) << kPassword << 0u << kSixteen;
    QTest::newRow("15-byte IV, decrypt") << kIV.left(15) << kPassword << 1u << kSixteenCipher;
    // 17 bytes is not a multiple of 16.
    QTest::newRow("not whole blocks") << kIV << kPassword << 1u << kSixteenCipher.left(17);
    QTest::newRow("one byte") << kIV << kPassword << 1u << QByteArray("x");
    // Unlike the empty row in paddingWords, which used word 0, this one uses word 1, which asks
    // for padding removal, and there is no block to hold the padding.
    QTest::newRow("empty ciphertext") << kIV << kPassword << 1u << QByteArray("");
    QTest::newRow("absent ciphertext") << kIV << kPassword << 1u << QByteArray();
    // Only the last character differs; under that key the last block does not decrypt to valid
    // padding, and that check is what rejects the password here.
    QTest::newRow("wrong password") << kIV << QStringLiteral("Tr0ub4dor&4") << 1u << kSixteenCipher;
    // First block kept and last block zeroed, so the padding check on the final block fails.
    QTest::newRow("damaged last block") << kIV << kPassword << 1u
                                        << kSixteenCipher.left(16) + QByteArray(16, '\0');
    QTest::newRow("unknown operation") << kIV << kPassword << 2u << kSixteen;
}

void TestZVCommonCrypto::failedPasses()
{
    QFETCH(QByteArray, iv);
    QFETCH(QString, password);
    QFETCH(uint, operation);
    QFETCH(QByteArray, input);
    ZVCommonCrypto c;
    c.setPasswordToDecrypt(password, iv, kSalt);
    // Word 1: CBC with PKCS7, the archive setting.
    uint32_t word = 1;
    int32_t status = 0;
    // Failure must be reported both ways at once: a null result and a non-zero status.
    const QByteArray out = c.doCipher(input, QByteArray(), operation, &word, &status);
    QVERIFY(out.isNull());
    QVERIFY(status != 0);
}

void TestZVCommonCrypto::keyCacheFollowsPasswordAndSalt()
{
    // Key derivation is cached; this test shows the cache is keyed on both password and salt, and
    // that setAESKey does not override it.
    ZVCommonCrypto c = fixedCrypto(QStringLiteral("first password"));
    int32_t status = 1;
    const QByteArray firstCipher = c.encrypt(kSixteen, &status);
    QCOMPARE(status, 0);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(QStringLiteral("first password"), kSalt));

    // A new password is derived again, not served from the last derivation.
    c.setPassword(kPassword);
    // Same salt and IV as fixedCrypto, so the output must match the kPassword vector byte for
    // byte.
    QCOMPARE(c.encrypt(kSixteen, &status).toHex(), kSixteenCipher.toHex());
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, kSalt));

    // So is a new salt.
    const QByteArray otherSalt = hex("0001020304050607");
    c.setSalt(otherSalt);
    const QByteArray underOtherSalt = c.encrypt(kSixteen, &status);
    QCOMPARE(status, 0);
    // Only the salt changed, so a different ciphertext shows the key was derived again.
    QVERIFY(underOtherSalt != kSixteenCipher);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, otherSalt));

    // A key set from outside never reaches a pass, and the pass records the real one.
    c.setSalt(kSalt);
    c.setAESKey(QByteArray(32, 'k'));
    QCOMPARE(c.encrypt(kSixteen, &status).toHex(), kSixteenCipher.toHex());
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, kSalt));
    // Set again because the encrypt above replaced the recorded key with the derived one.
    c.setAESKey(QByteArray(32, 'k'));
    QCOMPARE(c.decrypt(kSixteenCipher, &status), kSixteen);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, kSalt));

    // Back to the first password after the cache held the second.
    c.setPasswordToDecrypt(QStringLiteral("first password"), kIV, kSalt);
    // Same password, salt and IV as the first pass give the same bytes, so no key from the second
    // password is reused.
    QCOMPARE(c.encrypt(kSixteen, &status), firstCipher);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(QStringLiteral("first password"), kSalt));
}

void TestZVCommonCrypto::oneDerivationPerArchive()
{
    // derivationCount is a running total, so only the difference between before and after counts
    // the derivations done inside work.
    const auto derivationsDuring = [](auto &&work) {
        const quint64 before = derivationCount();
        work();
        return derivationCount() - before;
    };
    // Built outside the counted blocks, so whatever construction derives is not counted.
    ZVCommonCrypto writer(kPassword);
    int32_t status = 1;
    QByteArray check, data;
    // "omlocx": new salt and IV, then the file.
    QCOMPARE(derivationsDuring([&] {
                 // Drawing a new salt and IV and then encrypting must cost exactly one derivation
                 // in all, whichever of the two steps performs it.
                 writer.recalcIV_Salt_AESKey();
                 data = writer.encrypt(kSixteen, &status);
             }),
             quint64(1));
    // "omlocz": new salt and IV, then the check bytes and the file under them.
    QCOMPARE(derivationsDuring([&] {
                 writer.recalcIV_Salt_AESKey();
                 check = writer.encrypt(QByteArray("check"), &status);
                 // A second encrypt under the same password and salt must reuse that key, keeping
                 // the total at one.
                 data = writer.encrypt(kSixteen, &status);
             }),
             quint64(1));
    // Reading it back: salt and IV from the archive, then two passes.
    ZVCommonCrypto reader(kPassword);
    QCOMPARE(derivationsDuring([&] {
                 // Taking the writer's salt means one derivation; the two decrypts then share the
                 // result.
                 reader.setSalt(writer.salt());
                 reader.setIV(writer.IV());
                 QCOMPARE(reader.decrypt(check, &status), QByteArray("check"));
                 QCOMPARE(reader.decrypt(data, &status), kSixteen);
             }),
             quint64(1));
}

void TestZVCommonCrypto::drawsFreshSaltAndIV()
{
    ZVCommonCrypto c(kPassword);
    QCOMPARE(c.password(), kPassword);
    // The password constructor draws a 16-byte IV and an 8-byte salt and keys from them.
    QCOMPARE(c.IV().size(), 16);
    QCOMPARE(c.salt().size(), 8);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, c.salt()));

    const QByteArray oldSalt = c.salt(), oldIV = c.IV();
    c.recalcIV_Salt_AESKey();
    QVERIFY(c.salt() != oldSalt);
    QVERIFY(c.IV() != oldIV);
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(kPassword, c.salt()));

    // What an archive writer does: encrypt, then read salt and IV back; a reader
    // with only those and the password restores the data.
    int32_t status = 1;
    // 100000 bytes is exactly 6250 blocks, so PKCS7 adds one more block, and many blocks are
    // chained compared with the short vectors.
    const QByteArray data(100000, 'z');
    const QByteArray cipher = c.encrypt(data, &status);
    QCOMPARE(status, 0);
    ZVCommonCrypto reader;
    // The reader gets only password, IV and salt, the three things an archive must carry.
    reader.setPasswordToDecrypt(kPassword, c.IV(), c.salt());
    QCOMPARE(reader.decrypt(cipher, &status), data);

    // Unlike setPasswordToDecrypt, this draws a new salt and rekeys for it, so the salt no longer
    // matches the one the reader received.
    c.setPasswordToEncrypt(QStringLiteral("other"));
    QCOMPARE(c.password(), QStringLiteral("other"));
    QVERIFY(c.salt() != reader.salt());
    QCOMPARE(c.AESKey(), ZVCommonCrypto::AESKeyForPassword(QStringLiteral("other"), c.salt()));

    // An object made without a password still works, keyed from no password bytes.
    ZVCommonCrypto none;
    QVERIFY(none.password().isNull());
    QCOMPARE(none.AESKey(), ZVCommonCrypto::AESKeyForPassword(QString(), none.salt()));
}

void TestZVCommonCrypto::sha1_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("digest");
    // A null QByteArray must hash like empty input.
    QTest::newRow("absent") << QByteArray() << hex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("empty") << QByteArray("") << hex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("abc") << QByteArray("abc") << hex("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // One million 'a' bytes is the long-message case, running through many 64-byte SHA-1 blocks.
    QTest::newRow("a million a") << QByteArray(1000000, 'a') << hex("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

void TestZVCommonCrypto::sha1()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, digest);
    QCOMPARE(ZVCommonCrypto::dataSHA1(data).toHex(), digest.toHex());
}

void TestZVCommonCrypto::randomData()
{
    // Zero length gives empty but non-null data, so null stays reserved for failure.
    const QByteArray none = ZVCommonCrypto::randomDataOfLength(0);
    QVERIFY(!none.isNull());
    QVERIFY(none.isEmpty());
    for (quint64 n : {1ull, 8ull, 16ull, 4096ull})
        QCOMPARE(quint64(ZVCommonCrypto::randomDataOfLength(n).size()), n);
    // Two independent 16-byte draws should differ; a match would mean repeated output.
    QVERIFY(ZVCommonCrypto::randomDataOfLength(16) != ZVCommonCrypto::randomDataOfLength(16));
    // A length no memory can hold is a failure, not a crash.
    QVERIFY(ZVCommonCrypto::randomDataOfLength(~0ull).isNull());
}

void TestZVCommonCrypto::random256String()
{
    const QString a = ZVCommonCrypto::generateRandom256AsciiString();
    QCOMPARE(a.size(), 256);
    for (const QChar ch : a)
        QVERIFY(ch.unicode() >= 1 && ch.unicode() <= 255);
    QVERIFY(a != ZVCommonCrypto::generateRandom256AsciiString());
}

// Runs the slots with a QCoreApplication instead of a GUI application; the .moc include below
// supplies the meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestZVCommonCrypto)
#include "test_zvcommoncrypto.moc"
