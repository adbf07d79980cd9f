// Archives made and read file to file through fixed buffers, and the outputs that appear under their final
// names only when whole. Streamed bytes are compared with the whole-buffer formats (themselves checked
// against published vectors and the independent Python reader) and read by that Python reader.
#include "crosscheck_support.h"
#include "crypto/ZVCommonCrypto.h"
#include "crypto/ZVCrypto.h"
#include "archive/ArchiveFormats.h"
#include "archive/FileStreams.h"
#include "platform/TemporaryRecord.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace ArchiveFormats;
using FileStreams::CommitResult;
using FileStreams::InputFile;
using FileStreams::OutputFile;

namespace {

const QString kPassword = QStringLiteral("stream password");
constexpr qsizetype kChunk = FileStreams::kChunkSize;

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray d(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        d[i] = char(x >> 24);
    }
    return d;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList folderContents(const QString &path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// The archive of the file at `source`, put at `target`.
StreamResult encryptTo(int method, const QString &source, const QString &target, ZVCrypto &blowfish,
                       ZVCommonCrypto &aes)
{
    InputFile in;
    OutputFile out;
    QString reason;
    if (!in.open(source, &reason) || !out.create(QFileInfo(target).absolutePath(), &reason))
        return {StreamOutcome::ReadFailed, 0, reason};
    StreamResult result = encryptFile(method, in, out, &blowfish, &aes, nullptr);
    if (result.outcome == StreamOutcome::Written
        && out.commit(QFileInfo(target).fileName(), true, FileStreams::currentUmask(), &reason) != CommitResult::Written)
        return {StreamOutcome::WriteFailed, 0, reason};
    return result;
}

// The restored file of the archive at `archive`, at `target`; *written gets the bytes the output received.
StreamResult decryptTo(int format, const QString &archive, const QString &target, ZVCrypto &blowfish,
                       ZVCommonCrypto &aes, qint64 *written = nullptr)
{
    InputFile in;
    OutputFile out;
    QString reason;
    if (!in.open(archive, &reason) || !out.create(QFileInfo(target).absolutePath(), &reason))
        return {StreamOutcome::ReadFailed, 0, reason};
    StreamResult result = decryptFile(format, in, out, blowfish, aes);
    if (written)
        *written = out.written();
    if (result.outcome == StreamOutcome::Written
        && out.commit(QFileInfo(target).fileName(), true, FileStreams::currentUmask(), &reason) != CommitResult::Written)
        return {StreamOutcome::WriteFailed, 0, reason};
    return result;
}

// The child of noThreadFailsTheFileAlone(): encrypts `source` of the folder in the variable once no thread
// can be started. Exit code 0 when the file failed with a reason.
const char kNoThreadVariable[] = "OMBRELOCK_TEST_NO_THREAD";

int noThreadChild()
{
    const QString folder = qEnvironmentVariable(kNoThreadVariable);
    InputFile in;
    OutputFile out;
    QString reason;
    ZVCommonCrypto aes(kPassword);
    if (!in.open(folder + QStringLiteral("/source"), &reason) || !out.create(folder, &reason))
        return 2;
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 mappedKiB = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                mappedKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
    // Room for the pieces in flight (a few MiB), none for a thread's stack of 8 MiB beside them.
    const rlim_t bytes = rlim_t(mappedKiB) * 1024 + (rlim_t(15) << 20);
    const struct rlimit limit = {bytes, bytes};
    if (mappedKiB <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    const StreamResult result = encryptFile(AES, in, out, nullptr, &aes, nullptr);
    return result.outcome == StreamOutcome::ReadFailed && !result.reason.isEmpty() ? 0 : 4;
}

// The lines of the record of temporaries that carry no mark.
QList<QByteArray> recordLines()
{
    QList<QByteArray> lines = readFile(FileStreams::temporaryRecordPath()).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// A forked child that a failed comparison would leave waiting is ended, and the pipes to it are closed.
struct ChildGuard
{
    pid_t pid = 0; // 0 once reaped
    QList<int> descriptors;
    ~ChildGuard()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : descriptors)
            ::close(fd);
    }
};

// From now on, in this process, fchmod() fails with `error`, as on a file system that keeps no permissions.
bool refuseChmod(int error)
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

class TestFileStreams : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        if (qEnvironmentVariableIsSet(kNoThreadVariable))
            std::exit(noThreadChild());
    }

private slots:
    void init();
    void cleanup();

    void streamedArchives_data();
    void streamedArchives();
    void pythonReadsStreamedArchives();
    void refusedArchives_data();
    void refusedArchives();

