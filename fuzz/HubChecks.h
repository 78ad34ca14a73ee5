// Checks the hub's fuzz targets share: what the core's own lists must say of the
// connections the target made, whatever happened to them.
#pragma once

#include "FuzzSupport.h"
#include "HubFakes.h"

#include <map>
#include <string>
#include <vector>

namespace murmelo::fuzz {

// A record for every live connection and none for an ended one, and the live counts, in
// all and per address, as a recount of the connections gives them.
inline void RequireCountsAgree(const hub::HubCore& core,
                               const std::vector<hub::fakes::FakeConnection*>& connections,
                               const std::vector<std::string>& addresses) {
    std::map<std::string, int> from;
    int live = 0;
    for (const hub::fakes::FakeConnection* c : connections) {
        if (!c->isOpen()) {
            require(core.Info(*c) == nullptr, "an ended connection kept its record");
            continue;
        }
        require(core.Info(*c) != nullptr, "a live connection has no record");
        ++live;
        ++from[c->remoteAddress()];
    }
    require(core.LiveCount() == live, "the live count is not the recount");
    for (const std::string& address : addresses)
        require(core.LiveCountFrom(address) == from[address],
                "a per-address count is not the recount");
}

} // namespace murmelo::fuzz
