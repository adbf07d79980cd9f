// The application as a desktop installs it: `cmake --install` into a temporary prefix outside PATH (its path
// holds a space), then the desktop entry is validated and names the installed program, GLib's desktop lists
// it for the file types, the file types are compiled with update-mime-database and recognised from that
// prefix alone, the user guide is a PDF with pages, and the program finds it through the data folders. Every
// installed file is listed in install_manifest.txt, and what the build could not deliver (a prefix holding %,
// an update address the checker will not open) is refused.
#include <QtTest>

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "app/AppResources.h"
#include "platform/Document.h"

namespace {

QTemporaryDir *g_prefix = nullptr;
QStringList g_manifest; // install_manifest.txt after installing into g_prefix

QString prefixPath(const QString &relative)
{
    return g_prefix->filePath(relative);
}

struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The types that the shared-mime-info file declares, in order.
QStringList declaredMimeTypes(const QString &file)
{
    QFile xml(file);
    if (!xml.open(QIODevice::ReadOnly))
        return {};
    QStringList types;
    QXmlStreamReader reader(&xml);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("mime-type"))
            types.append(reader.attributes().value(QLatin1String("type")).toString());
        if (!reader.isStartElement())
            reader.readNext();
    }
    return types;
}

Run install(const QString &prefix)
{
    return run(QStringLiteral(OMBRELOCK_CMAKE_COMMAND),
               {QStringLiteral("--install"), QStringLiteral(OMBRELOCK_BUILD_DIR), QStringLiteral("--prefix"), prefix});
}

// Every file of the prefix, as absolute paths.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// The keys of a desktop entry's group, as written.
QHash<QString, QString> desktopEntryKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QHash<QString, QString> keys;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return keys;
}

// The arguments of an Exec value as the desktop entry format reads them: first the escapes of a
// string value (backslash and s, n, t, r or backslash), then words split at spaces, a double-quoted word
// with its escapes (backslash and a quote, backquote, dollar or backslash), and %% for a literal %. Empty
// on a malformed value.
QStringList execArguments(const QString &value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const QChar next = value[++i];
        const QHash<QChar, QChar> escapes{{u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}};
        if (!escapes.contains(next))
            return {};
        unescaped += escapes.value(next);
    }
    QStringList arguments;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == QLatin1Char(' ')) {
            if (inWord)
                arguments.append(word);
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= unescaped.size())
                    return {};
                if (unescaped[i] == QLatin1Char('"'))
                    break;
                if (unescaped[i] == QLatin1Char('\\')) {
                    if (i + 1 >= unescaped.size() || !QStringLiteral("\"`$\\").contains(unescaped[i + 1]))
                        return {};
                    ++i;
                }
                word += unescaped[i];
            }
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        arguments.append(word);
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

} // namespace

class TestShellDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryIsValid();
    void desktopEntryNamesTheInstalledProgram_data();
    void desktopEntryNamesTheInstalledProgram();
    void desktopListsTheProgramForTheFileTypes_data();
    void desktopListsTheProgramForTheFileTypes();
    void fileTypesAreRecognised_data();
    void fileTypesAreRecognised();
    void userGuideIsAPdfWithPages();
    void userGuideFoundThroughDataFolders();
    void installedProgramRuns();
    void prefixWithPercentIsRefusedWhenInstalling();
    void configureRefuses_data();
    void configureRefuses();
};

void TestShellDesktop::initTestCase()
{
    QVERIFY(g_prefix->isValid());
    const Run installed = install(g_prefix->path());
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    QFile manifest(QStringLiteral(OMBRELOCK_BUILD_DIR "/install_manifest.txt"));
    QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    g_manifest = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestShellDesktop::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "bin/ombrelock";
    QTest::newRow("desktop entry") << "share/applications/ombrelock.desktop";
    QTest::newRow("file types") << "share/mime/packages/ombrelock.xml";
    QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/ombrelock.svg";
    QTest::newRow("document icon") << "share/icons/hicolor/scalable/mimetypes/application-x-ombrelock.svg";
    QTest::newRow("user guide") << "share/ombrelock/Ombrelock User Guide.pdf";
}

