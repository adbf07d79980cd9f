#include "ui_support/ZVWhiteView.h"

#include <QPainter>

ZVWhiteView::ZVWhiteView(QWidget *parent)
    : QWidget(parent)
{
}

void ZVWhiteView::paintEvent(QPaintEvent *)
{
    // Always the whole area, whatever part was asked for.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(Qt::gray, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
