// The hub run as a service: its state file across restarts, and "murmelo_hub ctl" against
// the running program over its control socket, checked with TCP clients on loopback.
#include "AppSupport.h"

#include "AccessLists.h"
#include "BanUnit.h"
#include "ControlServer.h"
#include "HubOperator.h"
#include "HubState.h"
#include "MainUnit.h"
#include "Text.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace murmelo::hub::test {
namespace {

using platform::T;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A client on loopback from a source address of its own, so that a ban of one client
// leaves the others alone.
class Client {
public:
    Client(int port, const char* source) {
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { received += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        socket_.bind(QHostAddress(QString::fromLatin1(source)));
        socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    bool waitFor(const QByteArray& bytes, int boundMs = 10000) {
        return WaitFor([&] { return received.contains(bytes); }, boundMs);
    }
    bool waitClosed(int boundMs = 10000) {
        return WaitFor([&] { return closed_; }, boundMs);
    }
    void send(const QByteArray& bytes) {
        WaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; });
        socket_.write(bytes);
        socket_.flush();
    }
    // Registered once the hub answers its information request.
    bool registerAs(const QByteArray& nick) {
        send("\rNICK:" + nick + "\rGET_SERVER_INFO");
        return waitFor("SERVER_INFO");
    }
    // Refused by the access test: the one error batch, then the close.
    bool refused() { return waitFor("\rID:__SERVER__\rERROR:ERR_BANNED") && waitClosed(); }
    // Admitted: it registers and is answered.
    bool admitted() {
        static int guests = 0;
        return registerAs("guest" + QByteArray::number(++guests)) && !closed_;
    }
    bool isClosed() const { return closed_; }

    QByteArray received;

private:
    QTcpSocket socket_;
    bool closed_ = false;
};

struct CtlResult {
    int code = -1;
    QString out;
    QString err;
};

// One user's set of folders: the runtime folder of the control sockets and the
// configuration folder of the default state file.
class HubOps : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp(labels::kAppTitle);
        ASSERT_TRUE(root.isValid());
        runtime = root.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        statePath = root.filePath(QStringLiteral("state/hub.ini"));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Neither program may need a display; the hub is told its platform on its command line.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        return env;
    }

    // The hub program where nobody can run it: the clone may lie in a folder only its owner
    // may enter (CI runners make such a one), so the program goes into the test's own
    // folder, open to all. The reason when nobody cannot reach even that.
    std::optional<std::string> shareProgram() {
        const QString bin = root.filePath(QStringLiteral("bin"));
        shared_ = QDir(bin).filePath(QStringLiteral("murmelo_hub"));
        if (!QDir().mkpath(bin) || !QFile::copy(QStringLiteral(MURMELO_HUB_PROGRAM), shared_))
            return "cannot copy the program into " + bin.toStdString();
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadOther | QFile::ExeOther;
        for (const QString& path : {shared_, bin, root.path()})
            QFile::setPermissions(path, open);
        for (QDir dir(root.path()); dir.cdUp();) {
            struct stat st = {};
            if (::stat(QFile::encodeName(dir.path()).constData(), &st) != 0 ||
                (st.st_mode & S_IXOTH) == 0)
                return "nobody may not enter " + dir.path().toStdString() +
                       ", above the test's own folder";
            if (dir.isRoot())
                break;
        }
        return std::nullopt;
    }
    QString program(bool nobody) const {
        return nobody ? shared_ : QStringLiteral(MURMELO_HUB_PROGRAM);
    }

    // A program run as nobody instead of the test's own user.
    static void asNobody(QProcess& process) {
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
    }

    struct Hub {
        QProcess process;
        QByteArray out;
        int port = 0;
        bool waitForLine(const QString& text, int boundMs = 20000) {
            return WaitFor([&] { return QString::fromUtf8(out).contains(text); }, boundMs);
        }
        QString log() const { return QString::fromUtf8(out); }
        ~Hub() {
            // Killed: a test that wants the orderly stop asks for it.
            process.kill();
            process.waitForFinished(10000);
        }
    };

    // The hub as its user unit starts it: no display, no platform named. `inChild` runs in
    // the hub's process before the program does.
    std::unique_ptr<Hub> startHub(int port = 0, const QString& state = {}, bool nobody = false,
                                  const std::function<void()>& inChild = {},
                                  const QStringList& more = {}) {
        auto hub = std::make_unique<Hub>();
        hub->port = port ? port : FreePort();
        hub->process.setProcessEnvironment(environment());
        if (nobody)
            asNobody(hub->process);
        else if (inChild)
            hub->process.setChildProcessModifier(inChild);
        Hub* h = hub.get();
        QObject::connect(&hub->process, &QProcess::readyReadStandardOutput,
                         [h] { h->out += h->process.readAllStandardOutput(); });
        hub->process.start(program(nobody),
                           QStringList{QStringLiteral("--port"), QString::number(hub->port),
                                       QStringLiteral("--state"),
                                       state.isEmpty() ? statePath : state} +
                               more);
        EXPECT_TRUE(hub->waitForLine(T("Сервер запущен на порту %1").arg(hub->port)))
            << hub->log().toStdString();
        return hub;
    }

    CtlResult ctl(const QStringList& words, bool nobody = false) const {
        QProcess process;
        QProcessEnvironment env = environment();
        // English for Qt, as a system set so would have it.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("LANGUAGE"));
        process.setProcessEnvironment(env);
        if (nobody)
            asNobody(process);
        process.start(program(nobody), QStringList{QStringLiteral("ctl")} + words);
        CtlResult r;
        // Run with the event loop turning: the hub's clients in this process keep reading.
        if (!process.waitForStarted(10000) ||
            !WaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000))
            return r;
        r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = QString::fromUtf8(process.readAllStandardOutput());
        r.err = QString::fromUtf8(process.readAllStandardError());
        return r;
    }
    CtlResult ctl(const Hub& hub, QStringList words) const {
        return ctl(QStringList{QStringLiteral("--port"), QString::number(hub.port)} + words);
    }

    QByteArray stateBytes() const {
        QFile f(statePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeState(const QByteArray& bytes) const {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(statePath).absolutePath()));
        QFile f(statePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir root;
    QString runtime;
    QString statePath;
    QString shared_;
};

// Sends the request to a local socket from a process of nobody's and gives the answer, read
// until the other end closes. The child does nothing but system calls.
QByteArray askAsNobody(const QString& path, const QByteArray& request) {
    const QByteArray name = QFile::encodeName(path);
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(),
                    std::min(sizeof address.sun_path - 1, static_cast<std::size_t>(name.size())));
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0 ||
            ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        if (::write(s, request.constData(), static_cast<std::size_t>(request.size())) < 0)
            ::_exit(1);
        char buffer[512];
        for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
            if (::write(fds[1], buffer, static_cast<std::size_t>(n)) != n)
                ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    // The hub answers from this process's event loop: it turns while the child waits.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    WaitFor([&] {
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            answer.append(buffer, n);
        return n == 0;
    });
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

