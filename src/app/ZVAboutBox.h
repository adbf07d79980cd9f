#pragma once
// The About window's controller: one shared instance for the process. It makes the About window the first
// time it is opened and offers the values the window shows.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QWidget;

class ZVAboutBox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString releaseString READ releaseString)
    Q_PROPERTY(QString buildString READ buildString)
    Q_PROPERTY(QString appStantment READ appStantment WRITE setAppStantment)
    Q_PROPERTY(QString copyrightNote READ copyrightNote WRITE setCopyrightNote)
    Q_PROPERTY(QVariant hasUserGuide READ hasUserGuide WRITE setHasUserGuide)

public:
    // Made on first use; thread-safe.
    static ZVAboutBox *sharedAboutBox();

    // Shows the About window and brings it to the front; centred and titled only when it was not visible.
    void openAboutBox(QObject *sender);

    // The About window; null until it is first opened.
    QWidget *AboutBox() const { return m_AboutBox; }

    // The application delegate's release text, asked anew at every read ("" without a delegate).
    QString releaseString() const;
    // The build's own identification (a git description or a build number given to CMake); null when the
    // build set none.
    QString buildString() const;
    QString appStantment() const { return m_appStantment; }
    void setAppStantment(const QString &text) { m_appStantment = text; }
    QString copyrightNote() const { return m_copyrightNote; }
    void setCopyrightNote(const QString &text) { m_copyrightNote = text; }
    QVariant hasUserGuide() const { return m_hasUserGuide; }
    void setHasUserGuide(const QVariant &value) { m_hasUserGuide = value; }

private:
    ZVAboutBox();
    QWidget *makeAboutWindow();

    QPointer<QWidget> m_AboutBox;
    QString m_appStantment;
    QString m_copyrightNote;
    QVariant m_hasUserGuide;
};
