#pragma once
// Shared pieces of the application shell's tests: a document with a plain window, and a clean slate of
// settings, documents and test hooks for every test.

#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/OpenPanel.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QWidget>

// A document that reads any file and shows a plain window.
class WindowDocument : public Document
{
public:
    QByteArray dataOfType(const QString &, QString *) override { return QByteArrayLiteral("doc"); }
    bool readFromData(const QByteArray &, const QString &, QString *) override { return true; }
    QWidget *makeWindow() override
    {
        auto *window = new QWidget;
        window->resize(300, 200);
        return window;
    }
};

namespace ShellTest {

// Settings in `settingsFile`, no documents, every dialog answered by a hook, nothing opened on the desktop.
// The update checker is told that today's check was made, so its start-up procedure stays quiet.
inline void resetWorld(const QString &settingsFile)
{
    for (Document *document : DocumentController::sharedDocumentController()->documents())
        document->close();
    QCoreApplication::processEvents();
    QFile::remove(settingsFile);
    UserDefaults::resetForTesting(settingsFile);
    UserDefaults::standardUserDefaults()->setObject(QDateTime::currentDateTime(),
                                                     QStringLiteral("lastCheckDateForUpdate"));
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new WindowDocument; });
    Document::setDefaultAutosaveDelay(0);
    Alert::setTestResponder([](const AlertRecord &) { return AlertSecondButtonReturn; });
    Alert::clearRecorded();
    OpenPanel::setTestResponder([](const OpenPanelRecord &) { return QList<QUrl>(); });
    OpenPanel::clearRecorded();
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
    Workspace::clearRecorded();
}

} // namespace ShellTest