void TestShellDesktop::installedFiles()
{
    QFETCH(QString, path);
    const QFileInfo info(prefixPath(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    QVERIFY(info.size() > 0);
    // Removing the files that the manifest lists removes the install (the desktop's caches aside).
    QVERIFY2(g_manifest.contains(info.absoluteFilePath()), qPrintable(g_manifest.join(QLatin1Char('\n'))));
}

void TestShellDesktop::desktopEntryIsValid()
{
    const QString entry = prefixPath(QStringLiteral("share/applications/ombrelock.desktop"));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
    const Run validation = run(validator, {entry});
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    QVERIFY2(!validation.output.contains(QLatin1String("error")) && !validation.output.contains(QLatin1String("warning")),
             qPrintable(validation.output));

    // It starts the installed program with the files it is given, and claims exactly the declared types.
    const QHash<QString, QString> keys = desktopEntryKeys(entry);
    QCOMPARE(execArguments(keys.value(QStringLiteral("Exec"))),
             (QStringList{QFileInfo(prefixPath(QStringLiteral("bin/ombrelock"))).absoluteFilePath(), QStringLiteral("%F")}));
    QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("ombrelock"));
    const QStringList claimed = keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QCOMPARE(claimed, declaredMimeTypes(prefixPath(QStringLiteral("share/mime/packages/ombrelock.xml"))));
}

// Any prefix: the installed entry's Exec names the program installed with it, quoted as the desktop entry format
// asks where the path holds characters a shell would read, and still passes the validator.
void TestShellDesktop::desktopEntryNamesTheInstalledProgram_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "plain";
    QTest::newRow("space") << "my programs";
    // (No backslash: CMake's own install cannot make such a folder. No %: see below.)
    QTest::newRow("shell characters") << "a$HOME`x` \"q\" (b)&c;d";
}

void TestShellDesktop::desktopEntryNamesTheInstalledProgram()
{
    QFETCH(QString, folder);
    QTemporaryDir base;
    const QString prefix = base.filePath(folder);
    const Run installed = install(prefix);
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    const QString entry = prefix + QStringLiteral("/share/applications/ombrelock.desktop");
    const QStringList arguments = execArguments(desktopEntryKeys(entry).value(QStringLiteral("Exec")));
    QCOMPARE(arguments, (QStringList{prefix + QStringLiteral("/bin/ombrelock"), QStringLiteral("%F")}));
    QVERIFY(QFileInfo(arguments.constFirst()).isExecutable());
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
    const Run validation = run(validator, {entry});
    QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(validation.output));
}

// A file manager built on GLib lists the application for each file type from a prefix outside PATH, with
// only the prefix's share folder among the data folders (as the README tells such an install to do).
void TestShellDesktop::desktopListsTheProgramForTheFileTypes_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("document") << "application/x-ombrelock";
    QTest::newRow("Blowfish archive") << "application/x-omlock";
    QTest::newRow("AES archive") << "application/x-omlocx";
    QTest::newRow("AES archive with check") << "application/x-omlocz";
}

void TestShellDesktop::desktopListsTheProgramForTheFileTypes()
{
    QFETCH(QString, mimeType);
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("gio is not installed (libglib2.0-bin)");
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), prefixPath(QStringLiteral("share")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("config-dirs")));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const Run listed = run(gio, {QStringLiteral("mime"), mimeType}, environment);
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.output.contains(QLatin1String("Registered applications:\n\tombrelock.desktop")),
             qPrintable(listed.output));
}

void TestShellDesktop::fileTypesAreRecognised_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("documentType");
    QTest::newRow("document") << "work.ombrelock" << "application/x-ombrelock" << Document::DocumentTypeName;
    QTest::newRow("Blowfish archive") << "photo.jpg.omlock" << "application/x-omlock" << Document::ArchiveBlowfishTypeName;
    QTest::newRow("AES archive") << "report.pdf.omlocx" << "application/x-omlocx" << Document::ArchiveAESTypeName;
    QTest::newRow("AES archive with check") << "notes.txt.omlocz" << "application/x-omlocz" << Document::ArchiveAESCHKTypeName;
    QTest::newRow("upper-case extension") << "OLD.OMLOCX" << "application/x-omlocx" << Document::ArchiveAESTypeName;
}

void TestShellDesktop::fileTypesAreRecognised()
{
    QFETCH(QString, fileName);
    QFETCH(QString, mimeType);
    QFETCH(QString, documentType);
    const QString updater = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (updater.isEmpty())
        QSKIP("update-mime-database is not installed (shared-mime-info)");
    // Installing refreshed the cache already; compiling the installed file again must work too.
    const Run update = run(updater, {prefixPath(QStringLiteral("share/mime"))});
    QVERIFY2(update.exitCode == 0, qPrintable(update.output));
    QVERIFY(QFileInfo::exists(prefixPath(QStringLiteral("share/mime/mime.cache"))));

    QTemporaryDir samples;
    const QString path = samples.filePath(fileName);
    QFile sample(path);
    QVERIFY(sample.open(QIODevice::WriteOnly));
    sample.write(QByteArray(64, '\x5a'));
    sample.close();
    // The data folders are the temporary prefix alone (see main()): only the installed file can know it.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QCOMPARE(type.name(), mimeType);
    QVERIFY(!type.comment().isEmpty());
    // The application takes what the file manager hands it by the same extension.
    QCOMPARE(Document::typeForFileName(path), documentType);
}

