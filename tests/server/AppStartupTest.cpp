// The program itself, started unattended with --port on the offscreen platform.
#include "AppSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace murmelo::hub::test {
namespace {

class Program {
public:
    explicit Program(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display: a service's, or a server's without a desktop.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // The hub keeps its lists in the user's folders: these runs have folders of their own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        process.start(QStringLiteral(MURMELO_HUB_PROGRAM), arguments);
    }
    ~Program() {
        process.kill();
        process.waitForFinished(10000);
    }
    bool waitForLine(const QString& text) {
        return WaitFor([&] { return QString::fromUtf8(out).contains(text); }, 20000);
    }

    QTemporaryDir home;
    QProcess process;
    QByteArray out;
};

TEST(HubStartupTest, PortOptionStartsAtOnceAndLogsToStandardOutput) {
    EnsureApp(labels::kAppTitle);
    const int port = FreePort();
    Program hub({QStringLiteral("--port"), QString::number(port), QStringLiteral("-platform"),
                 QStringLiteral("offscreen")});
    ASSERT_TRUE(hub.process.waitForStarted(10000));
    ASSERT_TRUE(hub.waitForLine(QStringLiteral("Сервер запущен на порту %1").arg(port)))
        << hub.out.toStdString();
    // Every line goes out, the first one included, as "date, time: text".
    const QStringList lines = QString::fromUtf8(hub.out).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(": Murmelo Server v.0.3a загружен...")))
        << lines.front().toStdString();

    Peer peer(port);
    EXPECT_TRUE(peer.connected());
    EXPECT_TRUE(hub.waitForLine(QStringLiteral("Принимаю клиента с IP: 127.0.0.1")))
        << hub.out.toStdString();
    peer.send("\rNICK:grace\rGET_SERVER_INFO");
    EXPECT_TRUE(peer.waitFor("\rID:__SERVER__\rSERVER_INFO:Version:0.3a"));

    // A nick with a terminal escape in it is refused, and nothing of it comes out on
    // standard output. A flood puts a nick into a log line.
    Peer evil(port);
    evil.send("\rNICK:\x1b[31mevil");
    ASSERT_TRUE(evil.waitFor("NICK_VOID"));
    Peer flooder(port);
    flooder.send("\rNICK:flooder");
    ASSERT_TRUE(peer.waitFor("CONNECT"));
    for (int i = 1; i <= 9; ++i) {
        const QByteArray line = "flood " + QByteArray::number(i);
        flooder.send(line);
        ASSERT_TRUE(peer.waitFor(line)) << i;
    }
    flooder.send("flood 10");
    ASSERT_TRUE(hub.waitForLine(QStringLiteral("(Nick: \"flooder\")"))) << hub.out.toStdString();
    EXPECT_FALSE(hub.out.contains('\x1b'));
    EXPECT_EQ(hub.process.state(), QProcess::Running);
}

// Unattended and without a display the hub is a console program: nothing of a window
// system is loaded, whether Qt's platform is named on the command line or not.
TEST(HubStartupTest, WithoutADisplayTheHubLoadsNoWindowSystem) {
    EnsureApp(labels::kAppTitle);
    for (const QStringList& platform :
         {QStringList{}, QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")}}) {
        SCOPED_TRACE(platform.join(' ').toStdString());
        const int port = FreePort();
        Program hub(QStringList{QStringLiteral("--port"), QString::number(port)} + platform);
        ASSERT_TRUE(hub.waitForLine(QStringLiteral("Сервер запущен на порту %1").arg(port)))
            << hub.out.toStdString();
        const QString pid = QString::number(hub.process.processId());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QString loaded = QString::fromLatin1(maps.readAll());
        EXPECT_TRUE(loaded.contains(QStringLiteral("libQt6Core")));
        for (const char* part : {"libQt6Gui", "libQt6Widgets", "libQt6XcbQpa", "/platforms/"})
            EXPECT_FALSE(loaded.contains(QLatin1String(part))) << part;
        Peer peer(port);
        peer.send("\rNICK:kim\rGET_SERVER_INFO");
        EXPECT_TRUE(peer.waitFor("\rSERVER_INFO:Version:0.3a"));
    }
}

// A service manager stops the hub with SIGTERM: the clients get the farewell before the
// close, and the hub ends normally.
TEST(HubStartupTest, TerminationStopsTheServerInOrder) {
    EnsureApp(labels::kAppTitle);
    const int port = FreePort();
    Program hub({QStringLiteral("--port"), QString::number(port), QStringLiteral("-platform"),
                 QStringLiteral("offscreen")});
    ASSERT_TRUE(hub.process.waitForStarted(10000));
    ASSERT_TRUE(hub.waitForLine(QStringLiteral("Сервер запущен на порту %1").arg(port)));
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
    peer.send("\rNICK:heidi\rGET_SERVER_INFO");
    ASSERT_TRUE(peer.waitFor("SERVER_INFO"));

    hub.process.terminate();
    EXPECT_TRUE(peer.waitFor("\rBYE"));
    EXPECT_TRUE(WaitFor([&] { return hub.process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(hub.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(hub.process.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(hub.out).contains(QStringLiteral("Сервер остановлен")))
        << hub.out.toStdString();
}

TEST(HubStartupTest, AClosedStandardOutputDoesNotEndTheHub) {
    EnsureApp(labels::kAppTitle);
    // Standard output is a pipe whose only reader the test closes, as "| head -2" would.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("log"));
    const int reader = OpenFifoReader(fifo);
    ASSERT_GE(reader, 0);

    const int port = FreePort();
    QProcess hub;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    hub.setProcessEnvironment(env);
    hub.setStandardOutputFile(fifo);
    // As from a shell: the test process ignores SIGPIPE, and the child would inherit that.
    hub.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_DFL); });
    hub.start(QStringLiteral(MURMELO_HUB_PROGRAM),
              {QStringLiteral("--port"), QString::number(port), QStringLiteral("-platform"),
               QStringLiteral("offscreen")});
    ASSERT_TRUE(hub.waitForStarted(10000));
    QByteArray out;
    const bool started = WaitFor([&] {
        char buffer[4096];
        const auto n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, n);
        return QString::fromUtf8(out).contains(QStringLiteral("Сервер запущен"));
    });
    ::close(reader);
    ASSERT_TRUE(started) << out.toStdString();

    // Each of these logs lines into the closed pipe.
    for (const char* nick : {"ivan", "judy"}) {
        Peer peer(port);
        ASSERT_TRUE(peer.connected()) << nick;
        peer.send(QByteArray("\rNICK:") + nick + "\rGET_SERVER_INFO");
        EXPECT_TRUE(peer.waitFor("\rSERVER_INFO:Version:0.3a")) << nick;
    }
    EXPECT_EQ(hub.state(), QProcess::Running);
    hub.kill();
    hub.waitForFinished(10000);
}

} // namespace
} // namespace murmelo::hub::test