    void outputsAppearOnlyWhenWhole_data();
    void outputsAppearOnlyWhenWhole();
    void finalModes_data();
    void finalModes();
    void killedWriterLeavesNothing_data();
    void killedWriterLeavesNothing();
    void onlyMarkedTemporariesAreCleared();
    void recordedTemporaries_data();
    void recordedTemporaries();
    void lockedRecordHoldsUpNoRun_data();
    void lockedRecordHoldsUpNoRun();
    void permissionsThatCannotBeChanged_data();
    void permissionsThatCannotBeChanged();
    void failedReadLeavesNothing();
    void sourceChangedWhileRead_data();
    void sourceChangedWhileRead();
    void noThreadFailsTheFileAlone();
    void openRulesOfAListedFile_data();
    void openRulesOfAListedFile();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_settings; // the bookmark key, and the record of temporaries beside it
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestFileStreams::init()
{
    UserDefaults::resetForTesting(m_settings.filePath(QStringLiteral("settings.conf")));
    QFile::remove(FileStreams::temporaryRecordPath());
    FileStreams::setUnnamedFilesForTesting(true);
    FileStreams::setMarksForTesting(true);
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void TestFileStreams::cleanup()
{
    FileStreams::setUnnamedFilesForTesting(true);
    FileStreams::setMarksForTesting(true);
    FileStreams::setReadHookForTesting(nullptr);
}

// ---- formats ----

void TestFileStreams::streamedArchives_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<qsizetype>("size");
    // Empty, either side of a cipher block, either side of a buffer, and more than every buffer in flight.
    // The last two also go past the size from which "omlock" archives are decrypted on several threads;
    // the very last makes an "omlock" archive of exactly 16 MiB, whole rounds of pieces on up to 16 threads.
    const qsizetype sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, kChunk - 1, kChunk, kChunk + 1,
                               (2 * FileStreams::kChunksInFlight + 1) * kChunk + 3, (qsizetype(16) << 20) - 1};
    for (int method : {0, 1, 2})
        for (qsizetype size : sizes)
            QTest::addRow("%s %lld", qPrintable(extensionForMethod(method)), qlonglong(size)) << method << size;
}

void TestFileStreams::streamedArchives()
{
    QFETCH(int, method);
    QFETCH(qsizetype, size);
    const QByteArray source = pattern(size, int(size) + method);
    QVERIFY(writeFile(path("source"), source));
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const QString archivePath = path("source.") + extensionForMethod(method);
    quint64 derivations = ZVCommonCryptoInternals::derivationCount();
    QCOMPARE(int(encryptTo(method, path("source"), archivePath, blowfish, aes).outcome), int(StreamOutcome::Written));
    // One key derivation per AES archive (salt and IV drawn once; the check bytes share them).
    QCOMPARE(ZVCommonCryptoInternals::derivationCount() - derivations, quint64(method == Blowfish ? 0 : 1));
    const QByteArray archive = readFile(archivePath);

    // The bytes the whole-buffer formats give.
    int32_t code = -99;
    if (method == Blowfish) {
        QCOMPARE(archive, makeOmlock(source, blowfish)); // no salt: the same bytes exactly
    } else if (method == AES) {
        QCOMPARE(archive.size(), ZVCommonCrypto::encryptedSize(size) + 24);
        QCOMPARE(decryptDataOmlocx(archive, aes, &code), source);
    } else {
        QCOMPARE(decryptDataOmlocz(archive, aes, &code), source);
        // Laid out exactly as the whole-buffer writer lays out the same dictionary.
        const QVariant dictionary = KeyedArchive::unarchiveObjectWithData(archive);
        QCOMPARE(dictionary.toMap().value(kKeyData).toByteArray().size(), ZVCommonCrypto::encryptedSize(size));
        QCOMPARE(KeyedArchive::archivedDataWithRootObject(dictionary), archive);
    }
    QCOMPARE(code, method == Blowfish ? -99 : 0);

    // And read back in pieces, with another cipher object.
    ZVCrypto otherBlowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto otherAes(kPassword);
    derivations = ZVCommonCryptoInternals::derivationCount();
    const StreamResult restored = decryptTo(method, archivePath, path("restored"), otherBlowfish, otherAes);
    QCOMPARE(ZVCommonCryptoInternals::derivationCount() - derivations, quint64(method == Blowfish ? 0 : 1));
    QCOMPARE(int(restored.outcome), int(StreamOutcome::Written));
    QCOMPARE(restored.code, 0);
    QCOMPARE(readFile(path("restored")), source);
    QCOMPARE(folderContents(m_dir.path()), QStringList({"restored", "source", "source." + extensionForMethod(method)}));
}

void TestFileStreams::pythonReadsStreamedArchives()
{
    const qsizetype sizes[] = {0, 15, 16, kChunk + 1, (2 * FileStreams::kChunksInFlight + 1) * kChunk + 3};
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    for (qsizetype size : sizes) {
        const QString name = QStringLiteral("plain%1").arg(size);
        QVERIFY(writeFile(path(name), pattern(size, int(size))));
        for (int method : {0, 1, 2}) {
            const QString archive = path(name) + u'.' + extensionForMethod(method);
            QCOMPARE(int(encryptTo(method, path(name), archive, blowfish, aes).outcome), int(StreamOutcome::Written));
        }
    }
    QString output;
    if (!runCrosscheck({QStringLiteral("check"), m_dir.path(), kPassword}, &output)) {
        if (output.isEmpty())
            QSKIP("python3 with the cryptography package is not available");
        QFAIL(qPrintable(output));
    }
    QCOMPARE(output.count(QStringLiteral("OK ")), int(std::size(sizes)) * 3);
}

