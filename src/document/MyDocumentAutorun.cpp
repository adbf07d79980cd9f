// Autorun: a document that starts one of its runs by itself, after a count-down, when its window loads.
#include "document/MyDocument.h"
#include "document/TrustedDocuments.h"
#include "document/WindowOutlets.h"

#include <QTimer>

#include <climits>

namespace {

// autoRunEncDecOption: 1 starts an encryption run, 2 a decryption run.
constexpr int kAutorunEncryption = 1;
constexpr int kAutorunDecryption = 2;

QString countdownText(bool encryption, int seconds)
{
    return encryption ? QStringLiteral("Autolaunching Encryption in %1 seconds").arg(seconds)
                      : QStringLiteral("Autolaunching Decryption in %1 seconds").arg(seconds);
}

} // namespace

void MyDocument::calcacAtionStringAutorun()
{
    QString line;
    if (!autoRunOpeningFlag()) {
        // Nothing left to wait for.
        setValueForKey(kIsAutorunWaiting, false);
        line = QStringLiteral("Autorun Disabled");
    } else if (isAutorunWaiting()) {
        line = QStringLiteral("Autorun waits because this document was not saved on this account. Check its "
                              "files, destination folders and settings, then start the countdown.");
    } else {
        line = QStringLiteral("Autorun Enabled.");
        const int option = autoRunEncDecOption();
        if (option == kAutorunEncryption)
            line += QStringLiteral(" Encrypt at startup");
        else if (option == kAutorunDecryption)
            line += QStringLiteral(" Decrypt at startup");
        line += QStringLiteral(" with %1 seconds delay").arg(autoRunDelay());
    }
    setValueForKey(kActionStringAutorun, line);
}

void MyDocument::autorunWindowDidLoad()
{
    armAutorunAtWindowLoad();
    calcacAtionStringAutorun();
}

void MyDocument::armAutorunAtWindowLoad()
{
    m_autorunSetUp = true;
    if (!autoRunOpeningFlag())
        return;
    // A document can come from anyone, with this user's own bookmarks lifted from one of their documents:
    // only a trusted one starts by itself.
    if (isWrittenByThisUser())
        startAutorunCountdown();
    else
        setValueForKey(kIsAutorunWaiting, true);
}

bool MyDocument::isWrittenByThisUser() const
{
    // The list is read only when the answer matters (it may be unusable, and says so once).
    if (!m_trusted)
        m_trusted = TrustedDocuments::isTrusted(m_readDataDigest);
    return *m_trusted;
}

void MyDocument::startWaitingAutorun(QObject *)
{
    if (!isAutorunWaiting())
        return;
    setValueForKey(kIsAutorunWaiting, false);
    m_trusted = true;
    // What the user approved is what the window shows. Unchanged since it was read or written, that is the
    // file as this window knows it (bytes put there by someone else since are not listed). With unsaved
    // changes it is nothing on disk yet: the bytes this window writes next (save, autosave) are listed then.
    if (!m_fileDataDigest.isNull() && !isDocumentEdited())
        TrustedDocuments::add(m_fileDataDigest);
    if (autoRunOpeningFlag())
        startAutorunCountdown();
    calcacAtionStringAutorun();
}

void MyDocument::autorunTurnedOnByUser(QObject *)
{
    m_trusted = true;
    setValueForKey(kIsAutorunWaiting, false);
}

void MyDocument::autorunAfterReread()
{
    const bool countingDown = isAutolaunching() || (m_autoLaunchTimer && m_autoLaunchTimer->isActive());
    // With autorun off and nothing counting down, trust does not matter (and the list is not read).
    if (!countingDown && !autoRunOpeningFlag())
        return;
    if (isWrittenByThisUser())
        return;
    if (countingDown)
        stopAutorun(this);
    setValueForKey(kIsAutorunWaiting, autoRunOpeningFlag());
    calcacAtionStringAutorun();
}

