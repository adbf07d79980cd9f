/*
 * Builds and opens the three encrypted archive layouts chosen by an encryption-method number. The
 * Blowfish layout is whatever ZVCrypto produces for the whole source. The first AES layout is raw
 * ciphertext followed by a fixed trailer. The checked AES layout is a keyed-archive dictionary
 * that also carries an encrypted random check string and that string's SHA-1. makeArchive
 * dispatches on the method, and each decrypt function reads back its own layout. The decrypt
 * functions load the cipher's salt and IV from the archive before decrypting and report a status
 * through an optional error pointer.
 */
#include "document/ArchiveFormats.h"

#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <cstring>

#include <QVariantMap>

namespace ArchiveFormats {

namespace {

constexpr qsizetype kTrailerSize = 24; // salt (8) + IV (16) behind the omlocx ciphertext

// The error pointer is optional; a null pointer means the caller does not want the code.
void setError(int32_t *error, int32_t value)
{
    if (error)
        *error = value;
}

// True only when the variant holds a QByteArray itself, so later toByteArray calls never convert a
// string or number read from the archive.
bool isData(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QByteArray;
}

} // namespace

QString extensionForMethod(int encryptionMethod)
{
    // Any method number other than Blowfish and AES, unknown ones included, maps to the checked
    // AES extension, just as makeArchive sends them to makeOmlocz.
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
    // The layout is encryptedSize(n) ciphertext bytes, then 8 salt bytes, then 16 IV bytes; if
    // encryptedSize gives 1024, the archive is 1048 bytes, with salt at 1024..1031 and IV at
    // 1032..1047.
    cipher.recalcIV_Salt_AESKey();
    const QByteArray salt = cipher.salt();
    const QByteArray iv = cipher.IV();
    // Only these sizes fit the fixed 24-byte trailer, so any other size yields an empty result
    // instead of an archive.
    if (salt.size() != 8 || iv.size() != 16)
        return QByteArray();
    // The ciphertext goes straight into the archive, ahead of its trailer.
    const qsizetype length = ZVCommonCrypto::encryptedSize(source.size());
    QByteArray archive(length + kTrailerSize, Qt::Uninitialized);
    int32_t status = 0;
    // On failure the partly filled buffer is dropped and an empty array returned; the status is
    // not passed on.
    if (!cipher.encryptInto(source, archive.data(), &status))
        return QByteArray();
    std::memcpy(archive.data() + length, salt.constData(), 8);
    std::memcpy(archive.data() + length + 8, iv.constData(), 16);
    return archive;
}

// The check string lets decryption test the password by comparing SHA-1 digests before it touches
// the file's data.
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
    // The lambda captures source and cipher by reference, so it is only usable while this function
    // runs; it is consumed by archivedDataWithRootObject below.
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
    // A missing cipher for the chosen method gives an empty array rather than an archive in
    // another format.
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
    // Any nonzero code is reported and the plaintext discarded.
    return code == 0 ? plain : QByteArray();
}

QByteArray decryptDataOmlocx(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error)
{
    const qsizetype length = archive.size();
    // Fewer than 24 bytes cannot hold the salt and IV trailer.
    if (length < kTrailerSize) {
        setError(error, kResultArchiveTooShort);
        return QByteArray();
    }
    // Offsets from the end: for a 1048-byte archive, salt is bytes 1024..1031 (length - 24) and IV
    // is bytes 1032..1047 (length - 16).
    cipher.setSalt(archive.mid(length - 24, 8));
    cipher.setIV(archive.mid(length - 16, 16));
    int32_t status = 0;
    // A view of the ciphertext part: no copy of a large archive.
    const QByteArray ciphertext = QByteArray::fromRawData(archive.constData(), length - kTrailerSize);
    QByteArray plain = cipher.decrypt(ciphertext, &status);
    setError(error, status);
    return status == 0 ? plain : QByteArray();
}

QByteArray decryptDataOmlocz(const QByteArray &archive, ZVCommonCrypto &cipher, int32_t *error)
{
    // Starts as OK so that each later step can overwrite it with its own outcome.
    setError(error, kResultOK);
    // Data values stay views into the archive (no copy of a large ciphertext); the archive outlives them.
    const QVariant root = KeyedArchive::unarchiveObjectReferencingData(archive);
    // Input that is not a keyed archive, or whose root is not a dictionary, is reported as a check
    // mismatch too.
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
    // Every field must be raw data and the IV at least 16 bytes; the salt length is not checked
    // here.
    if (!isData(sha1) || !isData(checkData) || !isData(salt) || !isData(iv) || !isData(data)
        || iv.toByteArray().size() < 16) {
        setError(error, kResultCheckMismatch);
        return QByteArray();
    }
    cipher.setSalt(salt.toByteArray());
    cipher.setIV(iv.toByteArray());

    int32_t status = 0;
    const QByteArray checkBytes = cipher.decrypt(checkData.toByteArray(), &status);
    setError(error, status);
    // If decryption gives a null result, the digest of an empty string is compared instead, so a
    // wrong password ends in the mismatch below.
    const QByteArray digest = ZVCommonCrypto::dataSHA1(checkBytes.isNull() ? QByteArray("") : checkBytes);
    if (digest != sha1.toByteArray()) {
        setError(error, kResultCheckMismatch);
        return QByteArray();
    }
    // The data is decrypted under the same salt and IV as the check bytes, matching how makeOmlocz
    // wrote them.
    QByteArray plain = cipher.decrypt(data.toByteArray(), &status);
    setError(error, status);
    return status == 0 ? plain : QByteArray();
}

} // namespace ArchiveFormats
