// Relaying a line allocates nothing in the core, however many receivers there are: the
// line is built once into a buffer that is reused, and the walk copies nothing.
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
    core.setMaxPerAddress(0); // every sink has the same address
    for (int i = 0; i < 255; ++i) {
        list.items.push_back(std::make_shared<SinkConnection>());
        core.ServerClientConnect(*list.items.back());
        core.ServerAccept(*list.items.back());
        core.ServerClientRead(*list.items.back(), "\rNICK:user" + std::to_string(i));
    }
    SinkConnection& sender = *list.items.front();
    SinkConnection& partner = *list.items.back();
    const std::string line(200, 'x');
    core.ServerClientRead(sender, line); // the buffer grows once

    testing::StartCountingAllocations();
    for (int i = 0; i < 8; ++i) {
        clock.now += 1000; // well inside the flood guard's allowance
        core.ServerClientRead(sender, line);
    }
    EXPECT_EQ(testing::StopCountingAllocations(), 0);
    EXPECT_EQ(partner.taken, 9 * (line.size() + 6)) << "every line reached the last receiver whole";

    core.ServerClientRead(sender, "\rPRIVATE:user254");
    core.ServerClientRead(sender, line);
    const std::size_t before = partner.taken;
    testing::StartCountingAllocations();
    clock.now += 1000;
    core.ServerClientRead(sender, line);
    EXPECT_EQ(testing::StopCountingAllocations(), 0) << "the private relay reuses the buffer too";
    EXPECT_EQ(partner.taken - before, line.size() + std::string("\rID:user0\rPRIVATE:").size());

    for (auto& c : list.items)
        core.ServerClientDisconnect(*c);
}

} // namespace
} // namespace murmelo::hub
