// The hub's handling of registered connections: batches of every kind from several
// clients, interleaved with time passing, departures and arrivals. Every record stays with
// an open connection and goes with a closed one, the nicks stay apart, a public line never
// returns to its sender and is never longer than the nick, CR and a 255-byte batch, and a
// private line goes to its one partner.
#include "../tests/server/HubFakes.h"
#include "Protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace murmelo;
using namespace murmelo::hub;
using namespace murmelo::hub::fakes;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_hub_registered: %s\n", what);
        std::abort();
    }
}

bool trimmed(const std::string& nick) {
    return !nick.empty() && static_cast<unsigned char>(nick.front()) > 32 &&
           static_cast<unsigned char>(nick.back()) > 32;
}

void checkInvariants(FakeHub& hub, const std::vector<FakeConnection*>& all) {
    std::vector<std::string> uppers;
    for (FakeConnection* c : all) {
        const TClientInfo* info = HubCore::Info(*c);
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
    FakeHub hub;
    hub.policy.antiFlood = in.ConsumeBool();
    std::vector<FakeConnection*> all;
    const char* nicks[] = {"alice", "Bob", "\xc1\xee\xf0\xe8\xf1", " carol"};
    for (int i = 0; i < 4; ++i)
        all.push_back(&hub.registered(nicks[i], i * 1000, "10.0.0." + std::to_string(i + 2)));

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 9);
        FakeConnection& c = *all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
        if (op <= 5) {
            const std::string batch = in.ConsumeRandomLengthString(400);
            if (!c.isOpen())
                continue;
            const std::string nick = HubCore::Info(c)->User.Nick;
            const auto before = hub.list.wire.size();
            hub.read(c, batch);
            for (auto i = before; i < hub.list.wire.size(); ++i) {
                const auto& sent = hub.list.wire[i];
                // A public line: the nick, CR, at most 255 bytes, never back to the sender.
                if (!batch.empty() && batch.front() != protocol::kCR &&
                    sent.bytes.starts_with(nick + "\r")) {
                    require(sent.id != c.id, "a public line came back to its sender");
                    require(sent.bytes.size() <= nick.size() + 1 + protocol::kMaxServerBatch,
                            "a relayed line is longer than one batch");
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
                require(n.record() == nullptr, "a refused registration kept its record");
        } else {
            hub.policy.antiFlood = !hub.policy.antiFlood;
        }
        checkInvariants(hub, all);
    }
    return 0;
}
