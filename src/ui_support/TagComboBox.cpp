/*
 * Stores an int tag as each item's data; selectedTag reads it from the current item, 0 when none,
 * and every index change notifies.
 */
#include "ui_support/TagComboBox.h"

TagComboBox::TagComboBox(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &TagComboBox::selectedTagChanged);
}

void TagComboBox::addTaggedItem(const QString &text, int tag)
{
    addItem(text, tag);
}

int TagComboBox::selectedTag() const
{
    return currentIndex() < 0 ? 0 : currentData().toInt();
}

void TagComboBox::setSelectedTag(int tag)
{
    setCurrentIndex(findData(tag));
}