bool isOneLine(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) && text.count(QLatin1Char('\n')) == 1 &&
           text.size() > 1;
}

TEST_F(HubOps, WithoutAHubBadInputAndNoHubAreToldApart) {
    // Bad input is refused before any hub is looked for, in one line on the error output.
    const std::vector<QStringList> bad{
        {QStringLiteral("bogus")},
        {},
        {QStringLiteral("unban"), QStringLiteral("10.0.0.256")},
        {QStringLiteral("unban"), QStringLiteral("10.0.0")},
        {QStringLiteral("allow"), QStringLiteral("add"), QStringLiteral("host.lan")},
        {QStringLiteral("allow"), QStringLiteral("drop"), QStringLiteral("10.0.0.1")},
        {QStringLiteral("restrict"), QStringLiteral("maybe")},
        {QStringLiteral("antiflood")},
        {QStringLiteral("log"), QStringLiteral("0")},
        {QStringLiteral("status"), QStringLiteral("extra")},
        {QStringLiteral("--port"), QStringLiteral("70000"), QStringLiteral("status")},
        {QStringLiteral("--colour"), QStringLiteral("status")},
    };
    for (const QStringList& words : bad) {
        const CtlResult r = ctl(words);
        EXPECT_EQ(r.code, 1) << words.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << words.join(' ').toStdString();
        EXPECT_TRUE(isOneLine(r.err))
            << words.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    EXPECT_TRUE(ctl({QStringLiteral("bogus")}).err.contains(QStringLiteral("bogus")));
    // The parser's complaints are Russian as well, on a system set to English.
    EXPECT_EQ(ctl({QStringLiteral("--colour"), QStringLiteral("status")}).err,
              T("Неизвестный параметр «colour».\n"));
    EXPECT_EQ(ctl({QStringLiteral("--port")}).err, T("Отсутствует значение после «--port».\n"));

    // Good input with no hub: exit 2, whether the port is named or not, and also when a
    // hub that was killed left its socket behind.
    for (const QStringList& words :
         {QStringList{QStringLiteral("status")},
          QStringList{QStringLiteral("--port"), QStringLiteral("3242"), QStringLiteral("users")}}) {
        const CtlResult r = ctl(words);
        EXPECT_EQ(r.code, 2) << words.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(isOneLine(r.err)) << r.err.toStdString();
    }
    auto hub = startHub();
    hub->process.kill();
    hub->process.waitForFinished(10000);
    EXPECT_TRUE(
        QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("murmelo/hub-%1").arg(hub->port))));
    EXPECT_EQ(ctl({QStringLiteral("status")}).code, 2);
}

TEST_F(HubOps, UsersAndTheLogSayWhichClientsAreFramed) {
    auto hub = startHub();
    Client alice(hub->port, "127.0.0.2");
    ASSERT_TRUE(alice.registerAs("alice"));
    Client cat(hub->port, "127.0.0.4");
    cat.send("\rNICK:cat\rFRAMED:1\rGET_SERVER_INFO");
    ASSERT_TRUE(cat.waitFor("SERVER_INFO"));
    EXPECT_TRUE(cat.received.startsWith("\rID:__SERVER__\rFRAMED:1\n"));
    EXPECT_TRUE(hub->waitForLine(T("Построчный обмен с клиентом с IP: 127.0.0.4 (Nick: \"cat\")")));
    const CtlResult users = ctl(*hub, {QStringLiteral("users")});
    EXPECT_EQ(users.code, 0);
    EXPECT_EQ(users.out, T("alice\t127.0.0.2\ncat\t127.0.0.4\tпострочно\n"));
}

