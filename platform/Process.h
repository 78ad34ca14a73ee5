// What a program asks of its process beyond Qt: a request from outside to end it (SIGTERM
// from kill or a service manager, SIGINT from Ctrl+C, SIGHUP when the terminal or the
// session goes) handed to the event loop's thread, so that the program ends there as its
// own exit does.
#pragma once

#include <functional>

class QObject;

namespace murmelo::platform {

// Runs `stop` on the thread of `context`, while it lives, for each such signal. Once per
// process.
void OnStopSignals(QObject* context, std::function<void()> stop);

} // namespace murmelo::platform
