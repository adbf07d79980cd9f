// The two source lists and the destination folders of a document.
#include "document/MyDocument.h"

#include "crypto/ZVBookmark.h"
#include "platform/Alert.h"
#include "platform/OpenPanel.h"
#include "platform/UndoManager.h"
#include "platform/Workspace.h"

#include <QFileInfo>
#include <QHash>

#include <optional>

namespace {

const QString kStatusFound = QStringLiteral("File found");
const QString kStatusNotFound = QStringLiteral("File not found");
const QString kStatusDirectory = QStringLiteral("Directory not allowed");

// The path an entry's bookmark resolves to now; null when it does not resolve.
QString resolvedPath(const SourceEntry::Ptr &entry, ZVBookmarkLookup &lookup)
{
    bool stale = false;
    const QUrl url = lookup.urlForBookmark(entry->bookmark(), &stale);
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString resolvedPath(const SourceEntry::Ptr &entry)
{
    ZVBookmarkLookup lookup;
    return resolvedPath(entry, lookup);
}

// Paths of the listed entries, resolved once, for matching a batch of new entries.
// Holds the first entry (in display order) for each path, as matching stops at the first one.
class ListedPaths
{
public:
    explicit ListedPaths(const ArrayController *controller)
    {
        const SourceEntryList listed = controller->arrangedObjects();
        m_firstEntryForPath.reserve(listed.size());
        ZVBookmarkLookup lookup; // one pass over the list
        for (const SourceEntry::Ptr &entry : listed) {
            const QString path = resolvedPath(entry, lookup);
            if (!path.isNull() && !m_firstEntryForPath.contains(path))
                m_firstEntryForPath.insert(path, entry);
        }
    }
    SourceEntry::Ptr entryFor(const QString &path) const { return m_firstEntryForPath.value(path); }
    // `entry` now stands where the first entry for `path` stood, or was appended.
    void listed(const QString &path, const SourceEntry::Ptr &entry, bool replacing)
    {
        if (path.isNull())
            return;
        if (replacing || !m_firstEntryForPath.contains(path))
            m_firstEntryForPath.insert(path, entry);
    }

private:
    QHash<QString, SourceEntry::Ptr> m_firstEntryForPath;
};

} // namespace

SourceEntry::Ptr MyDocument::makeSourceEntry(const QString &path)
{
    return SourceEntry::create(path, ZVBookmark::bookmarkForURL_RO(QUrl::fromLocalFile(path)));
}

// ---- verification ----

namespace {

// Verifies one entry; `lookup` spans the pass over the list that the entry is part of.
void verifyEntry(const SourceEntry::Ptr &entry, ZVBookmarkLookup &lookup)
{
    bool stale = false;
    QUrl url = lookup.urlForBookmark(entry->bookmark(), &stale);
    // A stale bookmark is made again where its entry was found, unless that would take in a symbolic link put
    // into its path since it was made: the entry then keeps its bookmark, which a run does not follow there.
    const QByteArray renewed = stale ? ZVBookmark::bookmarkRenewedAt(entry->bookmark(), url) : QByteArray();
    if (!renewed.isNull()) {
        entry->setBookmark(renewed);
        bool ignored = false;
        url = ZVBookmark::urlForBookmark(entry->bookmark(), &ignored);
    }
    const QFileInfo info(url.isLocalFile() ? url.toLocalFile() : QString());
    if (!url.isLocalFile() || !info.exists())
        entry->setStatus(false, kStatusNotFound);
    else if (info.isDir())
        entry->setStatus(false, kStatusDirectory);
    else if (entry->hasBookmark())
        entry->setStatus(true, kStatusFound);
    else
        entry->setStatus(false, kStatusNotFound);
}

} // namespace

void MyDocument::verifySourceObject(const SourceEntry::Ptr &entry)
{
    if (!entry)
        return;
    ZVBookmarkLookup lookup;
    verifyEntry(entry, lookup);
}

void MyDocument::verifySourcePos(int position, ArrayController *controller)
{
    const SourceEntry::Ptr entry = controller->arrangedObjectAt(position);
    verifySourceObject(entry);
    controller->objectDidChange(entry);
}

void MyDocument::verifyAllSourcesInArrayController(ArrayController *controller)
{
    const SourceEntryList entries = controller->arrangedObjects();
    ZVBookmarkLookup lookup; // each folder is read at most once for the whole list
    for (const SourceEntry::Ptr &entry : entries) {
        if (entry)
            verifyEntry(entry, lookup);
    }
    if (!entries.isEmpty())
        controller->objectsDidChange();
}

// ---- undoable list operations ----

void MyDocument::addTheDictFromArrayController(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { addTheDictFromArrayControllerUndo(change); });
    undoManager()->setActionName(tr("Add File"));
    change.theArrayController->addObject(change.dict);
    updateChangeCount(ChangeDone);
}

