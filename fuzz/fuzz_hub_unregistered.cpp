// The hub's handling of a connection that has not registered yet: its batches, whatever
// they hold, either give it an acceptable nick or end it with its record released, and
// nothing it sends reaches anyone as a chat line. One that sends nothing is closed by the
// sweep once ten seconds have passed, and only then.
#include "HubFuzz.h"

#include <string>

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
    FakeConnection& bob = hub.registered("Bob", 65280, "10.0.0.3");
    FakeConnection& fresh = hub.connect("10.0.0.9");
    require(hub.core.Info(fresh) != nullptr, "an admitted connection has no record");
    FakeConnection& silent = hub.connect("10.0.0.10");
    const std::int64_t admitted = hub.clock.now;
    alice.sent.clear();
    bob.sent.clear();

    for (int batches = 0; batches < 8 && in.remaining_bytes() > 0 && fresh.isOpen(); ++batches) {
        const std::string batch = in.ConsumeRandomLengthString(300);
        const bool wasRegistered = !hub.core.Info(fresh)->User.Nick.empty();
        hub.read(fresh, batch);
        if (!fresh.isOpen()) {
            require(hub.core.Info(fresh) == nullptr, "an ended connection kept its record");
            break;
        }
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
                for (const std::string& s : other->sent)
                    require(!s.empty() && s.front() == protocol::kCR,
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