void TestShellDesktop::userGuideIsAPdfWithPages()
{
    const QString guide = prefixPath(QStringLiteral("share/ombrelock/Ombrelock User Guide.pdf"));
    QFile file(guide);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(5), QByteArray("%PDF-"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdfinfo.isEmpty())
        QSKIP("pdfinfo is not installed (poppler-utils)");
    const Run info = run(pdfinfo, {guide});
    QVERIFY2(info.exitCode == 0, qPrintable(info.output));
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info.output);
    QVERIFY2(pages.hasMatch(), qPrintable(info.output));
    QVERIFY(pages.captured(1).toInt() >= 2);
    QVERIFY(info.output.contains(QStringLiteral("Ombrelock User Guide")));
    // It says what the user needs: the lines the user guide is for.
    const Run text = run(QStandardPaths::findExecutable(QStringLiteral("pdftotext")), {guide, QStringLiteral("-")});
    if (text.exitCode == 0) {
        // Compatibility form: the typeset ligatures ("fi") become letters again.
        const QString plain = text.output.normalized(QString::NormalizationForm_KC);
        for (const char *topic : {"Encrypting files", "Decrypting archives", "Documents", "Autorun", "Archive formats",
                                  ".omlock", ".omlocx", ".omlocz"})
            QVERIFY2(plain.contains(QLatin1String(topic)), topic);
    }
}

void TestShellDesktop::userGuideFoundThroughDataFolders()
{
    QCOMPARE(AppResources::pathForResource(QStringLiteral("Ombrelock User Guide"), QStringLiteral("pdf")),
             QFileInfo(prefixPath(QStringLiteral("share/ombrelock/Ombrelock User Guide.pdf"))).absoluteFilePath());
    QVERIFY(AppResources::pathForResource(QStringLiteral("Nothing Here"), QStringLiteral("pdf")).isNull());
    QVERIFY(AppResources::pathForResource(QStringLiteral("../applications/ombrelock"), QStringLiteral("desktop")).isNull());
}

void TestShellDesktop::installedProgramRuns()
{
    const Run version = run(prefixPath(QStringLiteral("bin/ombrelock")), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.output.contains(QStringLiteral(OMBRELOCK_VERSION_TEXT)), qPrintable(version.output));
}

// The entry format writes a % of the path as %%, which GLib does not undo when it looks for the program: the
// entry would be dropped. Such a prefix is refused before anything is installed.
void TestShellDesktop::prefixWithPercentIsRefusedWhenInstalling()
{
    QTemporaryDir base;
    const QString prefix = base.filePath(QStringLiteral("100% sure"));
    const Run installed = install(prefix);
    QVERIFY2(installed.exitCode != 0, qPrintable(installed.output));
    QVERIFY2(installed.output.contains(QStringLiteral("holds a %")), qPrintable(installed.output));
    QCOMPARE(filesUnder(prefix), QStringList());
}

// What the build could not deliver is refused when it is configured, with a message that says why.
void TestShellDesktop::configureRefuses_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("message");
    QTest::newRow("prefix holding %") << "-DCMAKE_INSTALL_PREFIX=/opt/100%/ombrelock" << "holds a %";
    QTest::newRow("update address the checker will not open")
        << "-DOMBRELOCK_UPDATE_URL2=ftp://mirror2.example.com/mac/ombrelock.plist"
        << "OMBRELOCK_UPDATE_URL2 is \"ftp://mirror2.example.com/mac/ombrelock.plist\"";
    QTest::newRow("update address without a host") << "-DOMBRELOCK_UPDATE_URL1=https:///mac/ombrelock.plist"
                                                    << "OMBRELOCK_UPDATE_URL1 is";
}

void TestShellDesktop::configureRefuses()
{
    QFETCH(QString, setting);
    QFETCH(QString, message);
    QTemporaryDir build;
    const Run configured = run(QStringLiteral(OMBRELOCK_CMAKE_COMMAND),
                               {QStringLiteral("-S"), QStringLiteral(OMBRELOCK_SOURCE_DIR), QStringLiteral("-B"),
                                build.path(), QStringLiteral("-DOMBRELOCK_BUILD_TESTS=OFF"),
                                QStringLiteral("-DOMBRELOCK_BUILD_BENCH=OFF"), setting});
    QVERIFY2(configured.exitCode > 0, qPrintable(configured.output));
    // CMake wraps the message's lines.
    const QString output = configured.output.simplified();
    QVERIFY2(output.contains(message), qPrintable(configured.output));
}

int main(int argc, char *argv[])
{
    // Outside PATH, and with a space that the desktop entry must quote.
    QTemporaryDir prefix(QDir::tempPath() + QStringLiteral("/ombrelock prefix-XXXXXX"));
    g_prefix = &prefix;
    // The desktop's data folders are the installed prefix's, and nothing of the user's.
    qputenv("XDG_DATA_DIRS", prefix.filePath(QStringLiteral("share")).toUtf8());
    qputenv("XDG_DATA_HOME", prefix.filePath(QStringLiteral("user-data")).toUtf8());
    QApplication app(argc, argv);
    TestShellDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shell_desktop.moc"
