#include "app/PreferencesWindow.h"

#include "app/ZVAppDelegateBase.h"
#include "app/ZVPrefToolbarDelegate.h"
#include "platform/UserDefaults.h"
#include "ui_support/TagComboBox.h"
#include "ui_support/ValueTransformer.h"
#include "ui_support/ZVBinding.h"
#include "update/ZVPhoneHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kStartupActionTag = QStringLiteral("StartupActionTag");
const QString kStartupBookmark = QStringLiteral("StartupSelectedDocBookmark");
// The window's width at the usual font sizes.
constexpr int kLeastWidth = 520;

UserDefaults *defaults()
{
    return UserDefaults::standardUserDefaults();
}

// Runs `apply` now and whenever one of the keys changes, while `widget` lives.
void observeDefaults(QWidget *widget, const QStringList &keys, const std::function<void()> &apply)
{
    apply();
    QObject::connect(defaults(), &UserDefaults::valueChanged, widget, [keys, apply](const QString &key) {
        if (keys.contains(key))
            apply();
    });
}

// The user defaults as the model of the controls' bindings: values by key, and their changes.
class DefaultsModel : public QObject, public ZVKeyValueCoding
{
    Q_OBJECT
public:
    explicit DefaultsModel(QObject *parent)
        : QObject(parent)
    {
        connect(defaults(), &UserDefaults::valueChanged, this, &DefaultsModel::valueChanged);
    }
    QVariant valueForKey(const QString &key) const override { return defaults()->objectForKey(key); }
    void setValueForKey(const QString &key, const QVariant &value) override { defaults()->setObject(value, key); }
signals:
    void valueChanged(const QString &key);
};

// A control's property shows a default, through a named transformer when one is given, and the user's
// edits are stored (a transformer that does not convert back makes it show only).
void bindDefault(QWidget *control, const char *property, QObject *model, const QString &key,
                 const QString &transformerName = QString())
{
    QVariantMap options;
    if (!transformerName.isEmpty())
        options.insert(ZVBindingOption::ValueTransformerName, transformerName);
    ZVBinding::bind(control, QString::fromLatin1(property), property, model, key, options);
}

QLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

