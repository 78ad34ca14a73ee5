// The hub service without its windows, for the load programs: what is measured is the
// relay, not the console.
//
//   hub_server PORT [--anti-flood] [--backlog N] [--log-stdout]
//
// The console only counts its log lines (and prints them with --log-stdout, for the soak)
// and keeps the nick box as a plain list; the policy holds the ban list in memory. The
// anti-flood switch is off unless asked for.
#include "HubService.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using murmelo::platform::Connection;
using murmelo::platform::ConnectionHandle;

class BenchConsole final : public murmelo::hub::OperatorConsole {
public:
    void Log(std::string_view text) override {
        ++logLines;
        if (toStdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    void statusState(std::string_view) override {}
    void statusClnNum(std::string_view) override {}
    void statusIPCln(std::string_view) override {}
    void cbBanIPAppend(std::string_view nick, ConnectionHandle connection) override {
        nicks.emplace_back(std::string(nick), std::move(connection));
    }
    void cbBanIPRemove(const Connection& connection) override {
        for (auto it = nicks.begin(); it != nicks.end(); ++it)
            if (const auto c = it->second.lock(); c.get() == &connection) {
                nicks.erase(it);
                return;
            }
    }
    void cbBanIPSelectFirst() override {}

    long long logLines = 0;
    bool toStdout = false;
    std::vector<std::pair<std::string, ConnectionHandle>> nicks;
};

class BenchPolicy final : public murmelo::hub::AccessPolicy {
public:
    explicit BenchPolicy(bool antiFlood) : antiFlood_(antiFlood) {}
    bool cbRejectConn() const override { return false; }
    bool cbAntiFlood() const override { return antiFlood_; }
    int IndexOfBanned(std::string_view address) const override {
        for (std::size_t i = 0; i < banned_.size(); ++i)
            if (banned_[i] == address)
                return static_cast<int>(i);
        return -1;
    }
    int IndexOfAllowed(std::string_view) const override { return -1; }
    void AddBanned(std::string_view address) override {
        if (!address.empty() && IndexOfBanned(address) < 0)
            banned_.emplace_back(address);
    }

private:
    bool antiFlood_;
    std::vector<std::string> banned_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [--anti-flood] [--backlog N] [--log-stdout]\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    bool antiFlood = false;
    bool logToStdout = false;
    int backlog = 5; // as the hub program listens
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--anti-flood") == 0)
            antiFlood = true;
        else if (std::strcmp(argv[i], "--log-stdout") == 0)
            logToStdout = true;
        else if (std::strcmp(argv[i], "--backlog") == 0 && i + 1 < argc)
            backlog = std::atoi(argv[++i]);
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    BenchConsole console;
    console.toStdout = logToStdout;
    BenchPolicy policy(antiFlood);
    murmelo::hub::HubService service(console, policy);
    service.Core().setMaxPerAddress(0); // load programs connect from one address
    if (!service.Open(port, backlog)) {
        std::fprintf(stderr, "hub_server: cannot listen on %d\n", port);
        return 1;
    }
    std::printf("hub_server listening on %d%s\n", port, antiFlood ? " (anti-flood on)" : "");
    std::fflush(stdout);
    return app.exec();
}
