// The document window: drop areas and the drops onto the window, the column switcher and the white view,
// the tab guard, item validation, status images, the password sheet, an autorun document that runs by itself,
// the trust of documents from elsewhere (saved, reverted, turned on by the user), controls that mark edits
// only for real changes, and one pass through the window the way a person uses it.
#include "native_names.h"
#include "runs_support.h"

#include "window/MyDocumentWindow.h"
#include "document/TrustedDocuments.h"
#include "window/PasswordFieldDelegate.h"
#include "window/TableSourceDelegate.h"
#include "platform/DocumentController.h"
#include "platform/KeyedArchive.h"
#include "platform/OpenPanel.h"
#include "platform/UndoManager.h"
#include "platform/Workspace.h"
#include "ui_support/StatusLine.h"
#include "ui_support/ValueTransformers.h"
#include "ui_support/ZVColumnTrasformerChanger.h"
#include "ui_support/ZVDragDropView.h"
#include "ui_support/ZVWhiteView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>

using namespace RunTest;

namespace {

// Builds the data of a drag that carries local files: each path becomes a file URL, kept in the
// given order, so duplicates and order reach the receiver exactly as listed. The caller owns the
// returned object; dragAndDrop deletes it once both events are done.
QMimeData *fileDrag(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

// What one simulated drag tells the test. The defaults describe a drag that nobody answered: not
// accepted at entry, no action chosen, not dropped.
struct DropResult {
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    bool dropAccepted = false;
};

// A drag entering `area` and dropped there, as the window system delivers it: the drop follows only when
// the area accepted the drag.
DropResult dragAndDrop(QWidget *area, QMimeData *data, Qt::DropActions actions)
{
    // Both events use the centre of the area, so any hit test inside the area sees the same place
    // at entry and at drop.
    DropResult result;
    const QPoint at = area->rect().center();
    // sendEvent delivers the event synchronously, so the area's answer can be read right after it
    // returns.
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &enter);
    result.enterAccepted = enter.isAccepted();
    result.enterAction = enter.dropAction();
    // A refused entry ends the drag here, with no drop event. The data are deleted because this
    // function owns them.
    if (!result.enterAccepted) {
        delete data;
        return result;
    }
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
    // A QEvent starts out accepted, so without this line a drop that the area ignored would still
    // read as accepted.
    drop.setAccepted(false);
    QCoreApplication::sendEvent(area, &drop);
    result.dropAccepted = drop.isAccepted();
    // The events only point at the data, so the data are freed after both events have been
    // handled.
    delete data;
    return result;
}

// The data of a drag from another program, as the window system hands them over: the bytes of its
// text/uri-list as that program wrote them (QMimeData::setData would parse them as text).
class DragFromElsewhere : public QMimeData
{
public:
    // The uri-list bytes are kept as given, with no parsing or re-encoding, so names that are not
    // valid UTF-8 reach the area unchanged.
    explicit DragFromElsewhere(const QByteArray &uriList)
        : m_uriList(uriList)
    {
    }
    // Only text/uri-list is offered, so the receiver finds no other format to fall back on.
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }

protected:
    // Any read of the uri-list, by name, gets back the stored bytes; every other format gets an
    // invalid QVariant, so the drag seems to carry nothing else.
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        return format == QLatin1String("text/uri-list") ? QVariant(m_uriList) : QVariant();
    }

private:
    QByteArray m_uriList;
};

// Collects the message text of each recorded alert in recorded order, keeping duplicates, so tests
// can compare the exact sequence of alerts.
QStringList alertMessages()
{
    QStringList messages;
    for (const AlertRecord &alert : Alert::recordedAlerts())
        messages.append(alert.messageText);
    return messages;
}

// Returns the file path of each arranged entry in arranged order, so a test can check order as
// well as content.
QStringList listedPaths(ArrayController *controller)
{
    QStringList paths;
    for (const SourceEntry::Ptr &entry : controller->arrangedObjects())
        paths.append(entry->filePath());
    return paths;
}

// Clicks the centre of the tab's rectangle on the tab bar, so the change goes through the bar's
// own mouse handling, as a user's click would, rather than through setCurrentIndex.
void clickTab(QTabWidget *tabs, int index)
{
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(index).center());
}

// A document file with these autorun settings, written by someone else (not through a save of this program).
QByteArray foreignDocumentBytes(bool autorun, int option = 1, int delay = 3)
{
    // The document is never saved: only the bytes that dataOfType serialises leave this scope, so
    // no save path of the program has seen them. The option and the delay default to 1 and 3.
    MyDocument made;
    made.setAutoRunOpeningFlag(autorun);
    made.setAutoRunEncDecOption(option);
    made.setAutoRunDelay(delay);
    return made.dataOfType(Document::DocumentTypeName, nullptr);
}

// Opens a document file as the File menu does; null when it does not open.
MyDocument *openedDocument(const QString &path)
{
    // The completion handler keeps the document it is handed. If it gets none, or has not run when
    // the call returns, the result is null; qobject_cast also gives null for any other document
    // class.
    Document *opened = nullptr;
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(path), true, [&](Document *d, bool, const QString &) { opened = d; });
    return qobject_cast<MyDocument *>(opened);
}

bool isListed(const QString &documentPath)
{
    // Hashes the file's current bytes, so any change to the file changes the answer, whatever its
    // name or path.
    return TrustedDocuments::entries().contains(TrustedDocuments::digestOf(readFile(documentPath)));
}

// The user picks the item already chosen in the popup of a combo box.
void chooseTheCurrentItemAgain(QComboBox *choice)
{
    // Opens the popup and waits until its view is shown, since showing can finish after showPopup
    // returns. Return on the view picks its current item, which is the one already chosen. The
    // second wait makes sure the popup is closed before the test looks at the document.
    choice->showPopup();
    QTRY_VERIFY(choice->view()->isVisible());
    QTest::keyClick(choice->view(), Qt::Key_Return);
    QTRY_VERIFY(!choice->view()->isVisible());
}

// The whole text of the autorun status line while a document waits. Tests compare it in full, so
// any change of wording must be made here as well.
const QString kWaitingLine = QStringLiteral("Autorun waits because this document was not saved on this account. "
                                            "Check its files, destination folders and settings, then start the "
                                            "countdown.");

// A window of a new document, made as the document controller makes it.
MyDocumentWindow *windowOf(MyDocument *doc)
{
    // makeWindowControllers creates the window. It is shown so that visibility, focus and layout
    // checks work on it.
    doc->makeWindowControllers();
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    window->show();
    return window;
}

// Opens an autorun document (decryption, 3 seconds) written elsewhere: its bytes are not in this account's
// trusted list, so its count-down waits.
MyDocument *openReceivedAutorunDocument(const QString &documentPath)
{
    {
        // The maker lives in its own scope, so it is destroyed before the file is opened. Its
        // bytes come from dataOfType and not from a save, so they never enter the trusted list. A
        // failed write returns null.
        MyDocument maker;
        maker.setAutoRunOpeningFlag(true);
        maker.setAutoRunEncDecOption(2);
        maker.setAutoRunDelay(3);
        if (!writeFile(documentPath, maker.dataOfType(Document::DocumentTypeName, nullptr)))
            return nullptr;
    }
    Document *opened = nullptr;
    // Opened the way the File menu opens a file, so the window is set up for a document from
    // elsewhere, with its count-down waiting.
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(documentPath), true, [&](Document *d, bool, const QString &) { opened = d; });
    return qobject_cast<MyDocument *>(opened);
}

} // namespace

// Each slot runs between init and cleanup. m_settings holds the isolated settings environment, and
// m_dir holds every file and folder that a test makes.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the rows for the slot of the same name without the suffix;
    // QtTest runs that slot once for each row.
    void dragDropView_data();
    void dragDropView();
    void whiteViewPaintsItsWholeArea();
    void columnSwitch_data();
    void columnSwitch();
    void columnSwitchRedrawsTheWindowsPathColumn();
    void drops_data();
    void drops();
    void severalRefusedPathsAlertOneAfterAnother();
    void aLargeDropOntoAListedFile();
    void dragsOnTheSideOfARunAreRefused();
    void dropsOfNamesThatAreNotUtf8_data();
    void dropsOfNamesThatAreNotUtf8();
    void tabGuard_data();
    void tabGuard();
    void boundChoices_data();
    void boundChoices();
    void validation();
    void showButtonsFollowTheirFolders();
    void showWhenNothingCanBeStarted();
    void statusImagesAfterVerification();
    void passwordSheetEndRules();
    void windowSetUpOfAnOpenedDocument();
    void runMovesTheWindowAndStops();
    void autorunDocumentRunsByItself();
    void autorunDocumentFromElsewhereWaits();
    void controlsMarkOnlyRealEdits_data();
    void controlsMarkOnlyRealEdits();
    void savingNeverTrustsADocumentFromElsewhere();
    void revertChecksTheTrustOfTheBytesReadAgain_data();
    void revertChecksTheTrustOfTheBytesReadAgain();
    void userTurningAutorunOnTrustsTheDocument();
    void smallestSizeKeepsEveryPartWhole();
    // The pointer and the keyboard in the window.
    void positionsWithoutAnItem_data();
    void positionsWithoutAnItem();
    void tabPassesTheListInOneStep_data();
    void tabPassesTheListInOneStep();
    void everyControlShowsItsFocus_data();
    void everyControlShowsItsFocus();
    void statusLinesThatDoNotFit_data();
    void statusLinesThatDoNotFit();
    void returnInThePasswordSheetKeepsTheTypedPassword();
    void endToEndLikeAPerson();
    void startCountdownAfterAnEditListsOnlyWhatTheWindowWrites();
    void refusedRevertLeavesTheWindowAsItWas();

    void fileChangedOnDiskAsksOnTheWindow_data();
    void fileChangedOnDiskAsksOnTheWindow();
    void saveAsStartsFromTheDocumentsFile();

private:
    // Makes a file or a folder in m_dir and returns its cleaned absolute path.
    QString makeFile(const QString &name, const QByteArray &content = QByteArray("content"));
    // Passed to resetEnvironment before each test, so settings never carry over from one test to
    // the next.
    QTemporaryDir m_settings;
    // Emptied and made again before each test, so names such as "a.txt" can be reused freely.
    QTemporaryDir m_dir;
};

// Runs once, before the first test.
void TestWindow::initTestCase()
{
    // Registered before any window is built, so that binding options which name a transformer,
    // such as "b2p" or "b2n", can find it.
    MyDocumentWindow::registerNamedTransformers();
    // Every document the controller makes, whether through newDocument or by opening a file, is a
    // MyDocument, so the qobject_casts in the tests succeed.
    DocumentController::sharedDocumentController()->setDocumentFactory([] { return new MyDocument; });
    // Workspace requests are recorded and answered as started, so no file manager is launched.
    // showWhenNothingCanBeStarted swaps in a recorder that answers false, then puts this one back.
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
}

// Runs before each test.
void TestWindow::init()
{
    resetEnvironment(m_settings);
    // With the trusted list gone, no document counts as saved on this account; several tests check
    // that this file is still absent at their end.
    QFile::remove(TrustedDocuments::listFilePath());
    // removeRecursively also removes the folder itself, so it is made again on the next line.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    // Recorded panels and requests are forgotten, so counts inside a test start from zero.
    OpenPanel::clearRecorded();
    Workspace::clearRecorded();
}

// Runs after each test, also after a failed one, so the next test starts with no responders,
// documents or windows left over.
void TestWindow::cleanup()
{
    OpenPanel::setTestResponder({});
    for (Document *doc : DocumentController::sharedDocumentController()->documents())
        doc->close();
    // Delivers pending deleteLater calls now. Without it, windows of closed documents could still
    // exist while the next test runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString TestWindow::makeFile(const QString &name, const QByteArray &content)
{
    // A name ending in "/" makes a folder and any other name a file. cleanPath drops the trailing
    // slash, so "out/" returns ".../out", the form that bookmarks and fields show.
    const QString path = m_dir.filePath(name);
    if (name.endsWith(QLatin1Char('/')))
        QDir().mkpath(path);
    else
        writeFile(path, content);
    return QDir::cleanPath(path);
}

// ---- the drop area ----

void TestWindow::dragDropView_data()
{
    // A single empty name stands for a drag of plain text with no files.
    QTest::addColumn<QStringList>("names");    // files made and dragged, in order ("" = a text drag)
    QTest::addColumn<int>("actions");          // what the source allows
    QTest::addColumn<bool>("accepted");        // the answer at entry
    QTest::addColumn<QStringList>("published"); // the names published, in order
    // The area only takes drags that offer the link action; the "copy but no link" row offers copy
    // and move and is refused.
    const int link = Qt::LinkAction | Qt::CopyAction;
    QTest::newRow("three files") << QStringList{"a", "b", "c"} << link << true << QStringList{"a", "b", "c"};
    // The same path dragged twice is published twice: this area does not remove duplicates.
    QTest::newRow("same file twice") << QStringList{"a", "a"} << link << true << QStringList{"a", "a"};
    QTest::newRow("a folder is published too") << QStringList{"dir/"} << link << true << QStringList{"dir/"};
    QTest::newRow("copy but no link") << QStringList{"a", "b"} << int(Qt::CopyAction | Qt::MoveAction) << false
                                      << QStringList{};
    QTest::newRow("text without files") << QStringList{""} << link << false << QStringList{};
}

void TestWindow::dragDropView()
{
    QFETCH(QStringList, names);
    QFETCH(int, actions);
    QFETCH(bool, accepted);
    QFETCH(QStringList, published);

    // A bare drop area, outside any window, so only its own rules are tested.
    ZVDragDropView area;
    area.resize(100, 100);
    QStringList seen;
    // The signal comes once for each published path. Each path is stored relative to the folder,
    // so rows can name "a" instead of a full path.
    connect(&area, &ZVDragDropView::myFilePathDroppedChanged, &area,
            [&] { seen.append(QDir(m_dir.path()).relativeFilePath(area.myFilePathDropped())); });
    // The paths of one drop come between one beginning and one end, told only when there are paths.
    QStringList bracket;
    // Each bracket signal records how many paths had been seen by then, so three files give "0"
    // then "3": the beginning before the first path, the end after the last.
    connect(&area, &ZVDragDropView::willPublishPaths, &area, [&] { bracket.append(QString::number(seen.size())); });
    connect(&area, &ZVDragDropView::didPublishPaths, &area, [&] { bracket.append(QString::number(seen.size())); });

    QMimeData *data;
    if (names == QStringList{""}) {
        data = new QMimeData;
        data->setText(QStringLiteral("just words"));
    } else {
        QStringList paths;
        for (const QString &name : names)
            paths.append(makeFile(name));
        data = fileDrag(paths);
    }
    // An accepted drag settles on the link action, even though copy was offered too.
    const DropResult result = dragAndDrop(&area, data, Qt::DropActions(actions));
    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.enterAction, accepted ? Qt::LinkAction : Qt::IgnoreAction);
    QCOMPARE(result.dropAccepted, accepted);
    // Both lists are cleaned, so "dir/" in a row matches the folder path published without its
    // slash.
    for (QString &name : published)
        name = QDir::cleanPath(name);
    for (QString &name : seen)
        name = QDir::cleanPath(name);
    QCOMPARE(seen, published);
    QCOMPARE(bracket, published.isEmpty() ? QStringList{} : QStringList({"0", QString::number(published.size())}));
    // The highlight is gone after the drop and after a refused entry alike.
    QVERIFY(!area.isHilited());
    if (published.isEmpty())
        QVERIFY(area.myFilePathDropped().isNull());
}