void MyDocument::endCountdownForLaunch(bool encryption)
{
    if (!isAutolaunching())
        return;
    // The count-down's side: the run it would launch (any option other than 1 counts down on the decryption
    // side).
    const bool countdownEncrypts = autoRunEncDecOption() == kAutorunEncryption;
    if (countdownEncrypts == encryption)
        stopAutorun(this);
}

void MyDocument::startAutorunCountdown()
{
    m_autoLaunchCounter = autoRunDelay();
    // Any option other than 1 puts the decryption side in front.
    const bool encryption = autoRunEncDecOption() == kAutorunEncryption;
    setMainTabSelection(encryption ? QStringLiteral("1") : QStringLiteral("2"));
    if (encryption)
        setActionStringEncryption(countdownText(true, m_autoLaunchCounter));
    else
        setActionStringDecryption(countdownText(false, m_autoLaunchCounter));
    setIsAutolaunching(true);
    if (!m_autoLaunchTimer) {
        m_autoLaunchTimer = new QTimer(this);
        m_autoLaunchTimer->setInterval(1000);
        m_autoLaunchTimer->setSingleShot(false);
        connect(m_autoLaunchTimer, &QTimer::timeout, this, &MyDocument::doAutorunAction);
    }
    m_autoLaunchTimer->start();
}

void MyDocument::doAutorunAction()
{
    // A delay of 0 or less launches at the first tick. The lowest delay stays where it is: one less would
    // overflow.
    if (m_autoLaunchCounter > INT_MIN)
        --m_autoLaunchCounter;
    // The option is read afresh at every tick.
    const int option = autoRunEncDecOption();
    if (option == kAutorunEncryption)
        setActionStringEncryption(countdownText(true, m_autoLaunchCounter));
    else if (option == kAutorunDecryption)
        setActionStringDecryption(countdownText(false, m_autoLaunchCounter));

    if (m_autoLaunchCounter > 0)
        return;
    if (m_autoLaunchTimer)
        m_autoLaunchTimer->stop();
    if (option == kAutorunEncryption) {
        setIsAutolaunching(false);
        setActionStringEncryption(QStringLiteral(""));
        launchEncryption(this);
    } else if (option == kAutorunDecryption) {
        setIsAutolaunching(false);
        setActionStringDecryption(QStringLiteral(""));
        launchDecryption(this);
    }
}

void MyDocument::stopAutorun(QObject *)
{
    const bool countingDown = isAutolaunching() || (m_autoLaunchTimer && m_autoLaunchTimer->isActive());
    if (m_autoLaunchTimer)
        m_autoLaunchTimer->stop();
    setIsAutolaunching(false);
    // Only a count-down's text is taken away: with none running, or on a side whose run is working, the
    // status line is the run's.
    if (!countingDown)
        return;
    if (!isEncrypting())
        setActionStringEncryption(QStringLiteral(""));
    if (!isDecrypting())
        setActionStringDecryption(QStringLiteral(""));
}

// ---- options sheet ----

QObject *MyDocument::autoRunOptionsSheet() const
{
    return m_autoRunOptionsSheet;
}

void MyDocument::setAutoRunOptionsSheet(QObject *sheet)
{
    m_autoRunOptionsSheet = sheet;
}

void MyDocument::showautoRunOptionsSheet(QObject *)
{
    if (m_autoRunSheetShown)
        return;
    m_autoRunSheetShown = true;
    // However the sheet ends (its own buttons, Escape, or autoRunOptionsSheetClose), the end runs once.
    SheetOutlet::begin(m_autoRunOptionsSheet, this, SLOT(endAutoRunOptionsSheet()));
}

void MyDocument::autoRunOptionsSheetClose(QObject *)
{
    if (!m_autoRunSheetShown)
        return;
    SheetOutlet::end(m_autoRunOptionsSheet); // a dialog's end runs the end slot
    endAutoRunOptionsSheet();
}

void MyDocument::endAutoRunOptionsSheet()
{
    if (!m_autoRunSheetShown)
        return;
    m_autoRunSheetShown = false;
    calcacAtionStringAutorun();
}
