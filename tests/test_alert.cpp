// Alerts, open panels and the workspace: the real dialogs (offscreen) and the test hooks.
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QMimeDatabase>

#include "platform/Alert.h"
#include "platform/OpenPanel.h"
#include "platform/Workspace.h"

namespace {

// Returns the first button whose text matches exactly, or null if none does. qobject_cast also
// gives null for a button that is not a QPushButton.
QPushButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == text) {
            return qobject_cast<QPushButton *>(b);
        }
    }
    return nullptr;
}

} // namespace

// QTest runs each private slot as a test in declaration order and calls cleanup after every one.
class TestAlert : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void sheetOnRealWindowAnswersByButtonOrder_data();
    void sheetOnRealWindowAnswersByButtonOrder();
    void sheetShowsPlainTextsAndStyle();
    void longNamesWrapToFitTheBox();
    void runModalOnRealBox();
    void chosenDefaultButtonAnswersReturn();
    void sheetWithoutWindowIsStillShown();
    void alertWithoutButtonsHasOK();

    void responderAnswersModalAndRecords();
    void responderDeliversSheetLater();

    void openPanelRealSheetConfiguresDialog();
    void openPanelFolderModeAndCancel();
    void panelsNeverReadTheFilesTheyList();
    void openPanelResponder();

    void workspaceRecorderSeesRequests();
    void workspaceRefusesEmptyAndMissing();
    void workspaceNeverLaunchesWhenHeadless();
    void workspaceSaysWhenNothingStarts();
};

// Clears every hook so that a responder set in one test cannot answer another test's dialogs. It
// also closes any dialog left open, and processEvents lets those closes take effect before the
// next test searches for boxes.
void TestAlert::cleanup()
{
    Alert::setTestResponder({});
    Alert::clearRecorded();
    OpenPanel::setTestResponder({});
    OpenPanel::clearRecorded();
    Workspace::setTestRecorder({});
    Workspace::clearRecorded();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(w)) {
            w->close();
        }
    }
    QCoreApplication::processEvents();
}

// A button's answer is 1000 plus its position in adding order. In "cancel-first", clicking "Delete
// Records" at index 1 gives 1001, so placing "Cancel" first does not shift the numbers.
void TestAlert::sheetOnRealWindowAnswersByButtonOrder_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("clickIndex");
    QTest::addColumn<int>("expected");
    const QStringList three{"OK", "Morvane Site", "Cancel"};
    QTest::newRow("first") << three << 0 << 1000;
    QTest::newRow("second") << three << 1 << 1001;
    QTest::newRow("third") << three << 2 << 1002;
    QTest::newRow("cancel-first") << QStringList{"Cancel", "Delete Records"} << 1 << 1001;
}

void TestAlert::sheetOnRealWindowAnswersByButtonOrder()
{
    QFETCH(QStringList, buttons);
    QFETCH(int, clickIndex);
    QFETCH(int, expected);

    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int got = -1;
    int calls = 0;
    {
        Alert alert; // goes away before the sheet ends
        alert.setMessageText("Remove all the files");
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(alert.addButtonWithTitle(buttons.at(i)), 1000 + i);
        }
        // got and calls live in the test's scope, so the handler can still write them after the
        // Alert object is destroyed.
        alert.beginSheetModalForWindow(&window, [&](int r) { got = r; ++calls; });
    }
    // The box is found as a child of the window, so the sheet is parented to it.
    auto *box = window.findChild<QMessageBox *>();
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    // The buttons keep the order in which they were added.
    QStringList shown;
    for (QAbstractButton *b : box->buttons()) {
        shown << b->text();
    }
    QCOMPARE(shown, buttons);
    // The handler has not run yet; it runs only once a button is clicked.
    QCOMPARE(calls, 0);
    QPointer<QMessageBox> guard(box);
    buttonWithText(box, buttons.at(clickIndex))->click();
    // The answer may reach the handler through the event loop, so the test waits for it.
    QTRY_COMPARE(calls, 1);
    QCOMPARE(got, expected);
    QTRY_VERIFY(guard.isNull()); // the sheet frees itself
}