PreferencesWindow::PreferencesWindow(ZVAppDelegateBase *delegate, QWidget *parent)
    : QMainWindow(parent)
    , m_defaults(new DefaultsModel(this))
    , m_tabView(new QTabWidget(this))
    , m_toolbarDelegate(new MyPrefToolbarDelegate(this))
{
    setObjectName(QStringLiteral("prefWindow"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setProperty("excludedFromWindowsMenu", true);
    // The toolbar chooses the pane: the tab view shows no tabs of its own, and every pane may be smaller
    // than the largest one.
    m_tabView->tabBar()->hide();
    m_tabView->setDocumentMode(true);
    m_tabView->setMinimumSize(1, 1);
    // Neither the tab view nor its hidden tab bar takes the keyboard focus: Tab goes through the controls
    // of the shown pane and the toolbar's selected item, as through a dialog with a tab bar.
    m_tabView->setFocusPolicy(Qt::NoFocus);
    m_tabView->tabBar()->setFocusPolicy(Qt::NoFocus);
    m_tabView->addTab(makeGeneralPane(delegate), tr("General"));
    m_tabView->addTab(makeEncryptionPane(), tr("Encryption"));
    m_tabView->addTab(makeSoftwareUpdatePane(delegate), tr("Software Update"));
    setCentralWidget(m_tabView);
    setFixedWidth(neededWidth());
    // A shown pane starts at its first control.
    connect(m_tabView, &QTabWidget::currentChanged, this, [this] { focusFirstControl(); });

    // Closed from the keyboard as a dialog is: Esc, and the desktop's key to close a window.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

    m_toolbarDelegate->setMyTabView(m_tabView);
    m_toolbarDelegate->setMyWindow(this);
    m_toolbarDelegate->awakeFromNib();
    fitToContent();
    focusFirstControl();
    if (delegate)
        delegate->setPrefWindow(this);
}

int PreferencesWindow::neededWidth() const
{
    // 520 wide, or wider when the user's font needs it: every pane and the toolbar show their texts whole.
    // (The heights follow the same rule pane by pane, in the toolbar delegate.)
    int width = kLeastWidth;
    for (int index = 0; index < m_tabView->count(); ++index)
        width = qMax(width, m_tabView->widget(index)->minimumSizeHint().width());
    if (QToolBar *toolbar = m_toolbarDelegate->toolbar())
        width = qMax(width, toolbar->sizeHint().width());
    return width;
}

void PreferencesWindow::fitToContent()
{
    const int width = neededWidth();
    if (width != this->width())
        setFixedWidth(width);
    // The shown pane's height again, measured at this width and font.
    m_toolbarDelegate->SetPanelTab(m_tabView->currentIndex());
}

void PreferencesWindow::showEvent(QShowEvent *event)
{
    // Fonts are settled once the window is polished, at the latest when it is first shown.
    fitToContent();
    QMainWindow::showEvent(event);
}

void PreferencesWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToContent();
}

void PreferencesWindow::focusFirstControl()
{
    QWidget *pane = m_tabView->currentWidget();
    if (!pane)
        return;
    // A pane chosen from the toolbar by keyboard keeps the focus there, as on a tab bar.
    const QWidget *focused = QApplication::focusWidget();
    if (focused && m_toolbarDelegate && m_toolbarDelegate->toolbar()
        && m_toolbarDelegate->toolbar()->isAncestorOf(focused))
        return;
    for (QWidget *widget = pane->nextInFocusChain(); widget && widget != pane; widget = widget->nextInFocusChain()) {
        if (pane->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
            && widget->isVisibleTo(pane)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QWidget *PreferencesWindow::makeGeneralPane(ZVAppDelegateBase *delegate)
{
    auto *pane = new QWidget;
    auto *form = new QFormLayout(pane);
    form->setContentsMargins(20, 16, 20, 12);
    form->setVerticalSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    auto *action = new TagComboBox(pane);
    action->setObjectName(QStringLiteral("startupAction"));
    action->addTaggedItem(tr("Create a new document"), 0);
    action->addTaggedItem(tr("Show the Open panel after a second"), 1);
    action->addTaggedItem(tr("Show the Open panel"), 2);
    action->addTaggedItem(tr("Open the start-up document"), 3);
    action->addTaggedItem(tr("Do nothing"), 4);
    bindDefault(action, "selectedTag", m_defaults, kStartupActionTag);
    form->addRow(tr("At start-up:"), action);

    auto *document = new QLabel(pane);
    document->setObjectName(QStringLiteral("startupDocumentPath"));
    document->setTextInteractionFlags(Qt::TextSelectableByMouse);
    document->setWordWrap(true);
    observeDefaults(document, {kStartupBookmark}, [document] {
        const QString path = ZVBinding::transformedForDisplay(
                                 defaults()->objectForKey(kStartupBookmark),
                                 {{ZVBindingOption::ValueTransformerName, QStringLiteral("b2p")}})
                                 .toString();
        document->setText(path.isEmpty() ? tr("None chosen") : path);
    });
    form->addRow(tr("Start-up document:"), document);

    auto *message = new QLabel(pane);
    message->setObjectName(QStringLiteral("startupDocumentMessage"));
    message->setWordWrap(true);
    if (delegate) {
        // An empty message takes no room.
        auto showMessage = [message](const QString &text) {
            message->setText(text);
            message->setVisible(!text.isEmpty());
        };
        showMessage(delegate->StartupDocPathMessageString());
        connect(delegate, &ZVAppDelegateBase::StartupDocPathMessageStringChanged, message, showMessage);
    }
    form->addRow(QString(), message);

    auto *buttons = new QWidget(pane);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto addButton = [&](const QString &name, const QString &title, void (ZVAppDelegateBase::*act)(QObject *)) {
        auto *button = new QPushButton(title, buttons);
        button->setObjectName(name);
        button->setAutoDefault(false);
        row->addWidget(button);
        if (delegate)
            connect(button, &QPushButton::clicked, delegate, [delegate, button, act] { (delegate->*act)(button); });
        return button;
    };
    addButton(QStringLiteral("chooseStartupDocument"), tr("Choose\u2026"), &ZVAppDelegateBase::selectStartupDoc);
    QPushButton *clear =
        addButton(QStringLiteral("clearStartupDocument"), tr("Clear"), &ZVAppDelegateBase::clearStartupSelectedDoc);
    QPushButton *test =
        addButton(QStringLiteral("testStartupDocument"), tr("Open Now"), &ZVAppDelegateBase::testOpenStartupDoc);
    QPushButton *reveal = addButton(QStringLiteral("revealStartupDocument"), tr("Show in Folder"),
                                    &ZVAppDelegateBase::showInFinderStartupDoc);
    row->addStretch(1);
    form->addRow(QString(), buttons);
    // The start-up document matters only for the start-up action 3; without one there is nothing to open.
    bindDefault(buttons, "enabled", m_defaults, kStartupActionTag, QStringLiteral("valueIs3"));
    if (delegate) {
        auto specified = [delegate, clear, test, reveal] {
            const bool on = TransformerValues::boolValue(delegate->StartupDocSpecified());
            for (QPushButton *button : {clear, test, reveal})
                button->setEnabled(on);
        };
        specified();
        connect(delegate, &ZVAppDelegateBase::StartupDocSpecifiedChanged, buttons, specified);
    }

    form->addRow(noteLabel(tr("Documents named when the application starts (for example from the file "
                              "manager) always open as well."),
                           pane));
    return pane;
}

QWidget *PreferencesWindow::makeEncryptionPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(8);

    auto *form = new QFormLayout;
    auto *length = new QSpinBox(pane);
    length->setObjectName(QStringLiteral("minPasswordLength"));
    length->setRange(1, 64);
    length->setSuffix(tr(" characters"));
    bindDefault(length, "value", m_defaults, QStringLiteral("minPasswordLength"));
    form->addRow(tr("Minimum password length:"), length);
    layout->addLayout(form);
    layout->addWidget(noteLabel(tr("Runs refuse passwords shorter than this."), pane));

    auto *inside = new QCheckBox(tr("New documents keep their password inside the document file"), pane);
    inside->setObjectName(QStringLiteral("newDocSavePasswdInside"));
    bindDefault(inside, "checked", m_defaults, QStringLiteral("newDocSavePasswdInside"));
    layout->addSpacing(6);
    layout->addWidget(inside);
    layout->addWidget(noteLabel(tr("Anyone who can read such a document can read its password. Turn this off "
                                   "to type the password at every run."),
                                pane));

    auto *disambiguate = new QCheckBox(tr("Generated passwords avoid look-alike characters"), pane);
    disambiguate->setObjectName(QStringLiteral("enableDisambiguator"));
    bindDefault(disambiguate, "checked", m_defaults, QStringLiteral("enableDisambiguator"));
    layout->addSpacing(6);
    layout->addWidget(disambiguate);
    auto *characters = new QLineEdit(pane);
    characters->setObjectName(QStringLiteral("noCharStringDisambiguator"));
    characters->setPlaceholderText(tr("for example: 0O1lI"));
    bindDefault(characters, "text", m_defaults, QStringLiteral("noCharStringDisambiguator"));
    bindDefault(characters, "enabled", m_defaults, QStringLiteral("enableDisambiguator"));
    auto *charactersForm = new QFormLayout;
    charactersForm->setContentsMargins(24, 0, 0, 0);
    charactersForm->addRow(tr("Characters to avoid:"), characters);
    layout->addLayout(charactersForm);
    layout->addStretch(1);
    return pane;
}

QWidget *PreferencesWindow::makeSoftwareUpdatePane(ZVAppDelegateBase *delegate)
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(8);

    auto *notify = new QCheckBox(tr("Check for a new release once a day"), pane);
    notify->setObjectName(QStringLiteral("notifyUpdate"));
    bindDefault(notify, "checked", m_defaults, QStringLiteral("notifyUpdate"));
    layout->addWidget(notify);
    ZVPhoneHome *phoneHome = ZVPhoneHome::sharedPhoneHome();
    // A build without an update address never checks: there is nothing to switch.
    notify->setEnabled(phoneHome->hasUpdateAddress());

    auto *row = new QHBoxLayout;
    auto *last = new QLabel(pane);
    last->setObjectName(QStringLiteral("lastCheckDate"));
    observeDefaults(last, {QStringLiteral("lastCheckDateForUpdate")}, [last] {
        const QDateTime when = defaults()->dateForKey(QStringLiteral("lastCheckDateForUpdate"));
        last->setText(when.isValid() ? tr("Last checked: %1").arg(QLocale().toString(when.date(), QLocale::LongFormat))
                                     : tr("Not checked yet"));
    });
    row->addWidget(last, 1);
    auto *check = new QPushButton(tr("Check Now"), pane);
    check->setObjectName(QStringLiteral("checkNow"));
    check->setAutoDefault(false);
    // Asking while a quieter check runs makes that check report; only a check that reports already makes
    // the button pointless.
    check->setEnabled(!phoneHome->isReportingEveryOutcome());
    connect(phoneHome, &ZVPhoneHome::reportingEveryOutcomeChanged, check,
            [check](bool reporting) { check->setEnabled(!reporting); });
    if (delegate)
        connect(check, &QPushButton::clicked, delegate, [delegate, check] { delegate->checkForLastReleaseAvailable(check); });
    row->addWidget(check);
    layout->addLayout(row);
    const QString note = phoneHome->hasUpdateAddress()
        ? tr("Checking fetches a small list naming the newest release from the maker's servers; your files are "
             "never involved.")
        : tr("This build has no update address: it never checks. Updates come from where you installed it.");
    auto *noteText = noteLabel(note, pane);
    noteText->setObjectName(QStringLiteral("updateNote"));
    layout->addWidget(noteText);
    layout->addStretch(1);
    return pane;
}

#include "PreferencesWindow.moc"
