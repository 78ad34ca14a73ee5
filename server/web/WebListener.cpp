#include "WebListener.h"

#include "WebConnection.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <map>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace murmelo::hub {
namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr auto kChatPath = "/chat";
// The page's files, as the web library's resources hold them.
constexpr auto kPageFolder = ":/web";
constexpr auto kIndexFile = "index.html";
// How long a socket we closed waits for its peer to close as well.
constexpr int kLingerMs = 5000;
// How long the listener rests when it cannot take a connection (out of descriptors, say).
constexpr int kAcceptPauseMs = 100;

// Only the page's own files, no inline script or style, and nothing framing it.
constexpr auto kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Header {
    const char* name;
    const char* value;
};
// On every response; each connection carries one request, so that each is guarded alike.
constexpr Header kCommonHeaders[] = {
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Connection", "close"},
};

QByteArray contentType(const QString& name) {
    if (name.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (name.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    return "application/octet-stream";
}

// A refusal of our own, before or beside the HTTP server: status line, the common
// headers and a short text.
QByteArray refusal(Status status, const char* reason) {
    const QByteArray body = QByteArray(reason) + '\n';
    QByteArray out = "HTTP/1.1 " + QByteArray::number(static_cast<int>(status)) + ' ' + reason +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\n";
    for (const Header& h : kCommonHeaders)
        out += QByteArray(h.name) + ": " + h.value + "\r\n";
    return out + "\r\n" + body;
}

bool hasToken(const QByteArray& list, const char* token) {
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isWebSocketUpgrade(const QHttpServerRequest& request) {
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
           hasToken(request.value("connection"), "upgrade");
}

// The Origin a browser sends names the page that opened the socket; only our own page,
// reached at the host and port the request itself names, may join.
bool originIsOwn(const QHttpServerRequest& request) {
    const QUrl origin(QString::fromLatin1(request.value("origin")), QUrl::StrictMode);
    const QByteArray host = request.value("host");
    const QString scheme = origin.scheme();
    if (!origin.isValid() || host.isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    const QUrl own(scheme + QLatin1String("://") + QString::fromLatin1(host), QUrl::StrictMode);
    const auto bare = [](const QUrl& u) {
        return u.isValid() && !u.host().isEmpty() && u.userInfo().isEmpty() && u.path().isEmpty() &&
               !u.hasQuery() && !u.hasFragment();
    };
    if (!bare(origin) || !bare(own))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return origin.host() == own.host() && origin.port(defaultPort) == own.port(defaultPort);
}

// Why an upgrade is refused, or Ok. The socket's only way in is "/chat", from our own page;
// a handshake without its key would be closed without a word.
Status upgradeRefusal(const QHttpServerRequest& request) {
    if (request.url().path() != QLatin1String(kChatPath))
        return Status::NotFound;
    if (!originIsOwn(request))
        return Status::Forbidden;
    if (request.value("sec-websocket-key").trimmed().isEmpty())
        return Status::BadRequest;
    return Status::Ok;
}

// True when the head (request line and headers, without the blank line) announces a body.
bool declaresBody(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            return true;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 && value != "0")
            return true;
    }
    return false;
}

// A socket whose close lets everything sent before reach the peer: the sending side shuts
// once the output has left, what the peer still sends is read and dropped, and the socket
// ends when the peer has closed too or after the linger. Unread input at the close would
// make the system reset the connection and drop what is still on its way.
class GracefulSocket final : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    void close() override {
        // An abort closes through here too, having taken the write channel away first.
        if (state() != ConnectedState || writeChannelCount() == 0) {
            QTcpSocket::close();
            return;
        }
        if (closing_)
            return;
        closing_ = true;
        connect(this, &QIODevice::readyRead, this, [this] { skip(bytesAvailable()); });
        connect(this, &QIODevice::bytesWritten, this, &GracefulSocket::shutWhenWritten);
        QTimer::singleShot(kLingerMs, this, [this] { abort(); });
        skip(bytesAvailable());
        flush();
        shutWhenWritten();
    }

private:
    void shutWhenWritten() {
        if (shut_ || bytesToWrite() > 0)
            return;
        shut_ = true;
        ::shutdown(static_cast<int>(socketDescriptor()), SHUT_WR);
    }

    bool closing_ = false;
    bool shut_ = false;
};

} // namespace

