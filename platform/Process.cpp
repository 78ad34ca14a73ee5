/*
 * Carries termination signals through a pipe to a callback run by the event loop, and separately
 * pins the allocator's thresholds.
 */
#include "Process.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>

#include <malloc.h>

#include <fcntl.h>
#include <unistd.h>

namespace murmelo::platform {
namespace {

// A signal handler may do little more than write to a pipe; the event loop reads it.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

} // namespace

void OnStopSignals(QObject* context, std::function<void()> stop) {
    // Non-blocking ends keep the handler from stalling on a full pipe and let the read loop below
    // finish once it is empty.
    if (stopPipe[0] >= 0 || ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [stop = std::move(stop)] {
        char buffer[16];
        // Drained before the call, so signals that piled up, say three bytes, give one stop().
        while (::read(stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void ReturnLargeBlocksWhenFreed() {
    constexpr int kBound = 128 * 1024;
    // Setting either threshold also turns off glibc's own adjustment of both.
    mallopt(M_MMAP_THRESHOLD, kBound);
    mallopt(M_TRIM_THRESHOLD, kBound);
}

} // namespace murmelo::platform
