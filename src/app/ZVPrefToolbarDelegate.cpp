/*
 * Builds the preferences toolbar and keeps its checked item, the tab view's current page and the
 * window's fixed height in step. awakeFromNib needs the window and tab view set first. It makes
 * the items from the subclass's identifiers, reads the heights, installs the event filters,
 * attaches the toolbar with its shortcuts and shows pane 0. Every switch (item action,
 * SetPanelTab, Ctrl shortcuts, arrow keys) ends in resizeWindowForIndex and
 * followSelectionWithFocus. MyPrefToolbarDelegate takes its panes from one table, so a pane's row
 * number serves as its tag, tab index and height index.
 */
#include "app/ZVPrefToolbarDelegate.h"

#include "app/AppResources.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QShortcut>
#include <QTabWidget>
#include <QToolBar>

ZVPrefToolbarDelegate::ZVPrefToolbarDelegate(QObject *parent) : QObject(parent) {}

ZVPrefToolbarDelegate *ZVPrefToolbarDelegate::delegateOfWindow(QWidget *window)
{
    // findChild searches recursively, so the delegate must be a descendant object of the window;
    // with several, the first found is returned.
    return window ? window->findChild<ZVPrefToolbarDelegate *>() : nullptr;
}

int ZVPrefToolbarDelegate::ToolbarHeightForWindow(QMainWindow *window) const
{
    if (!window || !window->centralWidget())
        return 0;
    // Measured on the window's layout laid out anew for the window's present height: a resize of a shown
    // window reaches the layout only later, and the content's height may still be the old one.
    if (window->layout()) {
        window->layout()->invalidate();
        window->layout()->activate();
    }
    // Example: a window 400 high whose central widget is 233 high gives 167 above the content.
    return window->height() - window->centralWidget()->height();
}

QList<int> ZVPrefToolbarDelegate::heightArray() const
{
    // The base names no panes: awakeFromNib then adds no item and resizeWindowForIndex returns at
    // once.
    return {};
}

QStringList ZVPrefToolbarDelegate::returnAllkeys() const
{
    return {};
}

QAction *ZVPrefToolbarDelegate::toolbar(QToolBar *, const QString &, bool)
{
    return nullptr;
}

void ZVPrefToolbarDelegate::awakeFromNib()
{
    m_toolbar = new QToolBar;
    m_toolbar->setObjectName(QStringLiteral("prefToolBar"));
    // Not customisable: it cannot be moved, floated or hidden from a context menu.
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    // Exclusive, so checking one item unchecks the last; selectedItemIdentifier and
    // showAdjacentPane find at most one checked item.
    auto *group = new QActionGroup(m_toolbar);
    group->setExclusive(true);
    const QStringList identifiers = toolbarDefaultItemIdentifiers(m_toolbar);
    for (const QString &identifier : identifiers) {
        // An identifier the maker answers with null is skipped and gets no button.
        if (QAction *item = toolbar(m_toolbar, identifier, true)) {
            group->addAction(item);
            m_toolbar->addAction(item);
            if (QWidget *button = m_toolbar->widgetForAction(item))
                button->installEventFilter(this); // its arrow keys
        }
    }
    // Read after the items are made; resizeWindowForIndex ignores any index beyond this list.
    m_myHeightArray = heightArray();
    if (m_myTabView) {
        for (int page = 0; page < m_myTabView->count(); ++page)
            m_myTabView->widget(page)->installEventFilter(this);
    }
    // Attached before the first pane is shown, so the toolbar is counted in the height above the
    // content.
    AttachToWindow();
    // Null sender: the first item is checked and pane 0 is shown.
    PanelAction(nullptr);
}

void ZVPrefToolbarDelegate::AttachToWindow()
{
    if (!m_myWindow || !m_toolbar)
        return;
    m_myWindow->addToolBar(Qt::TopToolBarArea, m_toolbar);
    // No toolbar button: the window offers no way to hide or change its toolbar.
    m_myWindow->setContextMenuPolicy(Qt::PreventContextMenu);
    // The keys that switch the pages of a tab view switch the panes. Shift+Tab comes as Backtab.
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto &[key, offset] : keys) {
        auto *shortcut = new QShortcut(key, m_myWindow);
        const int step = offset;
        // Each shortcut keeps its own copy of the offset and is owned by the window, so it fires
        // only while that window is active.
        connect(shortcut, &QShortcut::activated, this, [this, step] { showAdjacentPane(step); });
    }
}

