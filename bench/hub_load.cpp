// Load on the hub's connection handling: the real listening socket in a real Qt event
// loop on the main thread, and up to 255 registered clients on plain sockets driven from
// other threads over loopback. Measures relayed deliveries per second and the time from
// a line's send to its last receipt, for (a) every client sending a few lines a second
// and (b) a few senders as fast as the hub lets them.
//
// A line's text is "[sender,seq]" padded with dots; receivers parse the relayed stream
// ("nick", CR, text, with no terminator) and count receipts per line.
//
// --framed: the clients ask for framing, read with the desk's framed reader, answer the
// grant with the lone LF and end every line with LF once granted; the report says how
// many were granted (a hub that does not grant reads and writes them as any other).
#include "BenchHub.h"
#include "BenchSupport.h"
#include "Framing.h"
#include "HubService.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace murmelo;
using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Options {
    int clients = 255;
    double duration = 10.0; // seconds per scenario
    double rate = 2.0;      // lines per second per client in (a)
    int senders = 4;        // in (b)
    int textBytes = 64;
    int receivers = 2; // client-side threads that read
    std::string scenarios = "ab";
    bool spin = false; // readers poll without sleeping
    bool framed = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: hub_load [--clients N] [--duration SECONDS] [--rate LINES_PER_S]\n"
                 "                [--senders K] [--text BYTES] [--receivers THREADS]\n"
                 "                [--scenario a|b|ab] [--spin 0|1] [--framed]\n"
                 "--spin 1 keeps the reader threads polling instead of sleeping, which spares\n"
                 "the hub the cost of waking them inside its sends.\n");
}

bool parse(int argc, char** argv, Options& o) {
    if (!bench::parseOptions(argc, argv,
                             {{"--clients", &o.clients},
                              {"--duration", &o.duration},
                              {"--rate", &o.rate},
                              {"--senders", &o.senders},
                              {"--text", &o.textBytes},
                              {"--receivers", &o.receivers},
                              {"--scenario", &o.scenarios},
                              {"--spin", &o.spin},
                              {"--framed", bench::Flag{&o.framed}}})) {
        usage();
        return false;
    }
    o.clients = std::clamp(o.clients, 2, 255);
    o.senders = std::clamp(o.senders, 1, o.clients);
    o.receivers = std::clamp(o.receivers, 1, 16);
    o.textBytes = std::clamp(o.textBytes, 16, 240);
    o.duration = std::clamp(o.duration, 0.5, 600.0);
    o.rate = std::clamp(o.rate, 0.1, 1000.0);
    return true;
}

// Receipts of every line of one scenario.
struct Ledger {
    Ledger(int senderCount, int linesPerSender)
        : senders(senderCount), perSender(linesPerSender),
          sent(new std::atomic<std::int64_t>[std::size_t(senders) * perSender]),
          count(new std::atomic<int>[std::size_t(senders) * perSender]),
          last(new std::atomic<std::int64_t>[std::size_t(senders) * perSender]),
          firstSeen(new std::atomic<int>[std::size_t(senders)]) {
        for (std::size_t i = 0; i < std::size_t(senders) * perSender; ++i) {
            sent[i].store(0);
            count[i].store(0);
            last[i].store(0);
        }
        for (int s = 0; s < senders; ++s)
            firstSeen[s].store(-1);
    }
    bool valid(int s, int q) const { return s >= 0 && s < senders && q >= 0 && q < perSender; }
    std::size_t index(int s, int q) const { return std::size_t(s) * perSender + q; }

    const int senders, perSender;
    std::unique_ptr<std::atomic<std::int64_t>[]> sent; // send time, ns
    std::unique_ptr<std::atomic<int>[]> count;
    std::unique_ptr<std::atomic<std::int64_t>[]> last; // latest receipt, ns
    std::unique_ptr<std::atomic<int>[]> firstSeen;     // highest seq received once, per sender
    std::atomic<int> linesSent{0};
    std::atomic<int> sendsRefused{0};
};

// Reads the relayed stream of one client: nick, CR, then "[s,q]" items and dots, then
// the next line's nick with nothing in between.
struct StreamParser {
    enum class State { Skip, Nick, Text, Item } state = State::Skip;
    std::int64_t skip = 0; // bytes of the set-up phase still to come
    int a = 0, b = 0;
    bool second = false;
};

