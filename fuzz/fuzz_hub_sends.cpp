// The hub when sends fail: any send of an event that the input picks fails as a send to a
// peer that has gone does, so connections end in the middle of a broadcast, of the user
// list's answers, of a departure's broadcast or of a relayed line. After every event the
// core's lists agree with the connections: a record for every live connection and none for
// an ended one, the live counts in all and per address as a recount gives them, channels
// that point only at our connections, and a nick box that holds exactly the registered
// live connections under their nicks. What each connection was told adds up as a desk
// reads it: everyone it was told is present is present, nothing comes from a nick after
// its departure, a line in private mode never goes public, and a departure reaches every
// open channel that named the leaver.
#include "FieldReader.h"
#include "HubChecks.h"
#include "HubFuzz.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The sends of one event that fail, by their number within it.
struct FailPlan {
    std::vector<int> ordinals;
    int sends = 0;

    void choose(FuzzedDataProvider& in) {
        ordinals.clear();
        sends = 0;
        for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k)
            ordinals.push_back(in.ConsumeIntegralInRange(0, 31));
    }
    bool next() {
        const int n = sends++;
        return std::find(ordinals.begin(), ordinals.end(), n) != ordinals.end();
    }
};

// What one connection has been told, read as a desk reads it.
struct View {
    std::set<std::string> present; // nicks it was told are here
    std::set<std::string> gone;    // nicks whose departure it heard last
    std::size_t read = 0;          // its sends taken in so far
};

struct Client {
    FakeConnection* connection;
    View view;
};

const char* const kNicks[] = {"alice", "bob", "Bob", " carol", "dave", "\xc1\xee\xf0\xe8\xf1"};
const char* const kFirst[] = {"alice", "bob", " carol", "dave"};
const char* const kAddresses[] = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};

using murmelo::fuzz::RequireCountsAgree;

std::string pick(FuzzedDataProvider& in, const char* const* table, std::size_t n) {
    return table[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
}

// A batch a desk or a hostile client might send: a chat line, a few fields, or bytes.
std::string batchFrom(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return "line " + in.ConsumeRandomLengthString(40);
    case 3:
        return in.ConsumeRandomLengthString(120);
    default:
        break;
    }
    std::string batch;
    for (int k = in.ConsumeIntegralInRange(1, 5); k > 0; --k) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
            batch += "\rNICK:" + pick(in, kNicks, std::size(kNicks));
            break;
        case 2:
            batch += "\rPRIVATE:" + pick(in, kNicks, std::size(kNicks));
            break;
        case 3:
            batch += protocol::kMsgPublic;
            break;
        case 4:
            batch += protocol::kMsgGetUserList;
            break;
        case 5:
            batch += protocol::kMsgGetServerInfo;
            break;
        case 6:
            batch += "\rNICK_COLOR:" + std::to_string(in.ConsumeIntegral<std::int16_t>());
            break;
        default:
            if (in.ConsumeBool())
                batch += protocol::kMsgBye;
            break;
        }
    }
    return batch;
}

class Tracker {
public:
    explicit Tracker(CoreOnFakes& hub) : hub_(hub) {}

    std::vector<Client> clients;

    FakeConnection* connect(const std::string& address) {
        FakeConnection& c = hub_.connect(address);
        clients.push_back({&c, {}});
        return &c;
    }

    // Takes in what each connection was told in the last event, then checks the lists.
    void afterEvent() {
        for (Client& c : clients)
            take(c);
        checkLists();
    }

private:
    // The sends to one connection since the last event, read with the desk's reader.
    void take(Client& c) {
        View& v = c.view;
        // Whoever left under its own nick before, it knows it is here.
        if (const TClientInfo* const own = hub_.core.Info(*c.connection))
            v.gone.erase(own->User.Nick);
        for (; v.read < c.connection->sent.size(); ++v.read) {
            const std::string& message = c.connection->sent[v.read];
            if (message.empty() || message.front() != protocol::kCR) {
                const std::string nick = message.substr(0, message.find(protocol::kCR));
                require(!v.gone.contains(nick), "a line came from a nick after its departure");
                continue;
            }
            std::string sender;
            protocol::ForEachField(
                message, protocol::ReaderVariant::Client, [&](const protocol::Field& f) {
                    if (f.key == protocol::kKeyId) {
                        sender = f.value;
                    } else if (f.key == protocol::kKeyConnect || f.key == protocol::kKeyOnline) {
                        if (!sender.empty())
                            v.present.insert(sender);
                        v.gone.erase(sender);
                    } else if (f.key == protocol::kKeyDisconnect) {
                        v.present.erase(sender);
                        v.gone.insert(sender);
                    } else if (f.key == protocol::kKeyNick) {
                        require(!v.gone.contains(sender), "a nick renamed after its departure");
                        if (v.present.erase(sender) > 0)
                            v.present.insert(f.value);
                        v.gone.erase(f.value);
                    } else if (f.key == protocol::kKeyPrivate) {
                        require(!v.gone.contains(sender),
                                "a private line came from a nick after its departure");
                    }
                    return protocol::FieldAction::Continue;
                });
        }
    }