TEST_F(HubOps, BansByNickAndByAddressDisconnectAndRefuse) {
    auto hub = startHub();
    Client alice(hub->port, "127.0.0.2");
    ASSERT_TRUE(alice.registerAs("alice"));
    Client bob(hub->port, "127.0.0.3");
    ASSERT_TRUE(bob.registerAs("bob"));
    Client silent(hub->port, "127.0.0.3"); // connected, never registered
    ASSERT_TRUE(hub->waitForLine(QStringLiteral("IP: 127.0.0.3"), 10000));

    const CtlResult users = ctl(*hub, {QStringLiteral("users")});
    EXPECT_EQ(users.code, 0);
    EXPECT_EQ(users.out, QStringLiteral("alice\t127.0.0.2\nbob\t127.0.0.3\n"));
    EXPECT_TRUE(users.err.isEmpty());
    const CtlResult status = ctl(*hub, {QStringLiteral("status")});
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.out, T("Состояние: Соединение\nПорт: %1\nЧисло клиентов: 3\n"
                            "Веб-чат: выкл\nЗапрет подключений: выкл\nАнти-флуд: вкл\n")
                              .arg(hub->port));

    // As the console's ban button: its log line, then the departure.
    const CtlResult byNick = ctl(*hub, {QStringLiteral("ban"), QStringLiteral("alice")});
    EXPECT_EQ(byNick.code, 0) << byNick.err.toStdString();
    EXPECT_TRUE(isOneLine(byNick.out));
    EXPECT_TRUE(alice.waitClosed());
    const QString log = hub->log();
    const auto banLine = log.indexOf(T("Забанен клиент с IP 127.0.0.2(Nick: \"alice\")"));
    EXPECT_GE(banLine, 0) << log.toStdString();
    EXPECT_GT(log.indexOf(T("Отключается клиент с IP: 127.0.0.2")), banLine);
    EXPECT_TRUE(Client(hub->port, "127.0.0.2").refused());
    EXPECT_FALSE(bob.isClosed());

    const CtlResult nobody = ctl(*hub, {QStringLiteral("ban"), QStringLiteral("Bob")});
    EXPECT_EQ(nobody.code, 1);
    EXPECT_TRUE(nobody.out.isEmpty());
    EXPECT_EQ(nobody.err, T("Нет клиента с ником Bob\n"));
    // Four numbers, one of them too large: neither an address nor anybody's nick.
    const CtlResult neither = ctl(*hub, {QStringLiteral("ban"), QStringLiteral("127.0.0.256")});
    EXPECT_EQ(neither.code, 1);
    EXPECT_EQ(neither.err, T("127.0.0.256: не IP-адрес (четыре числа от 0 до 255 через точку) и не "
                             "ник подключённого клиента\n"));

    // An address: every connection from it, registered or not.
    const CtlResult byAddress = ctl(*hub, {QStringLiteral("ban"), QStringLiteral("127.0.0.3")});
    EXPECT_EQ(byAddress.code, 0);
    EXPECT_TRUE(bob.waitClosed());
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(hub->waitForLine(T("Забанен клиент с IP 127.0.0.3(Nick: \"bob\")")));
    EXPECT_TRUE(Client(hub->port, "127.0.0.3").refused());
    EXPECT_EQ(ctl(*hub, {QStringLiteral("users")}).out, QString());

    // The lists in the file, in the order of the bans.
    EXPECT_TRUE(stateBytes().contains("[BanList]\r\n1=127.0.0.2\r\n2=127.0.0.3\r\n"))
        << stateBytes().toStdString();

    EXPECT_EQ(ctl(*hub, {QStringLiteral("unban"), QStringLiteral("127.0.0.2")}).code, 0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.2").admitted());
    const CtlResult again = ctl(*hub, {QStringLiteral("unban"), QStringLiteral("127.0.0.2")});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(isOneLine(again.err));
    EXPECT_TRUE(Client(hub->port, "127.0.0.3").refused());

    const CtlResult log2 = ctl(*hub, {QStringLiteral("log"), QStringLiteral("2")});
    EXPECT_EQ(log2.code, 0);
    EXPECT_EQ(log2.out.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(WaitFor([&] { return hub->log().endsWith(log2.out); })) << log2.out.toStdString();
}

TEST_F(HubOps, TheSwitchesActOnTheNextConnection) {
    auto hub = startHub();
    EXPECT_EQ(ctl(*hub, {QStringLiteral("restrict"), QStringLiteral("on")}).code, 0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.4").refused());
    EXPECT_EQ(
        ctl(*hub, {QStringLiteral("allow"), QStringLiteral("add"), QStringLiteral("127.0.0.4")})
            .code,
        0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.4").admitted());
    EXPECT_TRUE(Client(hub->port, "127.0.0.5").refused());
    EXPECT_EQ(
        ctl(*hub, {QStringLiteral("allow"), QStringLiteral("remove"), QStringLiteral("127.0.0.4")})
            .code,
        0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.4").refused());
    EXPECT_EQ(ctl(*hub, {QStringLiteral("restrict"), QStringLiteral("off")}).code, 0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.5").admitted());

    // Twelve lines in a row from one client: banned only while the flood guard is on.
    Client watcher(hub->port, "127.0.0.6");
    ASSERT_TRUE(watcher.registerAs("watcher"));
    Client talker(hub->port, "127.0.0.7");
    ASSERT_TRUE(talker.registerAs("talker"));
    const auto talk = [&](const char* round) {
        for (int i = 1; i <= 12 && !talker.isClosed(); ++i) {
            const QByteArray line = QByteArray(round) + ' ' + QByteArray::number(i);
            talker.send(line);
            WaitFor([&] { return watcher.received.contains(line) || talker.isClosed(); });
        }
    };
    EXPECT_EQ(ctl(*hub, {QStringLiteral("antiflood"), QStringLiteral("off")}).out,
              T("Анти-флуд: выкл\n"));
    talk("calm");
    EXPECT_TRUE(watcher.received.contains("calm 12"));
    EXPECT_FALSE(talker.isClosed());
    EXPECT_EQ(ctl(*hub, {QStringLiteral("antiflood"), QStringLiteral("on")}).code, 0);
    talk("flood");
    EXPECT_TRUE(talker.waitClosed());
    EXPECT_TRUE(Client(hub->port, "127.0.0.7").refused());
}

TEST_F(HubOps, ARestartRestoresTheListsAndTheSwitches) {
    // A hub that changes nothing writes nothing, not even the folder.
    auto first = startHub();
    EXPECT_EQ(ctl(*first, {QStringLiteral("status")}).code, 0);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(statePath).absolutePath()));

    for (const QStringList& words : std::vector<QStringList>{
             {QStringLiteral("ban"), QStringLiteral("127.0.0.9")},
             {QStringLiteral("ban"), QStringLiteral("127.0.0.8")},
             {QStringLiteral("allow"), QStringLiteral("add"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("allow"), QStringLiteral("add"), QStringLiteral("127.0.0.10")},
             {QStringLiteral("restrict"), QStringLiteral("on")},
             {QStringLiteral("antiflood"), QStringLiteral("off")}})
        ASSERT_EQ(ctl(*first, words).code, 0) << words.join(' ').toStdString();
    const QByteArray expected = "[Switches]\r\nRejectConn=1\r\nAntiFlood=0\r\n"
                                "\r\n[BanList]\r\n1=127.0.0.9\r\n2=127.0.0.8\r\n"
                                "\r\n[AllowList]\r\n1=127.0.0.1\r\n2=127.0.0.10\r\n";
    EXPECT_EQ(stateBytes(), expected);

    // Killed outright, its socket left behind; the next hub on the same port takes over.
    const int port = first->port;
    first.reset();
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(statePath).constData(), &before), 0);

    auto second = startHub(port);
    const CtlResult status = ctl({QStringLiteral("status")});
    EXPECT_EQ(status.code, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.contains(T("Запрет подключений: вкл\nАнти-флуд: выкл\n")))
        << status.out.toStdString();
    EXPECT_TRUE(Client(port, "127.0.0.10").admitted());
    EXPECT_TRUE(Client(port, "127.0.0.9").refused());
    EXPECT_TRUE(Client(port, "127.0.0.11").refused());
    // Read, and left alone: the same file, not a rewritten copy.
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(statePath).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(stateBytes(), expected);
}

TEST_F(HubOps, ABadStateFileGivesWhatCouldBeReadAndStaysUntilAChange) {
    const QByteArray bad = "stray line before any section\r\n" // 1
                           "[Switches]\r\n"                    // 2
                           "RejectConn=maybe\r\n"              // 3
                           "AntiFlood=0\r\n"                   // 4
                           "[BanList]\r\n"                     // 5
                           "1=127.0.0.12\r\n"                  // 6
                           "2=not an address\r\n"              // 7
                           "3=127.0.0.300\r\n"                 // 8
                           "\x01\xff\xfe binary\r\n"           // 9
                           "4=127.000.0.13\r\n"                // 10
                           "[Unknown]\r\n"                     // 11
                           "x=y\r\n"                           // 12
                           "[BanList]\r\n"                     // 13
                           "1=127.0.0.14\r\n";                 // 14
    writeState(bad);
    auto hub = startHub();
    EXPECT_TRUE(hub->log().contains(T("Файл состояния %1: пропущены строки 1, 3, 7, 8, 9, 11, "
                                      "12, 13, 14")
                                        .arg(statePath)))
        << hub->log().toStdString();
    EXPECT_TRUE(Client(hub->port, "127.0.0.12").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.13").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.14").admitted());
    const CtlResult status = ctl(*hub, {QStringLiteral("status")});
    EXPECT_TRUE(status.out.contains(T("Запрет подключений: выкл\nАнти-флуд: выкл\n")))
        << status.out.toStdString();
    EXPECT_EQ(stateBytes(), bad);

    // The first change writes the hub's own lines; every other line stays where it stood.
    // The hub's entries take numbers the kept lines do not use, and a new one follows them.
    ASSERT_EQ(ctl(*hub, {QStringLiteral("unban"), QStringLiteral("127.0.0.12")}).code, 0);
    ASSERT_EQ(ctl(*hub, {QStringLiteral("ban"), QStringLiteral("127.0.0.15")}).code, 0);
    EXPECT_EQ(stateBytes(), QByteArray("stray line before any section\r\n"
                                       "[Switches]\r\n"
                                       "RejectConn=0\r\n"
                                       "AntiFlood=0\r\n"
                                       "[BanList]\r\n"
                                       "1=127.0.0.13\r\n"
                                       "4=127.0.0.15\r\n"
                                       "2=not an address\r\n"
                                       "3=127.0.0.300\r\n"
                                       "\x01\xff\xfe binary\r\n"
                                       "[Unknown]\r\n"
                                       "x=y\r\n"
                                       "[BanList]\r\n"
                                       "1=127.0.0.14\r\n"
                                       "\r\n[AllowList]\r\n"))
        << stateBytes().toStdString();
    // Read back, it gives the same lists, and names the same lines it cannot use.
    hub.reset();
    hub = startHub();
    EXPECT_TRUE(hub->log().contains(T("Файл состояния %1: пропущены строки 1, 8, 9, 10, 11, 12, "
                                      "13, 14")
                                        .arg(statePath)))
        << hub->log().toStdString();
    EXPECT_TRUE(Client(hub->port, "127.0.0.15").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.12").admitted());
}

TEST_F(HubOps, TheStateFileSetsTheConnectionsPerAddress) {
    writeState("[Limits]\r\nPerAddress=2\r\n");
    auto hub = startHub();
    Client first(hub->port, "127.0.0.20");
    Client second(hub->port, "127.0.0.20");
    ASSERT_TRUE(first.registerAs("one"));
    ASSERT_TRUE(second.registerAs("two"));
    Client third(hub->port, "127.0.0.20");
    EXPECT_TRUE(third.waitFor("\rID:__SERVER__\rERROR:ERR_CLIENT_LIMIT_EXCEED"));
    EXPECT_TRUE(third.waitClosed());
    EXPECT_TRUE(Client(hub->port, "127.0.0.21").admitted()) << "another address has its own";
}

// What answers on a port: the page's status line, or nothing when nobody listens there.
QByteArray pageStatus(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!WaitFor([&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        }) ||
        socket.state() != QAbstractSocket::ConnectedState)
        return {};
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray answer;
    WaitFor([&] {
        answer += socket.readAll();
        return answer.contains("\r\n");
    });
    return answer.left(answer.indexOf("\r\n"));
}

TEST_F(HubOps, TheWebDeskListensWhereTheFileOrTheCommandLineSays) {
    const int filePort = FreePort();
    const int linePort = FreePort();
    writeState("; the operator's\r\n[Web]\r\nPort=" + QByteArray::number(filePort) +
               "\r\nTheme=dark\r\n");
    {
        auto hub = startHub();
        EXPECT_TRUE(hub->waitForLine(T("Веб-чат запущен на порту %1: http://").arg(filePort)))
            << hub->log().toStdString();
        EXPECT_EQ(pageStatus(filePort), "HTTP/1.1 200 OK");
        EXPECT_TRUE(ctl(*hub, {QStringLiteral("status")})
                        .out.contains(T("\nВеб-чат: порт %1\n").arg(filePort)));
        // A change of the lists keeps the section and the operator's lines.
        EXPECT_EQ(ctl(*hub, {QStringLiteral("antiflood"), QStringLiteral("off")}).code, 0);
        EXPECT_TRUE(stateBytes().startsWith("; the operator's\r\n[Web]\r\nPort=" +
                                            QByteArray::number(filePort) + "\r\nTheme=dark\r\n"))
            << stateBytes().toStdString();
        // The stop closes it with the server.
        EXPECT_EQ(ctl(*hub, {QStringLiteral("stop")}).code, 0);
        EXPECT_EQ(pageStatus(filePort), QByteArray());
    }
    {
        // The command line wins over the file.
        auto hub = startHub(0, {}, false, {}, {QStringLiteral("--web"), QString::number(linePort)});
        EXPECT_TRUE(hub->waitForLine(T("Веб-чат запущен на порту %1").arg(linePort)));
        EXPECT_EQ(pageStatus(linePort), "HTTP/1.1 200 OK");
        EXPECT_EQ(pageStatus(filePort), QByteArray());
    }
    {
        auto hub = startHub(0, {}, false, {}, {QStringLiteral("--web"), QStringLiteral("0")});
        EXPECT_TRUE(ctl(*hub, {QStringLiteral("status")}).out.contains(T("\nВеб-чат: выкл\n")));
        EXPECT_EQ(pageStatus(filePort), QByteArray());
        EXPECT_FALSE(hub->log().contains(T("Веб-чат")));
    }
    {
        // A port that is taken: said in the log, and the chat runs on without the page.
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4));
        auto hub = startHub(0, {}, false, {},
                            {QStringLiteral("--web"), QString::number(taken.serverPort())});
        EXPECT_TRUE(hub->waitForLine(
            T("Не удалось запустить веб-чат на порту %1: порт занят").arg(taken.serverPort())))
            << hub->log().toStdString();
        EXPECT_TRUE(ctl(*hub, {QStringLiteral("status")})
                        .out.contains(T("\nВеб-чат: порт %1 не открыт\n").arg(taken.serverPort())));
        EXPECT_TRUE(Client(hub->port, "127.0.0.30").admitted());
    }
    // No port at all: the program says so and ends before it starts.
    QProcess bad;
    bad.setProcessEnvironment(environment());
    bad.start(program(false),
              {QStringLiteral("--port"), QString::number(FreePort()), QStringLiteral("--state"),
               statePath, QStringLiteral("--web"), QStringLiteral("80000")});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(bad.readAllStandardError()),
              T("Неверный порт веб-чата: 80000 (0 — выключен, или 1-65535)\n"));
}

