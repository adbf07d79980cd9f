// The shell's windows: the preferences window's panes, heights and bindings, the About window and its
// values, and the start window that appears whenever no document window is open.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBar>

#include "app/AppDelegate.h"
#include "app/AppResources.h"
#include "app/PreferencesWindow.h"
#include "app/StartWindow.h"
#include "app/ZVAboutBox.h"
#include "app/ZVPrefToolbarDelegate.h"
#include "document/MyDocument.h"
#include "shell_support.h"
#include "update/ZVPhoneHome.h"

// Qt Test fixture for the preferences, About and start windows. Qt Test calls init before each
// private slot and cleanup after it, so every test gets a new delegate and preferences window
// built over freshly reset settings, and tests may mutate shared singletons such as the update
// checker as long as they restore them.
class TestShellWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void preferencesFirstShowing();
    void paneSwitching_data();
    void paneSwitching();
    void openPreferencesAtTabOutOfRangeKeepsPane_data();
    void openPreferencesAtTabOutOfRangeKeepsPane();
    void openPreferencesKeepsPaneAndPosition();
    void toolbarCannotBeCustomised();
    void controlsFollowTheDefaults();
    void startupDocumentControls();
    void checkNowDuringAQuietCheck();
    void softwareUpdatePaneOfABuildWithoutAddress();
    void everyTextIsWholeAtLargerFonts_data();
    void everyTextIsWholeAtLargerFonts();
    void tabGoesThroughTheShownPane_data();
    void tabGoesThroughTheShownPane();
    void panesByKeyboard_data();
    void panesByKeyboard();

    void aboutValues();
    void aboutWindowShownOnceCentred();

    void startWindowFollowsDocumentWindows();
    void imagesAreThere_data();
    void imagesAreThere();

private:
    // Lives as long as the test object, so every test writes its settings.json and any sample
    // document into the same folder; init resets the settings file there each time.
    QTemporaryDir m_dir;
    // Created in init and deleted in cleanup; tests that need a window built under other
    // conditions delete and recreate m_preferences themselves, which cleanup then deletes.
    AppDelegate *m_delegate = nullptr;
    PreferencesWindow *m_preferences = nullptr;
};

// The settings are reset before AppDelegate::initialize and before anything is constructed, so the
// delegate and the window read registered defaults, not values left by an earlier test.
void TestShellWindows::init()
{
    ShellTest::resetWorld(m_dir.filePath(QStringLiteral("settings.json")));
    AppDelegate::initialize();
    m_delegate = new AppDelegate;
    // preferencesFirstShowing expects the delegate's prefWindow() to return exactly this window,
    // so it must be built with m_delegate.
    m_preferences = new PreferencesWindow(m_delegate);
}

void TestShellWindows::cleanup()
{
    // The window goes first, then the delegate it was built with; both pointers are nulled so
    // nothing stale survives into the next init.
    delete m_preferences;
    delete m_delegate;
    m_delegate = nullptr;
    m_preferences = nullptr;
    // The responders are cleared because a test may install a lambda that captures its own locals
    // by reference (startupDocumentControls captures a QFile); left installed, a later test's
    // panel would call into a dead frame.
    Alert::setTestResponder({});
    OpenPanel::setTestResponder({});
    Workspace::setTestRecorder({});
}

// The central widget holds only the shown pane, so its height is the pane's height without the
// toolbar or title bar; the per-pane values checked throughout are 233, 272 and 150 for General,
// Encryption and Software Update.
static int contentHeight(PreferencesWindow *window)
{
    return window->centralWidget()->height();
}

