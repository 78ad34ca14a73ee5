// The desk program itself, started as a user's session starts it, in a profile of the
// test's own: asked to end from outside, it ends as Esc ends it, and chat.ini is written.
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

TEST(DeskProgram, StoppedBySignalItSavesChatIniAsEscDoes) {
    murmelo::testing::EnsureApp();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString ini = home.filePath(QStringLiteral("Application Data/Murmelo/chat.ini"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ini).path()));
        {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Global]\r\nPort=1234\r\n");
        }
        const ReadWatch watch(ini);
        ASSERT_TRUE(watch.ready());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"USERPROFILE", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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

        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string saved = file.readAll().toStdString();
        EXPECT_NE(saved.find("[Global]\r\nPort=1234\r\nIP=192.168.\r\n"), std::string::npos)
            << saved;
        EXPECT_NE(saved.find("\r\nNickColor=16711680\r\n"), std::string::npos) << saved;
    }
}

} // namespace