void MyDocument::addTheDictFromArrayControllerUndo(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { addTheDictFromArrayController(change); });
    undoManager()->setActionName(tr("Add File"));
    change.theArrayController->removeObject(change.dict);
    updateChangeCount(ChangeDone);
}

void MyDocument::removeTheDictFromArrayController(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { removeTheDictFromArrayControllerUndo(change); });
    undoManager()->setActionName(tr("Remove File"));
    change.theArrayController->removeObject(change.dict);
    updateChangeCount(ChangeDone);
}

void MyDocument::removeTheDictFromArrayControllerUndo(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { removeTheDictFromArrayController(change); });
    undoManager()->setActionName(tr("Remove File"));
    change.theArrayController->addObject(change.dict);
    updateChangeCount(ChangeDone);
}

namespace {

// Replaces `leaving` by `arriving` at its display position. When `leaving` is no longer listed (the list
// was cleared since), the arriving entry is appended instead of being put at a position that is gone.
void replaceEntry(ArrayController *controller, const SourceEntry::Ptr &leaving, const SourceEntry::Ptr &arriving)
{
    const int position = controller->indexOfArrangedObject(leaving);
    if (position < 0) {
        controller->addObject(arriving);
        return;
    }
    controller->removeObject(leaving);
    controller->insertObjectAtArrangedObjectIndex(arriving, position);
}

} // namespace

void MyDocument::substituteTheDictFromArrayController(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { substituteTheDictFromArrayControllerUndo(change); });
    undoManager()->setActionName(tr("Substitute File"));
    replaceEntry(change.theArrayController, change.dictToRemove, change.dictToAdd);
    updateChangeCount(ChangeDone);
}

void MyDocument::substituteTheDictFromArrayControllerUndo(const ListChange &change)
{
    undoManager()->registerUndo([this, change] { substituteTheDictFromArrayController(change); });
    undoManager()->setActionName(tr("Substitute File"));
    replaceEntry(change.theArrayController, change.dictToAdd, change.dictToRemove);
    updateChangeCount(ChangeDone);
}

void MyDocument::removeSelectionFromArchive(ArrayController *controller)
{
    const SourceEntryList selected = controller->selectedObjects();
    if (selected.isEmpty())
        return;
    ListChange change;
    change.dict = selected.constLast();
    change.theArrayController = controller;
    removeTheDictFromArrayController(change);
    updateChangeCount(ChangeDone);
}

// ---- add or replace ----

namespace {

// Adds `entry` to the list, or puts it in place of the first listed entry for its path; `listed` holds the
// list's paths and is kept up to date. True when it replaced an entry.
bool addOrReplace(MyDocument *doc, const SourceEntry::Ptr &entry, ArrayController *controller, ListedPaths &listed)
{
    const QString path = resolvedPath(entry);
    const SourceEntry::Ptr match = path.isNull() ? SourceEntry::Ptr() : listed.entryFor(path);
    ListChange change;
    change.theArrayController = controller;
    if (match) {
        change.dictToRemove = match;
        change.dictToAdd = entry;
        doc->substituteTheDictFromArrayController(change);
    } else {
        change.dict = entry;
        doc->addTheDictFromArrayController(change);
        doc->updateChangeCount(Document::ChangeDone);
    }
    listed.listed(path, entry, bool(match));
    return bool(match);
}

} // namespace

// An open run of additions: the paths of its list, resolved at its first addition, and whether the list
// changed since in any other way than through the run.
struct MyDocument::ListAdditions
{
    int depth = 1;
    QPointer<ArrayController> controller;
    std::optional<ListedPaths> listed;
    bool adding = false;
    QMetaObject::Connection watch;

    ~ListAdditions() { QObject::disconnect(watch); }
};

void MyDocument::beginListAdditions(ArrayController *controller)
{
    if (m_listAdditions) {
        ++m_listAdditions->depth;
        return;
    }
    auto additions = std::make_shared<ListAdditions>();
    additions->controller = controller;
    if (controller) {
        ListAdditions *run = additions.get();
        additions->watch = connect(controller, &ArrayController::contentChanged, this, [run] {
            if (!run->adding)
                run->listed.reset(); // changed elsewhere (an undo, a removal): resolve the list again
        });
    }
    m_listAdditions = std::move(additions);
}

void MyDocument::endListAdditions()
{
    if (m_listAdditions && --m_listAdditions->depth == 0)
        m_listAdditions.reset();
}

