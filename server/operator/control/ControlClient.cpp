#include "ControlClient.h"

#include "ControlProtocol.h"
#include "HubState.h"
#include "OperatorTexts.h"
#include "QtTranslation.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::hub::control {
namespace {

constexpr int kConnectMs = 1000;
// A command answers at once, but a hub in its stop's farewell pause handles nothing for a
// moment; a stop waits for that pause itself.
constexpr int kAnswerMs = 3000;
constexpr int kStopAnswerMs = 5000;

void print(const QString& text, FILE* to) {
    if (text.isEmpty())
        return;
    const QByteArray utf8 = text.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), to);
}

int say(const Reply& reply) {
    print(reply.text, reply.code == kDone ? stdout : stderr);
    print(reply.warning, stderr);
    return reply.code;
}

// How a hub's socket was reached, or why not.
struct Reach {
    enum class Outcome { Reached, Missing, Foreign, Denied, Stranger, Silent };
    Outcome outcome = Outcome::Missing;
    std::unique_ptr<QLocalSocket> socket;
};

// Nothing is sent to a socket that is not this user's, nor to a process of another user
// that listens on it.
Reach reach(const QString& path) {
    using Outcome = Reach::Outcome;
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {errno == ENOENT ? Outcome::Missing : Outcome::Denied, nullptr};
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return {Outcome::Foreign, nullptr};
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(kConnectMs)) {
        switch (socket->error()) {
        case QLocalSocket::SocketAccessError:
            return {Outcome::Denied, nullptr};
        case QLocalSocket::SocketTimeoutError:
            return {Outcome::Silent, nullptr};
        default:
            // Left over from a hub that ended without closing it.
            return {Outcome::Missing, nullptr};
        }
    }
    if (PeerUser(socket->socketDescriptor()) != static_cast<long>(::geteuid()))
        return {Outcome::Stranger, nullptr};
    return {Outcome::Reached, std::move(socket)};
}

// Why a socket that was not reached gives no answer; nothing when there is no hub.
std::optional<Reply> refusal(Reach::Outcome outcome, const QString& path, int port) {
    using Outcome = Reach::Outcome;
    const QString shown = QDir::toNativeSeparators(path);
    switch (outcome) {
    case Outcome::Foreign:
        return Reply{kRefused, T(labels::kCtlUnsafeSocket).arg(shown), {}};
    case Outcome::Denied:
        return Reply{kRefused, T(labels::kCtlNoAccess).arg(port).arg(shown), {}};
    case Outcome::Stranger:
        return Reply{kRefused, T(labels::kCtlStranger).arg(shown), {}};
    case Outcome::Silent:
        return Reply{kRefused, T(labels::kCtlNoAnswer).arg(port), {}};
    case Outcome::Reached:
    case Outcome::Missing:
        break;
    }
    return std::nullopt;
}

} // namespace

int RunControl(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The parser's own complaints are Qt's texts.
    platform::InstallQtRussian(app);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeAt(1); // "ctl"

    QCommandLineParser parser;
    parser.setApplicationDescription(T(labels::kCtlDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  T(labels::kCtlHelp));
    const QCommandLineOption port(QStringLiteral("port"), T(labels::kCtlPort), QStringLiteral("N"));
    const QCommandLineOption state(QStringLiteral("state"), T(labels::kCmdState),
                                   QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(port);
    parser.addOption(state);
    if (!parser.parse(arguments))
        return say({kRefused, parser.errorText(), {}});
    if (parser.isSet(help))
        return say({kDone, T(labels::kCtlDescription), {}});

    const QStringList words = parser.positionalArguments();
    const auto parsed = ParseCommand(words);
    if (const auto* refusal = std::get_if<Reply>(&parsed))
        return say(*refusal);
    const Command& command = std::get<Command>(parsed);

    std::optional<int> given;
    if (parser.isSet(port)) {
        given = ParsePort(parser.value(port));
        if (!given)
            return say({kRefused, T(labels::kCtlBadPort).arg(parser.value(port)), {}});
    }
    const auto noHub = [&] {
        return say(
            {kNoHub, given ? T(labels::kCtlNoHubOnPort).arg(*given) : T(labels::kCtlNoHub), {}});
    };

    const QString statePath = parser.isSet(state) ? parser.value(state) : HubState::DefaultPath();
    const QString folder = SocketFolder(statePath);
    // As the hub keeps it: a folder another user can reach into may hold a socket of theirs.
    switch (OwnerOfFolder(folder)) {
    case FolderOwner::Missing:
        return noHub();
    case FolderOwner::Foreign:
        return say(
            {kRefused, T(labels::kCtlUnsafeFolder).arg(QDir::toNativeSeparators(folder)), {}});
    case FolderOwner::Mine:
    case FolderOwner::MineOpen:
        // Whoever else may enter it can plant no socket of this user's: each socket's owner
        // and the process behind it are looked at before anything is sent.
        break;
    }

    std::unique_ptr<QLocalSocket> socket;
    int hubPort = 0;
    if (given) {
        hubPort = *given;
        const QString path = SocketPath(folder, hubPort);
        Reach r = reach(path);
        if (const auto why = refusal(r.outcome, path, hubPort))
            return say(*why);
        if (!r.socket)
            return noHub();
        socket = std::move(r.socket);
    } else {
        // Sockets of hubs that ended without closing them answer nobody.
        std::vector<std::pair<int, std::unique_ptr<QLocalSocket>>> live;
        std::optional<Reply> firstRefusal;
        for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files)) {
            const auto p = PortOfSocket(name);
            if (!p)
                continue;
            const QString path = SocketPath(folder, *p);
            Reach r = reach(path);
            if (r.socket)
                live.emplace_back(*p, std::move(r.socket));
            else if (!firstRefusal)
                firstRefusal = refusal(r.outcome, path, *p);
        }
        if (live.empty())
            return firstRefusal ? say(*firstRefusal) : noHub();
        if (live.size() > 1) {
            QStringList ports;
            for (const auto& [p, s] : live)
                ports << QString::number(p);
            return say(
                {kRefused, T(labels::kCtlSeveral).arg(ports.join(QStringLiteral(", "))), {}});
        }
        hubPort = live.front().first;
        socket = std::move(live.front().second);
    }

    socket->write(EncodeRequest(words));
    socket->flush();
    const QDeadlineTimer deadline(command.verb == Verb::Stop ? kStopAnswerMs : kAnswerMs);
    while (!socket->canReadLine() && socket->state() == QLocalSocket::ConnectedState &&
           !deadline.hasExpired())
        socket->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    if (socket->canReadLine()) {
        if (const auto reply = DecodeReply(socket->readLine()))
            return say(*reply);
        return say({kRefused, T(labels::kCtlNoAnswer).arg(hubPort), {}});
    }
    // A hub that closes without an answer is on its way out.
    if (socket->state() != QLocalSocket::ConnectedState)
        return say({kRefused, T(labels::kCtlStopping).arg(hubPort), {}});
    return say({kRefused, T(labels::kCtlNoAnswer).arg(hubPort), {}});
}

} // namespace murmelo::hub::control
