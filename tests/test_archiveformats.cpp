/*
 * Tests the three archive formats, chosen by method number 0, 1 and 2 (the "omlock", "omlocx" and
 * "omlocz" extensions). The checks cover sizes, fresh salts and IVs, wrong passwords, damaged or
 * oversized input, the bounds of the "omlocz" reader and the wiping of secrets from memory.
 * Archives are made with makeArchive or the makeOmlock/makeOmlocx/makeOmlocz calls and read back
 * with the matching decryptData call, or through decryptFile over FileStreams as a run reads them.
 * Variants are built by unarchiving the keyed-archive dictionary, editing it and archiving it
 * again. An external python3 script run through runCrosscheck reads our archives and writes
 * archives for us to read, and those tests skip when the script cannot run.
 */
#include "crosscheck_support.h"
#include "hostile_omlocz.h"
#include "crypto/MacRoman.h"
#include "crypto/SecretBytes.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "archive/FileStreams.h"
#include "platform/KeyedArchive.h"

#include <QtTest>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace ArchiveFormats;

#if defined(__SANITIZE_ADDRESS__)
#define OMBRELOCK_TEST_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBRELOCK_TEST_ADDRESS_SANITIZER
#endif
#endif

namespace {

// The password mixes ASCII with characters outside ASCII (ä, ö, €), so every cipher is exercised
// on text that Latin-1, Mac OS Roman and UTF-8 encode differently.
const QString kPassword = QStringLiteral("pässwörd€ 1234567890");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives a null QByteArray. Callers that must tell a missing file
    // from an empty one take care of that themselves.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Lets a test alter one entry of an "omlocz" dictionary and archive it again, keeping every other
// entry as the writer made it.
QByteArray rearchived(const QByteArray &omlocz, const std::function<void(QVariantMap &)> &change)
{
    QVariantMap dictionary = KeyedArchive::unarchiveObjectWithData(omlocz).toMap();
    change(dictionary);
    return KeyedArchive::archivedDataWithRootObject(dictionary);
}

// A sound "omlocz" archive of `content` whose check bytes and salt are the caller's.
QByteArray omloczWith(const QByteArray &content, const QByteArray &checkBytes, const QByteArray &salt)
{
    // The cipher is set to decrypt with the caller's salt and a fixed IV of sixteen 0x42 bytes,
    // and then encrypts with them. The archive therefore records exactly the salt it was given,
    // which a fresh archive from makeOmlocz would not.
    ZVCommonCrypto cipher;
    cipher.setPasswordToDecrypt(kPassword, QByteArray(16, '\x42'), salt);
    int32_t status = 0;
    QVariantMap dictionary;
    dictionary.insert(kKeyAppVersion, QVariant::fromValue<qulonglong>(kFormatVersion));
    // The digest is taken over the plain check bytes, while the check entry holds them encrypted.
    // A reader with the right password must restore bytes whose SHA-1 matches.
    dictionary.insert(kKeySHA1, ZVCommonCrypto::dataSHA1(checkBytes));
    // The status codes of the two encryptions are not checked here. The rows built on this helper
    // assert what the readers make of the result.
    dictionary.insert(kKeyCheckData, cipher.encrypt(checkBytes, &status));
    dictionary.insert(kKeySalt, salt);
    dictionary.insert(kKeyIV, cipher.IV());
    dictionary.insert(kKeyData, cipher.encrypt(content, &status));
    return KeyedArchive::archivedDataWithRootObject(dictionary);
}

// An archive read from a file as a run reads it: the restored bytes, or a null QByteArray with *result.
QByteArray decryptedFromFile(const QByteArray &archive, qint64 largestXMLArchive, StreamResult *result)
{
    // The temporary directory is removed when this helper returns, so the restored bytes are read
    // into memory before that happens.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.omlocz"));
    writeFile(path, archive);
    FileStreams::InputFile in;
    FileStreams::OutputFile out;
    QString reason;
    if (!in.open(path, &reason) || !out.create(dir.path(), &reason))
        return QByteArray();
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    *result = decryptFile(AESWithCheck, in, out, blowfish, aes, largestXMLArchive);
    if (result->outcome != StreamOutcome::Written)
        return out.written() == 0 ? QByteArray() : QByteArray("(written before the refusal)");
    const QString restored = dir.filePath(QStringLiteral("a"));
    // The restored file only exists under its name after the commit, and it is read back from that
    // path.
    if (out.commit(QStringLiteral("a"), false, FileStreams::currentUmask(), &reason) != FileStreams::CommitResult::Written)
        return QByteArray();
    QByteArray bytes = readFile(restored);
    // readAll of an empty file may be null, so an empty result is turned into a non-null empty
    // array to keep it apart from the null of a refusal.
    return bytes.isNull() ? QByteArray("") : bytes;
}

// Whether readable memory of this process holds `needle`, given masked (each byte xor 0x5A) so that the
// search itself leaves no plain copy behind. It takes nothing from the heap, so that freed memory it looks at
// is not handed out again meanwhile; memory is read through /proc/self/mem, which skips what cannot be read.
[[maybe_unused]] bool memoryHolds(const QByteArray &maskedNeedle)
{
    // One anonymous mapping holds a 1 MiB buffer for the text of /proc/self/maps and a 1 MiB
    // window for the memory being read. Neither comes from the heap.
    constexpr size_t kMaps = size_t(1) << 20, kPiece = size_t(1) << 20;
    void *area = ::mmap(nullptr, kMaps + kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Reporting found makes every "must not be in memory" check fail when the search cannot run,
    // rather than pass.
    if (area == MAP_FAILED)
        return true; // cannot tell: count as found
    char *maps = static_cast<char *>(area);
    unsigned char *piece = static_cast<unsigned char *>(area) + kMaps;
    size_t mapsLength = 0;
    const int mapsFd = ::open("/proc/self/maps", O_RDONLY);
    // Reads until end of file, an error or a full buffer. One byte is left unused so the text
    // never fills the whole buffer.
    for (ssize_t got = 1; mapsFd >= 0 && got > 0 && mapsLength < kMaps - 1; mapsLength += size_t(std::max<ssize_t>(got, 0)))
        got = ::read(mapsFd, maps + mapsLength, kMaps - 1 - mapsLength);
    if (mapsFd >= 0)
        ::close(mapsFd);
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    const size_t n = size_t(maskedNeedle.size());
    // If /proc/self/mem cannot be opened, found starts true for the same reason as a failed
    // mapping.
    bool found = mem < 0;
    for (char *line = maps; !found && line < maps + mapsLength;) {
        char *next = static_cast<char *>(std::memchr(line, '\n', size_t(maps + mapsLength - line)));
        next = next ? next : maps + mapsLength;
        char *rest = nullptr;
        // A maps line starts with "start-end perms", both in hex. rest + 1 skips the dash, and
        // afterwards rest points at the space before the permissions, so rest[1] is the read flag.
        const quint64 start = std::strtoull(line, &rest, 16);
        const quint64 end = std::strtoull(rest + 1, &rest, 16);
        const bool readable = rest[1] == 'r';
        // Regions marked [vvar] are skipped.
        const bool special = std::string_view(line, size_t(next - line)).find("[vvar]") != std::string_view::npos;
        // Pieces overlap by the needle's length, so that no match is cut in two.
        for (quint64 at = start; readable && !special && !found && at < end;) {
            const ssize_t got = ::pread(mem, piece, size_t(std::min<quint64>(kPiece, end - at)), off_t(at));
            // A failed read, for example of a page that cannot be read, moves on by one 4096-byte
            // page and tries again.
            if (got <= 0) {
                at += 4096;
                continue;
            }
            for (size_t i = 0; i + n <= size_t(got) && !found; ++i) {
                size_t k = 0;
                // Memory bytes are masked as they are compared, so the unmasked needle is never
                // built in this process.
                while (k < n && (piece[i + k] ^ 0x5A) == uchar(maskedNeedle[qsizetype(k)]))
                    ++k;
                found = k == n;
            }
            // The next read starts n - 1 bytes before the end of this one. With a full 1 MiB piece
            // and a 16-byte needle it advances 1048561 bytes, so a match straddling two pieces is
            // still seen. A read no longer than the needle advances by all it got.
            at += size_t(got) > n ? quint64(size_t(got) - n + 1) : quint64(got);
        }
        line = next + 1;
    }
    if (mem >= 0)
        ::close(mem);
    ::munmap(area, kMaps + kPiece);
    return found;
}

// Takes the secret by value so that the copy it is given can be handed to wipeSecret once the
// masked bytes exist.
[[maybe_unused]] QByteArray masked(QByteArray secret)
{
    QByteArray out(secret.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < secret.size(); ++i)
        out[i] = char(secret[i] ^ 0x5A);
    wipeSecret(secret);
    return out;
}

} // namespace

class TestArchiveFormats : public QObject
{
    Q_OBJECT
private slots:
    void pythonReadsOurArchives();
    void weReadPythonArchives();
    void sizesOfArchives_data();
    void sizesOfArchives();
    void freshSaltAndIVPerArchive();
    void wrongPassword();
    void damagedArchives_data();
    void damagedArchives();
    void appversionIsNeverRead();
    void swappedDigestsFailBoth();
    void oneCipherReadsManyArchives();
    void omloczReaderBounds_data();
    void omloczReaderBounds();
    void secretsAreWipedWhenCiphersGo();
    void stoppedWholeReadIsNoVerdict_data();
    void stoppedWholeReadIsNoVerdict();
};

void TestArchiveFormats::pythonReadsOurArchives()
{
    QTemporaryDir dir;
    // The sources straddle block sizes: empty, 7 and 8 bytes for 8-byte blocks, 16 bytes for
    // 16-byte blocks, UTF-8 text, and an odd length of 100003 bytes.
    const QList<QByteArray> sources = {QByteArray(""), QByteArray("1234567"), QByteArray("12345678"),
                                       QByteArray(16, 'x'), QByteArray("Grüße, 世界"),
                                       QByteArray(100003, '\x5a')};
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    int i = 0;
    for (const QByteArray &source : sources) {
        const QString base = dir.filePath(QStringLiteral("source%1").arg(i++));
        writeFile(base, source);
        for (int method : {0, 1, 2}) {
            const QByteArray archive = makeArchive(method, source, &blowfish, &aes);
            // Only method 0 on an empty source may give a null archive. Every other pair must
            // produce bytes.
            QVERIFY(!archive.isNull() || (method == 0 && source.isEmpty()));
            writeFile(base + u'.' + extensionForMethod(method), archive);
        }
    }
    QString output;
    // The test is skipped only when the script fails without output. A run that fails with output
    // goes on to the checks, so its report shows up as a failure.
    if (!runCrosscheck({QStringLiteral("check"), dir.path(), kPassword}, &output) && output.isEmpty())
        QSKIP("python3 with the cryptography package is not available");
    QVERIFY2(!output.contains(QLatin1String("FAIL")), qPrintable(output));
    // The script prints one "OK " per archive it reads correctly: six sources times three methods.
    QCOMPARE(output.count(QLatin1String("OK ")), int(sources.size()) * 3);
}

void TestArchiveFormats::weReadPythonArchives()
{
    QTemporaryDir dir;
    QString output;
    if (!runCrosscheck({QStringLiteral("make"), dir.path(), kPassword}, &output))
        QSKIP("python3 with the cryptography package is not available");
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    // The reader starts from another password and then switches to the right one. It has to take
    // salt and IV from each archive and not from its own construction.
    ZVCommonCrypto aes(QStringLiteral("another password: the run sets salt and IV per archive"));
    aes.setPassword(kPassword);
    int archives = 0;
    const auto entries = QDir(dir.path()).entryInfoList(QDir::Files);
    for (const QFileInfo &info : entries) {
        const QString ext = info.suffix();
        if (ext != kExtensionBlowfish && ext != kExtensionAES && ext != kExtensionAESCheck)
            continue;
        const QByteArray archive = readFile(info.filePath());
        // Each archive the script writes sits beside its plain source, whose name is the archive's
        // name without the extension.
        const QByteArray expected = readFile(info.path() + u'/' + info.completeBaseName());
        int32_t code = -99;
        QByteArray restored;
        if (ext == kExtensionBlowfish)
            restored = decryptDataOmlock(archive, blowfish, &code);
        else if (ext == kExtensionAES)
            restored = decryptDataOmlocx(archive, aes, &code);
        else
            restored = decryptDataOmlocz(archive, aes, &code);
        QVERIFY2(code == 0, qPrintable(info.fileName()));
        // Archives of the checked format are also decrypted through the streamed file path, which
        // must agree with the in-memory result.
        if (ext == kExtensionAESCheck) { // as a run reads it too
            StreamResult result;
            QVERIFY2(decryptedFromFile(archive, kDefaultLargestXMLArchive, &result) == expected,
                     qPrintable(info.fileName()));
        }
        QVERIFY2(restored == expected, qPrintable(info.fileName()));
        QVERIFY(!restored.isNull());
        ++archives;
    }
    // The count ties the test to the number of archives the script's "make" step writes. If it
    // changes, this number must change too.
    QCOMPARE(archives, 21);
}

// Expected sizes follow from padding that always adds at least one byte. The first method uses
// 8-byte blocks, so 7 bytes give 8 and 8 bytes give 16. The others use 16-byte blocks.
void TestArchiveFormats::sizesOfArchives_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<int>("archiveSize"); // for omlocz: the size of "data"
    QTest::newRow("omlock empty") << 0 << 0 << 0;
    QTest::newRow("omlock 7") << 0 << 7 << 8;
    QTest::newRow("omlock 8") << 0 << 8 << 16;
    // An "omlocx" archive is the ciphertext followed by an 8-byte salt and a 16-byte IV: empty or
    // 15 bytes give 16 + 24 = 40, and 16 bytes give 32 + 24 = 56.
    QTest::newRow("omlocx empty") << 1 << 0 << 40;
    QTest::newRow("omlocx 15") << 1 << 15 << 40;
    QTest::newRow("omlocx 16") << 1 << 16 << 56;
    QTest::newRow("omlocz empty") << 2 << 0 << 16;
    QTest::newRow("omlocz 16") << 2 << 16 << 32;
}

