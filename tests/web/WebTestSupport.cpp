/*
 * Runs both ends of a connection inside the test's own process: the fixture opens the listener,
 * and the helpers connect to it over loopback. Nothing here blocks on a socket; signal handlers
 * fill in plain fields while WaitFor turns the event loop, and the tests then read those fields.
 * The fixture's event handlers turn what the listener raises into text lines, with each connection
 * numbered from 0 as it first appears. TearDown must detach those handlers before it closes the
 * connections.
 */
#include "WebTestSupport.h"

#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace murmelo::hub::test {

HttpReply Exchange(int port, const std::string& request) {
    QTcpSocket socket;
    std::string in;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead,
                     [&] { in += socket.readAll().toStdString(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // Written before the connection is up; Qt keeps the bytes and sends them once it is.
    socket.write(request.data(), static_cast<qint64>(request.size()));
    // A wait that runs out is not an error here: `closed` stays false and whatever came is still
    // parsed, so callers check reply.closed.
    WaitFor([&] { return closed; });

    HttpReply reply;
    reply.closed = closed;
    const std::size_t headEnd = in.find("\r\n\r\n");
    // Without a complete head the reply keeps status 0 and no headers. The check also guarantees
    // the 9 characters that are skipped next.
    if (headEnd == std::string::npos || in.compare(0, 9, "HTTP/1.1 ") != 0)
        return reply;
    // atoi stops at the first character that is not a digit: "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::atoi(in.c_str() + 9);
    std::size_t at = in.find("\r\n") + 2;
    // The last header line ends exactly at headEnd, so each search for "\r\n" succeeds. With no
    // headers at all, `at` starts at headEnd + 2 and the loop does not run.
    while (at < headEnd) {
        const std::size_t end = in.find("\r\n", at);
        const std::string line = in.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        // A header that comes twice keeps its last value.
        reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
        at = end + 2;
    }
    // Everything up to the close, whatever Content-Length says, so surplus bytes become visible to
    // the tests.
    reply.body = in.substr(headEnd + 4);
    return reply;
}

std::string UpgradeHead(int port, const std::string& path, const std::string& origin) {
    std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        head += "Origin: " + origin + "\r\n";
    return head;
}

WebPeer::WebPeer(int port, const QString& origin) : socket(origin) {
    // The handlers are connected before open(), so no signal can be missed. They hold `this`, so
    // the peer has to stay where it was built.
    QObject::connect(&socket, &QWebSocket::connected, [this] { opened = true; });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& m) { messages.push_back(m.toStdString()); });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] {
        closed = true;
        // The field starts as CloseCodeNormal, so it means something only once `closed` is true.
        closeCode = socket.closeCode();
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/chat").arg(port)));
}

WebPeer::WebPeer(int port) : WebPeer(port, QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

void WebPeer::send(const std::string& bytes) {
    socket.sendBinaryMessage(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    socket.flush();
}

bool WebPeer::waitOpen() {
    // A refused handshake ends the wait through `closed` instead of using up the time limit; the
    // second test then tells the two outcomes apart.
    return WaitFor([this] { return opened || closed; }) && opened;
}

std::string WebPeer::all() const {
    std::string joined;
    for (const auto& m : messages)
        joined += m;
    return joined;
}

SilentPeer::SilentPeer(int port) {
    // Qt stops reading from the system once this much waits unread.
    socket.setReadBufferSize(1024);
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const std::string head =
        UpgradeHead(port, "/chat", "http://127.0.0.1:" + std::to_string(port)) + "\r\n";
    socket.write(head.data(), static_cast<qint64>(head.size()));
}

bool SilentPeer::waitUpgraded() {
    // peek leaves the answer in the socket's buffer, so the peer really consumes nothing, and the
    // bytes go on counting against its read limit.
    const auto answer = [this] { return socket.peek(1024).toStdString(); };
    return WaitFor([&] { return answer().find("\r\n\r\n") != std::string::npos; }) &&
           answer().compare(0, 12, "HTTP/1.1 101") == 0;
}

void WebListenerTest::SetUp() {
    // A port that was free when asked for may be taken before open() gets to it, hence up to 20
    // tries, each with a new port.
    for (int attempt = 0; attempt < 20 && !listener.isActive(); ++attempt)
        listener.open(murmelo::testing::FreePort());
    ASSERT_TRUE(listener.isActive());
    port = listener.port();
    const auto id = [this](const platform::Connection& c) {
        const auto it = ids.find(&c);
        return std::to_string(it == ids.end() ? -1 : it->second);
    };
    listener.events.clientConnect = [this, id](platform::Connection& c) {
        // The size is taken before the insertion, so the first connection gets 0 and the next new
        // one 1.
        ids.emplace(&c, static_cast<int>(ids.size()));
        log.push_back("connect " + id(c));
    };
    listener.events.accept = [this, id](platform::Connection& c) {
        log.push_back("accept " + id(c));
    };
    listener.events.read = [this, id](platform::Connection& c, std::string_view batch) {
        log.push_back("read " + id(c));
        // Copied into a string, as the view need not outlive the event.
        reads.emplace_back(batch);
    };
    listener.events.disconnect = [this, id](platform::Connection& c) {
        log.push_back("disconnect " + id(c));
    };
    listener.events.error = [this, id](platform::Connection& c, int& code) {
        log.push_back("error " + id(c) + " " + std::to_string(code));
    };
}

void WebListenerTest::TearDown() {
    listener.events = {};
    const auto& list = listener.connections();
    // Counting upwards relies on close() leaving the connection in the list for the moment; if the
    // list shrank at once, every second one would be skipped.
    for (int i = 0; i < list.count(); ++i)
        list.at(i).close();
    listener.closeListener();
}

platform::Connection* WebListenerTest::first() const {
    // The pointer is good only while the connection is listed, and after a removal the same call
    // can give another connection.
    const auto& list = listener.connections();
    return list.count() > 0 ? &list.at(0) : nullptr;
}

std::string WebListenerTest::origin() const {
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace murmelo::hub::test