struct Receipts {
    std::vector<double> latenciesMs;
    std::int64_t deliveries = 0;
};

class Load {
public:
    Load(const Options& o, int port)
        : o_(o), port_(port), rounds_(new std::atomic<unsigned>[std::size_t(o.receivers)]) {
        for (int t = 0; t < o.receivers; ++t)
            rounds_[std::size_t(t)].store(0);
    }

    bool setUp(bench::BenchConsole& console) {
        fds_.resize(std::size_t(o_.clients), -1);
        parsers_.resize(std::size_t(o_.clients));
        frames_.resize(o_.framed ? std::size_t(o_.clients) : 0);
        granted_.reset(new std::atomic<bool>[std::size_t(o_.clients)] {});
        const std::size_t connectLen = std::strlen("\rID:u000\rCONNECT\rNICK_COLOR:0");
        for (int i = 0; i < o_.clients; ++i) {
            const int fd = bench::connectLoopback(port_);
            if (fd < 0) {
                std::perror("connect");
                return false;
            }
            char reg[96];
            // A framed client asks, and asks for the server information as a desk does, so
            // that even the last one reads something that grants or does not.
            const int n = std::snprintf(reg, sizeof reg, "\rNICK:u%03d\rNICK_COLOR:0%s", i,
                                        o_.framed ? "\rFRAMED:1\rGET_SERVER_INFO" : "");
            if (::send(fd, reg, std::size_t(n), 0) != n)
                return false;
            fds_[std::size_t(i)] = fd;
            parsers_[std::size_t(i)].skip =
                std::int64_t(o_.clients - 1 - i) * std::int64_t(connectLen) +
                (o_.framed ? std::int64_t(protocol::kMsgServerInfo.size()) : 0);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (console.registered.load() < i + 1) {
                if (Clock::now() > deadline) {
                    std::fprintf(stderr, "client %d was not registered\n", i);
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        for (int t = 0; t < o_.receivers; ++t)
            readers_.emplace_back([this, t] { readLoop(t); });
        // Wait until every client has taken in the arrivals announced after its own.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!std::all_of(parsers_.begin(), parsers_.end(),
                            [](const StreamParser& p) { return skipLeft(p) == 0; })) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "set-up traffic did not arrive\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (o_.framed)
            reportGrants();
        return true;
    }

    void tearDown() {
        stop_.store(true);
        for (auto& r : readers_)
            r.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }

    // (a): every client sends `rate` lines a second, spread evenly.
    void paced() {
        const double period = 1.0 / o_.rate;
        const int perClient = int(o_.duration * o_.rate) + 2;
        Ledger ledger(o_.clients, perClient);
        const auto t0 = Clock::now() + std::chrono::milliseconds(50);
        const auto end = t0 + seconds(o_.duration);
        start(ledger, t0, end);
        for (std::int64_t e = 0;; ++e) {
            const int client = int(e % o_.clients);
            const int seq = int(e / o_.clients);
            const auto at =
                t0 + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(period * double(e) / o_.clients));
            if (at >= end || seq >= perClient)
                break;
            std::this_thread::sleep_until(at);
            sendLine(ledger, client, seq, false);
        }
        finish(ledger, "(a)", t0, end);
    }

    // (b): a few senders, each sending its next line once the hub has relayed the last
    // one to somebody (so every line is a read of its own, as a typing user's would be).
    void fast() {
        const int perSender = 2'000'000;
        Ledger ledger(o_.senders, perSender);
        const auto t0 = Clock::now() + std::chrono::milliseconds(50);
        const auto end = t0 + seconds(o_.duration);
        start(ledger, t0, end);
        std::atomic<bool> done{false};
        std::vector<std::thread> senders;
        for (int s = 0; s < o_.senders; ++s) {
            senders.emplace_back([&, s] {
                std::this_thread::sleep_until(t0);
                for (int seq = 0; seq < perSender && !done.load(); ++seq) {
                    if (!sendLine(ledger, s, seq, true))
                        break;
                    int seen = ledger.firstSeen[s].load();
                    while (seen < seq && !done.load()) {
                        ledger.firstSeen[s].wait(seen);
                        seen = ledger.firstSeen[s].load();
                    }
                }
            });
        }
        std::this_thread::sleep_until(end);
        done.store(true);
        for (int s = 0; s < o_.senders; ++s) {
            ledger.firstSeen[s].store(perSender);
            ledger.firstSeen[s].notify_all();
        }
        for (auto& t : senders)
            t.join();
        finish(ledger, "(b)", t0, end);
    }

private:
    static std::int64_t skipLeft(const StreamParser& p) {
        return std::atomic_ref<const std::int64_t>(p.skip).load();
    }

