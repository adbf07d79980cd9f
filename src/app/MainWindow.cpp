#include "app/MainWindow.h"

#include <QFileInfo>
#include <QLabel>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Ombrelock"));
    auto *label = new QLabel(QStringLiteral("Ombrelock"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(640, 420);
}

void MainWindow::openFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        m_openedFiles.append(QFileInfo(path).absoluteFilePath());
}
