#include "app/ApplicationDefaults.h"
#include "app/MainWindow.h"
#include "document/MyDocument.h"
#include "platform/DocumentController.h"
#include "platform/ProcessSignals.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    ignoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelock"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRELOCK_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Encrypts files into password-protected archives and restores them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents to open."), QStringLiteral("[files...]"));
    parser.process(app);

    registerApplicationDefaults();
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new MyDocument; });

    MainWindow window;
    window.show();
    window.openFiles(parser.positionalArguments());
    return app.exec();
}
