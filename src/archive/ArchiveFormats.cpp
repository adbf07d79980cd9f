#include "archive/ArchiveFormats.h"

#include "crypto/CipherStream.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/FileStreams.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <QVariantMap>

namespace ArchiveFormats {

namespace {

constexpr qsizetype kTrailerSize = 24; // salt (8) + IV (16) behind the omlocx ciphertext

void setError(int32_t *error, int32_t value)
{
    if (error)
        *error = value;
}

bool isData(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QByteArray;
}

const PropertyList::Limits kOmloczLimits{kMostOmloczObjects, kMostOmloczValues, quint64(kLargestLoadedData), {}};

// An entry beside "data" that an archive of the format can hold: data of a sensible size.
bool isCheckEntry(const QVariant &value)
{
    return isData(value) && value.toByteArray().size() <= kLargestCheckEntry;
}

// The password test of an "omlocz" archive: the cipher takes the archive's salt and IV, and the check bytes
// must decrypt to the digest stored beside them before anything of the data is touched.
bool passwordMatchesCheck(ZVCommonCrypto &cipher, const QByteArray &salt, const QByteArray &iv,
                          const QByteArray &checkData, const QByteArray &sha1)
{
    cipher.setSalt(salt);
    cipher.setIV(iv);
    int32_t status = 0;
    const QByteArray checkBytes = cipher.decrypt(checkData, &status);
    return ZVCommonCrypto::dataSHA1(checkBytes.isNull() ? QByteArray("") : checkBytes) == sha1;
}

} // namespace

QString extensionForMethod(int encryptionMethod)
{
    switch (encryptionMethod) {
    case Blowfish:
        return kExtensionBlowfish;
    case AES:
        return kExtensionAES;
    default:
        return kExtensionAESCheck;
    }
}

QString generateRandom256AsciiString()
{
    return ZVCommonCrypto::generateRandom256AsciiString();
}

QByteArray makeOmlock(QByteArray source, ZVCrypto &cipher)
{
    return cipher.cryptData(source);
}

QByteArray makeOmlocx(QByteArray source, ZVCommonCrypto &cipher)
{
    cipher.recalcIV_Salt_AESKey();
    const QByteArray salt = cipher.salt();
    const QByteArray iv = cipher.IV();
    if (salt.size() != 8 || iv.size() != 16)
        return QByteArray();
    // The ciphertext goes straight into the archive, ahead of its trailer.
    const qsizetype length = ZVCommonCrypto::encryptedSize(source.size());
    QByteArray archive(length + kTrailerSize, Qt::Uninitialized);
    int32_t status = 0;
    if (!cipher.encryptInto(source, archive.data(), &status))
        return QByteArray();
    std::memcpy(archive.data() + length, salt.constData(), 8);
    std::memcpy(archive.data() + length + 8, iv.constData(), 16);
    return archive;
}

QByteArray makeOmlocz(QByteArray source, ZVCommonCrypto &cipher)
{
    cipher.recalcIV_Salt_AESKey();
    int32_t status = 0;
    const QByteArray checkBytes = generateRandom256AsciiString().toUtf8();
    const QByteArray digest = ZVCommonCrypto::dataSHA1(checkBytes);
    const QByteArray encryptedCheck = cipher.encrypt(checkBytes, &status);
    if (encryptedCheck.isNull())
        return QByteArray();

    // The file's ciphertext ("data") is made while the archive is written, straight into it, under the
    // same key, salt and IV as the check bytes.
    PropertyList::DeferredData encrypted;
    encrypted.size = ZVCommonCrypto::encryptedSize(source.size());
    encrypted.fill = [&source, &cipher](char *destination) {
        int32_t passStatus = 0;
        return cipher.encryptInto(source, destination, &passStatus);
    };

    QVariantMap dictionary;
    dictionary.insert(kKeyAppVersion, QVariant::fromValue<qulonglong>(kFormatVersion));
    dictionary.insert(kKeySHA1, digest);
    dictionary.insert(kKeyCheckData, encryptedCheck);
    dictionary.insert(kKeySalt, cipher.salt());
    dictionary.insert(kKeyIV, cipher.IV());
    dictionary.insert(kKeyData, QVariant::fromValue(encrypted));
    return KeyedArchive::archivedDataWithRootObject(dictionary);
}

QByteArray makeArchive(int encryptionMethod, QByteArray source, ZVCrypto *blowfish, ZVCommonCrypto *aes)
{
    if (encryptionMethod == Blowfish)
        return blowfish ? makeOmlock(std::move(source), *blowfish) : QByteArray();
    if (!aes)
        return QByteArray();
    return encryptionMethod == AES ? makeOmlocx(std::move(source), *aes) : makeOmlocz(std::move(source), *aes);
}

QByteArray decryptDataOmlock(const QByteArray &archive, ZVCrypto &cipher, int32_t *error)
{
    int32_t code = 0;
    QByteArray plain = cipher.decryptToData(archive, &code);
    setError(error, code);
    return code == 0 ? plain : QByteArray();
}

QByteArray decryptDataOmlocx(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error)
{
    const qsizetype length = archive.size();
    if (length < kTrailerSize) {
        setError(error, kResultArchiveTooShort);
        return QByteArray();
    }
    cipher.setSalt(archive.mid(length - 24, 8));
    cipher.setIV(archive.mid(length - 16, 16));
    int32_t status = 0;
    // A view of the ciphertext part: no copy of a large archive.
    const QByteArray ciphertext = QByteArray::fromRawData(archive.constData(), length - kTrailerSize);
    QByteArray plain = cipher.decrypt(ciphertext, &status);
    setError(error, status);
    return status == 0 ? plain : QByteArray();
}

namespace {

// decryptDataOmlocz(), whose read of the archive ends as refused once `stopped` (may be empty) answers true.
QByteArray decryptWholeOmlocz(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error,
                              const std::function<bool()> &stopped)
{
    setError(error, kResultOK);
    PropertyList::Limits limits = kOmloczLimits;
    limits.stopped = stopped;
    // Data values stay views into the archive (no copy of a large ciphertext); the archive outlives them.
    const QVariant root = KeyedArchive::unarchiveObjectReferencingData(archive, nullptr, limits);
    if (root.metaType().id() != QMetaType::QVariantMap) {
        setError(error, kResultCheckMismatch);
        return QByteArray();
    }
    const QVariantMap dictionary = root.toMap();
    const QVariant sha1 = dictionary.value(kKeySHA1);
    const QVariant checkData = dictionary.value(kKeyCheckData);
    const QVariant salt = dictionary.value(kKeySalt);
    const QVariant iv = dictionary.value(kKeyIV);
    const QVariant data = dictionary.value(kKeyData);
    if (!isCheckEntry(sha1) || !isCheckEntry(checkData) || !isCheckEntry(salt) || !isCheckEntry(iv) || !isData(data)
        || iv.toByteArray().size() < 16) {
        setError(error, kResultCheckMismatch);
        return QByteArray();
    }
    if (!passwordMatchesCheck(cipher, salt.toByteArray(), iv.toByteArray(), checkData.toByteArray(),
                              sha1.toByteArray())) {
        setError(error, kResultCheckMismatch);
        return QByteArray();
    }
    int32_t status = 0;
    QByteArray plain = cipher.decrypt(data.toByteArray(), &status);
    setError(error, status);
    return status == 0 ? plain : QByteArray();
}

} // namespace

QByteArray decryptDataOmlocz(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error)
{
    return decryptWholeOmlocz(archive, cipher, error, {});
}

// ---- files in pieces ----

namespace {

using FileStreams::PumpResult;

StreamResult outcome(StreamOutcome what, int32_t code = kResultOK, const QString &reason = QString())
{
    return StreamResult{what, code, reason};
}

// A pump's result as the run sees it; a refusal of the cipher gets `updateCode` or `finalCode`.
StreamResult fromPump(PumpResult pumped, const QString &reason, int32_t updateCode, int32_t finalCode)
{
    switch (pumped) {
    case PumpResult::Done:
        return outcome(StreamOutcome::Written);
    case PumpResult::ReadFailed:
        return outcome(StreamOutcome::ReadFailed, kResultOK, reason);
    case PumpResult::WriteFailed:
        return outcome(StreamOutcome::WriteFailed, kResultOK, reason);
    case PumpResult::Stopped:
        return outcome(StreamOutcome::Stopped);
    case PumpResult::UpdateFailed:
        return outcome(StreamOutcome::CipherFailed, updateCode);
    case PumpResult::FinalFailed:
        return outcome(StreamOutcome::CipherFailed, finalCode);
    }
    return outcome(StreamOutcome::CipherFailed, finalCode);
}

StreamResult writeBytes(FileStreams::OutputFile &out, const QByteArray &bytes)
{
    QString reason;
    if (!out.write(bytes, &reason))
        return outcome(StreamOutcome::WriteFailed, kResultOK, reason);
    return outcome(StreamOutcome::Written);
}

constexpr int32_t kAesRefused = ZVCommonCrypto::kStatusDecodeError;

// Decrypts `length` bytes of `in` from `offset` with the AES cipher's current salt and IV into `out`.
StreamResult decryptAesRange(const FileStreams::InputFile &in, qint64 offset, qint64 length, ZVCommonCrypto &aes,
                             FileStreams::OutputFile &out)
{
    // Whole blocks and at least the padding block, or the pass would fail at its end: fail before reading.
    if (length % 16 != 0)
        return outcome(StreamOutcome::CipherFailed, ZVCommonCrypto::kStatusAlignmentError);
    if (length == 0)
        return outcome(StreamOutcome::CipherFailed, ZVCommonCrypto::kStatusDecodeError);
    CipherStream stream;
    int32_t status = 0;
    if (!aes.beginStream(ZVCommonCrypto::kCCDecrypt, &stream, &status))
        return outcome(StreamOutcome::CipherFailed, status);
    QString reason;
    const PumpResult pumped = FileStreams::pump(in, offset, length, &stream, out, nullptr, &reason);
    return fromPump(pumped, reason, ZVCommonCrypto::kStatusParamError, kAesRefused);
}

bool isDataOrRange(const QVariant &value)
{
    return isData(value) || value.metaType() == QMetaType::fromType<PropertyList::FileRange>();
}

// An archive read whole is read in pieces of this size, the stop flag looked at between them.
constexpr qsizetype kWholeReadPiece = qsizetype(4) << 20;

StreamResult decryptOmloczFile(const FileStreams::InputFile &in, FileStreams::OutputFile &out, ZVCommonCrypto &aes,
                               qint64 largestXMLArchive)
{
    QString reason;
    char magic[6] = {};
    if (in.size() >= 6 && !in.readAt(0, magic, 6, &reason))
        return outcome(StreamOutcome::ReadFailed, kResultOK, reason);
    if (in.size() < 6 || std::memcmp(magic, "bplist", 6) != 0) {
        // Another form of property list (XML): never written by us and read whole, so only up to a limit.
        if (in.size() > largestXMLArchive)
            return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);
        // Such a read holds the archive, its parsed form and the restored bytes at once, several times the
        // archive's size: one at a time in the process, so that a run on many workers needs no more memory
        // for them than a run on one (the other workers go on meanwhile with archives that stream).
        static std::mutex oneWholeRead;
        const std::lock_guard<std::mutex> wholeRead(oneWholeRead);
        // A stop is seen while the archive is read and parsed (at least once a second): a stopped read is
        // no verdict on the archive.
        const std::function<bool()> stopped = [&out] { return out.stopRequested(); };
        QByteArray whole(qsizetype(in.size()), Qt::Uninitialized);
        for (qsizetype at = 0; at < whole.size(); at += kWholeReadPiece) {
            if (stopped())
                return outcome(StreamOutcome::Stopped);
            if (!in.readAt(at, whole.data() + at, std::min(kWholeReadPiece, whole.size() - at), &reason))
                return outcome(StreamOutcome::ReadFailed, kResultOK, reason);
        }
        int32_t code = kResultOK;
        const QByteArray plain = decryptWholeOmlocz(whole, aes, &code, stopped);
        // Asked again: a stop that came while the reader did not look is no verdict either.
        if (stopped())
            return outcome(StreamOutcome::Stopped);
        if (code != kResultOK)
            return outcome(StreamOutcome::CipherFailed, code);
        return writeBytes(out, plain);
    }

