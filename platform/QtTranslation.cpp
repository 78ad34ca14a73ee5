#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace murmelo::platform {

bool InstallQtRussian(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    // By name, not by QLocale::system(): the programs' texts are Russian on any system.
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace murmelo::platform