// A fresh window opens at the first pane, General (index 0, identifier "0"), and the toolbar
// delegate's height list holds one entry per pane in toolbar order.
void TestShellWindows::preferencesFirstShowing()
{
    QCOMPARE(m_delegate->prefWindow(), m_preferences);
    QVERIFY(!m_preferences->isVisible()); // made hidden with the application
    m_delegate->openPreferences(nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
    QCOMPARE(m_preferences->windowTitle(), QStringLiteral("General"));
    QCOMPARE(m_preferences->tabView()->currentIndex(), 0);
    QCOMPARE(contentHeight(m_preferences), 233);
    QCOMPARE(m_preferences->toolbarDelegate()->selectedItemIdentifier(), QStringLiteral("0"));
    QVERIFY(m_preferences->property("excludedFromWindowsMenu").toBool());
    QCOMPARE(m_preferences->toolbarDelegate()->myHeightArray(), (QList<int>{233, 272, 150}));
}

void TestShellWindows::paneSwitching_data()
{
    // True triggers the toolbar action at the index, false goes through the delegate's
    // openPreferencesAtTab; both paths must leave the same title, tab and selected item.
    QTest::addColumn<bool>("byToolbar");   // clicking the item, or openPreferencesAtTab
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("height");
    QTest::newRow("Encryption, clicked") << true << 1 << "Encryption" << 272;
    QTest::newRow("Software Update, clicked") << true << 2 << "Software Update" << 150;
    // The window already shows General, so this row checks that re-selecting the current pane
    // moves nothing: the height difference is 233 − 233 = 0.
    QTest::newRow("General, clicked") << true << 0 << "General" << 233;
    QTest::newRow("Encryption, by index") << false << 1 << "Encryption" << 272;
    QTest::newRow("Software Update, by index") << false << 2 << "Software Update" << 150;
}

void TestShellWindows::paneSwitching()
{
    QFETCH(bool, byToolbar);
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(int, height);
    m_delegate->openPreferences(nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
    const QRect before = m_preferences->geometry();
    // The fresh window starts at General, so contentBefore is 233; for Encryption the bottom edge
    // must move down by 272 − 233 = 39, for Software Update up by 150 − 233 = −83.
    const int contentBefore = contentHeight(m_preferences);

    if (byToolbar)
        m_preferences->toolbarDelegate()->toolbar()->actions().at(index)->trigger();
    else
        m_delegate->openPreferencesAtTab(index);
    QCOMPARE(m_preferences->windowTitle(), title);
    QCOMPARE(m_preferences->tabView()->currentIndex(), index);
    QCOMPARE(m_preferences->toolbarDelegate()->selectedItemIdentifier(), QString::number(index));
    // QTRY_COMPARE rather than QCOMPARE because the resize to the new pane's height may land after
    // the switch returns.
    QTRY_COMPARE(contentHeight(m_preferences), height);
    // The top edge stays; the bottom edge moves by the difference of the content heights.
    const QRect after = m_preferences->geometry();
    QCOMPARE(after.top(), before.top());
    QCOMPARE(after.left(), before.left());
    QCOMPARE(after.width(), before.width());
    QCOMPARE(after.bottom() - before.bottom(), height - contentBefore);
}

void TestShellWindows::openPreferencesAtTabOutOfRangeKeepsPane_data()
{
    QTest::addColumn<int>("index");
    // One past the last pane and one before the first; neither may change the pane.
    QTest::newRow("3") << 3;
    QTest::newRow("-1") << -1;
}

void TestShellWindows::openPreferencesAtTabOutOfRangeKeepsPane()
{
    QFETCH(int, index);
    m_delegate->openPreferencesAtTab(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
    // Hiding first shows that even an index that is refused still brings the window up, on the
    // pane already chosen.
    m_preferences->hide();
    m_delegate->openPreferencesAtTab(index);
    QVERIFY(m_preferences->isVisible());
    QCOMPARE(m_preferences->windowTitle(), QStringLiteral("Encryption"));
    QCOMPARE(m_preferences->tabView()->currentIndex(), 1);
    QTRY_COMPARE(contentHeight(m_preferences), 272);

    // A sender's tag chooses the pane the same way.
    QObject sender;
    // openPreferencesAtSenderTagTab reads the sender's "tag" property as the pane index, so any
    // QObject carrying that property works as a sender here.
    sender.setProperty("tag", 2);
    m_delegate->openPreferencesAtSenderTagTab(&sender);
    QCOMPARE(m_preferences->windowTitle(), QStringLiteral("Software Update"));
}

void TestShellWindows::openPreferencesKeepsPaneAndPosition()
{
    m_delegate->openPreferencesAtTab(2);
    QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
    // Visible: not centred again.
    m_preferences->move(7, 9);
    const QPoint moved = m_preferences->pos();
    m_delegate->openPreferences(nullptr);
    QCOMPARE(m_preferences->pos(), moved);
    m_delegate->openPreferencesAtTab(1);
    // Only x is compared because switching to Encryption changes the height and the bottom edge,
    // while paneSwitching already checks that the top stays.
    QCOMPARE(m_preferences->pos().x(), moved.x());
    // Closed and shown again: the pane seen last.
    m_preferences->close();
    // The last pane selected before closing was Encryption (index 1), so reopening without an
    // index lands there, not on General.
    m_delegate->openPreferences(nullptr);
    QCOMPARE(m_preferences->windowTitle(), QStringLiteral("Encryption"));
    QCOMPARE(m_preferences->tabView()->currentIndex(), 1);
}

void TestShellWindows::toolbarCannotBeCustomised()
{
    ZVPrefToolbarDelegate *controller = m_preferences->toolbarDelegate();
    QToolBar *toolbar = controller->toolbar();
    QCOMPARE(toolbar->objectName(), QStringLiteral("prefToolBar"));
    QVERIFY(!toolbar->isMovable());
    QVERIFY(!toolbar->isFloatable());
    QVERIFY(!toolbar->toggleViewAction()->isVisible());
    QCOMPARE(m_preferences->contextMenuPolicy(), Qt::PreventContextMenu);
    // The identifiers are strings "0", "1", "2", each equal to the action's objectName and the
    // number in its "tag" property below.
    QCOMPARE(controller->returnAllkeys(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    QCOMPARE(controller->toolbarSelectableItemIdentifiers(toolbar), controller->returnAllkeys());

    const QStringList labels{QStringLiteral("General"), QStringLiteral("Encryption"), QStringLiteral("Software Update")};
    const QList<QAction *> items = toolbar->actions();
    QCOMPARE(items.size(), 3);
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i)->objectName(), QString::number(i));
        QCOMPARE(items.at(i)->text(), labels.at(i));
        QCOMPARE(items.at(i)->toolTip(), labels.at(i));
        QCOMPARE(items.at(i)->property("tag").toInt(), i);
        QVERIFY(!items.at(i)->icon().isNull());
    }
    // An identifier outside "0" to "2" yields no toolbar item.
    QVERIFY(!controller->toolbar(toolbar, QStringLiteral("3"), true));
    // The maker's base knows no panes.
    ZVPrefToolbarDelegate base;
    QVERIFY(base.heightArray().isEmpty());
    QVERIFY(!base.toolbar(toolbar, QStringLiteral("0"), true));
    QCOMPARE(base.ToolbarHeightForWindow(nullptr), 0);
}

void TestShellWindows::controlsFollowTheDefaults()
{
    // The bindings run both ways through the shared UserDefaults: setting a control writes its
    // key, and writing a key elsewhere updates the control.
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    auto *length = m_preferences->findChild<QSpinBox *>(QStringLiteral("minPasswordLength"));
    auto *inside = m_preferences->findChild<QCheckBox *>(QStringLiteral("newDocSavePasswdInside"));
    auto *notify = m_preferences->findChild<QCheckBox *>(QStringLiteral("notifyUpdate"));
    auto *action = m_preferences->findChild<QComboBox *>(QStringLiteral("startupAction"));
    QVERIFY(length && inside && notify && action);
    // Registered values show.
    QCOMPARE(length->value(), 6);
    QVERIFY(inside->isChecked());
    QCOMPARE(action->currentData().toInt(), 0);
    // The controls store...
    length->setValue(11);
    QCOMPARE(defaults->objectForKey(QStringLiteral("minPasswordLength")), QVariant(11));
    inside->setChecked(false);
    QCOMPARE(defaults->objectForKey(QStringLiteral("newDocSavePasswdInside")), QVariant(false));
    notify->setChecked(false);
    QCOMPARE(defaults->objectForKey(QStringLiteral("notifyUpdate")), QVariant(false));
    // The combo box is bound by item data, not by row, so the row is looked up with findData;
    // activated is emitted by hand because setCurrentIndex alone does not emit it, and the binding
    // listens to user choices.
    action->setCurrentIndex(action->findData(3));
    emit action->activated(action->currentIndex());
    QCOMPARE(defaults->integerForKey(QStringLiteral("StartupActionTag")), 3);
    // ...and follow changes made elsewhere.
    defaults->setInteger(8, QStringLiteral("minPasswordLength"));
    QCOMPARE(length->value(), 8);
    defaults->setInteger(1, QStringLiteral("StartupActionTag"));
    QCOMPARE(action->currentData().toInt(), 1);
}

void TestShellWindows::startupDocumentControls()
{
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    auto *test = m_preferences->findChild<QPushButton *>(QStringLiteral("testStartupDocument"));
    auto *message = m_preferences->findChild<QLabel *>(QStringLiteral("startupDocumentMessage"));
    auto *path = m_preferences->findChild<QLabel *>(QStringLiteral("startupDocumentPath"));
    QVERIFY(test && message && path);
    // Only the start-up action 3 uses a start-up document ("valueIs3").
    QVERIFY(!test->isEnabledTo(m_preferences));
    defaults->setInteger(3, QStringLiteral("StartupActionTag"));
    QVERIFY(test->isEnabledTo(m_preferences));
    // Clearing says so and leaves nothing to open.
    m_preferences->findChild<QPushButton *>(QStringLiteral("clearStartupDocument"))->click();
    QCOMPARE(message->text(), QStringLiteral("Please select a file or change startup option"));
    // With action 3 still set, clearing the document disables the test button again: it needs both
    // action 3 and a chosen file.
    QVERIFY(!test->isEnabledTo(m_preferences));
    // Choosing shows the document's path ("b2p").
    QFile file(m_dir.filePath(QStringLiteral("start.ombrelock")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file holds a real serialised document so the chosen path points at something the
    // application can open.
    file.write(MyDocument().dataOfType(Document::DocumentTypeName, nullptr));
    file.close();
    OpenPanel::setTestResponder([&](const OpenPanelRecord &record) {
        // The responder answers only panels opened as sheets, so the path label updates only if
        // the choose button attaches its panel to a window; the next lines check which window.
        return record.sheet ? QList<QUrl>{QUrl::fromLocalFile(file.fileName())} : QList<QUrl>();
    });
    m_preferences->findChild<QPushButton *>(QStringLiteral("chooseStartupDocument"))->click();
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(OpenPanel::recordedPanels().constFirst().window.data(), m_preferences);
    QCOMPARE(path->text(), file.fileName());
    QVERIFY(message->text().isEmpty());
    QVERIFY(test->isEnabledTo(m_preferences));
}

// "Check Now" while the start-up's silent check runs: the button stays usable, and pressing it makes that
// check (the only one) report its outcome; the button rests while a check reports anyway.
void TestShellWindows::checkNowDuringAQuietCheck()
{
    // With no proxy the check connects straight to the local server instead of being diverted by
    // system proxy settings.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTcpServer silent; // takes the connection and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1/mac/ombrelock.plist").arg(silent.serverPort());
    ZVPhoneHome *phoneHome = ZVPhoneHome::sharedPhoneHome();
    phoneHome->SetValueAppRelease(20502, QStringLiteral("Ombre Lock"), address, QString(), QString(), QString());
    // A one-second list timeout bounds how long the unanswered connection can hold the check; the
    // 20-second wait below leaves a wide margin.
    UserDefaults::standardUserDefaults()->setObject(1.0, QStringLiteral("updateListTimeout"));
    auto *check = m_preferences->findChild<QPushButton *>(QStringLiteral("checkNow"));
    QVERIFY(check);

    phoneHome->silentCheckForLastReleaseAvailable();
    QVERIFY(phoneHome->isChekingUpdateSystem());
    QVERIFY(check->isEnabled());
    check->click();
    // Pressing the button during the silent check disables it without starting a second check; it
    // comes back once that check ends.
    QVERIFY(!check->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!phoneHome->isChekingUpdateSystem(), 20000);
    QVERIFY(check->isEnabled());
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    // Exactly one alert: the silent check, once asked to report, reports its failure, and no
    // second check adds its own.
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].messageText, QStringLiteral("Ombre Lock was not able to connect to the Morvane server"));
    // The shared update checker was pointed at the local server; initialize puts the build's
    // configured addresses back for later tests.
    AppDelegate::initialize(); // the build's own addresses again
}

// Without an update address the pane says that this build never checks, and "Check Now" says why.
void TestShellWindows::softwareUpdatePaneOfABuildWithoutAddress()
{
    // The window is rebuilt after the address is cleared, so the note checked below comes from a
    // window made under the addressless configuration.
    delete m_preferences;
    ZVPhoneHome::sharedPhoneHome()->SetValueAppRelease(20502, QStringLiteral("Ombre Lock"), QString(), QString(),
                                                       QString(), QString());
    m_preferences = new PreferencesWindow(m_delegate);
    auto *note = m_preferences->findChild<QLabel *>(QStringLiteral("updateNote"));
    QVERIFY(note);
    QVERIFY2(note->text().contains(QLatin1String("no update address")), qPrintable(note->text()));
    m_preferences->findChild<QPushButton *>(QStringLiteral("checkNow"))->click();
    QCOMPARE(Alert::recordedAlerts().size(), 1);
    QCOMPARE(Alert::recordedAlerts().constFirst().messageText,
             QStringLiteral("This build of Ombre Lock has no update address"));
    // Clicking answers with the alert alone; no check is started.
    QVERIFY(!ZVPhoneHome::sharedPhoneHome()->isChekingUpdateSystem());
    // Restores the update addresses cleared above.
    AppDelegate::initialize();
}

// At the user's font size every text of every pane shows whole: no control is narrower than its text, no
// wrapped note lower than its lines, and nothing reaches past the pane. The panes' own sizes stay the least.
void TestShellWindows::everyTextIsWholeAtLargerFonts_data()
{
    QTest::addColumn<int>("points");
    // For the false rows the window is built after the font change; the true row opens it at
    // Encryption first, so the panes must relayout when the application font changes.
    QTest::addColumn<bool>("whileOpen"); // the font changes while the window exists
    for (int points : {10, 11, 12, 15})
        QTest::addRow("%d pt", points) << points << false;
    QTest::newRow("15 pt, changed while open") << 15 << true;
}

void TestShellWindows::everyTextIsWholeAtLargerFonts()
{
    QFETCH(int, points);
    QFETCH(bool, whileOpen);
    if (whileOpen) {
        m_delegate->openPreferencesAtTab(1);
        QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
    }
    const QFont original = QApplication::font();
    QFont font = original;
    font.setPointSize(points);
    QApplication::setFont(font);
    // The guard restores the application font even when a QVERIFY fails and returns early, so
    // later tests do not run at 15 pt.
    const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
    if (!whileOpen) {
        delete m_preferences;
        m_preferences = new PreferencesWindow(m_delegate);
    }
    // Every control enabled: the fullest General pane.
    UserDefaults::standardUserDefaults()->setInteger(3, QStringLiteral("StartupActionTag"));

    // The larger font may grow the panes but never shrink them below these heights, the same ones
    // checked at the default size.
    const QList<int> least{233, 272, 150};
    for (int index = 0; index < 3; ++index) {
        m_delegate->openPreferencesAtTab(index);
        QVERIFY(QTest::qWaitForWindowExposed(m_preferences));
        QWidget *pane = m_preferences->tabView()->widget(index);
        QTRY_VERIFY(pane->isVisible());
        if (index == 0) {
            // A message that appears while the pane shows takes its room too.
            m_delegate->setStartupDocPathMessageString(
                QStringLiteral("Not valid Startup Document selected. Please re-select"));
            // The short wait lets the layout take in the newly shown message before sizes are
            // measured.
            QTest::qWait(10);
        }
        // 520 is the least window width this test accepts at any font size.
        QVERIFY(m_preferences->width() >= 520);
        QVERIFY(contentHeight(m_preferences) >= least.at(index));
        const QRect paneRect = pane->rect();
        int checked = 0;
        for (QWidget *control : pane->findChildren<QWidget *>()) {
            const bool hasText = qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control)
                || qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control)
                || qobject_cast<QLineEdit *>(control);
            // The parts inside a control (a spin box's line edit) are the control's to size.
            if (!hasText || !control->isVisible() || control->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const QString what = control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                                  : control->objectName();
            auto *label = qobject_cast<QLabel *>(control);
            const QString shown = label ? label->text() : what;
            const QRect inPane(control->mapTo(pane, QPoint(0, 0)), control->size());
            QVERIFY2(paneRect.contains(inPane), qPrintable(QStringLiteral("%1 reaches past the pane").arg(shown)));
            if (label && label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(QStringLiteral("%1 lacks lines").arg(shown)));
            } else {
                const QSize hint = control->sizeHint();
                // The height is compared against the hint capped by maximumHeight, since a control
                // whose maximum is below its hint can never reach the hint and is sized as
                // intended.
                QVERIFY2(control->width() >= hint.width() && control->height() >= qMin(hint.height(), control->maximumHeight()),
                         qPrintable(QStringLiteral("%1 is cut: %2x%3 for %4x%5")
                                        .arg(shown).arg(control->width()).arg(control->height())
                                        .arg(hint.width()).arg(hint.height())));
            }
            ++checked;
        }
        // At least four checked controls per pane guards against the filter silently skipping
        // everything and passing an empty pane.
        QVERIFY(checked >= 4);
    }
}

