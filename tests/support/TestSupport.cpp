#include "TestSupport.h"

#include "Cp1251.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace murmelo::testing {

namespace {

// Folders of the process's own for what Qt and the programs keep: the settings of Qt's file
// and colour dialogs (QtProject.conf), caches, the hub's state file and control socket, the
// desk's profile (chat.ini, under USERPROFILE) and history. Whoever runs the tests keeps
// theirs untouched, and tests running beside each other share none. They go when the
// process ends.
void ownFolders() {
    static QTemporaryDir root(QDir::temp().filePath(QStringLiteral("murmelo-test-XXXXXX")));
    if (!root.isValid()) {
        ADD_FAILURE() << "no folder for the test process: " << root.errorString().toStdString();
        return;
    }
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "USERPROFILE"}) {
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    // Qt accepts a runtime folder only if nobody else may enter it.
    const QString runtime = root.filePath(QStringLiteral("xdg_runtime_dir"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

} // namespace

QApplication& EnsureApp(const char* name) {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        ownFolders();
        static int argc = 1;
        static char program[] = "murmelo_tests";
        static char* argv[] = {program, nullptr};
        // Lives until the process ends: the windows of every test share it.
        auto* made = new QApplication(argc, argv);
        // A test's windows come and go; the application outlives them all.
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    if (name)
        QApplication::setApplicationName(QString::fromUtf8(name));
    return *app;
}

bool WaitFor(const std::function<bool()>& condition, int boundMs) {
    const QDeadlineTimer deadline(boundMs);
    // Wakes the wait now and then, so that a condition no event announces and the bound
    // are seen.
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int FreePort() {
    // Below the range the system draws the local ports of outgoing connections from, so
    // that the loopback clients of tests running beside this one do not take it meanwhile.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(random);
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
            return port;
    }
    return 0;
}

void StartLoopbackConnect(int fd, int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: "in progress" is the expected answer.
    [[maybe_unused]] const int rc =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::string Cp1251(QAnyStringView text) {
    std::string out;
    for (const uint u : text.toString().toUcs4()) {
        const auto c = static_cast<char32_t>(u);
        const char b = protocol::Cp1251FromUnicode(c);
        if (b == '?' && c != U'?')
            ADD_FAILURE() << "no Windows-1251 byte for U+" << std::hex << static_cast<int>(c);
        out.push_back(b);
    }
    return out;
}

std::string Printable(std::string_view bytes, std::size_t most) {
    std::string out;
    for (const char c : bytes.substr(0, most)) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (b < 32 || b >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return bytes.size() > most ? out + "..." : out;
}

} // namespace murmelo::testing
