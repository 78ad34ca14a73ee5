/*
 * Gathers the pictures of the resource folder :/icons into one icon and passes it as the theme
 * lookup's fallback.
 */
#include "DeskIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace murmelo::desk {

QIcon DeskIcon() {
    QIcon builtIn;
    for (const QFileInfo& picture : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        builtIn.addFile(picture.filePath());
    return QIcon::fromTheme(QStringLiteral("murmelo-desk"), builtIn);
}

} // namespace murmelo::desk