// Tab and Shift+Tab go through the controls of the shown pane, in order, and the toolbar's selected item
// (one stop, as a tab bar), and only through them.
void TestShellWindows::tabGoesThroughTheShownPane_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("order");
    // The expected stops in Tab order; the selected toolbar item is appended as the last stop in
    // the test.
    QTest::newRow("General") << 0
                             << QStringList{"startupAction", "chooseStartupDocument", "clearStartupDocument",
                                            "testStartupDocument", "revealStartupDocument"};
    QTest::newRow("Encryption") << 1
                                << QStringList{"minPasswordLength", "newDocSavePasswdInside", "enableDisambiguator",
                                               "noCharStringDisambiguator"};
    QTest::newRow("Software Update") << 2 << QStringList{"notifyUpdate", "checkNow"};
}

void TestShellWindows::tabGoesThroughTheShownPane()
{
    QFETCH(int, index);
    QFETCH(QStringList, order);
    UserDefaults *defaults = UserDefaults::standardUserDefaults();
    // Action 3 and the enabled disambiguator enable the start-up document buttons and the
    // disambiguator field, so they become Tab stops; the address gives the update pane a build
    // with an address, so checkNow appears.
    defaults->setInteger(3, QStringLiteral("StartupActionTag"));
    defaults->setBool(true, QStringLiteral("enableDisambiguator"));
    ZVPhoneHome::sharedPhoneHome()->SetValueAppRelease(20502, QStringLiteral("Ombre Lock"),
                                                       QStringLiteral("http://127.0.0.1:9/mac/ombrelock.plist"),
                                                       QString(), QString(), QString());
    // The window is rebuilt so it reads the new address and defaults when constructed.
    delete m_preferences;
    m_preferences = new PreferencesWindow(m_delegate);
    m_delegate->openPreferencesAtTab(index);
    QVERIFY(QTest::qWaitForWindowActive(m_preferences));

    // A spin box's focus is its inner line edit: the control is the named one. The toolbar's items are
    // named by their pane.
    QToolBar *toolbar = m_preferences->toolbarDelegate()->toolbar();
    auto focused = [toolbar] {
        QWidget *widget = QApplication::focusWidget();
        for (QAction *item : toolbar->actions())
            if (widget && toolbar->widgetForAction(item) == widget)
                return QStringLiteral("pane ") + item->text();
        // Climbing past qt_-named parents turns a spin box's inner line edit into the spin box's
        // own name.
        while (widget && widget->objectName().startsWith(QLatin1String("qt_")))
            widget = widget->parentWidget();
        return widget ? widget->objectName() : QString();
    };
    order.append(QStringLiteral("pane ") + toolbar->actions().at(index)->text());
    // The window opens at the pane's first control.
    QTRY_COMPARE(focused(), order.constFirst());
    QStringList forward{focused()};
    // order.size() Tab presses walk every stop once and come back round: for General, five
    // controls plus the toolbar stop make six presses and seven entries ending at startupAction
    // again.
    for (int i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.append(focused());
    }
    QCOMPARE(forward, order + QStringList{order.constFirst()});
    QStringList backward{focused()};
    for (int i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backward.append(focused());
    }
    QStringList reversed(order.crbegin(), order.crend());
    // Backwards from the first control, the first Shift+Tab reaches the toolbar stop, which is the
    // last entry of order, then the controls in reverse, ending on the first control again.
    QCOMPARE(backward, QStringList{order.constFirst()} + reversed);
    // The update checker was given a test address above; initialize restores the build's own.
    AppDelegate::initialize(); // the build's own addresses again
}

