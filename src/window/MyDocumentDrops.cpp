// Drops onto the document window: what each of the four drop areas takes, and the alerts for what it
// refuses.
#include "document/MyDocument.h"

#include "crypto/ZVBookmark.h"
#include "platform/Alert.h"
#include "platform/LocalNames.h"

#include <QFileInfo>
#include <QMetaProperty>

#include <utility>

namespace {

const char *const kDropKey = "myFilePathDropped";

// Whether a path names an archive the decryption side takes: it ends in one of the archive extensions,
// letter case and all, with or without a dot before it.
bool hasArchiveEnding(const QString &path)
{
    for (const QString &extension : MyDocument::archiveExtensions())
        if (path.endsWith(extension, Qt::CaseSensitive))
            return true;
    return false;
}

} // namespace

void MyDocument::setDragDropAreas(QObject *encDestination, QObject *encSource, QObject *decDestination,
                                  QObject *decSource)
{
    const QList<QPointer<QObject> *> outlets{&m_encDestinationFolderDragDropArea, &m_encSourceDragDropArea,
                                             &m_decDestinationFolderDragDropArea, &m_decSourceDragDropArea};
    const QList<QObject *> areas{encDestination, encSource, decDestination, decSource};
    for (qsizetype i = 0; i < outlets.size(); ++i) {
        if (*outlets[i])
            disconnect(*outlets[i], nullptr, this, nullptr);
        *outlets[i] = areas[i];
    }
}

void MyDocument::registerDropObservers()
{
    // In the order encryption destination, encryption source, decryption destination, decryption source.
    for (QObject *area : {m_encDestinationFolderDragDropArea.data(), m_encSourceDragDropArea.data(),
                          m_decDestinationFolderDragDropArea.data(), m_decSourceDragDropArea.data()}) {
        if (!area)
            continue;
        const QMetaObject *meta = area->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty(kDropKey));
        if (!property.hasNotifySignal())
            continue;
        // Synchronous: every published path is handled before the area sets the next one.
        QObject::connect(area, property.notifySignal(), this,
                         metaObject()->method(metaObject()->indexOfSlot("dropAreaPublished()")),
                         Qt::UniqueConnection);
        // An area that tells where the paths of one drop begin and end has them matched against its list
        // in one pass (ZVDragDropView does).
        // And one that tells of names it could not publish has them answered in their place in the drop.
        for (const auto &[signal, slot] : {std::pair{"willPublishPaths()", "dropAreaWillPublish()"},
                                           std::pair{"didPublishPaths()", "dropAreaDidPublish()"},
                                           std::pair{"unusableNameDropped(QString)", "dropAreaRefusedName(QString)"}}) {
            const int index = meta->indexOfSignal(signal);
            if (index >= 0)
                QObject::connect(area, meta->method(index), this,
                                 metaObject()->method(metaObject()->indexOfSlot(slot)), Qt::UniqueConnection);
        }
    }
}

void MyDocument::dropAreaPublished()
{
    observeValueForKeyPath(QString::fromLatin1(kDropKey), sender());
}

void MyDocument::dropAreaWillPublish()
{
    // Only a source area adds to a list; the others just keep the beginnings and ends paired.
    const QObject *area = sender();
    ArrayController *list = nullptr;
    if (area && area == m_encSourceDragDropArea)
        list = m_encryptSourceArrayController;
    else if (area && area == m_decSourceDragDropArea)
        list = m_decryptSourceArrayController;
    beginListAdditions(list);
}

void MyDocument::dropAreaDidPublish()
{
    endListAdditions();
}

void MyDocument::dropAreaRefusedName(const QString &shownPath)
{
    // Like the paths it stands among: nothing while the side's run works.
    const QObject *area = sender();
    if (!area)
        return;
    if (area == m_encDestinationFolderDragDropArea || area == m_encSourceDragDropArea) {
        if (isEncrypting())
            return;
    } else if (area == m_decDestinationFolderDragDropArea || area == m_decSourceDragDropArea) {
        if (isDecrypting())
            return;
    } else {
        return;
    }
    openAlertPanelCantKeepName(shownPath);
}

