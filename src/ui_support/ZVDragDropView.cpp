#include "ui_support/ZVDragDropView.h"

#include "platform/LocalNames.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// The frame shown over the covered control while an accepted drag is over the area.
class HighlightFrame : public QWidget
{
public:
    explicit HighlightFrame(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

} // namespace

ZVDragDropView::ZVDragDropView(QWidget *parent)
    : QWidget(parent)
    , m_highlight(new HighlightFrame(this))
{
    setAcceptDrops(true);
}

void ZVDragDropView::setMyFilePathDropped(const QString &path)
{
    m_myFilePathDropped = path;
    emit myFilePathDroppedChanged();
}

void ZVDragDropView::addLinkToFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    emit willPublishPaths();
    // Observers may act on each path (alerts, list changes) before the next one is set.
    for (qsizetype i = 0; i < paths.size(); ++i)
        setMyFilePathDropped(paths.at(i));
    emit didPublishPaths();
}

// Like addLinkToFiles, for the URLs of a drop: each is published as its path or, when text cannot hold its
// name exactly, answered with unusableNameDropped(), in the drop's order.
void ZVDragDropView::addLinkToFileURLs(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    emit willPublishPaths();
    for (const QUrl &url : urls) {
        QString refused;
        if (LocalNames::usable(url, false, &refused))
            setMyFilePathDropped(url.toLocalFile());
        else
            emit unusableNameDropped(refused);
    }
    emit didPublishPaths();
}

QStringList ZVDragDropView::filePaths(const QMimeData *data)
{
    QStringList paths;
    for (const QUrl &url : LocalNames::localFileURLs(data))
        if (LocalNames::usable(url, false))
            paths.append(url.toLocalFile());
    return paths;
}

Qt::DropAction ZVDragDropView::operationForDrag(const QMimeData *data, Qt::DropActions sourceActions)
{
    // A drag of names that cannot be used is still taken, so that the drop can say why.
    if ((sourceActions & Qt::LinkAction) && !LocalNames::localFileURLs(data).isEmpty())
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

bool ZVDragDropView::takesDrag(const QMimeData *data, Qt::DropActions sourceActions) const
{
    return acceptDrops() && operationForDrag(data, sourceActions) == Qt::LinkAction;
}

void ZVDragDropView::dragEnterEvent(QDragEnterEvent *event)
{
    if (takesDrag(event->mimeData(), event->possibleActions())) {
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
    // The answer at entry holds for the whole stay of the drag, unless the area stops taking drops meanwhile.
    if (takesDrag(event->mimeData(), event->possibleActions())) {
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
    if (!acceptDrops()) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    const QList<QUrl> urls = LocalNames::localFileURLs(event->mimeData());
    const bool link = event->possibleActions() & Qt::LinkAction;
    if (link)
        event->setDropAction(Qt::LinkAction);
    event->accept();
    if (link && !urls.isEmpty()) {
        // The highlight goes off on screen now, not after the observers have handled every path.
        repaint();
        addLinkToFileURLs(urls);
    }
}

void ZVDragDropView::setHilited(bool on)
{
    if (m_hilited == on)
        return;
    m_hilited = on;
    m_highlight->setGeometry(rect());
    m_highlight->setVisible(on);
    m_highlight->raise();
}

bool ZVDragDropView::event(QEvent *event)
{
    // An area that stops taking drops while a drag is over it lets go of the highlight at once.
    if (event->type() == QEvent::AcceptDropsChange && !acceptDrops())
        setHilited(false);
    return QWidget::event(event);
}

void ZVDragDropView::resizeEvent(QResizeEvent *)
{
    m_highlight->setGeometry(rect());
}
