// What a program asks of its process beyond Qt: a request from outside to end it (SIGTERM
// from kill or a service manager, SIGINT from Ctrl+C, SIGHUP when the terminal or the
// session goes) handed to the event loop's thread, so that the program ends there as its
// own exit does; and large blocks of memory given back to the system as soon as they are
// freed.
#pragma once

#include <functional>

class QObject;

namespace murmelo::platform {

// Runs `stop` on the thread of `context`, while it lives, for each such signal. Once per
// process.
void OnStopSignals(QObject* context, std::function<void()> stop);

// By default the C library raises its bound for mapping a block on its own after a large
// block is freed, up to 32 MiB, and keeps what it then frees for later: a burst of large
// reads leaves the process tens of megabytes larger for good. This keeps the bound where it
// starts (128 KiB), so every larger block is mapped and unmapped by itself.
void ReturnLargeBlocksWhenFreed();

} // namespace murmelo::platform