void TestWindow::whiteViewPaintsItsWholeArea()
{
    // Rendering goes into an image filled with black first, so any pixel the view does not paint
    // stays black and fails the comparison.
    ZVWhiteView view;
    view.resize(40, 30);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view.render(&image);
    // White at (1,1) next to grey at (0,0) shows that the frame is one pixel wide at that corner,
    // with white fill inside it.
    QCOMPARE(image.pixelColor(20, 15), QColor(Qt::white));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
    // The points lie on the top, right, bottom and left edges of a 40 by 30 view, so (39,29) is
    // its bottom-right corner.
    for (const QPoint frame : {QPoint(0, 0), QPoint(20, 0), QPoint(39, 29), QPoint(0, 15)})
        QCOMPARE(image.pixelColor(frame), QColor(Qt::gray));
}

// ---- the column switcher ----

void TestWindow::columnSwitch_data()
{
    QTest::addColumn<QString>("initial"); // the column's transformer name ("-" = none)
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("afterOne");
    QTest::addColumn<QString>("afterTwo");
    // Each switch moves to the name after the current one in the list, wrapping at the end; a
    // column with no name, or with a name missing from the list, gets the first name.
    const QStringList pair{"b2p", "b2n"};
    QTest::newRow("paths to names and back") << "b2p" << pair << "b2n" << "b2p";
    QTest::newRow("names to paths") << "b2n" << pair << "b2p" << "b2n";
    QTest::newRow("no name gets the first") << "-" << pair << "b2p" << "b2n";
    QTest::newRow("a third name gets the first") << "valueIs0" << pair << "b2p" << "b2n";
    // With one name in the list there is nothing to switch to, so the column keeps its own name.
    QTest::newRow("one name changes nothing") << "b2p" << QStringList{"b2n"} << "b2p" << "b2p";
    // The next name after "b2n" is not registered, so the switch leaves "b2n" in place instead of
    // binding to an unknown transformer.
    QTest::newRow("unregistered name changes nothing") << "b2n" << QStringList{"b2n", "noSuchName"} << "b2n" << "b2n";
}

void TestWindow::columnSwitch()
{
    QFETCH(QString, initial);
    QFETCH(QStringList, names);
    QFETCH(QString, afterOne);
    QFETCH(QString, afterTwo);

    ArrayController controller;
    ZVTableColumn column(QStringLiteral("path"), QStringLiteral("File"));
    // The null placeholder is set so the test can check that switching keeps every other binding
    // option.
    QVariantMap options{{ZVBindingOption::NullPlaceholder, QStringLiteral("(none)")}};
    if (initial != QLatin1String("-"))
        options.insert(ZVBindingOption::ValueTransformerName, initial);
    column.bind(QStringLiteral("value"), &controller, QStringLiteral("arrangedObjects.bookmark"), options);

    // Reads the transformer name from the binding's current options and returns "-" when there is
    // none, so it compares directly with the rows.
    const auto nameOf = [&] {
        const QString name = column.infoForBinding(QStringLiteral("value"))
                                 .options.value(ZVBindingOption::ValueTransformerName)
                                 .toString();
        return name.isEmpty() ? QStringLiteral("-") : name;
    };
    // Two switches in a row: the second one shows whether the list wraps around or stays put.
    ZVColumnTrasformerChanger::switchTransformers(names, &column);
    QCOMPARE(nameOf(), afterOne);
    ZVColumnTrasformerChanger::switchTransformers(names, &column);
    QCOMPARE(nameOf(), afterTwo);
    // After switching, the binding still observes the same controller and key path; only the
    // transformer name differs.
    const ZVBindingInfo info = column.infoForBinding(QStringLiteral("value"));
    QCOMPARE(info.options.value(ZVBindingOption::NullPlaceholder).toString(), QStringLiteral("(none)"));
    QCOMPARE(info.observedObject.data(), &controller);
    QCOMPARE(info.observedKeyPath, QStringLiteral("arrangedObjects.bookmark"));

    // An unbound column stays unbound.
    ZVTableColumn unbound(QStringLiteral("path"), QString());
    ZVColumnTrasformerChanger::switchTransformers({"b2p", "b2n"}, &unbound);
    // The switch creates no binding on a column that had none.
    QVERIFY(!unbound.infoForBinding(QStringLiteral("value")).isValid());
}

void TestWindow::columnSwitchRedrawsTheWindowsPathColumn()
{
    // The document is added to the shared controller first, so that cleanup closes it with the
    // others.
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    const QString path = makeFile(QStringLiteral("letter.txt"));
    doc->encryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(path));
    QAbstractItemModel *model = window->encryptTable()->model();
    // The index is taken once and read again after each switch, so the switch has to change what
    // the model returns for the same cell, not build a new model.
    const QModelIndex cell = model->index(0, 1);
    QCOMPARE(cell.data().toString(), path);
    // Column 1 shows the full path by default and only the file name after one switch; a second
    // switch brings the path back.
    doc->switchEncryptPathVisualization(doc);
    QCOMPARE(cell.data().toString(), QStringLiteral("letter.txt"));
    doc->switchEncryptPathVisualization(doc);
    QCOMPARE(cell.data().toString(), path);
    // The other list keeps its own choice.
    doc->decryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(path));
    // The method name is used as it stands. Switching the decryption list leaves the encryption
    // list's cell showing the full path.
    doc->switchDencryptPathVisualization(doc);
    QCOMPARE(window->decryptTable()->model()->index(0, 1).data().toString(), QStringLiteral("letter.txt"));
    QCOMPARE(cell.data().toString(), path);
}

// ---- drops onto the window ----

void TestWindow::drops_data()
{
    QTest::addColumn<QString>("area");      // outlet name of the drop area
    QTest::addColumn<QStringList>("names"); // items made in the folder ("x/" a folder, "~x" a missing path)
    QTest::addColumn<int>("listed");        // entries in the area's list afterwards (-1: a destination area)
    QTest::addColumn<QString>("destination"); // name the destination resolves to ("" none)
    QTest::addColumn<QStringList>("alerts");
    // The alert texts are compared whole, so each must match the window's wording exactly.
    const QString cantFile = QStringLiteral("Can't Accept a File Here");
    const QString cantFolder = QStringLiteral("Can't Accept a Folder or an Application Bundle Here");
    const QString onlyArchives = QStringLiteral("Can Accept Only .omlock File Here");

    // Listed -1 marks a destination area: the row then checks the resolved bookmark instead of a
    // list.
    QTest::newRow("folder on encryption destination") << "encDestinationFolderDragDropArea" << QStringList{"out/"}
                                                      << -1 << "out" << QStringList{};
    // Of two folders dropped on a destination, the later one in the drag is kept.
    QTest::newRow("two folders: the second wins") << "decDestinationFolderDragDropArea" << QStringList{"a/", "b/"}
                                                  << -1 << "b" << QStringList{};
    QTest::newRow("file on a destination") << "encDestinationFolderDragDropArea" << QStringList{"f.txt"} << -1
                                           << "" << QStringList{cantFile};
    // A path that does not exist is skipped without an alert and adds nothing.
    QTest::newRow("missing path is ignored") << "encSourceDragDropArea" << QStringList{"~gone.txt"} << 0 << ""
                                             << QStringList{};
    // A document file ("letters.ombrelock") is taken on the encryption side like any other file.
    QTest::newRow("files on encryption list") << "encSourceDragDropArea"
                                              << QStringList{"a.txt", "b.txt", "letters.ombrelock"} << 3 << ""
                                              << QStringList{};
    QTest::newRow("folder on encryption list") << "encSourceDragDropArea" << QStringList{"dir/"} << 0 << ""
                                               << QStringList{cantFolder};
    // The names ending in omlock, omlocx and omlocz are taken; so is "reportomlock", which has no
    // dot before the ending.
    QTest::newRow("archives on decryption list")
        << "decSourceDragDropArea" << QStringList{"r.omlock", "r.omlocx", "r.omlocz", "reportomlock"} << 4 << ""
        << QStringList{};
    // The ending is matched with case, so ".OMLOCK" is refused with the archives-only alert.
    QTest::newRow("upper-case ending refused") << "decSourceDragDropArea" << QStringList{"report.OMLOCK"} << 0 << ""
                                               << QStringList{onlyArchives};
    // A document is refused on the decryption side; the test below also checks the first line of
    // its informative text.
    QTest::newRow("document on decryption list") << "decSourceDragDropArea" << QStringList{"letters.ombrelock"} << 0
                                                 << "" << QStringList{onlyArchives};
    // A folder is refused as a folder even when its name ends in an archive ending.
    QTest::newRow("archive-named folder refused") << "decSourceDragDropArea" << QStringList{"old.omlock/"} << 0 << ""
                                                  << QStringList{cantFolder};
}

void TestWindow::drops()
{
    QFETCH(QString, area);
    QFETCH(QStringList, names);
    QFETCH(int, listed);
    QFETCH(QString, destination);
    QFETCH(QStringList, alerts);

    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    // The area is found by object name, so the names in the rows must match the window's object
    // names exactly.
    auto *target = window->findChild<ZVDragDropView *>(area);
    QVERIFY(target);
    // Drags over the covered control reach the area only when nothing inside it takes drops itself.
    for (const QWidget *inside : target->findChildren<QWidget *>())
        QVERIFY2(!inside->acceptDrops(), qPrintable(inside->metaObject()->className()));

    QStringList paths;
    for (const QString &name : names)
        paths.append(name.startsWith(QLatin1Char('~')) ? m_dir.filePath(name.mid(1)) : makeFile(name));
    // Only acceptance at entry is checked here; refused paths are reported through sheets, which
    // are waited for next.
    QVERIFY(dragAndDrop(target, fileDrag(paths), Qt::LinkAction | Qt::CopyAction).enterAccepted);
    QVERIFY(Alert::waitForPendingSheets());

    // The side comes from the area's name prefix, "enc" or "dec".
    const bool encryption = area.startsWith(QLatin1String("enc"));
    if (listed >= 0) {
        ArrayController *list =
            encryption ? doc->encryptSourceArrayController() : doc->decryptSourceArrayController();
        QCOMPARE(list->count(), listed);
        if (listed > 0) {
            // The listed paths must equal the dropped ones in order, so the area neither sorts
            // them nor rewrites them.
            QCOMPARE(listedPaths(list), paths); // in the drag's order, each "filePath" as dropped
            QVERIFY(doc->isDocumentEdited());
            // The whole drop is registered as one undoable "Add File" step.
            QCOMPARE(doc->undoManager()->undoMenuItemTitle(), QStringLiteral("Undo Add File"));
        }
    } else {
        const QByteArray bookmark =
            encryption ? doc->encryptDestinationBookmark() : doc->decryptDestinationBookmark();
        bool stale = false;
        // The destination is checked by resolving its bookmark, so the test sees the folder the
        // document keeps and not a stored string.
        const QUrl url = ZVBookmark::urlForBookmark(bookmark, &stale);
        QCOMPARE(url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : QString(), destination);
        // A destination marks the document edited only when a folder was actually set; a refused
        // file leaves it unedited.
        QCOMPARE(doc->isDocumentEdited(), !destination.isEmpty());
    }
    QCOMPARE(alertMessages(), alerts);
    // Every refusal alert is a warning sheet on this window with a single OK button.
    for (const AlertRecord &alert : Alert::recordedAlerts()) {
        QVERIFY(alert.sheet);
        QCOMPARE(alert.window.data(), window);
        QCOMPARE(alert.buttons, QStringList{"OK"});
        QCOMPARE(alert.style, AlertStyle::Warning);
    }
    // Only the row that drops a document checks the informative text as well.
    if (names == QStringList{"letters.ombrelock"})
        QVERIFY(Alert::recordedAlerts().constFirst().informativeText.startsWith("This is a .ombrelock document.\n"));
}