void TestArchiveFormats::sizesOfArchives()
{
    QFETCH(int, method);
    QFETCH(int, sourceSize);
    QFETCH(int, archiveSize);
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const QByteArray source(sourceSize, 'a');
    const QByteArray archive = makeArchive(method, source, &blowfish, &aes);
    QVERIFY(!archive.isNull());
    int32_t code = -99;
    QByteArray restored;
    if (method == 2) {
        const QVariantMap dictionary = KeyedArchive::unarchiveObjectWithData(archive).toMap();
        QCOMPARE(dictionary.value(kKeyData).toByteArray().size(), archiveSize);
        // The dictionary must record exactly the salt and IV that the cipher used for this
        // archive.
        QCOMPARE(dictionary.value(kKeySalt).toByteArray(), aes.salt());
        QCOMPARE(dictionary.value(kKeyIV).toByteArray(), aes.IV());
        QCOMPARE(dictionary.value(kKeyAppVersion).toULongLong(), 20500ULL);
        restored = decryptDataOmlocz(archive, aes, &code);
    } else if (method == 1) {
        QCOMPARE(archive.size(), archiveSize);
        // The salt takes the 8 bytes just before the final 16 bytes of IV.
        QCOMPARE(archive.mid(archive.size() - 24, 8), aes.salt());
        QCOMPARE(archive.right(16), aes.IV());
        restored = decryptDataOmlocx(archive, aes, &code);
    } else {
        QCOMPARE(archive.size(), archiveSize);
        restored = decryptDataOmlock(archive, blowfish, &code);
    }
    QCOMPARE(code, 0);
    QCOMPARE(restored, source);
    QVERIFY(!restored.isNull());
}

