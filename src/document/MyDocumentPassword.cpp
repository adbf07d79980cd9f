// The password rules, the password status line and the password sheet of a document.
#include "document/MyDocument.h"
#include "document/WindowOutlets.h"

#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QTimer>

bool MyDocument::passwordIsNotEmpty() const
{
    return myPassword().size() > 0;
}

bool MyDocument::passwordIsConformToPref() const
{
    // Lengths count UTF-16 code units; a missing preference lets every password conform.
    const qint64 minimum = UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("minPasswordLength"));
    return myPassword().size() >= minimum;
}

void MyDocument::calcActionStringPassword()
{
    QString line;
    if (!passwordIsNotEmpty()) {
        line = QStringLiteral("Password is empty and must be set");
    } else if (passwordIsConformToPref()) {
        line = QStringLiteral("Password is usable");
        line += savePasswordInDoc() ? QStringLiteral(" and will be saved on disk.")
                                    : QStringLiteral(" BUT it will NOT be saved on disk.");
    } else {
        line = QStringLiteral("Password is NOT conform to preferences");
        line += savePasswordInDoc() ? QStringLiteral(" BUT will be saved on disk.")
                                    : QStringLiteral(" and will NOT be saved on disk.");
    }
    setValueForKey(kActionStringPassword, line);
}

QObject *MyDocument::modifyPasswordSheet() const
{
    return m_modifyPasswordSheet;
}

void MyDocument::setModifyPasswordSheet(QObject *sheet)
{
    m_modifyPasswordSheet = sheet;
}

void MyDocument::showModifyPasswordSheet(QObject *)
{
    if (m_passwordSheetShown)
        return;
    m_passwordSheetShown = true;
    // However the sheet ends (its own buttons, Escape, or modifyPasswordSheetClose), the end runs once.
    SheetOutlet::begin(m_modifyPasswordSheet, this, SLOT(endModifyPasswordSheet()));
}

void MyDocument::modifyPasswordSheetClose(QObject *)
{
    if (!m_passwordSheetShown)
        return;
    SheetOutlet::end(m_modifyPasswordSheet); // a dialog's end runs the end slot
    endModifyPasswordSheet();
}

void MyDocument::endModifyPasswordSheet()
{
    if (!m_passwordSheetShown)
        return;
    m_passwordSheetShown = false;
    setCanModifyPasswd(false);
    setCanModifySavePasswd(false);
    calcActionStringPassword();
}

void MyDocument::didDismisspasswordMustBeMinimumCharLong(QObject *, int returnCode, void *)
{
    if (returnCode != AlertFirstButtonReturn)
        return;
    QPointer<MyDocument> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->showModifyPasswordSheet(self);
    });
}
