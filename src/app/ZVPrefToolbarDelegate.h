#pragma once
// The toolbar of a preferences window: one selectable item per pane; choosing one shows its pane (a page of
// the tab view) and sets the window's height to the pane's content height plus the height of everything
// above the content (menu bar and toolbar), keeping the window's top edge where it was.
//
// The base knows how to switch and size panes; a subclass names the panes (returnAllkeys), their heights
// (heightArray) and makes their items (toolbar). A pane's index is its item's tag, its position in the
// toolbar, its tab's index and its position in myHeightArray. The heights are the least a pane gets: at a
// larger font a pane is as high as its controls need at the window's width.
//
// By keyboard the toolbar works as a tab bar: Tab reaches the selected item, the left and right arrows
// select the item beside it, and Ctrl+Tab / Ctrl+Shift+Tab and Ctrl+PgDown / Ctrl+PgUp switch panes from
// anywhere in the window.
//
// Main thread only.

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <QToolBar>

class QAction;

class ZVPrefToolbarDelegate : public QObject
{
    Q_OBJECT
public:
    explicit ZVPrefToolbarDelegate(QObject *parent = nullptr);

    // The toolbar delegate of a preferences window, or null.
    static ZVPrefToolbarDelegate *delegateOfWindow(QWidget *window);

    // The height of the window above its content (menu bar and toolbar); 0 without a window.
    int ToolbarHeightForWindow(QMainWindow *window) const;
    virtual QList<int> heightArray() const;
    virtual QStringList returnAllkeys() const;
    // A new item for the identifier, owned by `toolbar`; null for an unknown identifier.
    virtual QAction *toolbar(QToolBar *toolbar, const QString &itemIdentifier, bool willBeInsertedIntoToolbar);

    // Builds the toolbar once the outlets are set, attaches it and shows pane 0.
    void awakeFromNib();
    void AttachToWindow();
    QStringList toolbarDefaultItemIdentifiers(QToolBar *toolbar) const;
    QStringList toolbarAllowedItemIdentifiers(QToolBar *toolbar) const;
    QStringList toolbarSelectableItemIdentifiers(QToolBar *toolbar) const;
    void toolbaritemclicked(QObject *sender);
    // The action of every item; null shows the first pane.
    void PanelAction(QAction *sender);
    void SetPanelTab(int index);
    // Shows the pane `offset` places from the shown one, going round at either end (Ctrl+Tab, Ctrl+PgDown
    // and Ctrl+Shift+Tab, Ctrl+PgUp in the window).
    void showAdjacentPane(int offset);

    QTabWidget *myTabView() const { return m_myTabView; }
    void setMyTabView(QTabWidget *tabView) { m_myTabView = tabView; }
    QToolBar *toolbar() const { return m_toolbar; }
    QMainWindow *myWindow() const { return m_myWindow; }
    void setMyWindow(QMainWindow *window) { m_myWindow = window; }
    QList<int> myHeightArray() const { return m_myHeightArray; }
    // The identifier of the selected item; null when none is selected.
    QString selectedItemIdentifier() const;

protected:
    // Called by the item makers: the item is selectable and runs PanelAction.
    void connectItem(QAction *item);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QAction *> items() const;
    void selectItem(QAction *item);
    // The items' buttons take the focus as the tabs of a tab bar do: one stop for Tab, the selected one.
    void followSelectionWithFocus();
    void resizeWindowForIndex(int index);
    // The pane's entry in myHeightArray, or the height its content needs when that is more.
    int contentHeightForIndex(int index) const;

    QPointer<QTabWidget> m_myTabView;
    QPointer<QToolBar> m_toolbar;
    QPointer<QMainWindow> m_myWindow;
    QList<int> m_myHeightArray;
};

// The product's panes: "General" (233), "Encryption" (272) and "Software Update" (150).
class MyPrefToolbarDelegate : public ZVPrefToolbarDelegate
{
    Q_OBJECT
public:
    using ZVPrefToolbarDelegate::ZVPrefToolbarDelegate;

    QList<int> heightArray() const override;
    QStringList returnAllkeys() const override;
    QAction *toolbar(QToolBar *toolbar, const QString &itemIdentifier, bool willBeInsertedIntoToolbar) override;
    using ZVPrefToolbarDelegate::toolbar;
};
