// The hub at the limits of its process: standard output that nobody reads, a burst of
// connects, the open-file limit, a port it cannot listen on, and a long-running log.
#include "AppSupport.h"

#include "HubOperator.h"
#include "MainUnit.h"
#include "StdoutLog.h"
#include "TcpServerSocket.h"
#include "Text.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace murmelo::hub::test {
namespace {

using platform::T;

// The hub program, started unattended on the offscreen platform.
class Program {
public:
    explicit Program(const QStringList& arguments, const std::function<void()>& inChild = {},
                     const QString& stdoutFile = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // State file and control socket of its own, away from the user's and other tests'.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (inChild)
            process.setChildProcessModifier(inChild);
        if (stdoutFile.isEmpty())
            QObject::connect(&process, &QProcess::readyReadStandardOutput,
                             [this] { out += process.readAllStandardOutput(); });
        else
            process.setStandardOutputFile(stdoutFile);
        process.start(QStringLiteral(MURMELO_HUB_PROGRAM),
                      arguments +
                          QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")});
    }
    ~Program() {
        process.kill();
        process.waitForFinished(10000);
    }
    bool waitForLine(const QString& text) {
        return WaitFor([&] { return QString::fromUtf8(out).contains(text); }, 20000);
    }
    QString proc(const char* name) const {
        return QStringLiteral("/proc/%1/%2").arg(process.processId()).arg(QLatin1String(name));
    }

    QTemporaryDir home;
    QProcess process;
    QByteArray out;
};

QStringList portArguments(int port) {
    return {QStringLiteral("--port"), QString::number(port)};
}

// A client that asks for the server information at once and counts as served once the
// answer is in.
std::unique_ptr<Peer> askingPeer(int port, int n) {
    auto peer = std::make_unique<Peer>(port);
    peer->send("\rNICK:p" + QByteArray::number(n) + "\rGET_SERVER_INFO");
    return peer;
}

bool served(const Peer& peer) {
    return peer.received.contains("\rSERVER_INFO:");
}

// A loopback connect on a raw non-blocking socket, so that nothing of this process's event
// loop needs to run for it to complete.
int startConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    murmelo::testing::StartLoopbackConnect(fd, port);
    return fd;
}

bool connectDone(int fd) {
    pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1)
        return false;
    int error = -1;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Ports a start cannot listen on, with the reason the log gives; the last one is held by
// holder, which the caller keeps. Empty when no port could be held.
struct ListenFailure {
    QString port;
    const char* reason;
};
std::vector<ListenFailure> listenFailures(QTcpServer& holder) {
    const int busyPort = FreePort();
    if (!holder.listen(QHostAddress::LocalHost, static_cast<quint16>(busyPort)))
        return {};
    const char* const notAPort = "это не номер порта (1-65535)";
    return {
        {QStringLiteral("abc"), notAPort},
        {QStringLiteral("0"), notAPort},
        {QStringLiteral("65536"), notAPort},
        // Longer than the port box: not cut to five digits and started on.
        {QString::number(FreePort()) + QStringLiteral("0"), notAPort},
        {QString::number(busyPort), "порт занят"},
    };
}

using HubLimitsTest = ConsoleTest;

} // namespace

TEST_F(HubLimitsTest, TheConsoleKeepsTheLast20000Lines) {
    hub->log().Clear();
    for (int i = 1; i <= 20005; ++i)
        hub->Log("line " + std::to_string(i));
    const QStringList texts = LogTexts(*window);
    ASSERT_EQ(texts.size(), 20000);
    EXPECT_EQ(texts.front(), QStringLiteral("line 6"));
    EXPECT_EQ(texts.back(), QStringLiteral("line 20005"));
}

// A hundred desks connect while the hub is busy: the system's queue holds them all, none
// waits for a second try of its connect.
TEST_F(HubLimitsTest, ABurstOfConnectsFindsRoomInTheListenQueue) {
    const int port = FreePort();
    ASSERT_TRUE(window->StartFromCommandLine(QString::number(port)));
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i)
        fds.push_back(startConnect(port));
    // The hub's thread takes none of them meanwhile: the queue alone must hold them.
    std::vector<int> waiting = fds;
    const QDeadlineTimer deadline(10000);
    while (!waiting.empty() && !deadline.hasExpired()) {
        std::erase_if(waiting, connectDone);
        ::usleep(10000);
    }
    EXPECT_EQ(waiting.size(), 0u);
    for (const int fd : fds)
        ::close(fd);
}

