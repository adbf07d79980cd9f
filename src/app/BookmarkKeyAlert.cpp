/*
 * Builds the texts of the alert about an unusable bookmark key. It also installs a handler that
 * shows that alert at most once per process, queued to the application's thread so it never runs
 * inside the code that found the problem.
 */
#include "app/BookmarkKeyAlert.h"

#include "platform/Alert.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <atomic>

namespace BookmarkKeyAlert {

QString messageText()
{
    return QStringLiteral("Your bookmark key cannot be used");
}

QString informativeText(const QString &keyPath, const ZVBookmark::KeyProblem &problem)
{
    // Both placeholders are filled in one pass, so a percent sign inside the path or the
    // description is not taken as another placeholder.
    const QString what = QStringLiteral(
                             "The file \u201c%1\u201d %2.\n\nIt proves that the files and folders in your documents were "
                             "chosen by you; until it is put right, no listed file, destination folder or start-up "
                             "document can be found.\n\n")
                             .arg(keyPath, problem.description);
    const QString redo = QStringLiteral("a new key is made, and the files and "
                                        "destination folders of your documents have to be added again.");
    // MakePrivate offers chmod first, with deletion as the fallback. CheckFolder, like any value
    // not listed, falls through to the folder advice below.
    switch (problem.remedy) {
    case ZVBookmark::KeyRemedy::MakePrivate:
        return what
            + QStringLiteral("If nobody else can have read it, make it private with the command \u201cchmod 600 %1\u201d. "
                             "Otherwise delete it: %2")
                  .arg(keyPath, redo);
    case ZVBookmark::KeyRemedy::Delete:
        return what + QStringLiteral("Delete it: %1").arg(redo);
    case ZVBookmark::KeyRemedy::CheckFolder:
        break;
    }
    return what
        + QStringLiteral("Check that the folder \u201c%1\u201d exists and that only you can read and write in it.")
              .arg(QFileInfo(keyPath).absolutePath());
}

void install()
{
    ZVBookmark::setKeyProblemHandler([](const QString &keyPath, const ZVBookmark::KeyProblem &problem) {
        static std::atomic<bool> shown{false};
        QCoreApplication *app = QCoreApplication::instance();
        // Because of this order, a problem reported before the application object exists returns
        // without using up the single alert. The exchange lets exactly one caller across threads
        // see false.
        if (!app || shown.exchange(true))
            return;
        // Not in the middle of the work that came upon it: from the event loop, on the main thread.
        QMetaObject::invokeMethod(
            app,
            [keyPath, problem] {
                // Runs later on the application object's thread. keyPath and problem are captured
                // by value because the handler's arguments may be gone by then.
                Alert alert;
                alert.setAlertStyle(AlertStyle::Critical);
                alert.setMessageText(messageText());
                alert.setInformativeText(informativeText(keyPath, problem));
                alert.addButtonWithTitle(QStringLiteral("OK"));
                alert.runModal();
            },
            Qt::QueuedConnection);
    });
}

} // namespace BookmarkKeyAlert