// The listening socket. Each connection is held back until its request's head is in and
// within bounds; only then does the HTTP server see it.
class WebListener::Gate final : public QTcpServer {
public:
    explicit Gate(QObject* parent = nullptr) : QTcpServer(parent) {
        // After a failed accept the server stops accepting; this one tries again shortly.
        connect(this, &QTcpServer::acceptError, this, [this] {
            pauseAccepting();
            QTimer::singleShot(kAcceptPauseMs, this, [this] { resumeAccepting(); });
        });
    }
    void handOver(QTcpSocket* socket) {
        addPendingConnection(socket);
        // The request is in the socket's buffer already: no new data will announce it.
        QMetaObject::invokeMethod(socket, &QIODevice::readyRead, Qt::QueuedConnection);
    }
    int waiting = 0;
    int requestTimeoutMs = WebListener::kRequestTimeoutMs;

protected:
    void incomingConnection(qintptr descriptor) override;
};

namespace {

// Watches one connection from its accept until its request has been answered or upgraded.
class RequestGuard final : public QObject {
public:
    RequestGuard(WebListener::Gate& gate, QTcpSocket* socket)
        : QObject(socket), gate_(&gate), socket_(socket) {
        setObjectName(QLatin1String(kName));
        ++gate.waiting;
        reading_ = connect(socket, &QIODevice::readyRead, this, &RequestGuard::readHead);
        dropping_ = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // The HTTP server closes what it cannot parse without a word; say why.
        connect(socket, &QAbstractSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState s) {
                    if (s == QAbstractSocket::ClosingState && state_ == State::HandedOver) {
                        state_ = State::Answered;
                        socket_->write(refusal(Status::BadRequest, "Bad Request"));
                    }
                });
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            if (state_ == State::Waiting || state_ == State::HandedOver)
                refuse(Status::RequestTimeout, "Request Timeout");
        });
        deadline_.start(gate.requestTimeoutMs);
    }
    ~RequestGuard() override { leaveWaiting(); }

    static RequestGuard* of(QTcpSocket* socket) {
        // By name: the class has no meta-object of its own to find it by.
        return static_cast<RequestGuard*>(
            socket->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly));
    }
    void answered() { settle(State::Answered); }
    void upgraded() { settle(State::Upgraded); }

    void refuse(Status status, const char* reason) {
        settle(State::Answered);
        socket_->write(refusal(status, reason));
        socket_->close();
    }
    void readHead() {
        const QByteArray seen = socket_->peek(WebListener::kMaxHeadBytes);
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) {
            if (seen.size() >= WebListener::kMaxHeadBytes)
                refuse(Status::RequestHeaderFieldsTooLarge, "Request Header Fields Too Large");
            return;
        }
        // The page sends no bodies; one would only be held in memory.
        if (declaresBody(seen.left(end))) {
            refuse(Status::PayloadTooLarge, "Payload Too Large");
            return;
        }
        leaveWaiting();
        state_ = State::HandedOver;
        disconnect(reading_);
        // From here on the HTTP server owns the socket and deletes it.
        disconnect(dropping_);
        if (gate_)
            gate_->handOver(socket_);
    }

private:
    static constexpr auto kName = "murmelo-request-guard";
    enum class State { Waiting, HandedOver, Answered, Upgraded };

    void settle(State state) {
        leaveWaiting();
        state_ = state;
        deadline_.stop();
    }
    void leaveWaiting() {
        if (state_ == State::Waiting && !left_) {
            left_ = true;
            // The gate goes first when the listener ends with requests still coming in.
            if (gate_)
                --gate_->waiting;
        }
    }

    QPointer<WebListener::Gate> gate_;
    QTcpSocket* socket_;
    QMetaObject::Connection reading_;
    QMetaObject::Connection dropping_;
    QTimer deadline_;
    State state_ = State::Waiting;
    bool left_ = false;
};

} // namespace

