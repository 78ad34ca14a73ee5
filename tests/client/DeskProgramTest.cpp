// The desk program itself, started as a user's session starts it, in a profile of the
// test's own: asked to end from outside (a signal, the tray's "Выход"), it ends as Esc ends
// it, and chat.ini is written.
#include "BusSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>

namespace {

// Waits until some process has read `path` (opened it and closed it without writing).
class ReadWatch {
public:
    explicit ReadWatch(const QString& path)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch_(fd_ < 0 ? -1
                         : inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                                             IN_CLOSE_NOWRITE)) {}
    ~ReadWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ready() const { return watch_ >= 0; }
    bool waitRead(int boundMs) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, boundMs) == 1;
    }

private:
    int fd_;
    int watch_;
};

// A home of the test's own for one run of the desk: chat.ini holds `chatIni` at first, and
// every folder the desk uses lies in it.
class DeskHome {
public:
    explicit DeskHome(const char* chatIni)
        : ini(home_.filePath(QStringLiteral("Application Data/Murmelo/chat.ini"))) {
        QFile file(ini);
        ok_ = home_.isValid() && QDir().mkpath(QFileInfo(ini).path()) &&
              file.open(QIODevice::WriteOnly) && file.write(chatIni) >= 0;
    }
    bool ok() const { return ok_; }
    // Offscreen, with the profile, data, configuration, cache and runtime folders here.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"USERPROFILE", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), home_.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    std::string saved() const {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    QTemporaryDir home_; // before ini, which lies in it

public:
    const QString ini;

private:
    bool ok_ = false;
};

TEST(DeskProgram, StoppedBySignalItSavesChatIniAsEscDoes) {
    murmelo::testing::EnsureApp();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const DeskHome home("[Global]\r\nPort=1234\r\n");
        ASSERT_TRUE(home.ok());
        const ReadWatch watch(home.ini);
        ASSERT_TRUE(watch.ready());

        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess desk;
        desk.setProcessEnvironment(env);
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.start(QStringLiteral(MURMELO_DESK), {});
        ASSERT_TRUE(desk.waitForStarted(10000));
        // The settings are read as the window is made, after the program has begun to listen
        // for the signal.
        ASSERT_TRUE(watch.waitRead(20000));
        ::kill(static_cast<pid_t>(desk.processId()), signal);
        ASSERT_TRUE(desk.waitForFinished(20000));
        EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(desk.exitCode(), 0);

        const std::string saved = home.saved();
        EXPECT_NE(saved.find("[Global]\r\nPort=1234\r\nIP=192.168.\r\n"), std::string::npos)
            << saved;
        EXPECT_NE(saved.find("\r\nNickColor=16711680\r\n"), std::string::npos) << saved;
    }
}

// "Выход" in the tray's menu, here as soon as the item is there, while the splash still
// shows; HideOnClose=1 would hide a closed window, but "Выход" ends the program.
TEST(DeskProgram, TheTraysQuitEndsItAndSavesChatIni) {
    murmelo::testing::EnsureApp();
    using namespace murmelo::desk::testing;
    ASSERT_FALSE(TestBus::Get().address.isEmpty()) << "dbus-daemon did not start";
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.registered);
    const OwnConnection panel(QStringLiteral("panel"));

    const DeskHome home("[Global]\r\nPort=1234\r\n[Tray]\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(home.ok());
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), TestBus::Get().address);
    QProcess desk;
    desk.setProcessEnvironment(env);
    desk.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    desk.start(QStringLiteral(MURMELO_DESK), {});
    ASSERT_TRUE(desk.waitForStarted(10000));
    ASSERT_TRUE(murmelo::testing::WaitFor([&] { return !watcher.items.empty(); }, 20000));
    const TrayItem item{panel.bus, watcher.items[0].service};
    ASSERT_TRUE(item.click(QString::fromUtf8("Выход")));
    ASSERT_TRUE(desk.waitForFinished(20000));
    EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desk.exitCode(), 0);

    const std::string saved = home.saved();
    EXPECT_NE(saved.find("[Global]\r\nPort=1234\r\nIP=192.168.\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Tray]\r\nHideOnClose=1\r\nEnabled=1\r\n"), std::string::npos) << saved;
}

} // namespace
