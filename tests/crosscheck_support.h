#pragma once
// Runs tests/formats_crosscheck.py, the independent Python reader and writer of our archive formats.

#include <QProcess>
#include <QString>
#include <QStringList>

// False when Python with `cryptography` is not there (output left empty) or the script failed (output
// holds what it printed).
inline bool runCrosscheck(const QStringList &args, QString *output)
{
    const QString python = qEnvironmentVariable("OMBRELOCK_PYTHON");
    const QString scripts = qEnvironmentVariable("OMBRELOCK_TEST_SCRIPTS");
    if (python.isEmpty() || scripts.isEmpty())
        return false;
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import cryptography")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python, QStringList{scripts + QStringLiteral("/formats_crosscheck.py")} + args);
    p.waitForFinished(300000);
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