TEST_F(HubOps, AnUnreadableStateFileIsSaidAndLeftAlone) {
    // A folder where the file should be: it can be neither read nor replaced.
    ASSERT_TRUE(QDir().mkpath(statePath));
    auto hub = startHub();
    EXPECT_TRUE(hub->log().contains(T("Не удалось прочитать файл состояния %1").arg(statePath)))
        << hub->log().toStdString();
    EXPECT_TRUE(Client(hub->port, "127.0.0.15").admitted());
    EXPECT_EQ(ctl(*hub, {QStringLiteral("ban"), QStringLiteral("127.0.0.15")}).code, 0);
    EXPECT_TRUE(Client(hub->port, "127.0.0.15").refused());
    EXPECT_TRUE(QFileInfo(statePath).isDir());
}

TEST_F(HubOps, AReadOnlyStateFileKeepsChangesInMemory) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the hub as another user than the file's owner";
    if (const auto why = shareProgram())
        GTEST_SKIP() << *why;
    // The file and its folder belong to root; the hub runs as nobody, who can read them only.
    writeState("[BanList]\r\n1=127.0.0.16\r\n");
    for (const QString& folder : {root.path(), QFileInfo(statePath).absolutePath()})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kNobody, kNogroup), 0);
    const QByteArray before = stateBytes();

    auto hub = startHub(0, {}, true);
    EXPECT_TRUE(Client(hub->port, "127.0.0.16").refused());
    const auto ctlAsNobody = [&](QStringList words) {
        return ctl(QStringList{QStringLiteral("--port"), QString::number(hub->port)} + words, true);
    };
    // Each command is done, and says on its error output that its change was not saved.
    for (const QStringList& words : std::vector<QStringList>{
             {QStringLiteral("ban"), QStringLiteral("127.0.0.17")},
             {QStringLiteral("restrict"), QStringLiteral("on")},
             {QStringLiteral("allow"), QStringLiteral("add"), QStringLiteral("127.0.0.18")}}) {
        const CtlResult r = ctlAsNobody(words);
        EXPECT_EQ(r.code, 0) << words.join(' ').toStdString();
        EXPECT_TRUE(isOneLine(r.out));
        EXPECT_EQ(r.err, T("Изменение не записано в файл состояния %1 (нет прав на запись); оно "
                           "действует до выхода хаба\n")
                             .arg(statePath))
            << r.err.toStdString();
    }
    // Each change holds; the log says so once.
    EXPECT_TRUE(Client(hub->port, "127.0.0.17").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.19").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.18").admitted());
    EXPECT_EQ(hub->log().count(T("Не удалось записать файл состояния %1").arg(statePath)), 1)
        << hub->log().toStdString();
    EXPECT_EQ(stateBytes(), before);
}

