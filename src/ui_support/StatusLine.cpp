/*
 * Draws its text itself within a fixed height of m_lines lines, so its size never depends on what
 * it says. shownLines lays the text out at a given width. Painting and the tooltip check both use
 * it, so they agree on whether the text was cut. toolTipText lays the text out again, wider and in
 * the tooltip font, for the tooltip.
 */
#include "ui_support/StatusLine.h"

#include <QEvent>
#include <QHelpEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QToolTip>

// At least one line, so shownLines always has a last line to put the rest of the text on.
StatusLine::StatusLine(int lines, QWidget *parent)
    : QLabel(parent)
    , m_lines(qMax(1, lines))
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize StatusLine::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 16, reservedHeight()};
}

QSize StatusLine::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * 40, reservedHeight()};
}

QStringList StatusLine::shownLines(int width, bool *elided) const
{
    QString flow = text();
    // QTextLayout breaks lines at LineSeparator, so each newline of the text starts a new laid-out
    // line.
    flow.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flow, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool cut = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With 2 lines, the first is laid out normally and the second takes everything after it;
        // with 1 line, the whole text is elided onto the first line at once.
        if (lines.size() == m_lines - 1) {
            // The last line there is room for takes the rest of the text, shortened when it is longer.
            QString rest = flow.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString shown = fontMetrics().elidedText(rest, Qt::ElideRight, width);
            cut = shown != rest;
            lines.append(shown);
            break;
        }
        lines.append(flow.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    if (elided)
        *elided = cut;
    return lines;
}

void StatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = shownLines(area.width());
    const QFontMetrics metrics = fontMetrics();
    // Centres the block of lines: an area 40 high holding two lines of spacing 17 starts 3 below
    // its top.
    int y = area.top() + (area.height() - int(lines.size()) * metrics.lineSpacing()) / 2;
    for (const QString &line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                         int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

bool StatusLine::event(QEvent *event)
{
    // Only when no tooltip was set; a tooltip that was set is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        bool elided = false;
        // Same width as paintEvent uses, so the tooltip appears exactly when the painted text ends
        // in an ellipsis.
        shownLines(contentsRect().width() - 2 * margin(), &elided);
        if (elided)
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), toolTipText(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

QString StatusLine::toolTipText() const
{
    // A tooltip shows plain text on one line however long it is: the text goes over several lines, at most
    // half a screen wide, broken between words or, in a longer word, where the line is full.
    const QScreen *shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    // At least 200 wide; with no screen at all, half of 1024.
    const int width = qMax(200, (shownOn ? shownOn->availableGeometry().width() : 1024) / 2);
    QString flow = text();
    flow.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flow, QToolTip::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(flow.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

int StatusLine::reservedHeight() const
{
    // Two lines of spacing 17 with margin 2 and frame width 1 need 34 + 4 + 2 = 40.
    return m_lines * fontMetrics().lineSpacing() + 2 * margin() + 2 * frameWidth();
}