void TestShellWindows::panesByKeyboard_data()
{
    // The keys that switch panes: Ctrl with Tab or PgDown / PgUp from anywhere in the window, going round
    // at the ends; the arrows on the toolbar's selected item, which stop at the ends.
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("onToolbar"); // the key is pressed with the focus on the toolbar, else in the pane
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");
    // Modifiers are stored as plain ints in the data table and cast back when the key is sent.
    const int ctrl = int(Qt::ControlModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Tab") << 0 << false << int(Qt::Key_Tab) << ctrl << 1;
    // Ctrl+Tab and Ctrl+Shift+Tab wrap: from the last pane (2) to 0, and from the first (0) to 2.
    QTest::newRow("Ctrl+Tab at the last pane") << 2 << false << int(Qt::Key_Tab) << ctrl << 0;
    QTest::newRow("Ctrl+Shift+Tab") << 2 << false << int(Qt::Key_Backtab) << ctrlShift << 1;
    QTest::newRow("Ctrl+Shift+Tab at the first pane") << 0 << false << int(Qt::Key_Backtab) << ctrlShift << 2;
    QTest::newRow("Ctrl+PgDown") << 1 << false << int(Qt::Key_PageDown) << ctrl << 2;
    QTest::newRow("Ctrl+PgUp") << 1 << false << int(Qt::Key_PageUp) << ctrl << 0;
    QTest::newRow("Ctrl+Tab on the toolbar") << 0 << true << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Right on the toolbar") << 0 << true << int(Qt::Key_Right) << 0 << 1;
    QTest::newRow("Left on the toolbar") << 2 << true << int(Qt::Key_Left) << 0 << 1;
    // The arrow keys do not wrap: Right on the last pane and Left on the first leave the index
    // where it was.
    QTest::newRow("Right at the last pane") << 2 << true << int(Qt::Key_Right) << 0 << 2;
    QTest::newRow("Left at the first pane") << 0 << true << int(Qt::Key_Left) << 0 << 0;
}

void TestShellWindows::panesByKeyboard()
{
    QFETCH(int, from);
    QFETCH(bool, onToolbar);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);
    const QStringList titles{QStringLiteral("General"), QStringLiteral("Encryption"), QStringLiteral("Software Update")};
    const QList<int> heights{233, 272, 150};
    m_delegate->openPreferencesAtTab(from);
    QVERIFY(QTest::qWaitForWindowActive(m_preferences));
    QToolBar *toolbar = m_preferences->toolbarDelegate()->toolbar();
    const auto button = [toolbar](int index) { return toolbar->widgetForAction(toolbar->actions().at(index)); };
    // In the pane, the key goes to whatever has the focus when the window opens; on the toolbar,
    // the focus is first moved to the selected item.
    QWidget *start = onToolbar ? button(from) : QApplication::focusWidget();
    if (onToolbar) {
        // The toolbar's selected item is where Shift+Tab goes from the pane's first control.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), start);
    }
    // Guards against sending the key to a widget outside the preferences window, which would make
    // the checks below meaningless.
    QVERIFY(start && m_preferences->isAncestorOf(start));

    QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_preferences->tabView()->currentIndex(), to);
    QCOMPARE(m_preferences->windowTitle(), titles.at(to));
    QCOMPARE(m_preferences->toolbarDelegate()->selectedItemIdentifier(), QString::number(to));
    // Every path, keyboard or click, must also resize the content to the new pane's height.
    QTRY_COMPARE(contentHeight(m_preferences), heights.at(to));
    // The focus stays on the toolbar, on the selected item, or goes to the shown pane.
    QWidget *focus = QApplication::focusWidget();
    if (onToolbar)
        QCOMPARE(focus, button(to));
    else
        QVERIFY(focus && m_preferences->tabView()->currentWidget()->isAncestorOf(focus));
    // Only the selected item is a stop for Tab, and it shows when it has the focus.
    for (int index = 0; index < 3; ++index)
        QCOMPARE(bool(button(index)->focusPolicy() & Qt::TabFocus), index == to);
    QWidget *selected = button(to);
    if (onToolbar)
        QTest::keyClick(selected, Qt::Key_Tab);
    // The focus must be away from the selected item before the reference image, so the comparison
    // shows the focus indication and not two focused images.
    QVERIFY(QApplication::focusWidget() != selected);
    const QImage without = selected->grab().toImage();
    // Ten Shift+Tab presses suffice, as the fullest pane has five controls before the toolbar
    // stop; the bound keeps a broken chain from looping forever.
    for (int step = 0; step < 10 && QApplication::focusWidget() != selected; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), selected);
    QVERIFY(selected->grab().toImage() != without);
}