TEST_F(HubOps, AnotherUserCannotReachTheControlSocket) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a command as another user";
    if (const auto why = shareProgram())
        GTEST_SKIP() << *why;
    // Every folder up to the runtime folder open to all, and the hub's own folder there
    // before it starts, too open: the hub makes it its user's alone.
    const QString folder = QDir(runtime).filePath(QStringLiteral("murmelo"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    for (const QString& f : {root.path(), runtime, folder})
        QFile::setPermissions(f, open);
    auto hub = startHub();
    const QString socket = QDir(folder).filePath(QStringLiteral("hub-%1").arg(hub->port));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Another user's command sends nothing into a folder that is not its user's: it is
    // refused there, whether the folder or the socket lets it in or not.
    const QStringList status{QStringLiteral("--port"), QString::number(hub->port),
                             QStringLiteral("status")};
    const QString notYours =
        T("Каталог %1 не принадлежит вам: команды туда не отправляются\n").arg(folder);
    for (const char* opened : {"nothing", "the folder", "the socket too"}) {
        SCOPED_TRACE(opened);
        if (std::string_view(opened) == "the folder") {
            QFile::setPermissions(folder, open);
        } else if (std::string_view(opened) == "the socket too") {
            ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0777), 0);
        }
        const CtlResult r = ctl(status, true);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, notYours);
    }
    // A process of another user that reaches the socket anyway is refused by the hub.
    EXPECT_EQ(QString::fromUtf8(askAsNobody(socket, "[\"ban\",\"127.0.0.30\"]\n")),
              T("{\"code\":1,\"text\":\"Хаб принимает команды только от своего "
                "пользователя\"}\n"));
    EXPECT_TRUE(hub->waitForLine(
        T("Управляющий сокет: отказано процессу пользователя с UID %1").arg(kNobody)))
        << hub->log().toStdString();
    EXPECT_TRUE(Client(hub->port, "127.0.0.30").admitted()) << "nothing was banned";
    // The hub's own user is let in, the folder open or not.
    const CtlResult own = ctl(status);
    EXPECT_EQ(own.code, 0) << own.err.toStdString();
    EXPECT_TRUE(own.out.contains(T("Порт: %1\n").arg(hub->port))) << own.out.toStdString();
}