    void start(Ledger& ledger, Clock::time_point t0, Clock::time_point end) {
        {
            std::lock_guard lock(mutex_);
            for (auto& r : receipts_)
                r = Receipts{};
        }
        windowStart_.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
        windowEnd_.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count());
        ledger_.store(&ledger);
        hubCpuStart_ = hubCpuNs();
    }

    void finish(Ledger& ledger, const char* name, Clock::time_point t0, Clock::time_point end) {
        // Let the last lines arrive, then stop counting.
        const auto grace = end + std::chrono::seconds(3);
        while (Clock::now() < grace && !allComplete(ledger))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::int64_t hubCpu = hubCpuNs() - hubCpuStart_;
        ledger_.store(nullptr);
        // A reader may still hold the ledger for the batch it is in; wait it out, then for
        // every reader to hand over what it counted.
        while (busyReaders_.load() != 0)
            std::this_thread::yield();
        std::vector<unsigned> before;
        for (int t = 0; t < o_.receivers; ++t)
            before.push_back(rounds_[std::size_t(t)].load());
        for (int t = 0; t < o_.receivers; ++t)
            while (rounds_[std::size_t(t)].load() == before[std::size_t(t)])
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::vector<double> latencies;
        std::int64_t deliveries = 0;
        {
            std::lock_guard lock(mutex_);
            for (const auto& r : receipts_) {
                latencies.insert(latencies.end(), r.latenciesMs.begin(), r.latenciesMs.end());
                deliveries += r.deliveries;
            }
        }
        const double window = std::chrono::duration<double>(end - t0).count();
        const int sent = ledger.linesSent.load();
        std::printf(
            "%s %s\n", name,
            name[1] == 'a'
                ? (std::to_string(o_.clients) + " clients x " + fmt(o_.rate) + " lines/s").c_str()
                : (std::to_string(o_.senders) + " senders as fast as relayed, " +
                   std::to_string(o_.clients) + " clients")
                      .c_str());
        std::printf("    lines sent %d in %.1f s, complete (all %d receivers) %zu, "
                    "sends refused %d\n",
                    sent, window, o_.clients - 1, latencies.size(), ledger.sendsRefused.load());
        std::printf("    deliveries %lld in the window: %.0f per second",
                    static_cast<long long>(deliveries), double(deliveries) / window);
        if (name[1] == 'a')
            std::printf(" (offered %.0f)", o_.clients * o_.rate * (o_.clients - 1));
        std::printf("\n");
        std::printf("    send to last receipt: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                    bench::percentile(latencies, 0.50), bench::percentile(latencies, 0.99),
                    bench::percentile(latencies, 1.0));
        std::printf("    hub thread CPU %.2f s (%.0f%% of the window)\n", double(hubCpu) / 1e9,
                    100.0 * double(hubCpu) / 1e9 / window);
        std::fflush(stdout);
    }

    static std::string fmt(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }

    bool allComplete(const Ledger& ledger) const {
        for (int s = 0; s < ledger.senders; ++s)
            for (int q = 0; q < ledger.perSender; ++q) {
                const std::size_t i = ledger.index(s, q);
                if (ledger.sent[i].load() == 0)
                    break;
                if (ledger.count[i].load() < o_.clients - 1)
                    return false;
            }
        return true;
    }

    bool sendLine(Ledger& ledger, int sender, int seq, bool block) {
        char text[256];
        int n = std::snprintf(text, sizeof text, "[%d,%d]", sender, seq);
        while (n < o_.textBytes)
            text[n++] = '.';
        if (granted_[std::size_t(sender)].load(std::memory_order_acquire))
            text[n++] = protocol::kLF;
        ledger.sent[ledger.index(sender, seq)].store(nowNs());
        const int fd = fds_[std::size_t(sender)];
        int off = 0;
        while (off < n) {
            const ssize_t w = ::send(fd, text + off, std::size_t(n - off), MSG_NOSIGNAL);
            if (w > 0) {
                off += int(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && block) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            ledger.sent[ledger.index(sender, seq)].store(0);
            ledger.sendsRefused.fetch_add(1);
            return false;
        }
        ledger.linesSent.fetch_add(1);
        return true;
    }

    void receipt(int thread, int s, int q, std::int64_t now) {
        busyReaders_.fetch_add(1);
        Ledger* const ledger = ledger_.load();
        if (ledger && ledger->valid(s, q)) {
            const std::size_t i = ledger->index(s, q);
            std::int64_t prev = ledger->last[i].load();
            while (prev < now && !ledger->last[i].compare_exchange_weak(prev, now)) {
            }
            const int c = ledger->count[i].fetch_add(1) + 1;
            if (c == 1) {
                int seen = ledger->firstSeen[s].load();
                while (seen < q && !ledger->firstSeen[s].compare_exchange_weak(seen, q)) {
                }
                ledger->firstSeen[s].notify_all();
            }
            Receipts& r = local_[std::size_t(thread)];
            if (now >= windowStart_.load() && now <= windowEnd_.load())
                ++r.deliveries;
            if (c == o_.clients - 1) {
                const std::int64_t sentAt = ledger->sent[i].load();
                const std::int64_t lastAt = std::max(now, ledger->last[i].load());
                if (sentAt > 0)
                    r.latenciesMs.push_back(double(lastAt - sentAt) / 1e6);
            }
        }
        busyReaders_.fetch_sub(1);
    }

    void feed(int thread, StreamParser& p, const char* data, std::size_t size) {
        const std::int64_t now = nowNs();
        std::size_t i = 0;
        if (p.state == StreamParser::State::Skip) {
            const std::int64_t left = p.skip;
            const std::size_t take = std::size_t(std::min<std::int64_t>(left, std::int64_t(size)));
            std::atomic_ref<std::int64_t>(p.skip).store(left - std::int64_t(take));
            i = take;
            if (left - std::int64_t(take) > 0)
                return;
            p.state = StreamParser::State::Nick;
        }
        for (; i < size; ++i) {
            const char c = data[i];
            switch (p.state) {
            case StreamParser::State::Skip:
            case StreamParser::State::Nick:
                if (c == '\r')
                    p.state = StreamParser::State::Text;
                break;
            case StreamParser::State::Text:
                if (c == '[') {
                    p.state = StreamParser::State::Item;
                    p.a = p.b = 0;
                    p.second = false;
                } else if (c != '.') {
                    p.state = StreamParser::State::Nick; // the next line's nick
                }
                break;
            case StreamParser::State::Item:
                if (c >= '0' && c <= '9') {
                    int& v = p.second ? p.b : p.a;
                    v = v * 10 + (c - '0');
                } else if (c == ',') {
                    p.second = true;
                } else if (c == ']') {
                    receipt(thread, p.a, p.b, now);
                    p.state = StreamParser::State::Text;
                } else {
                    // A line cut short by the hub's 255 bytes: its item is lost.
                    p.state = c == '\r' ? StreamParser::State::Text : StreamParser::State::Nick;
                }
                break;
            }
        }
    }

    // A framed client's read: the messages its framed reader hands out go to the stream
    // parser one after the other (without their LFs they are the bytes a client without
    // framing reads), and the grant is answered with the lone LF.
    void feedFramed(int thread, int client, const char* data, std::size_t size) {
        using protocol::DeskFrameReader;
        StreamParser& parser = parsers_[std::size_t(client)];
        const DeskFrameReader::Result result = frames_[std::size_t(client)].feed(
            std::string_view(data, size), [&](std::string_view message) {
                feed(thread, parser, message.data(), message.size());
            });
        if (result == DeskFrameReader::Result::Granted) {
            ::send(fds_[std::size_t(client)], &protocol::kLF, 1, MSG_NOSIGNAL);
            granted_[std::size_t(client)].store(true, std::memory_order_release);
        } else if (result == DeskFrameReader::Result::Overflow) {
            std::fprintf(stderr, "client %d: a message without LF past 1 MiB\n", client);
        }
    }

    void reportGrants() const {
        int granted = 0;
        for (int i = 0; i < o_.clients; ++i)
            granted += granted_[std::size_t(i)].load() ? 1 : 0;
        std::printf(
            "framed clients: framing granted to %d of %d that asked%s\n", granted, o_.clients,
            granted == 0 ? " (the hub does not frame: they read and write without it)" : "");
        std::fflush(stdout);
    }

    void readLoop(int thread) {
        const int ep = ::epoll_create1(0);
        for (int i = thread; i < o_.clients; i += o_.receivers) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = std::uint32_t(i);
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fds_[std::size_t(i)], &ev);
        }
        {
            std::lock_guard lock(mutex_);
            if (local_.empty()) {
                local_.resize(std::size_t(o_.receivers));
                receipts_ = std::vector<Receipts>(std::size_t(o_.receivers));
            }
        }
        std::vector<char> buffer(256 * 1024);
        epoll_event events[64];
        while (!stop_.load()) {
            const int n = ::epoll_wait(ep, events, 64, o_.spin ? 0 : 50);
            for (int k = 0; k < n; ++k) {
                const int client = int(events[k].data.u32);
                const int fd = fds_[std::size_t(client)];
                for (;;) {
                    const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (r <= 0)
                        break;
                    if (o_.framed)
                        feedFramed(thread, client, buffer.data(), std::size_t(r));
                    else
                        feed(thread, parsers_[std::size_t(client)], buffer.data(), std::size_t(r));
                }
            }
            // Hand over what was counted, so a scenario's end sees it.
            std::lock_guard lock(mutex_);
            Receipts& mine = local_[std::size_t(thread)];
            Receipts& shared = receipts_[std::size_t(thread)];
            shared.deliveries += mine.deliveries;
            shared.latenciesMs.insert(shared.latenciesMs.end(), mine.latenciesMs.begin(),
                                      mine.latenciesMs.end());
            mine = Receipts{};
            rounds_[std::size_t(thread)].fetch_add(1);
        }
        ::close(ep);
    }

    std::int64_t hubCpuNs() const {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(hubThread, &id) != 0 || clock_gettime(id, &ts) != 0)
            return 0;
        return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