// Markup in both texts must be shown literally rather than rendered.
void TestAlert::sheetShowsPlainTextsAndStyle()
{
    QWidget window;
    window.show();
    Alert alert;
    alert.setMessageText("<b>not bold</b>");
    alert.setInformativeText("line one\nline <i>two</i>");
    alert.setAlertStyle(AlertStyle::Critical);
    alert.addButtonWithTitle("OK");
    int got = 0;
    alert.beginSheetModalForWindow(&window, [&](int r) { got = r; });
    auto *box = window.findChild<QMessageBox *>();
    QVERIFY(box);
    QCOMPARE(box->text(), QString("<b>not bold</b>"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText(), QString("line one\nline <i>two</i>"));
    // The informative label is found by Qt's object name, and its format is checked on the label
    // itself, just as the box's textFormat was checked for the main text.
    auto *informative = box->findChild<QLabel *>("qt_msgbox_informativelabel");
    QVERIFY(informative);
    QCOMPARE(informative->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // A single button is also the escape button.
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_COMPARE(got, 1000);
}

void TestAlert::longNamesWrapToFitTheBox()
{
    // The names of a closing report and a long path: a name of 250 characters has no place to wrap, so it
    // is given some, and a path wraps after its slashes; every character stays shown, and a long sentence
    // still wraps between its words.
    QWidget window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 243 'n' characters, with the first 6 replaced by "start-", plus ".omlocz" (7 characters)
    // make 250.
    const QString longName = QString(243, QLatin1Char('n')).replace(0, 6, "start-") + ".omlocz";
    QCOMPARE(longName.size(), 250);
    const QString sentence = QStringList(40, "word").join(' ');
    // remove(' ') applies to the joined folders only, so each of the 12 segments becomes one word
    // with no spaces.
    const QString path = "/home/someone/" + QStringList(12, "Folder with a long name").join('/').remove(' ') + "/f.omlocz";
    const QString informative = "short.omlocz\n" + longName + "\n" + sentence + "\n" + path;
    Alert alert;
    alert.setMessageText("An encryption error is occurred decrypting the files");
    alert.setInformativeText(informative);
    alert.beginSheetModalForWindow(&window, [](int) {});
    auto *box = window.findChild<QMessageBox *>();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel");
    QVERIFY(label);
    // Zero-width spaces mark where a line may break, so removing them must give back exactly the
    // text that was set.
    const QChar breakHere(0x200B);
    QCOMPARE(QString(label->text()).remove(breakHere), informative); // nothing left out
    const QStringList lines = label->text().split('\n');
    // The label keeps the four newlines and adds no lines of its own.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QString("short.omlocz"));
    QVERIFY(lines.at(1).contains(breakHere));
    QCOMPARE(lines.at(2), sentence);
    // The path is broken only after slashes.
    for (const QString &piece : lines.at(3).split(breakHere).mid(0, lines.at(3).count(breakHere)))
        QVERIFY2(piece.endsWith('/'), qPrintable(piece));
    // Every piece between spaces or break marks fits the label's width, so no word ever has to be
    // cut.
    for (const QString &line : lines)
        for (const QString &word : line.split(QRegularExpression("[ \\x{200B}]")))
            QVERIFY2(label->fontMetrics().horizontalAdvance(word) <= label->width(), qPrintable(word));
    QVERIFY(box->width() <= box->screen()->availableGeometry().width());
}

void TestAlert::runModalOnRealBox()
{
    int result = 0;
    // A zero-delay timer fires inside runModal's own event loop, when the box is the active modal
    // widget. A failed QVERIFY here returns only from the lambda.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        // "Cancel" answers Escape.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Alert alert;
    alert.setMessageText("m");
    alert.addButtonWithTitle("Go to Download Last Version");
    alert.addButtonWithTitle("Cancel");
    // Escape presses "Cancel", the second button added, which gives 1001.
    result = alert.runModal();
    QCOMPARE(result, 1001);

    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        buttonWithText(box, "Go to Download Last Version")->click();
    });
    // The same Alert is run a second time; clicking the first button gives 1000.
    QCOMPARE(alert.runModal(), 1000);
}

void TestAlert::chosenDefaultButtonAnswersReturn()
{
    // Buttons keep their results by order; Return presses the chosen default, Escape the "Cancel".
    QWidget window;
    window.show();
    Alert alert;
    alert.setMessageText("m");
    alert.addButtonWithTitle("Keep Version on Disk");
    alert.addButtonWithTitle("Save Anyway");
    alert.addButtonWithTitle("Save As\u2026");
    // addButtonWithTitle returns the new button's answer, 1003, which becomes the default. Return
    // and Escape must then both give 1003.
    alert.setDefaultButtonReturn(alert.addButtonWithTitle("Cancel"));
    QCOMPARE(alert.escapeButtonReturn(), 1003);
    // Each key opens a fresh sheet. The wait at the end of each pass lets the previous box go
    // away, so that findChild does not pick it up on the next pass.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        int got = 0;
        alert.beginSheetModalForWindow(&window, [&](int r) { got = r; });
        auto *box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->defaultButton()->text(), QString("Cancel"));
        QTest::keyClick(box, key);
        QTRY_COMPARE(got, 1003);
        QTRY_VERIFY(!window.findChild<QMessageBox *>());
    }
    Alert plain;
    plain.addButtonWithTitle("OK");
    plain.addButtonWithTitle("Save As\u2026");
    // With no chosen default, the first button is the default.
    QCOMPARE(plain.defaultButtonReturn(), 1000);
    QCOMPARE(plain.escapeButtonReturn(), 0); // two buttons and no Cancel: Escape does nothing
}