void TestWindow::severalRefusedPathsAlertOneAfterAnother()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    // The sheet on screen counts while the responder answers it; one sheet at a time means at most one
    // pending at any moment.
    int mostAtOnce = 0;
    // The responder runs while one sheet is being answered, so that sheet is added to the pending
    // count; a second sheet pending at the same moment would raise the maximum to 2.
    Alert::setTestResponder([&](const AlertRecord &) {
        mostAtOnce = qMax(mostAtOnce, Alert::pendingSheetCount() + 1);
        return AlertFirstButtonReturn;
    });
    // Of these four paths, only "two.omlocz" is taken on the decryption side; the file, the folder
    // and the document give three alerts.
    const QStringList paths{makeFile("one.txt"), makeFile("dir/"), makeFile("two.omlocz"), makeFile("doc.ombrelock")};
    dragAndDrop(window->decSourceDragDropArea(), fileDrag(paths), Qt::LinkAction);
    QCOMPARE(Alert::recordedAlerts().size(), 1); // the first now, the others after it
    // The two later refusals wait in the document's queue while the first sheet is up.
    QCOMPARE(doc->queuedDropAlertCount(), 2);
    // Queued alerts come up from the event loop once the one before them is answered, hence the
    // polling comparison.
    QTRY_COMPARE(Alert::recordedAlerts().size(), 3);
    QVERIFY(Alert::waitForPendingSheets());
    QCOMPARE(mostAtOnce, 1);
    QCOMPARE(alertMessages(), (QStringList{"Can Accept Only .omlock File Here",
                                           "Can't Accept a Folder or an Application Bundle Here",
                                           "Can Accept Only .omlock File Here"}));
    QCOMPARE(doc->decryptSourceArrayController()->count(), 1);
}

void TestWindow::aLargeDropOntoAListedFile()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    ArrayController *list = doc->encryptSourceArrayController();
    // 300 files, enough for a drop far larger than any other test's.
    constexpr int kFiles = 300;
    makeFile(QStringLiteral("many/"));
    QStringList files;
    for (int i = 0; i < kFiles; ++i)
        files.append(makeFile(QStringLiteral("many/f%1.txt").arg(i)));
    // f7 is listed before the drop; that entry's object is kept to check later that it was
    // replaced and not kept.
    doc->addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(files.at(7)), list);
    const SourceEntry::Ptr listed = list->arrangedObjectAt(0);
    QCoreApplication::processEvents(); // that addition is an undo step of its own
    QVERIFY(Alert::waitForPendingSheets());

    // The listed file first, then the others, one of them twice, with a folder and a missing path among them.
    QStringList dropped{files.at(7)};
    for (int i = 0; i < kFiles; ++i) {
        if (i != 7)
            dropped.append(files.at(i));
        if (i == 100)
            dropped << makeFile(QStringLiteral("many/folder/")) << m_dir.filePath(QStringLiteral("many/gone.txt"));
    }
    dropped.append(files.at(42));
    ZVDragDropView *area = window->encSourceDragDropArea();
    // The drop as a whole is accepted even though it contains a folder and a missing path.
    QVERIFY(dragAndDrop(area, fileDrag(dropped), Qt::LinkAction).dropAccepted);
    QVERIFY(!area->isHilited());
    QVERIFY(Alert::waitForPendingSheets());

    // The listed file replaced in place, every other file once, in the drag's order; one alert for the folder.
    QStringList expected{files.at(7)};
    for (int i = 0; i < kFiles; ++i)
        if (i != 7)
            expected.append(files.at(i));
    QCOMPARE(listedPaths(list), expected);
    // Replaced in place means a new entry object at row 0, not the object that was listed before.
    QVERIFY(list->arrangedObjectAt(0) != listed);
    QCOMPARE(alertMessages(), QStringList{"Can't Accept a Folder or an Application Bundle Here"});
    QVERIFY(doc->isDocumentEdited());

    // Once the drop is over, each addition finds the listed files where they lie now: the listed first file
    // was renamed, and a new file took its name.
    QVERIFY(QFile::rename(files.at(0), files.at(0) + QStringLiteral(".moved")));
    makeFile(QStringLiteral("many/f0.txt"));
    // False means nothing was replaced: the new f0.txt counts as a new file, so the list grows
    // from 300 to 301.
    QVERIFY(!doc->addOrReplaceIfEqualPath(MyDocument::makeSourceEntry(files.at(0)), list));
    QCOMPARE(list->count(), kFiles + 1);
    // Lets this addition close as an undo step of its own, apart from the drop.
    QCoreApplication::processEvents();

    // The drop was one step: undoing it after that addition leaves the entry listed before it.
    doc->undoManager()->undo();
    doc->undoManager()->undo();
    QCOMPARE(list->arrangedObjects(), SourceEntryList{listed});
    // Redo brings back the whole drop, in order.
    doc->undoManager()->redo();
    QCOMPARE(listedPaths(list), expected);
}

void TestWindow::dragsOnTheSideOfARunAreRefused()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    // Setting the flag makes the encryption side count as running.
    doc->setIsEncrypting(true);
    // The drag itself is refused on the running side, so nothing looks taken; the other side takes it.
    for (ZVDragDropView *area : {window->encSourceDragDropArea(), window->encDestinationFolderDragDropArea()}) {
        // The drag holds a file and a folder, so each area of the running side gets something it
        // would take otherwise.
        const DropResult refused = dragAndDrop(area, fileDrag({makeFile("a.txt"), makeFile("out/")}), Qt::LinkAction);
        QVERIFY(!refused.enterAccepted);
        QVERIFY(!area->isHilited());
    }
    // The decryption side is not running and still takes its drag.
    QVERIFY(dragAndDrop(window->decSourceDragDropArea(), fileDrag({makeFile("a.omlocz")}), Qt::LinkAction).dropAccepted);
    QCOMPARE(doc->encryptSourceArrayController()->count(), 0);
    QVERIFY(doc->encryptDestinationBookmark().isNull());
    QCOMPARE(doc->decryptSourceArrayController()->count(), 1);

    // A drag already over the area when the run starts loses its highlight and is not dropped.
    ZVDragDropView *area = window->encSourceDragDropArea();
    doc->setIsEncrypting(false);
    // This drag is built by hand, since dragAndDrop cannot start a run between entry and drop; the
    // data are deleted at the end for that reason.
    QMimeData *data = fileDrag({makeFile("a.txt")});
    QDragEnterEvent enter(area->rect().center(), Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(area->isHilited());
    // Starting the run while the drag is over the area must drop the highlight at once.
    doc->setIsEncrypting(true);
    QVERIFY(!area->isHilited());
    QDropEvent drop(QPointF(area->rect().center()), Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &drop);
    // The drop that follows is refused, so nothing reaches the list.
    QVERIFY(!drop.isAccepted());
    delete data;
    QCOMPARE(doc->encryptSourceArrayController()->count(), 0);

    // With the run over, the same area takes the same kind of drag again.
    doc->setIsEncrypting(false);
    QVERIFY(dragAndDrop(area, fileDrag({makeFile("a.txt")}), Qt::LinkAction).dropAccepted);
    QCOMPARE(doc->encryptSourceArrayController()->count(), 1);
}

// Names are bytes: a file manager drags "caf\xE9.txt" as file:///...caf%E9.txt. Such a name is refused with an
// alert that shows it; the file whose name reads the same as its decoded text ("caf\uFFFD.txt") is never
// taken in its place, and the other names of the drop are still taken.
void TestWindow::dropsOfNamesThatAreNotUtf8_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QByteArrayList>("made");    // made in the folder, as bytes ("x/" a folder)
    QTest::addColumn<QByteArrayList>("dropped"); // the names in the drag's text/uri-list, as written there
    QTest::addColumn<QStringList>("taken");      // names listed afterwards, or the destination's name
    QTest::addColumn<QStringList>("refused");    // names the alerts show, in order

    // Appears beside a bad name in several rows: a valid UTF-8 file whose decoded text reads the
    // same as the bad name's decoded text.
    const QByteArray twin = "caf\xEF\xBF\xBD.txt"; // the name a repair tool leaves: valid UTF-8
    // The refused column holds names as the alert shows them, with each invalid byte written as a
    // backslash-x escape. Here three of four names are refused and "plain.txt" is still taken.
    QTest::newRow("three of four on the encryption list")
        << "encSourceDragDropArea" << QByteArrayList{"caf\xE9.txt", "\xFF\xFE.txt", "na\xEFve.txt", "plain.txt"}
        << QByteArrayList{"caf%E9.txt", "%FF%FE.txt", "na%EFve.txt", "plain.txt"} << QStringList{"plain.txt"}
        << QStringList{"caf\\xE9.txt", "\\xFF\\xFE.txt", "na\\xEFve.txt"};
    // Only the bad name is dropped while its twin exists; neither is taken, so the twin never
    // stands in for it.
    QTest::newRow("beside a file whose name reads the same")
        << "encSourceDragDropArea" << QByteArrayList{"caf\xE9.txt", twin} << QByteArrayList{"caf%E9.txt"}
        << QStringList{} << QStringList{"caf\\xE9.txt"};
    // The bytes are written raw in the uri-list, not percent-encoded, and give the same refusal.
    QTest::newRow("bytes written raw in the list")
        << "encSourceDragDropArea" << QByteArrayList{"caf\xE9.txt", twin} << QByteArrayList{"caf\xE9.txt"}
        << QStringList{} << QStringList{"caf\\xE9.txt"};
    // An invalid byte in the folder's name is enough: the file inside is refused and the alert
    // shows its folder and name.
    QTest::newRow("in a folder whose name is not UTF-8")
        << "encSourceDragDropArea" << QByteArrayList{"d\xE9/", "d\xE9/in.txt", "d\xEF\xBF\xBD/", "d\xEF\xBF\xBD/in.txt"}
        << QByteArrayList{"d%E9/in.txt"} << QStringList{} << QStringList{"d\\xE9/in.txt"};
    // On the decryption side, the bad archive is refused and the valid one in the same drop is
    // taken.
    QTest::newRow("archives on the decryption list")
        << "decSourceDragDropArea" << QByteArrayList{"r\xE9.omlocz", "r\xEF\xBF\xBD.omlocz", "ok.omlocz"}
        << QByteArrayList{"r%E9.omlocz", "ok.omlocz"} << QStringList{"ok.omlocz"} << QStringList{"r\\xE9.omlocz"};
    // A destination folder with an invalid name is refused; the alert shows it without a trailing
    // slash.
    QTest::newRow("a folder on a destination")
        << "decDestinationFolderDragDropArea" << QByteArrayList{"out\xE9/", "out\xEF\xBF\xBD/"}
        << QByteArrayList{"out%E9"} << QStringList{} << QStringList{"out\\xE9"};
    // An overlong form and a surrogate encoded in UTF-8 are not valid UTF-8, so both names are
    // refused.
    QTest::newRow("overlong and surrogate forms")
        << "encSourceDragDropArea" << QByteArrayList{"o\xC0\xAF.txt", "s\xED\xA0\x80.txt"}
        << QByteArrayList{"o%C0%AF.txt", "s%ED%A0%80.txt"} << QStringList{}
        << QStringList{"o\\xC0\\xAF.txt", "s\\xED\\xA0\\x80.txt"};
    // Valid UTF-8 names are taken, including one that contains U+FFFD itself; no alert is shown.
    QTest::newRow("UTF-8 names, one with a replacement character")
        << "encSourceDragDropArea" << QByteArrayList{twin, "\xF0\x9F\x94\x92.txt"}
        << QByteArrayList{"caf%EF%BF%BD.txt", "%F0%9F%94%92.txt"}
        << QStringList{"caf\uFFFD.txt", "\U0001F512.txt"} << QStringList{};
}

void TestWindow::dropsOfNamesThatAreNotUtf8()
{
    QFETCH(QString, area);
    QFETCH(QByteArrayList, made);
    QFETCH(QByteArrayList, dropped);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, refused);

    // Makes the files under their exact byte names; ok() is false when the file system would not
    // make them.
    const NativeNames files(m_dir.path(), made);
    QVERIFY(files.ok());
    // The folder's path as bytes, used as it stands inside each URL.
    const QByteArray folder = files.folder();
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    auto *target = window->findChild<ZVDragDropView *>(area);
    QByteArray list;
    for (const QByteArray &name : dropped)
        list += "file://" + folder + name + "\r\n";
    // DragFromElsewhere hands over these bytes unparsed, as the window system would from another
    // program.
    QVERIFY(dragAndDrop(target, new DragFromElsewhere(list), Qt::LinkAction | Qt::CopyAction).dropAccepted);
    QVERIFY(Alert::waitForPendingSheets());

    QStringList names;
    if (area.contains(QLatin1String("Source"))) {
        ArrayController *controller = area.startsWith(QLatin1String("enc")) ? doc->encryptSourceArrayController()
                                                                             : doc->decryptSourceArrayController();
        // Each listed entry's bookmark must resolve to its own filePath, so name and bookmark
        // never point at different files.
        for (const SourceEntry::Ptr &entry : controller->arrangedObjects()) {
            names.append(QFileInfo(entry->filePath()).fileName());
            bool stale = false;
            QCOMPARE(ZVBookmark::urlForBookmark(entry->bookmark(), &stale).toLocalFile(), entry->filePath());
        }
    } else {
        // The only destination row uses the decryption destination, so only that bookmark is read
        // here.
        bool stale = false;
        const QUrl url = ZVBookmark::urlForBookmark(doc->decryptDestinationBookmark(), &stale);
        if (url.isLocalFile())
            names.append(QFileInfo(url.toLocalFile()).fileName());
    }
    QCOMPARE(names, taken);

    QStringList shown;
    for (const AlertRecord &alert : Alert::recordedAlerts()) {
        // Every alert of these rows is the non-UTF-8 refusal; no other kind of alert may appear.
        QCOMPARE(alert.messageText, QStringLiteral("Can't Accept a Name That Is Not UTF-8"));
        QVERIFY2(alert.informativeText.contains(QLatin1String("not valid UTF-8")), qPrintable(alert.informativeText));
        QCOMPARE(alert.window.data(), window);
        // Takes the text between the first curly opening quote and the closing quote that follows
        // it, the place where the alert names the refused path.
        shown.append(alert.informativeText.section(QChar(0x201C), 1).section(QChar(0x201D), 0, 0));
    }
    QStringList expected;
    for (const QString &name : refused)
        expected.append(m_dir.path() + QLatin1Char('/') + name);
    QCOMPARE(shown, expected);
}