TEST_F(HubLimitsTest, ACommandLineStartThatCannotListenSaysWhy) {
    QTcpServer holder;
    const auto cases = listenFailures(holder);
    ASSERT_FALSE(cases.empty());
    for (const ListenFailure& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        EXPECT_FALSE(window->StartFromCommandLine(c.port));
        EXPECT_FALSE(window->ServerSocket->isActive());
        EXPECT_EQ(LogTexts(*window).back(),
                  T("Не удалось запустить сервер на порту %1: %2").arg(c.port, T(c.reason)));
        EXPECT_EQ(window->statusStateField->text(), T("Остановлен"));
    }
}

// Standard output into a pipe nobody reads: once the pipe is full, the hub still admits and
// relays, and the lines that fit wait for the reader.
TEST(HubStdoutTest, AStalledStandardOutputDoesNotStopTheHub) {
    EnsureApp(labels::kAppTitle);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("log"));
    const int reader = OpenFifoReader(fifo);
    ASSERT_GE(reader, 0);
    // The smallest pipe the system makes: a few dozen log lines fill it.
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);

    const int port = FreePort();
    Program hub(portArguments(port), {}, fifo);
    ASSERT_TRUE(hub.process.waitForStarted(10000));
    QByteArray out;
    char buffer[4096];
    const auto readAll = [&] {
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
    };
    ASSERT_TRUE(WaitFor([&] {
        readAll();
        return out.contains(T("Сервер запущен на порту %1").arg(port).toUtf8());
    }));

    // Nobody reads from here on, while each of these logs its lines.
    for (int i = 0; i < 60; ++i) {
        const auto peer = askingPeer(port, i);
        ASSERT_TRUE(peer->waitFor("\rSERVER_INFO:")) << i;
    }
    Peer alice(port);
    Peer bob(port);
    alice.send("\rNICK:alice\rGET_SERVER_INFO");
    ASSERT_TRUE(alice.waitFor("\rSERVER_INFO:"));
    bob.send("\rNICK:bob\rGET_SERVER_INFO");
    ASSERT_TRUE(bob.waitFor("\rSERVER_INFO:"));
    alice.send("still here");
    EXPECT_TRUE(bob.waitFor("still here"));

    // The lines waited for the reader, every one whole.
    const bool drained = WaitFor([&] {
        readAll();
        return out.count(T("Принимаю клиента").toUtf8()) >= 62;
    });
    ::close(reader);
    EXPECT_TRUE(drained) << out.size();
    ASSERT_TRUE(out.endsWith('\n'));
    const QList<QByteArray> lines = out.chopped(1).split('\n');
    EXPECT_TRUE(lines.front().endsWith(T(": Murmelo Server v.0.3a загружен...").toUtf8()));
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.contains(", ") && line.contains(": ")) << line.toStdString();
}

