#pragma once

#include "document/BatchRun.h"
#include "platform/ArrayController.h"
#include "platform/Document.h"
#include "platform/SourceEntry.h"
#include "ui_support/ZVBinding.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;
class ZVTableColumn;

// One change of a list, as the undoable list operations take it: an entry to add or remove ("dict"), or
// an entry that leaves the list ("dictToRemove") and the one that takes its place ("dictToAdd"), with the
// array controller of the list. Undo records hold the same entries as the list.
struct ListChange {
    SourceEntry::Ptr dict;
    SourceEntry::Ptr dictToRemove;
    SourceEntry::Ptr dictToAdd;
    ArrayController *theArrayController = nullptr;
};

// A document: two batch jobs (files to encrypt with a destination folder, archives to decrypt with a
// destination folder) and the settings they share (one password, the archive format, what to do with an
// existing output name, autorun).
//
// Properties are observable values stored by key, the way the window's bindings see them: valueForKey()
// and setValueForKey() read and replace a whole value under a lock (a run thread may set its status while
// the main thread reads it), and every change is announced by valueChanged(key) — to receivers on the
// main thread through a queued call when it happens on another thread. Numbers are QVariants of int (32-bit)
// or bool, so an absent value (an invalid QVariant) stays distinct from 0; typed getters read an absent
// number as 0 or no and an absent text as empty.
class ZVCommonCrypto;

class MyDocument : public Document, public ZVKeyValueCoding
{
    Q_OBJECT
public:
    // Property keys (also the keys of the document file, where saved).
    static inline const QString kAutoRunOpeningFlag = QStringLiteral("autoRunOpeningFlag");
    static inline const QString kAutoRunEncDecOption = QStringLiteral("autoRunEncDecOption");
    static inline const QString kAutoRunDelay = QStringLiteral("autoRunDelay");
    static inline const QString kAutoRunQuitAfterCompletation = QStringLiteral("autoRunQuitAfterCompletation");
    static inline const QString kDecryptFileExistOption = QStringLiteral("decryptFileExistOption");
    static inline const QString kEncryptFileExistOption = QStringLiteral("encryptFileExistOption");
    static inline const QString kActionStringPassword = QStringLiteral("actionStringPassword");
    static inline const QString kActionStringAutorun = QStringLiteral("actionStringAutorun");
    static inline const QString kSavePasswordInDoc = QStringLiteral("savePasswordInDoc");
    static inline const QString kShowPassword = QStringLiteral("showPassword");
    static inline const QString kMainTabSelection = QStringLiteral("mainTabSelection");
    static inline const QString kActionStringEncryption = QStringLiteral("actionStringEncryption");
    static inline const QString kActionStringDecryption = QStringLiteral("actionStringDecryption");
    static inline const QString kIsAutolaunching = QStringLiteral("isAutolaunching");
    // Yes while an opened autorun document waits for the user to start its count-down (not saved).
    static inline const QString kIsAutorunWaiting = QStringLiteral("isAutorunWaiting");
    static inline const QString kPasswordLength = QStringLiteral("passwordLength");
    static inline const QString kCanModifyPasswd = QStringLiteral("canModifyPasswd");
    static inline const QString kCanModifySavePasswd = QStringLiteral("canModifySavePasswd");
    static inline const QString kDecriptionError = QStringLiteral("decriptionError");
    static inline const QString kIsEncrypting = QStringLiteral("isEncrypting");
    static inline const QString kIsDecrypting = QStringLiteral("isDecrypting");
    static inline const QString kEncryptDestinationBookmark = QStringLiteral("encryptDestinationBookmark");
    static inline const QString kDecryptDestinationBookmark = QStringLiteral("decryptDestinationBookmark");
    static inline const QString kMyPassword = QStringLiteral("myPassword");
    static inline const QString kEncryptSourceArray = QStringLiteral("encryptSourceArray");
    static inline const QString kDecryptSourceArray = QStringLiteral("decryptSourceArray");
    static inline const QString kTimeOfDocumentCreation = QStringLiteral("timeOfDocumentCreation");
    static inline const QString kEncryptionMethod = QStringLiteral("encryptionMethod");
    static inline const QString kDocVersion = QStringLiteral("docversion");
    // Computed on every request.
    static inline const QString kIsEncDestinationFolderExistant = QStringLiteral("isEncDestinationFolderExistant");
    static inline const QString kIsDecDestinationFolderExistant = QStringLiteral("isDecDestinationFolderExistant");