void TestArchiveFormats::freshSaltAndIVPerArchive()
{
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const QByteArray source("the same file, twice");
    // The first method has no salt or IV of its own, so the same source and cipher give identical
    // archives, while the other two formats must differ each time.
    QCOMPARE(makeOmlock(source, blowfish), makeOmlock(source, blowfish));
    QVERIFY(makeOmlocx(source, aes) != makeOmlocx(source, aes));
    const QVariantMap first = KeyedArchive::unarchiveObjectWithData(makeOmlocz(source, aes)).toMap();
    const QVariantMap second = KeyedArchive::unarchiveObjectWithData(makeOmlocz(source, aes)).toMap();
    // Check data and its digest must differ too, so fresh check bytes are drawn for every archive,
    // not only a fresh salt and IV.
    for (const QString &key : {kKeySalt, kKeyIV, kKeyData, kKeySHA1, kKeyCheckData})
        QVERIFY2(first.value(key) != second.value(key), qPrintable(key));
}

void TestArchiveFormats::wrongPassword()
{
    ZVCommonCrypto writer(kPassword);
    const QByteArray source(1000, 'q');
    const QByteArray omlocz = makeOmlocz(source, writer);
    ZVCommonCrypto reader(QStringLiteral("not the password"));
    int32_t code = 0;
    QVERIFY(decryptDataOmlocz(omlocz, reader, &code).isNull());
    // With a wrong password the "omlocz" reader must report a check mismatch rather than return
    // garbage. The first method is only required to fail with some non-zero code.
    QCOMPARE(code, kResultCheckMismatch);

    ZVCrypto blowfishWriter(kBlowfishIV, kPassword);
    ZVCrypto blowfishReader(kBlowfishIV, QStringLiteral("not the password"));
    code = 0;
    QVERIFY(decryptDataOmlock(makeOmlock(source, blowfishWriter), blowfishReader, &code).isNull());
    QVERIFY(code != 0);
}

