// Relays side by side: the yardstick, the hub's connection handling and an IRC server, each
// started fresh for every run, driven by one load generator on loopback.
//
//   relay_compare --yardstick PATH --hub PATH [--ngircd PATH --workdir DIR]
//                 [--runs 3] [--clients 255] [--busy-seconds 20] [--sat-seconds 4]
//                 [--window 4] [--receivers 4] [--framed]
//
// Per run and server: (iii) connect and register the clients, at most four registrations
// outstanding (the yardstick listens with a backlog of 5); the memory of the idle registered
// clients; (i) busy chat, every client two 60-byte lines a second; (ii) saturation with
// 1, 2, 4 and 8 senders, each keeping up to --window lines not yet read by the server (four
// lines still fit into one 255-byte batch). A line carries '^' and a ten-digit id, so receivers
// find it in any stream; latency is from the send to its last receipt among the other clients.
//
// --framed adds the hub with clients that ask for framing ("hub-framed"): they read with
// the desk's framed reader, answer the grant with the lone LF and end every line with LF
// once granted; a hub that does not grant gets them as clients without framing, as a desk
// would be. --window 1 keeps one line in flight per sender: more glue on the way in, which
// a desk without framing shows merged.
#include "BatchWriter.h"
#include "BenchSupport.h"
#include "Framing.h"

#include <csignal>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace murmelo::bench;

using Clock = std::chrono::steady_clock;

// Steady clock, so a difference of two stamps cannot jump when the wall clock is set. Sender and
// receiver threads both stamp with it, which is what makes lastNs - sendNs a valid latency across
// threads.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Framed: the hub's protocol with clients that ask for framing.
enum class Proto { Murmelo, Framed, Irc };

// Length of the text without any ending. With the LF of a framed client a line is 61 bytes, so a
// window of four is 244 bytes and still fits a 255-byte batch.
constexpr std::size_t kLineBytes = 60;
// Ids index the slot table directly, so this is also the highest number of lines one phase can
// follow: 1,048,576.
constexpr std::size_t kMaxMessages = 1 << 20;
// The position here is also the index into Figures::satDeliveriesPerSec and Row::sat, so index 3
// means eight senders wherever the results are read. Changing the list means changing those arrays
// of four and the loops over them.
constexpr int kSatSenders[] = {1, 2, 4, 8};

struct Options {
    std::string yardstick, hub, ngircd, workdir = "/tmp";
    int runs = 3;
    int clients = 255;
    int busySeconds = 20;
    double satSeconds = 4;
    int window = 4;
    int receivers = 4;
    bool framed = false;
};

// ---- the table of lines in flight ----

struct MessageSlot {
    // Written by the sending thread before the line goes out, because the first receipt can arrive
    // before the send call returns.
    std::atomic<std::int64_t> sendNs{0};
    // The latest receipt so far, not the first: latency is the time until the slowest client had
    // the line.
    std::atomic<std::int64_t> lastNs{0};
    // Receipts over all clients. It is raised after lastNs, so whoever sees the full count also
    // sees a lastNs that covers those receipts.
    std::atomic<std::int32_t> count{0};
};

struct Messages {
    std::unique_ptr<MessageSlot[]> slots{new MessageSlot[kMaxMessages]};
    // The next free id. A saturation sender draws an id before it checks the bound, so this can
    // end up a little past kMaxMessages; readers of it have to clamp.
    std::atomic<std::uint32_t> next{0};

    // Ids start again at 0 for each phase, so no line of the last phase may still be under way:
    // its late receipt would be credited to the new line with the same number. The pauses of 300
    // ms between phases are there for that. Only the slots that were used are cleared, which
    // spares a walk over the whole table.
    void reset() {
        const std::uint32_t used = std::min<std::uint32_t>(next.load(), kMaxMessages);
        for (std::uint32_t i = 0; i < used; ++i) {
            slots[i].sendNs.store(0, std::memory_order_relaxed);
            slots[i].lastNs.store(0, std::memory_order_relaxed);
            slots[i].count.store(0, std::memory_order_relaxed);
        }
        next.store(0);
    }
    void receipt(std::uint32_t id, std::int64_t at) {
        // The id is read out of received bytes, and ten digits can express far more than the table
        // holds, so it is checked before it is used as an index.
        if (id >= kMaxMessages)
            return;
        MessageSlot& s = slots[id];
        std::int64_t prev = s.lastNs.load(std::memory_order_relaxed);
        // Keeps the maximum when several receiver threads report the same line. A failed exchange
        // reloads prev: if this thread brings 100 and another has just stored 120, the loop sees
        // 120 and ends without lowering it.
        while (prev < at && !s.lastNs.compare_exchange_weak(prev, at, std::memory_order_relaxed)) {
        }
        // The release pairs with the acquire in the saturation senders, and orders the lastNs
        // update before the count.
        s.count.fetch_add(1, std::memory_order_release);
    }
};

Messages messages;

// ---- one client connection of the load ----

struct Conn {
    // Owned by the connection's Load, which closes it only after the receiver threads have ended.
    // The receiver only takes a dead socket out of its epoll set.
    int fd = -1;
    int index = 0;
    Proto proto = Proto::Murmelo;
    std::atomic<bool> registered{false};
    // The id scanner survives across reads.
    MarkerScanner marks;
    // The registration pattern matcher.
    std::size_t matched = 0;
    // Proto::Framed: what the hub sends, taken apart at its LFs once it has granted.
    murmelo::protocol::DeskFrameReader frames;
    // Set by the receiver thread and read by the sending threads in lineOf. It stays false for the
    // other protocols, so their lines get no extra LF.
    std::atomic<bool> granted{false};
};