    // The format number written into every document file; files with a higher one are refused.
    static constexpr quint64 kDocumentVersion = 20500;
    static inline const QString kWindowNibName = QStringLiteral("MyDocument");
    // Extensions the decryption side accepts.
    static QStringList archiveExtensions();

    // init: the defaults of a new document and a random password.
    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // ---- observable values ----
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QString &key, const QVariant &value) override;

    bool autoRunOpeningFlag() const { return flag(kAutoRunOpeningFlag); }
    void setAutoRunOpeningFlag(bool on) { setValueForKey(kAutoRunOpeningFlag, on); }
    int autoRunEncDecOption() const { return integer(kAutoRunEncDecOption); }
    void setAutoRunEncDecOption(int option) { setValueForKey(kAutoRunEncDecOption, option); }
    int autoRunDelay() const { return integer(kAutoRunDelay); }
    void setAutoRunDelay(int seconds) { setValueForKey(kAutoRunDelay, seconds); }
    bool autoRunQuitAfterCompletation() const { return flag(kAutoRunQuitAfterCompletation); }
    void setAutoRunQuitAfterCompletation(bool on) { setValueForKey(kAutoRunQuitAfterCompletation, on); }
    int decryptFileExistOption() const { return integer(kDecryptFileExistOption); }
    void setDecryptFileExistOption(int option) { setValueForKey(kDecryptFileExistOption, option); }
    int encryptFileExistOption() const { return integer(kEncryptFileExistOption); }
    void setEncryptFileExistOption(int option) { setValueForKey(kEncryptFileExistOption, option); }
    QString actionStringPassword() const { return text(kActionStringPassword); }
    QString actionStringAutorun() const { return text(kActionStringAutorun); }
    bool savePasswordInDoc() const { return flag(kSavePasswordInDoc); }
    void setSavePasswordInDoc(bool on) { setValueForKey(kSavePasswordInDoc, on); }
    QString mainTabSelection() const { return text(kMainTabSelection); }
    void setMainTabSelection(const QString &tab) { setValueForKey(kMainTabSelection, tab); }
    QString actionStringEncryption() const { return text(kActionStringEncryption); }
    void setActionStringEncryption(const QString &s) { setValueForKey(kActionStringEncryption, s); }
    QString actionStringDecryption() const { return text(kActionStringDecryption); }
    void setActionStringDecryption(const QString &s) { setValueForKey(kActionStringDecryption, s); }
    bool isAutolaunching() const { return flag(kIsAutolaunching); }
    void setIsAutolaunching(bool on) { setValueForKey(kIsAutolaunching, on); }
    bool isAutorunWaiting() const { return flag(kIsAutorunWaiting); }
    int passwordLength() const { return integer(kPasswordLength); }
    bool canModifyPasswd() const { return flag(kCanModifyPasswd); }
    void setCanModifyPasswd(bool on) { setValueForKey(kCanModifyPasswd, on); }
    bool canModifySavePasswd() const { return flag(kCanModifySavePasswd); }
    void setCanModifySavePasswd(bool on) { setValueForKey(kCanModifySavePasswd, on); }
    bool isEncrypting() const { return flag(kIsEncrypting); }
    void setIsEncrypting(bool on) { setValueForKey(kIsEncrypting, on); }
    bool isDecrypting() const { return flag(kIsDecrypting); }
    void setIsDecrypting(bool on) { setValueForKey(kIsDecrypting, on); }
    // Null when unset; empty data is a value (it never resolves).
    QByteArray encryptDestinationBookmark() const { return valueForKey(kEncryptDestinationBookmark).toByteArray(); }
    void setEncryptDestinationBookmark(const QByteArray &b) { setValueForKey(kEncryptDestinationBookmark, dataValue(b)); }
    QByteArray decryptDestinationBookmark() const { return valueForKey(kDecryptDestinationBookmark).toByteArray(); }
    void setDecryptDestinationBookmark(const QByteArray &b) { setValueForKey(kDecryptDestinationBookmark, dataValue(b)); }
    QString myPassword() const { return text(kMyPassword); }
    void setMyPassword(const QString &password) { setValueForKey(kMyPassword, password); }
    QDateTime timeOfDocumentCreation() const { return valueForKey(kTimeOfDocumentCreation).toDateTime(); }
    int encryptionMethod() const { return integer(kEncryptionMethod); }
    void setEncryptionMethod(int method) { setValueForKey(kEncryptionMethod, method); }

    // The two lists; their content is what the array controllers arrange.
    SourceEntryList encryptSourceArray() const { return m_encryptSourceArrayController->content(); }
    SourceEntryList decryptSourceArray() const { return m_decryptSourceArrayController->content(); }
    ArrayController *encryptSourceArrayController() const { return m_encryptSourceArrayController; }
    ArrayController *decryptSourceArrayController() const { return m_decryptSourceArrayController; }

    // The run's stop flag, shared by both directions.
    bool stopRunLoop() const { return m_stopRunLoop.load(); }
    void setStopRunLoop(bool stop) { m_stopRunLoop.store(stop); }

    // ---- document file ----
    QByteArray dataOfType(const QString &typeName, QString *error) override;
    bool readFromData(const QByteArray &data, const QString &typeName, QString *error) override;
    bool autosavesInPlace() const override { return true; }
    QString windowNibName() const override { return kWindowNibName; }
    std::optional<QFileDevice::Permissions> filePermissions() const override;
    // A file written by a trusted document lists its bytes as this user's own (TrustedDocuments); an
    // untrusted one stays untrusted however it is saved.
    void didWriteData(const QUrl &url, const QByteArray &data) override;
    // The digest of the bytes the document was last read from; null for a document that was never read.
    QString readDataDigest() const { return m_readDataDigest; }
    QString fileTypeForSaving() const override { return DocumentTypeName; }
    void openAlertPanel_ToDecriptAnArchiveYouNeedTo(QObject *sender = nullptr);
    void setDocAsDirty(QObject *sender = nullptr);
    void newRandomCryptationPassword(QObject *sender = nullptr);
    void UpdatePasswordLengthCounter(QObject *sender = nullptr);

    // ---- lists and destinations ----
    void verifySourceObject(const SourceEntry::Ptr &entry);
    void verifySourcePos(int position, ArrayController *controller);
    void verifyAllSourcesInArrayController(ArrayController *controller);
    void addTheDictFromArrayController(const ListChange &change);
    void addTheDictFromArrayControllerUndo(const ListChange &change);
    void removeTheDictFromArrayController(const ListChange &change);
    void removeTheDictFromArrayControllerUndo(const ListChange &change);
    void substituteTheDictFromArrayController(const ListChange &change);
    void substituteTheDictFromArrayControllerUndo(const ListChange &change);
    void removeSelectionFromArchive(ArrayController *controller);
    // Adds the entry, or puts it in place of the first listed entry whose bookmark resolves to the same
    // path; true when it replaced one.
    bool addOrReplaceIfEqualPath(const SourceEntry::Ptr &entry, ArrayController *controller);
    // The same for several new entries in order (one panel confirmation): the listed entries'
    // paths are resolved once for the whole batch.
    void addOrReplaceEntries(const SourceEntryList &entries, ArrayController *controller);
    // A run of addOrReplaceIfEqualPath() calls on one list (the paths of one drop): from begin to end, the
    // listed entries' paths are resolved once, at the first call on that controller, instead of once per
    // call; a change of the list from elsewhere meanwhile has them resolved again. Runs nest: the outermost
    // counts. A null controller only counts the nesting.
    void beginListAdditions(ArrayController *controller);
    void endListAdditions();
    void selectFileToAddToArrayController(ArrayController *controller, const QStringList &allowedFileTypes);
    bool isEncDestinationFolderExistant() const;
    bool isDecDestinationFolderExistant() const;
    static bool isFileExistant(const QString &path);
    void selectEncFolderDestinationFromPanel(QObject *sender = nullptr);
    void selectDecFolderDestinationFromPanel(QObject *sender = nullptr);
    void showEncDestinationInFinder(QObject *sender = nullptr);
    void showDecDestinationInFinder(QObject *sender = nullptr);
    void resetSourcesList(QObject *sender = nullptr);
    void didEndResetSourcesList(QObject *sheet, int returnCode, void *contextInfo);
    // A new entry as the add panel and the drops make it, for a local path.
    static SourceEntry::Ptr makeSourceEntry(const QString &path);

    // ---- password ----
    bool passwordIsNotEmpty() const;
    bool passwordIsConformToPref() const;
    void calcActionStringPassword();
    void showModifyPasswordSheet(QObject *sender = nullptr);
    void modifyPasswordSheetClose(QObject *sender = nullptr);
    void didDismisspasswordMustBeMinimumCharLong(QObject *sheet, int returnCode, void *contextInfo);
    // The sheet's panel (set by the window); without one, showing and ending still follow the rules.
    QObject *modifyPasswordSheet() const;
    void setModifyPasswordSheet(QObject *sheet);
    bool isModifyPasswordSheetShown() const { return m_passwordSheetShown; }

    // ---- archive formats (the format unit does the work) ----
    QString generateRandom256AsciiString() const;
    QByteArray decryptDataOmlocx(const QByteArray &archive, ZVCommonCrypto *zvcc, int32_t *error) const;
    QByteArray decryptDataOmlocz(const QByteArray &archive, ZVCommonCrypto *zvcc, int32_t *error) const;

    // ---- batch runs (MyDocumentRuns.cpp) ----
    // Launches validate on the main thread (one alert sheet for the first failing check) and start the
    // run on a thread of its own. A launch while the same side's run is still working is ignored.
    void launchEncryption(QObject *sender = nullptr);
    void stopEncryption(QObject *sender = nullptr);
    void launchDecryption(QObject *sender = nullptr);
    void stopDecryption(QObject *sender = nullptr);
    // The workers, on the run's thread, each driving a pool of worker threads; `input` holds the list's
    // arranged entries and the destination, both taken at launch.
    void DO_Encrypt_AES(QObject *sender, const BatchRun::RunInput &input);
    void DO_Encrypt_AES_withCheck(QObject *sender, const BatchRun::RunInput &input);
    void DO_Encrypt_Blowfish(QObject *sender, const BatchRun::RunInput &input);
    void DO_Decrypt(QObject *sender, const BatchRun::RunInput &input);
    // The closing report of a decryption run: the archives the cipher refused (`errorList`, `num` of them)
    // and the files that could not be read or written (`fileErrorList`, `fileErrorCount` of them, each
    // "name: reason") and the files restored under another name than their own (`renamedList`). Main thread.
    void notifyAboutError(const QStringList &errorList, qint64 num, const QStringList &fileErrorList = {},
                          qint64 fileErrorCount = 0, const QStringList &renamedList = {});
    // The closing report of an encryption run: the files that could not be read, encrypted or written.
    void notifyAboutEncryptionError(const QStringList &fileErrorList, qint64 num);
    // True from a launch that started a run until that run's end-of-run work has run on the main thread.
    bool isEncryptionRunActive() const { return m_encryptRunActive; }
    bool isDecryptionRunActive() const { return m_decryptRunActive; }
    // Outlets: optional, set by the window, not owned. An indicator is a ProgressIndicatorOutlet, a table a
    // TableOutlet (document/WindowOutlets.h); other objects are left alone.
    QObject *encryptProgressIndicator() const { return m_encryptProgressIndicator; }
    void setEncryptProgressIndicator(QObject *indicator) { m_encryptProgressIndicator = indicator; }
    QObject *decryptProgressIndicator() const { return m_decryptProgressIndicator; }
    void setDecryptProgressIndicator(QObject *indicator) { m_decryptProgressIndicator = indicator; }
    QObject *encryptTable() const { return m_encryptTable; }
    void setEncryptTable(QObject *table) { m_encryptTable = table; }
    QObject *decryptTable() const { return m_decryptTable; }
    void setDecryptTable(QObject *table) { m_decryptTable = table; }

    // ---- autorun (MyDocumentAutorun.cpp) ----
    void calcacAtionStringAutorun();
    // One tick of the count-down (the timer sends it once a second).
    void doAutorunAction();
    void stopAutorun(QObject *sender = nullptr);
    void showautoRunOptionsSheet(QObject *sender = nullptr);
    void autoRunOptionsSheetClose(QObject *sender = nullptr);
    // What the window's set-up does for autorun: armAutorunAtWindowLoad, then calcacAtionStringAutorun.
    void autorunWindowDidLoad();
    // When autoRunOpeningFlag is on: the count-down start for a document of this user's own (made here, or
    // read from bytes this user's program wrote); for any other, the wait for startWaitingAutorun.
    void armAutorunAtWindowLoad();
    // Whether the document is trusted: made here, opened or reverted from bytes listed as written by this
    // user's program, or started by the user (startWaitingAutorun, autorunTurnedOnByUser). Trust belongs to
    // the document in this window; a save never grants it.
    bool isWrittenByThisUser() const;
    // The user starts the count-down of a waiting document: it is trusted. Without unsaved changes the bytes
    // of its file as this window last read or wrote them are listed; with unsaved changes nothing is listed
    // until this window writes the document.
    void startWaitingAutorun(QObject *sender = nullptr);
    // The user turned autorun on in the options sheet (the flag went from off to on by their own click): the
    // document is trusted from now on, and nothing waits any more. The count-down is not armed.
    void autorunTurnedOnByUser(QObject *sender = nullptr);
    // A hand-started run on a side ends that side's count-down, as stopAutorun would.
    void endCountdownForLaunch(bool encryption);
    // The count-down start: counter from autoRunDelay, the side selected, its status line, the timer.
    void startAutorunCountdown();
    QTimer *autoLaunchTimer() const { return m_autoLaunchTimer; }
    int autoLaunchCounter() const { return m_autoLaunchCounter; }
    QObject *autoRunOptionsSheet() const;
    void setAutoRunOptionsSheet(QObject *sheet);
    bool isAutoRunOptionsSheetShown() const { return m_autoRunSheetShown; }

    // ---- drops onto the window (MyDocumentDrops.cpp) ----
    // The four drop areas: objects with the property "myFilePathDropped" and its change signal (ZVDragDropView).
    QObject *encDestinationFolderDragDropArea() const { return m_encDestinationFolderDragDropArea; }
    QObject *encSourceDragDropArea() const { return m_encSourceDragDropArea; }
    QObject *decDestinationFolderDragDropArea() const { return m_decDestinationFolderDragDropArea; }
    QObject *decSourceDragDropArea() const { return m_decSourceDragDropArea; }
    void setDragDropAreas(QObject *encDestination, QObject *encSource, QObject *decDestination, QObject *decSource);
    void openAlertPanelDuplicateFile(QObject *sender = nullptr);
    void openAlertPanelCantDropFileHere(QObject *sender = nullptr);
    void openAlertPanelCantDropFolderHere(QObject *sender = nullptr);
    void openAlertPanelCantDropPlainFileHere(QObject *sender = nullptr);
    void openAlertPanelCantDropOmbrelockDocHere(QObject *sender = nullptr);
    // A dropped name that text cannot hold exactly, as it can be shown.
    void openAlertPanelCantKeepName(const QString &shownPath);
    // A drop area published a path: the rules of that area. `object` is the area.
    void observeValueForKeyPath(const QString &keyPath, QObject *object);
    // Alerts about refused drops waiting for the one on screen to end.
    int queuedDropAlertCount() const { return int(m_dropAlertQueue.size()); }

    // ---- window glue (MyDocumentGlue.cpp; the window itself is MyDocumentWindow) ----
    QWidget *makeWindow() override;
    void windowControllerDidLoadNib(QWidget *window) override;
    // Enabled state of a menu or toolbar item, by the name of its action ("removeFile", ...).
    bool validateUserInterfaceItem(const QString &action) const;
    // The tab guard: whether the user may change the visible side now.
    bool tabViewShouldSelectTabViewItem() const;
    void selectEncryptionView(QObject *sender = nullptr);
    void selectDecryptionView(QObject *sender = nullptr);
    void checkSources(QObject *sender = nullptr);
    void revealSelectionInFinder(QObject *sender = nullptr);
    void removeFile(QObject *sender = nullptr);
    void showDestinationInFinder(QObject *sender = nullptr);
    void selectFileToAdd(QObject *sender = nullptr);
    void selectFolderDestination(QObject *sender = nullptr);
    void switchEncryptPathVisualization(QObject *sender = nullptr);
    void switchDencryptPathVisualization(QObject *sender = nullptr);
    void revealEncSelectionInFinder(QObject *sender = nullptr);
    void revealDecSelectionInFinder(QObject *sender = nullptr);
    void revealFileInFinder(const QString &path);
    ZVTableColumn *encryptPathColumn() const;
    ZVTableColumn *decryptPathColumn() const;
    void setPathColumns(ZVTableColumn *encryptColumn, ZVTableColumn *decryptColumn);

