#include "app/AppDelegate.h"
#include "app/AppResources.h"
#include "app/PreferencesWindow.h"
#include "app/StartWindow.h"
#include "archive/FileStreams.h"
#include "crypto/ZVBookmark.h"
#include "document/BatchRun.h"
#include "document/MyDocument.h"
#include "platform/DocumentController.h"
#include "platform/ProcessSignals.h"
#include "platform/TemporaryRecord.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <thread>

int main(int argc, char *argv[])
{
    ignoreFileSizeLimitSignal();
    disableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelock"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRELOCK_VERSION_TEXT));
    QApplication::setDesktopFileName(QStringLiteral("ombrelock"));
    // Every window's title names the application after its own ("General \u2014 Ombrelock"); a title that
    // already ends with the name keeps it once.
    QApplication::setApplicationDisplayName(QStringLiteral("Ombrelock"));
    // Without a desktop's own icon theme, the usual one of the system before the style's plain icons. Set
    // before the first themed icon is asked for: icons looked up earlier keep what they found.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(AppResources::imageNamed(QStringLiteral("ombrelock")));
    // Document windows come and go; the start window decides when the application ends.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Encrypts files into password-protected archives and restores them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents to open."), QStringLiteral("[files...]"));
    parser.process(app);

    AppDelegate::initialize();
    // Logging out, shutting down or Ctrl+C: every run stops and discards what it has not finished, the edits
    // that autosave would save are saved, and the program ends without asking anything.
    endInOrderOnTerminationSignals([](int) {
        BatchRun::stopEveryRunAndWait();
        DocumentController::sharedDocumentController()->saveEditedDocumentsInPlace();
    });
    // Temporaries are marked and recorded under the user's bookmark key. Those that a killed run or save left
    // where they could carry no mark are removed while nothing holds up the start.
    TemporaryRecord::useUserKey(&ZVBookmark::keyFilePath, &ZVBookmark::userDigest);
    std::thread([] {
        FileStreams::removeRecordedTemporaries();
        TemporaryRecord::removeRecorded(TemporaryRecord::Kind::Save);
    }).detach();
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new MyDocument; });

    AppDelegate delegate;
    PreferencesWindow preferences(&delegate);
    StartWindow start(&delegate);
    // The documents named on the command line as the system gave them: Qt's arguments are decoded text, in
    // which a name that is not UTF-8 reads as another. QApplication has taken its own options out of argv.
    QList<QByteArray> documents;
    const QStringList positional = parser.positionalArguments();
    for (int i = 1; i < argc && documents.size() < positional.size(); ++i)
        if (QString::fromLocal8Bit(argv[i]) == positional.at(documents.size()))
            documents.append(QByteArray(argv[i]));
    delegate.finishLaunchingWithNativePaths(documents);
    start.startFollowingDocuments();
    return app.exec();
}
