/*
 * Runs one control command from the command line against a hub that is already running, and turns
 * the answer into the exit code. The words are parsed here first, so a malformed command is
 * refused without touching a hub. Then a socket is found, either for the given port or by trying
 * each one in the folder that belongs to the state file. The words go out as one request, and one
 * line is awaited as the reply. Every way out passes through say().
 */
#include "ControlClient.h"

#include "ControlProtocol.h"
#include "HubState.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace murmelo::hub::control {
namespace {

// A command answers within a second; a stop waits for the farewell pause first.
constexpr int kAnswerMs = 1000;
constexpr int kStopAnswerMs = 5000;

// Only a kDone text goes to standard output, so a script can capture results apart from refusals.
// An empty text, such as a user list with nobody on it, prints nothing, not even a blank line.
int say(const Reply& reply) {
    if (!reply.text.isEmpty()) {
        const QByteArray utf8 = reply.text.toUtf8() + '\n';
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()),
                    reply.code == kDone ? stdout : stderr);
    }
    return reply.code;
}

// Null means that nobody accepted within kAnswerMs; both callers take that as no hub there.
std::unique_ptr<QLocalSocket> connectTo(const QString& path) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(kAnswerMs))
        return nullptr;
    return socket;
}

} // namespace

int RunControl(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // The parser skips the first entry as the program name, so "murmelo_hub ctl stop" must become
    // "murmelo_hub stop", or "ctl" would count as the first word of the command. The caller must
    // have made sure that the second argument exists.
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
    // Unlike process(), parse() returns on an error instead of ending the program, which lets
    // say() choose the exit code.
    if (!parser.parse(arguments))
        return say({kRefused, parser.errorText()});
    if (parser.isSet(help))
        return say({kDone, T(labels::kCtlDescription)});

    const QStringList words = parser.positionalArguments();
    const auto parsed = ParseCommand(words);
    if (const auto* refusal = std::get_if<Reply>(&parsed))
        return say(*refusal);
    const Command& command = std::get<Command>(parsed);

    // The socket folder follows from the state file, so a hub run with another state file is found
    // only when the same one is given here.
    const QString statePath = parser.isSet(state) ? parser.value(state) : HubState::DefaultPath();
    const QString folder = SocketFolder(statePath);
    std::unique_ptr<QLocalSocket> socket;
    int hubPort = 0;
    if (parser.isSet(port)) {
        const auto given = ParsePort(parser.value(port));
        if (!given)
            return say({kRefused, T(labels::kCtlBadPort).arg(parser.value(port))});
        hubPort = *given;
        socket = connectTo(SocketPath(folder, hubPort));
        if (!socket)
            return say({kNoHub, T(labels::kCtlNoHubOnPort).arg(hubPort)});
    } else {
        // Sockets of hubs that ended without closing them answer nobody.
        std::vector<std::pair<int, std::unique_ptr<QLocalSocket>>> live;
        // Qt lists Unix sockets only under QDir::System. Names that give no port are passed over.
        for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files)) {
            const auto p = PortOfSocket(name);
            if (!p)
                continue;
            // The connection that proved the hub alive is kept and later carries the request, so
            // there is no second connect.
            if (auto s = connectTo(SocketPath(folder, *p)))
                live.emplace_back(*p, std::move(s));
        }
        if (live.empty())
            return say({kNoHub, T(labels::kCtlNoHub)});
        // With hubs on 3242 and 3243 the command is refused and the answer lists "3242, 3243":
        // picking one could stop or change the wrong hub.
        if (live.size() > 1) {
            QStringList ports;
            for (const auto& [p, s] : live)
                ports << QString::number(p);
            return say({kRefused, T(labels::kCtlSeveral).arg(ports.join(QStringLiteral(", ")))});
        }
        hubPort = live.front().first;
        socket = std::move(live.front().second);
    }

    // The words are sent, not the parsed command; the hub parses them again for itself.
    socket->write(EncodeRequest(words));
    socket->flush();
    // One deadline covers the whole wait, however many pieces the reply comes in.
    const QDeadlineTimer deadline(command.verb == Verb::Stop ? kStopAnswerMs : kAnswerMs);
    // A wake-up may bring only part of the line, hence the loop. The hub disconnects after
    // answering, so the loop can end on a lost connection with the full reply already buffered.
    // The wait is at least 1 ms, since a negative value would mean no time limit.
    while (!socket->canReadLine() && socket->state() == QLocalSocket::ConnectedState &&
           !deadline.hasExpired())
        socket->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    // A missing line and one that cannot be decoded end alike, as kNoHub.
    const auto reply = socket->canReadLine() ? DecodeReply(socket->readLine()) : std::nullopt;
    if (!reply)
        return say({kNoHub, T(labels::kCtlNoAnswer).arg(hubPort)});
    return say(*reply);
}

} // namespace murmelo::hub::control