void TestArchiveFormats::damagedArchives_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("archive");

    ZVCommonCrypto aes(kPassword);
    const QByteArray omlocx = makeOmlocx(QByteArray(100, 'r'), aes);
    const QByteArray omlocz = makeOmlocz(QByteArray(100, 'r'), aes);

    // 23 bytes cannot even hold the 24 bytes of salt and IV at the end.
    QTest::newRow("omlocx of 23 bytes") << 1 << omlocx.left(23);
    QTest::newRow("omlocx empty") << 1 << QByteArray("");
    // Dropping 3 leading bytes leaves a length that is no longer whole 16-byte blocks after the
    // tail.
    QTest::newRow("omlocx not whole blocks") << 1 << omlocx.mid(3);
    QTest::newRow("omlocz truncated") << 2 << omlocz.left(omlocz.size() / 2);
    QTest::newRow("omlocz empty") << 2 << QByteArray("");
    QTest::newRow("omlocz not a keyed archive") << 2 << QByteArray("garbage that is no property list");
    // An "omlocx" archive given to the "omlocz" reader is not a keyed archive.
    QTest::newRow("omlocx renamed omlocz") << 2 << omlocx;
    QTest::newRow("omlocz root not a dictionary")
        << 2 << KeyedArchive::archivedDataWithRootObject(QVariantList{QByteArray("x")});
    QTest::newRow("omlocz iv of 15 bytes") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeyIV] = d.value(kKeyIV).toByteArray().left(15);
    });
    QTest::newRow("omlocz without data") << 2 << rearchived(omlocz, [](QVariantMap &d) { d.remove(kKeyData); });
    QTest::newRow("omlocz sha1 not data") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeySHA1] = QStringLiteral("digest");
    });
    QTest::newRow("omlocz sha1 of 19 bytes") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeySHA1] = d.value(kKeySHA1).toByteArray().left(19);
    });
    // Keeping 40 of the encrypted data bytes cuts it on a block boundary, so the decryption itself
    // must fail or be rejected.
    QTest::newRow("omlocz data damaged") << 2 << rearchived(omlocz, [](QVariantMap &d) {
        d[kKeyData] = d.value(kKeyData).toByteArray().left(40);
    });
}

