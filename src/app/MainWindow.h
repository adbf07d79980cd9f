#pragma once

#include <QMainWindow>
#include <QStringList>

class QListWidget;

// The application's window until documents have windows of their own: it lists the open documents
// and offers New, Open and Close.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Opens files as documents (those handed over on the command line).
    void openFiles(const QStringList &paths);

private:
    void refreshDocumentList();
    void closeSelectedDocument();

    QListWidget *m_documents;
};