// ---- glue ----

void TestWindow::tabGuard_data()
{
    // Each flag blocks switching on its own; the row sets only that one.
    QTest::addColumn<QString>("flag");
    QTest::newRow("encrypting") << MyDocument::kIsEncrypting;
    QTest::newRow("decrypting") << MyDocument::kIsDecrypting;
    QTest::newRow("count-down") << MyDocument::kIsAutolaunching;
}

void TestWindow::tabGuard()
{
    QFETCH(QString, flag);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    QTabWidget *tabs = window->tabView();
    QCOMPARE(tabs->currentIndex(), 0);

    // Setting the key directly makes the document look busy without starting any real run.
    doc->setValueForKey(flag, true);
    // Three routes to the other side are tried: a click on the tab, Ctrl+Tab and the menu action.
    // None of them may switch.
    clickTab(tabs, 1);
    QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
    window->action(QStringLiteral("selectDecryptionView"))->trigger();
    QCOMPARE(tabs->currentIndex(), 0);
    // mainTabSelection stores the side as "1" for tab 0 and "2" for tab 1, as the later comparison
    // with "2" shows.
    QCOMPARE(doc->mainTabSelection(), QStringLiteral("1"));
    // A change that slips past the interception is put back.
    tabs->setCurrentIndex(1);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(doc->mainTabSelection(), QStringLiteral("1"));

    doc->setValueForKey(flag, false);
    clickTab(tabs, 1);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(doc->mainTabSelection(), QStringLiteral("2"));
    // The tab view follows the document.
    doc->selectEncryptionView(doc);
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestWindow::boundChoices_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("chosen");
    // The initial column holds the default tag each control shows for a new document.
    QTest::newRow("archive format") << "encryptionMethod" << MyDocument::kEncryptionMethod << 2 << 0;
    QTest::newRow("encryption collisions") << "encryptFileExistOption" << MyDocument::kEncryptFileExistOption << 3 << 1;
    QTest::newRow("decryption collisions") << "decryptFileExistOption" << MyDocument::kDecryptFileExistOption << 3 << 2;
    QTest::newRow("autorun side") << "autoRunEncDecOption" << MyDocument::kAutoRunEncDecOption << 1 << 2;
}

void TestWindow::boundChoices()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(int, initial);
    QFETCH(int, chosen);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    auto *choice = window->findChild<TagComboBox *>(control);
    QVERIFY(choice);
    QCOMPARE(choice->selectedTag(), initial);
    // The user's choice reaches the document as a 32-bit number, and the document's value the control.
    choice->setCurrentIndex(choice->findData(chosen));
    QCOMPARE(doc->valueForKey(key), QVariant(chosen));
    // A value set on the document comes back to the control.
    doc->setValueForKey(key, initial);
    QCOMPARE(choice->selectedTag(), initial);
    doc->setValueForKey(key, 7); // no such choice: no item shows
    // An index of -1 means the control shows no item at all, rather than the nearest one.
    QCOMPARE(choice->currentIndex(), -1);
}

void TestWindow::validation()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    // Actions are found by name, the same names that menus and validation use.
    QAction *remove = window->action(QStringLiteral("removeFile"));
    QAction *reveal = window->action(QStringLiteral("revealSelectionInFinder"));
    QAction *showDestination = window->action(QStringLiteral("showDestinationInFinder"));

    doc->encryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(makeFile("a.txt")));
    doc->decryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(makeFile("a.omlocz")));
    // Clearing the encryption list's selection leaves both actions with nothing to act on at the
    // start.
    doc->encryptSourceArrayController()->clearSelection();
    QVERIFY(!remove->isEnabled());
    QVERIFY(!reveal->isEnabled()); // the decryption list's selection does not count on side 1
    // Selecting a row in the table reaches the list's selection, which enables both actions.
    window->encryptTable()->selectRow(0);
    QVERIFY(remove->isEnabled());
    QVERIFY(reveal->isEnabled());
    reveal->trigger();
    QCOMPARE(Workspace::recordedRequests().size(), 1);
    QCOMPARE(Workspace::recordedRequests().constFirst().kind, WorkspaceRequest::SelectFile);
    // Reveal asks the workspace to select the file at the entry's path; makeFile only rewrites the
    // same file and returns the same path.
    QCOMPARE(Workspace::recordedRequests().constFirst().path, makeFile("a.txt"));
    remove->trigger();
    QCOMPARE(doc->encryptSourceArrayController()->count(), 0);
    QVERIFY(!remove->isEnabled());
    // On side 2 the decryption list's entry makes remove available again, so validation follows
    // the side shown.
    doc->selectDecryptionView(doc);
    QVERIFY(remove->isEnabled());

    // The destination item: missing, empty data, a folder, a folder that went away.
    doc->selectEncryptionView(doc);
    QVERIFY(!showDestination->isEnabled());
    // A bookmark holding empty data counts as no destination.
    doc->setEncryptDestinationBookmark(QByteArray(""));
    QVERIFY(!showDestination->isEnabled());
    const QString out = makeFile("out/");
    doc->setEncryptDestinationBookmark(folderBookmark(out));
    QVERIFY(showDestination->isEnabled());
    // The decryption side has no destination, so the item is off while that side is shown.
    doc->selectDecryptionView(doc);
    QVERIFY(!showDestination->isEnabled());
    doc->selectEncryptionView(doc);
    QDir(out).removeRecursively();
    // Nothing told the window that the folder went away, so items are validated by hand here.
    window->validateItems();
    QVERIFY(!showDestination->isEnabled());
}

void TestWindow::showButtonsFollowTheirFolders()
{
    // The Show button beside each destination follows the rule of the menu item, also when the folder goes
    // away with nothing said to the window.
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window)); // what follows is not a window coming to the front
    QAction *item = window->action(QStringLiteral("showDestinationInFinder"));
    auto *encShow = window->findChild<QPushButton *>(QStringLiteral("showEncDestinationInFinder"));
    auto *decShow = window->findChild<QPushButton *>(QStringLiteral("showDecDestinationInFinder"));
    QVERIFY(encShow && decShow);
    QVERIFY(!encShow->isEnabled());
    QVERIFY(!decShow->isEnabled());

    // One folder for each side, so each Show button can be checked apart from the other.
    const QString encOut = makeFile("enc-out/");
    const QString decOut = makeFile("dec-out/");
    doc->setEncryptDestinationBookmark(folderBookmark(encOut));
    doc->setDecryptDestinationBookmark(folderBookmark(decOut));
    QVERIFY(encShow->isEnabled());
    QVERIFY(decShow->isEnabled());
    QVERIFY(item->isEnabled());

    QVERIFY(QDir(encOut).removeRecursively());
    // No call tells the window of the removal, so the test polls until the button turns off.
    QTRY_VERIFY(!encShow->isEnabled());
    QVERIFY(!item->isEnabled());
    // The other side's button stays on: each button follows its own folder.
    QVERIFY(decShow->isEnabled());
    QTest::mouseClick(decShow, Qt::LeftButton);
    QCOMPARE(Workspace::recordedRequests().size(), 1);
    // Show asks the workspace to open the folder's URL.
    QCOMPARE(Workspace::recordedRequests().constFirst().url, QUrl::fromLocalFile(decOut));

    // Renamed where it is, the folder is followed: the field names it, Show opens it under its new name.
    auto *decField = window->findChild<QLineEdit *>(QStringLiteral("decDestinationField"));
    const QString renamed = m_dir.filePath(QStringLiteral("dec-out-renamed"));
    QVERIFY(QDir().rename(decOut, renamed));
    // The field is polled, since the window learns of the rename later and not at once.
    QTRY_COMPARE(decField->text(), renamed);
    QVERIFY(decShow->isEnabled());
    Workspace::clearRecorded();
    QTest::mouseClick(decShow, Qt::LeftButton);
    QCOMPARE(Workspace::recordedRequests().size(), 1);
    QCOMPARE(Workspace::recordedRequests().constFirst().url, QUrl::fromLocalFile(renamed));

    // Moved into another folder, where its bookmark cannot follow: Show goes grey, the field empties.
    const QString elsewhere = makeFile("elsewhere/");
    QVERIFY(QDir().rename(renamed, elsewhere + QStringLiteral("/dec-out")));
    // A move into another folder is not followed: the button goes off.
    QTRY_VERIFY(!decShow->isEnabled());
    QCOMPARE(decField->text(), QString());

    // A folder that goes just before the click, before the window heard of it: the click says so.
    const QString again = makeFile("enc-again/");
    doc->setEncryptDestinationBookmark(folderBookmark(again));
    QVERIFY(encShow->isEnabled());
    QVERIFY(QDir(again).removeRecursively());
    Workspace::clearRecorded();
    QTest::mouseClick(encShow, Qt::LeftButton);
    // A click on a folder that is gone sends no request to the workspace.
    QVERIFY(Workspace::recordedRequests().isEmpty());
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.constFirst().messageText, QStringLiteral("The destination folder is no longer there."));
    QVERIFY(alerts.constFirst().informativeText.contains(again));
    QVERIFY(alerts.constFirst().sheet);
    // The click also turns its button off once the folder is found missing.
    QVERIFY(!encShow->isEnabled());
}

void TestWindow::showWhenNothingCanBeStarted()
{
    // A desktop where no file manager starts: Show and Show in File Manager say so instead of doing nothing.
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    const QString out = makeFile("out/");
    doc->setEncryptDestinationBookmark(folderBookmark(out));
    doc->encryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(makeFile("a.txt")));
    window->encryptTable()->selectRow(0);
    // The recorder now answers that nothing started; requests are still recorded, so both show up
    // in the count.
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return false; });
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("showEncDestinationInFinder")), Qt::LeftButton);
    window->action(QStringLiteral("revealSelectionInFinder"))->trigger();
    // Restored at once, so a failing comparison below cannot leave the failing recorder in place
    // for later tests.
    Workspace::setTestRecorder([](const WorkspaceRequest &) { return true; });
    QCOMPARE(Workspace::recordedRequests().size(), 2);
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 2);
    for (const AlertRecord &alert : alerts)
        QCOMPARE(alert.messageText, QStringLiteral("No file manager could be started."));
    // Each alert names what it tried to show: the first the destination folder, the second the
    // selected file.
    QVERIFY(alerts.at(0).informativeText.contains(out));
    QVERIFY(alerts.at(1).informativeText.contains(makeFile("a.txt")));
}

void TestWindow::statusImagesAfterVerification()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    const QString kept = makeFile("kept.txt");
    const QString deleted = makeFile("deleted.txt");
    ArrayController *list = doc->encryptSourceArrayController();
    list->addObject(MyDocument::makeSourceEntry(kept));
    list->addObject(MyDocument::makeSourceEntry(deleted));
    // An entry made only from a path has no status of its own and shows the red dot, as a missing
    // file does.
    list->addObject(SourceEntry::fromVariantMap({{SourceEntry::FilePathKey, kept}})); // no "statusOK"
    QFile::remove(deleted);
    // The check runs over the list after the file is gone, so row 1 is marked "File not found".
    window->action(QStringLiteral("checkSources"))->trigger();

    auto *delegate = qobject_cast<TableSourceDelegate *>(window->encryptTable()->itemDelegate());
    QVERIFY(delegate);
    ZVTableColumn *status = window->encryptTable()->tableColumnWithIdentifier(QStringLiteral("status"));
    ZVTableColumn *path = window->encryptTable()->tableColumnWithIdentifier(QStringLiteral("path"));
    // Lets the delegate fill a style option as it would for drawing that cell, then compares icons
    // by cache key, so the exact images are checked and not just their presence.
    const auto imageOf = [&](int row, ZVTableColumn *column) {
        QStyleOptionViewItem cell;
        delegate->tableView(window->encryptTable(), &cell, column, row);
        return cell.icon.cacheKey();
    };
    QCOMPARE(imageOf(0, status), delegate->greenDot().cacheKey());
    QCOMPARE(imageOf(1, status), delegate->redDot().cacheKey());
    QCOMPARE(imageOf(2, status), delegate->redDot().cacheKey());
    // A null icon's cache key shows that the delegate put no image in the path column.
    QCOMPARE(imageOf(0, path), QIcon().cacheKey()); // other columns are left alone
    // Both images exist, so the equal keys above do not come from two empty icons.
    QVERIFY(!delegate->greenDot().isNull() && !delegate->redDot().isNull());
    QCOMPARE(list->arrangedObjectAt(1)->statusMessage(), QStringLiteral("File not found"));
}