bool MyDocument::addOrReplaceIfEqualPath(const SourceEntry::Ptr &entry, ArrayController *controller)
{
    if (m_listAdditions && controller && m_listAdditions->controller == controller) {
        // Held while adding: an observer of the list could end the run meanwhile.
        const std::shared_ptr<ListAdditions> run = m_listAdditions;
        if (!run->listed)
            run->listed.emplace(controller);
        run->adding = true;
        const bool replaced = addOrReplace(this, entry, controller, *run->listed);
        run->adding = false;
        return replaced;
    }
    ListedPaths listed(controller);
    return addOrReplace(this, entry, controller, listed);
}

void MyDocument::addOrReplaceEntries(const SourceEntryList &entries, ArrayController *controller)
{
    ListedPaths listed(controller);
    for (const SourceEntry::Ptr &entry : entries)
        addOrReplace(this, entry, controller, listed);
}

void MyDocument::selectFileToAddToArrayController(ArrayController *controller, const QStringList &allowedFileTypes)
{
    OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes(allowedFileTypes);
    panel.setPrompt(QStringLiteral("Select File"));
    QPointer<MyDocument> self(this);
    QPointer<ArrayController> target(controller);
    panel.beginSheetModalForWindow(window(), [self, target](int result, QList<QUrl> urls) {
        if (!self || !target || result != OpenPanel::ModalResponseOK)
            return;
        SourceEntryList entries;
        entries.reserve(urls.size());
        for (const QUrl &url : urls)
            entries.append(makeSourceEntry(url.toLocalFile()));
        // One confirmation is one undo step, however many files it adds.
        self->undoManager()->beginUndoGrouping();
        self->addOrReplaceEntries(entries, target);
        self->undoManager()->endUndoGrouping();
        self->updateChangeCount(ChangeDone);
    });
}

// ---- destinations ----

bool MyDocument::destinationExists(const QString &key) const
{
    bool stale = false;
    const QUrl url = ZVBookmark::urlForBookmark(valueForKey(key).toByteArray(), &stale);
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

bool MyDocument::isEncDestinationFolderExistant() const
{
    return destinationExists(kEncryptDestinationBookmark);
}

bool MyDocument::isDecDestinationFolderExistant() const
{
    return destinationExists(kDecryptDestinationBookmark);
}

bool MyDocument::isFileExistant(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

void MyDocument::setDestinationFromPanel(const QString &key)
{
    OpenPanel panel;
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    panel.setAllowsMultipleSelection(false);
    panel.setPrompt(QStringLiteral("Select Folder"));
    QPointer<MyDocument> self(this);
    panel.beginSheetModalForWindow(windowForSheet(), [self, key](int result, QList<QUrl> urls) {
        if (!self || result != OpenPanel::ModalResponseOK || urls.isEmpty())
            return;
        self->setValueForKey(key, dataValue(ZVBookmark::bookmarkForURL_RW(urls.constLast())));
        self->updateChangeCount(ChangeDone);
    });
}

void MyDocument::selectEncFolderDestinationFromPanel(QObject *)
{
    setDestinationFromPanel(kEncryptDestinationBookmark);
}

void MyDocument::selectDecFolderDestinationFromPanel(QObject *)
{
    setDestinationFromPanel(kDecryptDestinationBookmark);
}

void MyDocument::showDestination(const QString &key, bool exists)
{
    if (!exists)
        return;
    bool stale = false;
    const QUrl url = ZVBookmark::urlForBookmark(valueForKey(key).toByteArray(), &stale);
    ZVScopedResourceAccess access(url);
    Workspace::openURL(url);
}

void MyDocument::showEncDestinationInFinder(QObject *)
{
    showDestination(kEncryptDestinationBookmark, isEncDestinationFolderExistant());
}

void MyDocument::showDecDestinationInFinder(QObject *)
{
    showDestination(kDecryptDestinationBookmark, isDecDestinationFolderExistant());
}

// ---- clearing a list ----

void MyDocument::resetSourcesList(QObject *)
{
    Alert alert;
    alert.setMessageText(QStringLiteral("Remove all the files"));
    alert.setInformativeText(QStringLiteral(
        "Are you sure to remove all the files?\nThe Operation is not undoable but files can be re-added again"));
    alert.setAlertStyle(AlertStyle::Warning);
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    alert.addButtonWithTitle(QStringLiteral("Delete Records"));
    QPointer<MyDocument> self(this);
    alert.beginSheetModalForWindow(windowForSheet(), [self](int result) {
        if (self)
            self->didEndResetSourcesList(nullptr, result, nullptr);
    });
}

void MyDocument::didEndResetSourcesList(QObject *, int returnCode, void *)
{
    if (returnCode != AlertSecondButtonReturn)
        return;
    const QString side = mainTabSelection();
    if (side == QLatin1String("1"))
        m_encryptSourceArrayController->removeAllObjects();
    else if (side == QLatin1String("2"))
        m_decryptSourceArrayController->removeAllObjects();
}
