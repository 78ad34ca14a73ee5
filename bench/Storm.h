// The reconnect storm, a mode of the soak program (soak --storm): one address opens and
// closes connections as fast as a desk stuck in a reconnect loop would, while two canaries
// chat through the hub and the operator asks it for its status.
#pragma once

#include <string>

namespace murmelo::bench {

struct StormOptions {
    std::string hub; // the hub program
    int seconds = 20;
    int rate = 1000; // connections opened and closed per second
    // What each storm connection does: "close" closes it as soon as it is made;
    // "handshake" sends a desk's registration under one nick for all and closes once the
    // hub has answered or ended it.
    std::string kind = "close";
    int crowd = 200; // idle registered clients present all along, reading what comes
};

// Prints the figures; 1 when the hub did not start or died, else 0.
int RunStorm(const StormOptions& options);

} // namespace murmelo::bench
