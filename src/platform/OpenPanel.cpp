/*
 * Shows a file dialog built from the panel's OpenPanelRecord, either waiting for it in runModal or
 * passing the result to a completion handler in beginSheetModalForWindow. Both paths send the
 * chosen URLs through usableChoices, which drops names that text cannot hold and warns about them.
 * Each reports a cancel whenever no URL is left. While a test responder sits in the shared hook
 * state, no dialog appears: the record is stored and the responder's URLs are filtered the same
 * way. A sheet's handler is then queued on the application object while a pending count tracks it.
 */
#include "platform/OpenPanel.h"
#include "platform/Alert.h"
#include "platform/LocalNames.h"
#include "platform/TestHook.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QWidget>

namespace {

// What a file dialog shows of a listed file (other than a folder), told by its name, never by its bytes.
class FileKindsByName : public QFileIconProvider
{
public:
    // Folders keep Qt's own icons. Other files get the theme icon of the MIME type their name
    // suggests, or the generic file icon when the theme has none.
    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QFileIconProvider::icon(info);
        const QIcon themed = QIcon::fromTheme(mimeTypeOf(info).iconName());
        return themed.isNull() ? QFileIconProvider::icon(QFileIconProvider::File) : themed;
    }
    using QFileIconProvider::icon;

    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QFileIconProvider::type(info);
        const QMimeType mime = mimeTypeOf(info);
        // The type column prefers the MIME type's readable comment and falls back to its name.
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeType mimeTypeOf(const QFileInfo &info) const
    {
        // MatchExtension decides from the file name alone, so the file's contents are never read.
        return m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    }

    QMimeDatabase m_types;
};

using PanelHookState = TestHookState<OpenPanelRecord, OpenPanel::Responder>;

PanelHookState &hook()
{
    // One state is shared by every panel in the program and created on first use; the static test
    // functions below read and change it.
    static PanelHookState state;
    return state;
}

// The chosen URLs without those whose names text cannot hold exactly, which one alert names on `window`. The
// file dialog lists such a name decoded, with replacement characters: what it hands back names another file,
// or nothing, so every chosen path is checked along its folders too.
QList<QUrl> usableChoices(const QList<QUrl> &urls, QWidget *window)
{
    QList<QUrl> usable;
    QStringList refused;
    for (const QUrl &url : urls) {
        QString shown;
        // fromText is true because a dialog decodes the names it lists, so each path is also
        // checked along its folders for a twin that is not UTF-8.
        if (LocalNames::usable(url, true, &shown))
            usable.append(url);
        else
            refused.append(shown);
    }
    if (!refused.isEmpty()) {
        Alert alert;
        alert.setAlertStyle(AlertStyle::Warning);
        alert.setMessageText(LocalNames::refusalMessage(refused.size()));
        alert.setInformativeText(LocalNames::refusalInformative(refused));
        alert.addButtonWithTitle(QCoreApplication::translate("OpenPanel", "OK"));
        // The alert offers only OK, so its handler ignores the result.
        alert.beginSheetModalForWindow(window, [](int) {});
    }
    return usable;
}

} // namespace

OpenPanel::OpenPanel() = default;
OpenPanel::~OpenPanel() = default;

void OpenPanel::tellFileKindsByName(QFileDialog *dialog)
{
    // Dialogs do not own their icon provider: one serves them all for the life of the program.
    static auto *const byName = new FileKindsByName;
    dialog->setIconProvider(byName);
}

