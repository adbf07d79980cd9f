#pragma once
// The preferences window: three panes (General, Encryption, Software Update) in a tab view without tabs,
// switched by the toolbar of its MyPrefToolbarDelegate. Every control is bound to a user default or to a
// property of the application delegate, in both directions, so changes made elsewhere show at once.
// Made hidden at start-up; the application delegate shows it.

#include <QMainWindow>

class QTabWidget;
class ZVAppDelegateBase;
class ZVPrefToolbarDelegate;

class PreferencesWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit PreferencesWindow(ZVAppDelegateBase *delegate, QWidget *parent = nullptr);

    ZVPrefToolbarDelegate *toolbarDelegate() const { return m_toolbarDelegate; }
    QTabWidget *tabView() const { return m_tabView; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The width every pane and the toolbar need at the current font; 520 at the least.
    int neededWidth() const;
    // Sets that width, and the shown pane's height for it.
    void fitToContent();
    QWidget *makeGeneralPane(ZVAppDelegateBase *delegate);
    QWidget *makeEncryptionPane();
    QWidget *makeSoftwareUpdatePane(ZVAppDelegateBase *delegate);
    // Gives the keyboard focus to the first control of the shown pane.
    void focusFirstControl();

    QObject *m_defaults; // the user defaults as the controls' model
    QTabWidget *m_tabView;
    ZVPrefToolbarDelegate *m_toolbarDelegate;
};