void WebListener::Gate::incomingConnection(qintptr descriptor) {
    auto* socket = new GracefulSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(static_cast<int>(descriptor));
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int sendBuffer = platform::TcpServerSocket::kSendBufferBytes;
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                 sizeof sendBuffer);
    const bool full = waiting >= WebListener::kMaxWaitingRequests;
    auto* guard = new RequestGuard(*this, socket);
    if (full)
        guard->refuse(Status::ServiceUnavailable, "Service Unavailable");
}

// The HTTP server proper: the page's files, and the upgrade of "/chat".
class WebListener::Pages final : public QAbstractHttpServer {
public:
    Pages() {
        QDirIterator it(QString::fromLatin1(kPageFolder));
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            File f;
            f.body = file.readAll();
            f.type = contentType(path);
            f.etag = '"' +
                     QCryptographicHash::hash(f.body, QCryptographicHash::Sha256).toHex().left(32) +
                     '"';
            const QString name = it.fileName();
            const std::string url =
                name == QLatin1String(kIndexFile) ? "/" : "/" + name.toStdString();
            files_.emplace(url, std::move(f));
        }
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        RequestGuard* guard = RequestGuard::of(socket);
        if (isWebSocketUpgrade(request)) {
            // Refused here, before the handshake: missingHandler says why.
            if (upgradeRefusal(request) != Status::Ok)
                return false;
            if (guard)
                guard->upgraded();
            // The WebSocket made of it owns the socket once the handshake has succeeded; the
            // HTTP server would delete it at its end, under the WebSocket. Until then it is
            // ours: a handshake that fails leaves it to nobody.
            QObject::disconnect(socket, &QAbstractSocket::disconnected, nullptr, nullptr);
            socket->setParent(nullptr);
            upgrading_.emplace_back(socket);
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] {
                if (take([socket](const QTcpSocket& s) { return &s == socket; }))
                    socket->deleteLater();
            });
            return true;
        }
        if (guard)
            guard->answered();
        const auto method = request.method();
        if (method != QHttpServerRequest::Method::Get &&
            method != QHttpServerRequest::Method::Head) {
            socket->write(refusal(Status::MethodNotAllowed, "Method Not Allowed"));
            socket->close();
            return true;
        }
        const auto it = files_.find(request.url().path().toStdString());
        if (it == files_.end()) {
            socket->write(refusal(Status::NotFound, "Not Found"));
            socket->close();
            return true;
        }
        const File& file = it->second;
        const bool fresh = request.value("if-none-match") == file.etag;
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(fresh ? Status::NotModified : Status::Ok);
        responder.writeHeader("Content-Type", file.type);
        // Asked again each time, answered 304 while the file is the same: a newer hub's
        // page is seen at once.
        responder.writeHeader("Cache-Control", "no-cache");
        responder.writeHeader("ETag", file.etag);
        for (const Header& h : kCommonHeaders)
            responder.writeHeader(h.name, h.value);
        if (fresh) {
            responder.writeBody(QByteArray());
        } else {
            responder.writeHeader("Content-Length", QByteArray::number(file.body.size()));
            responder.writeBody(method == QHttpServerRequest::Method::Head ? QByteArray()
                                                                           : file.body);
        }
        socket->close();
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // Reached only by an upgrade that handleRequest refused.
        if (RequestGuard* guard = RequestGuard::of(socket))
            guard->answered();
        const Status status = upgradeRefusal(request);
        socket->write(status == Status::NotFound    ? refusal(status, "Not Found")
                      : status == Status::Forbidden ? refusal(status, "Forbidden")
                                                    : refusal(Status::BadRequest, "Bad Request"));
    }

public:
    // The handshake of this WebSocket's socket succeeded: the socket is the WebSocket's.
    void adopted(const QWebSocket& ws) {
        take([&ws](const QTcpSocket& s) {
            return s.peerPort() == ws.peerPort() && s.peerAddress() == ws.peerAddress();
        });
    }

private:
    // Takes the first socket that matches off the list; false when none did.
    template <class Match> bool take(Match match) {
        std::erase_if(upgrading_, [](const QPointer<QTcpSocket>& s) { return s.isNull(); });
        const auto it = std::find_if(upgrading_.begin(), upgrading_.end(),
                                     [&](const QPointer<QTcpSocket>& s) { return match(*s); });
        if (it == upgrading_.end())
            return false;
        upgrading_.erase(it);
        return true;
    }

    // Sockets handed to the WebSocket handshake and not yet adopted.
    std::vector<QPointer<QTcpSocket>> upgrading_;
    struct File {
        QByteArray body;
        QByteArray type;
        QByteArray etag;
    };
    std::map<std::string, File> files_;
};

