/*
 * Builds the document's main window: a tab per side, each with a source list, a destination row,
 * options and run controls, plus a password and autorun box, two modal sheets, menus and a
 * toolbar. Controls are tied to document keys through ZVBinding, and the named QActions in
 * m_actions take their enabled state from validateItems(), which reruns on document value changes,
 * list changes and menu opening. The side is two-way: the document's selection key drives
 * showSideOf(), user tab changes pass through userSelectedTab(), and eventFilter() vetoes them
 * while the document's guard refuses, with m_followingDocument breaking the loop. A file-system
 * watcher behind a 100 ms single-shot timer follows the destination folders on disk.
 */
#include "window/MyDocumentWindow.h"

#include "document/MyDocument.h"
#include "window/PasswordFieldDelegate.h"
#include "window/TableSourceDelegate.h"
#include "platform/Alert.h"
#include "platform/ApplicationMenu.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "crypto/ZVBookmark.h"
#include "ui_support/StatusLine.h"
#include "ui_support/ValueTransformers.h"
#include "ui_support/ZVBinding.h"
#include "ui_support/ZVDragDropView.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

static void initWindowResources()
{
    // The images live in the core library; a static library needs its resources named once.
    Q_INIT_RESOURCE(window);
}

namespace {

// These must equal the glue's values. They become the data of tabs 0 and 1, through which
// showSideOf() and userSelectedTab() map indices to sides.
const QString kEncryptionSide = QStringLiteral("1");
const QString kDecryptionSide = QStringLiteral("2");

QIcon themedIcon(const QString &name, QStyle::StandardPixmap fallback, const QWidget *widget)
{
    // The theme icon of that name is used when the theme has one; otherwise the style's standard
    // pixmap is used for the given widget.
    return QIcon::fromTheme(name, widget->style()->standardIcon(fallback, nullptr, widget));
}

QLabel *heading(const QString &text, QWidget *parent)
{
    // A bold label used as a section title on pages and sheets.
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A small grey explanation under a control.
QLabel *hint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The placeholder palette role gives the grey colour. The font is scaled by 0.9, so a 10 pt
    // font becomes 9 pt.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QToolButton *listButton(QAction *action, QWidget *parent)
{
    // Because the button takes the action as its default action, its enabled and visible state
    // follow whatever validateItems() sets on the action.
    auto *button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

// The document is edited when the user's edit of a bound control changed its value: choosing the item
// already chosen, or leaving a field as it was, is no edit.
void markEdits(ZVBinding *binding, MyDocument *doc)
{
    // A null binding is tolerated. The connection's context is the document, so it ends with the
    // document.
    if (binding)
        QObject::connect(binding, &ZVBinding::controlEdited, doc, [doc] { doc->setDocAsDirty(doc); });
}

} // namespace

// ---- small controls ----

RunProgressIndicator::RunProgressIndicator(QWidget *parent)
    : QProgressBar(parent)
{
    // The idle state is a determinate range of 0 to 1, hidden from text. Height is one text line
    // plus 2 pixels.
    setRange(0, 1);
    setTextVisible(false);
    setMaximumHeight(fontMetrics().height() + 2);
}

void RunProgressIndicator::startAnimation()
{
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy bar.
    setRange(0, 0); // busy
    show();
}

void RunProgressIndicator::stopAnimation()
{
    // The determinate range must be restored before reset(), or the bar would stay in busy mode.
    setRange(0, 1);
    reset();
    hide();
}

// ---- the window ----

void MyDocumentWindow::registerNamedTransformers()
{
    // These are the transformer names the bindings and the path switch refer to. A factory runs
    // only when its name is not yet registered, so a second window neither creates nor replaces
    // instances.
    const std::pair<const char *, std::function<ValueTransformer *()>> named[] = {
        {"valueNot0", [] { return new ZVValueNotEqualToRef(0); }},
        {"valueIs0", [] { return new ZVValueIsEqualToRef(0); }},
        {"valueIs3", [] { return new ZVValueIsEqualToRef(3); }},
        {"b2p", [] { return new ZVPathFromBookmark; }},
        {"b2n", [] { return new ZVNameFromBookmark; }},
    };
    for (const auto &[name, make] : named) {
        const QString key = QString::fromLatin1(name);
        if (!ValueTransformer::valueTransformerNames().contains(key))
            ValueTransformer::setValueTransformer(make(), key);
    }
}

// The order matters. Menus come first because makeSide() looks up actions in m_actions and
// dereferences them. The pages come before the outlets, since the tables, areas and indicators
// handed to the document are made in makeSide(). Sheets are made before they are handed over too.
MyDocumentWindow::MyDocumentWindow(MyDocument *document)
    : m_document(document)
{
    initWindowResources();
    registerNamedTransformers();
    setAttribute(Qt::WA_DeleteOnClose, false); // the document decides when its window goes
    setObjectName(QStringLiteral("MyDocument"));

    makeMenus();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(8);

    m_tabView = new QTabWidget(central);
    m_tabView->addTab(makeSide(true), QIcon::fromTheme(QStringLiteral("changes-prevent")), tr("Encrypt"));
    m_tabView->addTab(makeSide(false), QIcon::fromTheme(QStringLiteral("changes-allow")), tr("Decrypt"));
    // The tab data ties each index to a side string; the document is never handed tab indices.
    m_tabView->tabBar()->setTabData(0, kEncryptionSide);
    m_tabView->tabBar()->setTabData(1, kDecryptionSide);
    m_tabView->setTabToolTip(0, tr("Files to encrypt into archives"));
    m_tabView->setTabToolTip(1, tr("Archives to restore"));
    // The filter goes on both the bar and the tab widget, so clicks, wheel and keys on either can
    // be refused while a run or countdown is active.
    m_tabView->tabBar()->installEventFilter(this);
    m_tabView->installEventFilter(this);
    connect(m_tabView, &QTabWidget::currentChanged, this, &MyDocumentWindow::userSelectedTab);
    layout->addWidget(m_tabView, 1);
    layout->addWidget(makeStatusArea(central));
    setCentralWidget(central);

    makeSheets();

    // The outlets.
    document->setEncryptProgressIndicator(m_encryptProgress);
    document->setDecryptProgressIndicator(m_decryptProgress);
    document->setEncryptTable(m_encryptTable);
    document->setDecryptTable(m_decryptTable);
    document->setDragDropAreas(m_encDestinationArea, m_encSourceArea, m_decDestinationArea, m_decSourceArea);
    // Each table's column with identifier "path" is the one makeSide() created, handed to the
    // document for the names and paths switch.
    document->setPathColumns(m_encryptTable->tableColumnWithIdentifier(QStringLiteral("path")),
                             m_decryptTable->tableColumnWithIdentifier(QStringLiteral("path")));
    document->setModifyPasswordSheet(m_passwordSheet);
    document->setAutoRunOptionsSheet(m_autoRunSheet);

    // Changes on disk (a destination folder deleted or made again) reach the items a moment later, a burst
    // of them (a run writing into the folder) once.
    m_revalidation = new QTimer(this);
    // Every directoryChanged restarts the timer, so a burst of changes produces a single
    // followDestinationsOnDisk() call 100 ms after the last one.
    m_revalidation->setSingleShot(true);
    m_revalidation->setInterval(100);
    connect(m_revalidation, &QTimer::timeout, this, &MyDocumentWindow::followDestinationsOnDisk);
    m_destinationWatcher = new QFileSystemWatcher(this);
    connect(m_destinationWatcher, &QFileSystemWatcher::directoryChanged, m_revalidation,
            qOverload<>(&QTimer::start));

    // Every document value change revalidates the items. The selection key also moves the tab
    // view, and a new destination bookmark forgets the folder last seen for that side and rebuilds
    // the watch list.
    connect(document, &MyDocument::valueChanged, this, [this](const QString &key) {
        if (key == MyDocument::kMainTabSelection)
            showSideOf(m_document->mainTabSelection());
        if (key == MyDocument::kEncryptDestinationBookmark || key == MyDocument::kDecryptDestinationBookmark) {
            // Index 0 is the encryption side and 1 the decryption side, the same layout
            // watchDestinations() and showDestination() use.
            m_knownDestinations[key == MyDocument::kEncryptDestinationBookmark ? 0 : 1].clear();
            watchDestinations();
        }
        validateItems();
    });
    for (ArrayController *controller :
         {document->encryptSourceArrayController(), document->decryptSourceArrayController()}) {
        // Removal and reveal depend on the lists' selection and content, so both signals of both
        // controllers revalidate.
        connect(controller, &ArrayController::selectionChanged, this, &MyDocumentWindow::validateItems);
        connect(controller, &ArrayController::contentChanged, this, &MyDocumentWindow::validateItems);
    }
    // The side is shown before the focus is set, so currentIndex() below reflects the document's
    // side.
    showSideOf(document->mainTabSelection());
    // The window opens with the focus on the list in front, where it shows (a focused tab of the tab bar
    // shows it only once the keyboard moved it).
    (m_tabView->currentIndex() == 1 ? m_decryptTable : m_encryptTable)->setFocus(Qt::OtherFocusReason);
    // The first watch list and item states are built once everything above exists.
    watchDestinations();
    validateItems();
    // The smallest size is the layout's own: every label whole and several rows of each list (above).
    resize(820, 620);
}

MyDocumentWindow::~MyDocumentWindow() = default;

QWidget *MyDocumentWindow::makeSide(bool encryption)
{
    // One page is built per call and its widgets are stored in the members of its side. It runs
    // after makeMenus(), whose actions it uses.
    MyDocument *doc = m_document;
    auto *page = new QWidget(m_tabView);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    // The list, with its own buttons.
    auto *listHeader = new QHBoxLayout;
    listHeader->addWidget(heading(encryption ? tr("Files to encrypt") : tr("Archives to decrypt"), page));
    listHeader->addStretch(1);
    layout->addLayout(listHeader);

    ArrayController *controller =
        encryption ? doc->encryptSourceArrayController() : doc->decryptSourceArrayController();
    auto *area = new ZVDragDropView(page);
    area->setObjectName(encryption ? QStringLiteral("encSourceDragDropArea") : QStringLiteral("decSourceDragDropArea"));
    // Both drag areas of a side take drops only while that side's run flag is 0.
    refuseDragsDuringRun(area, encryption);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto *table = new SourceTable(controller, area);
    table->setObjectName(encryption ? QStringLiteral("encryptTable") : QStringLiteral("decryptTable"));
    auto *status = new ZVTableColumn(QStringLiteral("status"), QString());
    auto *path = new ZVTableColumn(QStringLiteral("path"), encryption ? tr("File") : tr("Archive"));
    // The path column shows each entry's bookmark as a path through "b2p", and shows the
    // placeholder text when there is no value.
    path->bind(QStringLiteral("value"), controller, QStringLiteral("arrangedObjects.bookmark"),
               {{ZVBindingOption::ValueTransformerName, QStringLiteral("b2p")},
                {ZVBindingOption::NullPlaceholder, tr("(missing file)")}});
    table->addTableColumn(status);
    table->addTableColumn(path);
    // Column 0, the status column, stays at a fixed 30 pixels.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, 30);
    table->setToolTip(encryption ? tr("Drop files here to encrypt them") : tr("Drop archives here to decrypt them"));
    // However small the window, the list shows several rows.
    constexpr int kRowsAtLeast = 5;
    // The minimum height is the header plus five rows plus both frames. For example, a 24 px
    // header, 30 px rows and a 1 px frame give 24 + 150 + 2 = 176 px.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height()
                            + kRowsAtLeast * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    auto *delegate = new TableSourceDelegate(controller, table);
    table->setItemDelegate(delegate);
    areaLayout->addWidget(table);
    layout->addWidget(area, 1);
    layout->addWidget(hint(encryption ? tr("Drag files from the file manager onto the list, or use Add Files.")
                                      : tr("Drag .omlock, .omlocx or .omlocz archives onto the list, or use Add "
                                           "Files."),
                           page));

    auto *listButtons = new QHBoxLayout;
    listButtons->setSpacing(2);
    // These buttons share the menu actions, so the same validation enables them on both sides.
    for (const char *name : {"selectFileToAdd", "removeFile", "revealSelectionInFinder", "checkSources",
                             "resetSourcesList"})
        listButtons->addWidget(listButton(m_actions.value(QString::fromLatin1(name)), page));
    listButtons->addStretch(1);
    auto *switchButton = new QToolButton(page);
    switchButton->setText(tr("Names / Paths"));
    switchButton->setToolTip(tr("Show file names or full paths"));
    switchButton->setAutoRaise(true);
    // The side is captured by value, and the document is the connection's context.
    connect(switchButton, &QToolButton::clicked, doc, [doc, encryption] {
        if (encryption)
            doc->switchEncryptPathVisualization(doc);
        else
            doc->switchDencryptPathVisualization(doc);
    });
    listButtons->addWidget(switchButton);
    layout->addLayout(listButtons);

    // Destination and options.
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *destinationArea = new ZVDragDropView(page);
    destinationArea->setObjectName(encryption ? QStringLiteral("encDestinationFolderDragDropArea")
                                              : QStringLiteral("decDestinationFolderDragDropArea"));
    refuseDragsDuringRun(destinationArea, encryption);
    auto *destinationLayout = new QHBoxLayout(destinationArea);
    destinationLayout->setContentsMargins(0, 0, 0, 0);
    auto *destinationField = new QLineEdit(destinationArea);
    destinationField->setObjectName(encryption ? QStringLiteral("encDestinationField")
                                               : QStringLiteral("decDestinationField"));
    // The destination is set only by dropping or by Choose. The field refuses drops itself so that
    // the surrounding drag area receives them.
    destinationField->setReadOnly(true);
    destinationField->setAcceptDrops(false);
    destinationField->setPlaceholderText(tr("Drop a folder here or choose one"));
    // The field shows the side's destination bookmark through "b2p". It is not passed to
    // markEdits, since the user cannot edit it.
    ZVBinding::bind(destinationField, QStringLiteral("value"), "text", doc,
                    encryption ? MyDocument::kEncryptDestinationBookmark : MyDocument::kDecryptDestinationBookmark,
                    {{ZVBindingOption::ValueTransformerName, QStringLiteral("b2p")}});
    destinationLayout->addWidget(destinationField, 1);
    auto *choose = new QPushButton(tr("Choose…"), destinationArea);
    connect(choose, &QPushButton::clicked, doc, [doc, encryption] {
        if (encryption)
            doc->selectEncFolderDestinationFromPanel(doc);
        else
            doc->selectDecFolderDestinationFromPanel(doc);
    });
    destinationLayout->addWidget(choose);
    auto *show = new QPushButton(themedIcon(QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon, this), tr("Show"),
                                 destinationArea);
    show->setToolTip(tr("Open the destination folder in the file manager"));
    connect(show, &QPushButton::clicked, this, [this, encryption] { showDestination(encryption); });
    show->setObjectName(encryption ? QStringLiteral("showEncDestinationInFinder")
                                   : QStringLiteral("showDecDestinationInFinder"));
    // Enabled by the rule of the menu item, in validateItems().
    (encryption ? m_showEncDestinationButton : m_showDecDestinationButton) = show;
    destinationLayout->addWidget(show);
    form->addRow(tr("Destination folder:"), destinationArea);

    auto *options = new QHBoxLayout;
    if (encryption) {
        auto *format = new TagComboBox(page);
        format->setObjectName(QStringLiteral("encryptionMethod"));
        // The tags, not the row order, are stored under the encryption method key: 2, 1 and 0 for
        // the three labels, listed newest first.
        format->addTaggedItem(tr("AES-256 with password check (.omlocz)"), 2);
        format->addTaggedItem(tr("AES-256 (.omlocx)"), 1);
        format->addTaggedItem(tr("Blowfish, older (.omlock)"), 0);
        markEdits(ZVBinding::bind(format, QStringLiteral("selectedTag"), "selectedTag", doc,
                                  MyDocument::kEncryptionMethod),
                  doc);
        form->addRow(tr("Archive format:"), format);
    }
    // Tags 3, 2 and 1 stand for skip, add a number and overwrite, and are stored under the side's
    // own file-exist option key.
    auto *collision = new TagComboBox(page);
    collision->setObjectName(encryption ? QStringLiteral("encryptFileExistOption")
                                        : QStringLiteral("decryptFileExistOption"));
    collision->addTaggedItem(tr("Skip it"), 3);
    collision->addTaggedItem(tr("Add a number to the new name"), 2);
    collision->addTaggedItem(tr("Overwrite it"), 1);
    markEdits(ZVBinding::bind(collision, QStringLiteral("selectedTag"), "selectedTag", doc,
                              encryption ? MyDocument::kEncryptFileExistOption : MyDocument::kDecryptFileExistOption),
              doc);
    options->addWidget(collision, 1);
    form->addRow(tr("When a file exists:"), options);
    layout->addLayout(form);

    // The run.
    auto *run = new QHBoxLayout;
    auto *progress = new RunProgressIndicator(page);
    progress->setObjectName(encryption ? QStringLiteral("encryptProgressIndicator")
                                       : QStringLiteral("decryptProgressIndicator"));
    // One line: a long name ("Encrypting …") ends in "…" before the indicator, and its tooltip tells it whole.
    auto *line = new StatusLine(1, page);
    line->setObjectName(encryption ? QStringLiteral("actionStringEncryption") : QStringLiteral("actionStringDecryption"));
    line->setMinimumWidth(120);
    // An ignored horizontal policy keeps a long action string from widening the window; the
    // minimum width of 120 still holds.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    bindText(line, encryption ? MyDocument::kActionStringEncryption : MyDocument::kActionStringDecryption);
    // The indicator shows only while the run works; its place stays reserved so nothing moves.
    progress->setFixedWidth(180);
    QSizePolicy keepPlace = progress->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keepPlace);
    progress->hide();
    run->addWidget(line, 1);
    run->addWidget(progress);
    const QString launchName = encryption ? QStringLiteral("launchEncryption") : QStringLiteral("launchDecryption");
    const QString stopName = encryption ? QStringLiteral("stopEncryption") : QStringLiteral("stopDecryption");
    auto *stop = new QPushButton(m_actions.value(stopName)->icon(), tr("Stop"), page);
    stop->setObjectName(stopName);
    // The Stop button triggers the shared action and is enabled exactly while the side's run flag
    // is non-zero.
    connect(stop, &QPushButton::clicked, m_actions.value(stopName), &QAction::trigger);
    ZVBinding::bind(stop, QStringLiteral("enabled"), "enabled", doc,
                    encryption ? MyDocument::kIsEncrypting : MyDocument::kIsDecrypting);
    auto *launch = new QPushButton(m_actions.value(launchName)->icon(), encryption ? tr("Encrypt") : tr("Decrypt"), page);
    launch->setObjectName(launchName);
    // Not a default button: a window has none (Return does not start a run), and the style would draw it
    // as it draws the focus, so that the focus on it could not be seen.
    connect(launch, &QPushButton::clicked, m_actions.value(launchName), &QAction::trigger);
    // Through "valueIs0", Launch is enabled only while the side's run flag is 0.
    ZVBinding::bind(launch, QStringLiteral("enabled"), "enabled", doc,
                    encryption ? MyDocument::kIsEncrypting : MyDocument::kIsDecrypting,
                    {{ZVBindingOption::ValueTransformerName, QStringLiteral("valueIs0")}});
    run->addWidget(stop);
    run->addWidget(launch);
    layout->addLayout(run);

    // These members are read by the constructor's outlet calls, by the initial focus and by the
    // path column lookup.
    if (encryption) {
        m_encSourceArea = area;
        m_encDestinationArea = destinationArea;
        m_encryptTable = table;
        m_encryptProgress = progress;
    } else {
        m_decSourceArea = area;
        m_decDestinationArea = destinationArea;
        m_decryptTable = table;
        m_decryptProgress = progress;
    }
    return page;
}

// In the grid, column 0 holds the icons, column 1 the stretching status lines, column 2 the cell
// shared by the two countdown buttons, and column 3 the sheet buttons.
QWidget *MyDocumentWindow::makeStatusArea(QWidget *parent)
{
    MyDocument *doc = m_document;
    auto *box = new QGroupBox(tr("Password and autorun"), parent);
    auto *grid = new QGridLayout(box);
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(10);

    auto *passwordIcon = new QLabel(box);
    passwordIcon->setPixmap(themedIcon(QStringLiteral("dialog-password"), QStyle::SP_MessageBoxInformation, this)
                                .pixmap(22, 22));
    // Two lines each, whatever the line says: a long text never squeezes the lists at the smallest size.
    auto *passwordLine = new StatusLine(2, box);
    passwordLine->setObjectName(QStringLiteral("actionStringPassword"));
    bindText(passwordLine, MyDocument::kActionStringPassword);
    auto *passwordButton = new QPushButton(tr("Password…"), box);
    connect(passwordButton, &QPushButton::clicked, m_actions.value(QStringLiteral("showModifyPasswordSheet")),
            &QAction::trigger);
    grid->addWidget(passwordIcon, 0, 0);
    grid->addWidget(passwordLine, 0, 1);
    grid->addWidget(passwordButton, 0, 3);

    auto *autorunIcon = new QLabel(box);
    autorunIcon->setPixmap(themedIcon(QStringLiteral("alarm-symbolic"), QStyle::SP_BrowserReload, this).pixmap(22, 22));
    auto *autorunLine = new StatusLine(2, box);
    autorunLine->setObjectName(QStringLiteral("actionStringAutorun"));
    bindText(autorunLine, MyDocument::kActionStringAutorun);
    auto *stopAutorun = new QPushButton(tr("Stop Countdown"), box);
    stopAutorun->setObjectName(QStringLiteral("stopAutorun"));
    connect(stopAutorun, &QPushButton::clicked, m_actions.value(QStringLiteral("stopAutorun")), &QAction::trigger);
    // The Stop Countdown button is shown only while the document is autolaunching.
    ZVBinding::bind(stopAutorun, QStringLiteral("visible"), "visible", doc, MyDocument::kIsAutolaunching);
    auto *autorunButton = new QPushButton(tr("Autorun…"), box);
    connect(autorunButton, &QPushButton::clicked, m_actions.value(QStringLiteral("showautoRunOptionsSheet")),
            &QAction::trigger);
    grid->addWidget(autorunIcon, 1, 0);
    grid->addWidget(autorunLine, 1, 1);
    grid->addWidget(stopAutorun, 1, 2);
    // An autorun document that was not saved on this account waits for the user (never shown with the stop).
    auto *startAutorun = new QPushButton(tr("Start Countdown"), box);
    startAutorun->setObjectName(QStringLiteral("startWaitingAutorun"));
    connect(startAutorun, &QPushButton::clicked, doc, [doc] { doc->startWaitingAutorun(doc); });
    // This button is placed in the same cell as Stop Countdown; the two visibility bindings decide
    // which one shows.
    ZVBinding::bind(startAutorun, QStringLiteral("visible"), "visible", doc, MyDocument::kIsAutorunWaiting);
    grid->addWidget(startAutorun, 1, 2);
    grid->addWidget(autorunButton, 1, 3);
    return box;
}

void MyDocumentWindow::makeSheets()
{
    // Both sheets are children of the window and are handed to the document, which shows and
    // closes them.
    MyDocument *doc = m_document;

    // The password sheet.
    m_passwordSheet = new QDialog(this);
    m_passwordSheet->setObjectName(QStringLiteral("modifyPasswordSheet"));
    m_passwordSheet->setWindowTitle(tr("Password"));
    auto *layout = new QVBoxLayout(m_passwordSheet);
    layout->addWidget(heading(tr("The password of this document"), m_passwordSheet));
    layout->addWidget(hint(tr("One password serves both sides. Archives can be restored only with the password "
                              "they were made with."),
                           m_passwordSheet));
    auto *form = new QFormLayout;
    auto *fieldRow = new QHBoxLayout;
    m_passwordField = new QLineEdit(m_passwordSheet);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setMinimumWidth(280);
    markEdits(ZVBinding::bind(m_passwordField, QStringLiteral("value"), "text", doc, MyDocument::kMyPassword), doc);
    // The password can be typed only while the document allows changing it.
    ZVBinding::bind(m_passwordField, QStringLiteral("editable"), "enabled", doc, MyDocument::kCanModifyPasswd);
    // After the binding: the password is stored before the counter reads it.
    m_passwordFieldDelegate = new PasswordFieldDelegate(doc, m_passwordField);
    connect(m_passwordField, &QLineEdit::textChanged, m_passwordFieldDelegate,
            [this] { m_passwordFieldDelegate->controlTextDidChange(m_passwordField); });
    fieldRow->addWidget(m_passwordField, 1);
    m_passwordLengthLabel = new QLabel(m_passwordSheet);
    m_passwordLengthLabel->setObjectName(QStringLiteral("passwordLength"));
    // The label text is derived from the stored length. For example, 1 gives "1 character" and 12
    // gives "12 characters".
    auto showLength = [this, doc] { 
        const int length = doc->passwordLength();
        m_passwordLengthLabel->setText(length == 1 ? tr("1 character") : tr("%1 characters").arg(length));
     };
    // The label's context ties the connection to the label's lifetime. Only the length key
    // refreshes the label.
    connect(doc, &MyDocument::valueChanged, m_passwordLengthLabel, [showLength](const QString &key) {
        if (key == MyDocument::kPasswordLength)
            showLength();
    });
    // The label shows the current length before any change arrives.
    showLength();
    fieldRow->addWidget(m_passwordLengthLabel);
    form->addRow(tr("Password:"), fieldRow);

    auto *showPassword = new QCheckBox(tr("Show the password"), m_passwordSheet);
    showPassword->setObjectName(QStringLiteral("showPassword"));
    ZVBinding::bind(showPassword, QStringLiteral("value"), "checked", doc, MyDocument::kShowPassword);
    // The echo mode follows the checkbox's toggles; the binding itself only stores the checkbox
    // value in the document.
    connect(showPassword, &QCheckBox::toggled, m_passwordField, [this](bool on) {
        m_passwordField->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    form->addRow(QString(), showPassword);
    auto *canModify = new QCheckBox(tr("Allow changing the password"), m_passwordSheet);
    canModify->setObjectName(QStringLiteral("canModifyPasswd"));
    ZVBinding::bind(canModify, QStringLiteral("value"), "checked", doc, MyDocument::kCanModifyPasswd);
    form->addRow(QString(), canModify);
    auto *random = new QPushButton(tr("New Random Password"), m_passwordSheet);
    random->setObjectName(QStringLiteral("newRandomCryptationPassword"));
    // Never the sheet's default button: Return after typing a password must not replace it by one nobody
    // has seen. Return ends the sheet as Close does.
    random->setAutoDefault(false);
    ZVBinding::bind(random, QStringLiteral("enabled"), "enabled", doc, MyDocument::kCanModifyPasswd);
    // A generated password does not pass through a control binding, so the document is marked
    // edited here directly.
    connect(random, &QPushButton::clicked, doc, [doc] {
        doc->newRandomCryptationPassword(doc);
        doc->setDocAsDirty(doc);
    });
    form->addRow(QString(), random);
    auto *savePassword = new QCheckBox(tr("Save the password in the document file"), m_passwordSheet);
    savePassword->setObjectName(QStringLiteral("savePasswordInDoc"));
    markEdits(ZVBinding::bind(savePassword, QStringLiteral("value"), "checked", doc, MyDocument::kSavePasswordInDoc),
              doc);
    // The save-in-document choice is editable only while the document allows changing where the
    // password is kept.
    ZVBinding::bind(savePassword, QStringLiteral("editable"), "enabled", doc, MyDocument::kCanModifySavePasswd);
    auto *canModifySave = new QCheckBox(tr("Allow changing where the password is kept"), m_passwordSheet);
    canModifySave->setObjectName(QStringLiteral("canModifySavePasswd"));
    ZVBinding::bind(canModifySave, QStringLiteral("value"), "checked", doc, MyDocument::kCanModifySavePasswd);
    form->addRow(QString(), canModifySave);
    form->addRow(QString(), savePassword);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, m_passwordSheet);
    // Close emits rejected, and closing is left to the document.
    connect(buttons, &QDialogButtonBox::rejected, doc, [doc] { doc->modifyPasswordSheetClose(doc); });
    layout->addWidget(buttons);

    // The autorun options sheet.
    m_autoRunSheet = new QDialog(this);
    m_autoRunSheet->setObjectName(QStringLiteral("autoRunOptionsSheet"));
    m_autoRunSheet->setWindowTitle(tr("Autorun"));
    auto *autoLayout = new QVBoxLayout(m_autoRunSheet);
    autoLayout->addWidget(heading(tr("Start a run when the document opens"), m_autoRunSheet));
    auto *autoForm = new QFormLayout;
    auto *enabled = new QCheckBox(tr("Count down and start when the document opens"), m_autoRunSheet);
    enabled->setObjectName(QStringLiteral("autoRunOpeningFlag"));
    ZVBinding *enabledBinding =
        ZVBinding::bind(enabled, QStringLiteral("value"), "checked", doc, MyDocument::kAutoRunOpeningFlag);
    // The user turning autorun on trusts the document as it stands.
    connect(enabledBinding, &ZVBinding::controlEdited, doc, [doc] {
        if (doc->autoRunOpeningFlag())
            doc->autorunTurnedOnByUser(doc);
    });
    markEdits(enabledBinding, doc);
    autoForm->addRow(QString(), enabled);
    auto *which = new TagComboBox(m_autoRunSheet);
    which->setObjectName(QStringLiteral("autoRunEncDecOption"));
    which->addTaggedItem(tr("Encryption"), 1);
    which->addTaggedItem(tr("Decryption"), 2);
    markEdits(ZVBinding::bind(which, QStringLiteral("selectedTag"), "selectedTag", doc,
                              MyDocument::kAutoRunEncDecOption),
              doc);
    autoForm->addRow(tr("Run:"), which);
    auto *delay = new QSpinBox(m_autoRunSheet);
    delay->setObjectName(QStringLiteral("autoRunDelay"));
    // The delay ranges from 0 to 3600 seconds.
    delay->setRange(0, 3600);
    delay->setSuffix(tr(" seconds"));
    delay->setKeyboardTracking(false); // typed digits count once the field is left or Return is pressed
    markEdits(ZVBinding::bind(delay, QStringLiteral("value"), "value", doc, MyDocument::kAutoRunDelay), doc);
    autoForm->addRow(tr("Delay:"), delay);
    autoLayout->addLayout(autoForm);
    for (QWidget *control : std::initializer_list<QWidget *>{enabled, which, delay})
        control->installEventFilter(this);
    auto *autoButtons = new QDialogButtonBox(QDialogButtonBox::Close, m_autoRunSheet);
    connect(autoButtons, &QDialogButtonBox::rejected, doc, [doc] { doc->autoRunOptionsSheetClose(doc); });
    autoLayout->addWidget(autoButtons);
}

// The icon rule is as follows: a standard pixmap of 0 or more gives a theme icon with a style
// fallback, -1 with a name gives a theme icon only, and neither gives no icon. The action is
// registered under its name, and validateItems() hands that name to the document's
// validateUserInterfaceItem().
QAction *MyDocumentWindow::addDocumentAction(const QString &name, const QString &text, const QString &iconName,
                                             int standardIcon, const QKeySequence &shortcut,
                                             std::function<void()> trigger)
{
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    if (!iconName.isEmpty() || standardIcon >= 0)
        action->setIcon(standardIcon >= 0
                            ? themedIcon(iconName, QStyle::StandardPixmap(standardIcon), this)
                            : QIcon::fromTheme(iconName));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // The window is the context, so the trigger stops with the window.
    connect(action, &QAction::triggered, this, std::move(trigger));
    m_actions.insert(name, action);
    return action;
}

void MyDocumentWindow::makeMenus()
{
    MyDocument *doc = m_document;
    // Wraps a document member taking a sender into a trigger. The trigger does nothing when there
    // is no document, and otherwise passes the document as the sender.
    auto call = [this](void (MyDocument::*op)(QObject *)) {
        return [this, op] {
            if (m_document)
                (m_document->*op)(m_document);
        };
    };
    // File
    addDocumentAction(QStringLiteral("newDocument"), tr("&New"), QStringLiteral("document-new"),
                      QStyle::SP_FileIcon, QKeySequence::New,
                      [] { DocumentController::sharedDocumentController()->newDocument(); });
    addDocumentAction(QStringLiteral("openDocument"), tr("&Open…"), QStringLiteral("document-open"),
                      QStyle::SP_DialogOpenButton, QKeySequence::Open,
                      [this] { DocumentController::sharedDocumentController()->openDocument(this); });
    addDocumentAction(QStringLiteral("saveDocument"), tr("&Save"), QStringLiteral("document-save"),
                      QStyle::SP_DialogSaveButton, QKeySequence::Save, [this] { saveDocument(false); });
    addDocumentAction(QStringLiteral("saveDocumentAs"), tr("Save &As…"), QStringLiteral("document-save-as"),
                      QStyle::SP_DialogSaveButton,
                      // Without a desktop's key bindings Qt defines none for Save As.
                      QKeySequence::keyBindings(QKeySequence::SaveAs).value(0, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
                      [this] { saveDocument(true); });
    addDocumentAction(QStringLiteral("revertDocumentToSaved"), tr("Re&vert to Saved"), QStringLiteral("document-revert"),
                      QStyle::SP_BrowserReload, QKeySequence(), [this] { revertDocument(); });
    addDocumentAction(QStringLiteral("performClose"), tr("&Close"), QStringLiteral("window-close"),
                      QStyle::SP_DialogCloseButton, QKeySequence::Close, [this] {
                          if (m_document)
                              m_document->tryClose();
                      });
    // The document's actions.
    addDocumentAction(QStringLiteral("selectFileToAdd"), tr("&Add Files…"), QStringLiteral("list-add"),
                      QStyle::SP_FileDialogNewFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                      call(&MyDocument::selectFileToAdd));
    addDocumentAction(QStringLiteral("removeFile"), tr("&Remove File"), QStringLiteral("list-remove"),
                      QStyle::SP_TrashIcon, QKeySequence::Delete, call(&MyDocument::removeFile));
    addDocumentAction(QStringLiteral("revealSelectionInFinder"), tr("Show in File &Manager"),
                      QStringLiteral("system-file-manager"), QStyle::SP_DirLinkIcon,
                      QKeySequence(Qt::CTRL | Qt::Key_R), call(&MyDocument::revealSelectionInFinder));
    addDocumentAction(QStringLiteral("checkSources"), tr("C&heck Files"), QStringLiteral("view-refresh"),
                      QStyle::SP_BrowserReload, QKeySequence::Refresh, call(&MyDocument::checkSources));
    addDocumentAction(QStringLiteral("resetSourcesList"), tr("C&lear List…"), QStringLiteral("edit-clear-all"),
                      QStyle::SP_DialogResetButton, QKeySequence(), call(&MyDocument::resetSourcesList));
    addDocumentAction(QStringLiteral("selectFolderDestination"), tr("&Choose Destination…"),
                      QStringLiteral("folder-new"), QStyle::SP_DirIcon, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
                      call(&MyDocument::selectFolderDestination));
    addDocumentAction(QStringLiteral("showDestinationInFinder"), tr("&Open Destination Folder"),
                      QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon,
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] {
                          // The side in front, as the document's own action, with the check of the Show buttons.
                          if (!m_document)
                              return;
                          const QString side = m_document->mainTabSelection();
                          // Only an unrecognised side falls through to the document's own action.
                          if (side == kEncryptionSide || side == kDecryptionSide)
                              showDestination(side == kEncryptionSide);
                          else
                              m_document->showDestinationInFinder(m_document);
                      });
    addDocumentAction(QStringLiteral("launchEncryption"), tr("&Encrypt"), QStringLiteral("media-playback-start"),
                      QStyle::SP_MediaPlay, QKeySequence(Qt::CTRL | Qt::Key_E), call(&MyDocument::launchEncryption));
    addDocumentAction(QStringLiteral("stopEncryption"), tr("Stop E&ncryption"), QStringLiteral("media-playback-stop"),
                      QStyle::SP_MediaStop, QKeySequence(), call(&MyDocument::stopEncryption));
    addDocumentAction(QStringLiteral("launchDecryption"), tr("&Decrypt"), QStringLiteral("media-playback-start"),
                      QStyle::SP_MediaPlay, QKeySequence(Qt::CTRL | Qt::Key_D), call(&MyDocument::launchDecryption));
    addDocumentAction(QStringLiteral("stopDecryption"), tr("Stop Decr&yption"), QStringLiteral("media-playback-stop"),
                      QStyle::SP_MediaStop, QKeySequence(), call(&MyDocument::stopDecryption));
    addDocumentAction(QStringLiteral("showModifyPasswordSheet"), tr("&Password…"), QStringLiteral("dialog-password"),
                      -1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), call(&MyDocument::showModifyPasswordSheet));
    addDocumentAction(QStringLiteral("showautoRunOptionsSheet"), tr("A&utorun Options…"), QString(), -1,
                      QKeySequence(), call(&MyDocument::showautoRunOptionsSheet));
    addDocumentAction(QStringLiteral("stopAutorun"), tr("S&top Autorun Countdown"), QStringLiteral("process-stop"),
                      QStyle::SP_BrowserStop, QKeySequence(Qt::Key_Escape), call(&MyDocument::stopAutorun));
    addDocumentAction(QStringLiteral("selectEncryptionView"), tr("&Encryption Side"), QString(), -1,
                      QKeySequence(Qt::CTRL | Qt::Key_1), [this] {
                          // Shortcuts bypass the tab event filter, so the same guard is checked
                          // here.
                          if (m_document && m_document->tabViewShouldSelectTabViewItem())
                              m_document->selectEncryptionView(m_document);
                      });
    addDocumentAction(QStringLiteral("selectDecryptionView"), tr("&Decryption Side"), QString(), -1,
                      QKeySequence(Qt::CTRL | Qt::Key_2), [this] {
                          if (m_document && m_document->tabViewShouldSelectTabViewItem())
                              m_document->selectDecryptionView(m_document);
                      });
    addDocumentAction(QStringLiteral("switchEncryptPathVisualization"), tr("&Names or Paths in the Encryption List"),
                      QString(), -1, QKeySequence(), call(&MyDocument::switchEncryptPathVisualization));
    addDocumentAction(QStringLiteral("switchDencryptPathVisualization"), tr("Names or &Paths in the Decryption List"),
                      QString(), -1, QKeySequence(), call(&MyDocument::switchDencryptPathVisualization));

    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    for (const char *name : {"newDocument", "openDocument"})
        file->addAction(m_actions.value(QString::fromLatin1(name)));
    file->addSeparator();
    for (const char *name : {"saveDocument", "saveDocumentAs", "revertDocumentToSaved"})
        file->addAction(m_actions.value(QString::fromLatin1(name)));
    file->addSeparator();
    file->addAction(m_actions.value(QStringLiteral("performClose")));

    QMenu *edit = bar->addMenu(tr("&Edit"));
    // The undo manager creates these actions and keeps their text and enabled state current.
    QAction *undo = doc->undoManager()->createUndoAction(this);
    undo->setObjectName(QStringLiteral("undo"));
    undo->setShortcut(QKeySequence::Undo);
    undo->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo")));
    QAction *redo = doc->undoManager()->createRedoAction(this);
    redo->setObjectName(QStringLiteral("redo"));
    redo->setShortcut(QKeySequence::Redo);
    redo->setIcon(QIcon::fromTheme(QStringLiteral("edit-redo")));
    // The undo manager names the items ("Undo Add File"); in the menu they take their first letter as mnemonic.
    for (QAction *item : {undo, redo}) {
        // Each change of text from the undo manager re-adds the mnemonic, and the check keeps a
        // second "&" from being added.
        auto addMnemonic = [item] {
            if (!item->text().startsWith(QLatin1Char('&')))
                item->setText(QLatin1Char('&') + item->text());
        };
        connect(item, &QAction::changed, item, addMnemonic);
        addMnemonic();
    }
    m_actions.insert(QStringLiteral("undo"), undo);
    m_actions.insert(QStringLiteral("redo"), redo);
    edit->addAction(undo);
    edit->addAction(redo);

    QMenu *view = bar->addMenu(tr("&View"));
    for (const char *name : {"selectEncryptionView", "selectDecryptionView"})
        view->addAction(m_actions.value(QString::fromLatin1(name)));
    view->addSeparator();
    for (const char *name : {"switchEncryptPathVisualization", "switchDencryptPathVisualization"})
        view->addAction(m_actions.value(QString::fromLatin1(name)));

    QMenu *files = bar->addMenu(tr("&Document"));
    for (const char *name : {"selectFileToAdd", "removeFile", "revealSelectionInFinder", "checkSources",
                             "resetSourcesList", "", "selectFolderDestination", "showDestinationInFinder", "",
                             "launchEncryption", "stopEncryption", "launchDecryption", "stopDecryption", "",
                             "showModifyPasswordSheet", "showautoRunOptionsSheet", "stopAutorun"}) {
        // Empty names in the list stand for separators.
        if (!*name)
            files->addSeparator();
        else
            files->addAction(m_actions.value(QString::fromLatin1(name)));
    }
    // Items are revalidated just before any menu opens.
    for (QMenu *menu : {file, edit, view, files})
        connect(menu, &QMenu::aboutToShow, this, &MyDocumentWindow::validateItems);

    QToolBar *toolbar = addToolBar(tr("Document"));
    toolbar->setObjectName(QStringLiteral("documentToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(22, 22));
    // The run items here have their visibility switched by validateItems(), so the toolbar shows
    // only the run of the side in front.
    for (const char *name : {"selectFileToAdd", "removeFile", "selectFolderDestination", "", "launchEncryption",
                             "launchDecryption", "", "showModifyPasswordSheet"}) {
        if (!*name)
            toolbar->addSeparator();
        else
            toolbar->addAction(m_actions.value(QString::fromLatin1(name)));
    }
    // The application's own items (About, Preferences, Quit ...), when the application registered them.
    ApplicationMenu::populate(bar, this);
}

// The general pass comes first and the specific rules after it, and a later setEnabled wins. For
// example, launchEncryption is enabled by the document's default rule and is then set to the
// opposite of isEncrypting().
void MyDocumentWindow::validateItems()
{
    if (!m_document)
        return;
    for (auto it = m_actions.constBegin(); it != m_actions.constEnd(); ++it) {
        if (it.key() == QLatin1String("undo") || it.key() == QLatin1String("redo"))
            continue; // the undo history enables these
        it.value()->setEnabled(m_document->validateUserInterfaceItem(it.key()));
    }
    // Revert is possible only for a document that has a file and unsaved edits.
    m_actions.value(QStringLiteral("revertDocumentToSaved"))
        ->setEnabled(!m_document->fileURL().isEmpty() && m_document->isDocumentEdited());
    // Each side's Show button follows the rule of the menu item on its side.
    if (m_showEncDestinationButton)
        m_showEncDestinationButton->setEnabled(m_document->isEncDestinationFolderExistant());
    if (m_showDecDestinationButton)
        m_showDecDestinationButton->setEnabled(m_document->isDecDestinationFolderExistant());
    // The run items of the menu and the toolbar follow the window's own buttons: a side's run starts only
    // while it is idle and stops only while it works.
    m_actions.value(QStringLiteral("launchEncryption"))->setEnabled(!m_document->isEncrypting());
    m_actions.value(QStringLiteral("stopEncryption"))->setEnabled(m_document->isEncrypting());
    m_actions.value(QStringLiteral("launchDecryption"))->setEnabled(!m_document->isDecrypting());
    m_actions.value(QStringLiteral("stopDecryption"))->setEnabled(m_document->isDecrypting());
    // The toolbar shows the run of the side in front.
    const bool encryptionSide = m_document->mainTabSelection() != kDecryptionSide;
    m_actions.value(QStringLiteral("launchEncryption"))->setVisible(encryptionSide);
    m_actions.value(QStringLiteral("launchDecryption"))->setVisible(!encryptionSide);
    m_actions.value(QStringLiteral("stopEncryption"))->setVisible(encryptionSide);
    m_actions.value(QStringLiteral("stopDecryption"))->setVisible(!encryptionSide);
}

void MyDocumentWindow::refuseDragsDuringRun(ZVDragDropView *area, bool encryption)
{
    // The run of a side reads its list and destination: while it works, its areas take no drag at all.
    ZVBinding::bind(area, QStringLiteral("acceptDrops"), "acceptDrops", m_document,
                    encryption ? MyDocument::kIsEncrypting : MyDocument::kIsDecrypting,
                    {{ZVBindingOption::ValueTransformerName, QStringLiteral("valueIs0")}});
}

void MyDocumentWindow::watchDestinations()
{
    if (!m_document || !m_destinationWatcher)
        return;
    // Each folder and the folder that holds it: a folder's own watch reports its deletion but not its
    // renaming or moving, which only the folder around it sees.
    QStringList folders;
    // A bookmark that does not resolve to an existing local folder is skipped. Its known path in
    // m_knownDestinations is left as it was, which lets showDestination() name a folder that is
    // gone.
    const QByteArray bookmarks[] = {m_document->encryptDestinationBookmark(), m_document->decryptDestinationBookmark()};
    for (int side = 0; side < 2; ++side) {
        bool stale = false;
        const QUrl url = ZVBookmark::urlForBookmark(bookmarks[side], &stale);
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir())
            continue;
        // For example, the destination /home/u/out adds /home/u/out and /home/u. When both sides
        // share a folder, each path is listed once, and the root, being its own parent, is listed
        // only once.
        const QString folder = QDir::cleanPath(url.toLocalFile());
        m_knownDestinations[side] = folder;
        if (!folders.contains(folder))
            folders.append(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent != folder && !folders.contains(parent))
            folders.append(parent);
    }
    // Only the difference is applied: paths no longer wanted are removed and new ones are added,
    // so unchanged watches stay in place.
    const QStringList watched = m_destinationWatcher->directories();
    for (const QString &path : watched)
        if (!folders.contains(path))
            m_destinationWatcher->removePath(path);
    for (const QString &path : folders)
        if (!watched.contains(path))
            m_destinationWatcher->addPath(path);
}

void MyDocumentWindow::followDestinationsOnDisk()
{
    if (!m_document)
        return;
    // The watch list is rebuilt first so that the field refreshes and item checks below see the
    // current folders.
    watchDestinations(); // a folder renamed, or made again at its path, is watched where it is now
    // The fields show where the folders are now (or nothing, for a folder that is gone).
    for (const char *name : {"encDestinationField", "decDestinationField"})
        if (auto *field = findChild<QLineEdit *>(QLatin1String(name)))
            if (ZVBinding *binding = ZVBinding::bindingFor(field, QStringLiteral("value")))
                binding->refresh();
    validateItems();
}

void MyDocumentWindow::showDestination(bool encryption)
{
    if (!m_document)
        return;
    // Checked again at the click: the folder may have gone a moment ago, before the window heard of it.
    if (encryption ? m_document->isEncDestinationFolderExistant() : m_document->isDecDestinationFolderExistant()) {
        if (encryption)
            m_document->showEncDestinationInFinder(m_document);
        else
            m_document->showDecDestinationInFinder(m_document);
        return;
    }
    const QByteArray bookmark =
        encryption ? m_document->encryptDestinationBookmark() : m_document->decryptDestinationBookmark();
    // An empty bookmark returns without an alert.
    if (bookmark.isEmpty())
        return; // no folder chosen: nothing to show and nothing gone
    // The path is read before the refresh: it is the last place the folder was seen, and is empty
    // if it never resolved.
    const QString known = m_knownDestinations[encryption ? 0 : 1];
    followDestinationsOnDisk();
    Alert alert;
    alert.setMessageText(tr("The destination folder is no longer there."));
    alert.setInformativeText(known.isEmpty()
                                 ? tr("It was moved or deleted. Choose the destination folder again.")
                                 : tr("“%1” was moved or deleted. Choose the destination folder again.").arg(known));
    alert.setAlertStyle(AlertStyle::Warning);
    // The alert needs no answer, so its callback ignores the button.
    alert.beginSheetModalForWindow(this, [](int) {});
}

void MyDocumentWindow::changeEvent(QEvent *event)
{
    // Coming back from the file manager: what was done there shows at once.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_document)
        followDestinationsOnDisk();
    // The base handler still receives every change event.
    QMainWindow::changeEvent(event);
}

void MyDocumentWindow::bindText(QLabel *label, const QString &key)
{
    // Used for the one-way status texts, bound from a document key to the label's text.
    ZVBinding::bind(label, QStringLiteral("value"), "text", m_document, key);
}

void MyDocumentWindow::showSideOf(const QString &tab)
{
    // The tab view follows the document; a value other than "1" and "2" leaves it where it is.
    int index = -1;
    // The side string is matched against tab data. For example, "2" finds index 1.
    for (int i = 0; i < m_tabView->count(); ++i)
        if (m_tabView->tabBar()->tabData(i).toString() == tab)
            index = i;
    if (index < 0 || index == m_tabView->currentIndex())
        return;
    // The flag makes userSelectedTab() ignore the currentChanged that setCurrentIndex() emits.
    m_followingDocument = true;
    m_tabView->setCurrentIndex(index);
    m_followingDocument = false;
}

void MyDocumentWindow::userSelectedTab(int index)
{
    // Changes made by showSideOf(), or made without a document, are not sent back to the document.
    if (m_followingDocument || !m_document)
        return;
    const QString tab = m_tabView->tabBar()->tabData(index).toString();
    // A tab already matching the document's side needs no update.
    if (tab == m_document->mainTabSelection())
        return;
    if (!m_document->tabViewShouldSelectTabViewItem()) {
        // A change that got past the event filter: put the side back.
        m_followingDocument = true;
        showSideOf(m_document->mainTabSelection());
        m_followingDocument = false;
        return;
    }
    // The document then emits its selection key, and showSideOf() finds that tab already current
    // and returns.
    m_document->setMainTabSelection(tab);
}

bool MyDocumentWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A tab view has no veto of its own: the guard intercepts what would change the side.
    if ((watched == m_tabView || watched == m_tabView->tabBar()) && m_document
        && !m_document->tabViewShouldSelectTabViewItem()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Tab
                || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)
                return true;
            break;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MyDocumentWindow::saveDocument(bool askForName)
{
    if (!m_document)
        return;
    // The document looks at its file first, and asks on this window when someone else changed it; Save As
    // asks for a name, starting from the document's own file.
    QPointer<MyDocumentWindow> self(this);
    auto done = [self](bool) {
        if (self)
            self->validateItems();
    };
    if (askForName)
        m_document->saveDocumentAs(done);
    else
        m_document->saveDocument(done);
}

void MyDocumentWindow::revertDocument()
{
    // A document without a file has nothing to revert to.
    if (!m_document || m_document->fileURL().isEmpty())
        return;
    QString error;
    // A refusal without a reason was told already, in the reader's own alert (a newer release's file).
    if (!m_document->revertToSaved(&error) && !error.isEmpty()) {
        Alert alert;
        alert.setMessageText(tr("The document could not be reverted."));
        alert.setInformativeText(error);
        alert.setAlertStyle(AlertStyle::Warning);
        alert.beginSheetModalForWindow(this, [](int) {});
    }
}

// The document's window is this one.
QWidget *MyDocument::makeWindow()
{
    // The window is made for this document, and the document decides when it closes.
    return new MyDocumentWindow(this);
}
