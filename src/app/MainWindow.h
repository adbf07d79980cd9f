#pragma once

#include <QMainWindow>
#include <QStringList>

// The application's first window until documents have windows of their own.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Files handed to the application on its command line.
    void openFiles(const QStringList &paths);
    QStringList openedFiles() const { return m_openedFiles; }

private:
    QStringList m_openedFiles;
};