void TestArchiveFormats::damagedArchives()
{
    QFETCH(int, method);
    QFETCH(QByteArray, archive);
    ZVCommonCrypto aes(kPassword);
    int32_t code = 0;
    // Every row must give a null result and a non-zero code, whichever way the damage shows.
    const QByteArray restored = method == 1 ? decryptDataOmlocx(archive, aes, &code)
                                            : decryptDataOmlocz(archive, aes, &code);
    QVERIFY(restored.isNull());
    QVERIFY(code != 0);
}

void TestArchiveFormats::appversionIsNeverRead()
{
    ZVCommonCrypto aes(kPassword);
    const QByteArray source("any appversion restores the same file");
    const QByteArray changed = rearchived(makeOmlocz(source, aes), [](QVariantMap &d) {
        // An archive claiming an old version 1 must still decrypt, so the reader gives the stored
        // version no say in how it reads.
        d[kKeyAppVersion] = 1;
    });
    int32_t code = -1;
    QCOMPARE(decryptDataOmlocz(changed, aes, &code), source);
    QCOMPARE(code, 0);
}

void TestArchiveFormats::swappedDigestsFailBoth()
{
    ZVCommonCrypto aes(kPassword);
    const QByteArray first = makeOmlocz("first", aes);
    const QByteArray second = makeOmlocz("second", aes);
    const QByteArray firstDigest = KeyedArchive::unarchiveObjectWithData(first).toMap().value(kKeySHA1).toByteArray();
    const QByteArray secondDigest = KeyedArchive::unarchiveObjectWithData(second).toMap().value(kKeySHA1).toByteArray();
    // Each archive is given the other's digest. The digest must belong to that archive's own check
    // bytes, or the archive is rejected as a mismatch.
    for (const auto &pair : {std::pair{first, secondDigest}, std::pair{second, firstDigest}}) {
        const QByteArray digest = pair.second;
        const QByteArray swapped = rearchived(pair.first, [&](QVariantMap &d) { d[kKeySHA1] = digest; });
        int32_t code = 0;
        QVERIFY(decryptDataOmlocz(swapped, aes, &code).isNull());
        QCOMPARE(code, kResultCheckMismatch);
    }
}