// A disk that takes no more: the change holds in memory, the file keeps what it had, the
// log says why, and the command says so beside its answer.
TEST_F(HubOps, AWriteThatFailsKeepsTheStateFileAndSaysSo) {
    const QByteArray before = "[BanList]\r\n1=127.0.0.40\r\n2=127.0.0.41\r\n";
    writeState(before);
    // Files of the hub may not grow past the old one's size: every new one is larger.
    const rlim_t limit = static_cast<rlim_t>(before.size());
    auto hub = startHub(0, {}, false, [limit] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit low = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &low);
    });
    const QString reason = T("превышен предел размера файла");
    for (const char* address : {"127.0.0.42", "127.0.0.43"}) {
        const CtlResult r = ctl(*hub, {QStringLiteral("ban"), QString::fromLatin1(address)});
        EXPECT_EQ(r.code, 0) << address;
        EXPECT_TRUE(isOneLine(r.out)) << address;
        EXPECT_EQ(r.err, T("Изменение не записано в файл состояния %1 (%2); оно действует до "
                           "выхода хаба\n")
                             .arg(statePath, reason))
            << address;
    }
    EXPECT_TRUE(Client(hub->port, "127.0.0.42").refused());
    EXPECT_EQ(stateBytes(), before);
    EXPECT_EQ(QDir(QFileInfo(statePath).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("hub.ini")})
        << "nothing is left beside the file";
    EXPECT_EQ(hub->log().count(T("Не удалось записать файл состояния %1 (%2); изменения действуют "
                                 "до выхода")
                                   .arg(statePath, reason)),
              1)
        << hub->log().toStdString();

    // The next start has the bans the file kept.
    hub.reset();
    hub = startHub();
    EXPECT_TRUE(Client(hub->port, "127.0.0.40").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.41").refused());
    EXPECT_TRUE(Client(hub->port, "127.0.0.42").admitted());
}

