#pragma once
// The panel in which the user picks files or folders to open, as a window-modal sheet or application-modal.
// Built on QFileDialog. Results: ModalResponseOK (1) when the user chose, ModalResponseCancel (0) otherwise.
// A chosen item whose name text cannot hold exactly (see LocalNames) is left out of the result, and one alert
// names such items; a choice of nothing else ends as a cancel.
//
// Tests install a responder with OpenPanel::setTestResponder(): no dialog is shown; every panel is recorded
// and handed to the responder, which answers the chosen URLs (an empty list cancels). A sheet's handler is
// delivered through a queued call on the application object; OpenPanel::waitForPendingSheets() processes
// events until every queued handler has run.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;
class QFileDialog;

struct OpenPanelRecord {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    QStringList allowedFileTypes;   // extensions without the dot; empty = any file
    QString title;
    QString prompt;
    QString message;
    QString directory;
    bool sheet = false;
    QPointer<QWidget> window;
};

class OpenPanel
{
public:
    static constexpr int ModalResponseCancel = 0;
    static constexpr int ModalResponseOK = 1;

    OpenPanel();
    ~OpenPanel();

    bool canChooseFiles() const { return m_record.canChooseFiles; }
    void setCanChooseFiles(bool value) { m_record.canChooseFiles = value; }
    bool canChooseDirectories() const { return m_record.canChooseDirectories; }
    void setCanChooseDirectories(bool value) { m_record.canChooseDirectories = value; }
    bool allowsMultipleSelection() const { return m_record.allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool value) { m_record.allowsMultipleSelection = value; }
    QStringList allowedFileTypes() const { return m_record.allowedFileTypes; }
    void setAllowedFileTypes(const QStringList &extensions) { m_record.allowedFileTypes = extensions; }
    QString title() const { return m_record.title; }
    void setTitle(const QString &title) { m_record.title = title; }
    QString prompt() const { return m_record.prompt; }
    void setPrompt(const QString &prompt) { m_record.prompt = prompt; }
    QString message() const { return m_record.message; }
    void setMessage(const QString &message) { m_record.message = message; }
    QString directory() const { return m_record.directory; }
    void setDirectory(const QString &path) { m_record.directory = path; }

    // Shows the panel application-modal and waits; answers ModalResponseOK or ModalResponseCancel.
    // The chosen items are then in urls().
    int runModal();
    // The items chosen by the last runModal (empty after a cancel).
    QList<QUrl> urls() const { return m_urls; }
    QUrl URL() const { return m_urls.isEmpty() ? QUrl() : m_urls.constFirst(); }

    // Shows the panel as a sheet on `window` (application-modal without a window) and returns at once; the
    // handler runs later on the main thread with the result and the chosen URLs (empty on cancel). The
    // options are copied: this object may go away before the sheet ends.
    void beginSheetModalForWindow(QWidget *window,
                                  std::function<void(int result, QList<QUrl> urls)> completionHandler);

    // ---- test hook ----
    using Responder = std::function<QList<QUrl>(const OpenPanelRecord &)>;
    static void setTestResponder(Responder responder);   // an empty function turns the hook off
    static bool hasTestResponder();
    static QList<OpenPanelRecord> recordedPanels();
    static void clearRecorded();
    static int pendingSheetCount();
    static bool waitForPendingSheets(int timeoutMs = 5000);

    // Makes `dialog` tell the kinds and icons of the files it lists by their names alone. Qt's own look at
    // each listed file's first bytes, on the main thread: a file that never answers (/proc/kmsg, a pipe
    // without a writer) would freeze the window for good.
    static void tellFileKindsByName(QFileDialog *dialog);

private:
    QFileDialog *makeDialog(QWidget *parent) const;

    OpenPanelRecord m_record;
    QList<QUrl> m_urls;
};
