// The hub's admission against a small model of its rules: with the ban and allow lists,
// the restrict and flood switches, the cap per address, the rate per address, the limit
// of 255 and the clock all driven by the input, every new connection is refused with the
// error the rules give it (ERR_BANNED for the lists, ERR_CLIENT_LIMIT_EXCEED for the
// rate, the limit and the cap, in that order) or admitted without a word, and the log says
// what the rules say of it. The flood guard bans as its rules say, and the sweep closes
// exactly the connections that stayed without a nick for ten seconds. After every event
// the core's records and counts agree with the connections.
#include "HubChecks.h"
#include "HubFuzz.h"
#include "HubTexts.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using murmelo::fuzz::RequireCountsAgree;

namespace {

const std::vector<std::string> kAddresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3",
                                             "10.0.0.4", "10.0.0.5", "10.0.0.6",
                                             "10.0.0.7", "10.0.0.8", "10.0.0.9"};
// Enough for the limit of 255 and then some.
constexpr std::size_t kMostConnections = 600;

// A connection as the model follows it.
struct Tracked {
    FakeConnection* connection;
    std::int64_t admittedAt;
    bool registered = false;
    int floodCount = 0;
    std::int64_t floodStart = 0;
};

// The rules, kept apart from the core: the lists and switches as the policy must hold
// them, and each address's window of new connections.
struct Model {
    struct Window {
        std::int64_t since = 0;
        int opened = 0;
        bool refusing = false; // a burst is on, and its line is in the log
    };
    std::vector<std::string> banned, allowed;
    bool restrict = false;
    bool antiFlood = true;
    int cap = HubCore::kDefaultMaxPerAddress;
    int rate = HubCore::kDefaultMaxNewPerSecond;
    std::map<std::string, Window> windows;

    static bool listed(const std::vector<std::string>& list, const std::string& address) {
        return std::find(list.begin(), list.end(), address) != list.end();
    }
};

class Admission {
public:
    Admission() { hub_.policy.antiFlood = model_.antiFlood; }

    void step(FuzzedDataProvider& in) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0:
        case 1:
        case 2: {
            const std::string& address = pickAddress(in);
            for (int k = in.ConsumeIntegralInRange(1, 64); k > 0; --k)
                connect(address);
            break;
        }
        case 3:
            registerOne(in);
            break;
        case 4:
            chat(in);
            break;
        case 5:
            closeSome(in);
            break;
        case 6:
            hub_.clock.now += in.ConsumeIntegralInRange<std::int64_t>(0, 2500);
            break;
        case 7:
            sweep();
            break;
        case 8:
            listChange(in);
            break;
        case 9:
            if (in.ConsumeBool()) {
                model_.restrict = !model_.restrict;
                hub_.policy.rejectConn = model_.restrict;
            } else {
                model_.antiFlood = !model_.antiFlood;
                hub_.policy.antiFlood = model_.antiFlood;
            }
            break;
        case 10:
            model_.cap = in.ConsumeIntegralInRange(0, 40);
            hub_.core.setMaxPerAddress(model_.cap);
            break;
        default:
            model_.rate = in.ConsumeIntegralInRange(0, 60);
            hub_.core.setMaxNewPerSecond(model_.rate);
            break;
        }
        checkLists();
    }

