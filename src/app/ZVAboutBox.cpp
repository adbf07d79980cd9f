#include "app/ZVAboutBox.h"

#include "app/AppResources.h"
#include "app/WindowPlacement.h"
#include "app/ZVAppDelegateBase.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

// These are only defaults. The setters can replace them, but a change shows only if it is made
// before the window is first built, because makeAboutWindow reads each value once into a label.
ZVAboutBox::ZVAboutBox()
    : m_appStantment(QStringLiteral("The multipurpose encryption tool"))
    , m_copyrightNote(QStringLiteral("Copyright \u00A9 2009-2026 Haldenworks - Morvane\nAll rights reserved."))
    , m_hasUserGuide(true)
{
}

ZVAboutBox *ZVAboutBox::sharedAboutBox()
{
    // A function-local static is made once, safely across threads.
    static ZVAboutBox *shared = new ZVAboutBox;
    return shared;
}

QString ZVAboutBox::releaseString() const
{
    ZVAppDelegateBase *delegate = ZVAppDelegateBase::applicationDelegate();
    // With no delegate registered, the release text is empty rather than null.
    return delegate ? delegate->releaseString() : QString(QLatin1String(""));
}

// The null result when the macro is undefined is what makeAboutWindow tests to choose the shorter
// release label.
QString ZVAboutBox::buildString() const
{
#ifdef OMBRELOCK_BUILD_STRING
    return QStringLiteral(OMBRELOCK_BUILD_STRING);
#else
    return QString();
#endif
}

QWidget *ZVAboutBox::makeAboutWindow()
{
    // A dialog that is not modal: Esc closes it and Enter presses its default button, as in any dialog.
    auto *window = new QDialog(nullptr, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    window->setObjectName(QStringLiteral("AboutBox"));
    // With quit-on-close off, closing this dialog never ends the application, even when it is the
    // last window showing.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 24, 32, 20);
    layout->setSpacing(6);

    auto *icon = new QLabel(window);
    icon->setPixmap(AppResources::imageNamed(QStringLiteral("ombrelock")).pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto *name = new QLabel(QStringLiteral("Ombrelock"), window);
    QFont nameFont = name->font();
    // This scales the default size up: a 10 pt default becomes 16 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    auto *statement = new QLabel(appStantment(), window);
    statement->setObjectName(QStringLiteral("appStantment"));
    statement->setAlignment(Qt::AlignCenter);
    layout->addWidget(statement);

    auto *release = new QLabel(window);
    release->setObjectName(QStringLiteral("releaseString"));
    release->setAlignment(Qt::AlignCenter);
    release->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QString build = buildString();
    // For example, release "2.5" with no build string shows "Release 2.5"; with build "b12" it
    // shows "Release 2.5 (build b12)".
    release->setText(build.isNull() ? tr("Release %1").arg(releaseString())
                                    : tr("Release %1 (build %2)").arg(releaseString(), build));
    layout->addSpacing(8);
    layout->addWidget(release);

    auto *copyright = new QLabel(copyrightNote(), window);
    copyright->setObjectName(QStringLiteral("copyrightNote"));
    copyright->setAlignment(Qt::AlignCenter);
    QFont smallFont = copyright->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
    copyright->setFont(smallFont);
    copyright->setForegroundRole(QPalette::PlaceholderText);
    layout->addSpacing(8);
    layout->addWidget(copyright);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The flag is a QVariant, so the button is shown only when the value converts to true, as a
    // stored true or a non-zero number does.
    if (hasUserGuide().toBool()) {
        auto *guide = new QPushButton(tr("User Guide"), window);
        guide->setObjectName(QStringLiteral("userGuide"));
        // Without this, the guide button would become the default while it has focus, and Enter
        // would open the guide instead of closing the dialog.
        guide->setAutoDefault(false);
        // The guide button is passed as the sender. Using the dialog as the connection's context
        // drops the connection when the dialog goes.
        connect(guide, &QPushButton::clicked, window, [guide] {
            if (ZVAppDelegateBase *delegate = ZVAppDelegateBase::applicationDelegate())
                delegate->openUserGuide(guide);
        });
        buttons->addWidget(guide);
    }
    auto *close = new QPushButton(tr("Close"), window);
    close->setObjectName(QStringLiteral("closeAbout"));
    close->setDefault(true);
    close->setFocus();
    connect(close, &QPushButton::clicked, window, &QWidget::close);
    // The platform's Close key closes the dialog as well as Esc and the Close button.
    auto *closeKey = new QShortcut(QKeySequence::Close, window);
    connect(closeKey, &QShortcut::activated, window, &QWidget::close);
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // The size is fixed at no less than 360 wide: a size hint of 300 by 280 becomes 360 by 280,
    // and 400 by 280 stays as it is.
    window->setFixedSize(window->sizeHint().expandedTo(QSize(360, 0)));
    return window;
}

void ZVAboutBox::openAboutBox(QObject *)
{
    // The guarded pointer is null both before the first call and after the dialog is destroyed,
    // and either case rebuilds the dialog.
    if (!m_AboutBox)
        m_AboutBox = makeAboutWindow();
    QWidget *window = m_AboutBox;
    // The window is centred and titled only when it is hidden, so a visible About window that the
    // user has moved stays where it is.
    if (!window->isVisible()) {
        centreOnScreen(window);
        window->setProperty("excludedFromWindowsMenu", true);
        window->setWindowTitle(tr("About %1").arg(QStringLiteral("Ombrelock")));
    }
    window->show();
    window->raise();
    window->activateWindow();
}