QStringList ZVPrefToolbarDelegate::toolbarDefaultItemIdentifiers(QToolBar *) const
{
    return returnAllkeys();
}

QStringList ZVPrefToolbarDelegate::toolbarAllowedItemIdentifiers(QToolBar *) const
{
    return returnAllkeys();
}

QStringList ZVPrefToolbarDelegate::toolbarSelectableItemIdentifiers(QToolBar *) const
{
    return returnAllkeys();
}

void ZVPrefToolbarDelegate::toolbaritemclicked(QObject *) {}

void ZVPrefToolbarDelegate::connectItem(QAction *item)
{
    // Must be checkable for the exclusive group to keep it checked.
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item] { PanelAction(item); });
}

QList<QAction *> ZVPrefToolbarDelegate::items() const
{
    return m_toolbar ? m_toolbar->actions() : QList<QAction *>();
}

QString ZVPrefToolbarDelegate::selectedItemIdentifier() const
{
    for (QAction *item : items()) {
        if (item->isChecked())
            return item->objectName();
    }
    return QString();
}

void ZVPrefToolbarDelegate::selectItem(QAction *item)
{
    item->setChecked(true);
    if (m_myWindow)
        m_myWindow->setWindowTitle(item->text());
}

void ZVPrefToolbarDelegate::PanelAction(QAction *sender)
{
    int index = 0;
    if (sender) {
        // The tag, not the item's position, picks the tab and the height; an item without a tag
        // reads as 0.
        index = sender->property("tag").toInt();
        sender->setChecked(true);
        if (m_myWindow)
            m_myWindow->setWindowTitle(sender->text());
    } else if (!items().isEmpty()) {
        selectItem(items().constFirst());
    }
    if (m_myTabView)
        m_myTabView->setCurrentIndex(index);
    resizeWindowForIndex(index);
    followSelectionWithFocus();
}

void ZVPrefToolbarDelegate::SetPanelTab(int index)
{
    const QList<QAction *> all = items();
    // Refuses an index outside the toolbar's items, so a tag-free caller cannot pick a missing
    // pane.
    if (index < 0 || index >= all.size() || !all.at(index))
        return;
    selectItem(all.at(index));
    if (m_myTabView)
        m_myTabView->setCurrentIndex(index);
    resizeWindowForIndex(index);
    followSelectionWithFocus();
}

void ZVPrefToolbarDelegate::showAdjacentPane(int offset)
{
    const QList<QAction *> all = items();
    if (all.isEmpty())
        return;
    int index = 0;
    // The last checked item wins; with none checked the count starts from pane 0.
    for (int i = 0; i < all.size(); ++i)
        if (all.at(i)->isChecked())
            index = i;
    const int count = int(all.size());
    // The second modulo keeps the result non-negative: index 0, offset -1, count 3 gives -1 % 3 =
    // -1, then (-1 + 3) % 3 = 2, the last pane.
    SetPanelTab(((index + offset) % count + count) % count);
}

void ZVPrefToolbarDelegate::followSelectionWithFocus()
{
    if (!m_toolbar)
        return;
    const QWidget *focused = QApplication::focusWidget();
    // Focus follows the selection only if it was already in the toolbar, so a shortcut pressed in
    // a pane's field leaves the focus there.
    const bool focusInBar = focused && m_toolbar->isAncestorOf(focused);
    for (QAction *item : items()) {
        QWidget *button = m_toolbar->widgetForAction(item);
        if (!button)
            continue;
        // Only the selected button stays in the Tab chain; the others take no focus.
        button->setFocusPolicy(item->isChecked() ? Qt::TabFocus : Qt::NoFocus);
        if (item->isChecked() && focusInBar)
            button->setFocus(Qt::TabFocusReason);
    }
}

// at() needs an index inside myHeightArray; resizeWindowForIndex checks that before calling.
int ZVPrefToolbarDelegate::contentHeightForIndex(int index) const
{
    // The pane's own height is the least; a larger font may need more, as the pane's layout says for the
    // width the pane has (pages span the tab view).
    int height = m_myHeightArray.at(index);
    QWidget *pane = m_myTabView ? m_myTabView->widget(index) : nullptr;
    if (pane && pane->layout()) {
        const int needed =
            pane->hasHeightForWidth() ? pane->heightForWidth(m_myTabView->width()) : pane->sizeHint().height();
        height = qMax(height, needed);
    }
    return height;
}

