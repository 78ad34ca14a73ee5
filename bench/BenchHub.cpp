/*
 * Counts what the hub reports to its console and answers its admission questions from a ban list
 * in memory.
 */
#include "BenchHub.h"

#include "HubTexts.h"

#include <cstdio>

namespace murmelo::bench {

void BenchConsole::Log(std::string_view text) {
    ++logLines;
    if (text.starts_with(hub::texts::kLogClientError.view()))
        ++errors;
    if (toStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void BenchConsole::cbBanIPAppend(std::string_view, platform::ConnectionHandle connection) {
    // Keyed by the connection's address, the same one cbBanIPRemove gets, so one registered twice
    // counts once.
    entries_.insert(connection.lock().get());
    registered.store(static_cast<int>(entries_.size()));
}

void BenchConsole::cbBanIPRemove(const platform::Connection& connection) {
    entries_.erase(&connection);
    registered.store(static_cast<int>(entries_.size()));
}

int BenchPolicy::IndexOfBanned(std::string_view address) const {
    for (std::size_t i = 0; i < banned_.size(); ++i)
        if (banned_[i] == address)
            return static_cast<int>(i);
    return -1;
}

void BenchPolicy::AddBanned(std::string_view address) {
    // An empty address or one already listed is dropped, so each address has one index in the
    // list.
    if (!address.empty() && IndexOfBanned(address) < 0)
        banned_.emplace_back(address);
}

} // namespace murmelo::bench
