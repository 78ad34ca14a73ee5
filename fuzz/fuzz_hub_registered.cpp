// The hub's handling of registered connections: batches of every kind from several
// clients, interleaved with time passing, departures, arrivals and silent connections.
// Every record stays with an open connection and goes with a closed one, the nicks stay
// apart, a public line never returns to its sender, holds no CR in its text and is never
// longer than the nick, CR and a 255-byte batch, a line in private mode never goes public
// and a private line goes to its one partner, a rename reaches every other registered
// client, a request is answered at most once per batch, and a silent connection lasts
// ten seconds and gets nothing. The clients are framed or not, or on a transport that
// frames, as the input says; each reads what it gets as its framing does (HubFuzz.h).
#include "HubFuzz.h"

#include <algorithm>
#include <map>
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
    std::vector<std::pair<FakeConnection*, std::int64_t>> quiet; // and when admitted
    const char* nicks[] = {"alice", "Bob", "\xc1\xee\xf0\xe8\xf1", " carol"};
    std::map<int, Framing> framing;
    // What the hub's reader makes of each framed connection's reads, read alike here.
    std::map<int, protocol::HubFrameReader> readers;
    for (int i = 0; i < 4; ++i) {
        const std::string address = "10.0.0." + std::to_string(i + 2);
        const auto mode = static_cast<Framing>(in.ConsumeIntegralInRange(0, 2));
        FakeConnection& c = mode == Framing::LineFeed ? hub.framed(nicks[i], i * 1000, address)
                            : mode == Framing::None   ? hub.registered(nicks[i], i * 1000, address)
                                                      : hub.connect(address, true);
        if (mode == Framing::Transport)
            hub.read(c, "\rNICK:" + std::string(nicks[i]));
        framing[c.id] = mode;
        if (mode == Framing::LineFeed)
            readers[c.id].feed("\n", [](std::string_view) {});
        require(hub.core.FramingOf(c) == mode, "a connection is not framed as it asked");
        all.push_back(&c);
    }

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 10);
        FakeConnection& c = *all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
        const auto before = hub.list.wire.size();
        if (op <= 5) {
            const std::string read = in.ConsumeRandomLengthString(400);
            if (!c.isOpen())
                continue;
            const TClientInfo& info = *hub.core.Info(c);
            const std::string nick = info.User.Nick;
            const bool privateMode = info.Channel.Active;
            const auto partner = info.Channel.Target.lock();
            const int partnerId =
                partner && partner->isOpen() ? static_cast<FakeConnection&>(*partner).id : -1;
            // The batches the hub makes of the read: lines and commands. A command may
            // change the mode for the lines after it.
            bool chat = false, commands = false;
            const auto sort = [&](std::string_view batch) {
                if (!batch.empty())
                    (batch.front() == protocol::kCR ? commands : chat) = true;
            };
            const bool framed = framing[c.id] == Framing::LineFeed;
            if (framed)
                readers[c.id].feed(read, sort);
            else
                sort(std::string_view(read).substr(0, protocol::kMaxServerBatch));
            const std::string privatePrefix = "\rID:" + nick + "\rPRIVATE:";
            hub.read(c, read);
            const std::vector<Received> got =
                ReadWire(hub.list, before, framing, !framed && read.find('\n') != read.npos);
            int serverInfos = 0;
            for (const Received& r : got) {
                // A public line: the nick, CR, at most 255 bytes (and the space of the
                // mend), never back to the sender.
                if (chat && r.message.starts_with(nick + "\r")) {
                    require(r.id != c.id, "a public line came back to its sender");
                    require(r.message.size() <= nick.size() + 2 + protocol::kMaxServerBatch,
                            "a relayed line is longer than one batch");
                    require(r.message.find('\r', nick.size() + 1) == std::string::npos,
                            "a public line kept a CR in its text");
                    require(!privateMode || commands, "a line in private mode went public");
                }
                if (chat && r.message.starts_with(privatePrefix)) {
                    require(r.id == partnerId || commands, "a private line went past the partner");
                    require(r.message.find('\r', privatePrefix.size()) == std::string::npos,
                            "a private line kept a CR in its text");
                }
                if (r.id == c.id && r.message == protocol::kMsgServerInfo)
                    ++serverInfos;
            }
            require(serverInfos <= 1, "a request was answered twice in one read");
            // A rename reached every other registered client.
            if (c.isOpen() && hub.core.Info(c)->User.Nick != nick) {
                const std::string tail = "\rNICK:" + hub.core.Info(c)->User.Nick;
                for (FakeConnection* o : all) {
                    if (o == &c || !o->isOpen())
                        continue;
                    bool told = false;
                    for (const Received& r : got)
                        told = told || (r.id == o->id && r.message.starts_with("\rID:") &&
                                        r.message.ends_with(tail));
                    require(told, "a rename was not announced");
                }
            }
        } else if (op == 6) {
            hub.clock.now += in.ConsumeIntegralInRange<std::int64_t>(0, 6000);
        } else if (op == 7) {
            hub.peerClose(c);
            ReadWire(hub.list, before, framing, false);
        } else if (op == 8 && all.size() < 10) {
            FakeConnection& n = hub.connect("10.0.1." + std::to_string(all.size()));
            const std::string first = in.ConsumeRandomLengthString(300);
            const bool asks = AsksForFraming(first);
            if (asks)
                framing[n.id] = Framing::LineFeed;
            hub.read(n, first);
            ReadWire(hub.list, before, framing, false);
            require(!asks || n.sent.empty() ||
                        n.sent.front().starts_with(protocol::kFramedGrantBytes),
                    "the grant was not the first thing sent");
            if (n.isOpen()) {
                all.push_back(&n);
                // Its LF comes in a read of its own, as a desk sends it.
                if (asks) {
                    hub.read(n, "\n");
                    readers[n.id].feed("\n", [](std::string_view) {});
                }
            } else {
                require(hub.core.Info(n) == nullptr, "a refused registration kept its record");
            }
        } else if (op == 9) {
            hub.policy.antiFlood = !hub.policy.antiFlood;
        } else {
            if (quiet.size() < 4)
                quiet.push_back(
                    {&hub.connect("10.0.2." + std::to_string(quiet.size())), hub.clock.now});
            hub.sweep();
            for (const auto& [s, admitted] : quiet)
                require(s->isOpen() == (hub.clock.now - admitted < HubCore::kRegistrationTimeoutMs),
                        "the sweep misjudged a silent connection");
        }
        for (const auto& [s, admitted] : quiet)
            require(s->sent.empty(), "a connection not read yet got something");
        checkInvariants(hub, all);
    }
    return 0;
}