    bool readFailed = false;
    const PropertyList::ReadAt readAt = [&](quint64 offset, char *buffer, qsizetype length) {
        QString why;
        if (in.readAt(qint64(offset), buffer, length, &why))
            return true;
        // Bytes beyond the end are the archive's fault (truncated, damaged); others, the file system's.
        if (offset + quint64(length) <= quint64(in.size())) {
            readFailed = true;
            reason = why;
        }
        return false;
    };
    const QVariant root =
        KeyedArchive::unarchiveObjectFromFile(readAt, quint64(in.size()), kLargestLoadedData, nullptr, kOmloczLimits);
    if (readFailed)
        return outcome(StreamOutcome::ReadFailed, kResultOK, reason);
    if (root.metaType().id() != QMetaType::QVariantMap)
        return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);
    const QVariantMap dictionary = root.toMap();
    const QVariant data = dictionary.value(kKeyData);
    // The small entries were loaded with the list (an entry left in the file is larger than any of them can
    // be, whichever object it shares); only "data" may lie in the file.
    for (const QString &key : {kKeySHA1, kKeyCheckData, kKeySalt, kKeyIV}) {
        if (!isCheckEntry(dictionary.value(key)))
            return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);
    }
    if (!isDataOrRange(data))
        return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);
    const QByteArray sha1 = dictionary.value(kKeySHA1).toByteArray();
    const QByteArray checkData = dictionary.value(kKeyCheckData).toByteArray();
    const QByteArray salt = dictionary.value(kKeySalt).toByteArray();
    const QByteArray iv = dictionary.value(kKeyIV).toByteArray();
    if (iv.size() < 16)
        return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);
    if (!passwordMatchesCheck(aes, salt, iv, checkData, sha1))
        return outcome(StreamOutcome::CipherFailed, kResultCheckMismatch);

    if (isData(data)) {
        int32_t status = 0;
        const QByteArray plain = aes.decrypt(data.toByteArray(), &status);
        if (status != 0)
            return outcome(StreamOutcome::CipherFailed, status);
        return writeBytes(out, plain);
    }
    const auto range = data.value<PropertyList::FileRange>();
    return decryptAesRange(in, qint64(range.offset), qint64(range.size), aes, out);
}

} // namespace