void TestArchiveFormats::oneCipherReadsManyArchives()
{
    // A run reads every archive with one cipher, and each archive's buffer goes before the next is read:
    // nothing of an earlier archive (its salt, its IV) may be relied on afterwards.
    ZVCommonCrypto writer(kPassword);
    QList<QByteArray> archives;
    for (int i = 0; i < 6; ++i)
        archives.append(makeOmlocz(QByteArray(64, char('a' + i)), writer));
    ZVCommonCrypto reader(kPassword);
    for (int i = 0; i < archives.size(); ++i) {
        // The copy gives each archive a buffer of its own, freed at the end of the iteration,
        // before the next archive is read with the same cipher.
        QByteArray archive(archives[i].constData(), archives[i].size()); // a buffer of its own, freed below
        int32_t code = -1;
        QCOMPARE(decryptDataOmlocz(archive, reader, &code), QByteArray(64, char('a' + i)));
        QCOMPARE(code, 0);
    }
}

void TestArchiveFormats::omloczReaderBounds_data()
{
    // An archive read from a file (as a run reads it) and from memory: refused rows give code 1 and nothing.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("largestXMLArchive");
    QTest::addColumn<QByteArray>("restored"); // null: refused when read from a file
    QTest::addColumn<bool>("refusedInMemory");

    const QByteArray content("the file inside");
    const qint64 xmlDefault = kDefaultLargestXMLArchive;
    ZVCommonCrypto aes(kPassword);
    const QByteArray ours = makeOmlocz(content, aes);
    QTest::newRow("our archive") << ours << xmlDefault << content << false;

    // The same dictionary in XML property list form, which the file reader bounds by
    // largestXMLArchive.
    const QByteArray xml = HostileOmlocz::xmlPropertyList(PropertyList::fromData(ours));
    QTest::newRow("XML form") << xml << xmlDefault << content << false;
    QTest::newRow("XML form at the limit") << xml << qint64(xml.size()) << content << false;
    // One byte under the XML form's size is refused from a file, while the in-memory reader, which
    // has no such bound, still restores it.
    QTest::newRow("XML form over the limit") << xml << qint64(xml.size() - 1) << QByteArray() << false;
    {
        // 1.7 MB that the XML reader alone would take many seconds over.
        QByteArray attributes;
        for (int i = 0; i < 150000; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"x\"";
        QByteArray costly = xml;
        // The attributes are spliced into the opening plist tag, so the document stays well-formed
        // but costly to parse. It must be refused both from a file and in memory.
        costly.replace("<plist version=\"1.0\">", "<plist version=\"1.0\"" + attributes + ">");
        QTest::newRow("XML form with an element of 150,000 attributes") << costly << xmlDefault << QByteArray() << true;
    }

    // Entries no archive of the format holds: what is refused before it is loaded.
    {
        QTemporaryDir dir;
        // The archive is built with many entries pointing at one data object of 1 << 20 bytes, a
        // layout that no archive of this format holds.
        QVERIFY(HostileOmlocz::writeSharedData(dir.filePath("shared"), 1 << 20));
        QTest::newRow("entries share one data object") << readFile(dir.filePath("shared")) << xmlDefault
                                                       << QByteArray() << true;
    }
    const QByteArray check = ZVCommonCrypto::generateRandom256AsciiString().toUtf8();
    // Check bytes of n bytes encrypt to 16 * (n / 16 + 1).
    const QByteArray longCheck = check.repeated(int(kLargestCheckEntry / check.size()) + 1);
    // kLargestCheckEntry - 16 bytes encrypt to at most kLargestCheckEntry bytes and are accepted.
    // kLargestCheckEntry bytes always encrypt to more and are refused.
    QTest::newRow("check bytes at their bound")
        << omloczWith(content, longCheck.left(kLargestCheckEntry - 16), QByteArray(8, 's')) << xmlDefault << content
        << false;
    QTest::newRow("check bytes beyond their bound")
        << omloczWith(content, longCheck.left(kLargestCheckEntry), QByteArray(8, 's')) << xmlDefault << QByteArray()
        << true;
    QTest::newRow("salt beyond the bound") << omloczWith(content, check, QByteArray(kLargestCheckEntry + 1, 's'))
                                           << xmlDefault << QByteArray() << true;
    QVariantList numbers;
    for (int i = 0; i < int(kMostOmloczObjects); ++i)
        numbers << 1000 + i;
    // Adding kMostOmloczObjects numbers to the archive's own objects exceeds the object count the
    // reader allows.
    QTest::newRow("more objects than the bound")
        << rearchived(ours, [&](QVariantMap &d) { d["extra"] = numbers; }) << xmlDefault << QByteArray() << true;
    // One string repeated kMostOmloczValues times can be stored as a single shared object. The
    // bound counts values, so it is still refused.
    QTest::newRow("more values than the bound through one shared object")
        << rearchived(ours, [](QVariantMap &d) {
               d["extra"] = QVariantList(int(kMostOmloczValues), QStringLiteral("same"));
           })
        << xmlDefault << QByteArray() << true;
    // Read from a file, no object but the data may be large; in memory its bytes are there already.
    QTest::newRow("a large text beside the data")
        << rearchived(ours, [](QVariantMap &d) { d["extra"] = QString(kLargestLoadedData, u'x'); }) << xmlDefault
        << QByteArray() << false;
}

// Each row is read twice: through decryptFile over files with the row's XML bound, and through
// decryptDataOmlocz in memory. The two readers may disagree, so each has its own expectation.
void TestArchiveFormats::omloczReaderBounds()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, largestXMLArchive);
    QFETCH(QByteArray, restored);
    QFETCH(bool, refusedInMemory);

    StreamResult result;
    const QByteArray fromFile = decryptedFromFile(archive, largestXMLArchive, &result);
    if (restored.isNull()) {
        // From a file every refusal, whatever its cause, is reported as a cipher failure with the
        // check-mismatch code, and nothing is written.
        QCOMPARE(int(result.outcome), int(StreamOutcome::CipherFailed));
        QCOMPARE(result.code, kResultCheckMismatch);
        QVERIFY(fromFile.isNull());
    } else {
        QCOMPARE(int(result.outcome), int(StreamOutcome::Written));
        QCOMPARE(fromFile, restored);
    }

    ZVCommonCrypto aes(kPassword);
    int32_t code = -1;
    const QByteArray inMemory = decryptDataOmlocz(archive, aes, &code);
    QCOMPARE(inMemory.isNull(), refusedInMemory);
    QCOMPARE(code, refusedInMemory ? kResultCheckMismatch : kResultOK);
}