private:
    const std::string& pickAddress(FuzzedDataProvider& in) {
        return kAddresses[in.ConsumeIntegralInRange<std::size_t>(0, kAddresses.size() - 1)];
    }

    int liveFrom(const std::string* address) const {
        int n = 0;
        for (const Tracked& t : tracked_)
            if (t.connection->isOpen() && (!address || t.connection->remoteAddress() == *address))
                ++n;
        return n;
    }

    // Counts the connection in its address's window; true when it is one too many.
    bool tooFast(const std::string& address) {
        if (model_.rate <= 0)
            return false;
        Model::Window& w = model_.windows[address];
        const std::int64_t now = hub_.clock.now;
        if (now - w.since >= HubCore::kRateWindowMs) {
            // A burst goes on while every second of it is over the rate.
            if (w.opened <= model_.rate || now - w.since >= 2 * HubCore::kRateWindowMs)
                w.refusing = false;
            w.since = now;
            w.opened = 0;
        }
        return ++w.opened > model_.rate;
    }

    void connect(const std::string& address) {
        if (all_.size() >= kMostConnections)
            return;
        const bool allowed = Model::listed(model_.allowed, address);
        const bool banned = Model::listed(model_.banned, address);
        const bool excess = tooFast(address);
        const int live = liveFrom(nullptr);
        const int from = liveFrom(&address);
        const std::size_t logged = hub_.console.log.size();

        FakeConnection& c = hub_.connect(address);
        all_.push_back(&c);
        std::vector<std::string> log(hub_.console.log.begin() + static_cast<std::ptrdiff_t>(logged),
                                     hub_.console.log.end());
        const std::string accepting = texts::kLogAccepting.str() + address;
        const std::string leaving = texts::kLogDisconnecting.str() + address;
        const std::vector<std::string> banned1 = {std::string(protocol::kMsgBanned)};
        const std::vector<std::string> limit1 = {std::string(protocol::kMsgClientLimitExceed)};

        if ((model_.restrict && !allowed) || banned) {
            require(c.sent == banned1, "a refused address was not told it is banned");
            require(log == std::vector<std::string>{leaving},
                    "a refused address logged more than its departure");
        } else if (excess && !allowed) {
            require(c.sent == limit1, "a connection over the rate was not refused");
            Model::Window& w = model_.windows[address];
            std::vector<std::string> expected;
            if (!w.refusing) {
                w.refusing = true;
                expected.push_back(texts::kLogAddressRate.str() + address +
                                   texts::kLogAddressRateWhy.str() + std::to_string(model_.rate) +
                                   texts::kLogAddressRateEnd.str());
            }
            require(log == expected, "a burst did not log one line, once");
        } else if (live + 1 > protocol::kMaxConnections) {
            require(c.sent == limit1, "the 256th connection was not refused");
            require(log == std::vector<std::string>{accepting, leaving},
                    "a connection over the limit logged other lines");
        } else if (model_.cap > 0 && from + 1 > model_.cap && !allowed) {
            require(c.sent == limit1, "a connection over the cap was not refused");
            const std::string why = texts::kLogAddressCap.str() + address +
                                    texts::kLogAddressCapWhy.str() + std::to_string(model_.cap) +
                                    texts::kLogAddressCapEnd.str();
            require(log == std::vector<std::string>{accepting, why, leaving},
                    "a connection over the cap did not log why");
        } else {
            require(c.isOpen() && c.sent.empty(), "an admissible connection was refused");
            require(log == std::vector<std::string>{accepting},
                    "an admitted connection logged other lines");
            tracked_.push_back({&c, hub_.clock.now});
            return;
        }
        require(!c.isOpen() && hub_.core.Info(c) == nullptr,
                "a refused connection stayed, or kept a record");
    }

    Tracked* pickOpen(FuzzedDataProvider& in, bool registered) {
        std::vector<Tracked*> open;
        for (Tracked& t : tracked_)
            if (t.connection->isOpen() && t.registered == registered)
                open.push_back(&t);
        if (open.empty())
            return nullptr;
        return open[in.ConsumeIntegralInRange<std::size_t>(0, open.size() - 1)];
    }

    void registerOne(FuzzedDataProvider& in) {
        Tracked* t = pickOpen(in, false);
        if (!t)
            return;
        hub_.read(*t->connection, "\rNICK:u" + std::to_string(t->connection->id));
        require(t->connection->isOpen(), "a free nick was refused");
        t->registered = true;
    }

    // A chat line from a registered connection, counted by the flood guard by its
    // rules: ten within 4.32 seconds ban the address and end the connection.
    void chat(FuzzedDataProvider& in) {
        Tracked* t = pickOpen(in, true);
        if (!t)
            return;
        const std::string address = t->connection->remoteAddress();
        const std::int64_t now = hub_.clock.now;
        bool flooded = false;
        if (model_.antiFlood) {
            ++t->floodCount;
            if (t->floodCount >= protocol::kFloodBatches) {
                if (now - t->floodStart <= protocol::kFloodWindowMs)
                    flooded = true;
                else
                    t->floodCount = 0;
            }
            if (!flooded && t->floodCount <= 1)
                t->floodStart = now;
        }
        hub_.read(*t->connection, "hello");
        require(t->connection->isOpen() != flooded, "the flood guard misjudged a connection");
        if (flooded && !Model::listed(model_.banned, address))
            model_.banned.push_back(address);
    }

    void closeSome(FuzzedDataProvider& in) {
        const std::string& address = pickAddress(in);
        int k = in.ConsumeIntegralInRange(1, 40);
        for (Tracked& t : tracked_)
            if (k > 0 && t.connection->isOpen() && t.connection->remoteAddress() == address) {
                hub_.peerClose(*t.connection);
                --k;
            }
    }

    void sweep() {
        std::vector<bool> wasOpen;
        for (const Tracked& t : tracked_)
            wasOpen.push_back(t.connection->isOpen());
        hub_.sweep();
        for (std::size_t i = 0; i < tracked_.size(); ++i) {
            const Tracked& t = tracked_[i];
            const bool due =
                !t.registered && hub_.clock.now - t.admittedAt >= HubCore::kRegistrationTimeoutMs;
            if (wasOpen[i])
                require(t.connection->isOpen() != due, "the sweep misjudged a connection");
        }
    }

    void listChange(FuzzedDataProvider& in) {
        const bool ban = in.ConsumeBool();
        std::vector<std::string>& model = ban ? model_.banned : model_.allowed;
        std::vector<std::string>& policy = ban ? hub_.policy.banned : hub_.policy.allowed;
        const std::string& address = pickAddress(in);
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: // the window's add: duplicates and all
            model.push_back(address);
            policy.push_back(address);
            break;
        case 1:
            if (const auto at = std::find(model.begin(), model.end(), address); at != model.end())
                model.erase(at);
            if (const auto at = std::find(policy.begin(), policy.end(), address);
                at != policy.end())
                policy.erase(at);
            break;
        case 2:
            model.clear();
            policy.clear();
            break;
        default:
            if (ban) {
                hub_.policy.AddBanned(address);
                if (!Model::listed(model, address))
                    model.push_back(address);
            }
            break;
        }
    }

    void checkLists() {
        RequireCountsAgree(hub_.core, all_, kAddresses);
        require(hub_.policy.banned == model_.banned && hub_.policy.allowed == model_.allowed,
                "the lists are not what the rules made them");
    }

    CoreOnFakes hub_;
    Model model_;
    std::vector<FakeConnection*> all_;
    std::vector<Tracked> tracked_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Admission admission;
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step)
        admission.step(in);
    return 0;
}