static StreamResult encryptPieces(int encryptionMethod, const FileStreams::InputFile &source,
                                  FileStreams::OutputFile &archive, ZVCrypto *blowfish, ZVCommonCrypto *aes,
                                  const std::atomic<bool> *stop)
{
    QString reason;
    CipherStream stream;
    const qint64 size = source.size();
    if (encryptionMethod == Blowfish) {
        if (!blowfish || blowfish->beginStream(true, &stream) != kBlowfishSuccess)
            return outcome(StreamOutcome::CipherFailed);
        if (size == 0)
            return outcome(StreamOutcome::Written); // the archive of an empty file is empty
        return fromPump(FileStreams::pump(source, 0, size, &stream, archive, stop, &reason), reason, 0, 0);
    }
    if (!aes)
        return outcome(StreamOutcome::CipherFailed);
    aes->recalcIV_Salt_AESKey();
    const QByteArray salt = aes->salt();
    const QByteArray iv = aes->IV();
    if (salt.size() != 8 || iv.size() != 16)
        return outcome(StreamOutcome::CipherFailed);
    int32_t status = 0;

    if (encryptionMethod == AES) {
        if (!aes->beginStream(ZVCommonCrypto::kCCEncrypt, &stream, &status))
            return outcome(StreamOutcome::CipherFailed);
        const StreamResult pumped =
            fromPump(FileStreams::pump(source, 0, size, &stream, archive, stop, &reason), reason, 0, 0);
        if (pumped.outcome != StreamOutcome::Written)
            return pumped;
        return writeBytes(archive, salt + iv);
    }

    const QByteArray checkBytes = generateRandom256AsciiString().toUtf8();
    const QByteArray digest = ZVCommonCrypto::dataSHA1(checkBytes);
    const QByteArray encryptedCheck = aes->encrypt(checkBytes, &status);
    if (encryptedCheck.isNull())
        return outcome(StreamOutcome::CipherFailed);
    // The data object's size is known before its first byte: the archive is written around it.
    PropertyList::DeferredData data;
    data.size = ZVCommonCrypto::encryptedSize(size);
    QVariantMap dictionary;
    dictionary.insert(kKeyAppVersion, QVariant::fromValue<qulonglong>(kFormatVersion));
    dictionary.insert(kKeySHA1, digest);
    dictionary.insert(kKeyCheckData, encryptedCheck);
    dictionary.insert(kKeySalt, salt);
    dictionary.insert(kKeyIV, iv);
    dictionary.insert(kKeyData, QVariant::fromValue(data));
    QByteArray head, tail;
    if (!KeyedArchive::archivedDataAroundData(dictionary, &head, &tail))
        return outcome(StreamOutcome::CipherFailed);
    StreamResult written = writeBytes(archive, head);
    if (written.outcome != StreamOutcome::Written)
        return written;
    if (!aes->beginStream(ZVCommonCrypto::kCCEncrypt, &stream, &status))
        return outcome(StreamOutcome::CipherFailed);
    written = fromPump(FileStreams::pump(source, 0, size, &stream, archive, stop, &reason), reason, 0, 0);
    if (written.outcome != StreamOutcome::Written)
        return written;
    if (archive.written() != head.size() + data.size)
        return outcome(StreamOutcome::WriteFailed, kResultOK, QStringLiteral("the archive came out of size"));
    return writeBytes(archive, tail);
}

