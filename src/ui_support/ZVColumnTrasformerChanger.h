#pragma once
// Switches a table column's value transformer between two registered names (a path column between full
// paths and file names). Keeps nothing: the name in use lives in the column's binding options.

#include <QStringList>

class ZVTableColumn;

class ZVColumnTrasformerChanger
{
public:
    ZVColumnTrasformerChanger() = delete;

    // The column gets the second name when it shows the first, else the first. Fewer than two names, a
    // column that is not bound, or a name under which no transformer is registered change nothing. The
    // binding's other options are kept; only the column is redrawn.
    static void switchTransformers(const QStringList &names, ZVTableColumn *column);
};