void TestAlert::sheetWithoutWindowIsStillShown()
{
    int got = 0;
    Alert alert;
    alert.setMessageText("orphan");
    alert.addButtonWithTitle("A");
    alert.addButtonWithTitle("B");
    // With no window, the box is a top-level, application-modal box. It is found among the
    // top-level widgets by its text.
    alert.beginSheetModalForWindow(nullptr, [&](int r) { got = r; });
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->text() == "orphan") {
            box = b;
        }
    }
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    buttonWithText(box, "B")->click();
    QTRY_COMPARE(got, 1001);
}

void TestAlert::alertWithoutButtonsHasOK()
{
    Alert alert;
    // An alert with no buttons added lists a single "OK".
    QCOMPARE(alert.buttonTitles(), QStringList{"OK"});
    // The responder answers 1000 only if the record holds just "OK"; any other list shows up as
    // -1.
    Alert::setTestResponder([](const AlertRecord &r) {
        return r.buttons == QStringList{"OK"} ? 1000 : -1;
    });
    QCOMPARE(alert.runModal(), 1000);
}

void TestAlert::responderAnswersModalAndRecords()
{
    // The answer is the position of "Later" plus 1000, which is 1002 here. If "Later" were
    // missing, indexOf's -1 would give 999.
    Alert::setTestResponder([](const AlertRecord &r) { return r.buttons.indexOf("Later") + 1000; });
    Alert alert;
    alert.setMessageText("There is an update available for Ombrelock");
    alert.setInformativeText("info");
    alert.setAlertStyle(AlertStyle::Informational);
    alert.addButtonWithTitle("Download Update");
    alert.addButtonWithTitle("Download Page");
    alert.addButtonWithTitle("Later");
    QCOMPARE(alert.runModal(), 1002);
    // With a responder set, no real box must become visible.
    for (QWidget *w : QApplication::topLevelWidgets()) { // nothing shown
        QVERIFY(!(qobject_cast<QMessageBox *>(w) && w->isVisible()));
    }
    const auto recorded = Alert::recordedAlerts();
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded[0].messageText, QString("There is an update available for Ombrelock"));
    QCOMPARE(recorded[0].informativeText, QString("info"));
    QCOMPARE(recorded[0].buttons, (QStringList{"Download Update", "Download Page", "Later"}));
    QCOMPARE(recorded[0].style, AlertStyle::Informational);
    // A record made by runModal is not a sheet.
    QVERIFY(!recorded[0].sheet);
    Alert::clearRecorded();
    QVERIFY(Alert::recordedAlerts().isEmpty());
}

void TestAlert::responderDeliversSheetLater()
{
    // This responder answers 1001 whatever the buttons are.
    Alert::setTestResponder([](const AlertRecord &) { return 1001; });
    QWidget window;
    QList<int> results;
    Alert alert;
    alert.addButtonWithTitle("Cancel");
    alert.addButtonWithTitle("Delete Records");
    alert.beginSheetModalForWindow(&window, [&](int r) { results << r; });
    // The handler does not run inside the call: like a sheet, it ends later.
    QVERIFY(results.isEmpty());
    // The answer is queued as one pending sheet. waitForPendingSheets delivers it to the handler,
    // after which the count drops to 0.
    QCOMPARE(Alert::pendingSheetCount(), 1);
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(results, QList<int>{1001});
    QCOMPARE(Alert::pendingSheetCount(), 0);
    const auto recorded = Alert::recordedAlerts();
    QCOMPARE(recorded.size(), 1);
    QVERIFY(recorded[0].sheet);
    // The record keeps the window the sheet was begun on.
    QCOMPARE(recorded[0].window.data(), &window);
}

