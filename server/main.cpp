// murmelo_hub: the console window, the hidden access-list window and the message loop.
#include "ControlClient.h"
#include "ControlServer.h"
#include "HubState.h"
#include "MainUnit.h"
#include "ProcessSetup.h"
#include "QtTranslation.h"
#include "WindowTexts.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A stop request from outside (systemd's SIGTERM, Ctrl+C) reaches the window thread through
// this pipe, so the hub stops as the operator's exit does: farewell first, then the close.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

void stopOnSignals(QObject* parent, const std::function<void()>& stop) {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [stop] {
        char buffer[16];
        while (::read(stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    // A command for a running hub, typed in a shell beside it: no window system at all.
    if (argc > 1 && std::string_view(argv[1]) == "ctl")
        return murmelo::hub::control::RunControl(argc, argv);

    murmelo::hub::RaiseOpenFileLimit();
    QApplication app(argc, argv);
    // Before the parser, whose help texts are Qt's too.
    murmelo::platform::InstallQtRussian(app);
    QApplication::setApplicationName(QString::fromUtf8(murmelo::hub::labels::kAppTitle));
    QApplication::setApplicationVersion(QString::fromUtf8(murmelo::hub::labels::kVersion));
    // The installed icon theme and menu entry; a build run from its folder has neither.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("murmelo-hub")));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmelo-hub"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(murmelo::hub::labels::kCmdDescription));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QString::fromUtf8(murmelo::hub::labels::kCmdPort),
                                  QStringLiteral("N"));
    parser.addOption(port);
    const QCommandLineOption state(QStringLiteral("state"),
                                   QString::fromUtf8(murmelo::hub::labels::kCmdState),
                                   QStringLiteral("FILE"));
    parser.addOption(state);
    parser.process(app);

    // Started unattended, the log goes to standard output as well, for a service journal.
    const bool unattended = parser.isSet(port);
    // A reader of the log copy that goes away (a closed pipe) must not end the hub.
    if (unattended)
        std::signal(SIGPIPE, SIG_IGN);
    murmelo::hub::TfrmMain frmMain(unattended);
    // The lists and switches of the last run, in place before the server can listen.
    const QString statePath =
        parser.isSet(state) ? parser.value(state) : murmelo::hub::HubState::DefaultPath();
    murmelo::hub::HubState hubState(statePath, frmMain);
    hubState.Restore();
    murmelo::hub::control::ControlServer control(frmMain,
                                                 murmelo::hub::control::SocketFolder(statePath));
    stopOnSignals(&app, [&frmMain] {
        frmMain.close();
        QCoreApplication::quit();
    });
    // A service manager learns of a start that failed, and may try again.
    if (unattended && !frmMain.StartFromCommandLine(parser.value(port)) &&
        murmelo::hub::NoWindowCanShow())
        return 1;
    frmMain.show();
    return app.exec();
}