private slots:
    void dropAreaPublished();
    void dropAreaWillPublish();
    void dropAreaDidPublish();
    void dropAreaRefusedName(const QString &shownPath);
    // A sheet has ended, however it ended.
    void endModifyPasswordSheet();
    void endAutoRunOptionsSheet();

signals:
    // A property changed; `key` is its name.
    void valueChanged(const QString &key);
    // A run's end-of-run work has run on the main thread (after its report, if any).
    void encryptionRunEnded();
    void decryptionRunEnded();

private:
    bool flag(const QString &key) const { return valueForKey(key).toBool(); }
    int integer(const QString &key) const { return valueForKey(key).toInt(); }
    QString text(const QString &key) const { return valueForKey(key).toString(); }
    static QVariant dataValue(const QByteArray &b) { return b.isNull() ? QVariant() : QVariant(b); }
    void setDirect(const QString &key, const QVariant &value);
    void setDestinationFromPanel(const QString &key);
    void showDestination(const QString &key, bool exists);
    bool destinationExists(const QString &key) const;
    static void beginArchiveAlert(QWidget *window);

    mutable QMutex m_valuesLock;
    QHash<QString, QVariant> m_values;
    std::atomic_bool m_stopRunLoop{false};
    ArrayController *m_encryptSourceArrayController;
    ArrayController *m_decryptSourceArrayController;
    QPointer<QObject> m_modifyPasswordSheet;
    bool m_passwordSheetShown = false;

    // ---- batch runs and autorun ----
    void initRuns();
    void runEncryption(int encryptionMethod, const BatchRun::RunInput &input);
    // Starts a side's worker on its run thread over the list's entries in display order and the checked
    // destination, and hands the end of the run back to the main thread.
    void startRun(BatchRun::RunThreads::Side side, const QUrl &destination,
                  std::shared_ptr<const FileStreams::Folder> folder,
                  std::function<void(const BatchRun::RunInput &)> worker);
    QPointer<QObject> m_encryptProgressIndicator;
    QPointer<QObject> m_decryptProgressIndicator;
    QPointer<QObject> m_encryptTable;
    QPointer<QObject> m_decryptTable;
    QPointer<QObject> m_autoRunOptionsSheet;
    bool m_autoRunSheetShown = false;
    bool m_encryptRunActive = false;
    bool m_decryptRunActive = false;
    QTimer *m_autoLaunchTimer = nullptr;
    // The bytes last read, and the bytes of the file as last read or written by this document.
    QString m_readDataDigest;
    QString m_fileDataDigest;
    // Trust: yes for a document made here; after a read, no value until asked, then whether the bytes read
    // are listed; yes again once the user starts the document.
    mutable std::optional<bool> m_trusted{true};
    // The window's load has armed (or not) the count-down: later reads are re-reads of an open document.
    bool m_autorunSetUp = false;
    // A re-read of an open document: untrusted bytes stop any count-down and wait.
    void autorunAfterReread();
    int m_autoLaunchCounter = 0;
    // ---- window ----
    void registerDropObservers();
    void revealSelectionOf(ArrayController *controller);
    void queueDropAlert(const QString &message, const QString &informative);
    void showNextDropAlert();
    QPointer<QObject> m_encDestinationFolderDragDropArea;
    QPointer<QObject> m_encSourceDragDropArea;
    QPointer<QObject> m_decDestinationFolderDragDropArea;
    QPointer<QObject> m_decSourceDragDropArea;
    QPointer<QObject> m_encryptPathColumn;
    QPointer<QObject> m_decryptPathColumn;
    QList<std::pair<QString, QString>> m_dropAlertQueue;
    bool m_dropAlertShown = false;
    struct ListAdditions;
    std::shared_ptr<ListAdditions> m_listAdditions; // while a run of additions is open

    // Last member: destroyed first, it stops the runs and waits for their threads while the rest of the
    // document is still whole.
    BatchRun::RunThreads m_runThreads{this};
};
