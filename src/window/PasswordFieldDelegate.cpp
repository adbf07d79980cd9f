/*
 * Forwards each text change of a password field to the document, which updates its password length
 * counter; once the document is destroyed, the call does nothing.
 */
#include "window/PasswordFieldDelegate.h"

#include "document/MyDocument.h"

PasswordFieldDelegate::PasswordFieldDelegate(MyDocument *myDoc, QObject *parent)
    : QObject(parent)
    , m_myDoc(myDoc)
{
}

MyDocument *PasswordFieldDelegate::myDoc() const
{
    return m_myDoc;
}

void PasswordFieldDelegate::controlTextDidChange(QObject *field)
{
    if (m_myDoc)
        m_myDoc->UpdatePasswordLengthCounter(field);
}
