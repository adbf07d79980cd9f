#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

class ZVCrypto;
class ZVCommonCrypto;

namespace FileStreams {
class InputFile;
class OutputFile;
}

// The three archive formats. An archive holds the encrypted bytes of one file and nothing else;
// the format is told by the archive's extension alone (compared case-sensitively).
//
//   omlock  Blowfish-CBC ciphertext, PKCS#7, the fixed IV below, key = first 16 Mac OS Roman bytes of the password
//   omlocx  AES-256-CBC ciphertext | salt (8 bytes) | IV (16 bytes)
//   omlocz  keyed archive of a mutable dictionary:
//             "appversion" 20500, "sha1" SHA-1(check bytes), "crcd" AES(check bytes),
//             "salt", "iv", "data" AES(file); "crcd" and "data" share one salt and IV
namespace ArchiveFormats {

inline constexpr unsigned char kBlowfishIV[8] = {0x5C, 0x19, 0xA3, 0x7E, 0x02, 0xD8, 0x4B, 0xF6};

inline const QString kExtensionBlowfish = QStringLiteral("omlock");
inline const QString kExtensionAES = QStringLiteral("omlocx");
inline const QString kExtensionAESCheck = QStringLiteral("omlocz");

inline const QString kTypeNameBlowfish = QStringLiteral("ArchiveBlowfishType");
inline const QString kTypeNameAES = QStringLiteral("ArchiveAESType");
inline const QString kTypeNameAESCheck = QStringLiteral("ArchiveAESCHKType");

// Written into every "omlocz" archive; never examined when reading.
inline constexpr quint64 kFormatVersion = 20500;

// Dictionary keys of the "omlocz" archive.
inline const QString kKeyAppVersion = QStringLiteral("appversion");
inline const QString kKeySHA1 = QStringLiteral("sha1");
inline const QString kKeyCheckData = QStringLiteral("crcd");
inline const QString kKeySalt = QStringLiteral("salt");
inline const QString kKeyIV = QStringLiteral("iv");
inline const QString kKeyData = QStringLiteral("data");

// Result codes of our own (the ciphers add theirs): 0 is success, every other value a failed archive.
inline constexpr int32_t kResultOK = 0;
inline constexpr int32_t kResultCheckMismatch = 1;     // omlocz: wrong password, damaged or foreign archive
inline constexpr int32_t kResultArchiveTooShort = -1;  // omlocx shorter than its 24-byte trailer

// Encryption methods as stored in documents: 0 Blowfish, 1 AES, anything else AES with check.
enum EncryptionMethod : int { Blowfish = 0, AES = 1, AESWithCheck = 2 };

// The archive extension that a run with this method writes.
QString extensionForMethod(int encryptionMethod);

// The 256-character check string of "omlocz" archives.
QString generateRandom256AsciiString();

// Making archives. Each returns the archive's bytes, or a null QByteArray when the cipher gave
// nothing (then no archive may be written). The source is taken by value so a caller that moves
// it in lets the plaintext go as soon as it is encrypted.
QByteArray makeOmlock(QByteArray source, ZVCrypto &cipher);
QByteArray makeOmlocx(QByteArray source, ZVCommonCrypto &cipher);
QByteArray makeOmlocz(QByteArray source, ZVCommonCrypto &cipher);
// The archive for a document's encryption method; only the cipher that the method uses is needed (the other
// may be null). A null QByteArray also when that cipher is missing.
QByteArray makeArchive(int encryptionMethod, QByteArray source, ZVCrypto *blowfish, ZVCommonCrypto *aes);

// Reading archives: the restored bytes (empty for an empty omlock), or a null QByteArray with a
// non-zero *error.
QByteArray decryptDataOmlock(const QByteArray &archive, ZVCrypto &cipher, int32_t *error);
QByteArray decryptDataOmlocx(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error);
QByteArray decryptDataOmlocz(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error);

// ---- files in pieces ----
// The runs make and read archives from file to file through a few fixed buffers, never holding a whole file;
// the bytes are those of the functions above.

enum class StreamOutcome {
    Written,      // the output file holds the whole result (not yet under its final name)
    CipherFailed, // encryption: the cipher gave nothing; decryption: the archive was refused (*code)
    ReadFailed,   // the source could not be read (reason)
    WriteFailed,  // the output could not be written (reason)
    Stopped,      // the stop flag was set on the way
};

struct StreamResult
{
    StreamOutcome outcome = StreamOutcome::Written;
    int32_t code = kResultOK; // decryption: the result code of the archive's reader (0 when Written)
    QString reason;
};

// The archive of `source` in a document's encryption method, written to `archive`; only the cipher the
// method uses is needed. "omlocz" is written around its data object, whose size is known from the source's
// size before its first byte. `stop` (may be null) is looked at between pieces. A source that has changed
// since it was opened (another size, modification or change time) fails as unreadable, with the reason
// "changed while it was being encrypted", whatever was written.
StreamResult encryptFile(int encryptionMethod, const FileStreams::InputFile &source, FileStreams::OutputFile &archive,
                         ZVCrypto *blowfish, ZVCommonCrypto *aes, const std::atomic<bool> *stop);
// "omlocz" archives in another form than the binary one (XML, never written by us) are read whole, so only up
// to a size: by default this one.
inline constexpr qint64 kDefaultLargestXMLArchive = qint64(64) << 20;
// The restored file of an archive in one of the three formats (Blowfish, AES or AESWithCheck), written to
// `restored`. "omlocx" reads its salt and IV from the end first; "omlocz" finds its entries and where its
// data lies without loading the data, and tests the password on the check bytes before a byte of the data
// is decrypted. An "omlocz" in another form larger than `largestXMLArchive` bytes is refused as a foreign
// archive is (code 1), without being read; smaller ones are read whole, one at a time in the process (a call
// with such an archive waits while another one's is read), and the stop flag of `restored` is looked at
// while one is read and parsed: once it is set the result is Stopped, never a refused archive. An archive
// that has changed since it was opened fails as unreadable, with the reason "changed while it was being
// decrypted", whether it was restored or refused.
StreamResult decryptFile(int format, const FileStreams::InputFile &archive, FileStreams::OutputFile &restored,
                         ZVCrypto &blowfish, ZVCommonCrypto &aes,
                         qint64 largestXMLArchive = kDefaultLargestXMLArchive);

// The user default that sets that limit for a run (bytes; absent or not positive: the default above).
inline const QString kMaxXMLArchiveFileSizeKey = QStringLiteral("maxXMLArchiveFileSize");

// "omlock" archives larger than this are decrypted on several threads.
inline constexpr qint64 kLargestSingleThreadedDecryption = qint64(8) << 20;

// Data objects of an "omlocz" archive larger than this are streamed from the file rather than loaded.
inline constexpr qsizetype kLargestLoadedData = qsizetype(64) << 10;

// What an "omlocz" reader accepts beyond its data: the archive is a dictionary of six entries, a few dozen
// objects in all, and its entries other than "data" ("sha1", "crcd", "salt", "iv") hold at most some hundred
// bytes. An archive with more objects or values, an entry beside "data" larger than kLargestCheckEntry, or
// (read from a file) any object but the data larger than that, is refused as a foreign one (code 1) before
// memory is spent on it; no archive of the format comes near these.
inline constexpr quint64 kMostOmloczObjects = 256;
inline constexpr quint64 kMostOmloczValues = 1024;
inline constexpr qsizetype kLargestCheckEntry = qsizetype(16) << 10;

} // namespace ArchiveFormats
