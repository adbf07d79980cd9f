#pragma once
// A status line whose height is that of `lines` lines whatever it says: its text wraps within them and what
// does not fit ends in "…", and the whole text is then its tooltip (over several lines when it is long). A window's smallest size can be worked
// out from this height, so it holds for every text the line can show, however long.

#include <QLabel>
#include <QStringList>

class StatusLine : public QLabel
{
    Q_OBJECT
public:
    StatusLine(int lines, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

    // The lines shown at `width`; `elided` tells whether the text had to be cut short.
    QStringList shownLines(int width, bool *elided = nullptr) const;
    // The whole text as its tooltip shows it: on lines of at most half a screen's width.
    QString toolTipText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    int reservedHeight() const;

    int m_lines;
};