// The writer itself, on a pipe that takes little: lines beyond its bound are dropped whole,
// and once the reader has caught up one line says how many.
TEST(HubStdoutTest, LinesBeyondTheBoundAreDroppedAndCounted) {
    EnsureApp(labels::kAppTitle);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    std::vector<QByteArray> lines;
    for (int i = 0; i < 2000; ++i)
        lines.push_back(QByteArray("line ") + QByteArray::number(i).rightJustified(5, '0') + '\n');
    QByteArray out;
    {
        StdoutLog log(fds[1], 1024,
                      [](qint64 n) { return "dropped " + QByteArray::number(n) + '\n'; });
        // Others that write to the same pipe keep their blocking writes.
        EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
        for (const QByteArray& line : lines)
            log.append(line);
        EXPECT_LE(log.pendingBytes(), 1024);
        EXPECT_GT(log.droppedLines(), 0);

        ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        char buffer[1024];
        const auto readAll = [&] {
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                out.append(buffer, n);
        };
        ASSERT_TRUE(WaitFor([&] {
            readAll();
            return out.contains("dropped");
        }));
        log.append("after\n");
        ASSERT_TRUE(WaitFor([&] {
            readAll();
            return out.endsWith("after\n");
        }));
    }
    ::close(fds[0]);
    ::close(fds[1]);

    // The first lines in order, whole; then the count of all the others.
    QList<QByteArray> got = out.split('\n');
    ASSERT_GE(got.size(), 3);
    got.removeLast();
    EXPECT_EQ(got.takeLast(), "after");
    const QByteArray notice = got.takeLast();
    ASSERT_TRUE(notice.startsWith("dropped ")) << notice.toStdString();
    ASSERT_GT(got.size(), 0);
    for (int i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i] + '\n', lines[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(notice, "dropped " + QByteArray::number(2000 - got.size()));
}

TEST(HubProcessTest, AStartThatCannotListenEndsTheProgramWithAReason) {
    EnsureApp(labels::kAppTitle);
    QTcpServer holder;
    const auto cases = listenFailures(holder);
    ASSERT_FALSE(cases.empty());
    for (const ListenFailure& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        Program hub({QStringLiteral("--port"), c.port});
        ASSERT_TRUE(hub.process.waitForStarted(10000));
        ASSERT_TRUE(WaitFor([&] { return hub.process.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(hub.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(hub.process.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(hub.out).contains(
            T("Не удалось запустить сервер на порту %1: %2").arg(c.port, T(c.reason))))
            << hub.out.toStdString();
    }
}

TEST(HubProcessTest, TheOpenFileLimitIsRaisedToTheHardLimit) {
    EnsureApp(labels::kAppTitle);
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_max, 256u);
    const int port = FreePort();
    Program hub(portArguments(port), [] {
        rlimit low = {};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(hub.waitForLine(T("Сервер запущен на порту %1").arg(port)));
    QFile limits(hub.proc("limits"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    const QRegularExpression line(QStringLiteral("Max open files\\s+(\\d+)\\s+(\\d+)"));
    const auto match = line.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    EXPECT_EQ(match.captured(1).toULongLong(), limit.rlim_max);
    EXPECT_EQ(match.captured(2).toULongLong(), limit.rlim_max);
}

// With fewer descriptors than clients, the hub serves whom it can, keeps the others waiting
// in the system's queue, and takes them once descriptors are free again.
TEST(HubProcessTest, AtTheOpenFileLimitTheHubWaitsAndRecovers) {
    EnsureApp(labels::kAppTitle);
    constexpr rlim_t kLimit = 56;
    // About 27 fit at first (fewer when the system is busy); those left waiting and one
    // more must fit beside the descriptors the hub keeps in reserve once the first have
    // gone: with 48, a busy run left 24 waiting, and the late one found no room.
    constexpr int kClients = 40;
    const int port = FreePort();
    Program hub(portArguments(port), [] {
        const rlimit low = {kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(hub.waitForLine(T("Сервер запущен на порту %1").arg(port)));

    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kClients; ++i)
        peers.push_back(askingPeer(port, i));
    const auto servedCount = [&] {
        return static_cast<int>(
            std::count_if(peers.begin(), peers.end(), [](const auto& p) { return served(*p); }));
    };
    // What the listener has not taken yet, as the system reports its queue.
    const auto queued = [&] {
        QProcess ss;
        ss.start(QStringLiteral("ss"),
                 {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)});
        ss.waitForFinished(10000);
        const QStringList fields =
            QString::fromLatin1(ss.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        return fields.size() > 1 ? fields[1].toInt() : -1;
    };
    // Settled at the limit: every client is either served or waits in the queue.
    int settledPolls = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const int n = servedCount();
            const int q = queued();
            settledPolls = (n > 0 && q > 0 && n + q == kClients) ? settledPolls + 1 : 0;
            return settledPolls >= 5;
        },
        30000))
        << servedCount() << " served, " << queued() << " queued";
    EXPECT_EQ(hub.process.state(), QProcess::Running);

    std::erase_if(peers, [](const auto& p) { return served(*p); });
    EXPECT_TRUE(WaitFor([&] { return servedCount() == static_cast<int>(peers.size()); }, 30000))
        << servedCount() << " of " << peers.size();
    const auto late = askingPeer(port, kClients);
    EXPECT_TRUE(late->waitFor("\rSERVER_INFO:", 30000));
    EXPECT_EQ(hub.process.state(), QProcess::Running);
}

} // namespace murmelo::hub::test
