#include "app/ApplicationDefaults.h"
#include "document/MyDocument.h"
#include "platform/DocumentController.h"
#include "platform/ProcessSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

int main(int argc, char *argv[])
{
    ignoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelock"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRELOCK_VERSION_TEXT));
    QApplication::setDesktopFileName(QStringLiteral("ombrelock"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Encrypts files into password-protected archives and restores them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents to open."), QStringLiteral("[files...]"));
    parser.process(app);

    registerApplicationDefaults();
    DocumentController *controller = DocumentController::sharedDocumentController();
    controller->setDocumentFactory([] { return new MyDocument; });

    // Files handed over (by the command line or a file manager) open as documents with their windows;
    // with none, a new untitled document.
    const QStringList files = parser.positionalArguments();
    for (const QString &file : files)
        controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()), true);
    if (files.isEmpty())
        controller->newDocument();
    return app.exec();
}
