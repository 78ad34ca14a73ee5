// murmelo_hub: the hub without windows when it runs unattended and nobody could see them
// (the service, a server without a desktop), the command for a running hub ("ctl"), and
// otherwise the program with the console window, which it hands over to. This program
// links no window system, so a service hub carries none of it.
#include "ControlClient.h"
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "HubOperator.h"
#include "HubProgram.h"
#include "HubState.h"
#include "OperatorTexts.h"
#include "Process.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// The program with the windows lies beside this one.
constexpr char kWindowProgram[] = "murmelo_hub_window";

int runWindows(char* argv[]) {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/') + 1) + kWindowProgram;
    // The same arguments, the first one included: the windows' class is named after it.
    ::execv(path.c_str(), argv);
    const QString text = murmelo::platform::T(murmelo::hub::labels::kCmdNoWindows)
                             .arg(QString::fromLocal8Bit(path.c_str()),
                                  QString::fromLocal8Bit(std::strerror(errno)));
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return 1;
}

// Qt's platform option means nothing without windows; the parser would take it for a
// mistake.
std::vector<char*> withoutPlatform(int argc, char* argv[]) {
    std::vector<char*> out;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "-platform" || a == "--platform") && i + 1 < argc) {
            ++i;
            continue;
        }
        if (a.starts_with("-platform=") || a.starts_with("--platform="))
            continue;
        out.push_back(argv[i]);
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace murmelo::hub;
    // A command for a running hub, typed in a shell beside it.
    if (argc > 1 && std::string_view(argv[1]) == "ctl")
        return control::RunControl(argc, argv);
    if (NeedsWindows(argc, argv))
        return runWindows(argv);

    RaiseOpenFileLimit();
    std::vector<char*> arguments = withoutPlatform(argc, argv);
    int count = static_cast<int>(arguments.size()) - 1;
    QCoreApplication app(count, arguments.data());
    const HubOptions options = StartUp(app);

    HubOperator hub(true);
    // The lists and switches of the last run, in place before the server can listen.
    HubState state(options.statePath, hub);
    state.Restore();
    if (options.webPort)
        hub.SetWebPort(*options.webPort);
    control::ControlServer control(hub, control::SocketFolder(options.statePath), &state);
    // A stop asked for from outside (a service manager, Ctrl+C) is the operator's exit:
    // the farewell first, then the close.
    murmelo::platform::OnStopSignals(&app, [&hub] {
        hub.StopServer();
        QCoreApplication::quit();
    });
    // A service manager learns of a start that failed, and may try again.
    if (!hub.StartFromCommandLine(options.port))
        return 1;
    return app.exec();
}
