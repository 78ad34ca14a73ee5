// What the hub's two programs do alike at their start: the headless hub, which runs the
// operator layer on a QCoreApplication, and the program with the windows, to which the
// first hands over when the windows are wanted.
#pragma once

#include <QString>

#include <optional>

class QCoreApplication;

namespace murmelo::hub {

struct HubOptions {
    // Started with --port: the server starts at once and the log goes to standard output.
    bool unattended = false;
    QString port;
    QString statePath;
    // --web: the web desk's port, 0 for none; it wins over hub.ini's [Web] Port.
    std::optional<int> webPort;
};

// Whether a start with these arguments (and this environment) needs the windows: always,
// except with --port and no screen to show them on (neither DISPLAY nor WAYLAND_DISPLAY,
// or Qt's platform named as offscreen or minimal), and for the help.
bool NeedsWindows(int argc, char** argv);

// Every connection takes a descriptor; the hub allows itself as many as the system lets it.
void RaiseOpenFileLimit();

// Names the application, loads Qt's Russian texts and reads the command line; the help,
// the version and a bad option (a --web that is no port among them) end the program here,
// as Qt's parser does.
HubOptions StartUp(QCoreApplication& app);

} // namespace murmelo::hub
