#pragma once
// A plain panel: white, with a grey frame around its whole area.

#include <QWidget>

class ZVWhiteView : public QWidget
{
    Q_OBJECT
public:
    explicit ZVWhiteView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
