// The program's icon, for its windows and its notifications.
#pragma once

#include <QIcon>

namespace murmelo::desk {

// The icon theme's "murmelo-desk"; where the theme has none (a run from the build folder),
// the same pictures built into the program.
QIcon DeskIcon();

} // namespace murmelo::desk
