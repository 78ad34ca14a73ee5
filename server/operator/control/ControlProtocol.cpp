/*
 * Turns the words of a command into a checked Command or into the Reply that refuses them, carries
 * requests and replies as single JSON lines, and works out where a hub's socket lies and whose it
 * is. The command side parses the words before it sends them, and the hub decodes and parses them
 * again, so both go by the same grammar. Decoders and number readers answer unusable input with an
 * empty optional and leave the wording to their caller.
 */
#include "ControlProtocol.h"

#include "HubState.h"
#include "OperatorTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::hub::control {
namespace {

// SocketPath writes this prefix and PortOfSocket takes it off again, so a hub's socket can be
// found by listing the folder.
constexpr char kSocketPrefix[] = "hub-";

Reply refuse(const QString& text) {
    return {kRefused, text, {}};
}

Reply usage(const QString& verb, const char* what) {
    return refuse(T(labels::kCtlUsage).arg(verb, QString::fromUtf8(what)));
}

// Gives back the form DottedAddress makes, not the text as typed; callers store that form in the
// command.
std::optional<QString> address(const QString& text) {
    const auto dotted = DottedAddress(text.toStdString());
    if (!dotted)
        return std::nullopt;
    return QString::fromStdString(*dotted);
}

std::optional<bool> onOff(const QString& text) {
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// The document as one line. Qt's reader takes a U+FEFF at the start of a string for a
// byte-order mark and drops it, so the character goes as an escape, which it keeps.
QByteArray oneLine(const QJsonDocument& doc) {
    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // and ends the message, even for a reply whose text has several lines. The replacement works
    // on the finished UTF-8 bytes; done on the strings before, its backslash would itself be
    // escaped.
    return doc.toJson(QJsonDocument::Compact).replace("\xEF\xBB\xBF", "\\ufeff") + '\n';
}

} // namespace

// Verbs match exactly, case included, and extra words are refused, not ignored. The lambdas fill
// the one Command c by reference, so fields a verb doesn't set keep their defaults.
std::variant<Command, Reply> ParseCommand(const QStringList& words) {
    if (words.isEmpty())
        return refuse(T(labels::kCtlNoCommand));
    const QString& verb = words.front();
    const QStringList args = words.mid(1);
    Command c;
    const auto addressCommand = [&](Verb v,
                                    const QString& spelled) -> std::variant<Command, Reply> {
        if (args.size() != 1)
            return usage(spelled, "IP");
        const auto dotted = address(args.front());
        if (!dotted)
            return refuse(T(labels::kCtlNotAddress).arg(args.front()));
        c.verb = v;
        c.argument = *dotted;
        c.isAddress = true;
        return c;
    };
    const auto switchCommand = [&](Verb v) -> std::variant<Command, Reply> {
        // A wrong number of words and a word other than on or off both end as no value, and so in
        // the same usage text.
        const auto on = args.size() == 1 ? onOff(args.front()) : std::nullopt;
        if (!on)
            return usage(verb, "on|off");
        c.verb = v;
        c.on = *on;
        return c;
    };

    if (verb == QLatin1String("status") || verb == QLatin1String("users") ||
        verb == QLatin1String("stop")) {
        if (!args.isEmpty())
            return usage(verb, labels::kCtlNoArguments);
        c.verb = verb == QLatin1String("status")  ? Verb::Status
                 : verb == QLatin1String("users") ? Verb::Users
                                                  : Verb::Stop;
        return c;
    }
    if (verb == QLatin1String("ban")) {
        if (args.size() != 1 || args.front().isEmpty())
            return usage(verb, labels::kCtlNickOrAddress);
        c.verb = Verb::Ban;
        // The address reading comes first, so a word that reads as an address is never taken for a
        // nick.
        if (const auto dotted = address(args.front())) {
            c.argument = *dotted;
            c.isAddress = true;
        } else {
            c.argument = args.front();
        }
        return c;
    }
    if (verb == QLatin1String("unban"))
        return addressCommand(Verb::Unban, verb);
    if (verb == QLatin1String("allow")) {
        // With no words after "allow", how is empty and fails the next check, so the usage text
        // answers and rest is not reached.
        const QString how = args.isEmpty() ? QString() : args.front();
        if (how != QLatin1String("add") && how != QLatin1String("remove"))
            return usage(verb, "add|remove IP");
        const QStringList rest = args.mid(1);
        if (rest.size() != 1)
            return usage(verb + QLatin1Char(' ') + how, "IP");
        const auto dotted = address(rest.front());
        if (!dotted)
            return refuse(T(labels::kCtlNotAddress).arg(rest.front()));
        c.verb = how == QLatin1String("add") ? Verb::AllowAdd : Verb::AllowRemove;
        c.argument = *dotted;
        c.isAddress = true;
        return c;
    }
    if (verb == QLatin1String("restrict"))
        return switchCommand(Verb::Restrict);
    if (verb == QLatin1String("antiflood"))
        return switchCommand(Verb::AntiFlood);
    if (verb == QLatin1String("log")) {
        if (args.size() > 1)
            return usage(verb, "[N]");
        c.verb = Verb::Log;
        if (!args.isEmpty()) {
            bool ok = false;
            c.lines = args.front().toInt(&ok, 10);
            // toInt takes a leading plus, so "+5" is turned away by its first character; "0", "-3"
            // and a number too big for an int fail the other two tests. Without a count, lines
            // stays at its default of 10.
            if (!ok || c.lines < 1 || args.front().startsWith(QLatin1Char('+')))
                return refuse(T(labels::kCtlBadCount).arg(args.front()));
        }
        return c;
    }
    return refuse(T(labels::kCtlUnknown).arg(verb));
}

QByteArray EncodeRequest(const QStringList& words) {
    return oneLine(QJsonDocument(QJsonArray::fromStringList(words)));
}

std::optional<QStringList> DecodeRequest(const QByteArray& line) {
    // A line that isn't JSON gives a null document, which is no array and so no request. An empty
    // array does pass, as an empty list that ParseCommand refuses.
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
    if (!doc.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        words << v.toString();
    }
    return words;
}

QByteArray EncodeReply(const Reply& reply) {
    QJsonObject o{{QStringLiteral("code"), reply.code}, {QStringLiteral("text"), reply.text}};
    // Left out when empty; DecodeReply reads a missing warning back as an empty string, so both
    // ends agree.
    if (!reply.warning.isEmpty())
        o.insert(QStringLiteral("warning"), reply.warning);
    return oneLine(QJsonDocument(o));
}

std::optional<Reply> DecodeReply(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value(QStringLiteral("code"));
    // Code and text must both be there with the right type, since the code becomes the command's
    // exit code; only the warning may be missing.
    if (!code.isDouble() || !o.value(QStringLiteral("text")).isString())
        return std::nullopt;
    return Reply{code.toInt(), o.value(QStringLiteral("text")).toString(),
                 o.value(QStringLiteral("warning")).toString()};
}

QString SocketFolder(const QString& statePath) {
    // The runtime folder counts only as the standard has it: an absolute path.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With /run/user/1000 the folder is /run/user/1000/murmelo; with the variable empty or
    // relative, a state file /srv/hub/state gives /srv/hub/run. Hub and command meet only if both
    // arrive at the same folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("murmelo"));
    return QDir(QFileInfo(statePath).absolutePath()).filePath(QStringLiteral("run"));
}

FolderOwner OwnerOfFolder(const QString& folder) {
    struct stat st = {};
    // lstat looks at a link itself, not at its target, so a link fails the directory test below.
    // An error other than a missing folder counts as Foreign, so an owner that can't be read is
    // refused.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return errno == ENOENT ? FolderOwner::Missing : FolderOwner::Foreign;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return FolderOwner::Foreign;
    // The mask keeps the group and other bits: 0700 leaves 0 and is Mine, 0750 leaves 050 and is
    // MineOpen.
    return (st.st_mode & 077) == 0 ? FolderOwner::Mine : FolderOwner::MineOpen;
}

long PeerUser(qintptr socketDescriptor) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    // The user id comes from the kernel, not from anything the peer sends. Callers compare the
    // result with their own user id, so the -1 of a failed call counts as a stranger.
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

QString SocketPath(const QString& folder, int port) {
    return QDir(folder).filePath(QLatin1String(kSocketPrefix) + QString::number(port));
}

std::optional<int> PortOfSocket(const QString& fileName) {
    if (!fileName.startsWith(QLatin1String(kSocketPrefix)))
        return std::nullopt;
    // sizeof counts the closing zero too: 5 - 1 = 4 characters go, and "hub-4000" leaves "4000".
    return ParsePort(fileName.mid(static_cast<qsizetype>(sizeof kSocketPrefix) - 1));
}

std::optional<int> ParsePort(const QString& text) {
    // Digits only, so a sign is refused, and at most five of them, so toInt can't overflow.
    // "99999" gets this far and fails the range check below; "00080" passes as 80.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace murmelo::hub::control