void TestWindow::passwordSheetEndRules()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    QDialog *sheet = window->modifyPasswordSheet();
    const QString lineBefore = doc->actionStringPassword();
    // The line that a new document shows with its default password.
    QCOMPARE(lineBefore, QStringLiteral("Password is usable and will be saved on disk."));

    window->action(QStringLiteral("showModifyPasswordSheet"))->trigger();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QLineEdit *field = window->passwordField();
    // The field stays disabled until the consent checkbox is ticked.
    QVERIFY(!field->isEnabled()); // changing the password needs the user's consent first
    sheet->findChild<QCheckBox *>(QStringLiteral("canModifyPasswd"))->click();
    QVERIFY(doc->canModifyPasswd());
    QVERIFY(field->isEnabled());
    field->clear();
    // Clearing the field reaches the document at once: the length drops to 0.
    QCOMPARE(doc->passwordLength(), 0);
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(doc->myPassword(), QStringLiteral("abc"));
    QCOMPARE(doc->passwordLength(), 3); // the counter follows every change
    QCOMPARE(window->passwordLengthLabel()->text(), QStringLiteral("3 characters"));
    QCOMPARE(doc->actionStringPassword(), lineBefore); // the line waits for the end of the sheet
    // The second checkbox is ticked so that the test can check that closing clears it too.
    sheet->findChild<QCheckBox *>(QStringLiteral("canModifySavePasswd"))->click();
    QVERIFY(doc->canModifySavePasswd());

    sheet->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    QVERIFY(!sheet->isVisible());
    // Closing clears both consents and disables the field again, so the next opening starts
    // locked.
    QVERIFY(!doc->canModifyPasswd());
    QVERIFY(!doc->canModifySavePasswd());
    QVERIFY(!field->isEnabled());
    // The three-character password makes the line change only now that the sheet has closed.
    QCOMPARE(doc->actionStringPassword(),
             QStringLiteral("Password is NOT conform to preferences BUT will be saved on disk."));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("actionStringPassword"))->text(), doc->actionStringPassword());

    // Escape ends it the same way.
    window->action(QStringLiteral("showModifyPasswordSheet"))->trigger();
    // Consent is set directly, so Escape has something to clear.
    doc->setCanModifyPasswd(true);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!sheet->isVisible());
    QVERIFY(!doc->canModifyPasswd());
}

void TestWindow::windowSetUpOfAnOpenedDocument()
{
    // The entry's file exists when the maker verifies it, so the saved status says it was found.
    const QString deleted = makeFile("deleted.txt");
    const QString documentPath = m_dir.filePath(QStringLiteral("plain.ombrelock"));
    {
        MyDocument maker;
        // A seven-character password, checked below through passwordLength.
        maker.setMyPassword(QStringLiteral("seven77"));
        maker.decryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(deleted));
        maker.verifyAllSourcesInArrayController(maker.decryptSourceArrayController());
        maker.setMainTabSelection(QStringLiteral("2"));
        // Saved by this program, so the file opens without an autorun wait.
        QVERIFY(maker.saveAs(documentPath));
    }
    // Deleted after the save, so the status shown on opening can only come from a check made at
    // opening.
    QFile::remove(deleted);

    Document *opened = nullptr;
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(documentPath), true, [&](Document *d, bool, const QString &) { opened = d; });
    auto *doc = qobject_cast<MyDocument *>(opened);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    // "[*]" is Qt's placeholder for the modified mark in a window title.
    QCOMPARE(window->windowTitle(), QStringLiteral("plain.ombrelock[*]"));
    QCOMPARE(window->tabView()->currentIndex(), 1); // the stored side, no count-down
    QVERIFY(!doc->isAutolaunching());
    // Either no timer exists or it is not running; both mean no count-down.
    QVERIFY(!doc->autoLaunchTimer() || !doc->autoLaunchTimer()->isActive());
    QCOMPARE(doc->passwordLength(), 7);
    QCOMPARE(doc->actionStringAutorun(), QStringLiteral("Autorun Disabled"));
    QCOMPARE(doc->actionStringPassword(), QStringLiteral("Password is usable and will be saved on disk."));
    // Statuses as they are now, not as they were saved.
    QCOMPARE(doc->decryptSourceArrayController()->arrangedObjectAt(0)->statusMessage(), QStringLiteral("File not found"));
    // Opening, with its checks of the statuses, does not mark the window modified.
    QVERIFY(!window->isWindowModified());
}

void TestWindow::runMovesTheWindowAndStops()
{
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    const QString out = makeFile("out/");
    doc->setMyPassword(QStringLiteral("a long password"));
    doc->setEncryptDestinationBookmark(folderBookmark(out));
    // Three files, so a stopped run leaves fewer than three archives behind.
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        doc->encryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(makeFile(name)));

    // The run waits on its first file until the window has been looked at.
    QSemaphore proceed;
    BatchRun::setFileHookForTesting([&](MyDocument *, const QString &name) {
        if (name == QLatin1String("a.txt"))
            proceed.acquire();
    });
    auto *line = window->findChild<QLabel *>(QStringLiteral("actionStringEncryption"));
    auto *stop = window->findChild<QPushButton *>(QStringLiteral("stopEncryption"));
    auto *launch = window->findChild<QPushButton *>(QStringLiteral("launchEncryption"));
    QVERIFY(!stop->isEnabled());
    // The spy is made before the click so that no end of the run can be missed.
    QSignalSpy ended(doc, &MyDocument::encryptionRunEnded);
    QTest::mouseClick(launch, Qt::LeftButton);
    // The event loop keeps turning while the run works: the status line and the indicator move.
    QTRY_COMPARE(line->text(), QStringLiteral("Encrypting a.txt"));
    QVERIFY(window->encryptProgressIndicator()->isAnimating());
    QVERIFY(window->encryptProgressIndicator()->isVisible());
    QTRY_VERIFY(stop->isEnabled());
    QVERIFY(!launch->isEnabled());
    // The menu's and the toolbar's run items follow the buttons (checked once the run is let go).
    const bool launchItemDuringRun = window->action(QStringLiteral("launchEncryption"))->isEnabled();
    const bool stopItemDuringRun = window->action(QStringLiteral("stopEncryption"))->isEnabled();
    // Esc stops a count-down; with none running it leaves the run's status line alone.
    window->action(QStringLiteral("stopAutorun"))->trigger();
    QCOMPARE(line->text(), QStringLiteral("Encrypting a.txt"));
    clickTab(window->tabView(), 1);
    // The click on the other tab is refused while the run works.
    QCOMPARE(window->tabView()->currentIndex(), 0); // no side change during a run

    QTest::mouseClick(stop, Qt::LeftButton);
    // Stopping sets the document's flag at once, while the run is still blocked in the hook.
    QVERIFY(doc->stopRunLoop());
    // Releasing lets the blocked file finish, after which the run sees the flag and ends.
    proceed.release();
    QVERIFY(ended.wait(10000));
    BatchRun::setFileHookForTesting(nullptr);
    QVERIFY(!launchItemDuringRun);
    QVERIFY(stopItemDuringRun);
    // Fewer than three archives show that the run stopped before the end of its list.
    QVERIFY(folderContents(out).size() < 3);
    QVERIFY(!window->encryptProgressIndicator()->isAnimating());
    QTRY_VERIFY(!stop->isEnabled());
    QVERIFY(launch->isEnabled());
    // After the run, the actions and buttons are back to their idle states.
    QVERIFY(window->action(QStringLiteral("launchEncryption"))->isEnabled());
    QVERIFY(!window->action(QStringLiteral("stopEncryption"))->isEnabled());
    clickTab(window->tabView(), 1);
    QCOMPARE(window->tabView()->currentIndex(), 1);
}

void TestWindow::autorunDocumentRunsByItself()
{
    // A saved document that decrypts by itself one second after its window opens.
    const QString plain = makeFile("plain.txt", QByteArray("restore me"));
    const QString archives = makeFile("archives/");
    const QString restored = makeFile("restored/");
    const QString documentPath = m_dir.filePath(QStringLiteral("auto.ombrelock"));
    {
        MyDocument maker;
        maker.setMyPassword(QStringLiteral("secret password"));
        maker.encryptSourceArrayController()->addObject(MyDocument::makeSourceEntry(plain));
        maker.setEncryptDestinationBookmark(folderBookmark(archives));
        // Encrypts plain.txt into the archives folder, making the archive that the saved document
        // decrypts later.
        QVERIFY(runEncryption(maker));
        maker.decryptSourceArrayController()->addObject(
            MyDocument::makeSourceEntry(archives + QStringLiteral("/plain.txt.omlocz")));
        maker.setDecryptDestinationBookmark(folderBookmark(restored));
        // Autorun on, side 2 (decryption), with a one-second delay.
        maker.setAutoRunOpeningFlag(true);
        maker.setAutoRunEncDecOption(2);
        maker.setAutoRunDelay(1);
        // Saved by this program, so its bytes count as trusted and the count-down starts by itself
        // when the file opens.
        QVERIFY(maker.saveAs(documentPath));
    }

    Document *opened = nullptr;
    DocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(documentPath), true, [&](Document *d, bool, const QString &) { opened = d; });
    auto *doc = qobject_cast<MyDocument *>(opened);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(window && window->isVisible());
    // The autorun side is shown when the window opens.
    QCOMPARE(window->tabView()->currentIndex(), 1);
    QVERIFY(doc->isAutolaunching());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("actionStringDecryption"))->text(),
             QStringLiteral("Autolaunching Decryption in 1 seconds"));
    QCOMPARE(doc->actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 1 seconds delay"));
    QSignalSpy ended(doc, &MyDocument::decryptionRunEnded);
    // Waits up to ten seconds for the decryption that the one-second count-down starts.
    QVERIFY(ended.wait(10000));
    QVERIFY(!doc->isAutolaunching());
    QCOMPARE(readFile(restored + QStringLiteral("/plain.txt")), QByteArray("restore me"));
    // Nothing in the whole automatic run asked the user anything.
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::autorunDocumentFromElsewhereWaits()
{
    // The same kind of document, written by someone else: the window opens, the count-down waits for the
    // user's Start Countdown.
    MyDocument *doc = openReceivedAutorunDocument(m_dir.filePath(QStringLiteral("received.ombrelock")));
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(window && window->isVisible());
    auto *line = window->findChild<QLabel *>(QStringLiteral("actionStringAutorun"));
    auto *start = window->findChild<QPushButton *>(QStringLiteral("startWaitingAutorun"));
    auto *stop = window->findChild<QPushButton *>(QStringLiteral("stopAutorun"));
    QVERIFY(line && start && stop);
    // Only the start of the line is compared, so the check holds whatever the rest of the sentence
    // says.
    QVERIFY(line->text().startsWith(QLatin1String("Autorun waits because this document was not saved on this account.")));
    QVERIFY(start->isVisible());
    // Start and stop replace each other: only one of them is shown at a time.
    QVERIFY(!stop->isVisible());
    QVERIFY(!doc->isAutolaunching());

    QTest::mouseClick(start, Qt::LeftButton);
    // The click starts the count-down at once, with no alert asking first.
    QVERIFY(doc->isAutolaunching());
    QVERIFY(!start->isVisible());
    QVERIFY(stop->isVisible());
    QCOMPARE(window->tabView()->currentIndex(), 1);
    // The full three-second delay from the file is used.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("actionStringDecryption"))->text(),
             QStringLiteral("Autolaunching Decryption in 3 seconds"));
    QCOMPARE(line->text(), QStringLiteral("Autorun Enabled. Decrypt at startup with 3 seconds delay"));
    // Stopping ends the count-down before anything runs.
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!doc->isAutolaunching());
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::controlsMarkOnlyRealEdits_data()
{
    QTest::addColumn<QString>("control");
    // Autorun controls live in a separate sheet that has to be shown first.
    QTest::addColumn<bool>("inSheet"); // in the autorun options sheet
    QTest::newRow("archive format") << "encryptionMethod" << false;
    QTest::newRow("encryption collisions") << "encryptFileExistOption" << false;
    QTest::newRow("decryption collisions") << "decryptFileExistOption" << false;
    QTest::newRow("autorun side") << "autoRunEncDecOption" << true;
    QTest::newRow("autorun delay") << "autoRunDelay" << true;
}

void TestWindow::controlsMarkOnlyRealEdits()
{
    QFETCH(QString, control);
    QFETCH(bool, inSheet);
    const QString path = m_dir.filePath(QStringLiteral("doc.ombrelock"));
    // Autorun on, with the default side 1 and delay 3; the delay row types "3" to match this
    // value.
    QVERIFY(writeFile(path, foreignDocumentBytes(true)));
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    if (inSheet)
        window->action(QStringLiteral("showautoRunOptionsSheet"))->trigger();
    // The cast gives both branches the same type for the conditional.
    QWidget *parent = inSheet ? static_cast<QWidget *>(window->autoRunOptionsSheet()) : window;
    QVERIFY(!doc->isDocumentEdited());

    // Combo boxes and the spin box need different gestures, so the row's control decides the
    // branch.
    if (auto *choice = parent->findChild<TagComboBox *>(control)) {
        // The item already chosen, chosen again: no edit.
        chooseTheCurrentItemAgain(choice);
        QVERIFY(!doc->isDocumentEdited());
        // Another item: an edit.
        QTest::keyClick(choice, choice->currentIndex() + 1 < choice->count() ? Qt::Key_Down : Qt::Key_Up);
    } else {
        auto *delay = parent->findChild<QSpinBox *>(control);
        QVERIFY(delay);
        // The sheet has to be the active window, or setFocus would not give the spin box the
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(window->autoRunOptionsSheet()));
        // Into the field and out again, or the same value typed over it: no edit.
        delay->setFocus();
        QTRY_VERIFY(delay->hasFocus());
        QTest::keyClick(delay, Qt::Key_Tab);
        QTRY_VERIFY(!delay->hasFocus());
        delay->setFocus();
        delay->selectAll();
        QTest::keyClicks(delay, QStringLiteral("3"));
        // Typing the current value and pressing Return enters a value equal to the one stored.
        QTest::keyClick(delay, Qt::Key_Return);
        QCOMPARE(doc->autoRunDelay(), 3);
        QVERIFY(!doc->isDocumentEdited());
        // Another value: one edit, once it is entered.
        delay->selectAll();
        QTest::keyClicks(delay, QStringLiteral("12"));
        // Typing alone does not reach the document; Return does.
        QCOMPARE(doc->autoRunDelay(), 3);
        QTest::keyClick(delay, Qt::Key_Return);
        QCOMPARE(doc->autoRunDelay(), 12);
    }
    QVERIFY(doc->isDocumentEdited());
    QVERIFY(window->isWindowModified());
    if (inSheet)
        window->autoRunOptionsSheet()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
}