void TestArchiveFormats::secretsAreWipedWhenCiphersGo()
{
#if defined(OMBRELOCK_TEST_ADDRESS_SANITIZER)
    // Under the sanitizer the maps list its shadow memory, which is far too large to read through.
    QSKIP("the address sanitizer maps terabytes of shadow memory, too much to search");
#else
    // The secrets a run's ciphers hold: the Mac OS Roman key bytes, the password bytes that enter the key
    // derivation and the keys derived from them. None may be left in memory once the ciphers are gone, nor
    // a key once a new one has replaced it. The expected bytes are made here without the classes under test,
    // from a password that nothing else in this program encodes.
    const QString password = QStringLiteral("wïped sécret ¶ 42");
    const QByteArray roman = masked(MacRoman::encode(password));
    QByteArray utf8 = password.toUtf8();
    // Only as many UTF-8 bytes as the password has UTF-16 units enter the key derivation. The
    // expected bytes are cut the same way.
    const QByteArray passwordBytes = masked(utf8.left(password.size()));
    // The full UTF-8 buffer, including capacity beyond its size, is cleansed before it is
    // released, so the test leaves no copy of its own for the search to find.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.capacity()));
    utf8 = QByteArray();
    auto maskedKey = [&](const QByteArray &salt) {
        QByteArray bytes = password.toUtf8(); // as many bytes enter as the password has UTF-16 units
        unsigned char key[32];
        // The key is derived as the code under test is expected to derive it: PBKDF2 with
        // HMAC-SHA1, 10000 iterations and 32 bytes of output, over the given salt.
        PKCS5_PBKDF2_HMAC(bytes.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), 10000, EVP_sha1(), sizeof key, key);
        OPENSSL_cleanse(bytes.data(), size_t(bytes.capacity()));
        QByteArray out(16, Qt::Uninitialized);
        for (int i = 0; i < 16; ++i)
            out[i] = char(key[16 + i] ^ 0x5A); // the key's second half: the first may be freed-list pointers
        OPENSSL_cleanse(key, sizeof key);
        return out;
    };

    {
        ZVCrypto blowfish(kBlowfishIV, password);
        int32_t code = -1;
        // The scope ends the cipher, and the Mac OS Roman key bytes must be gone once it has.
        QCOMPARE(decryptDataOmlock(makeOmlock("blowfish", blowfish), blowfish, &code), QByteArray("blowfish"));
    }
    QVERIFY2(!memoryHolds(roman), "the Mac OS Roman key bytes are left in memory");

    QByteArray firstKey, secondKey;
    {
        ZVCommonCrypto aes(password);
        const QByteArray first = makeOmlocz("first", aes);
        // The salt is read right after each archive is made, since the next archive replaces it
        // with a fresh one.
        firstKey = maskedKey(aes.salt());
        const QByteArray second = makeOmlocz("second", aes);
        secondKey = maskedKey(aes.salt());
        int32_t code = -1;
        QCOMPARE(decryptDataOmlocz(first, aes, &code), QByteArray("first"));
        // The first key must be found while it is in use. Without this, a search that could never
        // find anything would let every check below pass.
        QVERIFY(memoryHolds(firstKey)); // the search finds a key in use
        QCOMPARE(decryptDataOmlocz(second, aes, &code), QByteArray("second"));
        // Decrypting the second archive derives the second key, and the first key it replaces must
        // no longer be in memory.
        QVERIFY2(!memoryHolds(firstKey), "a replaced key is left in memory");
    }
    QVERIFY2(!memoryHolds(secondKey), "a derived key is left in memory");
    QVERIFY2(!memoryHolds(passwordBytes), "the password bytes of the key derivation are left in memory");
