// The control socket's commands from any request bytes, run against an operator layer
// without a window that lists a few clients. Each line of the input is one request as ctl
// sends it, a JSON array of words; a line that is no JSON array is taken as the words
// themselves, split at spaces, so that the commands are reached too. Whatever the bytes,
// the answer is a refusal with its reason or a command's reply, one line that decodes to
// what was encoded; and a command changes exactly what it says: a ban bans that address
// or that client, an unban or a removal takes every equal entry out, an add adds one
// that was not there, a switch is set, and nothing else changes. A change that could not
// be saved says so in the reply's warning, and only then.
#include "AccessLists.h"
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "HubFakes.h"
#include "HubOperator.h"
#include "HubState.h"
#include "OperatorFuzz.h"
#include "Roster.h"
#include "Text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using murmelo::fuzz::require;
using namespace murmelo::hub;
using namespace murmelo::hub::control;
using murmelo::hub::fakes::FakeConnection;
using murmelo::hub::fakes::FakeConnectionList;

namespace {

// The clients the roster lists, as the connection handling would have registered them.
struct Listed {
    const char* nick; // Windows-1251
    const char* address;
};
const Listed kListed[] = {
    {"alice", "10.0.0.2"}, {"Bob", "10.0.0.2"},    {"\xc1\xee\xf0\xe8\xf1", "10.0.0.3"},
    {"?ob", "10.0.0.4"},   {" carol", "10.0.0.5"}, {"10.0.0.9", "10.0.0.6"},
};

using Entries = std::vector<std::string>;

bool listedNoCase(const Entries& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) {
        return murmelo::protocol::Cp1251EqualsNoCase(e, text);
    });
}

Entries without(Entries list, const std::string& text) {
    std::erase_if(
        list, [&](const std::string& e) { return murmelo::protocol::Cp1251EqualsNoCase(e, text); });
    return list;
}

// What the layer holds that a command may change.
struct Held {
    Entries banned, allowed;
    bool restrict = false, antiFlood = true;
    std::vector<bool> open;
    bool operator==(const Held&) const = default;
};

class Control {
public:
    Control(int stateKind) {
        const std::string folder = murmelo::fuzz::ScratchFolder();
        if (stateKind == 1) {
            QFile::remove(QString::fromStdString(folder + "/hub.ini"));
            state_ = std::make_unique<HubState>(QString::fromStdString(folder + "/hub.ini"), hub_);
        } else if (stateKind == 2) {
            // Its folder would have to be where a file is: every write fails.
            QFile blocker(QString::fromStdString(folder + "/blocker"));
            require(blocker.open(QIODevice::WriteOnly), "cannot make the blocking file");
            state_ = std::make_unique<HubState>(QString::fromStdString(folder + "/blocker/hub.ini"),
                                                hub_);
        }
        if (state_)
            state_->Restore();
        list_.onDisconnect = [this](murmelo::platform::Connection& c) { hub_.cbBanIPRemove(c); };
        for (const Listed& l : kListed) {
            FakeConnection& c = list_.join(l.address);
            hub_.cbBanIPAppend(l.nick, c.handle());
            clients_.push_back(&c);
        }
    }

    void request(const QByteArray& line) {
        std::optional<QStringList> words = DecodeRequest(line);
        if (!words && !line.trimmed().startsWith('['))
            words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words)
            return; // the server answers "bad request", and nothing else happens
        require(DecodeRequest(EncodeRequest(*words)) == *words,
                "a request does not decode to its words");