void TestWindow::savingNeverTrustsADocumentFromElsewhere()
{
    // An autorun document from elsewhere waits; the user changes a setting (not thinking of autorun) and it
    // is saved in place, then under another name. It stays untrusted: nothing is listed, and it still waits.
    const QString path = m_dir.filePath(QStringLiteral("received.ombrelock"));
    const QString copy = m_dir.filePath(QStringLiteral("copy.ombrelock"));
    // Autorun on, side 1, delay 2; the delay is changed to 5 below.
    QVERIFY(writeFile(path, foreignDocumentBytes(true, 1, 2)));
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(doc->isAutorunWaiting());
    auto *collisions = window->findChild<TagComboBox *>(QStringLiteral("encryptFileExistOption"));
    QTest::keyClick(collisions, Qt::Key_Down);
    // One press down changes the default collision option, 3, to 2.
    QCOMPARE(doc->encryptFileExistOption(), 2);
    QVERIFY(doc->isDocumentEdited());
    // Autosave writes to the file in place and clears the edited state.
    QVERIFY(doc->autosave());
    QVERIFY(!doc->isDocumentEdited());
    // Reading the file again shows that the saved bytes carry the new option.
    QCOMPARE(KeyedArchive::unarchiveObjectWithData(readFile(path)).toMap().value("encryptFileExistOption"), QVariant(2));
    window->action(QStringLiteral("showautoRunOptionsSheet"))->trigger();
    // The value is set directly on the control; closing the sheet then ends the edit.
    window->autoRunOptionsSheet()->findChild<QSpinBox *>(QStringLiteral("autoRunDelay"))->setValue(5);
    window->autoRunOptionsSheet()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    // Saved in place and then under another name: neither route may trust the bytes.
    QVERIFY(doc->save());
    QVERIFY(doc->saveAs(copy));
    QVERIFY(!isListed(path));
    QVERIFY(!isListed(copy));
    // The trusted list's file was never even created.
    QVERIFY(!QFile::exists(TrustedDocuments::listFilePath()));
    QVERIFY(!doc->isWrittenByThisUser());
    QVERIFY(doc->isAutorunWaiting());
    QVERIFY(!doc->isAutolaunching());
    // The line still shows the waiting text after both saves.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("actionStringAutorun"))->text(), kWaitingLine);

    // Opened again, both files wait.
    doc->close();
    // Each saved file is opened again: the new delay was saved, and each file waits.
    for (const QString &saved : {path, copy}) {
        MyDocument *again = openedDocument(saved);
        QVERIFY(again);
        QCOMPARE(again->autoRunDelay(), 5);
        QVERIFY(again->isAutorunWaiting());
        QVERIFY(!again->isAutolaunching());
        again->close();
    }
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::revertChecksTheTrustOfTheBytesReadAgain_data()
{
    QTest::addColumn<bool>("replaced"); // the file now holds bytes never saved here
    QTest::newRow("bytes never saved here") << true;
    QTest::newRow("the bytes saved here") << false;
}

void TestWindow::revertChecksTheTrustOfTheBytesReadAgain()
{
    QFETCH(bool, replaced);
    const QString path = m_dir.filePath(QStringLiteral("mine.ombrelock"));
    {
        MyDocument maker;
        maker.setAutoRunOpeningFlag(true);
        maker.setAutoRunEncDecOption(2);
        // A sixty-second delay keeps the count-down from firing while the test runs.
        maker.setAutoRunDelay(60);
        // Saved by this program, so opening it starts the count-down.
        QVERIFY(maker.saveAs(path));
    }
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(doc->isAutolaunching());
    auto *decryptionLine = window->findChild<QLabel *>(QStringLiteral("actionStringDecryption"));
    QCOMPARE(decryptionLine->text(), QStringLiteral("Autolaunching Decryption in 60 seconds"));

    if (replaced)
        QVERIFY(writeFile(path, foreignDocumentBytes(true, 2, 1)));
    // Marks the document edited, so that revert has something to undo.
    doc->setDocAsDirty(doc);
    // aboutToShow on the first menu makes the window validate the File menu's items, as opening
    // the menu would.
    emit window->menuBar()->actions().value(0)->menu()->aboutToShow(); // the File menu opens
    QAction *revert = window->action(QStringLiteral("revertDocumentToSaved"));
    QVERIFY(revert->isEnabled());
    revert->trigger();
    QVERIFY(!doc->isDocumentEdited());
    // The delay shows which bytes were read again: 1 from the foreign file, 60 from this program's
    // save.
    QCOMPARE(doc->autoRunDelay(), replaced ? 1 : 60);
    QCOMPARE(doc->isWrittenByThisUser(), !replaced);
    QCOMPARE(doc->isAutolaunching(), !replaced);
    // The timer exists in both rows, since the document was counting down before the revert.
    QCOMPARE(doc->autoLaunchTimer()->isActive(), !replaced);
    QCOMPARE(doc->isAutorunWaiting(), replaced);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("startWaitingAutorun"))->isVisible(), replaced);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("stopAutorun"))->isVisible(), !replaced);
    if (replaced) {
        // The replaced bytes clear the decryption line and bring back the waiting line.
        QCOMPARE(decryptionLine->text(), QString());
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("actionStringAutorun"))->text(), kWaitingLine);
    } else {
        QCOMPARE(decryptionLine->text(), QStringLiteral("Autolaunching Decryption in 60 seconds"));
    }
    // Saved now, the replaced bytes stay unlisted.
    doc->setDocAsDirty(doc);
    QVERIFY(doc->save());
    // Saving writes the bytes read back by revert, so they are listed only when the row kept this
    // program's own bytes.
    QCOMPARE(isListed(path), !replaced);
    // Stops the sixty-second count-down so it cannot fire after the test.
    doc->stopAutorun(doc);
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::userTurningAutorunOnTrustsTheDocument()
{
    // A document from elsewhere, autorun off: saving it lists nothing, until the user turns autorun on.
    const QString path = m_dir.filePath(QStringLiteral("received.ombrelock"));
    // Autorun off, so opening does not wait.
    QVERIFY(writeFile(path, foreignDocumentBytes(false)));
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(!doc->isAutorunWaiting());
    doc->setDocAsDirty(doc);
    // Saving a foreign document with autorun off lists nothing.
    QVERIFY(doc->save());
    QVERIFY(!isListed(path));

    window->action(QStringLiteral("showautoRunOptionsSheet"))->trigger();
    QDialog *sheet = window->autoRunOptionsSheet();
    auto *flag = sheet->findChild<QCheckBox *>(QStringLiteral("autoRunOpeningFlag"));
    // The user's own click turning autorun on is what makes the document trusted.
    QTest::mouseClick(flag, Qt::LeftButton);
    QVERIFY(doc->autoRunOpeningFlag());
    QVERIFY(doc->isWrittenByThisUser());
    QVERIFY(doc->isDocumentEdited());
    sheet->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    // Side 1 and delay 3 come from foreignDocumentBytes' defaults.
    QCOMPARE(doc->actionStringAutorun(), QStringLiteral("Autorun Enabled. Encrypt at startup with 3 seconds delay"));
    QVERIFY(!doc->isAutolaunching()); // turned on later, it counts down at the next opening
    // Autosave now writes bytes that get listed.
    QVERIFY(doc->autosave());
    QVERIFY(isListed(path));
    doc->close();
    MyDocument *again = openedDocument(path);
    // Once listed, the file counts down at the next opening.
    QVERIFY(again && again->isAutolaunching());
    // Stopped so the count-down cannot run on after this part of the test.
    again->stopAutorun(again);
    again->close();

    // A waiting document turned off and on again by the user is trusted: nothing waits any more.
    QVERIFY(writeFile(path, foreignDocumentBytes(true, 2, 4)));
    doc = openedDocument(path);
    QVERIFY(doc && doc->isAutorunWaiting());
    window = qobject_cast<MyDocumentWindow *>(doc->window());
    window->action(QStringLiteral("showautoRunOptionsSheet"))->trigger();
    flag = window->autoRunOptionsSheet()->findChild<QCheckBox *>(QStringLiteral("autoRunOpeningFlag"));
    QTest::mouseClick(flag, Qt::LeftButton);
    QVERIFY(!doc->autoRunOpeningFlag());
    QVERIFY(!doc->isWrittenByThisUser()); // turning it off grants nothing
    QTest::mouseClick(flag, Qt::LeftButton);
    // Turning it on again is the user's approval, and it grants trust.
    QVERIFY(doc->isWrittenByThisUser());
    window->autoRunOptionsSheet()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    // Closing the sheet ends the wait, so the line shows the enabled text with the file's side and
    // delay.
    QVERIFY(!doc->isAutorunWaiting());
    QCOMPARE(doc->actionStringAutorun(), QStringLiteral("Autorun Enabled. Decrypt at startup with 4 seconds delay"));
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::smallestSizeKeepsEveryPartWhole()
{
    // The window at its smallest size while its autorun waits (a status of two lines there), and with a
    // status too long for the room it has: the lists keep five whole rows and their frame, every line and
    // button stays whole and inside the window.
    MyDocument *doc = openReceivedAutorunDocument(m_dir.filePath(QStringLiteral("received.ombrelock")));
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *autorunLine = window->findChild<QLabel *>(QStringLiteral("actionStringAutorun"));
    // Taken once, so later checks can tell whether a long status changed the minimum.
    const QSize smallest = window->minimumSize();
    const auto checkWhole = [&] {
        // resize(1, 1) is held at the minimum size, and processEvents lets the layout settle
        // before measuring.
        window->resize(1, 1);
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), smallest);
        for (SourceTable *table : {window->encryptTable(), window->decryptTable()}) {
            // Five whole rows means header height plus five row heights plus the frame on both
            // sides; for example, with a header of 24, rows of 20 and a frame of 1, 24 + 100 + 2 =
            // 126.
            const int fiveRows = table->horizontalHeader()->height()
                                 + 5 * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth();
            QVERIFY2(table->height() >= fiveRows, qPrintable(QString::number(table->height())));
        }
        const QList<QWidget *> parts{window->encryptTable(),
                                     autorunLine,
                                     window->findChild<QLabel *>(QStringLiteral("actionStringPassword")),
                                     window->findChild<QPushButton *>(QStringLiteral("startWaitingAutorun")),
                                     window->findChild<QPushButton *>(QStringLiteral("launchEncryption"))};
        for (QWidget *part : parts) {
            QVERIFY(part);
            const QLabel *label = qobject_cast<QLabel *>(part);
            // A wrapping label needs its height for its current width; any other widget needs its
            // minimum size hint's height.
            const int needed = label && label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                                    : part->minimumSizeHint().height();
            QVERIFY2(part->height() >= needed, qPrintable(part->objectName()));
            // The part's rectangle in window coordinates has to lie inside the window.
            QVERIFY2(window->rect().contains(QRect(part->mapTo(window, QPoint()), part->size())),
                     qPrintable(part->objectName()));
        }
    };
    QVERIFY(autorunLine->text().startsWith(QLatin1String("Autorun waits")));
    checkWhole();
    // A failed check inside the lambda returns only from the lambda, so the test checks for
    // failure here and stops.
    if (QTest::currentTestFailed())
        return;

    // A status far longer than two lines: the window keeps its smallest size and the line its height.
    const int lineHeight = autorunLine->height();
    QString longLine;
    // Six copies of the waiting text, each followed by a space: far more than two lines.
    for (int i = 0; i < 6; ++i)
        longLine += autorunLine->text() + QLatin1Char(' ');
    doc->setValueForKey(MyDocument::kActionStringAutorun, longLine);
    QCOMPARE(autorunLine->text(), longLine);
    // A longer status does not raise the window's minimum size.
    QCOMPARE(window->minimumSize(), smallest);
    checkWhole();
    // The line keeps the height it had before, rather than growing with the text.
    QCOMPARE(autorunLine->height(), lineHeight);
}

// ---- the pointer and the keyboard ----

void TestWindow::positionsWithoutAnItem_data()
{
    // Where the pointer rests in a list of two entries (the second one's file is gone), and the tooltip it
    // gets: a status cell tells its entry's status; where there is no entry, the list's own hint shows.
    QTest::addColumn<bool>("encryption");
    QTest::addColumn<int>("row");   // -1: below the last row
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tooltip");
    // Three rows for each side, named with the side's text by addRow's format.
    for (const bool encryption : {true, false}) {
        const char *side = encryption ? "encryption list" : "decryption list";
        const QString hint = encryption ? QStringLiteral("Drop files here to encrypt them")
                                        : QStringLiteral("Drop archives here to decrypt them");
        QTest::addRow("%s, status column below the rows", side) << encryption << -1 << 0 << hint;
        QTest::addRow("%s, path column below the rows", side) << encryption << -1 << 1 << hint;
        QTest::addRow("%s, status of a file that is gone", side) << encryption << 1 << 0 << "File not found";
    }
}

void TestWindow::positionsWithoutAnItem()
{
    QFETCH(bool, encryption);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, tooltip);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (!encryption)
        doc->selectDecryptionView(doc);
    ArrayController *list = encryption ? doc->encryptSourceArrayController() : doc->decryptSourceArrayController();
    // The file is made, listed, and then removed, so the check below marks the second entry as
    // "File not found".
    const QString gone = makeFile("gone.omlocz");
    list->addObject(MyDocument::makeSourceEntry(makeFile("kept.omlocz")));
    list->addObject(MyDocument::makeSourceEntry(gone));
    QFile::remove(gone);
    window->action(QStringLiteral("checkSources"))->trigger();
    SourceTable *table = encryption ? window->encryptTable() : window->decryptTable();
    QVERIFY(table->isVisible());
    QWidget *viewport = table->viewport();
    // The x value is the middle of the column in viewport coordinates.
    const int x = table->columnViewportPosition(column) + table->columnWidth(column) / 2;
    const int y = row >= 0 ? table->rowViewportPosition(row) + table->rowHeight(row) / 2
                           : table->rowViewportPosition(1) + table->rowHeight(1) * 2;
    const QPoint at(x, y);
    // The point hits an item exactly when the row is not -1, so the rows test the places they
    // claim to.
    QCOMPARE(table->indexAt(at).isValid(), row >= 0);

    // Any tip left over from before is hidden, so it cannot pass for this one.
    QToolTip::hideText();
    // Sent to the viewport, where an item view takes its tooltip events.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    QTRY_COMPARE(QToolTip::text(), tooltip);
    QToolTip::hideText();

    // Every other way the pointer reaches a list at that place leaves the window standing.
    QHelpEvent whatsThis(QEvent::WhatsThis, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &whatsThis);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseMove(viewport, at);
    QVERIFY(window->isVisible());
    QCOMPARE(list->count(), 2);
}