bool ZVPrefToolbarDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // An item's button with the focus: the arrows select the item beside it, as in a tab bar (no going round).
    if (event->type() == QEvent::KeyPress && m_toolbar && watched->parent() == m_toolbar) {
        // The cast is valid because the type is KeyPress; the parent test admits only the
        // toolbar's buttons, not the pane pages that share this filter.
        const auto *key = static_cast<QKeyEvent *>(event);
        int step = 0;
        if (key->key() == Qt::Key_Right)
            step = 1;
        else if (key->key() == Qt::Key_Left)
            step = -1;
        if (step && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // In a right-to-left toolbar the right arrow goes to the earlier item.
            if (m_toolbar->layoutDirection() == Qt::RightToLeft)
                step = -step;
            const QList<QAction *> all = items();
            for (int i = 0; i < all.size(); ++i) {
                if (m_toolbar->widgetForAction(all.at(i)) == watched) {
                    if (i + step >= 0 && i + step < all.size())
                        SetPanelTab(i + step);
                    // The key is consumed even at either end, so it neither wraps round nor moves
                    // the focus elsewhere.
                    return true;
                }
            }
        }
    }
    // A pane whose content changed (a message shown, a font changed) may need another height.
    if (event->type() == QEvent::LayoutRequest && m_myTabView && watched == m_myTabView->currentWidget())
        resizeWindowForIndex(m_myTabView->currentIndex());
    // Every other event, including the layout request just handled, goes on to the default filter.
    return QObject::eventFilter(watched, event);
}

void ZVPrefToolbarDelegate::resizeWindowForIndex(int index)
{
    if (!m_myWindow || index < 0 || index >= m_myHeightArray.size())
        return;
    // Qt's y grows downwards and a resize keeps the top-left corner: only the bottom edge moves.
    const int aboveContent = ToolbarHeightForWindow(m_myWindow);
    const int newHeight = contentHeightForIndex(index) + aboveContent;
    // A fixed height sets minimum and maximum alike, so the user cannot resize the window
    // vertically. For example, General gives 233 + 167 = 400.
    m_myWindow->setFixedHeight(newHeight);
    // The content follows at once, not only when the window is next laid out.
    if (m_myWindow->layout())
        m_myWindow->layout()->activate();
}

// ---- the product's panes ----

namespace {
struct Pane {
    const char *identifier;
    const char *label;
    const char *image;
    int height;
};
// Each identifier is its row's index as text, and toolbar() sets the row index as the item's tag,
// so identifier, tag, tab and height agree.
constexpr Pane kPanes[] = {
    {"0", "General", "generalPref", 233},
    {"1", "Encryption", "keyn", 272},
    {"2", "Software Update", "softwareUpdate", 150},
};
} // namespace

QList<int> MyPrefToolbarDelegate::heightArray() const
{
    QList<int> heights;
    for (const Pane &pane : kPanes)
        heights.append(pane.height);
    return heights;
}

QStringList MyPrefToolbarDelegate::returnAllkeys() const
{
    QStringList keys;
    for (const Pane &pane : kPanes)
        keys.append(QString::fromLatin1(pane.identifier));
    return keys;
}

QAction *MyPrefToolbarDelegate::toolbar(QToolBar *toolbar, const QString &itemIdentifier, bool)
{
    // The row found becomes the item's tag.
    for (int index = 0; index < int(std::size(kPanes)); ++index) {
        const Pane &pane = kPanes[index];
        if (itemIdentifier != QLatin1String(pane.identifier))
            continue;
        auto *item = new QAction(toolbar);
        item->setObjectName(itemIdentifier);
        // The label is translated in this class's context before it is used as text, icon text and
        // tooltip.
        const QString label = tr(pane.label);
        item->setText(label);
        item->setIconText(label);
        item->setToolTip(label);
        item->setIcon(AppResources::imageNamed(QString::fromLatin1(pane.image)));
        item->setProperty("tag", index);
        connectItem(item);
        return item;
    }
    return nullptr;
}