void TestFileStreams::refusedArchives_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("expectedCode"); // 0: any non-zero code

    ZVCrypto wrongBlowfish(kBlowfishIV, QStringLiteral("a wrong password"));
    ZVCommonCrypto wrongAes(QStringLiteral("a wrong password"));
    const QByteArray large = pattern(3 * kChunk + 7, 3);
    QTest::newRow("omlock, not whole blocks") << 0 << QByteArray(12, 'x') << int(kBlowfishFinalFailed);
    QTest::newRow("omlock, wrong password") << 0 << makeOmlock(pattern(1000, 1), wrongBlowfish)
                                            << int(kBlowfishFinalFailed);
    QTest::newRow("omlock, large, wrong password") << 0 << makeOmlock(pattern(12 << 20, 4), wrongBlowfish)
                                                   << int(kBlowfishFinalFailed);
    QTest::newRow("omlocx, 23 bytes") << 1 << QByteArray(23, 'x') << 0;
    QTest::newRow("omlocx, trailer only") << 1 << QByteArray(24, 'x') << 0;
    QTest::newRow("omlocx, not whole blocks") << 1 << QByteArray(24 + 17, 'x') << 0;
    QTest::newRow("omlocz, not an archive") << 2 << QByteArray("bplist00 but nothing else") << 1;
    QTest::newRow("omlocz, empty") << 2 << QByteArray() << 1;
    QTest::newRow("omlocz, wrong password") << 2 << makeOmlocz(pattern(100, 2), wrongAes) << 1;
    QTest::newRow("omlocz, large, wrong password") << 2 << makeOmlocz(large, wrongAes) << 1;
    QByteArray truncated = makeOmlocz(large, wrongAes);
    truncated.chop(40); // the trailer gone
    QTest::newRow("omlocz, truncated") << 2 << truncated << 1;
}

void TestFileStreams::refusedArchives()
{
    QFETCH(int, format);
    QFETCH(QByteArray, archive);
    QFETCH(int, expectedCode);
    QVERIFY(writeFile(path("archive"), archive));
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    qint64 written = -1;
    const StreamResult result = decryptTo(format, path("archive"), path("restored"), blowfish, aes, &written);
    QCOMPARE(int(result.outcome), int(StreamOutcome::CipherFailed));
    if (expectedCode != 0)
        QCOMPARE(result.code, expectedCode);
    else
        QVERIFY(result.code != 0);
    if (format == AESWithCheck)
        QCOMPARE(written, 0); // the password is tested first: not a byte of the data is decrypted
    QCOMPARE(folderContents(m_dir.path()), QStringList{"archive"});
}

// ---- outputs ----

void TestFileStreams::outputsAppearOnlyWhenWhole_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("marks"); // else the file system keeps no extended attributes
    QTest::newRow("unnamed file") << true << true;
    QTest::newRow("named temporary") << false << true;
    QTest::newRow("named temporary, no extended attributes") << false << false;
}

void TestFileStreams::outputsAppearOnlyWhenWhole()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, marks);
    FileStreams::setUnnamedFilesForTesting(unnamed);
    FileStreams::setMarksForTesting(marks);
    OutputFile out;
    QString reason;
    QVERIFY2(out.create(m_dir.path(), &reason), qPrintable(reason));
    QCOMPARE(out.isUnnamed(), unnamed); // the test folder's file system takes unnamed files
    QVERIFY(out.write(QByteArray("whole"), &reason));
    const QStringList during = folderContents(m_dir.path());
    if (unnamed) {
        QVERIFY(during.isEmpty());
    } else {
        QCOMPARE(during.size(), 1);
        QVERIFY(during.first().startsWith(FileStreams::kTemporaryPrefix));
        QCOMPARE(modeOf(path(during.first())), mode_t(0600)); // nobody else reads it while it is written
    }
    // Without replace, a name taken (a dangling link included) is left alone, and the output can still go
    // elsewhere.
    QVERIFY(writeFile(path("taken"), "old"));
    QVERIFY(QFile::link(path("nowhere"), path("dangling")));
    QCOMPARE(int(out.commit(QStringLiteral("taken"), false, 022, &reason)), int(CommitResult::Exists));
    QCOMPARE(int(out.commit(QStringLiteral("dangling"), false, 022, &reason)), int(CommitResult::Exists));
    QCOMPARE(readFile(path("taken")), QByteArray("old"));
    QCOMPARE(int(out.commit(QStringLiteral("free"), false, 022, &reason)), int(CommitResult::Written));
    QCOMPARE(readFile(path("free")), QByteArray("whole"));
    QCOMPARE(folderContents(m_dir.path()), QStringList({"dangling", "free", "taken"}));

    OutputFile second;
    QVERIFY(second.create(m_dir.path(), &reason));
    QVERIFY(second.write(QByteArray("new"), &reason));
    QCOMPARE(int(second.commit(QStringLiteral("taken"), true, 022, &reason)), int(CommitResult::Written));
    QCOMPARE(readFile(path("taken")), QByteArray("new"));

    OutputFile dropped;
    QVERIFY(dropped.create(m_dir.path(), &reason));
    QVERIFY(dropped.write(QByteArray("dropped"), &reason));
    dropped.discard();
    QCOMPARE(folderContents(m_dir.path()), QStringList({"dangling", "free", "taken"}));

    // A stop set before the output is put in place: it never appears.
    std::atomic<bool> stop{false};
    OutputFile stopped;
    stopped.setStopFlag(&stop);
    QVERIFY(stopped.create(m_dir.path(), &reason));
    QVERIFY(stopped.write(QByteArray("stopped"), &reason));
    stop = true;
    QVERIFY(!stopped.write(QByteArray("more"), &reason));
    QVERIFY(stopped.stopped());
    QCOMPARE(int(stopped.commit(QStringLiteral("late"), false, 022, &reason)), int(CommitResult::Stopped));
    QCOMPARE(folderContents(m_dir.path()), QStringList({"dangling", "free", "taken"}));

    // A folder that has gone: no output, and nothing made anywhere else.
    QVERIFY(!dropped.create(m_dir.filePath("gone"), &reason));
    QVERIFY(!reason.isEmpty());
    // A temporary that could carry no mark was recorded, and left the record when it was put in place,
    // discarded or abandoned; one that carries the mark is not recorded.
    QCOMPARE(out.isRecorded(), false);
    QCOMPARE(second.isRecorded(), false);
    QCOMPARE(recordLines(), QList<QByteArray>());
    QCOMPARE(QFileInfo::exists(FileStreams::temporaryRecordPath()), !marks);
}

