// What "murmelo_hub ctl" and a running hub say to each other over the hub's local socket,
// and where that socket lies. Qt Core only: the command side has no window system.
//
// The command sends one line, a JSON array of its words; the hub answers one line, a JSON
// object {"code": exit code, "text": answer, "warning": a second line, when there is one},
// and closes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace murmelo::hub::control {

// The exit codes scripts rely on.
enum ExitCode : int { kDone = 0, kRefused = 1, kNoHub = 2 };

struct Reply {
    int code = kDone;
    QString text;
    // Said on standard error beside a done command: the change holds but was not saved.
    QString warning;
};

enum class Verb {
    Status,
    Users,
    Ban,
    Unban,
    AllowAdd,
    AllowRemove,
    Restrict,
    AntiFlood,
    Stop,
    Log
};

struct Command {
    Verb verb = Verb::Status;
    // Ban: a nick, or an address when it reads as one; Unban, AllowAdd, AllowRemove: the
    // address in dotted form.
    QString argument;
    bool isAddress = false;
    bool on = false; // Restrict, AntiFlood
    int lines = 10;  // Log
};

// The words after "ctl" and its options; a refusal says why.
std::variant<Command, Reply> ParseCommand(const QStringList& words);

QByteArray EncodeRequest(const QStringList& words);
std::optional<QStringList> DecodeRequest(const QByteArray& line);
QByteArray EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(const QByteArray& line);

// The folder of this user's control sockets: "murmelo" in $XDG_RUNTIME_DIR or, when that
// is not set, "run" beside the state file.
QString SocketFolder(const QString& statePath);

// Whose the socket folder is: nobody else may reach into it, since whoever can may plant a
// socket of their own or reach the hub's.
enum class FolderOwner {
    Missing,
    Mine,     // a folder of this user's, closed to everyone else
    MineOpen, // this user's, but others may enter it
    Foreign,  // another user's, or no folder at all (a link, say)
};
FolderOwner OwnerOfFolder(const QString& folder);
QString SocketPath(const QString& folder, int port);
// The port a socket's file name stands for.
std::optional<int> PortOfSocket(const QString& fileName);

// The user of the process at the other end of a local socket, or -1.
long PeerUser(qintptr socketDescriptor);

// A port as the command line gives it.
std::optional<int> ParsePort(const QString& text);

} // namespace murmelo::hub::control