    void checkLists() {
        std::vector<FakeConnection*> connections;
        for (const Client& c : clients)
            connections.push_back(c.connection);
        RequireCountsAgree(hub_.core, connections, {std::begin(kAddresses), std::end(kAddresses)});
        std::set<std::string> nicks;
        std::set<const platform::Connection*> registered;
        for (const Client& c : clients) {
            const TClientInfo* const info = hub_.core.Info(*c.connection);
            if (!info)
                continue;
            if (!info->User.Nick.empty()) {
                registered.insert(c.connection);
                nicks.insert(info->User.Nick);
            }
            if (const auto target = info->Channel.Target.lock()) {
                require(std::find(connections.begin(), connections.end(), target.get()) !=
                            connections.end(),
                        "a channel points at no connection of ours");
                require(!target->isOpen() || hub_.core.Info(*target) != nullptr,
                        "a channel points at a live connection without a record");
            }
        }

        std::set<const platform::Connection*> boxed;
        for (const FakeConsole::Entry& e : hub_.console.nicks) {
            const auto c = e.connection.lock();
            require(c && c->isOpen(), "the nick box holds an ended connection");
            const TClientInfo* const info = hub_.core.Info(*c);
            require(info && info->User.Nick == e.nick, "a nick box entry shows another nick");
            require(boxed.insert(c.get()).second, "the nick box holds a connection twice");
        }
        require(boxed == registered, "the nick box misses a registered connection");

        for (const Client& c : clients) {
            if (!registered.contains(c.connection))
                continue;
            for (const std::string& nick : c.view.present)
                require(nicks.contains(nick), "a connection was told of someone who is not here");
        }
    }

    CoreOnFakes& hub_;
};

// The wire from `since` on, to connection `id`.
bool told(const CoreOnFakes& hub, std::size_t since, int id, std::string_view bytes) {
    for (std::size_t i = since; i < hub.list.wire.size(); ++i)
        if (hub.list.wire[i].id == id && hub.list.wire[i].bytes == bytes)
            return true;
    return false;
}

void run(FuzzedDataProvider& in, FailPlan& plan) {
    CoreOnFakes hub;
    hub.list.failSend = [&plan](const FakeConnection&, std::string_view) { return plan.next(); };
    hub.policy.antiFlood = in.ConsumeBool();
    Tracker t(hub);
    // Four clients to begin with, registered without a failure.
    for (int i = 0; i < 4; ++i) {
        FakeConnection* c = t.connect(kAddresses[i % 3]);
        hub.read(*c, "\rNICK:" + std::string(kFirst[i]) + "\rGET_USER_LIST");
        t.afterEvent();
    }

    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 7);
        Client& c = t.clients[in.ConsumeIntegralInRange<std::size_t>(0, t.clients.size() - 1)];
        FakeConnection& conn = *c.connection;
        plan.choose(in);
        const std::size_t before = hub.list.wire.size();
        if (op <= 3) {
            const std::string batch = batchFrom(in);
            const TClientInfo* const info = hub.core.Info(conn);
            const bool privateMode = info && !info->User.Nick.empty() && info->Channel.Active;
            const std::string nick = info ? info->User.Nick : std::string();
            hub.read(conn, batch);
            if (privateMode && !batch.empty() && batch.front() != protocol::kCR)
                for (std::size_t i = before; i < hub.list.wire.size(); ++i)
                    require(!hub.list.wire[i].bytes.starts_with(nick + "\r"),
                            "a line in private mode went public");
        } else if (op == 4) {
            if (t.clients.size() < 12)
                t.connect(pick(in, kAddresses, std::size(kAddresses)));
        } else if (op == 5) {
            // Those whose open channel names the leaver hear of its end.
            std::vector<int> partners;
            for (const Client& o : t.clients) {
                const TClientInfo* const info = hub.core.Info(*o.connection);
                if (o.connection != &conn && info && info->Channel.Active &&
                    info->Channel.Target.lock().get() == &conn && conn.isOpen())
                    partners.push_back(o.connection->id);
            }
            hub.peerClose(conn);
            for (const Client& o : t.clients)
                if (o.connection->isOpen() &&
                    std::find(partners.begin(), partners.end(), o.connection->id) != partners.end())
                    require(told(hub, before, o.connection->id, protocol::kMsgPrivateDeclined),
                            "an open channel was not told its partner left");
        } else if (op == 6) {
            hub.clock.now += in.ConsumeIntegralInRange<std::int64_t>(0, 12000);
        } else {
            hub.sweep();
        }
        t.afterEvent();
    }
    // The stop closes everyone; its sends fail no more.
    hub.list.failSend = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FailPlan plan;
    run(in, plan);
    return 0;
}
