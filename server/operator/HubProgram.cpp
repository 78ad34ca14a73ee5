/*
 * Decides from the arguments and the environment whether the windows are wanted, raises the
 * descriptor limit, and turns the command line into HubOptions. NeedsWindows runs before any Qt
 * application exists, so it reads argv by hand, while StartUp uses Qt's parser and needs the
 * application object. StartUp may end the process instead of returning.
 */
#include "HubProgram.h"

#include "HubState.h"
#include "OperatorTexts.h"
#include "QtTranslation.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/resource.h>

namespace murmelo::hub {
namespace {

// A variable that is set but empty counts as not set.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool NeedsWindows(int argc, char** argv) {
    bool port = false;
    std::string_view platform;
    // The environment is read first, so that a platform argument overrides it; of several
    // arguments the last one counts.
    if (const char* named = std::getenv("QT_QPA_PLATFORM"))
        platform = named;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // What follows "--" is not an option, so a --port there does not count.
        if (a == "--")
            break;
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all")
            return false;
        if (a == "--port" || a.starts_with("--port="))
            port = true;
        else if ((a == "-platform" || a == "--platform") && i + 1 < argc)
            platform = argv[++i];
        else if (a.starts_with("-platform=") || a.starts_with("--platform="))
            platform = a.substr(a.find('=') + 1);
    }
    if (!port)
        return true;
    // A platform may carry options after a colon ("offscreen:fontengine=freetype").
    const std::string_view name = platform.substr(0, platform.find(':'));
    // A named platform decides alone: "offscreen" needs no windows even with DISPLAY set, and
    // "xcb" needs them even without it.
    if (!name.empty())
        return name != "offscreen" && name != "minimal";
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

void RaiseOpenFileLimit() {
    rlimit limit = {};
    // Nothing to do when the soft limit has reached the hard one. A failed raise is not reported;
    // the old limit then stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

HubOptions StartUp(QCoreApplication& app) {
    // Before the parser, whose help texts are Qt's too.
    platform::InstallQtRussian(app);
    QCoreApplication::setApplicationName(T(labels::kAppTitle));
    QCoreApplication::setApplicationVersion(T(labels::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(T(labels::kCmdDescription));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), T(labels::kCmdPort), QStringLiteral("N"));
    parser.addOption(port);
    const QCommandLineOption state(QStringLiteral("state"), T(labels::kCmdState),
                                   QStringLiteral("FILE"));
    parser.addOption(state);
    const QCommandLineOption web(QStringLiteral("web"), T(labels::kCmdWeb), QStringLiteral("N"));
    parser.addOption(web);
    // Ends the process itself for the help or an unknown option, so the lines below see an
    // accepted command line.
    parser.process(app);

    HubOptions options;
    options.unattended = parser.isSet(port);
    options.port = parser.value(port);
    options.statePath = parser.isSet(state) ? parser.value(state) : HubState::DefaultPath();
    if (parser.isSet(web)) {
        bool isNumber = false;
        // 0 passes and means no web desk, while "abc" and "70000" end the program with code 1.
        // Without --web the option stays empty, and the port from the state file is not
        // overridden.
        const int webPort = parser.value(web).toInt(&isNumber, 10);
        if (!isNumber || webPort < 0 || webPort > 65535) {
            std::fprintf(stderr, "%s\n",
                         T(labels::kCmdBadWebPort).arg(parser.value(web)).toUtf8().constData());
            std::exit(1);
        }
        options.webPort = webPort;
    }
    // A reader of the log copy that goes away (a closed pipe) must not end the hub.
    if (options.unattended)
        std::signal(SIGPIPE, SIG_IGN);
    return options;
}

} // namespace murmelo::hub