#endif
}

void TestArchiveFormats::stoppedWholeReadIsNoVerdict_data()
{
    // An XML "omlocz" archive of 8 MB, read whole while a run is stopped: the read ends as stopped and
    // nothing is written, whether the password is right or not (a stopped read is no verdict on the
    // archive: not a wrong password). So does a read that the stop came too late for the reader to see:
    // an empty archive, which the read refuses without asking.
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("empty");
    QTest::newRow("right password") << kPassword << false;
    QTest::newRow("wrong password") << QStringLiteral("another password") << false;
    QTest::newRow("empty archive") << kPassword << true;
}

void TestArchiveFormats::stoppedWholeReadIsNoVerdict()
{
    QFETCH(QString, password);
    QFETCH(bool, empty);
    ZVCommonCrypto maker(kPassword);
    // An empty archive is written as an empty file. Six MiB of content gives the XML archive of
    // about 8 MB that the comment above describes.
    const QByteArray xml = empty ? QByteArray()
                                 : HostileOmlocz::xmlPropertyList(
                                       PropertyList::fromData(makeOmlocz(QByteArray(6 << 20, 'c'), maker)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.omlocz"));
    writeFile(path, xml);
    // Each archive is read once without the stop and once with it. The unstopped read gives the
    // verdict, which the stopped read must not give.
    for (const bool stop : {false, true}) {
        FileStreams::InputFile in;
        FileStreams::OutputFile out;
        QString reason;
        QVERIFY(in.open(path, &reason) && out.create(dir.path(), &reason));
        const std::atomic<bool> stopFlag{stop};
        // The flag is in place before the read starts, so a stopped run sees it from the first
        // check on.
        out.setStopFlag(&stopFlag);
        ZVCrypto blowfish(kBlowfishIV, password);
        ZVCommonCrypto aes(password);
        // No XML bound is passed here, so the reader's default applies to the 8 MB archive.
        const StreamResult result = decryptFile(AESWithCheck, in, out, blowfish, aes);
        if (stop) {
            QCOMPARE(int(result.outcome), int(StreamOutcome::Stopped));
            // A stopped read must not write even a partial output, whatever the password.
            QCOMPARE(out.written(), qint64(0));
        } else if (password == kPassword && !empty) {
            QCOMPARE(int(result.outcome), int(StreamOutcome::Written));
        } else {
            // A wrong password and an empty archive both end as a check mismatch when not stopped,
            // so only the stop tells them apart from a stopped read.
            QCOMPARE(int(result.outcome), int(StreamOutcome::CipherFailed));
            QCOMPARE(result.code, kResultCheckMismatch);
        }
    }
}

QTEST_GUILESS_MAIN(TestArchiveFormats)
#include "test_archiveformats.moc"