// The text that proves a client is in. On IRC, 366 is the numeric that ends the names list after a
// JOIN, so the client is already in the channel; otherwise it is the answer to the GET_SERVER_INFO
// that closes the registration batch.
std::string_view registrationPattern(Proto p) {
    return p == Proto::Irc ? " 366 " : "SERVER_INFO";
}

// Every protocol carries the same 60-byte text. IRC needs its command in front and CRLF behind,
// which adds 16 and 2 bytes, so its lines are 78 bytes on the wire.
std::string wireLine(Proto p, std::uint32_t id) {
    if (p != Proto::Irc)
        return markedLine(id, kLineBytes);
    return "PRIVMSG #bench :" + markedLine(id, kLineBytes) + "\r\n";
}

// A line as the connection sends it: with its LF once the hub has granted framing.
std::string lineOf(const Conn& c, std::uint32_t id) {
    std::string line = wireLine(c.proto, id);
    if (c.granted.load(std::memory_order_acquire))
        line += murmelo::protocol::kLF;
    return line;
}

// ---- receiver threads ----

struct Receiver {
    // Each connection is registered with exactly one receiver, so the scanners and matchers in
    // Conn are touched by one thread and need no lock. The two counters are the only results other
    // threads read, and they grow for the life of the Load.
    int epollFd = -1;
    std::atomic<long long> deliveries{0};
    std::atomic<int> registeredCount{0};
    std::thread thread;
};

// Shared by all receiver threads, so only one Load may exist at a time: the destructor of one
// would stop the threads of another.
std::atomic<bool> receiversRun{false};
// Receivers that poll instead of sleeping spare the server the cost of waking them, which
// in a virtual machine (an inter-processor interrupt per wake-up) can outweigh the send.
bool receiversSpin = false;

// Feeds each byte to two small state machines, the marker scanner and the registration matcher.
// Both keep their state in the Conn, so a text cut by a read boundary is still found: "SERV"
// leaves matched at 4 and "ER_INFO" in the next read takes it to 11. Counts are added to the
// caller's totals rather than to the shared atomics.
void scan(Conn& c, const char* data, std::size_t n, std::int64_t at, long long& delivered,
          int& newlyRegistered) {
    const std::string_view pattern = registrationPattern(c.proto);
    const bool watch = !c.registered.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        const char b = data[i];
        const MarkerScanner::Byte kind = c.marks.take(b);
        if (kind == MarkerScanner::Byte::Completes) {
            messages.receipt(c.marks.id(), at);
            ++delivered;
        }
        // Bytes the marker scanner claims are hidden from the registration matcher, so a chat line
        // in the middle of the stream does not disturb a partial match with its marker.
        if (kind != MarkerScanner::Byte::Other)
            continue;
        if (watch) {
            if (b == pattern[c.matched]) {
                if (++c.matched == pattern.size()) {
                    c.registered.store(true, std::memory_order_release);
                    ++newlyRegistered;
                    c.matched = 0;
                }
            } else {
                // After a mismatch only a fresh start at this byte is tried. That is enough for
                // both patterns, whose first character does not recur before a possible mismatch.
                // A pattern such as "aab" would be missed in "aaab", so a new one needs this
                // checked.
                c.matched = b == pattern[0] ? 1 : 0;
            }
        }
    }
}

// A framed client's read: each message the desk's reader hands out is scanned as a read of
// its own; the grant is answered with the lone LF before anything is counted as registered.
void scanFramed(Conn& c, const char* data, std::size_t n, std::int64_t at, long long& delivered,
                int& newlyRegistered) {
    using murmelo::protocol::DeskFrameReader;
    // Held back in a local until the grant is dealt with. connectAll stops waiting once the count
    // is complete, and chat may start right after that.
    int registered = 0;
    const DeskFrameReader::Result result =
        c.frames.feed(std::string_view(data, n), [&](std::string_view message) {
            scan(c, message.data(), message.size(), at, delivered, registered);
        });
    if (result == DeskFrameReader::Result::Granted) {
        // The LF goes out before the flag is raised, so a sender that sees the flag puts its
        // LF-ended lines behind the answer in the stream.
        sendAll(c.fd, std::string_view(&murmelo::protocol::kLF, 1));
        c.granted.store(true, std::memory_order_release);
    } else if (result == DeskFrameReader::Result::Overflow) {
        ::shutdown(c.fd, SHUT_RDWR);
    }
    newlyRegistered += registered;
}

// Drains each ready socket into one buffer shared by the thread's connections; what must survive
// between reads lives in the Conn. All lines found in one read share one time stamp, taken after
// that read.
void receiverLoop(Receiver& r) {
    std::vector<epoll_event> events(256);
    std::vector<char> buffer(256 * 1024);
    while (receiversRun.load(std::memory_order_relaxed)) {
        // The 20 ms limit lets an idle thread notice that receiversRun was cleared. When a signal
        // interrupts the wait, n is -1 and the loop below does nothing.
        const int n = ::epoll_wait(r.epollFd, events.data(), static_cast<int>(events.size()),
                                   receiversSpin ? 0 : 20);
        long long delivered = 0;
        int registered = 0;
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(events[i].data.ptr);
            for (;;) {
                const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got <= 0) {
                    // The epoll set is level-triggered, so a closed or broken socket left in it
                    // would be reported again at once, without end. EAGAIN and EINTR just end this
                    // round; unread data brings the socket back.
                    if (got == 0 || (errno != EAGAIN && errno != EINTR))
                        ::epoll_ctl(r.epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
                    break;
                }
                (c.proto == Proto::Framed ? scanFramed : scan)(c, buffer.data(),
                                                               static_cast<std::size_t>(got),
                                                               nowNs(), delivered, registered);
                // A read that did not fill the buffer has most likely emptied the socket, so a
                // second call that would only return EAGAIN is saved. Anything that arrived
                // meanwhile is reported by the next wait.
                if (static_cast<std::size_t>(got) < buffer.size())
                    break;
            }
        }
        // Added once per wake-up instead of once per line, to keep the shared counter from costing
        // time in the hot loop.
        if (delivered)
            r.deliveries.fetch_add(delivered, std::memory_order_relaxed);
        if (registered)
            r.registeredCount.fetch_add(registered, std::memory_order_relaxed);
    }
}