void TestWindow::tabPassesTheListInOneStep_data()
{
    QTest::addColumn<bool>("encryption");
    QTest::newRow("encryption side") << true;
    QTest::newRow("decryption side") << false;
}

void TestWindow::tabPassesTheListInOneStep()
{
    // The list has the focus when a document opens. Tab goes round every control of the window that takes
    // the focus, the list once, and comes back to the list; Shift+Tab goes the same way back. Neither
    // changes the list's selection or its current row; the arrow keys move within the list.
    QFETCH(bool, encryption);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    ArrayController *list = encryption ? doc->encryptSourceArrayController() : doc->decryptSourceArrayController();
    // Three entries, so the current row and the selection can move in either direction.
    addEntries(list, {makeFile("a.omlocz"), makeFile("b.omlocz"), makeFile("c.omlocz")});
    if (!encryption)
        doc->selectDecryptionView(doc);
    MyDocumentWindow *window = windowOf(doc);
    QVERIFY(QTest::qWaitForWindowActive(window));
    SourceTable *table = encryption ? window->encryptTable() : window->decryptTable();
    // Focus lands on the list after the window opens, so the test polls for it.
    QTRY_VERIFY(table->hasFocus());
    // Row 1 is selected and made current, so any move caused by Tab would show.
    list->setSelectionIndexes({1});
    table->setCurrentIndex(table->model()->index(1, 1));

    // What a keyboard user must be able to reach: every shown, enabled control that takes Tab.
    QSet<QWidget *> reachable;
    // A widget with a focus proxy passes the focus on to another widget, which is counted itself.
    for (QWidget *widget : window->findChildren<QWidget *>())
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()
            && !widget->focusProxy())
            reachable.insert(widget);
    QVERIFY(reachable.contains(window->findChild<QPushButton *>(encryption ? QStringLiteral("launchEncryption")
                                                                           : QStringLiteral("launchDecryption"))));

    const auto walk = [&](Qt::Key key) {
        QList<QWidget *> visited;
        // At most one step more than the number of controls, so a cycle that never comes back to
        // the table still ends.
        for (int step = 0; step <= reachable.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget *now = QApplication::focusWidget();
            // Climbs to the nearest ancestor in the set, so a focused inner widget counts as its
            // control.
            while (now && now->focusProxy() == nullptr && !reachable.contains(now) && now->parentWidget())
                now = now->parentWidget(); // the inner part of a control counts as the control
            visited.append(now);
            if (now == table)
                break;
        }
        return visited;
    };
    const QList<QWidget *> forward = walk(Qt::Key_Tab);
    QCOMPARE(forward.constLast(), table);
    QCOMPARE(forward.count(table), 1);
    // Every reachable control was visited, and nothing outside the set was.
    QCOMPARE(QSet<QWidget *>(forward.cbegin(), forward.cend()), reachable);
    QCOMPARE(list->selectionIndexes(), QList<int>{1});
    QCOMPARE(table->currentIndex().row(), 1);

    QList<QWidget *> backward = walk(Qt::Key_Backtab);
    // Reverses all but the last entry: for a backward walk [C, B, A, table] this gives [A, B, C,
    // table], which must equal the forward walk.
    std::reverse(backward.begin(), backward.end() - 1);
    QCOMPARE(backward, forward);
    QCOMPARE(list->selectionIndexes(), QList<int>{1});

    // Ctrl+Tab does not move within the list either: it goes to the other side, as in any tab view, and to
    // its list. The arrows move within the list.
    table->setFocus(Qt::TabFocusReason);
    QTest::keyClick(table, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(list->selectionIndexes(), QList<int>{1});
    QCOMPARE(table->currentIndex().row(), 1);
    // Ctrl+Tab switched the side: "2" from the encryption side, "1" from the decryption side.
    QCOMPARE(doc->mainTabSelection(), encryption ? QStringLiteral("2") : QStringLiteral("1"));
    // The other side's list takes the focus, so the keyboard user lands in a list again.
    QTRY_VERIFY((encryption ? window->decryptTable() : window->encryptTable())->hasFocus());
    // The side is set back, so the Down key below goes to the first table.
    doc->setMainTabSelection(encryption ? QStringLiteral("1") : QStringLiteral("2"));
    table->setFocus(Qt::TabFocusReason);
    QTest::keyClick(table, Qt::Key_Down);
    // Down moves the selection from row 1 to row 2.
    QCOMPARE(list->selectionIndexes(), QList<int>{2});
}

void TestWindow::everyControlShowsItsFocus_data()
{
    // The same two sides as the Tab test.
    tabPassesTheListInOneStep_data();
}

void TestWindow::everyControlShowsItsFocus()
{
    // Each control that Tab reaches looks different with the focus than without it, in the style in use:
    // the run's button and the list (also an empty one) as much as the others.
    QFETCH(bool, encryption);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    // Both destinations are set, so the Show buttons are enabled and Tab reaches them.
    doc->setEncryptDestinationBookmark(folderBookmark(makeFile("out/")));
    doc->setDecryptDestinationBookmark(folderBookmark(makeFile("out/")));
    if (!encryption)
        doc->selectDecryptionView(doc);
    MyDocumentWindow *window = windowOf(doc);
    QVERIFY(QTest::qWaitForWindowActive(window));
    SourceTable *table = encryption ? window->encryptTable() : window->decryptTable();
    QTRY_VERIFY(table->hasFocus());
    // The list is empty: the focus has to show even with no rows.
    QVERIFY(table->model()->rowCount() == 0);

    QList<QWidget *> controls;
    // Collects controls by pressing Tab from the list until the focus comes back; the cap of 40
    // ends a walk that never does.
    for (QWidget *widget = table;;) {
        controls.append(widget);
        QTest::keyClick(widget, Qt::Key_Tab);
        widget = QApplication::focusWidget();
        if (!widget || widget == table || controls.size() > 40)
            break;
    }
    QVERIFY(controls.contains(window->findChild<QPushButton *>(encryption ? QStringLiteral("launchEncryption")
                                                                          : QStringLiteral("launchDecryption"))));
    for (QWidget *control : controls) {
        // For the list, focus goes to the next control; for any other control, it goes to the
        // list.
        QWidget *elsewhere = control == table ? controls.at(1) : table;
        elsewhere->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(elsewhere->hasFocus());
        // One grab without the focus and one with it; the images must differ somewhere.
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        const QImage with = control->grab().toImage();
        const QAbstractButton *button = qobject_cast<QAbstractButton *>(control);
        // The message names the class and the button text, or the object name, of the control that
        // does not show its focus.
        QVERIFY2(with != without, qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(control->metaObject()->className()),
                                                                    button ? button->text() : control->objectName())));
    }
}

void TestWindow::statusLinesThatDoNotFit_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("encryption run") << MyDocument::kActionStringEncryption;
    QTest::newRow("decryption run") << MyDocument::kActionStringDecryption;
    QTest::newRow("password") << MyDocument::kActionStringPassword;
    QTest::newRow("autorun") << MyDocument::kActionStringAutorun;
}

void TestWindow::statusLinesThatDoNotFit()
{
    // At the window's smallest size a status line too long for its room ends in "…" and tells its whole
    // text as a tooltip; one that fits shows whole, without a tooltip.
    QFETCH(QString, key);
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (key == MyDocument::kActionStringDecryption)
        doc->selectDecryptionView(doc);
    // resize(1, 1) is held at the minimum size, the least room a status line can get.
    window->resize(1, 1);
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), window->minimumSize());
    auto *line = qobject_cast<StatusLine *>(window->findChild<QLabel *>(key));
    QVERIFY(line);
    QVERIFY(line->isVisible());

    // 180 characters "n" with a space at index 30, plus ".txt": 184 characters, whose one break
    // point still leaves a part too long for any line.
    const QString longName = QString(180, QLatin1Char('n')).replace(30, 1, QLatin1Char(' ')) + QStringLiteral(".txt");
    const QString longText = QStringLiteral("Encrypting ") + longName;
    const QString shortText = QStringLiteral("Ready");
    for (const QString &text : {longText, shortText}) {
        doc->setValueForKey(key, text);
        QCOMPARE(line->text(), text);
        bool elided = false;
        // shownLines breaks the text for the given width and reports whether it cut anything.
        const QStringList shown = line->shownLines(line->contentsRect().width(), &elided);
        QCOMPARE(elided, text == longText);
        // Only the long text ends in the ellipsis, U+2026.
        QCOMPARE(shown.constLast().endsWith(QChar(0x2026)), text == longText);
        for (const QString &part : shown)
            QVERIFY2(line->fontMetrics().horizontalAdvance(part) <= line->contentsRect().width(), qPrintable(part));
        QToolTip::hideText();
        const QPoint at = line->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, line->mapToGlobal(at));
        QApplication::sendEvent(line, &help);
        if (text == longText) {
            // Whole, on lines no wider than half the screen: a line as long as the text would run off it.
            QTRY_VERIFY(!QToolTip::text().isEmpty());
            const QStringList tipLines = QToolTip::text().split(QLatin1Char('\n'));
            // Joining the lines with nothing must give back the whole text, so the breaks neither
            // drop nor add characters.
            QCOMPARE(tipLines.join(QString()), longText);
            QVERIFY(tipLines.size() > 1);
            for (const QString &tipLine : tipLines)
                QVERIFY(QFontMetrics(QToolTip::font()).horizontalAdvance(tipLine.trimmed())
                        <= line->screen()->availableGeometry().width() / 2);
        }
        else
            QTRY_VERIFY(QToolTip::text().isEmpty()); // a tip shown before goes a moment after it is hidden
        QToolTip::hideText();
    }
}

void TestWindow::returnInThePasswordSheetKeepsTheTypedPassword()
{
    // Return after typing a password ends the sheet as Close does; it never presses "New Random Password",
    // which would put a password nobody has seen in place of the one typed.
    auto *doc = new MyDocument;
    DocumentController::sharedDocumentController()->addDocument(doc);
    MyDocumentWindow *window = windowOf(doc);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QDialog *sheet = window->modifyPasswordSheet();
    window->action(QStringLiteral("showModifyPasswordSheet"))->trigger();
    QTRY_VERIFY(sheet->isVisible());
    sheet->findChild<QCheckBox *>(QStringLiteral("canModifyPasswd"))->click();
    QLineEdit *field = window->passwordField();
    field->setFocus();
    // selectAll, so the typing replaces the default password instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("correct horse"));
    // Return in the field ends the sheet and must keep the password that was typed.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(doc->myPassword(), QStringLiteral("correct horse"));
    QVERIFY(!sheet->isVisible());
    // The sheet closed as Close closes it: the consent was cleared.
    QVERIFY(!doc->canModifyPasswd());
}

void TestWindow::endToEndLikeAPerson()
{
    const QByteArray first("The first file's bytes\n");
    // 70,003 bytes: a long run of one byte, then a zero byte, a 0x01 and a 0xFF, so binary content
    // and length both have to survive the round trip.
    const QByteArray second = QByteArray(70000, '\x5a') + QByteArray("\x00\x01\xff", 3);
    const QString one = makeFile("one.txt", first);
    const QString two = makeFile("two.bin", second);
    const QString archives = makeFile("archives/");
    const QString restored = makeFile("restored/");
    QList<QUrl> panelAnswer;
    // The answer is captured by reference, so setting panelAnswer before each panel decides what
    // that panel returns.
    OpenPanel::setTestResponder([&](const OpenPanelRecord &) { return panelAnswer; });

    // newDocument makes the document and shows its window, as File > New does.
    auto *doc = qobject_cast<MyDocument *>(DocumentController::sharedDocumentController()->newDocument());
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QVERIFY(window && window->isVisible());
    // The title is the display name with Qt's modified-mark placeholder.
    QCOMPARE(window->windowTitle(), doc->displayName() + QStringLiteral("[*]"));

    // Two files through the add panel, a destination through its panel.
    panelAnswer = {QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)};
    window->action(QStringLiteral("selectFileToAdd"))->trigger();
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(window->encryptTable()->model()->rowCount(), 2);
    QVERIFY(window->isWindowModified());
    // The menu text includes the "&" that marks the shortcut letter.
    QCOMPARE(window->action(QStringLiteral("undo"))->text(), QStringLiteral("&Undo Add File"));
    panelAnswer = {QUrl::fromLocalFile(archives)};
    QPushButton *choose = nullptr;
    // The Choose button is found by its text inside the destination area; the last match wins.
    for (QPushButton *button : window->encDestinationFolderDragDropArea()->findChildren<QPushButton *>())
        if (button->text().startsWith(QStringLiteral("Choose")))
            choose = button;
    QVERIFY(choose);
    QTest::mouseClick(choose, Qt::LeftButton);
    QVERIFY(OpenPanel::waitForPendingSheets());
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("encDestinationField"))->text(), archives);

    // A password typed in the sheet.
    window->action(QStringLiteral("showModifyPasswordSheet"))->trigger();
    QDialog *sheet = window->modifyPasswordSheet();
    sheet->findChild<QCheckBox *>(QStringLiteral("canModifyPasswd"))->click();
    window->passwordField()->selectAll();
    QTest::keyClicks(window->passwordField(), QStringLiteral("correct horse"));
    sheet->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    QCOMPARE(doc->myPassword(), QStringLiteral("correct horse"));

    // Encrypt.
    QSignalSpy encrypted(doc, &MyDocument::encryptionRunEnded);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("launchEncryption")), Qt::LeftButton);
    // Up to thirty seconds for both files.
    QVERIFY(encrypted.wait(30000));
    QVERIFY(!window->encryptProgressIndicator()->isAnimating());
    // Each archive is named after its file with ".omlocz" added.
    QCOMPARE(folderContents(archives), (QStringList{"one.txt.omlocz", "two.bin.omlocz"}));

    // The other side: the archives, a destination, decrypt.
    clickTab(window->tabView(), 1);
    QCOMPARE(doc->mainTabSelection(), QStringLiteral("2"));
    panelAnswer = {QUrl::fromLocalFile(archives + "/one.txt.omlocz"), QUrl::fromLocalFile(archives + "/two.bin.omlocz")};
    window->action(QStringLiteral("selectFileToAdd"))->trigger();
    QVERIFY(OpenPanel::waitForPendingSheets());
    // The panel on the decryption side allows only the three archive endings.
    QCOMPARE(OpenPanel::recordedPanels().constLast().allowedFileTypes, (QStringList{"omlock", "omlocx", "omlocz"}));
    QCOMPARE(window->decryptTable()->model()->rowCount(), 2);
    panelAnswer = {QUrl::fromLocalFile(restored)};
    // The destination folder for decryption is chosen through its own action.
    window->action(QStringLiteral("selectFolderDestination"))->trigger();
    QVERIFY(OpenPanel::waitForPendingSheets());
    QSignalSpy decrypted(doc, &MyDocument::decryptionRunEnded);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("launchDecryption")), Qt::LeftButton);
    QVERIFY(decrypted.wait(30000));

    QCOMPARE(readFile(restored + "/one.txt"), first);
    QCOMPARE(readFile(restored + "/two.bin"), second);
    // No alert came up at any point of the whole pass.
    QVERIFY(shownAlerts().isEmpty());
}

