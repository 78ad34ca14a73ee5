// A session bus of the test's own, and what Qt printed meanwhile.
#pragma once

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/prctl.h>

#include <csignal>
#include <string>
#include <vector>

namespace murmelo::desk::testing {

// One dbus-daemon per test process, started on first use; it dies with the process. It
// becomes the process's session bus, so it must come before anything connects to one.
class TestBus {
public:
    static const TestBus& Get() {
        static TestBus bus;
        return bus;
    }
    QString address;

private:
    TestBus() {
        const QString config = dir_.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly))
            return;
        file.write(("<busconfig><type>session</type><listen>unix:path=" +
                    QFile::encodeName(dir_.filePath(QStringLiteral("bus"))) +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        file.close();
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon_.start();
        QByteArray line;
        while (!line.contains('\n') && daemon_.waitForReadyRead(5000))
            line += daemon_.readAllStandardOutput();
        address = QString::fromUtf8(line.trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~TestBus() {
        daemon_.terminate();
        daemon_.waitForFinished(2000);
    }
    QTemporaryDir dir_;
    QProcess daemon_;
};

// What Qt would print meanwhile: the desk says nothing when no service or tray is there.
class PrintedMessages {
public:
    PrintedMessages() : previous_(qInstallMessageHandler(Record)) { All().clear(); }
    ~PrintedMessages() { qInstallMessageHandler(previous_); }
    PrintedMessages(const PrintedMessages&) = delete;
    PrintedMessages& operator=(const PrintedMessages&) = delete;
    const std::vector<std::string>& printed() const { return All(); }

private:
    static std::vector<std::string>& All() {
        static std::vector<std::string> printed;
        return printed;
    }
    static void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
        All().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

} // namespace murmelo::desk::testing
