// murmelo_hub: the console window, the hidden access-list window and the message loop.
#include "MainUnit.h"
#include "WindowTexts.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>

#include <csignal>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
    parser.process(app);

    // Started unattended, the log goes to standard output as well, for a service journal.
    const bool unattended = parser.isSet(port);
    // A reader of the log copy that goes away (a closed pipe) must not end the hub.
    if (unattended)
        std::signal(SIGPIPE, SIG_IGN);
    murmelo::hub::TfrmMain frmMain(unattended);
    if (unattended)
        frmMain.StartFromCommandLine(parser.value(port));
    frmMain.show();
    return app.exec();
}