void TestFileStreams::finalModes_data()
{
    QTest::addColumn<QString>("existing"); // what is at the final name: "", "file", "link"
    QTest::addColumn<int>("existingMode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");
    QTest::newRow("new file, umask 022") << "" << 0 << 022 << 0644;
    QTest::newRow("new file, umask 077") << "" << 0 << 077 << 0600;
    QTest::newRow("replaced file keeps its rights") << "file" << 0640 << 022 << 0640;
    QTest::newRow("set-user-ID and set-group-ID dropped") << "file" << 06755 << 022 << 0755;
    QTest::newRow("sticky bit dropped") << "file" << 01600 << 022 << 0600;
    // A symbolic link is replaced itself; the rights of what it points to are not taken.
    QTest::newRow("link to a private file") << "link" << 0600 << 022 << 0644;
}

void TestFileStreams::finalModes()
{
    QFETCH(QString, existing);
    QFETCH(int, existingMode);
    QFETCH(int, umask);
    QFETCH(int, expected);
    const QString target = path("target");
    if (existing == "file") {
        QVERIFY(writeFile(target, "old"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existingMode)), 0);
    } else if (existing == "link") {
        QVERIFY(writeFile(path("pointed-to"), "private"));
        QCOMPARE(::chmod(QFile::encodeName(path("pointed-to")).constData(), mode_t(existingMode)), 0);
        QVERIFY(QFile::link(path("pointed-to"), target));
    }
    for (bool unnamed : {true, false}) {
        FileStreams::setUnnamedFilesForTesting(unnamed);
        if (existing == "file")
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existingMode)), 0);
        OutputFile out;
        QString reason;
        QVERIFY(out.create(m_dir.path(), &reason));
        QVERIFY(out.write(QByteArray("contents"), &reason));
        QCOMPARE(int(out.commit(QStringLiteral("target"), true, mode_t(umask), &reason)), int(CommitResult::Written));
        QCOMPARE(modeOf(target), mode_t(expected));
        QCOMPARE(readFile(target), QByteArray("contents"));
        if (existing == "link") {
            QCOMPARE(readFile(path("pointed-to")), QByteArray("private"));
            QCOMPARE(modeOf(path("pointed-to")), mode_t(existingMode));
            QVERIFY(QFile::link(path("pointed-to"), target + "-next")); // for the second round
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::rename(target + "-next", target));
        }
    }
}

void TestFileStreams::killedWriterLeavesNothing_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed file") << true;
    QTest::newRow("named temporary") << false;
}

void TestFileStreams::killedWriterLeavesNothing()
{
    // A process killed in the middle of writing (as a decryption writes plaintext) leaves no file; where
    // only named temporaries can be made, it leaves one, which the next clean-up of the folder removes. A
    // temporary whose maker is alive, and one made on another machine (or before a restart), are kept.
    QFETCH(bool, unnamed);
    FileStreams::setUnnamedFilesForTesting(unnamed);
    int ready[2], hold[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(hold) == 0);
    auto writer = [&](bool killSelf) {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        OutputFile out;
        QString reason;
        if (!out.create(m_dir.path(), &reason) || !out.write(QByteArray(100000, 'p'), &reason))
            ::_exit(3);
        if (killSelf)
            ::raise(SIGKILL);
        char c = 0;
        (void)!::write(ready[1], "r", 1);
        (void)!::read(hold[0], &c, 1); // alive, its output open, until told
        ::raise(SIGKILL);
        ::_exit(4);
    };
    const pid_t killed = writer(true);
    int status = 0;
    QCOMPARE(::waitpid(killed, &status, 0), killed);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const pid_t alive = writer(false);
    char c = 0;
    QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
    QVERIFY(writeFile(path(".ombrelock-0123456789abcdef-abcdefghijkl"), "elsewhere"));

    const QStringList left = folderContents(m_dir.path());
    QCOMPARE(left.size(), unnamed ? 1 : 3);
    FileStreams::Folder folder;
    QVERIFY(folder.open(m_dir.path(), nullptr));
    QCOMPARE(FileStreams::removeStaleTemporaries(folder), unnamed ? 0 : 1);
    QCOMPARE(folderContents(m_dir.path()).size(), unnamed ? 1 : 2); // the live writer's is kept

    QCOMPARE(::write(hold[1], "g", 1), ssize_t(1));
    QCOMPARE(::waitpid(alive, &status, 0), alive);
    QCOMPARE(FileStreams::removeStaleTemporaries(folder), unnamed ? 0 : 1);
    QCOMPARE(folderContents(m_dir.path()), QStringList{".ombrelock-0123456789abcdef-abcdefghijkl"});
    for (int fd : {ready[0], ready[1], hold[0], hold[1]})
        ::close(fd);
}

