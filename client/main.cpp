// The desk's start-up: the splash shows while the main window is created hidden behind
// it; once the splash's four seconds are over it goes and the main window opens.
#include "DeskIcon.h"
#include "MainUnit.h"
#include "Process.h"
#include "QtTranslation.h"
#include "SplashUnit.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <memory>

int main(int argc, char* argv[]) {
    // A hub that sends in bursts makes reads of megabytes; their memory goes back when read.
    murmelo::platform::ReturnLargeBlocksWhenFreed();
    // The arrival and departure phrases and the splash picture draw from this generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    QApplication app(argc, argv);
    murmelo::platform::InstallQtRussian(app);
    // The program's title, which X11 also gives the window as its class. No display name:
    // Qt would append it to the caption, which must read "Murmelo" alone.
    QCoreApplication::setApplicationName(QStringLiteral("Murmelo client"));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmelo-desk"));
    QApplication::setWindowIcon(murmelo::desk::DeskIcon());

    // kill, a logout or a service manager's stop close the window as Esc does, and chat.ini
    // is written as on every exit; before the window opens, the splash's wait ends.
    murmelo::desk::TfrmMain* window = nullptr;
    bool stopped = false;
    murmelo::platform::OnStopSignals(&app, [&] {
        stopped = true;
        if (window)
            window->CloseFromOutside();
    });

    auto splash = std::make_unique<murmelo::desk::TfrmSplash>();
    splash->show();
    // Drawn before the main window's creation holds the thread.
    QCoreApplication::processEvents();

    murmelo::desk::TfrmMain frmMain;
    window = &frmMain;
    // The tray's "Выход" may end the program before the window has been shown.
    while (splash->tmSplash->isActive() && !stopped && !frmMain.Closed())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    splash.reset();
    if (stopped || frmMain.Closed()) {
        frmMain.close();
        return 0;
    }

    frmMain.show();
    return app.exec();
}