StreamResult encryptFile(int encryptionMethod, const FileStreams::InputFile &source, FileStreams::OutputFile &archive,
                         ZVCrypto *blowfish, ZVCommonCrypto *aes, const std::atomic<bool> *stop)
{
    StreamResult made = encryptPieces(encryptionMethod, source, archive, blowfish, aes, stop);
    // A source written to while it was read gives an archive of partly old, partly new bytes: not its archive.
    if (made.outcome == StreamOutcome::Written && !source.unchangedSinceOpen())
        return outcome(StreamOutcome::ReadFailed, kResultOK, QStringLiteral("changed while it was being encrypted"));
    return made;
}

static StreamResult decryptPieces(int format, const FileStreams::InputFile &archive, FileStreams::OutputFile &restored,
                                  ZVCrypto &blowfish, ZVCommonCrypto &aes, qint64 largestXMLArchive)
{
    QString reason;
    const qint64 size = archive.size();
    if (format == Blowfish) {
        CipherStream stream;
        const int32_t code = blowfish.beginStream(false, &stream);
        if (code != kBlowfishSuccess)
            return outcome(StreamOutcome::CipherFailed, code);
        if (size == 0)
            return outcome(StreamOutcome::Written); // an empty archive restores an empty file
        if (size % 8 != 0)
            return outcome(StreamOutcome::CipherFailed, kBlowfishFinalFailed);
        // Blowfish decrypts far slower than a file is read and written: a large archive is decrypted on
        // every core (each block needs only the ciphertext block before it).
        if (size > kLargestSingleThreadedDecryption) {
            const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
            return fromPump(FileStreams::pumpCbcDecryptOnThreads(archive, 0, size, stream, threads, restored, &reason),
                            reason, kBlowfishUpdateFailed, kBlowfishFinalFailed);
        }
        return fromPump(FileStreams::pump(archive, 0, size, &stream, restored, nullptr, &reason), reason,
                        kBlowfishUpdateFailed, kBlowfishFinalFailed);
    }
    if (format == AES) {
        if (size < kTrailerSize)
            return outcome(StreamOutcome::CipherFailed, kResultArchiveTooShort);
        QByteArray trailer(kTrailerSize, Qt::Uninitialized);
        if (!archive.readAt(size - kTrailerSize, trailer.data(), kTrailerSize, &reason))
            return outcome(StreamOutcome::ReadFailed, kResultOK, reason);
        aes.setSalt(trailer.left(8));
        aes.setIV(trailer.mid(8, 16));
        return decryptAesRange(archive, 0, size - kTrailerSize, aes, restored);
    }
    return decryptOmloczFile(archive, restored, aes, largestXMLArchive);
}

StreamResult decryptFile(int format, const FileStreams::InputFile &archive, FileStreams::OutputFile &restored,
                         ZVCrypto &blowfish, ZVCommonCrypto &aes, qint64 largestXMLArchive)
{
    const StreamResult restoredBytes = decryptPieces(format, archive, restored, blowfish, aes, largestXMLArchive);
    // An archive written to while it was read restores partly one content, partly another; nor is a refusal
    // then a verdict on the password.
    if ((restoredBytes.outcome == StreamOutcome::Written || restoredBytes.outcome == StreamOutcome::CipherFailed)
        && !archive.unchangedSinceOpen())
        return outcome(StreamOutcome::ReadFailed, kResultOK, QStringLiteral("changed while it was being decrypted"));
    return restoredBytes;
}

} // namespace ArchiveFormats