void TestFileStreams::onlyMarkedTemporariesAreCleared()
{
    // Of the files named like this machine's temporaries, only the one that a killed writer left is removed:
    // not the user's own file of such a name, nor a copy of that very leftover that carries its attributes
    // (as cp -a makes), nor an output once it has its final name (which loses the mark). No output is put
    // under such a name.
    FileStreams::setUnnamedFilesForTesting(false);
    const pid_t child = ::fork();
    if (child == 0) {
        OutputFile out;
        QString reason;
        if (!out.create(m_dir.path(), &reason) || !out.write(QByteArray("left"), &reason))
            ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    const QStringList left = folderContents(m_dir.path());
    QCOMPARE(left.size(), 1);
    const QString leftover = left.first();
    QVERIFY(FileStreams::isTemporaryName(leftover));
    char mark[64];
    const ssize_t markSize = ::getxattr(QFile::encodeName(path(leftover)).constData(), FileStreams::kTemporaryMark,
                                        mark, sizeof mark);
    if (markSize < 0 && errno == ENOTSUP)
        QSKIP("this file system keeps no extended attributes");
    QCOMPARE(markSize, ssize_t(32));

    const QString stem = leftover.left(leftover.size() - 12);
    const QString users = stem + "userfile0001";
    const QString copied = stem + "copiedfile01";
    QVERIFY(writeFile(path(users), "mine"));
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), path(leftover), path(copied)}), 0);
    QCOMPARE(::getxattr(QFile::encodeName(path(copied)).constData(), FileStreams::kTemporaryMark, mark, sizeof mark),
             ssize_t(32));
    const QString renamed = stem + "renamedout01";
    {
        OutputFile out;
        QString reason;
        QVERIFY(out.create(m_dir.path(), &reason));
        QVERIFY(!out.isUnnamed());
        QVERIFY(out.write(QByteArray("output"), &reason));
        QCOMPARE(out.commit(QStringLiteral("output"), false, 022, &reason), CommitResult::Written);
        QVERIFY(QFile::rename(path(QStringLiteral("output")), path(renamed)));
    }
    {
        OutputFile out;
        QString reason;
        QVERIFY(out.create(m_dir.path(), &reason));
        QVERIFY(out.write(QByteArray("output"), &reason));
        QCOMPARE(out.commit(stem + "wouldbename1", false, 022, &reason), CommitResult::Failed);
    }

    FileStreams::Folder folder;
    QVERIFY(folder.open(m_dir.path(), nullptr));
    QCOMPARE(FileStreams::removeStaleTemporaries(folder), 1);
    QCOMPARE(folderContents(m_dir.path()), QStringList({copied, renamed, users}));
    QCOMPARE(readFile(path(users)), QByteArray("mine"));
    QCOMPARE(readFile(path(copied)), QByteArray("left"));
    QCOMPARE(readFile(path(renamed)), QByteArray("output"));
}

void TestFileStreams::recordedTemporaries_data()
{
    QTest::addColumn<QString>("situation"); // of the temporary a run left, when the clean-up comes
    QTest::addColumn<bool>("startUp");      // the clean-up of every folder at start-up, else a run's own
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("linesLeft");     // in the record

    QTest::newRow("killed run, next run into the folder") << "killed" << false << true << 0;
    QTest::newRow("killed run, start-up") << "killed" << true << true << 0;
    QTest::newRow("maker still writing") << "alive" << false << false << 1;
    QTest::newRow("another file under its name since") << "replaced" << true << false << 0;
    QTest::newRow("gone since") << "gone" << false << false << 0;
    QTest::newRow("recorded on another machine") << "otherMachine" << true << false << 1;
    QTest::newRow("record writable by others") << "openRecord" << true << false << 1;
    QTest::newRow("record with a second name (hard link)") << "linkedRecord" << true << false << 1;
    QTest::newRow("its folder not there at start-up") << "folderElsewhere" << true << false << 1;
}

