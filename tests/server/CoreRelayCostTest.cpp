// Relaying a line allocates nothing in the core, however many receivers there are: the
// line is built once into a buffer that is reused, the walk copies nothing, and what waits
// for a framed receiver waits in a buffer of its own that is reused as well.
#include "CountedAllocations.h"
#include "HubFakes.h"

#include <gtest/gtest.h>

namespace murmelo::hub {
namespace {

// Takes every send and keeps nothing, like a socket whose buffer is not the core's.
class SinkConnection final : public platform::Connection {
public:
    void send(std::string_view bytes) override { taken += bytes.size(); }
    void close() override { open = false; }
    bool isOpen() const override { return open; }
    std::string remoteAddress() const override { return "10.0.0.1"; }
    std::size_t taken = 0;
    bool open = true;
};

class SinkList final : public platform::ConnectionList {
public:
    int count() const override { return static_cast<int>(items.size()); }
    platform::Connection& at(int i) const override { return *items[static_cast<std::size_t>(i)]; }
    std::vector<std::shared_ptr<SinkConnection>> items;
};

TEST(HubRelayCost, NoAllocationPerLineOrReceiver) {
    SinkList list;
    fakes::FakeConsole console;
    fakes::FakePolicy policy;
    fakes::FakeClock clock;
    HubCore core(list, console, policy, clock);
    // Every sink has the same address, and they all come at once.
    core.setMaxPerAddress(0);
    core.setMaxNewPerSecond(0);
    // Every other one framed: what waits for it, and its reader, are kept from turn to turn.
    for (int i = 0; i < 255; ++i) {
        list.items.push_back(std::make_shared<SinkConnection>());
        SinkConnection& c = *list.items.back();
        core.ServerClientConnect(c);
        core.ServerAccept(c);
        core.ServerClientRead(c, "\rNICK:user" + std::to_string(i) + (i % 2 ? "\rFRAMED:1" : ""));
        if (i % 2)
            core.ServerClientRead(c, "\n");
        core.FlushOutput();
    }
    SinkConnection& sender = *list.items.front();
    SinkConnection& partner = *list.items.back();
    SinkConnection& framed = *list.items[253];
    const std::string line(200, 'x');
    core.ServerClientRead(sender, line); // the buffers grow once
    core.FlushOutput();
    partner.taken = framed.taken = 0;

    testing::StartCountingAllocations();
    for (int i = 0; i < 8; ++i) {
        clock.now += 1000; // well inside the flood guard's allowance
        core.ServerClientRead(sender, line);
        core.FlushOutput();
    }
    EXPECT_EQ(testing::StopCountingAllocations(), 0);
    EXPECT_EQ(partner.taken, 8 * (line.size() + 6)) << "every line reached the last receiver whole";
    EXPECT_EQ(framed.taken, 8 * (line.size() + 7)) << "and a framed one, each with its LF";

    for (const char* to : {"user254", "user253"}) {
        SinkConnection& target = *list.items[to == std::string("user254") ? 254 : 253];
        core.ServerClientRead(sender, std::string("\rPRIVATE:") + to);
        core.ServerClientRead(sender, line);
        core.FlushOutput();
        const std::size_t before = target.taken;
        testing::StartCountingAllocations();
        clock.now += 1000;
        core.ServerClientRead(sender, line);
        core.FlushOutput();
        EXPECT_EQ(testing::StopCountingAllocations(), 0)
            << "the private relay reuses the buffer too";
        EXPECT_EQ(target.taken - before, line.size() + std::string("\rID:user0\rPRIVATE:").size() +
                                             (&target == &framed ? 1 : 0));
    }

    for (auto& c : list.items)
        core.ServerClientDisconnect(*c);
}

} // namespace
} // namespace murmelo::hub
