// The windows' side of the hub service, reduced to what a load program needs: a console
// that counts and a policy that keeps the ban list in memory.
#pragma once

#include "HubInterfaces.h"

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace murmelo::bench {

// Counts the log's lines, the socket errors among them and the registered nicks (for
// other threads to read); prints the log with toStdout.
class BenchConsole final : public hub::OperatorConsole {
public:
    void Log(std::string_view text) override;
    void statusState(std::string_view) override {}
    void statusClnNum(std::string_view) override {}
    void statusIPCln(std::string_view) override {}
    void cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) override;
    void cbBanIPRemove(const platform::Connection& connection) override;
    void cbBanIPSelectFirst() override {}

    bool toStdout = false;
    std::atomic<long long> logLines{0};
    std::atomic<int> errors{0};
    std::atomic<int> registered{0};

private:
    std::unordered_set<const platform::Connection*> entries_;
};

// Admits everyone not banned; the flood guard is on when asked for, and what it bans is
// kept in memory.
class BenchPolicy final : public hub::AccessPolicy {
public:
    explicit BenchPolicy(bool antiFlood = false) : antiFlood_(antiFlood) {}
    bool cbRejectConn() const override { return false; }
    bool cbAntiFlood() const override { return antiFlood_; }
    int IndexOfBanned(std::string_view address) const override;
    int IndexOfAllowed(std::string_view) const override { return -1; }
    void AddBanned(std::string_view address) override;

private:
    bool antiFlood_;
    std::vector<std::string> banned_;
};

} // namespace murmelo::bench