// A command that comes while the hub stops is answered that it stops, not left to time out
// as if there were no hub; after the stop there is none.
TEST_F(HubOps, ACommandDuringTheStopHearsTheHubIsStopping) {
    auto hub = startHub();
    QLocalSocket waiting;
    waiting.connectToServer(
        QDir(runtime).filePath(QStringLiteral("murmelo/hub-%1").arg(hub->port)));
    ASSERT_TRUE(waiting.waitForConnected(10000));
    const CtlResult stop = ctl(*hub, {QStringLiteral("stop")});
    EXPECT_EQ(stop.code, 0) << stop.err.toStdString();
    ASSERT_TRUE(WaitFor([&] { return waiting.canReadLine(); }));
    EXPECT_EQ(QString::fromUtf8(waiting.readLine()),
              T("{\"code\":1,\"text\":\"Хаб на порту %1 останавливается\"}\n").arg(hub->port));
    EXPECT_EQ(ctl(*hub, {QStringLiteral("status")}).code, 2);
}

// The hub's own user kept out of its socket (by hand, say) is told so, not that there is
// no hub.
TEST_F(HubOps, ASocketThatKeepsItsOwnUserOutIsToldApart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the hub as a user that its socket keeps out";
    if (const auto why = shareProgram())
        GTEST_SKIP() << *why;
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kNobody, kNogroup), 0);
    auto hub = startHub(0, root.filePath(QStringLiteral("state.ini")), true);
    const QString socket = QDir(runtime).filePath(QStringLiteral("murmelo/hub-%1").arg(hub->port));
    ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0), 0);
    const CtlResult r =
        ctl({QStringLiteral("--port"), QString::number(hub->port), QStringLiteral("status")}, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, T("Хаб на порту %1 не принимает ваши команды: нет прав на сокет %2\n")
                         .arg(hub->port)
                         .arg(socket));
}

TEST_F(HubOps, TwoHubsAreToldApartAndStopSaysGoodbye) {
    auto one = startHub(0, root.filePath(QStringLiteral("one.ini")));
    auto two = startHub(0, root.filePath(QStringLiteral("two.ini")));
    const CtlResult both = ctl({QStringLiteral("status")});
    EXPECT_EQ(both.code, 1);
    EXPECT_TRUE(isOneLine(both.err));
    EXPECT_TRUE(both.err.contains(QString::number(one->port)));
    EXPECT_TRUE(both.err.contains(QString::number(two->port)));
    EXPECT_TRUE(ctl(*two, {QStringLiteral("status")}).out.contains(T("Порт: %1\n").arg(two->port)));

    Client client(two->port, "127.0.0.20");
    ASSERT_TRUE(client.registerAs("carol"));
    const CtlResult stop = ctl(*two, {QStringLiteral("stop")});
    EXPECT_EQ(stop.code, 0) << stop.err.toStdString();
    EXPECT_EQ(stop.out, T("Сервер остановлен\n"));
    // As the stop button: the farewell, then the close.
    EXPECT_TRUE(client.waitFor("\rBYE"));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(two->waitForLine(T("Сервер остановлен")));
    EXPECT_EQ(two->process.state(), QProcess::Running);
    EXPECT_EQ(ctl(*two, {QStringLiteral("status")}).code, 2);

    // One hub left: found without its port.
    const CtlResult found = ctl({QStringLiteral("status")});
    EXPECT_EQ(found.code, 0);
    EXPECT_TRUE(found.out.contains(T("Порт: %1\n").arg(one->port)));
}

