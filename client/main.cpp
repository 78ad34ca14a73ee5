// The desk's start-up: the splash shows while the main window is created hidden behind
// it; once the splash's four seconds are over it goes and the main window opens.
#include "DeskIcon.h"
#include "MainUnit.h"
#include "QtTranslation.h"
#include "SplashUnit.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <memory>

int main(int argc, char* argv[]) {
    // The arrival and departure phrases and the splash picture draw from this generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    QApplication app(argc, argv);
    murmelo::platform::InstallQtRussian(app);
    // The program's title, which X11 also gives the window as its class. No display name:
    // Qt would append it to the caption, which must read "Murmelo" alone.
    QCoreApplication::setApplicationName(QStringLiteral("Murmelo client"));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmelo-desk"));
    QApplication::setWindowIcon(murmelo::desk::DeskIcon());

    auto splash = std::make_unique<murmelo::desk::TfrmSplash>();
    splash->show();
    // Drawn before the main window's creation holds the thread.
    QCoreApplication::processEvents();

    murmelo::desk::TfrmMain frmMain;
    while (splash->tmSplash->isActive())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    splash.reset();

    frmMain.show();
    return app.exec();
}
