#pragma once
// Hands addresses and files to the desktop: open a URL in the user's browser or mail program, open a file in
// its viewer, reveal a file in the file manager (org.freedesktop.FileManager1, else its folder is opened).
//
// When nothing could be started to show or open a file or folder of this computer (no file manager, no
// application for it), an alert on the window in front says so; the answer is then false, or, for the file
// manager, which is asked without waiting, the alert comes a moment later.
//
// Tests install a recorder with Workspace::setTestRecorder(): nothing is opened then, every request is
// recorded and handed to the recorder, whose answer is the result (false: as if nothing could be started).
// Without a recorder, on the "offscreen" and "minimal" platforms (headless test runs) nothing is launched
// either: the request is recorded, the answer is false and nothing is reported.

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

struct WorkspaceRequest {
    enum Kind { OpenURL, OpenFile, SelectFile };
    Kind kind = OpenURL;
    QUrl url;              // OpenURL: the address; OpenFile/SelectFile: the file URL of the path
    QString path;          // OpenFile/SelectFile: the path as given
    QString rootPath;      // SelectFile: the root given (often empty)
};

class Workspace
{
public:
    // Opens the address with the desktop's handler for its scheme. An empty or invalid URL opens nothing
    // and answers false.
    static bool openURL(const QUrl &url);
    // Opens the file or folder at `path` in the desktop's application for it; false when nothing is there.
    static bool openFile(const QString &path);
    // Shows `path` selected in the file manager. With an empty path and a root, opens the root folder.
    // Answers false when there is nothing to show.
    static bool selectFile(const QString &path, const QString &rootFullPath = QString());

    // ---- test hook ----
    using Recorder = std::function<bool(const WorkspaceRequest &)>;
    static void setTestRecorder(Recorder recorder);   // an empty function turns the hook off
    static QList<WorkspaceRequest> recordedRequests();
    static void clearRecorded();

private:
    static bool dispatch(const WorkspaceRequest &request);
};