QFileDialog *OpenPanel::makeDialog(QWidget *parent) const
{
    auto *dialog = new QFileDialog(parent);
    tellFileKindsByName(dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing folders alone gives a folder-only dialog; every other combination picks files, one
    // or several.
    if (m_record.canChooseDirectories && !m_record.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        // Files (also when folders are allowed too: the file dialogs of this platform pick one kind).
        dialog->setFileMode(m_record.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
        if (!m_record.allowedFileTypes.isEmpty()) {
            QStringList patterns;
            // Each type becomes a pattern with any leading dot dropped, so ".txt" and "txt" both
            // give "*.txt", and the patterns are joined by spaces into one filter.
            for (const QString &extension : m_record.allowedFileTypes) {
                QString ext = extension;
                if (ext.startsWith(QLatin1Char('.'))) {
                    ext.remove(0, 1);
                }
                patterns << QStringLiteral("*.") + ext;
            }
            dialog->setNameFilter(QCoreApplication::translate("OpenPanel", "Allowed files (%1)")
                                      .arg(patterns.join(QLatin1Char(' '))));
        }
    }
    // The message serves as the window title only when no title is set.
    if (!m_record.title.isEmpty()) {
        dialog->setWindowTitle(m_record.title);
    } else if (!m_record.message.isEmpty()) {
        dialog->setWindowTitle(m_record.message);
    }
    if (!m_record.prompt.isEmpty()) {
        dialog->setLabelText(QFileDialog::Accept, m_record.prompt);
    }
    if (!m_record.directory.isEmpty()) {
        dialog->setDirectory(m_record.directory);
    }
    return dialog;
}

int OpenPanel::runModal()
{
    // Cleared first, so that a cancel leaves urls() empty.
    m_urls.clear();
    PanelHookState &state = hook();
    if (state.responder) {
        // The record is copied with sheet and window cleared, so tests see how the panel was run.
        // The responder's answer goes through the same filter as a real choice.
        OpenPanelRecord record = m_record;
        record.sheet = false;
        record.window = nullptr;
        state.recorded.append(record);
        m_urls = usableChoices(state.responder(record), nullptr);
        return m_urls.isEmpty() ? ModalResponseCancel : ModalResponseOK;
    }
    // The QPointer becomes null if the dialog is deleted while exec() runs its event loop, and
    // that case is taken as a cancel.
    QPointer<QFileDialog> dialog = makeDialog(nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int code = dialog->exec();
    if (!dialog) {
        return ModalResponseCancel;
    }
    // URLs are read before the dialog is deleted. A rejected dialog gives none, and a choice
    // emptied by the filter is also reported as a cancel.
    const QList<QUrl> chosen = code == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
    delete dialog;
    m_urls = usableChoices(chosen, nullptr);
    return m_urls.isEmpty() ? ModalResponseCancel : ModalResponseOK;
}

void OpenPanel::beginSheetModalForWindow(QWidget *window,
                                         std::function<void(int, QList<QUrl>)> completionHandler)
{
    PanelHookState &state = hook();
    if (state.responder) {
        OpenPanelRecord record = m_record;
        record.sheet = true;
        record.window = window;
        state.recorded.append(record);
        const QList<QUrl> urls = usableChoices(state.responder(record), window);
        if (!completionHandler) {
            return;
        }
        QCoreApplication *app = QCoreApplication::instance();
        const int result = urls.isEmpty() ? ModalResponseCancel : ModalResponseOK;
        // Without an application object there is no event loop to queue on, so the handler runs at
        // once.
        if (!app) {
            completionHandler(result, urls);
            return;
        }
        // pending counts handlers that are queued but not yet run, which lets waitForPendingSheets
        // tell when all have been delivered. Each handler decrements it just before it runs.
        ++state.pending;
        QMetaObject::invokeMethod(
            app,
            [handler = std::move(completionHandler), result, urls]() {
                --hook().pending;
                handler(result, urls);
            },
            Qt::QueuedConnection);
        return;
    }

    QWidget *parent = window ? window->window() : nullptr;
    QFileDialog *dialog = makeDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on close, and using it as the context ties this connection to its
    // life. parent is held in a QPointer so that a window closed in the meantime reaches the alert
    // as null. A rejection, or a choice that was refused entirely, reaches the handler as a cancel
    // with no URLs.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, parent = QPointer<QWidget>(parent), handler = std::move(completionHandler)](int code) {
                         QList<QUrl> urls;
                         if (code == QDialog::Accepted) {
                             urls = usableChoices(dialog->selectedUrls(), parent);
                         }
                         if (handler) {
                             handler(urls.isEmpty() ? ModalResponseCancel : ModalResponseOK, urls);
                         }
                     });
    // With a parent, open() makes the dialog window-modal; without one, show() makes it
    // application-modal. Neither call waits for the dialog to close.
    if (parent) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

void OpenPanel::setTestResponder(Responder responder)
{
    hook().responder = std::move(responder);
}

bool OpenPanel::hasTestResponder()
{
    return bool(hook().responder);
}

QList<OpenPanelRecord> OpenPanel::recordedPanels()
{
    return hook().recorded;
}

void OpenPanel::clearRecorded()
{
    hook().recorded.clear();
}

int OpenPanel::pendingSheetCount()
{
    return hook().pending;
}

bool OpenPanel::waitForPendingSheets(int timeoutMs)
{
    return hook().waitForPending(timeoutMs);
}