void TestFileStreams::recordedTemporaries()
{
    // Where a temporary can carry no mark (no extended attributes: SMB, NFS, FAT, FUSE), it is recorded
    // before it holds a byte, and what a killed run left is removed by the next run into the folder or at
    // start-up: only the very file recorded, once its maker has ended, and only on the word of a record
    // that nobody else can write.
    QFETCH(QString, situation);
    QFETCH(bool, startUp);
    QFETCH(bool, removed);
    QFETCH(int, linesLeft);
    FileStreams::setUnnamedFilesForTesting(false);
    FileStreams::setMarksForTesting(false);
    const QString dest = path("dest");
    QVERIFY(QDir().mkpath(dest));
    int ready[2], hold[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(hold) == 0);
    ChildGuard guard;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        OutputFile out;
        QString reason;
        char c = 0;
        if (!out.create(dest, &reason) || ::write(ready[1], "c", 1) != 1 || ::read(hold[0], &c, 1) != 1
            || !out.write(QByteArray(100000, 'p'), &reason))
            ::_exit(3);
        if (situation == "alive" && (::write(ready[1], "w", 1) != 1 || ::read(hold[0], &c, 1) != 1))
            ::_exit(4);
        ::raise(SIGKILL);
        ::_exit(5);
    }
    guard.pid = child;
    guard.descriptors = {ready[0], hold[1]};
    ::close(ready[1]); // a child that ends early ends the parent's reads
    ::close(hold[0]);
    char c = 0;
    QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
    // Recorded while it is still empty: its folder, name, device and inode.
    const QStringList made = folderContents(dest);
    QCOMPARE(made.size(), 1);
    const QString leftover = dest + u'/' + made.first();
    QCOMPARE(QFileInfo(leftover).size(), qint64(0));
    QCOMPARE(modeOf(FileStreams::temporaryRecordPath()), mode_t(0600));
    QCOMPARE(recordLines().size(), 1);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(leftover).constData(), &st), 0);
    const QList<QByteArray> fields = recordLines().first().split(' ');
    QCOMPARE(fields.size(), 9);
    QCOMPARE(QByteArray::fromHex(fields[4]), QFile::encodeName(dest));
    QCOMPARE(QByteArray::fromHex(fields[5]), QFile::encodeName(made.first()));
    QCOMPARE(fields[6].toULongLong(), quint64(st.st_dev));
    QCOMPARE(fields[7].toULongLong(), quint64(st.st_ino));

    QCOMPARE(::write(hold[1], "g", 1), ssize_t(1));
    int status = 0;
    if (situation == "alive") {
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
    } else {
        QCOMPARE(::waitpid(child, &status, 0), child);
        guard.pid = 0;
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    QCOMPARE(QFileInfo(leftover).size(), qint64(100000));
    // A file of the user's own with a temporary's name, and never recorded, is never touched.
    const QString users = made.first().left(made.first().size() - 12) + QStringLiteral("userfile0001");
    QVERIFY(writeFile(dest + u'/' + users, "mine"));

    QString expectedAt = leftover; // where the leftover is when it is kept
    if (situation == "replaced") {
        QVERIFY(writeFile(path("other"), "other"));
        QVERIFY(::rename(QFile::encodeName(path("other")).constData(), QFile::encodeName(leftover).constData()) == 0);
    } else if (situation == "gone") {
        QVERIFY(QFile::remove(leftover));
        expectedAt.clear();
    } else if (situation == "linkedRecord") {
        // The user's own file, linked as the record: never written through, so never emptied.
        QVERIFY(::link(QFile::encodeName(FileStreams::temporaryRecordPath()).constData(),
                       QFile::encodeName(path("notes.txt")).constData()) == 0);
    } else if (situation == "otherMachine" || situation == "openRecord") {
        QByteArray line = recordLines().first();
        if (situation == "otherMachine") {
            if (line.startsWith("- "))
                QSKIP("this machine has no machine id");
            line = QByteArray(32, 'f') + line.mid(line.indexOf(' '));
        }
        QVERIFY(writeFile(FileStreams::temporaryRecordPath(), line + '\n'));
        if (situation == "openRecord")
            QCOMPARE(::chmod(QFile::encodeName(FileStreams::temporaryRecordPath()).constData(), 0622), 0);
    } else if (situation == "folderElsewhere") {
        // As a share that is not mounted: another (empty) folder at the path.
        QVERIFY(QDir().rename(dest, path("moved")));
        QVERIFY(QDir().mkpath(dest));
        expectedAt = path("moved") + u'/' + made.first();
    }

    FileStreams::Folder folder;
    QVERIFY(folder.open(dest, nullptr));
    QCOMPARE(startUp ? FileStreams::removeRecordedTemporaries() : FileStreams::removeStaleTemporaries(folder),
             removed ? 1 : 0);
    if (removed || expectedAt.isEmpty())
        QVERIFY(!QFileInfo::exists(leftover));
    else
        QVERIFY(QFileInfo::exists(expectedAt));
    QCOMPARE(recordLines().size(), linesLeft);
    QCOMPARE(readFile(QFileInfo(expectedAt.isEmpty() ? leftover : expectedAt).absolutePath() + u'/' + users),
             QByteArray("mine"));
    if (situation == "replaced")
        QCOMPARE(readFile(leftover), QByteArray("other"));
    if (situation == "linkedRecord")
        QCOMPARE(readFile(path("notes.txt")).size(), recordLines().first().size() + 1);

    if (situation == "alive") {
        // Once its maker has ended, the next clean-up takes it.
        QCOMPARE(::write(hold[1], "g", 1), ssize_t(1));
        QCOMPARE(::waitpid(child, &status, 0), child);
        guard.pid = 0;
        QCOMPARE(FileStreams::removeStaleTemporaries(folder), 1);
        QVERIFY(!QFileInfo::exists(leftover));
        QCOMPARE(recordLines().size(), 0);
    }
}

void TestFileStreams::lockedRecordHoldsUpNoRun_data()
{
    QTest::addColumn<bool>("marks");
    QTest::addColumn<int>("waitMilliseconds");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("marked: no record needed") << true << 600000 << false;
    QTest::newRow("unmarked: a short wait, then unrecorded") << false << 200 << false;
    QTest::newRow("unmarked, stopped while it waits") << false << 600000 << true;
}

