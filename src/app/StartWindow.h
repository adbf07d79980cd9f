#pragma once
// The small window that keeps the running application within reach while no document window is open
// (after a start-up action that opens nothing, a cancelled Open panel, or when the last document closed):
// New, Open, Preferences and Quit, and the application's menus. It hides while a document window is shown
// and comes back when the last one goes. Closing it quits the application.

#include <QMainWindow>

class Document;
class ZVAppDelegateBase;

class StartWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StartWindow(ZVAppDelegateBase *delegate, QWidget *parent = nullptr);

    // Once launching is over: adds the application's menus and starts following the documents, shown now
    // (and later) whenever no document window is visible.
    void startFollowingDocuments();
    // True when some document has a visible window.
    static bool anyDocumentWindowVisible();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleUpdate();
    void updateVisibility();
    void watchDocument(Document *document);

    bool m_following = false;
    bool m_updateScheduled = false;
};
