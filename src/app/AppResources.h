#pragma once
// The application's resources. Images are compiled into the program (":/images/<name>.svg"); data files
// that are installed beside it (the user guide) are looked up at run time, never at a path fixed when the
// program was built:
//   1. the executable's own folder (a build tree);
//   2. <executable folder>/../share/ombrelock/ (an installed prefix, wherever it was moved);
//   3. "ombrelock/" in each of the desktop's data folders (QStandardPaths, $XDG_DATA_HOME, $XDG_DATA_DIRS).

#include <QIcon>
#include <QString>

namespace AppResources {

// The path of the file "<name>.<type>", or a null QString when it is nowhere.
QString pathForResource(const QString &name, const QString &type);

// A compiled-in image by name ("generalPref", "keyn", "softwareUpdate", "ombrelock"); null when unknown.
QIcon imageNamed(const QString &name);

} // namespace AppResources
