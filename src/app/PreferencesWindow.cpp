#include "app/PreferencesWindow.h"

#include "app/ZVAppDelegateBase.h"
#include "app/ZVPrefToolbarDelegate.h"
#include "platform/UserDefaults.h"
#include "ui_support/ValueTransformer.h"
#include "update/ZVPhoneHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kStartupActionTag = QStringLiteral("StartupActionTag");
const QString kStartupBookmark = QStringLiteral("StartupSelectedDocBookmark");

UserDefaults *defaults()
{
    return UserDefaults::standardUserDefaults();
}

// The value of a default, through a named transformer when one is given.
QVariant boundValue(const QString &key, const QString &transformerName = QString())
{
    const QVariant value = defaults()->objectForKey(key);
    if (transformerName.isEmpty())
        return value;
    ValueTransformer *transformer = ValueTransformer::valueTransformerForName(transformerName);
    return transformer ? transformer->transformedValue(value) : QVariant();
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

void bindCheckBox(QCheckBox *box, const QString &key)
{
    observeDefaults(box, {key}, [box, key] {
        const QSignalBlocker block(box);
        box->setChecked(TransformerValues::boolValue(boundValue(key)));
    });
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { defaults()->setBool(on, key); });
}

void bindSpinBox(QSpinBox *spin, const QString &key)
{
    observeDefaults(spin, {key}, [spin, key] {
        const QSignalBlocker block(spin);
        spin->setValue(int(TransformerValues::longValue(boundValue(key))));
    });
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [key](int value) { defaults()->setInteger(value, key); });
}

// The items' data are the stored values; a stored value no item has shows no item.
void bindComboBox(QComboBox *combo, const QString &key)
{
    observeDefaults(combo, {key}, [combo, key] {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(combo->findData(int(TransformerValues::longValue(boundValue(key)))));
    });
    QObject::connect(combo, &QComboBox::activated, combo, [combo, key](int index) {
        defaults()->setInteger(combo->itemData(index).toInt(), key);
    });
}

void bindLineEdit(QLineEdit *edit, const QString &key)
{
    observeDefaults(edit, {key}, [edit, key] {
        const QString text = defaults()->stringForKey(key);
        if (edit->text() != text)
            edit->setText(text);
    });
    QObject::connect(edit, &QLineEdit::textEdited, edit, [key](const QString &text) {
        defaults()->setObject(text, key);
    });
}

// Enabled while the transformed value of a default counts as yes.
void bindEnabled(QWidget *widget, const QString &key, const QString &transformerName = QString())
{
    observeDefaults(widget, {key}, [widget, key, transformerName] {
        widget->setEnabled(TransformerValues::boolValue(boundValue(key, transformerName)));
    });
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
    m_tabView->addTab(makeGeneralPane(delegate), tr("General"));
    m_tabView->addTab(makeEncryptionPane(), tr("Encryption"));
    m_tabView->addTab(makeSoftwareUpdatePane(delegate), tr("Software Update"));
    setCentralWidget(m_tabView);
    setFixedWidth(520);

    m_toolbarDelegate->setMyTabView(m_tabView);
    m_toolbarDelegate->setMyWindow(this);
    m_toolbarDelegate->awakeFromNib();
    if (delegate)
        delegate->setPrefWindow(this);
}

QWidget *PreferencesWindow::makeGeneralPane(ZVAppDelegateBase *delegate)
{
    auto *pane = new QWidget;
    auto *form = new QFormLayout(pane);
    form->setContentsMargins(20, 16, 20, 12);
    form->setVerticalSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    auto *action = new QComboBox(pane);
    action->setObjectName(QStringLiteral("startupAction"));
    action->addItem(tr("Create a new document"), 0);
    action->addItem(tr("Show the Open panel after a second"), 1);
    action->addItem(tr("Show the Open panel"), 2);
    action->addItem(tr("Open the start-up document"), 3);
    action->addItem(tr("Do nothing"), 4);
    bindComboBox(action, kStartupActionTag);
    form->addRow(tr("At start-up:"), action);

    auto *document = new QLabel(pane);
    document->setObjectName(QStringLiteral("startupDocumentPath"));
    document->setTextInteractionFlags(Qt::TextSelectableByMouse);
    document->setWordWrap(true);
    observeDefaults(document, {kStartupBookmark}, [document] {
        const QString path = boundValue(kStartupBookmark, QStringLiteral("b2p")).toString();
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
    bindEnabled(buttons, kStartupActionTag, QStringLiteral("valueIs3"));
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
    bindSpinBox(length, QStringLiteral("minPasswordLength"));
    form->addRow(tr("Minimum password length:"), length);
    layout->addLayout(form);
    layout->addWidget(noteLabel(tr("Runs refuse passwords shorter than this."), pane));

    auto *inside = new QCheckBox(tr("New documents keep their password inside the document file"), pane);
    inside->setObjectName(QStringLiteral("newDocSavePasswdInside"));
    bindCheckBox(inside, QStringLiteral("newDocSavePasswdInside"));
    layout->addSpacing(6);
    layout->addWidget(inside);
    layout->addWidget(noteLabel(tr("Anyone who can read such a document can read its password. Turn this off "
                                   "to type the password at every run."),
                                pane));

    auto *disambiguate = new QCheckBox(tr("Generated passwords avoid look-alike characters"), pane);
    disambiguate->setObjectName(QStringLiteral("enableDisambiguator"));
    bindCheckBox(disambiguate, QStringLiteral("enableDisambiguator"));
    layout->addSpacing(6);
    layout->addWidget(disambiguate);
    auto *characters = new QLineEdit(pane);
    characters->setObjectName(QStringLiteral("noCharStringDisambiguator"));
    characters->setPlaceholderText(tr("for example: 0O1lI"));
    bindLineEdit(characters, QStringLiteral("noCharStringDisambiguator"));
    bindEnabled(characters, QStringLiteral("enableDisambiguator"));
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
    bindCheckBox(notify, QStringLiteral("notifyUpdate"));
    layout->addWidget(notify);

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
    ZVPhoneHome *phoneHome = ZVPhoneHome::sharedPhoneHome();
    check->setEnabled(!phoneHome->isChekingUpdateSystem());
    connect(phoneHome, &ZVPhoneHome::checkingChanged, check, [check](bool checking) { check->setEnabled(!checking); });
    if (delegate)
        connect(check, &QPushButton::clicked, delegate, [delegate, check] { delegate->checkForLastReleaseAvailable(check); });
    row->addWidget(check);
    layout->addLayout(row);
    layout->addWidget(noteLabel(tr("Checking fetches a small list naming the newest release from the maker's servers; "
                                   "your files are never involved."),
                                pane));
    layout->addStretch(1);
    return pane;
}
