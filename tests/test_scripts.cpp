// The README's commands (scripts/run.sh, scripts/test.sh, scripts/screenshots.sh), run from a copy of the
// scripts against stand-ins for cmake, ctest and the X server that record what they are asked: the normal
// build folder is configured alike by every script whatever ran before, ctest fails when it finds no test,
// and run.sh starts the program in the caller's folder with the arguments as given.
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

void writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// The options the project declares, and CTest's own.
QStringList declaredOptions()
{
    QFile file(QStringLiteral(OMBRELOCK_SOURCE_DIR "/CMakeLists.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList options{QStringLiteral("BUILD_TESTING"), QStringLiteral("CMAKE_BUILD_TYPE")};
    const QString text = QString::fromUtf8(file.readAll());
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\\boption\\((\\w+)")).globalMatch(text);
    while (it.hasNext())
        options.append(it.next().captured(1));
    return options;
}

// One recorded command: its name and arguments.
using Command = QStringList;

} // namespace

class TestScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void runStartsTheProgramInTheCallersFolder();
    void everyScriptConfiguresTheNormalBuildAlike();
    void testsFailWhenNoTestIsFound();

private:
    int runScript(const QString &script, const QStringList &arguments, const QString &folder);
    QList<Command> recorded() const;
    // The -D values that the script's configure commands give the folder (relative to the copy's root).
    QHash<QString, QString> configuredValues(const QString &folder) const;

    QTemporaryDir m_root;
    QString m_log;
    QString m_programLog;
};

void TestScripts::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir root(m_root.path());
    QVERIFY(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("bin"))
            && root.mkpath(QStringLiteral("papers")));
    for (const char *name : {"run.sh", "test.sh", "screenshots.sh"}) {
        const QString source = QStringLiteral(OMBRELOCK_SOURCE_DIR "/scripts/") + QLatin1String(name);
        QVERIFY2(QFile::copy(source, root.filePath(QStringLiteral("scripts/")) + QLatin1String(name)), name);
    }
    // Nothing is installed.
    writeExecutable(root.filePath(QStringLiteral("scripts/install-deps.sh")), "#!/bin/sh\nexit 0\n");

    m_log = root.filePath(QStringLiteral("commands.log"));
    m_programLog = root.filePath(QStringLiteral("program.log"));
    // Each stand-in writes one line per call: its name and its arguments, separated by tabs. `cmake --build`
    // leaves a program that records its folder and arguments, and a sample-document writer.
    const QByteArray record = "printf '%s' \"$(basename \"$0\")\" >>\"$STUB_LOG\"; printf '\\t%s' \"$@\" >>\"$STUB_LOG\"; "
                              "printf '\\n' >>\"$STUB_LOG\"\n";
    writeExecutable(root.filePath(QStringLiteral("bin/cmake")),
                    "#!/bin/bash\n" + record
                        + "if [ \"$1\" = --build ]; then\n"
                          "  mkdir -p \"$2/src\" \"$2/tests\"\n"
                          "  printf '#!/bin/bash\\n{ echo \"$PWD\"; printf \"%%s\\\\n\" \"$@\"; } >\"$STUB_PROGRAM_LOG\"\\n' "
                          ">\"$2/src/ombrelock\"\n"
                          "  printf '#!/bin/sh\\necho sample.ombrelock\\n' >\"$2/tests/window_sample_document\"\n"
                          "  chmod +x \"$2/src/ombrelock\" \"$2/tests/window_sample_document\"\n"
                          "fi\n");
    writeExecutable(root.filePath(QStringLiteral("bin/ctest")), "#!/bin/bash\n" + record);
    writeExecutable(root.filePath(QStringLiteral("bin/xvfb-run")), "#!/bin/bash\n" + record);
}

void TestScripts::init()
{
    QFile::remove(m_log);
    QFile::remove(m_programLog);
}

int TestScripts::runScript(const QString &script, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       m_root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("STUB_LOG"), m_log);
    environment.insert(QStringLiteral("STUB_PROGRAM_LOG"), m_programLog);
    environment.remove(QStringLiteral("OMBRELOCK_SCREENSHOT_INSIDE"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("bash"), QStringList{script} + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QList<Command> TestScripts::recorded() const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Command> commands;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            commands.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
    }
    return commands;
}

