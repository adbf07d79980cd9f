#pragma once
// Alerts shown to the user: application-modal (runModal) or as a window-modal sheet on a document window.
// Buttons answer 1000, 1001, 1002 ... in the order they were added. Built on QMessageBox.
//
// Tests install a responder with Alert::setTestResponder(): no dialog is shown then; every alert is recorded
// and handed to the responder, whose return value is the alert's result. A sheet's completion handler is
// then delivered through a queued call on the application object (like a sheet that ends a little later);
// Alert::waitForPendingSheets() processes events until every queued handler has run.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QList>
#include <functional>

class QWidget;
class QMessageBox;

enum class AlertStyle : int {
    Warning = 0,
    Informational = 1,
    Critical = 2,
};

// Results of the buttons, by position.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;

struct AlertRecord {
    QString messageText;
    QString informativeText;
    QStringList buttons;             // titles in order; an alert without buttons gets the single button "OK"
    AlertStyle style = AlertStyle::Warning;
    bool sheet = false;              // true: beginSheetModalForWindow; false: runModal
    QPointer<QWidget> window;        // the sheet's window (null for a modal alert or a sheet without window)
    int defaultButton = 1000;        // the result of the button that Return presses
    int escapeButton = 0;            // the result of the button that Escape presses; 0: Escape does nothing
};

class Alert
{
public:
    Alert();
    ~Alert();
    Alert(const Alert &) = default;
    Alert &operator=(const Alert &) = default;

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString &text) { m_messageText = text; }
    QString informativeText() const { return m_informativeText; }
    void setInformativeText(const QString &text) { m_informativeText = text; }
    AlertStyle alertStyle() const { return m_style; }
    void setAlertStyle(AlertStyle style) { m_style = style; }

    // Adds a button after those already added; answers the result this button will give (1000, 1001, ...).
    int addButtonWithTitle(const QString &title);
    // The button titles in order; when none was added, the alert shows "OK".
    QStringList buttonTitles() const;
    // The button that Return presses, by its result; the first one unless set. Escape presses the button
    // titled "Cancel", or the only button.
    void setDefaultButtonReturn(int result) { m_defaultButton = result; }
    int defaultButtonReturn() const { return m_defaultButton; }
    int escapeButtonReturn() const;

    // Shows the alert application-modal and waits for the user; answers the chosen button's result.
    int runModal();

    // Shows the alert as a window-modal sheet on `window` and returns at once. The handler runs later on the
    // main thread with the chosen button's result. Without a window the alert is shown application-modal
    // (still without blocking the caller) and the handler runs the same way. The alert's data are copied:
    // this object may go away before the sheet ends. A sheet whose window is destroyed first goes with it,
    // and its handler is not called.
    void beginSheetModalForWindow(QWidget *window, std::function<void(int)> completionHandler);

    // ---- test hook ----
    using Responder = std::function<int(const AlertRecord &)>;
    static void setTestResponder(Responder responder);   // an empty function turns the hook off
    static bool hasTestResponder();
    static QList<AlertRecord> recordedAlerts();           // every alert shown while a responder is set
    static void clearRecorded();
    static int pendingSheetCount();                        // queued sheet handlers not yet run
    // Processes events until no sheet handler is pending; false when the time ran out first.
    static bool waitForPendingSheets(int timeoutMs = 5000);

private:
    AlertRecord makeRecord(bool sheet, QWidget *window) const;
    QMessageBox *makeBox(QWidget *parent) const;

    QString m_messageText;
    QString m_informativeText;
    QStringList m_buttons;
    AlertStyle m_style = AlertStyle::Warning;
    int m_defaultButton = AlertFirstButtonReturn;
};
