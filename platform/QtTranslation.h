// Qt's own texts (the file and colour dialogs, the edits' context menus) in Russian, as
// every other text of the programs, whatever language the system is set to.
#pragma once

class QCoreApplication;

namespace murmelo::platform {

// Installs Qt's Russian catalogue into app; false when it is not installed on this machine,
// and Qt's texts stay English.
bool InstallQtRussian(QCoreApplication& app);

} // namespace murmelo::platform
