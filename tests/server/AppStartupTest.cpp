// The program itself, started unattended with --port on the offscreen platform.
#include "AppSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace murmelo::hub::test {
namespace {

class Program {
public:
    explicit Program(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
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

    QProcess process;
    QByteArray out;
};

TEST(HubStartupTest, PortOptionStartsAtOnceAndLogsToStandardOutput) {
    EnsureApp();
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

    // A nick may begin with a control character; on standard output it must not come out
    // as a terminal escape. A flood puts the nick into a log line.
    Peer evil(port);
    evil.send("\rNICK:\x1b[31mevil");
    ASSERT_TRUE(peer.waitFor("CONNECT"));
    for (int i = 1; i <= 9; ++i) {
        const QByteArray line = "flood " + QByteArray::number(i);
        evil.send(line);
        ASSERT_TRUE(peer.waitFor(line)) << i;
    }
    evil.send("flood 10");
    ASSERT_TRUE(hub.waitForLine(QStringLiteral("(Nick: \"?[31mevil\")"))) << hub.out.toStdString();
    EXPECT_FALSE(hub.out.contains('\x1b'));
    EXPECT_EQ(hub.process.state(), QProcess::Running);
}

TEST(HubStartupTest, ABadPortLeavesTheConsoleWaiting) {
    EnsureApp();
    Program hub({QStringLiteral("--port"), QStringLiteral("abc"), QStringLiteral("-platform"),
                 QStringLiteral("offscreen")});
    ASSERT_TRUE(hub.process.waitForStarted(10000));
    ASSERT_TRUE(hub.waitForLine(QStringLiteral("загружен...")));
    EXPECT_EQ(hub.process.state(), QProcess::Running);
    EXPECT_FALSE(QString::fromUtf8(hub.out).contains(QStringLiteral("Сервер запущен")));
}

} // namespace
} // namespace murmelo::hub::test