WebListener::WebListener(QObject* parent)
    : QObject(parent), pages_(std::make_unique<Pages>()), gate_(new Gate(pages_.get())),
      ping_(std::make_unique<QTimer>()) {
    connect(pages_.get(), &QAbstractHttpServer::newWebSocketConnection, this, &WebListener::adopt);
    connect(ping_.get(), &QTimer::timeout, this, &WebListener::pingAll);
    ping_->start(kPingIntervalMs);
}

WebListener::~WebListener() {
    events = {};
    for (const QPointer<QWebSocket>& socket : lingering_)
        delete socket.data();
    for (int i = 0; i < connections_.count(); ++i) {
        auto& c = static_cast<WebConnection&>(connections_.at(i));
        c.ended_ = true;
        c.address_.clear();
        if (c.socket_) {
            c.socket_->disconnect();
            c.socket_->abort();
            delete c.socket_;
            c.socket_ = nullptr;
        }
    }
    connections_.clear();
}

bool WebListener::open(int port) {
    if (gate_->isListening() || port < 1 || port > 65535)
        return gate_->isListening();
    if (!gate_->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
        return false;
    // Once, and listening: the server complains of a listener that is not.
    if (!bound_) {
        bound_ = true;
        pages_->bind(gate_);
    }
    if (events.listen)
        events.listen();
    return true;
}

void WebListener::closeListener() {
    gate_->close();
}

bool WebListener::isActive() const {
    return gate_->isListening();
}

int WebListener::port() const {
    return gate_->serverPort();
}

QAbstractSocket::SocketError WebListener::listenError() const {
    return gate_->serverError();
}

QString WebListener::listenErrorString() const {
    return gate_->errorString();
}

void WebListener::setPingIntervalMs(int ms) {
    ping_->start(ms);
}

void WebListener::setRequestTimeoutMs(int ms) {
    gate_->requestTimeoutMs = ms;
}

void WebListener::adopt() {
    while (pages_->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = pages_->nextPendingWebSocketConnection();
        if (!socket)
            break;
        QWebSocket* ws = socket.get();
        pages_->adopted(*ws);
        auto conn = std::make_shared<WebConnection>(*this, std::move(socket));
        std::weak_ptr<WebConnection> weak = conn;
        connections_.add(conn);

        connect(ws, &QWebSocket::binaryMessageReceived, this, [weak](const QByteArray& message) {
            if (const auto c = weak.lock())
                c->received(message);
        });
        // The page speaks in binary messages only.
        connect(ws, &QWebSocket::textMessageReceived, this, [weak] {
            if (const auto c = weak.lock())
                c->end(true, QWebSocketProtocol::CloseCodeDatatypeNotSupported);
        });
        connect(ws, &QWebSocket::pong, this, [weak] {
            if (const auto c = weak.lock())
                c->silentPings_ = 0;
        });
        connect(ws, &QWebSocket::disconnected, this, [weak] {
            if (const auto c = weak.lock())
                c->end(false);
        });
        connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [weak](QAbstractSocket::SocketError e) {
                    const auto c = weak.lock();
                    if (!c || c->ended_)
                        return;
                    // A peer that closes is an end, not an error, unless it shows in a send.
                    if (e == QAbstractSocket::RemoteHostClosedError && !c->sending_) {
                        c->end(false);
                        return;
                    }
                    c->raiseError(static_cast<int>(e) + 1);
                });

        platform::ConnectionKeeper::Dispatch d(connections_);
        if (events.clientConnect)
            events.clientConnect(*conn);
        if (events.accept)
            events.accept(*conn);
    }
}

void WebListener::pingAll() {
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        auto& c = static_cast<WebConnection&>(connections_.at(i));
        if (c.pingOrGiveUp(kSilentPingsLimit))
            c.raiseError(static_cast<int>(QAbstractSocket::SocketTimeoutError) + 1);
    }
}

} // namespace murmelo::hub