// ---- what the user approved, and a revert that is refused ----

void TestWindow::startCountdownAfterAnEditListsOnlyWhatTheWindowWrites()
{
    // A received autorun document with two archives; the user removes one, then starts the count-down
    // before autosave. An untouched copy of the received file must still wait.
    const QString path = m_dir.filePath(QStringLiteral("received.ombrelock"));
    const QString untouched = m_dir.filePath(QStringLiteral("untouched/received.ombrelock"));
    const QStringList archives{makeFile(QStringLiteral("a.omlocz")), makeFile(QStringLiteral("b.omlocz"))};
    {
        MyDocument maker;
        maker.setAutoRunOpeningFlag(true);
        maker.setAutoRunEncDecOption(2);
        maker.setAutoRunDelay(60);
        addEntries(maker.decryptSourceArrayController(), archives);
        // The same bytes go to both files, so the untouched copy stands for the file as it was
        // received.
        const QByteArray bytes = maker.dataOfType(Document::DocumentTypeName, nullptr);
        QVERIFY(writeFile(path, bytes));
        QVERIFY(QDir().mkpath(QFileInfo(untouched).path()));
        QVERIFY(writeFile(untouched, bytes));
    }
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc && doc->isAutorunWaiting());
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    // Goes to the decryption side, where the archives are listed.
    clickTab(window->tabView(), 1);
    // Row 1 is "b.omlocz"; removing it leaves one archive.
    window->decryptTable()->selectRow(1);
    QAction *remove = window->action(QStringLiteral("removeFile"));
    QVERIFY(remove->isEnabled());
    remove->trigger();
    QCOMPARE(window->decryptTable()->model()->rowCount(), 1);
    QVERIFY(window->isWindowModified());

    // Starting the count-down approves what the window shows, which is not what the file holds.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("startWaitingAutorun")), Qt::LeftButton);
    QVERIFY(doc->isAutolaunching());
    QVERIFY(!QFile::exists(TrustedDocuments::listFilePath())); // nothing on disk shows what the window shows
    doc->stopAutorun(doc);
    // The untouched copy has the received bytes, so it still waits.
    MyDocument *copy = openedDocument(untouched);
    QVERIFY(copy);
    QVERIFY(copy->isAutorunWaiting());
    QVERIFY(!copy->isAutolaunching());
    copy->close();

    // Autosave writes what the window shows: those bytes are listed, and they count down when opened.
    QVERIFY(doc->autosave());
    QVERIFY(isListed(path));
    // The copy's bytes differ from the saved ones, so it stays unlisted.
    QVERIFY(!isListed(untouched));
    doc->close();
    MyDocument *again = openedDocument(path);
    QVERIFY(again && again->isAutolaunching());
    // The reopened document holds the single archive that was kept.
    QCOMPARE(again->decryptSourceArray().size(), 1);
    again->stopAutorun(again);
    QVERIFY(shownAlerts().isEmpty());
}

void TestWindow::refusedRevertLeavesTheWindowAsItWas()
{
    // The user's own document with both destinations; one change (the collision policy), then the file is
    // replaced by one saved by a newer release, and File > Revert to Saved is refused.
    const QString path = m_dir.filePath(QStringLiteral("mine.ombrelock"));
    const QString encDest = makeFile(QStringLiteral("archives/"));
    const QString decDest = makeFile(QStringLiteral("restored/"));
    {
        MyDocument maker;
        maker.setEncryptDestinationBookmark(folderBookmark(encDest));
        maker.setDecryptDestinationBookmark(folderBookmark(decDest));
        QVERIFY(maker.saveAs(path));
    }
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    auto *collisions = window->findChild<TagComboBox *>(QStringLiteral("encryptFileExistOption"));
    // One press down changes the collision option from 3 to 2: the one change to be kept.
    QTest::keyClick(collisions, Qt::Key_Down);
    QCOMPARE(doc->encryptFileExistOption(), 2);
    QVERIFY(window->isWindowModified());

    QVariantMap newer = KeyedArchive::unarchiveObjectWithData(readFile(path)).toMap();
    // A "docversion" entry that the program reads as a newer release, as the alert below shows.
    newer.insert(QStringLiteral("docversion"), QVariant::fromValue<qulonglong>(20600));
    const QByteArray newerBytes = KeyedArchive::archivedDataWithRootObject(newer);
    QVERIFY(writeFile(path, newerBytes));
    // The second button turns down the newer-release alert, so the revert does not go ahead.
    alertAnswer() = AlertSecondButtonReturn; // the newer-release alert: not now
    // Validates the File menu, as opening it would, so the revert item is enabled.
    emit window->menuBar()->actions().value(0)->menu()->aboutToShow();
    window->action(QStringLiteral("revertDocumentToSaved"))->trigger();
    QVERIFY(Alert::waitForPendingSheets());
    QVERIFY(alertMessages().value(0).contains(QLatin1String("more recent version")));
    QCOMPARE(alertMessages().size(), 1); // and no second alert that says less

    // Both fields, both choices and the edited state stay as they were before the refused revert.
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("encDestinationField"))->text(), encDest);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("decDestinationField"))->text(), decDest);
    QCOMPARE(window->findChild<TagComboBox *>(QStringLiteral("encryptionMethod"))->selectedTag(), 2);
    QCOMPARE(collisions->selectedTag(), 2);
    QVERIFY(doc->isDocumentEdited());
    QVERIFY(window->isWindowModified());
    // The file keeps the newer bytes; nothing was written back.
    QCOMPARE(readFile(path), newerBytes);
}

// ---- the document's file changed by someone else ----

void TestWindow::fileChangedOnDiskAsksOnTheWindow_data()
{
    // The same alert is reached through autosave or through the window's Save.
    QTest::addColumn<QString>("trigger"); // "autosave" or "Save" (the window's command)
    QTest::addColumn<int>("answer");
    QTest::newRow("autosave, keep the version on disk") << "autosave" << int(AlertFirstButtonReturn);
    QTest::newRow("Save, save anyway") << "Save" << int(AlertSecondButtonReturn);
}

void TestWindow::fileChangedOnDiskAsksOnTheWindow()
{
    QFETCH(QString, trigger);
    QFETCH(int, answer);
    const QString path = m_dir.filePath(QStringLiteral("shared.ombrelock"));
    {
        MyDocument maker;
        QVERIFY(maker.saveAs(path));
    }
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    // The default collision option, changed to 2 below.
    QCOMPARE(doc->encryptFileExistOption(), 3);

    // Another program puts another document there: three files, another password.
    QByteArray theirs;
    {
        MyDocument other;
        other.setSavePasswordInDoc(true);
        other.setMyPassword(QStringLiteral("their password"));
        addEntries(other.encryptSourceArrayController(),
                   {makeFile(QStringLiteral("a.txt")), makeFile(QStringLiteral("b.txt")), makeFile(QStringLiteral("c.txt"))});
        theirs = other.dataOfType(Document::DocumentTypeName, nullptr);
    }
    QVERIFY(writeFile(path + QStringLiteral(".new"), theirs));
    // ::rename replaces the document's file in one step, as another program saving it would; 0
    // means success.
    QCOMPARE(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);

    // For the autosave row, a delay of 1 lets autosave fire by itself after the edit; the Save row
    // sets 0 and saves through the window's command.
    doc->setAutosaveDelay(trigger == QLatin1String("autosave") ? 1 : 0);
    auto *collisions = window->findChild<TagComboBox *>(QStringLiteral("encryptFileExistOption"));
    QTest::keyClick(collisions, Qt::Key_Down);
    QCOMPARE(doc->encryptFileExistOption(), 2);
    alertAnswer() = answer;
    if (trigger == QLatin1String("autosave"))
        QTRY_COMPARE(Alert::recordedAlerts().size(), 1);
    else
        window->action(QStringLiteral("saveDocument"))->trigger();
    const QList<AlertRecord> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QVERIFY(alerts[0].sheet);
    QCOMPARE(alerts[0].window.data(), window);
    QCOMPARE(alerts[0].messageText, QStringLiteral("The file of the document \u201Cshared.ombrelock\u201D was changed by "
                                                   "another application since it was opened or last saved."));
    // Raised by autosave alone, it has a Cancel that Return and Escape press.
    const bool byItself = trigger == QLatin1String("autosave");
    QStringList buttons{"Keep Version on Disk", "Save Anyway", "Save As\u2026"};
    if (byItself)
        buttons << QStringLiteral("Cancel");
    QCOMPARE(alerts[0].buttons, buttons);
    // Raised by autosave, the default is Cancel, the fourth button (third plus one); raised by
    // Save, it is the first.
    QCOMPARE(alerts[0].defaultButton, byItself ? AlertThirdButtonReturn + 1 : AlertFirstButtonReturn);

    // Both answers leave the document unedited: one reloads, the other saves.
    QVERIFY(!doc->isDocumentEdited());
    QVERIFY(!window->isWindowModified());
    // Keeping the version on disk loads the other program's document into the window.
    if (answer == AlertFirstButtonReturn) { // the window shows what the other program saved
        QCOMPARE(readFile(path), theirs);
        QCOMPARE(doc->encryptSourceArray().size(), 3);
        QCOMPARE(doc->myPassword(), QStringLiteral("their password"));
        QCOMPARE(doc->encryptFileExistOption(), 3);
        QCOMPARE(window->encryptTable()->model()->rowCount(), 3);
    } else { // this window's version replaced it
        // Saving anyway writes this window's document: option 2 and no files.
        const QVariantMap saved = KeyedArchive::unarchiveObjectWithData(readFile(path)).toMap();
        QCOMPARE(saved.value(QStringLiteral("encryptFileExistOption")), QVariant(2));
        QVERIFY(saved.value(QStringLiteral("encryptSourceArray")).toList().isEmpty());
    }

    // Renamed while open: the window's title follows, and so does the next save.
    const QString renamed = m_dir.filePath(QStringLiteral("renamed.ombrelock"));
    QVERIFY(QFile::rename(path, renamed));
    // Polls until the title shows the new name, which the window learns of later.
    QTRY_VERIFY(window->windowTitle().startsWith(QStringLiteral("renamed.ombrelock")));
    doc->setDocAsDirty(doc);
    window->action(QStringLiteral("saveDocument"))->trigger();
    QVERIFY(!doc->isDocumentEdited());
    // The save goes to the new name and does not make the old file again.
    QVERIFY(!QFile::exists(path));
    // Still the one alert from before: the rename raises no new one.
    QCOMPARE(shownAlerts().size(), 1);
}

void TestWindow::saveAsStartsFromTheDocumentsFile()
{
    // File > Save As... on a saved document: the panel starts from its file (one extension, its folder).
    const QString path = m_dir.filePath(QStringLiteral("a.ombrelock"));
    {
        MyDocument maker;
        QVERIFY(maker.saveAs(path));
    }
    MyDocument *doc = openedDocument(path);
    QVERIFY(doc);
    auto *window = qobject_cast<MyDocumentWindow *>(doc->window());
    QStringList suggested;
    // The runner stands in for the panel: it records the suggested path, checks that the panel
    // belongs to the window, and answers with a name that has no extension.
    Document::setSavePanelRunner([&](Document *d, QWidget *on, std::function<void(const QString &)> done) {
        suggested << d->suggestedSavePath();
        QCOMPARE(on, window);
        done(m_dir.filePath(QStringLiteral("b")));
    });
    window->action(QStringLiteral("saveDocumentAs"))->trigger();
    // Cleared so later tests use the normal save panel.
    Document::setSavePanelRunner({});
    QCOMPARE(suggested, QStringList{path});
    // The answer without an extension is saved with ".ombrelock" added.
    QCOMPARE(doc->filePath(), m_dir.filePath(QStringLiteral("b.ombrelock")));
    QVERIFY(window->windowTitle().startsWith(QStringLiteral("b.ombrelock")));
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