void TestAlert::openPanelRealSheetConfiguresDialog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QWidget window;
    window.show();
    OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes({"omlock", "omlocx", "omlocz"});
    panel.setPrompt("Select File");
    panel.setDirectory(dir.path());
    int result = -1;
    // urls starts non-empty, so an empty list after reject shows that the handler overwrote it.
    QList<QUrl> urls{QUrl("x:y")};
    panel.beginSheetModalForWindow(&window, [&](int r, QList<QUrl> u) { result = r; urls = u; });
    auto *dialog = window.findChild<QFileDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    // The allowed types become one name filter, each with a "*." prefix, separated by spaces.
    QVERIFY(dialog->nameFilters().join(' ').contains("*.omlock *.omlocx *.omlocz"));
    QCOMPARE(dialog->labelText(QFileDialog::Accept), QString("Select File"));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    dialog->reject();
    // Rejecting the dialog gives the cancel response and an empty list of URLs.
    QTRY_COMPARE(result, OpenPanel::ModalResponseCancel);
    QVERIFY(urls.isEmpty());
}

void TestAlert::panelsNeverReadTheFilesTheyList()
{
    // A panel tells the kind of a listed file by its name alone: reading its first bytes on the main thread
    // freezes the window for good on a file that never answers (/proc/kmsg). A file without an extension
    // whose bytes are a PNG image's shows which of the two the panel looked at.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kmsg"));
    QFile png(file);
    QVERIFY(png.open(QIODevice::WriteOnly));
    png.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\0'));
    png.close();
    QMimeDatabase types;
    // Matching by content reports the type shown here. A panel that read the file's bytes would
    // therefore report this type, while matching by name gives a different description.
    QCOMPARE(types.mimeTypeForFile(file).name(), QStringLiteral("image/png")); // what its bytes say

    QFileDialog dialog;
    // The dialog's icon provider must give the description found by extension alone.
    OpenPanel::tellFileKindsByName(&dialog);
    const QFileInfo info(file);
    QCOMPARE(dialog.iconProvider()->type(info), types.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment());
    // An icon is still given for a file whose kind is told by name only.
    QVERIFY(!dialog.iconProvider()->icon(info).isNull());
}

void TestAlert::openPanelFolderModeAndCancel()
{
    QWidget window;
    window.show();
    OpenPanel panel;
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    panel.setPrompt("Select Folder");
    int result = -1;
    panel.beginSheetModalForWindow(&window, [&](int r, QList<QUrl>) { result = r; });
    auto *dialog = window.findChild<QFileDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
    dialog->reject();
    // Cancelling in folder mode gives 0, and the dialog lists folders only.
    QTRY_COMPARE(result, 0);
}

void TestAlert::openPanelResponder()
{
    const QList<QUrl> chosen{QUrl::fromLocalFile("/tmp/a.omlocx"), QUrl::fromLocalFile("/tmp/b.omlocz")};
    OpenPanel::setTestResponder([&](const OpenPanelRecord &r) {
        // A panel with no allowed types gets an empty list, which counts as a cancel.
        return r.allowedFileTypes.isEmpty() ? QList<QUrl>{} : chosen;
    });
    QWidget window;
    OpenPanel panel;
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes({"omlock", "omlocx", "omlocz"});
    panel.setPrompt("Select File");
    int result = -1;
    QList<QUrl> got;
    panel.beginSheetModalForWindow(&window, [&](int r, QList<QUrl> u) { result = r; got = u; });
    // Right after the call the handler has not run yet, because the answer is delivered later.
    QCOMPARE(result, -1);
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(result, OpenPanel::ModalResponseOK);
    QCOMPARE(got, chosen);

    OpenPanel any; // no types: the responder cancels
    QCOMPARE(any.runModal(), OpenPanel::ModalResponseCancel);
    QVERIFY(any.urls().isEmpty());
    // After runModal, urls() holds the responder's list and URL() gives its first entry.
    QCOMPARE(panel.runModal(), OpenPanel::ModalResponseOK);
    QCOMPARE(panel.urls(), chosen);
    QCOMPARE(panel.URL(), chosen.first());

    const auto recorded = OpenPanel::recordedPanels();
    // Three panels are recorded in call order: the sheet, then the runModal of any, then the
    // runModal of panel.
    QCOMPARE(recorded.size(), 3);
    QVERIFY(recorded[0].sheet);
    QCOMPARE(recorded[0].window.data(), &window);
    QCOMPARE(recorded[0].prompt, QString("Select File"));
    QVERIFY(recorded[0].allowsMultipleSelection);
    QVERIFY(!recorded[1].sheet);
}

