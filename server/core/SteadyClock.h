// The clock the hub runs on: monotonic, so that setting the system time neither bans
// ordinary clients nor lets a flooder through.
#pragma once

#include "HubInterfaces.h"

#include <chrono>

namespace murmelo::hub {

class SteadyClock final : public Clock {
public:
    std::int64_t nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace murmelo::hub