// ---- the server under test ----

struct ServerSpec {
    // Also the key of the result maps and the stem of the log file name, so it must be unique. The
    // hub appears twice with --framed, with the same path under two names.
    std::string name;
    Proto proto;
    std::string path;
};

struct ServerProcess {
    // -1 means that no usable server is behind this; runOnce tests it before measuring.
    pid_t pid = -1;
    int port = 0;
};

// The port in the file name keeps the configurations of different runs apart. The long ping and
// pong limits matter because the load clients do not answer a PING and would otherwise be dropped.
// The stream is closed on return, so the file is complete before the server reads it.
std::string writeNgircdConf(const Options& o, int port) {
    const std::string path = o.workdir + "/ngircd-" + std::to_string(port) + ".conf";
    std::ofstream f(path);
    // Loopback only, no look-ups, and every limit this server lets us lift lifted.
    f << "[Global]\n"
         "Name = bench.localhost\n"
         "Info = relay benchmark\n"
         "Listen = 127.0.0.1\n"
         "Ports = "
      << port
      << "\n"
         "MotdPhrase = bench\n"
         "[Limits]\n"
         "MaxConnections = 0\n"
         "MaxConnectionsIP = 0\n"
         "MaxJoins = 0\n"
         "MaxNickLength = 30\n"
         "MaxPenaltyTime = 0\n"
         "PingTimeout = 3600\n"
         "PongTimeout = 3600\n"
         "ConnectRetry = 60\n"
         "[Options]\n"
         "DNS = no\n"
         "Ident = no\n"
         "PAM = no\n"
         "ConnectIPv6 = no\n"
         "ConnectIPv4 = yes\n"
         "RequireAuthPing = no\n"
         "[Channel]\n"
         "Name = #bench\n"
         "Modes = n\n";
    return path;
}

// The server of the moment, so that an interrupted run does not leave it behind.
volatile pid_t currentServer = -1;

// Restricted to kill and _exit, which may be called in a signal handler. The test for a positive
// pid matters: kill with -1 would signal every process this user may signal.
void onInterrupt(int) {
    if (currentServer > 0)
        ::kill(currentServer, SIGKILL);
    ::_exit(130);
}

// Starts the server on a port chosen beforehand and returns once it accepts connections.
ServerProcess startServer(const ServerSpec& s, const Options& o) {
    ServerProcess p;
    p.port = freePort();
    // The -n keeps ngircd in the foreground, so the pid started here is the process whose CPU and
    // memory are read and which is stopped at the end.
    const std::vector<std::string> args =
        s.proto == Proto::Irc
            ? std::vector<std::string>{s.path, "-n", "-f", writeNgircdConf(o, p.port)}
            : std::vector<std::string>{s.path, std::to_string(p.port)};
    p.pid = startProcess(args, o.workdir + "/" + s.name + ".log");
    // Recorded before the wait for the port, so an interrupt during start-up reaches the new
    // process too.
    currentServer = p.pid;
    if (p.pid > 0 && !waitAccepting(p.pid, p.port))
        p.pid = -1;
    return p;
}

void stopServer(ServerProcess& p) {
    stopProcess(p.pid);
    p.pid = -1;
}

// ---- one run against one server ----

struct Figures {
    // NAN stands for a figure the run did not get to, which keeps it apart from a measured zero.
    double registerSeconds = NAN;
    double idleKiBPerConn = NAN;
    double busyDeliveriesPerSec = NAN;
    double busyP50Ms = NAN, busyP99Ms = NAN;
    long long busyLost = 0;
    double busyCpuSeconds = NAN;
    double satDeliveriesPerSec[4] = {NAN, NAN, NAN, NAN};
    double sat8CpuSeconds = NAN;
    double totalCpuSeconds = NAN;
    double peakKiB = NAN;
    int granted = -1; // Proto::Framed: clients the hub granted framing
};

// The client side of one run: it owns the connections and the threads that read them. connectAll
// comes first, as the chat phases index conns_ by client number. Sending is done by the calling
// thread in busyChat and by extra threads in saturation; both learn of arrivals only through the
// receivers' counters and the message table.
class Load {
public:
    Load(const Options& o, Proto proto) : o_(o), proto_(proto) {
        // Held by pointer because a Receiver contains atomics and cannot be moved, and because its
        // thread keeps a reference to it.
        receivers_.resize(static_cast<std::size_t>(o.receivers));
        for (auto& r : receivers_) {
            r = std::make_unique<Receiver>();
            r->epollFd = ::epoll_create1(0);
        }
        // Must be true before the first thread starts, or that thread would leave its loop at
        // once.
        receiversRun = true;
        for (auto& r : receivers_)
            r->thread = std::thread(receiverLoop, std::ref(*r));
    }
    ~Load() {
        // The threads are joined before any connection is closed. Otherwise a receiver could read
        // from a descriptor number already given to something else, or use a Conn that is being
        // destroyed.
        receiversRun = false;
        for (auto& r : receivers_) {
            r->thread.join();
            ::close(r->epollFd);
        }
        for (auto& c : conns_)
            if (c->fd >= 0)
                ::close(c->fd);
    }

