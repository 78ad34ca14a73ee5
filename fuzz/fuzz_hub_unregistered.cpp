// The hub's handling of a connection that has not registered yet: its batches, whatever
// they hold, either give it an acceptable nick or end it with its record released, and
// nothing it sends reaches anyone as a chat line. One that sends nothing is closed by the
// sweep once ten seconds have passed, and only then. Nothing reaches it before its first
// batch; then a first batch that asks for framing gets the grant first, and everything
// after it framed; a registered one gets what was held for it, a refused one its refusal
// only. One of the bystanders is framed.
#include "HubFuzz.h"

#include <map>
#include <string>
#include <vector>

namespace {

// What an accepted nick must be, whatever the rest of the rules allow.
void checkNick(const std::string& nick) {
    const std::string upper = protocol::Cp1251Upper(nick);
    require(upper != "__SERVER__", "the server's pseudo-sender was taken");
    require(upper != "OMICRON", "the server's own name was taken");
    std::size_t b = 0, e = upper.size();
    while (b < e && static_cast<unsigned char>(upper[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(upper[e - 1]) <= 32)
        --e;
    require(b < e, "a blank nick was taken");
    for (const char c : nick) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 32 && byte != 0x7F && byte != 0xA0 && byte != 0xAD && c != ':',
                "a nick with a control byte, an unseen one or a colon was taken");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CoreOnFakes hub;
    hub.policy.antiFlood = in.ConsumeBool();
    FakeConnection& alice = hub.registered("alice", 255, "10.0.0.2");
    FakeConnection& bob = hub.framed("Bob", 65280, "10.0.0.3");
    FakeConnection& fresh = hub.connect("10.0.0.9");
    require(hub.core.Info(fresh) != nullptr, "an admitted connection has no record");
    FakeConnection& silent = hub.connect("10.0.0.10");
    const std::int64_t admitted = hub.clock.now;
    std::map<int, Framing> framing{{bob.id, Framing::LineFeed}};
    // Held for the connections not read yet.
    hub.read(alice, "held");
    require(fresh.sent.empty() && silent.sent.empty(), "a connection not read yet got a line");
    alice.sent.clear();
    bob.sent.clear();

    for (int batches = 0; batches < 8 && in.remaining_bytes() > 0 && fresh.isOpen(); ++batches) {
        const std::string batch = in.ConsumeRandomLengthString(300);
        const bool wasRegistered = !hub.core.Info(fresh)->User.Nick.empty();
        const std::size_t wireFrom = hub.list.wire.size();
        const bool asks = !wasRegistered && AsksForFraming(batch);
        if (asks)
            framing[fresh.id] = Framing::LineFeed;
        hub.read(fresh, batch);
        const bool framed = framing.contains(fresh.id);
        const std::vector<Received> got =
            ReadWire(hub.list, wireFrom, framing, !framed && batch.find('\n') != batch.npos);
        if (!wasRegistered) {
            std::vector<std::string> own;
            for (const Received& r : got)
                if (r.id == fresh.id)
                    own.push_back(r.message);
            // A "BYE" in the batch closes it before anything is sent.
            if (asks && !own.empty()) {
                require(own.front() == protocol::kMsgFramedGrant,
                        "the grant was not the first thing sent");
                own.erase(own.begin());
            }
            if (!fresh.isOpen()) {
                require(own.empty() ||
                            own == std::vector<std::string>{std::string(protocol::kMsgNickVoid)},
                        "a refused registration got more than its refusal");
            } else {
                require(!own.empty() && own.front() == "alice\rheld",
                        "what was held did not go first after the grant");
            }
        }
        if (!fresh.isOpen()) {
            require(hub.core.Info(fresh) == nullptr, "an ended connection kept its record");
            break;
        }
        require(hub.core.FramingOf(fresh) == (framed ? Framing::LineFeed : Framing::None),
                "the framing is not what the first batch asked for");
        const TClientInfo* info = hub.core.Info(fresh);
        require(info != nullptr, "an open connection lost its record");
        // The first batch decides: a nick, or the end. A later one may rename it, under
        // the same rules.
        require(!info->User.Nick.empty(), "a connection stayed open without a nick");
        checkNick(info->User.Nick);
        require(protocol::Cp1251Upper(info->User.Nick) != "ALICE" &&
                    protocol::Cp1251Upper(info->User.Nick) != "BOB",
                "a nick already present was taken again");
        if (!wasRegistered) {
            // The others heard of the arrival, and of nothing else the batch held.
            for (FakeConnection* other : {&alice, &bob}) {
                require(!other->sent.empty(), "an arrival was not announced");
                for (const Received& r : got)
                    require(r.id != other->id ||
                                (!r.message.empty() && r.message.front() == protocol::kCR),
                            "a registration batch was relayed as a chat line");
            }
        }
    }
    require(alice.isOpen() && bob.isOpen(), "a bystander was closed");

    const bool registered = fresh.isOpen();
    hub.clock.now += in.ConsumeIntegralInRange<std::int64_t>(0, 20000);
    hub.sweep();
    require(silent.isOpen() == (hub.clock.now - admitted < HubCore::kRegistrationTimeoutMs),
            "the sweep misjudged a silent connection");
    require(fresh.isOpen() == registered, "the sweep closed a registered connection");
    return 0;
}