public:
    pthread_t hubThread{};

private:
    const Options o_;
    const int port_;
    std::vector<int> fds_;
    std::vector<StreamParser> parsers_;
    std::vector<protocol::DeskFrameReader> frames_; // --framed: one per client
    std::unique_ptr<std::atomic<bool>[]> granted_;  // the hub granted framing
    std::vector<std::thread> readers_;
    std::atomic<bool> stop_{false};
    std::atomic<Ledger*> ledger_{nullptr};
    std::atomic<int> busyReaders_{0};
    std::unique_ptr<std::atomic<unsigned>[]> rounds_; // hand-overs made by each reader
    std::atomic<std::int64_t> windowStart_{0}, windowEnd_{0};
    std::int64_t hubCpuStart_ = 0;
    std::mutex mutex_;
    std::vector<Receipts> local_;    // each reader's own, touched only by it
    std::vector<Receipts> receipts_; // handed over under the mutex
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    bench::BenchConsole console;
    bench::BenchPolicy policy;
    hub::HubService service(console, policy);
    service.Core().setMaxPerAddress(0); // the whole load comes from one address
    if (!service.OpenOnFreePort(64)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("hub_load: %d clients over loopback, anti-flood off, text %d bytes, "
                "%.1f s per scenario, %d reader threads%s\n",
                o.clients, o.textBytes, o.duration, o.receivers,
                o.framed ? ", clients that ask for framing" : "");
    std::fflush(stdout);

    Load load(o, service.Port());
    load.hubThread = pthread_self();
    int status = 0;
    std::atomic<int> errorsInScenarios{0};
    std::thread driver([&] {
        if (load.setUp(console)) {
            if (o.scenarios.find('a') != std::string::npos)
                load.paced();
            if (o.scenarios.find('b') != std::string::npos)
                load.fast();
        } else {
            status = 1;
        }
        // Errors after this point are the hub's sends to clients that have just gone.
        errorsInScenarios.store(console.errors.load());
        load.tearDown();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (console.registered.load() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    // Whatever is still connected is closed, so every record is released.
    service.CloseConnections();
    std::printf("socket errors on the hub during the scenarios: %d\n", errorsInScenarios.load());
    return status;
}
