#include "platform/Workspace.h"
#include "platform/Alert.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

struct WorkspaceHookState {
    Workspace::Recorder recorder;
    QList<WorkspaceRequest> recorded;
};

WorkspaceHookState &hook()
{
    static WorkspaceHookState state;
    return state;
}

// A run without a display (the offscreen platform of the tests, or no GUI application at all) never
// launches a browser or a file manager.
bool desktopAvailable()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) {
        return false;
    }
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool openFolderOf(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// A file or folder of this computer that nothing could be started to show: without a word the click would
// seem lost, so the user is told, on the window in front. Addresses on the network are not reported here.
void reportNothingStarted(const WorkspaceRequest &request)
{
    if (request.kind == WorkspaceRequest::OpenURL && !request.url.isLocalFile()) {
        return;
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) && !Alert::hasTestResponder()) {
        return; // no widgets to show an alert with
    }
    const QString path = request.path.isEmpty() ? request.url.toLocalFile() : request.path;
    const bool showsFolder = request.kind == WorkspaceRequest::SelectFile || QFileInfo(path).isDir();
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    if (showsFolder) {
        alert.setMessageText(QCoreApplication::translate("Workspace", "No file manager could be started."));
        alert.setInformativeText(
            QCoreApplication::translate("Workspace", "“%1” could not be shown. Check that a file manager is "
                                                     "installed and is the default application for folders.")
                .arg(QDir::toNativeSeparators(path)));
    } else {
        alert.setMessageText(QCoreApplication::translate("Workspace", "No application could be started."));
        alert.setInformativeText(
            QCoreApplication::translate("Workspace", "“%1” could not be opened. Check that an application for "
                                                     "this kind of file is installed.")
                .arg(QDir::toNativeSeparators(path)));
    }
    alert.beginSheetModalForWindow(QApplication::activeWindow(), [](int) {});
}

bool revealInFileManager(const WorkspaceRequest &request)
{
    const QString path = request.path;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return openFolderOf(path);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous, so a file manager that takes long to start never freezes the window; when no file
    // manager answers, the containing folder is opened instead, and when that fails too the user is told.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, request]() {
                         if (watcher->isError() && !openFolderOf(request.path)) {
                             reportNothingStarted(request);
                         }
                         watcher->deleteLater();
                     });
    return true;
}

} // namespace

bool Workspace::dispatch(const WorkspaceRequest &request)
{
    WorkspaceHookState &state = hook();
    bool started = false;
    if (state.recorder) {
        state.recorded.append(request);
        started = state.recorder(request);
    } else if (!desktopAvailable()) {
        // Nothing was tried, so nothing failed: no report.
        state.recorded.append(request);
        return false;
    } else {
        switch (request.kind) {
        case WorkspaceRequest::OpenURL:
        case WorkspaceRequest::OpenFile:
            started = QDesktopServices::openUrl(request.url);
            break;
        case WorkspaceRequest::SelectFile:
            started = revealInFileManager(request);
            break;
        }
    }
    if (!started) {
        reportNothingStarted(request);
    }
    return started;
}

bool Workspace::openURL(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    WorkspaceRequest request;
    request.kind = WorkspaceRequest::OpenURL;
    request.url = url;
    return dispatch(request);
}

bool Workspace::openFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return false;
    }
    WorkspaceRequest request;
    request.kind = WorkspaceRequest::OpenFile;
    request.path = path;
    request.url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return dispatch(request);
}

bool Workspace::selectFile(const QString &path, const QString &rootFullPath)
{
    if (path.isEmpty()) {
        // Nothing to select: show the root folder, when one is given.
        if (rootFullPath.isEmpty() || !QFileInfo(rootFullPath).isDir()) {
            return false;
        }
        return openFile(rootFullPath);
    }
    if (!QFileInfo::exists(path)) {
        return false;
    }
    WorkspaceRequest request;
    request.kind = WorkspaceRequest::SelectFile;
    request.path = path;
    request.rootPath = rootFullPath;
    request.url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return dispatch(request);
}

void Workspace::setTestRecorder(Recorder recorder)
{
    hook().recorder = std::move(recorder);
}

QList<WorkspaceRequest> Workspace::recordedRequests()
{
    return hook().recorded;
}

void Workspace::clearRecorded()
{
    hook().recorded.clear();
}