void TestFileStreams::lockedRecordHoldsUpNoRun()
{
    // Another program holds the record locked (a stopped instance, a slow network home). A run's clean-up
    // and its outputs do not wait for it where no record is needed; an output that would be recorded waits a
    // while at most, or not at all once the run is stopped, and is then made unrecorded. No case waits for
    // the other program to let go: it never does here.
    QFETCH(bool, marks);
    QFETCH(int, waitMilliseconds);
    QFETCH(bool, stopped);
    FileStreams::setUnnamedFilesForTesting(false);
    FileStreams::setMarksForTesting(marks);
    TemporaryRecord::setLockWaitForTesting(waitMilliseconds);
    QVERIFY(writeFile(FileStreams::temporaryRecordPath(), QByteArray()));
    QVERIFY(::chmod(QFile::encodeName(FileStreams::temporaryRecordPath()).constData(), 0600) == 0);
    const int held = ::open(QFile::encodeName(FileStreams::temporaryRecordPath()).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

    std::atomic<bool> stop{stopped};
    auto work = std::async(std::launch::async, [&] {
        FileStreams::Folder folder;
        QString reason;
        OutputFile out;
        out.setStopFlag(&stop);
        const bool made = folder.open(m_dir.path(), &reason) && FileStreams::removeStaleTemporaries(folder) == 0
            && out.create(m_dir.path(), &reason) && !out.isRecorded();
        if (stopped)
            return made;
        return made && out.write(QByteArray("contents"), &reason)
            && out.commit(QStringLiteral("out"), false, 022, &reason) == CommitResult::Written;
    });
    // A hang shows as a wait that does not end (the lock is then let go, so that the test itself ends).
    const bool ended = work.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(held);
    TemporaryRecord::setLockWaitForTesting(2000);
    QVERIFY(ended);
    QVERIFY(work.get());
    QCOMPARE(folderContents(m_dir.path()), stopped ? QStringList() : QStringList{QStringLiteral("out")});
}

void TestFileStreams::permissionsThatCannotBeChanged_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("written");
    QTest::newRow("ENOSYS") << ENOSYS << true;
    QTest::newRow("ENOTSUP") << ENOTSUP << true;
    QTest::newRow("EPERM") << EPERM << true;
    QTest::newRow("EIO is still a failure") << EIO << false;
}

void TestFileStreams::permissionsThatCannotBeChanged()
{
    // On a file system that keeps no permissions (FUSE FAT, some SMB mounts), fchmod() of the new output
    // fails: the output, a new file of this user readable by its owner alone, is put in place all the same,
    // as a new name and over an existing file. Another error still fails it, leaving nothing behind.
    QFETCH(int, error);
    QFETCH(bool, written);
    QVERIFY(writeFile(path("existing"), "old"));
    const pid_t child = ::fork();
    if (child == 0) {
        if (!refuseChmod(error))
            ::_exit(9);
        int placed = 0;
        for (bool unnamed : {false, true}) {
            FileStreams::setUnnamedFilesForTesting(unnamed);
            for (bool replace : {false, true}) {
                OutputFile out;
                QString reason;
                const QString name = replace ? QStringLiteral("existing") : QStringLiteral("new%1").arg(int(unnamed));
                if (!out.create(m_dir.path(), &reason) || !out.write(QByteArray("contents"), &reason))
                    ::_exit(8);
                const CommitResult result = out.commit(name, replace, 022, &reason);
                if (result == CommitResult::Written)
                    ++placed;
                else if (result != CommitResult::Failed || reason != QString::fromLocal8Bit(std::strerror(error)))
                    ::_exit(7);
            }
        }
        ::_exit(placed);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 9)
        QSKIP("no seccomp filter can be set here");
    QCOMPARE(WEXITSTATUS(status), written ? 4 : 0);
    QCOMPARE(folderContents(m_dir.path()),
             written ? QStringList({"existing", "new0", "new1"}) : QStringList({"existing"}));
    QCOMPARE(readFile(path("existing")), written ? QByteArray("contents") : QByteArray("old"));
}

void TestFileStreams::failedReadLeavesNothing()
{
    // A source that is shorter than when it was opened fails the archive; nothing is put in place.
    const QByteArray source = pattern(3 * kChunk, 9);
    QVERIFY(writeFile(path("source"), source));
    InputFile in;
    QString reason;
    QVERIFY(in.open(path("source"), &reason));
    QVERIFY(QFile::resize(path("source"), kChunk));
    ZVCommonCrypto aes(kPassword);
    for (bool unnamed : {true, false}) {
        FileStreams::setUnnamedFilesForTesting(unnamed);
        OutputFile out;
        QVERIFY(out.create(m_dir.path(), &reason));
        const StreamResult result = encryptFile(AESWithCheck, in, out, nullptr, &aes, nullptr);
        QCOMPARE(int(result.outcome), int(StreamOutcome::ReadFailed));
        out.discard();
        QCOMPARE(folderContents(m_dir.path()), QStringList{"source"});
    }
    // Neither a pipe nor a folder opens as a source.
    QVERIFY(!in.open(m_dir.path(), &reason));
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    InputFile fifo;
    QVERIFY(!fifo.open(path("fifo"), &reason));
}