void TestShellWindows::aboutValues()
{
    ZVAboutBox *about = ZVAboutBox::sharedAboutBox();
    // sharedAboutBox returns the same instance on every call.
    QCOMPARE(about, ZVAboutBox::sharedAboutBox());
    QCOMPARE(about->releaseString(), QStringLiteral("2.5.2"));
    QCOMPARE(about->appStantment(), QStringLiteral("The multipurpose encryption tool"));
    QCOMPARE(about->appStantment(), m_delegate->getAppStantment());
    // hasUserGuide answers with a QVariant, compared here against true.
    QCOMPARE(about->hasUserGuide(), QVariant(true));
    const QStringList copyright = about->copyrightNote().split(QLatin1Char('\n'));
    QCOMPARE(copyright.size(), 2);
    QVERIFY(copyright.at(0).contains(QStringLiteral("Haldenworks - Morvane")));
    QCOMPARE(copyright.at(1), QStringLiteral("All rights reserved."));
    // The build names itself unless it was built without a description.
    QVERIFY(about->buildString().isNull() || !about->buildString().isEmpty());

    about->openAboutBox(nullptr);
    QWidget *window = about->AboutBox();
    QVERIFY(window);
    // The About window's release label shows the release, and the build string too when one
    // exists.
    const QString shown = window->findChild<QLabel *>(QStringLiteral("releaseString"))->text();
    QVERIFY(shown.contains(QStringLiteral("2.5.2")));
    if (!about->buildString().isNull())
        QVERIFY(shown.contains(about->buildString()));
    window->close();
}

