#include "ControlServer.h"

#include "HubOperator.h"
#include "HubState.h"
#include "OperatorTexts.h"
#include "TcpServerSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::hub::control {
namespace {

// A request is a few words; anything longer is not one.
constexpr qsizetype kMaxRequest = 64 * 1024;
// How long a socket that is still there is given to answer before it counts as left over.
constexpr int kProbeMs = 200;
// Commands a stop answers at most from the queue; the rest find the socket closed.
constexpr int kMaxQueued = 64;

QString onOff(bool on) {
    return T(on ? labels::kCtlOn : labels::kCtlOff);
}

QString switchLine(const char* name, bool on) {
    return T(name) + QStringLiteral(": ") + onOff(on);
}

// Makes the folder, or takes it over, for this user alone: another user who could enter it
// could reach the sockets inside.
bool privateFolder(const QString& folder) {
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    switch (OwnerOfFolder(folder)) {
    case FolderOwner::Mine:
        return true;
    case FolderOwner::MineOpen:
        return ::chmod(path.constData(), 0700) == 0;
    case FolderOwner::Missing:
    case FolderOwner::Foreign:
        break;
    }
    return false;
}

// Text that may have meant an address: digits and dots only.
bool looksLikeAddress(const QString& text) {
    return text.contains(QLatin1Char('.')) && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c == QLatin1Char('.') || c.isDigit();
           });
}

} // namespace

Reply Execute(const Command& command, HubOperator& hub, const HubState* state) {
    AccessLists& access = hub.access();
    const std::string argument = platform::ToCp1251(command.argument);
    const int writesBefore = state ? state->writes() : 0;
    Reply reply{kRefused, {}, {}};
    switch (command.verb) {
    case Verb::Status: {
        const HubOperator::Status& status = hub.status();
        // The port it listens on; one asked for that did not open is said to be closed.
        const QString web = hub.webPort() <= 0   ? onOff(false)
                            : hub.webListening() ? T(labels::kCtlWebPort).arg(hub.webPort())
                                                 : T(labels::kCtlWebClosed).arg(hub.webPort());
        const QStringList lines{T(labels::kStateLabel) + QLatin1Char(' ') + status.state,
                                T(labels::kPortLabel) + QLatin1Char(' ') + hub.portText(),
                                T(labels::kClientCountLabel) + QLatin1Char(' ') + status.clients,
                                T(labels::kWebLabel) + QLatin1Char(' ') + web,
                                switchLine(labels::kRejectConn, access.cbRejectConn()),
                                switchLine(labels::kAntiFlood, access.cbAntiFlood())};
        reply = {kDone, lines.join(QLatin1Char('\n')), {}};
        break;
    }
    case Verb::Users: {
        QStringList lines;
        for (const auto& client : hub.roster().Clients()) {
            QString line = Printable(platform::FromCp1251(client.nick)) + QLatin1Char('\t') +
                           QString::fromStdString(client.address);
            // A third column only for the framed: a base client's line stays as it was.
            const auto connection = hub.roster().openConnection(client.index);
            const Framing framing = connection ? hub.FramingOf(*connection) : Framing::None;
            if (framing != Framing::None)
                line += QLatin1Char('\t') +
                        T(framing == Framing::LineFeed ? labels::kCtlFramed : labels::kCtlWeb);
            lines << line;
        }
        reply = {kDone, lines.join(QLatin1Char('\n')), {}};
        break;
    }
    case Verb::Ban: {
        if (command.isAddress) {
            const int closed = hub.BanAddress(argument);
            reply = {kDone, T(labels::kCtlBannedAddress).arg(command.argument).arg(closed), {}};
            break;
        }
        // The entry the operator would pick in the box: its text is the nick as received.
        reply = {kRefused,
                 T(looksLikeAddress(command.argument) ? labels::kCtlNeither : labels::kCtlNoNick)
                     .arg(Printable(command.argument)),
                 {}};
        // A character the code page lacks comes out as "?": such a nick is nobody's, not
        // that of a client whose nick holds a "?".
        const bool spelled = platform::FromCp1251(argument) == command.argument;
        for (const auto& client : hub.roster().Clients())
            if (spelled && client.nick == argument && hub.BanClient(client.index)) {
                reply = {
                    kDone,
                    T(labels::kCtlBannedNick)
                        .arg(Printable(command.argument), QString::fromStdString(client.address)),
                    {}};
                break;
            }
        break;
    }
    case Verb::Unban:
    case Verb::AllowRemove: {
        const bool banned = command.verb == Verb::Unban;
        const int list = banned ? AccessLists::kBanned : AccessLists::kAllowed;
        bool removed = false;
        // Every equal entry goes: the window's add accepts duplicates.
        for (int at; (at = access.IndexOf(list, argument)) >= 0;) {
            access.Remove(list, at);
            removed = true;
        }
        if (!removed)
            reply = {
                kRefused,
                T(banned ? labels::kCtlNotBanned : labels::kCtlNotAllowed).arg(command.argument),
                {}};
        else
            reply = {
                kDone,
                T(banned ? labels::kCtlUnbanned : labels::kCtlDisallowed).arg(command.argument),
                {}};
        break;
    }
    case Verb::AllowAdd:
        if (access.IndexOfAllowed(argument) >= 0) {
            reply = {kDone, T(labels::kCtlAlreadyAllowed).arg(command.argument), {}};
            break;
        }
        access.Append(AccessLists::kAllowed, argument);
        reply = {kDone, T(labels::kCtlAllowed).arg(command.argument), {}};
        break;
    case Verb::Restrict:
        access.SetRejectConn(command.on);
        reply = {kDone, switchLine(labels::kRejectConn, access.cbRejectConn()), {}};
        break;
    case Verb::AntiFlood:
        access.SetAntiFlood(command.on);
        reply = {kDone, switchLine(labels::kAntiFlood, access.cbAntiFlood()), {}};
        break;
    case Verb::Stop:
        if (!hub.running()) {
            reply = {kRefused, T(labels::kCtlNotRunning), {}};
            break;
        }
        hub.StopServer();
        reply = hub.running() ? Reply{kRefused, T(labels::kLogStopError), {}}
                              : Reply{kDone, T(labels::kLogStopped), {}};
        break;
    case Verb::Log: {
        QStringList lines;
        const LogBook& book = hub.log();
        for (int i = std::max(0, book.count() - command.lines); i < book.count(); ++i)
            lines << Printable(book.line(i));
        reply = {kDone, lines.join(QLatin1Char('\n')), {}};
        break;
    }
    }
    if (state && state->writes() != writesBefore && !state->writeError().isEmpty())
        reply.warning = T(labels::kCtlNotSaved)
                            .arg(QDir::toNativeSeparators(state->path()), state->writeError());
    return reply;
}

