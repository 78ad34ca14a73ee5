/*
 * Opens a local socket while the hub's server runs and carries out the commands that arrive on it.
 * The console's start and stop signals drive open() and close(). Each accepted connection is
 * served once: a line is read, decoded and parsed, Execute() acts on the console and access-list
 * windows, and the reply is written before the connection is let go. Execute() works directly on
 * widgets, so all of this has to run on the thread that owns the windows.
 */
#include "ControlServer.h"

#include "BanUnit.h"
#include "MainUnit.h"
#include "TcpServerSocket.h"
#include "Text.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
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

QString onOff(bool on) {
    return T(on ? labels::kCtlOn : labels::kCtlOff);
}

QString switchLine(const char* name, bool on) {
    return T(name) + QStringLiteral(": ") + onOff(on);
}

// Makes the folder, or takes it over, for this user alone: another user who could enter it
// could reach the sockets inside.
bool privateFolder(const QString& folder) {
    const QFileInfo info(folder);
    // Only the parents are made here. The folder itself is left to mkdir below, which gives it its
    // mode from the first moment.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // A folder that already exists is no failure; the checks below decide whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test even if it points to a directory. A folder owned by another user is turned down too, as
    // its owner could open it up again.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // 077 picks out the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

Reply Execute(const Command& command, TfrmMain& console) {
    TfrmBan& ban = console.frmBan();
    // The lists are searched and filled with the Windows-1251 form; the replies quote the argument
    // as it was given.
    const std::string argument = platform::ToCp1251(command.argument);
    switch (command.verb) {
    // The values come from the window's own fields, so the answer matches what the operator sees.
    case Verb::Status: {
        const QStringList lines{
            T(labels::kStateLabel) + QLatin1Char(' ') + console.statusStateField->text(),
            T(labels::kPortLabel) + QLatin1Char(' ') + console.edPort->text(),
            T(labels::kClientCountLabel) + QLatin1Char(' ') + console.statusClnNumField->text(),
            switchLine(labels::kRejectConn, ban.cbRejectConn()),
            switchLine(labels::kAntiFlood, ban.cbAntiFlood())};
        return {kDone, lines.join(QLatin1Char('\n'))};
    }
    case Verb::Users: {
        // One client to a line, nick and address parted by a tab. With no clients the text is
        // empty and the reply is still kDone.
        QStringList lines;
        for (const auto& client : console.ListedClients())
            lines << Printable(client.nick) + QLatin1Char('\t') +
                         QString::fromStdString(client.address);
        return {kDone, lines.join(QLatin1Char('\n'))};
    }
    case Verb::Ban: {
        if (command.isAddress) {
            // The count goes into the reply, so the caller learns how many connections the ban
            // ended.
            const int closed = console.BanAddress(argument);
            return {kDone, T(labels::kCtlBannedAddress).arg(command.argument).arg(closed)};
        }
        // The entry the operator would pick in the box: its text is the nick as received.
        for (const auto& client : console.ListedClients())
            if (client.nick == command.argument && console.BanClient(client.index))
                return {kDone, T(labels::kCtlBannedNick)
                                   .arg(Printable(command.argument),
                                        QString::fromStdString(client.address))};
        // Reached when no listed nick matches exactly, and also when BanClient turned down each
        // one that did.
        return {kRefused, T(labels::kCtlNoNick).arg(Printable(command.argument))};
    }
    case Verb::Unban:
    case Verb::AllowRemove: {
        const bool banned = command.verb == Verb::Unban;
        const int list = banned ? TfrmBan::kBanned : TfrmBan::kAllowed;
        // Removal goes by index and moves later entries up, so it is refused while an entry is
        // being edited.
        if (ban.editing())
            return {kRefused, T(labels::kCtlEditing)};
        bool removed = false;
        // Every equal entry goes: the window's add accepts duplicates.
        for (int at;
             (at = banned ? ban.IndexOfBanned(argument) : ban.IndexOfAllowed(argument)) >= 0;) {
            // The index is looked up afresh each round because a removal shifts the rest: equal
            // entries at 0 and 2 are removed at 0, then at 1, and the next search gives -1 and
            // ends the loop.
            ban.RemoveEntry(list, at);
            removed = true;
        }
        if (!removed)
            return {
                kRefused,
                T(banned ? labels::kCtlNotBanned : labels::kCtlNotAllowed).arg(command.argument)};
        return {kDone,
                T(banned ? labels::kCtlUnbanned : labels::kCtlDisallowed).arg(command.argument)};
    }
    case Verb::AllowAdd:
        // Asking twice is not an error: the reply is kDone and no duplicate is added.
        if (ban.IndexOfAllowed(argument) >= 0)
            return {kDone, T(labels::kCtlAlreadyAllowed).arg(command.argument)};
        ban.AppendEntry(TfrmBan::kAllowed, argument);
        return {kDone, T(labels::kCtlAllowed).arg(command.argument)};
    case Verb::Restrict:
        // Setting the box emits its toggled signal only if the state changes, so repeating the
        // command has no further effect. The reply reads the switch back instead of echoing the
        // request.
        ban.rejectConnBox->setChecked(command.on);
        return {kDone, switchLine(labels::kRejectConn, ban.cbRejectConn())};
    case Verb::AntiFlood:
        ban.antiFloodBox->setChecked(command.on);
        return {kDone, switchLine(labels::kAntiFlood, ban.cbAntiFlood())};
    case Verb::Stop:
        if (!console.ServerSocket->isActive())
            return {kRefused, T(labels::kCtlNotRunning)};
        console.StopServer();
        // A stop can fail, so success is reported only once the listener is seen to be inactive.
        if (console.ServerSocket->isActive())
            return {kRefused, T(labels::kLogStopError)};
        return {kDone, T(labels::kLogStopped)};
    case Verb::Log: {
        QStringList lines;
        const int n = console.lstLog->count();
        // Takes the last lines, oldest first: with 10 entries and 3 asked for, items 7 to 9. If
        // more are asked for than exist, as 5 out of 2, the start is held at 0.
        for (int i = std::max(0, n - command.lines); i < n; ++i)
            lines << Printable(console.lstLog->item(i)->text());
        return {kDone, lines.join(QLatin1Char('\n'))};
    }
    }
    return {kRefused, {}};
}

ControlServer::ControlServer(TfrmMain& console, QString folder, QObject* parent)
    : QObject(parent), console_(console), folder_(std::move(folder)) {
    // Qt applies the option when listening begins, so it has to be set before open() can run.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // The socket opens on this signal alone, so an object made after the server has started stays
    // closed until the next start.
    connect(&console_, &TfrmMain::serverStarted, this, &ControlServer::open);
    connect(&console_, &TfrmMain::serverStopped, this, &ControlServer::close);
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer() {
    close();
}

QString ControlServer::socketPath() const {
    return server_.isListening() ? server_.fullServerName() : QString();
}

void ControlServer::log(const QString& text) {
    console_.Log(platform::ToCp1251(text));
}

void ControlServer::open(int port) {
    // QLocalServer refuses to listen while it is already listening, and the port may have changed
    // since the last start.
    close();
    if (!privateFolder(folder_)) {
        // The hub carries on without its control socket; the log line is the only sign of it.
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
        // If something does answer the probe, its socket file is left alone and the failure is
        // logged below.
        if (!probe.waitForConnected(kProbeMs)) {
            QLocalServer::removeServer(path);
            if (server_.listen(path))
                return;
        }
    }
    log(T(labels::kLogControlFailed).arg(QDir::toNativeSeparators(path), server_.errorString()));
}

void ControlServer::close() {
    server_.close();
}

void ControlServer::accept() {
    // Takes every connection that is waiting, until null says there are none left.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Its own, not the listener's: a stop closes the listener while it answers.
        socket->setParent(this);
        // deleteLater, because the signal can arrive while serve() is still using the socket.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void ControlServer::serve(QLocalSocket* socket) {
    // Part of a line stays in the buffer until the next readyRead. A sender that passes
    // kMaxRequest without a line end is cut off, so the buffer cannot grow without limit.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    // One request per connection.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // This answer stands if the line cannot be decoded; otherwise the parser's refusal or the
    // command's result replaces it.
    Reply reply{kRefused, T(labels::kCtlBadRequest)};
    if (const auto words = DecodeRequest(socket->readLine(kMaxRequest))) {
        auto parsed = ParseCommand(*words);
        if (auto* command = std::get_if<Command>(&parsed))
            reply = Execute(*command, console_);
        else
            reply = std::get<Reply>(parsed);
    }
    socket->write(EncodeReply(reply));
    // Qt sends what is still unwritten before it closes, so the reply is not cut short; abort()
    // would drop it.
    socket->disconnectFromServer();
}

} // namespace murmelo::hub::control
