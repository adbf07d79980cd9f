#pragma once
// The window of a document (the interface "MyDocument"): the encryption side and the decryption side in
// a tab view, each with its list, its destination folder, its options and its run; the password and autorun
// status lines; the password sheet and the autorun options sheet; menus and a toolbar for every action.
//
// The window only presents the document: controls are bound to the document's values, actions call the
// document's operations, and the document reaches the window through the outlets it is given here.

#include "document/WindowOutlets.h"
#include "ui_support/TagComboBox.h"
#include "ui_support/ZVTableView.h"

#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>

class MyDocument;
class QAction;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class ZVDragDropView;
class PasswordFieldDelegate;

// The busy indicator of a run.
class RunProgressIndicator : public QProgressBar, public ProgressIndicatorOutlet
{
    Q_OBJECT
    Q_INTERFACES(ProgressIndicatorOutlet)
public:
    explicit RunProgressIndicator(QWidget *parent = nullptr);
    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const { return maximum() == 0; }
};

// A list of a side.
class SourceTable : public ZVTableView, public TableOutlet
{
    Q_OBJECT
    Q_INTERFACES(TableOutlet)
public:
    using ZVTableView::ZVTableView;
    void setNeedsDisplay() override { reloadData(); }
};

class MyDocumentWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MyDocumentWindow(MyDocument *document);
    ~MyDocumentWindow() override;

    MyDocument *document() const { return m_document; }

    // The pieces, by their outlet names (tests and the document reach them through these).
    QTabWidget *tabView() const { return m_tabView; }
    SourceTable *encryptTable() const { return m_encryptTable; }
    SourceTable *decryptTable() const { return m_decryptTable; }
    ZVDragDropView *encSourceDragDropArea() const { return m_encSourceArea; }
    ZVDragDropView *encDestinationFolderDragDropArea() const { return m_encDestinationArea; }
    ZVDragDropView *decSourceDragDropArea() const { return m_decSourceArea; }
    ZVDragDropView *decDestinationFolderDragDropArea() const { return m_decDestinationArea; }
    RunProgressIndicator *encryptProgressIndicator() const { return m_encryptProgress; }
    RunProgressIndicator *decryptProgressIndicator() const { return m_decryptProgress; }
    QDialog *modifyPasswordSheet() const { return m_passwordSheet; }
    QDialog *autoRunOptionsSheet() const { return m_autoRunSheet; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QLabel *passwordLengthLabel() const { return m_passwordLengthLabel; }
    // The menu and toolbar action that sends an operation of the document ("removeFile", "launchEncryption"...).
    QAction *action(const QString &name) const { return m_actions.value(name); }

    // Enables every item as the document's validation says.
    void validateItems();

    // The named value transformers the bindings use ("valueNot0", "valueIs0", "valueIs3", "b2p", "b2n"),
    // registered when nobody has registered them yet.
    static void registerNamedTransformers();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *makeSide(bool encryption);
    QWidget *makeStatusArea(QWidget *parent);
    void makeSheets();
    void makeMenus();
    QAction *addDocumentAction(const QString &name, const QString &text, const QString &iconName, int standardIcon,
                               const QKeySequence &shortcut, std::function<void()> trigger);
    void bindText(QLabel *label, const QString &key);
    void refuseDragsDuringRun(ZVDragDropView *area, bool encryption);
    void watchDestinations();
    // Looks at the destination folders again after a change on disk: their watches, fields and items.
    void followDestinationsOnDisk();
    // The Show button of a side: opens the folder, or says that it is gone.
    void showDestination(bool encryption);
    void showSideOf(const QString &tab);
    void userSelectedTab(int index);
    void saveDocument(bool askForName);
    void revertDocument();

    QPointer<MyDocument> m_document;
    QTabWidget *m_tabView = nullptr;
    SourceTable *m_encryptTable = nullptr;
    SourceTable *m_decryptTable = nullptr;
    ZVDragDropView *m_encSourceArea = nullptr;
    ZVDragDropView *m_encDestinationArea = nullptr;
    ZVDragDropView *m_decSourceArea = nullptr;
    ZVDragDropView *m_decDestinationArea = nullptr;
    RunProgressIndicator *m_encryptProgress = nullptr;
    RunProgressIndicator *m_decryptProgress = nullptr;
    QDialog *m_passwordSheet = nullptr;
    QDialog *m_autoRunSheet = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLabel *m_passwordLengthLabel = nullptr;
    PasswordFieldDelegate *m_passwordFieldDelegate = nullptr;
    QPushButton *m_showEncDestinationButton = nullptr;
    QPushButton *m_showDecDestinationButton = nullptr;
    // The destination folders, so that their buttons and items follow them going away or coming back.
    QFileSystemWatcher *m_destinationWatcher = nullptr;
    QTimer *m_revalidation = nullptr;
    QString m_knownDestinations[2]; // where each side's folder was last seen (encryption, decryption)
    QHash<QString, QAction *> m_actions;
    bool m_followingDocument = false;
};
