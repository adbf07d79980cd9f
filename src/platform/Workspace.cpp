#include "platform/Workspace.h"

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

bool revealInFileManager(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return openFolderOf(path);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous, so a file manager that takes long to start never freezes the window; when no file
    // manager answers, the containing folder is opened instead.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, path]() {
                         if (watcher->isError()) {
                             openFolderOf(path);
                         }
                         watcher->deleteLater();
                     });
    return true;
}

} // namespace

bool Workspace::dispatch(const WorkspaceRequest &request)
{
    WorkspaceHookState &state = hook();
    if (state.recorder) {
        state.recorded.append(request);
        return state.recorder(request);
    }
    if (!desktopAvailable()) {
        state.recorded.append(request);
        return false;
    }
    switch (request.kind) {
    case WorkspaceRequest::OpenURL:
    case WorkspaceRequest::OpenFile:
        return QDesktopServices::openUrl(request.url);
    case WorkspaceRequest::SelectFile:
        return revealInFileManager(request.path);
    }
    return false;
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
