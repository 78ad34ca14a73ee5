// The hub service without its windows, for the load programs: what is measured is the
// relay, not the console.
//
//   hub_server PORT [--anti-flood] [--backlog N] [--log-stdout]
//
// The console only counts its log lines (and prints them with --log-stdout, for the soak)
// and the registered nicks; the policy holds the ban list in memory. The anti-flood switch
// is off unless asked for.
#include "BenchHub.h"
#include "BenchSupport.h"
#include "HubService.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace murmelo;

int main(int argc, char** argv) {
    bool antiFlood = false;
    bool logToStdout = false;
    int backlog = hub::HubService::kListenBacklog; // as the hub program listens
    if (argc < 2 || !bench::parseOptions(argc, argv,
                                         {{"--anti-flood", bench::Flag{&antiFlood}},
                                          {"--log-stdout", bench::Flag{&logToStdout}},
                                          {"--backlog", &backlog}},
                                         2)) {
        std::fprintf(stderr, "usage: %s PORT [--anti-flood] [--backlog N] [--log-stdout]\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    bench::BenchConsole console;
    console.toStdout = logToStdout;
    bench::BenchPolicy policy(antiFlood);
    hub::HubService service(console, policy);
    // Load programs connect from one address, many at once.
    service.Core().setMaxPerAddress(0);
    service.Core().setMaxNewPerSecond(0);
    if (!service.Open(port, backlog)) {
        std::fprintf(stderr, "hub_server: cannot listen on %d\n", port);
        return 1;
    }
    std::printf("hub_server listening on %d%s\n", port, antiFlood ? " (anti-flood on)" : "");
    std::fflush(stdout);
    return app.exec();
}
