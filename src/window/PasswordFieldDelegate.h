#pragma once
// Keeps the document's password length counter in step with the password field: every change of the
// field's text updates the count.

#include <QObject>
#include <QPointer>

class MyDocument;

class PasswordFieldDelegate : public QObject
{
    Q_OBJECT
public:
    explicit PasswordFieldDelegate(MyDocument *myDoc, QObject *parent = nullptr);

    MyDocument *myDoc() const;

    // The field's text changed; `field` is the field.
    void controlTextDidChange(QObject *field);

private:
    QPointer<MyDocument> m_myDoc;
};
