/*
 * Raises the soft limit on open files to the hard one and tells whether Qt's platform is one that
 * shows no windows.
 */
#include "ProcessSetup.h"

#include <QGuiApplication>
#include <QString>

#include <sys/resource.h>

namespace murmelo::hub {

void RaiseOpenFileLimit() {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    // Going up to the hard limit needs no privileges.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool NoWindowCanShow() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace murmelo::hub
