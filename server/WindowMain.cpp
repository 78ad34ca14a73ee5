// murmelo_hub_window: the hub with its console window and the hidden access-list window,
// started by murmelo_hub whenever the windows are wanted.
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "HubOperator.h"
#include "HubProgram.h"
#include "HubState.h"
#include "MainUnit.h"
#include "Process.h"
#include "WindowTexts.h"

#include <QApplication>
#include <QIcon>

#include <sys/prctl.h>

namespace {

// On a platform without a screen nobody can see the window and press its buttons.
bool noWindowCanShow() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace murmelo::hub;
    // The process is the hub still, for whoever looks for it by its name.
    ::prctl(PR_SET_NAME, "murmelo_hub");
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    const HubOptions options = StartUp(app);
    // The installed icon theme and menu entry; a build run from its folder has neither.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("murmelo-hub")));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmelo-hub"));

    // Started unattended, the log goes to standard output as well, for a service journal.
    HubOperator hub(options.unattended);
    // The lists and switches of the last run, in place before the server can listen.
    HubState state(options.statePath, hub);
    state.Restore();
    if (options.webPort)
        hub.SetWebPort(*options.webPort);
    control::ControlServer control(hub, control::SocketFolder(options.statePath), &state);
    TfrmMain frmMain(hub);
    QObject::connect(&state, &HubState::writesFailing, &frmMain, &TfrmMain::ShowWriteFailure);
    // A stop asked for from outside (a service manager, Ctrl+C) is the operator's exit:
    // the farewell first, then the close.
    murmelo::platform::OnStopSignals(&app, [&frmMain] {
        frmMain.close();
        QCoreApplication::quit();
    });
    // A service manager learns of a start that failed, and may try again.
    if (options.unattended && !frmMain.StartFromCommandLine(options.port) && noWindowCanShow())
        return 1;
    frmMain.show();
    return app.exec();
}