        const Held before = held();
        const int writes = state_ ? state_->writes() : 0;
        const auto parsed = ParseCommand(*words);
        if (const auto* refusal = std::get_if<Reply>(&parsed)) {
            require(refusal->code == kRefused && !refusal->text.isEmpty(),
                    "a refusal without its reason");
            checkLine(*refusal);
            require(held() == before, "a refused command changed something");
            return;
        }
        const Command& command = std::get<Command>(parsed);
        const Reply reply = Execute(command, hub_, state_.get());
        checkLine(reply);
        require(reply.code == kDone || reply.code == kRefused, "an exit code scripts do not know");
        require(reply.code == kDone || !reply.text.isEmpty(), "a refusal without its reason");
        const Held expected = expect(command, before, reply);
        require(held() == expected, "a command changed other than it says");
        const bool wrote = state_ && state_->writes() != writes;
        require(reply.warning.isEmpty() == !(wrote && !state_->writeError().isEmpty()),
                "the warning does not say whether the change was saved");
    }

private:
    Held held() const {
        const AccessLists& a = hub_.access();
        Held h{a.BanList(), a.AllowList(), a.cbRejectConn(), a.cbAntiFlood(), {}};
        for (const FakeConnection* c : clients_)
            h.open.push_back(c->isOpen());
        return h;
    }

    // The answer goes over the socket as one line and comes back as it was.
    static void checkLine(const Reply& reply) {
        const QByteArray line = EncodeReply(reply);
        require(line.endsWith('\n') && line.count('\n') == 1, "a reply is not one line");
        const auto back = DecodeReply(line);
        require(back && back->code == reply.code && back->text == reply.text &&
                    back->warning == reply.warning,
                "a reply does not decode to what was sent");
    }

    Held expect(const Command& command, const Held& before, const Reply& reply) const {
        Held h = before;
        const std::string argument = murmelo::platform::ToCp1251(command.argument);
        switch (command.verb) {
        case Verb::Ban:
            if (command.isAddress) {
                if (!listedNoCase(h.banned, argument))
                    h.banned.push_back(argument);
                for (std::size_t i = 0; i < clients_.size(); ++i)
                    if (kListed[i].address == argument)
                        h.open[i] = false;
                require(reply.code == kDone, "a ban by address was refused");
                break;
            }
            // The client whose nick is the argument, as the operator typed it.
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                if (!before.open[i] ||
                    murmelo::platform::FromCp1251(kListed[i].nick) != command.argument)
                    continue;
                h.open[i] = false;
                if (!listedNoCase(h.banned, kListed[i].address))
                    h.banned.push_back(kListed[i].address);
                break;
            }
            require((reply.code == kDone) == (h != before), "a ban by nick misreported");
            break;
        case Verb::Unban:
            h.banned = without(h.banned, argument);
            require((reply.code == kDone) == (h != before), "an unban misreported");
            break;
        case Verb::AllowRemove:
            h.allowed = without(h.allowed, argument);
            require((reply.code == kDone) == (h != before), "a removal misreported");
            break;
        case Verb::AllowAdd:
            if (!listedNoCase(h.allowed, argument))
                h.allowed.push_back(argument);
            require(reply.code == kDone, "an allow was refused");
            break;
        case Verb::Restrict:
            h.restrict = command.on;
            break;
        case Verb::AntiFlood:
            h.antiFlood = command.on;
            break;
        case Verb::Stop:
            require(reply.code == kRefused, "a stop of a hub that is not running was done");
            break;
        case Verb::Users:
            require(reply.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() ==
                        std::count(before.open.begin(), before.open.end(), true),
                    "users does not list every client, one a line");
            break;
        case Verb::Log:
            require(reply.text.split(QLatin1Char('\n')).size() ==
                        std::min(command.lines, hub_.log().count()),
                    "log does not give the lines asked for");
            break;
        case Verb::Status:
            break;
        }
        return h;
    }

    FakeConnectionList list_;
    HubOperator hub_;
    std::unique_ptr<HubState> state_;
    std::vector<FakeConnection*> clients_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    murmelo::fuzz::StartQtCore(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Control control(data[0] % 3);
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size - 1));
    int requests = 0;
    for (const QByteArray& line : rest.split('\n'))
        if (++requests <= 32)
            control.request(line);
    return 0;
}
