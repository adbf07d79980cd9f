#pragma once
// A drop area for files: it accepts a drag of local file URLs (text/uri-list) only when the drag's source
// allows linking, answers the link action, and publishes each dropped path in turn as its property
// "myFilePathDropped" — one change notification per path, in the drag's order, also when a path equals
// the previous one. It does not look at what a path names; its observers decide.
//
// Around the paths of one drop (or one addLinkToFiles call) it signals willPublishPaths() and
// didPublishPaths(), so that an observer can prepare once for a run of paths rather than once per path.
//
// A dropped name that text cannot hold exactly (not valid UTF-8) is never published: it would name another
// file. In its place in the order the area signals unusableNameDropped() with the name as it can be shown.
//
// An area whose acceptDrops is off refuses every drag at once (no highlight, no link cursor) and publishes
// nothing.
//
// Lay it out around the control it covers (a list, a destination field): drags over the control reach
// the area as long as the control itself does not accept drops. The area draws nothing of its own except
// a highlight frame over what it covers while it holds an accepted drag.

#include <QWidget>

class QMimeData;

class ZVDragDropView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString myFilePathDropped READ myFilePathDropped WRITE setMyFilePathDropped
                   NOTIFY myFilePathDroppedChanged)
public:
    explicit ZVDragDropView(QWidget *parent = nullptr);

    // The last path published; null before the first drop.
    QString myFilePathDropped() const { return m_myFilePathDropped; }
    // Stores the path and notifies, every time.
    void setMyFilePathDropped(const QString &path);

    // Publishes each path in order, between willPublishPaths() and didPublishPaths(); nothing for no paths.
    void addLinkToFiles(const QStringList &paths);
    bool isHilited() const { return m_hilited; }

    // The answer to a drag entering the area with these data and the actions its source allows:
    // Qt::LinkAction for local files with linking allowed, else Qt::IgnoreAction.
    static Qt::DropAction operationForDrag(const QMimeData *data, Qt::DropActions sourceActions);
    // The local file paths a drag carries, in order, leaving out those that text cannot hold exactly.
    static QStringList filePaths(const QMimeData *data);

signals:
    void myFilePathDroppedChanged();
    void unusableNameDropped(const QString &shownPath);
    void willPublishPaths();
    void didPublishPaths();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void setHilited(bool on);
    void addLinkToFileURLs(const QList<QUrl> &urls);
    bool takesDrag(const QMimeData *data, Qt::DropActions sourceActions) const;

    QString m_myFilePathDropped;
    bool m_hilited = false;
    QWidget *m_highlight;
};