void TestFileStreams::sourceChangedWhileRead_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("grown"); // else rewritten in place, its size kept

    QTest::newRow("omlock, several pieces, rewritten") << int(Blowfish) << 3 * kChunk << false;
    QTest::newRow("omlocx, several pieces, rewritten") << int(AES) << 3 * kChunk << false;
    QTest::newRow("omlocz, several pieces, rewritten") << int(AESWithCheck) << 3 * kChunk << false;
    QTest::newRow("omlocz, one piece, rewritten") << int(AESWithCheck) << qsizetype(1000) << false;
    QTest::newRow("omlock, several pieces, grown") << int(Blowfish) << 3 * kChunk << true;
}

void TestFileStreams::sourceChangedWhileRead()
{
    // A source written to after its first piece was read: what was read of it may be partly old, partly new,
    // so it has no archive; the file fails as unreadable, with the reason.
    QFETCH(int, method);
    QFETCH(qsizetype, size);
    QFETCH(bool, grown);
    const QString source = path("source");
    QVERIFY(writeFile(source, pattern(size, 1)));
    // Modified an hour ago: a rewrite that follows at once cannot leave the same time (file times may be as
    // coarse as the kernel's clock tick).
    QFile modified(source);
    QVERIFY(modified.open(QIODevice::ReadWrite)
            && modified.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    modified.close();
    FileStreams::setReadHookForTesting([&](qint64 offset, qsizetype) {
        if (offset != 0)
            return;
        QFile f(source);
        if (f.open(QIODevice::ReadWrite))
            f.write(pattern(grown ? size + 1 : size, 2));
    });
    ZVCrypto blowfish(kBlowfishIV, kPassword);
    ZVCommonCrypto aes(kPassword);
    const StreamResult result = encryptTo(method, source, path("archive"), blowfish, aes);
    QCOMPARE(int(result.outcome), int(StreamOutcome::ReadFailed));
    QCOMPARE(result.reason, QStringLiteral("changed while it was being encrypted"));
    QCOMPARE(folderContents(m_dir.path()), QStringList{"source"});

    // Left alone, the same file makes its archive.
    FileStreams::setReadHookForTesting(nullptr);
    QCOMPARE(int(encryptTo(method, source, path("archive"), blowfish, aes).outcome), int(StreamOutcome::Written));
}

void TestFileStreams::noThreadFailsTheFileAlone()
{
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    QSKIP("the address sanitizer reserves more address space than the limit leaves");
#endif
    // A process whose address space has no room left for a thread's stack: the file that needed the thread
    // fails with a reason, and the process goes on (an escaping exception would end it). The work is done by
    // a fresh copy of this program, whose threads have left no stacks behind to be used again.
    QVERIFY(writeFile(path("source"), pattern(3 * kChunk, 4)));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kNoThreadVariable), m_dir.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, "the process ended with a signal");
    QCOMPARE(child.exitCode(), 0);
}

void TestFileStreams::openRulesOfAListedFile_data()
{
    // A file reached through the linked folder "link" (to "real"), or directly in "real".
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QStringList>("linkedFolders"); // {"*"}: no rule on folders
    QTest::addColumn<bool>("expectOther");           // the file must be another one than it is
    QTest::addColumn<QString>("reason");             // empty: it opens ("%1": the linked folder)

    QTest::newRow("no link, no folder allowed") << false << QStringList() << false << QString();
    QTest::newRow("a linked folder that was recorded") << true << QStringList{"link"} << false << QString();
    QTest::newRow("a linked folder that was not")
        << true << QStringList() << false << "a symbolic link now stands in place of the folder %1";
    QTest::newRow("another linked folder was recorded")
        << true << QStringList{"real"} << false << "a symbolic link now stands in place of the folder %1";
    QTest::newRow("any folder, the very file") << true << QStringList{"*"} << false << QString();
    QTest::newRow("any folder, another file") << true << QStringList{"*"} << true
        << "another file now stands in its place";
}

void TestFileStreams::openRulesOfAListedFile()
{
    QFETCH(bool, throughLink);
    QFETCH(QStringList, linkedFolders);
    QFETCH(bool, expectOther);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(path("real")) && QFile::link(path("real"), path("link")));
    QVERIFY(writeFile(path("real/file"), "listed") && writeFile(path("other"), "other"));
    QStringList allowed;
    for (const QString &folder : linkedFolders)
        allowed << path(folder);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path(expectOther ? "other" : "real/file")).constData(), &st), 0);
    const PosixFiles::Identity identity{quint64(st.st_dev), quint64(st.st_ino), std::nullopt};
    FileStreams::OpenRules rules;
    rules.followLink = false;
    if (linkedFolders != QStringList{"*"})
        rules.linkedFolders = &allowed;
    else
        rules.expected = &identity;
    InputFile in;
    QString why;
    const bool opened = in.open(path(throughLink ? "link/file" : "real/file"), &why, rules);
    QCOMPARE(opened, reason.isEmpty());
    if (!opened) {
        QCOMPARE(why, reason.arg(path("link")));
        return;
    }
    char read[6];
    QVERIFY(in.readAt(0, read, 6, &why));
    QCOMPARE(QByteArray(read, 6), QByteArray("listed"));
}

QTEST_GUILESS_MAIN(TestFileStreams)
#include "test_filestreams.moc"
