/*
 * Finds installed data files by trying the executable's folder, then its ../share/ombrelock/
 * sibling, then the desktop data folders. It also builds icons from compiled-in SVG images,
 * drawing each one at nine fixed sizes.
 */
#include "app/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace AppResources {

QString pathForResource(const QString &name, const QString &type)
{
    // A type of "html" with the name "guide" gives "guide.html"; an empty type uses the name
    // alone.
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    // A slash would let the name reach outside the searched folders, so such names find nothing.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return QString();
    const QDir executableDir(QCoreApplication::applicationDirPath());
    for (const QString &candidate : {executableDir.filePath(fileName),
                                     executableDir.filePath(QStringLiteral("../share/ombrelock/") + fileName)}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    const QString found =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("ombrelock/") + fileName);
    return found.isEmpty() ? QString() : found;
}

QIcon imageNamed(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QIcon();
    // Drawn here at the usual sizes, so no image plug-in is needed at run time.
    const QString path = QStringLiteral(":/images/%1.svg").arg(name);
    if (!QFileInfo::exists(path))
        return QIcon();
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QIcon();
    QIcon icon;
    // Each size is rendered anew from the vector image rather than scaled from one bitmap; QIcon
    // then picks the nearest size when asked.
    for (int size : {16, 22, 24, 32, 48, 64, 96, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace AppResources