void TestAlert::workspaceRecorderSeesRequests()
{
    QTemporaryDir dir;
    // The space in the name checks that the recorded URL matches QUrl::fromLocalFile's form of the
    // path.
    QFile file(dir.filePath("a b.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
    QVERIFY(Workspace::openURL(QUrl("https://www.example.org/")));
    QVERIFY(Workspace::openFile(file.fileName()));
    QVERIFY(Workspace::selectFile(file.fileName(), ""));
    // selectFile with no file and a root folder is recorded as an OpenFile of the folder, as
    // rec[3] shows.
    QVERIFY(Workspace::selectFile("", dir.path())); // no file: the root folder opens
    const auto rec = Workspace::recordedRequests();
    QCOMPARE(rec.size(), 4);
    QCOMPARE(rec[0].kind, WorkspaceRequest::OpenURL);
    QCOMPARE(rec[0].url, QUrl("https://www.example.org/"));
    QCOMPARE(rec[1].kind, WorkspaceRequest::OpenFile);
    QCOMPARE(rec[1].url, QUrl::fromLocalFile(file.fileName()));
    QCOMPARE(rec[2].kind, WorkspaceRequest::SelectFile);
    QCOMPARE(rec[2].path, file.fileName());
    QCOMPARE(rec[3].kind, WorkspaceRequest::OpenFile);
    QCOMPARE(rec[3].path, dir.path());
}

void TestAlert::workspaceRefusesEmptyAndMissing()
{
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
    // An empty URL, a missing file and an empty selection are all refused before reaching the
    // recorder, so nothing is recorded.
    QVERIFY(!Workspace::openURL(QUrl()));
    QVERIFY(!Workspace::openURL(QUrl("")));
    QVERIFY(!Workspace::openFile("/nonexistent/ombrelock/file"));
    QVERIFY(!Workspace::selectFile("/nonexistent/ombrelock/file", ""));
    QVERIFY(!Workspace::selectFile("", ""));
    QVERIFY(Workspace::recordedRequests().isEmpty());
}

void TestAlert::workspaceNeverLaunchesWhenHeadless()
{
    // No recorder on the offscreen platform: the request is noted and nothing is launched, or reported.
    QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
    // A responder is set so that any alert would be answered and recorded. The empty record
    // afterwards proves that none was shown.
    Alert::setTestResponder([](const AlertRecord &) { return 1000; });
    QVERIFY(!Workspace::openURL(QUrl("https://www.example.org/")));
    QVERIFY(!Workspace::openURL(QUrl::fromLocalFile(QDir::tempPath())));
    // Both refused requests are still recorded.
    QCOMPARE(Workspace::recordedRequests().size(), 2);
    QVERIFY(Alert::recordedAlerts().isEmpty());
}

void TestAlert::workspaceSaysWhenNothingStarts()
{
    // A desktop where nothing starts: each local file or folder request ends in one alert naming it;
    // a web address does not.
    QTemporaryDir dir;
    const QString file = dir.filePath("guide.pdf");
    // The file is made empty; the result of open is not checked.
    QFile(file).open(QIODevice::WriteOnly);
    Alert::setTestResponder([](const AlertRecord &) { return 1000; });
    // A recorder that returns false stands for a desktop where nothing starts.
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return false; });
    QVERIFY(!Workspace::openURL(QUrl("https://www.example.org/")));
    QVERIFY(!Workspace::openURL(QUrl::fromLocalFile(dir.path())));
    QVERIFY(!Workspace::selectFile(file, ""));
    QVERIFY(!Workspace::openFile(file));
    // The alerts are delivered later, like sheets, so the test waits for them. Four requests give
    // three alerts: opening the folder and selecting the file name the file manager, opening the
    // file names an application, and the web address gives no alert.
    QVERIFY(Alert::waitForPendingSheets());
    const QList<AlertRecord> alerts = Alert::recordedAlerts();
    QCOMPARE(alerts.size(), 3);
    QCOMPARE(alerts.at(0).messageText, QString("No file manager could be started."));
    QVERIFY(alerts.at(0).informativeText.contains(dir.path()));
    QCOMPARE(alerts.at(1).messageText, QString("No file manager could be started."));
    QVERIFY(alerts.at(1).informativeText.contains(file));
    QCOMPARE(alerts.at(2).messageText, QString("No application could be started."));
    QVERIFY(alerts.at(2).informativeText.contains(file));
}

// QTEST_MAIN creates the application object and runs the test slots. The moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestAlert)
#include "test_alert.moc"
