#include "ui_support/ZVDragDropView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

ZVDragDropView::ZVDragDropView(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    // Room for the highlight frame around the covered control.
    setContentsMargins(2, 2, 2, 2);
}

void ZVDragDropView::setMyFilePathDropped(const QString &path)
{
    m_myFilePathDropped = path;
    emit myFilePathDroppedChanged();
}

void ZVDragDropView::addLinkToFiles(const QStringList &paths)
{
    // Observers may act on each path (alerts, list changes) before the next one is set.
    for (qsizetype i = 0; i < paths.size(); ++i)
        setMyFilePathDropped(paths.at(i));
}

QStringList ZVDragDropView::filePaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

Qt::DropAction ZVDragDropView::operationForDrag(const QMimeData *data, Qt::DropActions sourceActions)
{
    if ((sourceActions & Qt::LinkAction) && !filePaths(data).isEmpty())
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

void ZVDragDropView::dragEnterEvent(QDragEnterEvent *event)
{
    if (operationForDrag(event->mimeData(), event->possibleActions()) == Qt::LinkAction) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
        setHilited(true);
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

void ZVDragDropView::dragMoveEvent(QDragMoveEvent *event)
{
    // The answer at entry holds for the whole stay of the drag.
    if (operationForDrag(event->mimeData(), event->possibleActions()) == Qt::LinkAction) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

void ZVDragDropView::dragLeaveEvent(QDragLeaveEvent *)
{
    setHilited(false);
}

void ZVDragDropView::dropEvent(QDropEvent *event)
{
    setHilited(false);
    const QStringList paths = filePaths(event->mimeData());
    const bool link = event->possibleActions() & Qt::LinkAction;
    if (link)
        event->setDropAction(Qt::LinkAction);
    event->accept();
    if (link && !paths.isEmpty())
        addLinkToFiles(paths);
}

void ZVDragDropView::setHilited(bool on)
{
    if (m_hilited == on)
        return;
    m_hilited = on;
    update();
}

void ZVDragDropView::paintEvent(QPaintEvent *)
{
    if (!m_hilited)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}
