/*
 * Floods a hub program with short connections and measures whether it still serves its other
 * clients meanwhile. RunStorm starts the hub with a folder of its own, connects an idle crowd and
 * then two canaries, and goes through a quiet phase, the storm and another quiet phase. The storm,
 * the canaries' sender and reader and the crowd's reader have a thread each, while the calling
 * thread runs status commands one after another. The shared phase number marks which part of the
 * run a line or probe belongs to, and the figures are read once the threads that write them have
 * been joined.
 */
#include "Storm.h"

#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace murmelo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time; a value only has meaning as a
// difference from another one.
std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// A time already past returns at once, so a caller that is behind does not wait.
void sleepUntilUs(std::int64_t at) {
    const std::int64_t wait = at - nowUs();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

// Each kind from an address of its own, so that the limits the storm meets touch only it.
constexpr const char* kStormSource = "127.0.0.40";
constexpr const char* kCanarySource = "127.0.0.35";
// Under the flood guard, which bans ten batches within 4.32 s from one connection.
constexpr int kCanaryPeriodMs = 600;
constexpr int kQuietMs = 3000;
constexpr int kCtlPeriodMs = 1000;
constexpr int kConnectBoundMs = 1000;
// Ids index the canaries' array of lines: the sender stops at this number and the reader ignores
// ids from it on.
constexpr std::size_t kMaxLines = 1 << 16;

// A non-blocking socket from `source` whose connect to the hub has begun, or -1.
int startConnectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // The port is picked at connect, per destination: one source address does not run out
    // of ports while its closed connections wait out their time.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The port stays 0, as only the source address is fixed here.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(static_cast<std::uint16_t>(port));
    hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a non-blocking socket EINPROGRESS is the normal start of a connect, not a failure; the
    // outcome comes later, through SO_ERROR.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&hub), sizeof hub) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection from `source` to the hub, or -1 when it was not made within `boundMs`.
int connectFrom(const char* source, int port, int boundMs) {
    const int fd = startConnectFrom(source, port);
    if (fd < 0)
        return -1;
    // A socket also becomes writable when its connect fails, so the outcome has to be asked for
    // with SO_ERROR. A timeout or an interrupted poll counts as not connected. The socket returned
    // is still non-blocking.
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, boundMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The last value is the number of phases; it sizes the arrays that are indexed by phase, and the
// names below follow the same order.
enum Phase { kBefore, kDuring, kAfter, kPhases };
const char* const kPhaseNames[kPhases] = {"before the storm", "during the storm",
                                          "after the storm"};

// The exit code stays -1 when the command could not be forked or was ended by a signal, so it
// never passes for an answer.
struct CtlProbe {
    double ms = 0;
    int exitCode = -1;
    Phase phase = kBefore;
    std::string output;
};

// `hub ctl ... status`, timed from the start of the command to its end.
CtlProbe ctlStatus(const std::string& hub, const std::string& state, int port, Phase phase) {
    CtlProbe probe;
    probe.phase = phase;
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the command; the copies dup2 makes as
    // 1 and 2 do not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return probe;
    const std::int64_t t0 = nowUs();
    const std::string portText = std::to_string(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execl(hub.c_str(), hub.c_str(), "ctl", "--state", state.c_str(), "--port",
                portText.c_str(), "status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, read gives 0 when the command's copies are gone too.
    // Were it still open, this loop would never end.
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        probe.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Waiting comes after the output is drained: a command blocked on a full pipe could not exit.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        probe.exitCode = WEXITSTATUS(status);
    probe.ms = static_cast<double>(nowUs() - t0) / 1000.0;
    // The output is printed at the end of a report line, which brings its own newline.
    while (!probe.output.empty() && probe.output.back() == '\n')
        probe.output.pop_back();
    return probe;
}

long linesIn(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A log that cannot be opened counts as 0 lines.
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n'));
}

// The two canaries: one line every kCanaryPeriodMs from each in turn, each timed from its
// send to its receipt by the other one.
class Canaries {
public:
    bool open(int port) {
        for (int i = 0; i < 2; ++i) {
            fd_[i] = connectFrom(kCanarySource, port, kConnectBoundMs);
            if (fd_[i] < 0)
                return false;
            sendAll(fd_[i], "\rNICK:cn" + std::to_string(i) + "\rNICK_COLOR:0");
            // One registration at a time, so that the first hears the second arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The reader starts once both sockets are in place, so fd_ does not change while it runs.
        reader_ = std::thread([this] { read(); });
        const std::int64_t bound = nowUs() + 5'000'000;
        while (nowUs() < bound) {
            {
                std::lock_guard lock(mutex_);
                // The first canary's stream must show the second one joining: then both are
                // registered. The lock is needed because the reader may be appending to the same
                // string.
                if (head_[0].find("\rID:cn1\rCONNECT") != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The sender keeps a reference to `phase`, which therefore has to live until stop() has joined
    // the thread.
    void start(const std::atomic<int>& phase) {
        sender_ = std::thread([this, &phase] {
            for (std::uint32_t id = 0; id < kMaxLines && !stop_.load(); ++id) {
                // Half the period, since the ids alternate between the canaries: a line every 300
                // ms in all, 600 ms apart from each one.
                sleepUntilUs(nowUs() + kCanaryPeriodMs * 1000 / 2);
                lines_[id].phase = static_cast<Phase>(phase.load());
                // Stored before the send, so that the reader cannot record an arrival for a line
                // without a start time. The time spent sending is part of the figure.
                lines_[id].sentUs.store(nowUs());
                sent_.store(id + 1);
                sendAll(fd_[id % 2], markedLine(id, 40));
            }
        });
    }

    void stop() {
        // The last lines have a moment to arrive.
        stop_.store(true);
        // The sender ends first, so that the last line sent has the whole second to arrive.
        if (sender_.joinable())
            sender_.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        reading_.store(false);
        if (reader_.joinable())
            reader_.join();
        // Closed only after both threads are joined; a descriptor still in use could otherwise be
        // handed out anew.
        for (const int fd : fd_)
            if (fd >= 0)
                ::close(fd);
    }

    void report() const {
        for (int p = 0; p < kPhases; ++p) {
            std::vector<double> ms;
            long lost = 0;
            for (std::uint32_t id = 0; id < sent_.load(); ++id) {
                // A line belongs to the phase it was sent in, even when it arrives in the next
                // one.
                if (lines_[id].phase != p)
                    continue;
                const std::int64_t arrived = lines_[id].arrivedUs.load();
                // 0 stands for not arrived.
                if (arrived == 0)
                    ++lost;
                else
                    ms.push_back(static_cast<double>(arrived - lines_[id].sentUs.load()) / 1000.0);
            }
            // Below a hundred lines p99 is the maximum: a storm of 10 s sees about 33 lines, and
            // 0.99 * 33 cut down is 32, the last index.
            std::printf("canary %s: %zu lines, p50 %.2f ms, p99 %.2f ms, max %.2f ms, lost %ld\n",
                        kPhaseNames[p], ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
                        percentile(ms, 1.0), lost);
            // Kept for duringMet and duringP99, which have nothing to tell before report() has
            // run.
            if (p == kDuring) {
                duringP99_ = percentile(ms, 0.99);
                duringLost_ = lost;
                duringLines_ = ms.size();
            }
        }
    }
    // Without any line the percentile would be 0 and pass, so at least one is required.
    bool duringMet() const { return duringLines_ > 0 && duringLost_ == 0 && duringP99_ <= 50.0; }
    double duringP99() const { return duringP99_; }

private:
    void read() {
        const int ep = ::epoll_create1(0);
        for (int i = 0; i < 2; ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The index rather than the descriptor, because it also selects the scanner and the
            // head of that stream.
            ev.data.u32 = static_cast<std::uint32_t>(i);
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd_[i], &ev);
        }
        char buf[65536];
        epoll_event events[2];
        while (reading_.load()) {
            // The 20 ms bound lets the loop notice the end of reading_ when nothing arrives.
            const int n = ::epoll_wait(ep, events, 2, 20);
            for (int k = 0; k < n; ++k) {
                const auto i = events[k].data.u32;
                for (;;) {
                    const ssize_t got = ::recv(fd_[i], buf, sizeof buf, MSG_DONTWAIT);
                    if (got <= 0)
                        break;
                    // One time for all that this read brought, taken before the bytes are scanned
                    // so that the scan does not add to it.
                    const std::int64_t at = nowUs();
                    {
                        std::lock_guard lock(mutex_);
                        // Only the start of the stream matters, for the check in open(); the limit
                        // keeps the string from growing through the storm.
                        if (head_[i].size() < 4096)
                            head_[i].append(buf, static_cast<std::size_t>(got));
                    }
                    // A mark may be split between two reads, so each stream has a scanner that
                    // keeps its state from one to the next.
                    for (ssize_t b = 0; b < got; ++b)
                        if (marks_[i].take(buf[b]) == MarkerScanner::Byte::Completes &&
                            marks_[i].id() < kMaxLines)
                            lines_[marks_[i].id()].arrivedUs.store(at);
                }
            }
        }
        ::close(ep);
    }

    // The times are atomic because sender and reader work on them at once. The phase is written by
    // the sender alone and read after it was joined.
    struct Line {
        Phase phase = kBefore;
        std::atomic<std::int64_t> sentUs{0};
        std::atomic<std::int64_t> arrivedUs{0};
    };
    int fd_[2] = {-1, -1};
    // A fixed array, since atomics cannot be moved the way a growing vector needs.
    std::unique_ptr<Line[]> lines_{new Line[kMaxLines]};
    std::atomic<std::uint32_t> sent_{0};
    MarkerScanner marks_[2];
    std::string head_[2];
    std::mutex mutex_;
    std::atomic<bool> stop_{false}, reading_{true};
    std::thread sender_, reader_;
    mutable double duringP99_ = 0;
    mutable long duringLost_ = 0;
    mutable std::size_t duringLines_ = 0;
};

// Connections from kStormSource at `rate` a second, each on its own: connected, it sends
// `send` (if any) and is closed at once, or, with `waitEnd`, once the hub has answered or
// ended it. One thread with many connections under way, so that a slow hub does not slow
// the storm down.
class Storm {
public:
    Storm(int port, int rate, std::string send, bool waitEnd)
        : port_(port), rate_(std::max(1, rate)), send_(std::move(send)), waitEnd_(waitEnd) {}

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_.store(true);
        thread_.join();
    }
    // Plain counters written by the storm's thread: read them only after stop(), which joins it.
    long opened() const { return opened_; }
    long failed() const { return failed_; }

private:
    // One deadline covers both connecting and waiting for the answer; it is not renewed in
    // between.
    struct Attempt {
        std::int64_t deadlineUs = 0;
        bool connected = false;
    };

    void open(int ep) {
        const int fd = startConnectFrom(kStormSource, port_);
        if (fd < 0) {
            ++failed_;
            return;
        }
        attempts_[fd] = {nowUs() + kConnectBoundMs * 1000, false};
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }

    // Erases the map's entry, so references and iterators to it are dead afterwards; callers
    // return or look the next one up anew.
    void end(int ep, int fd) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        attempts_.erase(fd);
    }

    void ready(int ep, int fd, std::uint32_t events) {
        const auto it = attempts_.find(fd);
        if (it == attempts_.end())
            return;
        Attempt& a = it->second;
        if (!a.connected) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            // Woken without being writable, the socket has not connected, so this counts as a
            // failure just as a reported error does.
            if (error != 0 || (events & EPOLLOUT) == 0) {
                ++failed_;
                end(ep, fd);
                return;
            }
            a.connected = true;
            ++opened_;
            if (!send_.empty())
                ::send(fd, send_.data(), send_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (!waitEnd_) {
                end(ep, fd);
                return;
            }
            // EPOLLOUT has to go: a connected socket is nearly always writable, and the next round
            // would take that for the hub's answer and close it.
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
            return;
        }
        // The hub's answer, or its end: either way this one is done.
        end(ep, fd);
    }

    void run() {
        const int ep = ::epoll_create1(0);
        const double periodUs = 1e6 / rate_;
        const std::int64_t start = nowUs();
        long due = 0;
        epoll_event events[256];
        while (!stop_.load()) {
            const std::int64_t now = nowUs();
            // What is owed follows from the time since the start, so a slow round is made up for
            // by the next. At 200 a second the period is 5000 us, and after 1,002,000 us 200
            // connections are due.
            const auto owed = static_cast<long>(static_cast<double>(now - start) / periodUs);
            for (; due < owed; ++due)
                open(ep);
            // At most 1 ms, so that new connections fall due on time even when no event comes.
            const int n = ::epoll_wait(ep, events, 256, 1);
            for (int i = 0; i < n; ++i)
                ready(ep, events[i].data.fd, events[i].events);
            // Collected first, because end() erases from the map that this loop walks.
            std::vector<int> late;
            for (const auto& [fd, a] : attempts_)
                if (a.deadlineUs < now)
                    late.push_back(fd);
            for (const int fd : late) {
                // A connection that was made but got no answer in time is closed without counting
                // as failed; it is already among the opened ones.
                if (!attempts_[fd].connected)
                    ++failed_;
                end(ep, fd);
            }
        }
        // Attempts still under way at the stop are closed and, if not yet connected, counted
        // neither as opened nor as failed.
        for (auto it = attempts_.begin(); it != attempts_.end(); it = attempts_.begin())
            end(ep, it->first);
        ::close(ep);
    }

    const int port_;
    const int rate_;
    const std::string send_;
    const bool waitEnd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Used by the storm's thread alone, hence without a lock.
    std::map<int, Attempt> attempts_;
    long opened_ = 0, failed_ = 0;
};

// Registered clients that say nothing and read everything, from addresses of their own
// (at most 30 to one, under the hub's per-address cap).
class Crowd {
public:
    bool open(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string source = "127.0.1." + std::to_string(1 + i / 30);
            const int fd = connectFrom(source.c_str(), port, kConnectBoundMs);
            if (fd < 0)
                return false;
            fds_.push_back(fd);
            sendAll(fd, "\rNICK:crowd" + std::to_string(i) + "\rNICK_COLOR:0");
            // The hub's rate of new connections per address is not what is measured here.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
        // Started after the last connect, so fds_ is complete and needs no lock. Until then what
        // the hub sends waits in the sockets' buffers.
        reader_ = std::thread([this] { read(); });
        return true;
    }
    ~Crowd() {
        // The reader is joined before its sockets are closed; after a failed open() there is no
        // reader, only the sockets made so far.
        reading_.store(false);
        if (reader_.joinable())
            reader_.join();
        for (const int fd : fds_)
            ::close(fd);
    }

private:
    void read() {
        const int ep = ::epoll_create1(0);
        for (const int fd : fds_) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        char buf[65536];
        epoll_event events[64];
        while (reading_.load()) {
            const int n = ::epoll_wait(ep, events, 64, 20);
            // The bytes are thrown away, but they must be read: otherwise the hub's sends to the
            // crowd would back up and change what is measured.
            for (int k = 0; k < n; ++k)
                while (::recv(events[k].data.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
        }
        ::close(ep);
    }

    std::vector<int> fds_;
    std::atomic<bool> reading_{true};
    std::thread reader_;
};

struct CtlFigures {
    int probes = 0, answered = 0;
    double slowestMs = 0;
};

} // namespace

// Returns 0 when the hub is still running at the end and 1 when it is not or the run could not be
// set up. Missed targets are printed but do not change the result.
int RunStorm(const StormOptions& o) {
    // An ignored signal stays ignored across fork and exec, so the hub and the status commands
    // start that way too.
    std::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/murmelo-storm-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string state = dir + "/hub.ini";
    const std::string log = dir + "/hub.log";
    // The control socket and the state file of a hub of the run's own.
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const int port = freePort();
    const pid_t pid = startProcess(
        {o.hub, "--port", std::to_string(port), "-platform", "offscreen", "--state", state}, log);
    int status = 1;
    if (pid <= 0 || !waitAccepting(pid, port)) {
        std::printf("storm: the hub did not start (see %s)\n", log.c_str());
        return 1;
    }
    // Accepting on the port does not yet show that status commands are answered. After 50 failed
    // tries the run goes on, and the probes will show it.
    for (int i = 0; i < 50 && ctlStatus(o.hub, state, port, kBefore).exitCode != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const long rssStart = statusKiB(pid, "VmRSS");
    std::printf("storm: hub program on port %d; %d s of %d connections a second from %s (%s), "
                "%d s quiet before and after, %d idle clients present; resident at start %ld "
                "KiB\n",
                port, o.seconds, o.rate, kStormSource, o.kind.c_str(), kQuietMs / 1000, o.crowd,
                rssStart);
    std::fflush(stdout);

    Crowd crowd;
    if (!crowd.open(port, o.crowd)) {
        std::printf("storm: the crowd did not connect\n");
        stopProcess(pid);
        return 1;
    }
    Canaries canaries;
    if (!canaries.open(port)) {
        std::printf("storm: the canaries did not register\n");
        stopProcess(pid);
        return 1;
    }
    std::atomic<int> phase{kBefore};
    std::vector<CtlProbe> probes;
    // Probes run one at a time. A slow one delays the next, and the last may end after `untilUs`,
    // which is only checked between them.
    auto probeFor = [&](std::int64_t untilUs) {
        while (nowUs() < untilUs) {
            const std::int64_t next = nowUs() + kCtlPeriodMs * 1000;
            probes.push_back(ctlStatus(o.hub, state, port, static_cast<Phase>(phase.load())));
            // Never sleeps past the end of the phase; when the probe took longer than its period
            // the next follows at once.
            sleepUntilUs(std::min(next, untilUs));
        }
    };
    canaries.start(phase);
    probeFor(nowUs() + kQuietMs * 1000);

    // Any other kind means bare connections, closed as soon as they are made.
    const bool handshake = o.kind == "handshake";
    Storm storm(port, o.rate,
                handshake ? "\rNICK:storm\rNICK_COLOR:0\rGET_USER_LIST\rGET_SERVER_INFO" : "",
                handshake);
    // The starting values are taken before the storm begins, so that the differences below leave
    // out the first quiet phase.
    const long logBefore = linesIn(log);
    const double cpuBefore = cpuSeconds(pid);
    const std::int64_t stormStart = nowUs();
    phase.store(kDuring);
    storm.start();
    probeFor(stormStart + o.seconds * 1'000'000LL);
    storm.stop();
    // Measured rather than taken from the options, because the last probe and the storm's stop can
    // lengthen it.
    const double stormSeconds = static_cast<double>(nowUs() - stormStart) / 1e6;
    const double cpuDuring = cpuSeconds(pid) - cpuBefore;
    const long logDuring = linesIn(log) - logBefore;
    const long rssStorm = statusKiB(pid, "VmRSS");
    // Changed only after the storm has ended, so lines sent while it winds down still count as
    // during it.
    phase.store(kAfter);
    probeFor(nowUs() + kQuietMs * 1000);
    canaries.stop();

    std::printf("storm: %ld connections opened and closed in %.1f s (%.0f a second), %ld not "
                "made within %d ms\n",
                storm.opened(), stormSeconds, static_cast<double>(storm.opened()) / stormSeconds,
                storm.failed(), kConnectBoundMs);
    canaries.report();
    CtlFigures ctl[kPhases];
    for (const CtlProbe& p : probes) {
        CtlFigures& f = ctl[p.phase];
        ++f.probes;
        f.slowestMs = std::max(f.slowestMs, p.ms);
        // An answer needs both a clean exit and less than a second; other probes are printed with
        // their output.
        if (p.exitCode == 0 && p.ms < 1000.0)
            ++f.answered;
        else
            std::printf("ctl status %s: exit %d after %.0f ms: %s\n", kPhaseNames[p.phase],
                        p.exitCode, p.ms, p.output.c_str());
    }
    for (int p = 0; p < kPhases; ++p)
        std::printf("ctl status %s: %d asked, %d answered within a second, slowest %.0f ms\n",
                    kPhaseNames[p], ctl[p].probes, ctl[p].answered, ctl[p].slowestMs);
    // 0 means still running. A hub that has ended is reaped here, so its pid must not be signalled
    // afterwards.
    const bool alive = ::waitpid(pid, nullptr, WNOHANG) == 0;
    // 5 s of processor time in a storm of 10 s is 50%; a hub busy on several threads can pass
    // 100%.
    std::printf("hub: %.0f%% of a core during the storm, %ld log lines written during it; "
                "resident %ld KiB at start, %ld KiB at the storm's end, %ld KiB after; alive %s\n",
                100.0 * cpuDuring / stormSeconds, logDuring, rssStart, rssStorm,
                alive ? statusKiB(pid, "VmRSS") : -1L, alive ? "yes" : "NO");
    const bool ctlMet = ctl[kDuring].probes > 0 && ctl[kDuring].answered == ctl[kDuring].probes;
    std::printf("targets: canary p99 during the storm <= 50 ms, none lost: %.2f ms  %s\n",
                canaries.duringP99(), canaries.duringMet() ? "met" : "NOT met");
    std::printf("targets: ctl status answers within a second during the storm: %s\n",
                ctlMet ? "met" : "NOT met");
    if (alive) {
        status = 0;
        stopProcess(pid);
    }
    std::error_code ignored;
    // The hub's log goes with the folder. The early returns above leave it in place, to be looked
    // into.
    std::filesystem::remove_all(dir, ignored);
    return status;
}

} // namespace murmelo::bench