void MyDocument::observeValueForKeyPath(const QString &keyPath, QObject *object)
{
    if (!object)
        return;
    enum Area { EncDestination, EncSource, DecDestination, DecSource };
    Area area;
    if (object == m_encDestinationFolderDragDropArea)
        area = EncDestination;
    else if (object == m_encSourceDragDropArea)
        area = EncSource;
    else if (object == m_decDestinationFolderDragDropArea)
        area = DecDestination;
    else if (object == m_decSourceDragDropArea)
        area = DecSource;
    else
        return;

    // The areas of a side whose run works are off: the run reads that list and destination.
    const bool encryptionSide = area == EncDestination || area == EncSource;
    if (encryptionSide ? isEncrypting() : isDecrypting())
        return;
    if (keyPath != QLatin1String(kDropKey))
        return;

    const QString path = object->property(kDropKey).toString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    const bool folder = info.isDir();

    switch (area) {
    case EncDestination:
    case DecDestination:
        if (folder) {
            const QByteArray bookmark = ZVBookmark::bookmarkForURL_RW(QUrl::fromLocalFile(path));
            if (area == EncDestination)
                setEncryptDestinationBookmark(bookmark);
            else
                setDecryptDestinationBookmark(bookmark);
            updateChangeCount(ChangeDone);
        } else {
            openAlertPanelCantDropFileHere(this);
        }
        return;
    case EncSource:
        if (folder) {
            openAlertPanelCantDropFolderHere(this);
            return;
        }
        addOrReplaceIfEqualPath(makeSourceEntry(path), m_encryptSourceArrayController);
        updateChangeCount(ChangeDone);
        return;
    case DecSource:
        if (folder) {
            openAlertPanelCantDropFolderHere(this);
        } else if (hasArchiveEnding(path)) {
            addOrReplaceIfEqualPath(makeSourceEntry(path), m_decryptSourceArrayController);
            updateChangeCount(ChangeDone);
        } else if (path.endsWith(DocumentFileExtension, Qt::CaseSensitive)) {
            openAlertPanelCantDropOmbrelockDocHere(this);
        } else {
            openAlertPanelCantDropPlainFileHere(this);
        }
        return;
    }
}

// ---- the alerts ----

void MyDocument::openAlertPanelDuplicateFile(QObject *)
{
    queueDropAlert(QStringLiteral("File already in list"),
                   QStringLiteral("You tried to add a file that was already present in the list"));
}

void MyDocument::openAlertPanelCantDropFileHere(QObject *)
{
    queueDropAlert(QStringLiteral("Can't Accept a File Here"),
                   QStringLiteral("You can drop here only a folder as destination for the processed files"));
}

void MyDocument::openAlertPanelCantDropFolderHere(QObject *)
{
    queueDropAlert(QStringLiteral("Can't Accept a Folder or an Application Bundle Here"),
                   QStringLiteral("You can drop here only files to be used as source for files to process"));
}

void MyDocument::openAlertPanelCantDropPlainFileHere(QObject *)
{
    queueDropAlert(QStringLiteral("Can Accept Only .omlock File Here"),
                   QStringLiteral("You can drop here only .omlock files to be decrypted"));
}

void MyDocument::openAlertPanelCantDropOmbrelockDocHere(QObject *)
{
    queueDropAlert(QStringLiteral("Can Accept Only .omlock File Here"),
                   QStringLiteral("This is a .ombrelock document.\nYou can drop here only .omlock files to be "
                                  "decrypted.\n.omlock files and .ombrelock files are two completely different "
                                  "things"));
}

void MyDocument::openAlertPanelCantKeepName(const QString &shownPath)
{
    queueDropAlert(LocalNames::refusalMessage(1), LocalNames::refusalInformative({shownPath}));
}

// One drop can refuse several paths; their sheets come one after another, each when the one before ends.
void MyDocument::queueDropAlert(const QString &message, const QString &informative)
{
    m_dropAlertQueue.append({message, informative});
    if (!m_dropAlertShown)
        showNextDropAlert();
}

void MyDocument::showNextDropAlert()
{
    if (m_dropAlertQueue.isEmpty()) {
        m_dropAlertShown = false;
        return;
    }
    m_dropAlertShown = true;
    const auto [message, informative] = m_dropAlertQueue.takeFirst();
    Alert alert;
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.setAlertStyle(AlertStyle::Warning);
    QPointer<MyDocument> self(this);
    alert.beginSheetModalForWindow(windowForSheet(), [self](int) {
        if (self)
            self->showNextDropAlert();
    });
}