    // A sum of counters read one after another, not a snapshot. Since they only grow, the phases
    // take the difference of two sums.
    long long deliveries() const {
        long long sum = 0;
        for (auto& r : receivers_)
            sum += r->deliveries.load();
        return sum;
    }
    int registered() const {
        int sum = 0;
        for (auto& r : receivers_)
            sum += r->registeredCount.load();
        return sum;
    }
    int granted() const {
        return static_cast<int>(std::count_if(conns_.begin(), conns_.end(),
                                              [](const auto& c) { return c->granted.load(); }));
    }

    // Returns the seconds it took, or NAN when not everyone got in within the bound.
    double connectAll(int port) {
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::seconds(60);
        for (int i = 0; i < o_.clients; ++i) {
            // Holds back while four clients are still waiting: client 10 connects only once 7 of
            // those before it are registered.
            while (i - registered() >= 4) {
                if (Clock::now() > deadline)
                    return NAN;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            auto c = std::make_unique<Conn>();
            c->index = i;
            c->proto = proto_;
            c->fd = connectLoopback(port);
            if (c->fd < 0)
                return NAN;
            // From the epoll_ctl on, a receiver thread may use this Conn, so index, proto and fd
            // are set before it. The pointer stays good when conns_ grows because the Conn itself
            // lives on the heap. No early return belongs between here and the push_back, as it
            // would free a Conn still in the epoll set.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = c.get();
            ::epoll_ctl(receivers_[static_cast<std::size_t>(i) % receivers_.size()]->epollFd,
                        EPOLL_CTL_ADD, c->fd, &ev);
            char nick[16];
            std::snprintf(nick, sizeof nick, "u%d", i);
            char reg[160];
            if (proto_ != Proto::Irc)
                std::snprintf(reg, sizeof reg, "\rNICK:%s\rNICK_COLOR:%d%s\rGET_SERVER_INFO", nick,
                              i * 4099, proto_ == Proto::Framed ? framingAsk().c_str() : "");
            else
                std::snprintf(reg, sizeof reg, "NICK %s\r\nUSER %s 0 * :%s\r\nJOIN #bench\r\n",
                              nick, nick, nick);
            // The whole registration goes out in one call, after the socket is being watched.
            sendAll(c->fd, reg);
            conns_.push_back(std::move(c));
        }
        while (registered() < o_.clients) {
            if (Clock::now() > deadline)
                return NAN;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    struct Latency {
        double p50Ms = NAN, p99Ms = NAN;
        long long lost = 0;
    };
    // A line counts as delivered only if every other client has it: with 255 clients, 253 receipts
    // make it lost. Lost lines do not enter the percentiles, so these must be read together with
    // the lost count.
    Latency latencies(std::uint32_t upTo) const {
        std::vector<double> all;
        Latency l;
        const int others = o_.clients - 1;
        for (std::uint32_t i = 0; i < upTo && i < kMaxMessages; ++i) {
            const MessageSlot& s = messages.slots[i];
            if (s.count.load() >= others)
                all.push_back(static_cast<double>(s.lastNs.load() - s.sendNs.load()) / 1e6);
            else
                ++l.lost;
        }
        // Without a complete line there is nothing to take a percentile of, and the NAN defaults
        // stay.
        if (all.empty())
            return l;
        l.p50Ms = percentile(all, 0.50);
        l.p99Ms = percentile(all, 0.99);
        return l;
    }

    // Every client sends two lines a second for the given time; the phases are spread at
    // random so the load is steady rather than in bursts.
    void busyChat(int seconds, double& perSec, Latency& lat) {
        messages.reset();
        // The fixed seed gives every server and every run the same pattern of phases, so they face
        // the same load.
        std::mt19937 rng(12345);
        std::uniform_int_distribution<std::int64_t> phase(0, 500'000'000 - 1);
        struct Due {
            std::int64_t at;
            int conn;
        };
        std::vector<Due> schedule;
        // The 50 ms ahead leave time to build and sort the schedule before its first line is due.
        const std::int64_t start = nowNs() + 50'000'000;
        for (int i = 0; i < o_.clients; ++i) {
            // The phase is under half a second, so each client gets exactly two lines per second
            // of the phase. Over 20 s that is 40 each, and 10,200 lines from 255 clients.
            const std::int64_t first = start + phase(rng);
            for (std::int64_t t = first; t < start + seconds * 1'000'000'000LL; t += 500'000'000)
                schedule.push_back({t, i});
        }
        // One thread sends for all clients, so their separate timetables are merged into one by
        // time.
        std::sort(schedule.begin(), schedule.end(),
                  [](const Due& a, const Due& b) { return a.at < b.at; });
        const long long before = deliveries();
        for (const Due& d : schedule) {
            std::int64_t now = nowNs();
            while (now < d.at) {
                const std::int64_t wait = d.at - now;
                // Sleeps to about 100 microseconds before the due time and spins for the rest,
                // since a sleep may overrun. A wait of 900 microseconds becomes 800 asleep and 100
                // spinning. If the thread is already late, the line goes out at once and none is
                // skipped.
                if (wait > 200'000)
                    std::this_thread::sleep_for(std::chrono::nanoseconds(wait - 100'000));
                now = nowNs();
            }
            const std::uint32_t id = messages.next.fetch_add(1);
            // The real send time, not the planned one, so lateness of this thread is not charged
            // to the server.
            messages.slots[id].sendNs.store(nowNs(), std::memory_order_relaxed);
            const Conn& c = *conns_[static_cast<std::size_t>(d.conn)];
            sendAll(c.fd, lineOf(c, id));
        }
        const std::int64_t sendEnd = nowNs();
        // Each line is due at all clients but its sender: 10,200 lines to 254 others make
        // 2,590,800 deliveries. The wait ends early when they are all in, and after 3 s in any
        // case.
        waitForDeliveries(static_cast<long long>(schedule.size()) * (o_.clients - 1) + before,
                          3000);
        // The time stops at the last send, so the wait for stragglers does not lower the rate.
        // With 255 clients and nothing lost it comes to about 129,500 deliveries a second.
        const double elapsed = static_cast<double>(sendEnd - start) / 1e9;
        perSec = static_cast<double>(deliveries() - before) / elapsed;
        lat = latencies(messages.next.load());
    }

    // `senders` clients keep up to `window` lines unread by the server each, as fast as the
    // server lets them; a line unseen for half a second counts as lost and frees its place.
    double saturation(int senders, double seconds) {
        messages.reset();
        std::atomic<bool> run{true};
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            // The index s is copied because the loop changes it; the rest is captured by
            // reference, which is sound only because all threads are joined before this function
            // returns.
            threads.emplace_back([&, s] {
                ::prctl(PR_SET_TIMERSLACK, 1UL);
                const int fd = conns_[static_cast<std::size_t>(s)]->fd;
                std::vector<std::uint32_t> inFlight;
                while (run.load(std::memory_order_relaxed)) {
                    const std::int64_t now = nowNs();
                    // A line leaves the window once its first receipt shows that the
                    // server has read it: the server always finds work waiting, and never
                    // more than `window` unread lines of one sender (one batch's worth).
                    std::erase_if(inFlight, [&](std::uint32_t id) {
                        const MessageSlot& m = messages.slots[id];
                        return m.count.load(std::memory_order_acquire) >= 1 ||
                               now - m.sendNs.load(std::memory_order_relaxed) > 500'000'000;
                    });
                    // One line per pass, so an empty window of four is filled in four passes with
                    // a clean-up before each.
                    if (static_cast<int>(inFlight.size()) < o_.window) {
                        const std::uint32_t id = messages.next.fetch_add(1);
                        // There is no slot to follow this line in, so the sender stops for the
                        // rest of the phase.
                        if (id >= kMaxMessages)
                            break;
                        messages.slots[id].sendNs.store(now, std::memory_order_relaxed);
                        sendAll(fd, lineOf(*conns_[static_cast<std::size_t>(s)], id));
                        inFlight.push_back(id);
                    } else {
                        // The timer slack set when the thread starts makes this short sleep
                        // possible; with the Linux default of 50 microseconds it could last
                        // several times as long.
                        std::this_thread::sleep_for(std::chrono::microseconds(10));
                    }
                }
            });
        }
        sleepMs(500); // warm-up, not counted
        // Both readings are taken while the senders are still at work, so neither ramp-up nor
        // drain is in the rate. It counts deliveries, not lines: with 255 clients, 1,000 lines a
        // second are 254,000 deliveries.
        const long long d0 = deliveries();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const long long d1 = deliveries();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        run = false;
        for (auto& t : threads)
            t.join();
        sleepMs(300); // let the last lines drain before the next phase
        return static_cast<double>(d1 - d0) / elapsed;
    }

    // Looks every 5 ms, so 3000 ms are at most 600 rounds. It does not report a timeout; the
    // missing receipts show up as lost lines in latencies.
    void waitForDeliveries(long long target, int maxMs) {
        for (int i = 0; i < maxMs / 5 && deliveries() < target; ++i)
            sleepMs(5);
    }

private:
    // The field that asks for framing, in the registration batch.
    static const std::string& framingAsk() {
        // Built once, on first use. connectAll puts it directly behind the digits of the colour,
        // with no separator in the format between them.
        static const std::string ask =
            murmelo::protocol::Batch()
                .add(murmelo::protocol::kKeyFramed, murmelo::protocol::kFramedVersion)
                .str();
        return ask;
    }

    // A reference, so the options must outlive the Load.
    const Options& o_;
    Proto proto_;
    std::vector<std::unique_ptr<Receiver>> receivers_;
    std::vector<std::unique_ptr<Conn>> conns_;
};

// The machine's whole time split, from /proc/stat: how much went to other guests (steal)
// and to interrupt work, which the per-process figures do not show.
struct CpuSplit {
    unsigned long long total = 0, steal = 0, softirq = 0, idle = 0;
};

// Reads the first line of /proc/stat, the sum over all CPUs. The values count up from boot, so
// only the difference of two calls says anything about a run.
CpuSplit cpuSplit() {
    std::ifstream f("/proc/stat");
    std::string cpu;
    unsigned long long v[10] = {};
    f >> cpu;
    for (auto& x : v)
        f >> x;
    CpuSplit c;
    for (auto x : v)
        c.total += x;
    // In the kernel's order of fields, 3 is idle and 4 is waiting for I/O, which is counted as
    // idle here; 6 is softirq and 7 is steal.
    c.idle = v[3] + v[4];
    c.softirq = v[6];
    c.steal = v[7];
    return c;
}

// The first number of the file, the one-minute average. It stays NAN if the file cannot be opened.
double loadAverage() {
    std::ifstream f("/proc/loadavg");
    double l = NAN;
    f >> l;
    return l;
}

// Whether the hub granted framing to the clients that asked: without it they ran as clients
// without framing, and the figures are theirs.
int reportGrants(const ServerSpec& s, int granted, int clients) {
    std::printf("  %-10s framing granted to %d of %d clients that asked%s\n", s.name.c_str(),
                granted, clients,
                granted == 0 ? " (the hub does not frame: they read and wrote without it)" : "");
    return granted;
}

// Takes one fresh server through all phases. The baselines are read after it accepts connections,
// so its start-up is left out of the CPU figure, and figures of phases that were not reached stay
// NAN.
Figures runOnce(const ServerSpec& s, const Options& o) {
    Figures f;
    ServerProcess p = startServer(s, o);
    if (p.pid <= 0) {
        std::printf("  %s: did not start (see %s/%s.log)\n", s.name.c_str(), o.workdir.c_str(),
                    s.name.c_str());
        return f;
    }
    const double cpu0 = cpuSeconds(p.pid);
    const CpuSplit split0 = cpuSplit();
    // Resident memory before the first load client. The growth from here, divided by the clients,
    // is the idle cost: 2,040 KiB more with 255 clients is 8 KiB each.
    const long rssBase = statusKiB(p.pid, "VmRSS");
    {
        // The block ends the Load, and with it all its connections and threads, before the server
        // is stopped.
        Load load(o, s.proto);
        f.registerSeconds = load.connectAll(p.port);
        if (s.proto == Proto::Framed)
            f.granted = reportGrants(s, load.granted(), o.clients);
        if (std::isnan(f.registerSeconds)) {
            std::printf("  %s: %d clients did not all register within 60 s (%d did)\n",
                        s.name.c_str(), o.clients, load.registered());
        } else {
            // Gives the server a second to settle, so that memory is read at rest and not in the
            // middle of the registration traffic.
            sleepMs(1000);
            f.idleKiBPerConn = static_cast<double>(statusKiB(p.pid, "VmRSS") - rssBase) / o.clients;
            Load::Latency lat;
            const double c0 = cpuSeconds(p.pid);
            load.busyChat(o.busySeconds, f.busyDeliveriesPerSec, lat);
            f.busyCpuSeconds = cpuSeconds(p.pid) - c0;
            f.busyP50Ms = lat.p50Ms;
            f.busyP99Ms = lat.p99Ms;
            f.busyLost = lat.lost;
            // Lets late lines of the busy phase arrive before saturation resets the table and uses
            // their ids again.
            sleepMs(300);
            for (int i = 0; i < 4; ++i) {
                const double c1 = cpuSeconds(p.pid);
                f.satDeliveriesPerSec[i] = load.saturation(kSatSenders[i], o.satSeconds);
                // Covers the whole call, with its warm-up and drain, so it is more than the CPU
                // time of the measured seconds alone.
                if (kSatSenders[i] == 8)
                    f.sat8CpuSeconds = cpuSeconds(p.pid) - c1;
            }
        }
        // Read while the server still runs, because its entries under /proc go away with the
        // process. This is also done when registration failed.
        f.totalCpuSeconds = cpuSeconds(p.pid) - cpu0;
        f.peakKiB = static_cast<double>(statusKiB(p.pid, "VmHWM"));
    }
    const CpuSplit split1 = cpuSplit();
    stopServer(p);
    const double all = static_cast<double>(split1.total - split0.total);
    std::printf("  %-10s machine: %.0f%% idle, %.0f%% softirq, %.0f%% stolen by the host, "
                "load average %.2f\n",
                s.name.c_str(), 100.0 * static_cast<double>(split1.idle - split0.idle) / all,
                100.0 * static_cast<double>(split1.softirq - split0.softirq) / all,
                100.0 * static_cast<double>(split1.steal - split0.steal) / all, loadAverage());
    std::printf("  %-10s register %.3f s, idle %.1f KiB/conn, busy %.0f deliv/s p50 %.2f ms "
                "p99 %.2f ms lost %lld cpu %.2f s, sat1/2/4/8 %.0f %.0f %.0f %.0f deliv/s "
                "(cpu %.2f s at 8), cpu total %.2f s, peak %.0f KiB\n",
                s.name.c_str(), f.registerSeconds, f.idleKiBPerConn, f.busyDeliveriesPerSec,
                f.busyP50Ms, f.busyP99Ms, f.busyLost, f.busyCpuSeconds, f.satDeliveriesPerSec[0],
                f.satDeliveriesPerSec[1], f.satDeliveriesPerSec[2], f.satDeliveriesPerSec[3],
                f.sat8CpuSeconds, f.totalCpuSeconds, f.peakKiB);
    std::fflush(stdout);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    // Writing to a connection the server has closed then fails with an error instead of ending the
    // whole benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    Options o;
    if (!parseOptions(argc, argv,
                      {{"--yardstick", &o.yardstick},
                       {"--hub", &o.hub},
                       {"--ngircd", &o.ngircd},
                       {"--workdir", &o.workdir},
                       {"--runs", &o.runs},
                       {"--clients", &o.clients},
                       {"--busy-seconds", &o.busySeconds},
                       {"--sat-seconds", &o.satSeconds},
                       {"--window", &o.window},
                       {"--spin", &receiversSpin},
                       {"--receivers", &o.receivers},
                       {"--framed", Flag{&o.framed}}}))
        return 2;
    o.runs = std::max(1, o.runs);
    // The largest saturation step uses the connections 0 to 7, so eight clients are the least that
    // works; nine leave one that only listens.
    o.clients = std::clamp(o.clients, 9, 255);
    // This bound also protects busyChat, which uses its ids without a check: 255 clients with two
    // lines a second for 120 s make 61,200 lines, well inside the table.
    o.busySeconds = std::clamp(o.busySeconds, 1, 120);
    o.satSeconds = std::clamp(o.satSeconds, 0.5, 60.0);
    o.window = std::clamp(o.window, 1, 4);
    o.receivers = std::clamp(o.receivers, 1, 16);
    if (o.yardstick.empty() || o.hub.empty()) {
        std::fprintf(stderr,
                     "usage: %s --yardstick PATH --hub PATH [--ngircd PATH --workdir DIR] "
                     "[--runs 3] [--clients 255] [--busy-seconds 20] [--sat-seconds 4] "
                     "[--window 4] [--receivers 4] [--spin 1] [--framed]\n",
                     argv[0]);
        return 2;
    }
    // The names "yardstick" and "hub" are looked up again for the ratios, so they must match
    // there.
    std::vector<ServerSpec> servers = {{"yardstick", Proto::Murmelo, o.yardstick},
                                       {"hub", Proto::Murmelo, o.hub}};
    if (o.framed)
        servers.push_back({"hub-framed", Proto::Framed, o.hub});
    if (!o.ngircd.empty())
        servers.push_back({"ngircd", Proto::Irc, o.ngircd});

    std::printf("relay_compare: %d clients, busy %d s, saturation %.1f s per step, window %d, "
                "%d receiver threads (%s), %u cores, load average %.2f\n",
                o.clients, o.busySeconds, o.satSeconds, o.window, o.receivers,
                receiversSpin ? "polling" : "sleeping in epoll",
                std::thread::hardware_concurrency(), loadAverage());
    std::map<std::string, std::vector<Figures>> results;
    for (int run = 0; run < o.runs; ++run) {
        std::printf("run %d (load average %.2f)\n", run + 1, loadAverage());
        // Rotate the order so that no server always runs first or last.
        for (std::size_t k = 0; k < servers.size(); ++k) {
            // With three servers, run 0 goes 0, 1, 2, run 1 goes 1, 2, 0 and run 2 goes 2, 0, 1.
            const ServerSpec& s = servers[(k + static_cast<std::size_t>(run)) % servers.size()];
            results[s.name].push_back(runOnce(s, o));
        }
    }

    struct Row {
        // Each column gets its own median, so one row can combine figures from different runs.
        double reg, idle, busy, p50, p99, busyCpu, sat[4], sat8Cpu, cpu, peak;
    };
    std::map<std::string, Row> med;
    for (auto& [name, figures] : results) {
        // A structured binding cannot be captured before clang 16: the lambda takes a reference.
        const std::vector<Figures>& runs = figures;
        auto col = [&](auto get) {
            std::vector<double> v;
            for (const Figures& f : runs)
                v.push_back(get(f));
            return median(v);
        };
        Row r{};
        r.reg = col([](const Figures& f) { return f.registerSeconds; });
        r.idle = col([](const Figures& f) { return f.idleKiBPerConn; });
        r.busy = col([](const Figures& f) { return f.busyDeliveriesPerSec; });
        r.p50 = col([](const Figures& f) { return f.busyP50Ms; });
        r.p99 = col([](const Figures& f) { return f.busyP99Ms; });
        r.busyCpu = col([](const Figures& f) { return f.busyCpuSeconds; });
        for (int i = 0; i < 4; ++i)
            r.sat[i] = col([i](const Figures& f) { return f.satDeliveriesPerSec[i]; });
        r.sat8Cpu = col([](const Figures& f) { return f.sat8CpuSeconds; });
        r.cpu = col([](const Figures& f) { return f.totalCpuSeconds; });
        r.peak = col([](const Figures& f) { return f.peakKiB; });
        med[name] = r;
    }

    std::printf("\nmedians of %d runs (server CPU is utime + stime of /proc/PID/stat: the "
                "loopback's receive work in softirq and the host's steal are not in it)\n",
                o.runs);
    std::printf("%-10s %10s %10s %12s %9s %9s %9s %10s %10s %10s %10s %9s %9s %10s\n", "server",
                "register_s", "idle_KiB", "busy_dlv/s", "p50_ms", "p99_ms", "busy_cpu", "sat1",
                "sat2", "sat4", "sat8", "sat8_cpu", "cpu_s", "peak_KiB");
    for (const ServerSpec& s : servers) {
        const Row& r = med[s.name];
        std::printf("%-10s %10.3f %10.2f %12.0f %9.2f %9.2f %9.2f %10.0f %10.0f %10.0f %10.0f "
                    "%9.2f %9.2f %10.0f\n",
                    s.name.c_str(), r.reg, r.idle, r.busy, r.p50, r.p99, r.busyCpu, r.sat[0],
                    r.sat[1], r.sat[2], r.sat[3], r.sat8Cpu, r.cpu, r.peak);
    }

    // These references stay good through later lookups, since a std::map does not move its
    // elements.
    const Row& h = med["hub"];
    const Row& y = med["yardstick"];
    std::printf("\nratios\n");
    std::printf("%-44s %10s %10s\n", "figure", "hub/yard", "hub/ngircd");
    // For times, memory and CPU a ratio under 1 favours the hub; for deliveries it is one above 1.
    // The test nv > 0 is false for NAN as well, so without ngircd the last column shows nan.
    auto ratioLine = [&](const char* what, double hv, double yv, double nv) {
        std::printf("%-44s %10.3f %10.3f\n", what, hv / yv, nv > 0 ? hv / nv : NAN);
    };
    // Asked with count because the index operator would add an empty row for a server that did not
    // run.
    const bool haveIrc = med.count("ngircd") > 0;
    const Row n = haveIrc ? med["ngircd"] : Row{};
    ratioLine("register 255, seconds", h.reg, y.reg, haveIrc ? n.reg : NAN);
    ratioLine("idle KiB per connection", h.idle, y.idle, haveIrc ? n.idle : NAN);
    ratioLine("busy deliveries/s", h.busy, y.busy, haveIrc ? n.busy : NAN);
    ratioLine("busy p50 latency", h.p50, y.p50, haveIrc ? n.p50 : NAN);
    ratioLine("busy p99 latency", h.p99, y.p99, haveIrc ? n.p99 : NAN);
    ratioLine("busy server CPU seconds", h.busyCpu, y.busyCpu, haveIrc ? n.busyCpu : NAN);
    for (int i = 0; i < 4; ++i) {
        const std::string what =
            "saturation deliveries/s, " + std::to_string(kSatSenders[i]) + " senders";
        ratioLine(what.c_str(), h.sat[i], y.sat[i], haveIrc ? n.sat[i] : NAN);
    }
    ratioLine("server CPU seconds, whole run", h.cpu, y.cpu, haveIrc ? n.cpu : NAN);
    ratioLine("peak memory (VmHWM)", h.peak, y.peak, haveIrc ? n.peak : NAN);

    std::printf("\ntargets\n");
    // A comparison with NAN is false, so a target whose figure is NAN reads as not met.
    auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    const double satY = h.sat[3] / y.sat[3];
    const double satN = haveIrc ? h.sat[3] / n.sat[3] : NAN;
    const double p99Y = h.p99 / y.p99;
    std::printf("saturation 8 senders hub/yardstick >= 0.8 : %.3f  %s\n", satY,
                verdict(satY >= 0.8));
    if (haveIrc)
        std::printf("saturation 8 senders hub/ngircd   >= 1.5 : %.3f  %s\n", satN,
                    verdict(satN >= 1.5));
    else
        std::printf("saturation 8 senders hub/ngircd   >= 1.5 : not measured (no ngircd)\n");
    std::printf("busy p99 hub/yardstick            <= 1.5 : %.3f  %s\n", p99Y,
                verdict(p99Y <= 1.5));
    std::printf("hub idle memory per connection <= 16 KiB : %.2f KiB  %s\n", h.idle,
                verdict(h.idle <= 16.0));

    if (o.framed) {
        const Row& fr = med["hub-framed"];
        std::string grants;
        // One number per run, in order. A run whose server did not start shows -1, as the field
        // was never set.
        for (const Figures& f : results["hub-framed"])
            grants += " " + std::to_string(f.granted);
        std::printf("\nframed clients (hub-framed): framing granted to%s of %d in the runs\n",
                    grants.c_str(), o.clients);
        std::printf("%-44s %10s %10s %10s\n", "figure", "fr/yard", "fr/ngircd", "fr/hub");
        // The last column compares the same hub program with and without framing, so 1.25 for
        // deliveries means that framing brought a quarter more.
        auto framedLine = [&](const char* what, double fv, double yv, double nv, double hv) {
            std::printf("%-44s %10.3f %10.3f %10.3f\n", what, fv / yv, nv > 0 ? fv / nv : NAN,
                        fv / hv);
        };
        framedLine("idle KiB per connection", fr.idle, y.idle, haveIrc ? n.idle : NAN, h.idle);
        framedLine("busy deliveries/s", fr.busy, y.busy, haveIrc ? n.busy : NAN, h.busy);
        framedLine("busy p99 latency", fr.p99, y.p99, haveIrc ? n.p99 : NAN, h.p99);
        for (int i = 0; i < 4; ++i) {
            const std::string what =
                "saturation deliveries/s, " + std::to_string(kSatSenders[i]) + " senders";
            framedLine(what.c_str(), fr.sat[i], y.sat[i], haveIrc ? n.sat[i] : NAN, h.sat[i]);
        }
        // The framed clients are held to higher bars than the plain ones: 0.9 instead of 0.8 here,
        // and 2.5 instead of 1.5 against ngircd.
        const double frSatY = fr.sat[3] / y.sat[3];
        std::printf("saturation 8 senders framed/yardstick >= 0.9 : %.3f  %s\n", frSatY,
                    verdict(frSatY >= 0.9));
        if (haveIrc) {
            const double frSatN = fr.sat[3] / n.sat[3];
            std::printf("saturation 8 senders framed/ngircd    >= 2.5 : %.3f  %s\n", frSatN,
                        verdict(frSatN >= 2.5));
        } else {
            std::printf("saturation 8 senders framed/ngircd    >= 2.5 : not measured (no "
                        "ngircd)\n");
        }
        std::printf("busy p99 framed                    <= 50 ms : %.2f ms  %s\n", fr.p99,
                    verdict(fr.p99 <= 50.0));
    }
    // The exit status does not carry the verdicts; a script has to read them from the output.
    return 0;
}
