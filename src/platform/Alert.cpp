#include "platform/Alert.h"
#include "platform/TestHook.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace {

using AlertHookState = TestHookState<AlertRecord, Alert::Responder>;

AlertHookState &hook()
{
    static AlertHookState state;
    return state;
}

const char *const kResultProperty = "ombrelockAlertResult";

int resultOfBox(QMessageBox *box)
{
    QAbstractButton *clicked = box->clickedButton();
    if (!clicked) {
        clicked = box->escapeButton();
    }
    if (!clicked) {
        return AlertFirstButtonReturn;
    }
    bool ok = false;
    const int result = clicked->property(kResultProperty).toInt(&ok);
    return ok ? result : AlertFirstButtonReturn;
}

void deliverLater(std::function<void(int)> handler, int result)
{
    if (!handler) {
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        handler(result);
        return;
    }
    ++hook().pending;
    QMetaObject::invokeMethod(
        app,
        [handler = std::move(handler), result]() {
            --hook().pending;
            handler(result);
        },
        Qt::QueuedConnection);
}

// The widest a word of an alert may be on `screen`: a message box wraps its texts only between words, so a
// longer word (a long file name) would make it as wide as the screen allows and cut the word at its edge.
// A box takes up to half the screen and at most 500 pixels when its texts wrap; its icon and margins take
// about 120 of them.
int widestWord(const QScreen *screen)
{
    const int available = screen ? screen->availableGeometry().width() : 1024;
    return qMax(160, qMin(available / 2, 500) - 120);
}

// The text with every word wider than `limit` given places to wrap (zero-width spaces), so that the whole of
// a long file name or path is shown, over several lines: after a '/' where one comes, else where the line
// is full.
QString withLongWordsWrappable(const QString &text, const QFontMetrics &metrics, int limit)
{
    static const QChar breakHere(0x200B);
    QString shown;
    shown.reserve(text.size() + text.size() / 16);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        const bool space = text.at(i).isSpace();
        while (end < text.size() && text.at(end).isSpace() == space) {
            ++end;
        }
        const QString run = text.mid(i, end - i);
        if (space || metrics.horizontalAdvance(run) <= limit) {
            shown += run;
        } else {
            QString line;
            qsizetype lastSlash = -1; // in `line`, after which it may be broken
            for (const QChar c : run) {
                if (metrics.horizontalAdvance(line + c) > limit && !line.isEmpty()) {
                    const qsizetype cut = lastSlash > 0 ? lastSlash + 1 : line.size();
                    shown += line.left(cut) + breakHere;
                    line = line.mid(cut);
                    lastSlash = line.lastIndexOf(QLatin1Char('/'));
                }
                if (c == QLatin1Char('/'))
                    lastSlash = line.size();
                line += c;
            }
            shown += line;
        }
        i = end;
    }
    return shown;
}

// Shows `text` in `label` with its long words wrappable.
void showWrappable(QLabel *label, const QString &text, int limit)
{
    if (!label) {
        return;
    }
    const QString shown = withLongWordsWrappable(text, label->fontMetrics(), limit);
    if (shown != text) {
        label->setText(shown);
    }
}

} // namespace

Alert::Alert() = default;
Alert::~Alert() = default;

int Alert::addButtonWithTitle(const QString &title)
{
    m_buttons.append(title);
    return AlertFirstButtonReturn + int(m_buttons.size()) - 1;
}

QStringList Alert::buttonTitles() const
{
    if (m_buttons.isEmpty()) {
        return {QStringLiteral("OK")};
    }
    return m_buttons;
}

int Alert::escapeButtonReturn() const
{
    const QStringList titles = buttonTitles();
    const qsizetype cancel = titles.indexOf(QLatin1String("Cancel"));
    if (cancel >= 0)
        return AlertFirstButtonReturn + int(cancel);
    return titles.size() == 1 ? AlertFirstButtonReturn : 0;
}

AlertRecord Alert::makeRecord(bool sheet, QWidget *window) const
{
    AlertRecord record;
    record.messageText = m_messageText;
    record.informativeText = m_informativeText;
    record.buttons = buttonTitles();
    record.style = m_style;
    record.sheet = sheet;
    record.window = window;
    record.defaultButton = m_defaultButton;
    record.escapeButton = escapeButtonReturn();
    return record;
}

QMessageBox *Alert::makeBox(QWidget *parent) const
{
    auto *box = new QMessageBox(parent);
    switch (m_style) {
    case AlertStyle::Informational:
        box->setIcon(QMessageBox::Information);
        break;
    case AlertStyle::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    case AlertStyle::Warning:
    default:
        box->setIcon(QMessageBox::Warning);
        break;
    }
    const QString title = QCoreApplication::applicationName();
    box->setWindowTitle(title.isEmpty() ? QStringLiteral("Ombrelock") : title);
    // Texts are shown as written: names of files may contain anything, so no rich-text guessing.
    box->setTextFormat(Qt::PlainText);
    box->setText(m_messageText);
    box->setInformativeText(m_informativeText);
    auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative) {
        informative->setTextFormat(Qt::PlainText);
    }
    // The box keeps the texts as given; its labels wrap long words, so that it fits the screen.
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int limit = widestWord(screen);
    showWrappable(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")), m_messageText, limit);
    showWrappable(informative, m_informativeText, limit);

    // All buttons share one role so that the layout keeps the order in which they were added.
    const QStringList titles = buttonTitles();
    const int escape = escapeButtonReturn();
    for (int i = 0; i < titles.size(); ++i) {
        QPushButton *button = box->addButton(titles.at(i), QMessageBox::ActionRole);
        const int result = AlertFirstButtonReturn + i;
        button->setProperty(kResultProperty, result);
        if (result == m_defaultButton) {
            box->setDefaultButton(button);
        }
        if (result == escape) {
            box->setEscapeButton(button);
        }
    }
    return box;
}

int Alert::runModal()
{
    AlertHookState &state = hook();
    if (state.responder) {
        const AlertRecord record = makeRecord(false, nullptr);
        state.recorded.append(record);
        return state.responder(record);
    }
    QPointer<QMessageBox> box = makeBox(nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    int result = AlertFirstButtonReturn;
    if (box) {
        result = resultOfBox(box);
        delete box;
    }
    return result;
}

void Alert::beginSheetModalForWindow(QWidget *window, std::function<void(int)> completionHandler)
{
    AlertHookState &state = hook();
    if (state.responder) {
        const AlertRecord record = makeRecord(true, window);
        state.recorded.append(record);
        const int result = state.responder(record);
        deliverLater(std::move(completionHandler), result);
        return;
    }

    QWidget *parent = window ? window->window() : nullptr;
    QMessageBox *box = makeBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box,
                     [box, handler = std::move(completionHandler)](int) {
                         const int result = resultOfBox(box);
                         if (handler) {
                             handler(result);
                         }
                     });
    if (parent) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        // No window to attach to: the user must still see it, so show it application-modal without
        // blocking the caller.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
}

void Alert::setTestResponder(Responder responder)
{
    hook().responder = std::move(responder);
}

bool Alert::hasTestResponder()
{
    return bool(hook().responder);
}

QList<AlertRecord> Alert::recordedAlerts()
{
    return hook().recorded;
}

void Alert::clearRecorded()
{
    hook().recorded.clear();
}

int Alert::pendingSheetCount()
{
    return hook().pending;
}

bool Alert::waitForPendingSheets(int timeoutMs)
{
    return hook().waitForPending(timeoutMs);
}