ControlServer::ControlServer(HubOperator& hub, QString folder, const HubState* state,
                             QObject* parent)
    : QObject(parent), hub_(hub), folder_(std::move(folder)), state_(state) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&hub_, &HubOperator::serverStarted, this, &ControlServer::open);
    connect(&hub_, &HubOperator::serverStopped, this, &ControlServer::close);
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer() {
    close();
}

QString ControlServer::socketPath() const {
    return server_.isListening() ? server_.fullServerName() : QString();
}

void ControlServer::log(const QString& text) {
    hub_.Log(platform::ToCp1251(text));
}

void ControlServer::open(int port) {
    close();
    port_ = port;
    if (!privateFolder(folder_)) {
        log(T(labels::kLogControlUnsafe).arg(QDir::toNativeSeparators(folder_)));
        return;
    }
    const QString path = SocketPath(folder_, port);
    if (server_.listen(path))
        return;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Only one process holds a TCP port, so a socket of this port that nobody answers
        // on is left over from a hub that ended without closing it.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (!probe.waitForConnected(kProbeMs)) {
            QLocalServer::removeServer(path);
            if (server_.listen(path))
                return;
        }
    }
    log(T(labels::kLogControlFailed).arg(QDir::toNativeSeparators(path), server_.errorString()));
}

void ControlServer::close() {
    if (server_.isListening()) {
        // Commands that came while the thread was held (the stop's farewell pause) are in
        // the queue: each hears why it gets no other answer.
        for (int taken = 0; server_.isListening() && taken < kMaxQueued; ++taken) {
            bool timedOut = false;
            server_.waitForNewConnection(0, &timedOut);
            if (timedOut)
                break;
        }
        for (const QPointer<QLocalSocket>& socket : std::exchange(waiting_, {}))
            if (socket)
                answer(socket, {kRefused, T(labels::kCtlStopping).arg(port_), {}});
    }
    server_.close();
}

void ControlServer::accept() {
    // Those that went without a request are gone.
    waiting_.removeIf([](const QPointer<QLocalSocket>& socket) { return socket.isNull(); });
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Its own, not the listener's: a stop closes the listener while it answers.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket lets only this user in; a peer of another user got in through a
        // socket opened by hand and is told so.
        const long user = PeerUser(socket->socketDescriptor());
        if (user != static_cast<long>(::geteuid())) {
            log(T(labels::kLogControlStranger).arg(user));
            answer(socket, {kRefused, T(labels::kCtlOwnUserOnly), {}});
            continue;
        }
        waiting_.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void ControlServer::serve(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    // One request per connection.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    waiting_.removeAll(socket);
    Reply reply{kRefused, T(labels::kCtlBadRequest), {}};
    if (const auto words = DecodeRequest(socket->readLine(kMaxRequest))) {
        auto parsed = ParseCommand(*words);
        if (auto* command = std::get_if<Command>(&parsed))
            reply = Execute(*command, hub_, state_);
        else
            reply = std::get<Reply>(parsed);
    }
    answer(socket, reply);
}

void ControlServer::answer(QLocalSocket* socket, const Reply& reply) {
    socket->write(EncodeReply(reply));
    socket->flush();
    socket->disconnectFromServer();
}

} // namespace murmelo::hub::control