QHash<QString, QString> TestScripts::configuredValues(const QString &folder) const
{
    const QString wanted = QDir::cleanPath(m_root.filePath(folder));
    QHash<QString, QString> values;
    for (const Command &command : recorded()) {
        const qsizetype at = command.indexOf(QStringLiteral("-B"));
        if (command.first() != QLatin1String("cmake") || at < 0 || at + 1 >= command.size())
            continue;
        // test.sh names the folder relative to the root, the others absolutely.
        if (QDir::cleanPath(QDir(m_root.path()).absoluteFilePath(command.at(at + 1))) != wanted)
            continue;
        for (const QString &argument : command) {
            if (argument.startsWith(QLatin1String("-D"))) {
                const qsizetype equals = argument.indexOf(QLatin1Char('='));
                values.insert(argument.mid(2, equals - 2), argument.mid(equals + 1));
            }
        }
    }
    return values;
}

void TestScripts::runStartsTheProgramInTheCallersFolder()
{
    // Called by a relative path, from the folder that holds the documents.
    const QString papers = m_root.filePath(QStringLiteral("papers"));
    QCOMPARE(runScript(QStringLiteral("../scripts/run.sh"),
                       {QStringLiteral("letters.ombrelock"), QStringLiteral("tax 2026.ombrelock"), QStringLiteral("--")},
                       papers),
             0);
    QFile log(m_programLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QDir(papers).canonicalPath(), QStringLiteral("letters.ombrelock"),
                                 QStringLiteral("tax 2026.ombrelock"), QStringLiteral("--")}));
}

// build/ is shared by run.sh, test.sh and screenshots.sh. Each names every value it relies on, so whichever
// ran before (and left its values in the cache), test.sh builds every test and the benchmarks, and
// screenshots.sh finds its sample-document writer.
void TestScripts::everyScriptConfiguresTheNormalBuildAlike()
{
    QCOMPARE(runScript(m_root.filePath(QStringLiteral("scripts/run.sh")), {}, m_root.path()), 0);
    const QHash<QString, QString> run = configuredValues(QStringLiteral("build"));
    init();
    QCOMPARE(runScript(m_root.filePath(QStringLiteral("scripts/test.sh")), {}, m_root.path()), 0);
    const QHash<QString, QString> test = configuredValues(QStringLiteral("build"));
    const QHash<QString, QString> sanitized = configuredValues(QStringLiteral("build-asan"));
    init();
    QCOMPARE(runScript(m_root.filePath(QStringLiteral("scripts/screenshots.sh")), {}, m_root.path()), 0);
    const QHash<QString, QString> screenshots = configuredValues(QStringLiteral("build"));

    const QStringList options = declaredOptions();
    QVERIFY(options.contains(QStringLiteral("OMBRELOCK_BUILD_TESTS")));
    for (const QString &option : options) {
        QVERIFY2(test.contains(option), qPrintable(QStringLiteral("test.sh leaves %1 to the cache").arg(option)));
        QVERIFY2(sanitized.contains(option),
                 qPrintable(QStringLiteral("test.sh leaves %1 of build-asan to the cache").arg(option)));
    }
    // Alike, so that neither undoes the other.
    QCOMPARE(run, test);
    QCOMPARE(test.value(QStringLiteral("OMBRELOCK_BUILD_TESTS")), QStringLiteral("ON"));
    QCOMPARE(test.value(QStringLiteral("BUILD_TESTING")), QStringLiteral("ON"));
    QCOMPARE(test.value(QStringLiteral("OMBRELOCK_BUILD_BENCH")), QStringLiteral("ON"));
    QCOMPARE(sanitized.value(QStringLiteral("OMBRELOCK_BUILD_TESTS")), QStringLiteral("ON"));
    QCOMPARE(sanitized.value(QStringLiteral("BUILD_TESTING")), QStringLiteral("ON"));
    for (auto it = screenshots.cbegin(); it != screenshots.cend(); ++it)
        QVERIFY2(!test.contains(it.key()) || test.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(screenshots.value(QStringLiteral("OMBRELOCK_BUILD_TESTS")), QStringLiteral("ON"));
    QCOMPARE(screenshots.value(QStringLiteral("BUILD_TESTING")), QStringLiteral("ON"));
}

void TestScripts::testsFailWhenNoTestIsFound()
{
    QCOMPARE(runScript(m_root.filePath(QStringLiteral("scripts/test.sh")), {}, m_root.path()), 0);
    int runs = 0;
    for (const Command &command : recorded()) {
        if (command.first() != QLatin1String("ctest"))
            continue;
        ++runs;
        QVERIFY2(command.contains(QStringLiteral("--no-tests=error")), qPrintable(command.join(QLatin1Char(' '))));
    }
    QCOMPARE(runs, 2);
}

QTEST_GUILESS_MAIN(TestScripts)

#include "test_scripts.moc"
