// The glue between a document and its window: the set-up once the window is made, the enabled state of
// items, the guard of the visible side, and the actions that work on whichever side is shown.
#include "document/MyDocument.h"

#include "crypto/ZVBookmark.h"
#include "platform/Workspace.h"
#include "ui_support/ZVColumnTrasformerChanger.h"
#include "ui_support/ZVTableColumn.h"

#include <QFileInfo>

namespace {

// The side identifiers that mainTabSelection() is compared against. The window stores the same
// strings as the data of its two tabs, so the two sets must stay equal or no dispatch below
// matches.
const QString kEncryptionSide = QStringLiteral("1");
const QString kDecryptionSide = QStringLiteral("2");

} // namespace

// The steps run once, after the base set-up has made the window. Drop observers are registered,
// the stored password length is filled in, autorun is armed, the two status strings are computed
// and both source lists are checked. The window therefore opens on current state rather than on
// defaults.
void MyDocument::windowControllerDidLoadNib(QWidget *window)
{
    Document::windowControllerDidLoadNib(window);
    registerDropObservers();
    // The length is kept under its own key so that the window's character counter can follow it
    // through valueChanged without reading the password itself.
    setValueForKey(kPasswordLength, int(myPassword().size()));
    // An autorun document of this user's own counts down and runs with no other action; any other waits.
    armAutorunAtWindowLoad();
    calcActionStringPassword();
    calcacAtionStringAutorun();
    verifyAllSourcesInArrayController(m_encryptSourceArrayController);
    verifyAllSourcesInArrayController(m_decryptSourceArrayController);
}

// Only two groups of actions depend on the side in front: removal with reveal, and showing the
// destination. For example, side "2" with "removeFile" returns the decryption controller's
// canRemove(). An unknown side, or any other action name, is enabled here; the window overrides
// some items afterwards.
bool MyDocument::validateUserInterfaceItem(const QString &action) const
{
    const QString side = mainTabSelection();
    if (action == QLatin1String("removeFile") || action == QLatin1String("revealSelectionInFinder")) {
        if (side == kEncryptionSide)
            return m_encryptSourceArrayController->canRemove();
        if (side == kDecryptionSide)
            return m_decryptSourceArrayController->canRemove();
        return true;
    }
    if (action == QLatin1String("showDestinationInFinder")) {
        if (side == kEncryptionSide)
            return isEncDestinationFolderExistant();
        if (side == kDecryptionSide)
            return isDecDestinationFolderExistant();
        return true;
    }
    return true;
}

// This is the single guard on changing sides, read by the window's event filter, by its tab
// handler and by the side menu items. No side change is allowed while either run or the autorun
// countdown is active.
bool MyDocument::tabViewShouldSelectTabViewItem() const
{
    return !isEncrypting() && !isDecrypting() && !isAutolaunching();
}

// Only the document's selection key is set; the window follows it through valueChanged and its
// showSideOf.
void MyDocument::selectEncryptionView(QObject *)
{
    setMainTabSelection(kEncryptionSide);
}

void MyDocument::selectDecryptionView(QObject *)
{
    setMainTabSelection(kDecryptionSide);
}

// Like the actions below, this dispatches on the side in front. With a selection other than the
// two sides it does nothing.
void MyDocument::checkSources(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        verifyAllSourcesInArrayController(m_encryptSourceArrayController);
    else if (side == kDecryptionSide)
        verifyAllSourcesInArrayController(m_decryptSourceArrayController);
}

void MyDocument::revealSelectionInFinder(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        revealEncSelectionInFinder(this);
    else if (side == kDecryptionSide)
        revealDecSelectionInFinder(this);
}

void MyDocument::removeFile(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        removeSelectionFromArchive(m_encryptSourceArrayController);
    else if (side == kDecryptionSide)
        removeSelectionFromArchive(m_decryptSourceArrayController);
}

void MyDocument::showDestinationInFinder(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        showEncDestinationInFinder(this);
    else if (side == kDecryptionSide)
        showDecDestinationInFinder(this);
}

// Only the decryption side limits the file picker to archiveExtensions(); the encryption side
// passes an empty list.
void MyDocument::selectFileToAdd(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        selectFileToAddToArrayController(m_encryptSourceArrayController, {});
    else if (side == kDecryptionSide)
        selectFileToAddToArrayController(m_decryptSourceArrayController, archiveExtensions());
}

void MyDocument::selectFolderDestination(QObject *)
{
    const QString side = mainTabSelection();
    if (side == kEncryptionSide)
        selectEncFolderDestinationFromPanel(this);
    else if (side == kDecryptionSide)
        selectDecFolderDestinationFromPanel(this);
}

// ---- path columns ----

ZVTableColumn *MyDocument::encryptPathColumn() const
{
    // The result is null when the stored object is not a ZVTableColumn, so callers receive a null
    // column rather than a wrong type.
    return qobject_cast<ZVTableColumn *>(m_encryptPathColumn.data());
}

ZVTableColumn *MyDocument::decryptPathColumn() const
{
    return qobject_cast<ZVTableColumn *>(m_decryptPathColumn.data());
}

// Called by the window's constructor with the two "path" columns it created.
void MyDocument::setPathColumns(ZVTableColumn *encryptColumn, ZVTableColumn *decryptColumn)
{
    m_encryptPathColumn = encryptColumn;
    m_decryptPathColumn = decryptColumn;
}

void MyDocument::switchEncryptPathVisualization(QObject *)
{
    // The column's transformer is switched between the two names the window registers in
    // registerNamedTransformers(); those names must be registered before this runs.
    ZVColumnTrasformerChanger::switchTransformers({QStringLiteral("b2p"), QStringLiteral("b2n")}, encryptPathColumn());
}

void MyDocument::switchDencryptPathVisualization(QObject *)
{
    ZVColumnTrasformerChanger::switchTransformers({QStringLiteral("b2p"), QStringLiteral("b2n")}, decryptPathColumn());
}

// ---- reveal in the file manager ----

void MyDocument::revealEncSelectionInFinder(QObject *)
{
    revealSelectionOf(m_encryptSourceArrayController);
}

void MyDocument::revealDecSelectionInFinder(QObject *)
{
    revealSelectionOf(m_decryptSourceArrayController);
}

void MyDocument::revealSelectionOf(ArrayController *controller)
{
    // The selection's bookmark: one when every selected entry holds the same; several different ones
    // reveal nothing.
    const SourceEntryList selected = controller->selectedObjects();
    // An empty selection reveals nothing.
    if (selected.isEmpty())
        return;
    const QByteArray bookmark = selected.constFirst()->bookmark();
    // A single entry whose bookmark differs stops the reveal. For example, two entries of the same
    // file are revealed, while two different files are not.
    for (const SourceEntry::Ptr &entry : selected)
        if (entry->bookmark() != bookmark)
            return;
    bool stale = false;
    const QUrl url = ZVBookmark::urlForBookmark(bookmark, &stale);
    // Only a resolved local file can be shown in the file manager.
    if (!url.isLocalFile())
        return;
    // The access object lives until the end of the method, so the reveal happens while access to
    // the bookmarked location is held.
    ZVScopedResourceAccess access(url);
    revealFileInFinder(url.toLocalFile());
}

void MyDocument::revealFileInFinder(const QString &path)
{
    // An empty path, or one no longer on disk, is ignored.
    if (!path.isEmpty() && QFileInfo::exists(path))
        Workspace::selectFile(path, QString(QLatin1String("")));
}
