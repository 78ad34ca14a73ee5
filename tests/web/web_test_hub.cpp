// The hub service with the web listener, on free ports, for the browser test. It prints
// "ports TCP WEB" once both listen, and takes commands on standard input, one a line:
// "stop" (the farewell, then every connection and both listeners closed, as the console's
// "Стоп"), "start" (both listen again on the same ports), "quit".
//
//   web_test_hub [--ping-ms N]
//   web_test_hub --order HEX...   prints the nicks (Windows-1251 bytes in hex) in the order
//                                 the desk's user list gives them, one a line, and ends
#include "Cp1251.h"
#include "HubFakes.h"
#include "HubService.h"
#include "TestSupport.h"
#include "WebListener.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace murmelo;

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

// The desk's list inserts each entry after the ones equal to it: a stable sort.
int printOrder(const std::vector<std::string>& hexes) {
    std::vector<std::string> nicks;
    for (const auto& h : hexes)
        nicks.push_back(fromHex(h));
    std::stable_sort(nicks.begin(), nicks.end(), [](const std::string& a, const std::string& b) {
        return protocol::Cp1251CompareNoCase(a, b) < 0;
    });
    for (const auto& n : nicks)
        std::cout << toHex(n) << '\n';
    return 0;
}

bool openOnFreePort(hub::WebListener& web) {
    for (int attempt = 0; attempt < 20 && !web.isActive(); ++attempt)
        web.open(murmelo::testing::FreePort());
    return web.isActive();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "--order")
        return printOrder({args.begin() + 1, args.end()});

    QCoreApplication app(argc, argv);
    hub::fakes::FakeConsole console;
    hub::fakes::FakePolicy policy;
    policy.antiFlood = false;
    hub::HubService service(console, policy);
    hub::WebListener web;
    service.BindListener(web.events);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--ping-ms")
            web.setPingIntervalMs(std::stoi(args[i + 1]));

    if (!service.OpenOnFreePort() || !openOnFreePort(web)) {
        std::cerr << "web_test_hub: no free port\n";
        return 1;
    }
    const int tcpPort = service.Port();
    const int webPort = web.port();
    std::cout << "ports " << tcpPort << ' ' << webPort << std::endl;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "stop") {
                service.StopAll();
                web.closeListener();
            } else if (command == "start") {
                service.Open(tcpPort);
                web.open(webPort);
            } else if (command == "quit") {
                app.quit();
                return;
            }
            std::cout << "done " << command << std::endl;
        }
    });
    const int status = app.exec();
    service.CloseConnections();
    return status;
}
