// The hub's handling of registered connections: batches of every kind from several
// clients, interleaved with time passing, departures, arrivals and silent connections.
// Every record stays with an open connection and goes with a closed one, the nicks stay
// apart, a public line never returns to its sender, holds no CR in its text and is never
// longer than the nick, CR and a 255-byte batch, a line in private mode never goes public
// and a private line goes to its one partner, a rename reaches every other registered
// client, a request is answered at most once per batch, and a silent connection lasts
// ten seconds.
#include "HubFuzz.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool trimmed(const std::string& nick) {
    return !nick.empty() && static_cast<unsigned char>(nick.front()) > 32 &&
           static_cast<unsigned char>(nick.back()) > 32;
}

void checkInvariants(CoreOnFakes& hub, const std::vector<FakeConnection*>& all) {
    std::vector<std::string> uppers;
    for (FakeConnection* c : all) {
        const TClientInfo* info = hub.core.Info(*c);
        if (!c->isOpen()) {
            require(info == nullptr, "an ended connection kept its record");
            continue;
        }
        require(info != nullptr, "an open connection lost its record");
        require(!info->User.Nick.empty(), "a registered connection lost its nick");
        require(info->FloodCount <= 10, "the flood count passed 10");
        // Nicks without blanks at their ends compare as they are, so two of them can never
        // be the same without regard to letter case.
        if (trimmed(info->User.Nick))
            uppers.push_back(protocol::Cp1251Upper(info->User.Nick));
    }
    std::sort(uppers.begin(), uppers.end());
    require(std::adjacent_find(uppers.begin(), uppers.end()) == uppers.end(),
            "two connections hold the same nick");
    (void)hub;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CoreOnFakes hub;
    hub.policy.antiFlood = in.ConsumeBool();
    std::vector<FakeConnection*> all;
    std::vector<std::pair<FakeConnection*, std::int64_t>> silent; // and when admitted
    const char* nicks[] = {"alice", "Bob", "\xc1\xee\xf0\xe8\xf1", " carol"};
    for (int i = 0; i < 4; ++i)
        all.push_back(&hub.registered(nicks[i], i * 1000, "10.0.0." + std::to_string(i + 2)));

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 10);
        FakeConnection& c = *all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
        if (op <= 5) {
            const std::string batch = in.ConsumeRandomLengthString(400);
            if (!c.isOpen())
                continue;
            const TClientInfo& info = *hub.core.Info(c);
            const std::string nick = info.User.Nick;
            const bool privateMode = info.Channel.Active;
            const auto partner = info.Channel.Target.lock();
            const int partnerId =
                partner && partner->isOpen() ? static_cast<FakeConnection&>(*partner).id : -1;
            const bool chat = !batch.empty() && batch.front() != protocol::kCR;
            const std::string privatePrefix = "\rID:" + nick + "\rPRIVATE:";
            const auto before = hub.list.wire.size();
            hub.read(c, batch);
            int serverInfos = 0;
            for (auto i = before; i < hub.list.wire.size(); ++i) {
                const auto& sent = hub.list.wire[i];
                // A public line: the nick, CR, at most 255 bytes, never back to the sender.
                if (chat && sent.bytes.starts_with(nick + "\r")) {
                    require(sent.id != c.id, "a public line came back to its sender");
                    require(sent.bytes.size() <= nick.size() + 1 + protocol::kMaxServerBatch,
                            "a relayed line is longer than one batch");
                    require(sent.bytes.find('\r', nick.size() + 1) == std::string::npos,
                            "a public line kept a CR in its text");
                    require(!privateMode, "a line in private mode went public");
                }
                if (chat && sent.bytes.starts_with(privatePrefix)) {
                    require(sent.id == partnerId, "a private line went past the partner");
                    require(sent.bytes.find('\r', privatePrefix.size()) == std::string::npos,
                            "a private line kept a CR in its text");
                }
                if (sent.id == c.id && sent.bytes == protocol::kMsgServerInfo)
                    ++serverInfos;
            }
            require(serverInfos <= 1, "a request was answered twice in one batch");
            // A rename reached every other registered client.
            if (c.isOpen() && hub.core.Info(c)->User.Nick != nick) {
                const std::string tail = "\rNICK:" + hub.core.Info(c)->User.Nick;
                for (FakeConnection* o : all) {
                    if (o == &c || !o->isOpen())
                        continue;
                    bool told = false;
                    for (auto i = before; i < hub.list.wire.size() && !told; ++i)
                        told = hub.list.wire[i].id == o->id &&
                               hub.list.wire[i].bytes.starts_with("\rID:") &&
                               hub.list.wire[i].bytes.ends_with(tail);
                    require(told, "a rename was not announced");
                }
            }
        } else if (op == 6) {
            hub.clock.now += in.ConsumeIntegralInRange<std::int64_t>(0, 6000);
        } else if (op == 7) {
            hub.peerClose(c);
        } else if (op == 8 && all.size() < 10) {
            FakeConnection& n = hub.connect("10.0.1." + std::to_string(all.size()));
            hub.read(n, in.ConsumeRandomLengthString(300));
            if (n.isOpen())
                all.push_back(&n);
            else
                require(hub.core.Info(n) == nullptr, "a refused registration kept its record");
        } else if (op == 9) {
            hub.policy.antiFlood = !hub.policy.antiFlood;
        } else {
            if (silent.size() < 4)
                silent.push_back(
                    {&hub.connect("10.0.2." + std::to_string(silent.size())), hub.clock.now});
            hub.sweep();
            for (const auto& [s, admitted] : silent)
                require(s->isOpen() == (hub.clock.now - admitted < HubCore::kRegistrationTimeoutMs),
                        "the sweep misjudged a silent connection");
        }
        checkInvariants(hub, all);
    }
    return 0;
}
