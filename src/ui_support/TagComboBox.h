#pragma once

#include <QComboBox>

// A choice among values that are not positions (a collision policy 1...3, a run 1 or 2, a start-up action):
// each item holds its value, and the property "selectedTag" is the value of the current item, for bindings.
class TagComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(int selectedTag READ selectedTag WRITE setSelectedTag NOTIFY selectedTagChanged)
public:
    explicit TagComboBox(QWidget *parent = nullptr);
    void addTaggedItem(const QString &text, int tag);
    int selectedTag() const;
    // A value no item holds shows no item.
    void setSelectedTag(int tag);
signals:
    void selectedTagChanged();
};