void TestShellWindows::aboutWindowShownOnceCentred()
{
    // The About box is a single shared window, so these steps act on the same window that
    // aboutValues used.
    m_delegate->openAbout(nullptr);
    QWidget *window = ZVAboutBox::sharedAboutBox()->AboutBox();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("About Ombrelock"));
    QVERIFY(window->property("excludedFromWindowsMenu").toBool());
    // Visible: neither centred nor titled again.
    window->move(5, 6);
    const QPoint moved = window->pos();
    window->setWindowTitle(QStringLiteral("changed"));
    m_delegate->openAbout(nullptr);
    QCOMPARE(window->pos(), moved);
    QCOMPARE(window->windowTitle(), QStringLiteral("changed"));
    // Hidden: both again.
    window->close();
    m_delegate->openAbout(nullptr);
    QCOMPARE(window->windowTitle(), QStringLiteral("About Ombrelock"));
    // Reopened after closing, the window is placed again; (5, 6) is assumed not to be where it is
    // placed.
    QVERIFY(window->pos() != moved);
    window->close();
}

void TestShellWindows::startWindowFollowsDocumentWindows()
{
    // The launch step runs before the start window is created, which it needs to follow documents.
    m_delegate->applicationWillFinishLaunching();
    StartWindow start(m_delegate);
    start.startFollowingDocuments();
    // startFollowingDocuments shows the window at once when no document window is open.
    QVERIFY(start.isVisible()); // nothing open
    // Its menus are the application's.
    QCOMPARE(start.menuBar()->actions().constFirst()->text(), QStringLiteral("&Ombrelock"));

    DocumentController *controller = DocumentController::sharedDocumentController();
    Document *first = controller->newDocument();
    QTRY_VERIFY(!start.isVisible());
    Document *second = controller->newDocument();
    first->close();
    // The pause gives a wrongly scheduled show time to happen before the window is checked to
    // still be hidden.
    QTest::qWait(50);
    QVERIFY(!start.isVisible()); // one document window is still there
    second->close();
    QTRY_VERIFY(start.isVisible()); // the last one closed

    // A document window hidden by other means counts as gone too.
    Document *third = controller->newDocument();
    QTRY_VERIFY(!start.isVisible());
    third->window()->hide();
    QTRY_VERIFY(start.isVisible());

    // The buttons reach New and Open.
    start.findChild<QPushButton *>(QStringLiteral("newDocument"))->click();
    // Two documents: the hidden third still counts, plus the one the button just made.
    QCOMPARE(controller->documents().size(), 2);
    start.findChild<QPushButton *>(QStringLiteral("openDocument"))->click();
    // The open button goes through OpenPanel, whose record shows exactly one panel opened.
    QCOMPARE(OpenPanel::recordedPanels().size(), 1);
    start.findChild<QPushButton *>(QStringLiteral("preferences"))->click();
    // The preferences button shows the window the delegate already holds, not a new one.
    QVERIFY(m_preferences->isVisible());
}

void TestShellWindows::imagesAreThere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("generalPref") << "generalPref" << true;
    QTest::newRow("keyn") << "keyn" << true;
    QTest::newRow("softwareUpdate") << "softwareUpdate" << true;
    QTest::newRow("application icon") << "ombrelock" << true;
    // An unknown name yields a null icon.
    QTest::newRow("unknown") << "nothing" << false;
    // A relative path is not accepted as a name, even when it leads to an existing image.
    QTest::newRow("path") << "../images/keyn" << false;
}

void TestShellWindows::imagesAreThere()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    const QIcon icon = AppResources::imageNamed(name);
    QCOMPARE(!icon.isNull(), exists);
    if (!exists)
        return;
    // Drawn, not blank.
    const QImage image = icon.pixmap(32, 32).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    QVERIFY2(opaque > 100, qPrintable(QString::number(opaque)));
}

// Generates main, which builds the application object and runs the private slots in declaration
// order, with init and cleanup around each.
QTEST_MAIN(TestShellWindows)
#include "test_shell_windows.moc"