// The hub in this process, its access-list window open: a command shows there at once,
// the window's own edits reach the file, and an edit under way and a removal by a command
// both hold.
TEST_F(HubOps, CommandsAndTheWindowShareTheLists) {
    HubOperator hub;
    HubState state(statePath, hub);
    state.Restore();
    control::ControlServer control(hub, QDir(runtime).filePath(QStringLiteral("murmelo")), &state);
    TfrmMain window(hub);
    const int port = FreePort();
    window.StartFromCommandLine(QString::number(port));
    ASSERT_FALSE(control.socketPath().isEmpty());
    TfrmBan& ban = window.frmBan();
    ban.show();
    const QStringList onPort{QStringLiteral("--port"), QString::number(port)};

    ASSERT_EQ(ctl(onPort + QStringList{QStringLiteral("ban"), QStringLiteral("127.0.0.21")}).code,
              0);
    ASSERT_EQ(ban.lbItemsList->count(), 1);
    EXPECT_EQ(ban.lbItemsList->item(0)->text(), QStringLiteral("127.0.0.21"));
    ASSERT_EQ(ctl(onPort + QStringList{QStringLiteral("restrict"), QStringLiteral("on")}).code, 0);
    EXPECT_TRUE(ban.rejectConnBox->isChecked());
    // Added while the other tab is shown: there when that tab is shown.
    ASSERT_EQ(ctl(onPort + QStringList{QStringLiteral("allow"), QStringLiteral("add"),
                                       QStringLiteral("127.0.0.22")})
                  .code,
              0);
    EXPECT_EQ(ban.lbItemsList->count(), 1);
    ban.tcBan->setCurrentIndex(AccessLists::kAllowed);
    ASSERT_EQ(ban.lbItemsList->count(), 1);
    EXPECT_EQ(ban.lbItemsList->item(0)->text(), QStringLiteral("127.0.0.22"));

    // The window's delete and switch reach the file as the commands do.
    ban.lbItemsList->setCurrentRow(0);
    QTest::mouseClick(ban.btnDel, Qt::LeftButton);
    QTest::mouseClick(ban.antiFloodBox, Qt::LeftButton);
    EXPECT_EQ(stateBytes(), QByteArray("[Switches]\r\nRejectConn=1\r\nAntiFlood=0\r\n"
                                       "\r\n[BanList]\r\n1=127.0.0.21\r\n"
                                       "\r\n[AllowList]\r\n"));

    // While the edit box is open on the second entry, a command removes the first: the edit
    // lands on its own entry. A command that removes the entry being edited holds too, and
    // the edited text takes the entry's place.
    ban.tcBan->setCurrentIndex(AccessLists::kBanned);
    ASSERT_EQ(ctl(onPort + QStringList{QStringLiteral("ban"), QStringLiteral("127.0.0.24")}).code,
              0);
    const struct {
        const char* name;
        const char* removed;
        std::vector<std::string> after;
    } edits[] = {
        {"another entry", "127.0.0.21", {"127.0.0.25"}},
        {"the entry itself", "127.0.0.25", {"127.0.0.26"}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        ban.lbItemsList->setCurrentRow(ban.lbItemsList->count() - 1);
        CtlResult during;
        ModalWatch edit(isA<InputBox>(), [&](QWidget* w) {
            during =
                ctl(onPort + QStringList{QStringLiteral("unban"), QString::fromLatin1(e.removed)});
            auto* box = static_cast<InputBox*>(w);
            box->edit->setText(QString::fromStdString(e.after.front()));
            QTest::mouseClick(box->btnOk, Qt::LeftButton);
        });
        QTest::mouseClick(ban.btnEdit, Qt::LeftButton);
        EXPECT_TRUE(edit.handled());
        EXPECT_EQ(during.code, 0) << during.err.toStdString();
        EXPECT_EQ(hub.access().BanList(), e.after);
        ASSERT_EQ(ban.lbItemsList->count(), 1);
        EXPECT_EQ(ban.lbItemsList->item(0)->text(), QString::fromStdString(e.after.front()));
        EXPECT_TRUE(ban.lbItemsList->item(0)->isSelected());
        EXPECT_TRUE(stateBytes().contains(QByteArray("[BanList]\r\n1=") + e.after.front().c_str() +
                                          "\r\n\r\n"))
            << stateBytes().toStdString();
    }
    EXPECT_EQ(ctl(onPort + QStringList{QStringLiteral("unban"), QStringLiteral("127.0.0.26")}).code,
              0);
    EXPECT_EQ(ban.lbItemsList->count(), 0);
    ban.close();
}

} // namespace
} // namespace murmelo::hub::test
