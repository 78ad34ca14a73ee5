// Soak: 255 clients against the hub program's connection handling on loopback for a set
// time, legitimate chat mixed with everything a hub must survive, and the checks that it
// did.
//
//   soak --hub PATH [--bench] [--seconds 25]
//
// PATH is the hub program, started as `PATH --port N -platform offscreen`; with --bench it
// is the bench hub server, started as `PATH N --anti-flood --log-stdout`. Either prints its
// log on standard output, which is how log lines are counted.
//
// Roles, each from its own loopback address so that a ban hits only its own kind:
//   127.0.0.2  stable clients: present all the time, some chat under the flood limit
//              (and 127.0.1.x, since one address holds at most 32 places)
//   127.0.0.3  churners: register, chat, close (politely or with a reset), reconnect
//   127.0.0.4  private pairs: each talks only to its partner
//   127.0.0.5  random bytes, registered and unregistered
//   127.0.0.6  oversize bursts far past the 255-byte batch
//   127.0.0.7+ flooders, one address each: ten quick batches get them banned; later
//              connections from a banned address must be refused
// Checked: every legitimate line reached every legitimate client present when it was sent
// (present until at least a second after), private lines reached only their partner, the hub
// never died, flooders were closed and their addresses refused, the hub admits and relays
// afterwards, and its resident memory came back to within 10% of the start once the
// clients had gone, less what the added log lines and ban entries hold.
#include "BenchProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using murmelo::bench::freePort;
using murmelo::bench::statusKiB;

using Clock = std::chrono::steady_clock;
using Ms = std::int64_t;

Ms nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr char kMarker = '^';
constexpr int kIdDigits = 10;
constexpr int kStable = 190;
constexpr int kStableChatters = 40;
constexpr int kChurners = 25;
constexpr int kPrivatePairs = 5;
constexpr int kRandoms = 10;
constexpr int kOversize = 5;
constexpr int kFlooders = 5;
// 190 + 25 + 10 + 10 + 5 + 5 = 245 long-lived slots; the rest of the 255 are the short
// connections (unregistered random bytes, probes from banned addresses).

enum class Role { Stable, Churner, Private, Random, Oversize, Flooder, Probe, Check };

bool legit(Role r) {
    return r == Role::Stable || r == Role::Churner || r == Role::Private;
}

struct Line {
    int senderSession;
    Ms sentAt;
    bool isPrivate;
    int targetSession; // private lines only
};

struct Session {
    int id = 0;
    Role role = Role::Stable;
    int fd = -1;
    std::string nick;
    std::string source; // 127.0.0.x
    bool registered = false;
    bool ended = false; // the hub closed it, or we did
    bool closedByUs = false;
    Ms registeredAt = 0;
    Ms endedAt = 0;
    std::string head; // the stream up to registration, and for probes the whole stream
    int digits = -1;
    std::uint32_t markId = 0;
    std::vector<std::uint32_t> received;
    int partner = -1; // private pairs
    bool wantsRegistration = true;
};

struct Failure {
    std::vector<std::string> items;
    void add(const std::string& s) {
        if (items.size() < 40)
            items.push_back(s);
        ++count;
    }
    long count = 0;
};

class Soak {
public:
    Soak(std::string hub, bool bench, int seconds)
        : hubPath_(std::move(hub)), bench_(bench), seconds_(seconds), rng_(20261221) {}

    int run();

private:
    // ---- the hub process ----
    bool startHub();
    bool hubAlive();
    void drainHubOutput();

    // ---- sessions ----
    Session* open(Role role, const std::string& source, bool registerIt);
    void send(Session& s, std::string_view bytes);
    void closeSession(Session& s, bool abrupt);
    void onReadable(Session& s);
    void onEnded(Session& s);
    void scan(Session& s, const char* data, std::size_t n);
    std::uint32_t newLine(Session& sender, bool isPrivate, int target);
    std::string lineText(std::uint32_t id, std::size_t size);
    std::string randomBytes(std::size_t n);

    // ---- the loop ----
    void at(Ms when, std::function<void()> action) {
        timers_.push({when, seq_++, std::move(action)});
    }
    void pump(Ms until, const std::function<bool()>& done = {});
    bool waitRegistered(Session& s, Ms bound);

    // ---- the scenario ----
    void connectAll();
    void scheduleActivity(Ms start, Ms end);
    void scheduleChurner(int slot, Ms when, Ms end);
    void scheduleFlooder(int index, Ms when);
    void verifyDeliveries();
    bool afterwardsCheck();

    std::string hubPath_;
    std::string stateDir_;
    bool bench_;
    int seconds_;
    std::mt19937 rng_;
    pid_t pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;
    int epollFd_ = -1;
    long logLines_ = 0;
    long logChars_ = 0;
    bool countLog_ = false;
    bool stopping_ = false;
    std::string outTail_;

    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<Line> lines_;
    std::vector<Session*> stable_;
    std::vector<Session*> churnSlot_;
    std::vector<std::pair<Session*, Session*>> pairs_;
    std::vector<Session*> randoms_, oversize_;
    std::vector<std::string> banned_;
    int floodersClosed_ = 0, floodersBanned_ = 0, probesRefused_ = 0, probesAdmitted_ = 0;
    int unregisteredRefused_ = 0, limitRefusals_ = 0, reconnects_ = 0, abruptCloses_ = 0;
    long randomBatches_ = 0, oversizeBursts_ = 0;
    Failure fail_;

    struct Timer {
        Ms when;
        long seq;
        std::function<void()> action;
        bool operator>(const Timer& o) const {
            return when != o.when ? when > o.when : seq > o.seq;
        }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    long seq_ = 0;
};

bool Soak::startHub() {
    port_ = freePort();
    // The hub keeps the bans of the flooders in its state file: a run of its own, so that
    // neither the user's lists nor an earlier run's bans take part.
    char folder[] = "/tmp/murmelo-soak-XXXXXX";
    if (!bench_ && ::mkdtemp(folder) == nullptr)
        return false;
    stateDir_ = bench_ ? std::string() : std::string(folder);
    const std::string statePath = stateDir_ + "/hub.ini";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string port = std::to_string(port_);
        if (bench_)
            ::execl(hubPath_.c_str(), hubPath_.c_str(), port.c_str(), "--anti-flood",
                    "--log-stdout", static_cast<char*>(nullptr));
        else {
            ::setenv("XDG_RUNTIME_DIR", stateDir_.c_str(), 1);
            ::execl(hubPath_.c_str(), hubPath_.c_str(), "--port", port.c_str(), "-platform",
                    "offscreen", "--state", statePath.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(out[1]);
    outFd_ = out[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, outFd_, &ev);
    // Ready once it accepts.
    for (int i = 0; i < 1000; ++i) {
        drainHubOutput();
        if (!hubAlive())
            return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        ::usleep(20000);
    }
    return false;
}

bool Soak::hubAlive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        if (!stopping_)
            fail_.add(WIFSIGNALED(status)
                          ? "the hub died of signal " + std::to_string(WTERMSIG(status))
                          : "the hub exited with " + std::to_string(WEXITSTATUS(status)));
        pid_ = -1;
        return false;
    }
    return true;
}

void Soak::drainHubOutput() {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                if (countLog_) {
                    ++logLines_;
                    // Characters, not bytes: the log keeps its lines as UTF-16.
                    logChars_ += static_cast<long>(
                        std::count_if(outTail_.begin(), outTail_.end(), [](char c) {
                            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                        }));
                }
                outTail_.clear();
            } else if (outTail_.size() < 4096) {
                outTail_.push_back(buf[i]);
            }
        }
    }
}

Session* Soak::open(Role role, const std::string& source, bool registerIt) {
    auto s = std::make_unique<Session>();
    s->id = static_cast<int>(sessions_.size());
    s->role = role;
    s->source = source;
    s->wantsRegistration = registerIt;
    s->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    const int one = 1;
    ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fail_.add("cannot bind " + source + ": " + std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fail_.add(std::string("connect failed: ") + std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    ::fcntl(s->fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = s.get();
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, s->fd, &ev);
    static const char* prefix[] = {"st", "ch", "pv", "rn", "ov", "fl", "pr", "ck"};
    s->nick = std::string(prefix[static_cast<int>(role)]) + std::to_string(s->id);
    if (registerIt)
        send(*s, "\rNICK:" + s->nick + "\rNICK_COLOR:" + std::to_string(s->id * 977) +
                     "\rGET_SERVER_INFO");
    sessions_.push_back(std::move(s));
    return sessions_.back().get();
}

void Soak::send(Session& s, std::string_view bytes) {
    if (s.ended)
        return;
    while (!bytes.empty()) {
        const ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The hub reads what it can; an oversize burst may wait for it briefly.
            pump(nowMs() + 5);
            if (s.ended)
                return;
            continue;
        }
        return; // the hub has closed it; the read side reports the end
    }
}

void Soak::closeSession(Session& s, bool abrupt) {
    if (s.ended)
        return;
    if (abrupt) {
        const linger l{1, 0}; // a reset, not an orderly close
        ::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ++abruptCloses_;
    }
    s.closedByUs = true;
    onEnded(s);
}

void Soak::onEnded(Session& s) {
    if (s.ended)
        return;
    s.ended = true;
    s.endedAt = nowMs();
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, s.fd, nullptr);
    ::close(s.fd);
    s.fd = -1;
}

void Soak::scan(Session& s, const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char b = data[i];
        if (s.digits >= 0) {
            if (b >= '0' && b <= '9') {
                s.markId = s.markId * 10 + static_cast<std::uint32_t>(b - '0');
                if (++s.digits == kIdDigits) {
                    s.received.push_back(s.markId);
                    s.digits = -1;
                }
                continue;
            }
            s.digits = -1;
        }
        if (b == kMarker) {
            s.digits = 0;
            s.markId = 0;
        }
    }
}

void Soak::onReadable(Session& s) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            scan(s, buf, static_cast<std::size_t>(n));
            if (!s.registered && s.head.size() < 8192) {
                s.head.append(buf, static_cast<std::size_t>(n));
                if (s.wantsRegistration && s.head.find("SERVER_INFO") != std::string::npos &&
                    s.head.find("NICK_VOID") == std::string::npos) {
                    s.registered = true;
                    s.registeredAt = nowMs();
                }
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        onEnded(s);
        return;
    }
}

void Soak::pump(Ms until, const std::function<bool()>& done) {
    epoll_event events[256];
    for (;;) {
        const Ms now = nowMs();
        while (!timers_.empty() && timers_.top().when <= now) {
            auto action = timers_.top().action;
            timers_.pop();
            action();
        }
        if (done && done())
            return;
        if (now >= until)
            return;
        Ms wait = until - now;
        if (!timers_.empty())
            wait = std::min(wait, std::max<Ms>(0, timers_.top().when - now));
        const int n = ::epoll_wait(epollFd_, events, 256, static_cast<int>(std::min<Ms>(wait, 50)));
        for (int i = 0; i < n; ++i) {
            auto* s = static_cast<Session*>(events[i].data.ptr);
            if (!s) {
                drainHubOutput();
                continue;
            }
            if (!s->ended)
                onReadable(*s);
        }
    }
}

bool Soak::waitRegistered(Session& s, Ms bound) {
    pump(nowMs() + bound, [&] { return s.registered || s.ended; });
    return s.registered;
}

std::string Soak::lineText(std::uint32_t id, std::size_t size) {
    char head[16];
    std::snprintf(head, sizeof head, "%c%010u", kMarker, id);
    std::string t = std::string(head) + " soak line ";
    while (t.size() < size)
        t.push_back(static_cast<char>('a' + t.size() % 26));
    return t;
}

std::string Soak::randomBytes(std::size_t n) {
    std::string b(n, '\0');
    for (char& c : b) {
        c = static_cast<char>(rng_() & 0xFF);
        if (c == kMarker)
            c = '~';
    }
    return b;
}

std::uint32_t Soak::newLine(Session& sender, bool isPrivate, int target) {
    lines_.push_back({sender.id, nowMs(), isPrivate, target});
    return static_cast<std::uint32_t>(lines_.size() - 1);
}

void Soak::connectAll() {
    auto openRegistered = [&](Role role, const std::string& src) {
        Session* s = open(role, src, true);
        if (s && !waitRegistered(*s, 5000))
            fail_.add("a " + src + " client did not register");
        return s;
    };
    for (int i = 0; i < kStable; ++i)
        stable_.push_back(openRegistered(
            Role::Stable, i < 30 ? "127.0.0.2" : "127.0.1." + std::to_string(1 + i / 30)));
    for (int i = 0; i < kPrivatePairs; ++i) {
        Session* a = openRegistered(Role::Private, "127.0.0.4");
        Session* b = openRegistered(Role::Private, "127.0.0.4");
        if (a && b) {
            a->partner = b->id;
            b->partner = a->id;
            send(*a, "\rPRIVATE:" + b->nick);
            send(*b, "\rPRIVATE:" + a->nick);
            pairs_.emplace_back(a, b);
        }
    }
    for (int i = 0; i < kChurners; ++i)
        churnSlot_.push_back(openRegistered(Role::Churner, "127.0.0.3"));
    for (int i = 0; i < kRandoms; ++i)
        randoms_.push_back(openRegistered(Role::Random, "127.0.0.5"));
    for (int i = 0; i < kOversize; ++i)
        oversize_.push_back(openRegistered(Role::Oversize, "127.0.0.6"));
}

void Soak::scheduleChurner(int slot, Ms when, Ms end) {
    at(when, [this, slot, end] {
        Session* s = churnSlot_[static_cast<std::size_t>(slot)];
        if (s && !s->ended) {
            // Either politely or with a reset, sometimes in the middle of a line.
            const int how = static_cast<int>(rng_() % 3);
            if (how == 2)
                send(*s, "half a li");
            closeSession(*s, how != 0);
        }
        if (nowMs() + 1500 > end)
            return;
        at(nowMs() + 50 + static_cast<Ms>(rng_() % 300), [this, slot, end] {
            Session* n = open(Role::Churner, "127.0.0.3", true);
            churnSlot_[static_cast<std::size_t>(slot)] = n;
            if (!n)
                return;
            ++reconnects_;
            scheduleChurner(slot, nowMs() + 1500 + static_cast<Ms>(rng_() % 3000), end);
        });
    });
}

void Soak::scheduleFlooder(int index, Ms when) {
    at(when, [this, index] {
        const std::string src = "127.0.0." + std::to_string(7 + index);
        Session* f = open(Role::Flooder, src, true);
        if (!f || !waitRegistered(*f, 5000)) {
            fail_.add("flooder from " + src + " did not register");
            return;
        }
        // A batch every 100 ms until the hub closes it: ten separate reads well inside
        // 4.32 s even when a busy hub reads two sends as one.
        for (int k = 0; k < 40; ++k)
            at(nowMs() + 100 * (k + 1), [this, f, k] {
                if (!f->ended)
                    send(*f, "flood " + std::to_string(k));
            });
        at(nowMs() + 100 * 40 + 1000, [this, f, src] {
            if (!f->ended || f->closedByUs) {
                fail_.add("flooder from " + src + " was not closed by the hub");
                closeSession(*f, false);
                return;
            }
            ++floodersClosed_;
            // Its address is banned now: a new connection from it is refused.
            Session* p = open(Role::Probe, src, false);
            if (!p)
                return;
            pump(nowMs() + 3000, [p] { return p->ended; });
            if (p->ended && p->head.find("ERR_BANNED") != std::string::npos) {
                ++probesRefused_;
                if (std::find(banned_.begin(), banned_.end(), src) == banned_.end()) {
                    banned_.push_back(src);
                    ++floodersBanned_;
                }
            } else {
                ++probesAdmitted_;
                fail_.add("a connection from banned " + src + " was not refused");
                closeSession(*p, false);
            }
        });
    });
}

void Soak::scheduleActivity(Ms start, Ms end) {
    // Chat well under the flood limit: a line every 0.8 to 2 s per chatter.
    auto chatter = [this, end](Session* s, bool isPrivate) {
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, s, end, isPrivate, step] {
            if (!s || s->ended || nowMs() > end)
                return;
            const std::uint32_t id = newLine(*s, isPrivate, isPrivate ? s->partner : -1);
            send(*s, lineText(id, 20 + rng_() % 150));
            at(nowMs() + 800 + static_cast<Ms>(rng_() % 1200), *step);
        };
        // Not before the hub has surely read the pairs' "PRIVATE" on its own: a line glued
        // to it would be read as part of the partner's nick.
        at(nowMs() + 300 + static_cast<Ms>(rng_() % 1500), *step);
    };
    for (int i = 0; i < kStableChatters && i < static_cast<int>(stable_.size()); ++i)
        chatter(stable_[static_cast<std::size_t>(i)], false);
    for (auto& [a, b] : pairs_) {
        chatter(a, true);
        chatter(b, true);
    }
    // Churners chat while connected; each session gets its own chatter when it registers.
    for (int slot = 0; slot < kChurners; ++slot)
        scheduleChurner(slot, start + 1000 + static_cast<Ms>(rng_() % 3000), end);
    auto churnChat = std::make_shared<std::function<void()>>();
    *churnChat = [this, end, churnChat] {
        if (nowMs() > end)
            return;
        for (Session* s : churnSlot_)
            if (s && s->registered && !s->ended && rng_() % 2 == 0) {
                const std::uint32_t id = newLine(*s, false, -1);
                send(*s, lineText(id, 30 + rng_() % 60));
            }
        at(nowMs() + 1000, *churnChat);
    };
    at(start + 500, *churnChat);

    // Random bytes from registered clients (a batch a second, under the limit) and from
    // fresh connections whose first batch is garbage.
    auto noise = std::make_shared<std::function<void()>>();
    *noise = [this, end, noise] {
        if (nowMs() > end)
            return;
        for (Session* s : randoms_)
            if (s && !s->ended) {
                std::string b = randomBytes(1 + rng_() % 400);
                if (rng_() % 3 == 0)
                    b[0] = '\r';
                send(*s, b);
                ++randomBatches_;
            }
        for (int k = 0; k < 2; ++k) {
            Session* u = open(Role::Random, "127.0.0.5", false);
            if (!u)
                continue;
            std::string b = randomBytes(1 + rng_() % 300);
            if (rng_() % 2 == 0)
                b[0] = '\r';
            send(*u, b);
            at(nowMs() + 1500, [this, u] {
                if (u->ended)
                    ++unregisteredRefused_;
                else
                    closeSession(*u, rng_() % 2 == 0);
            });
        }
        for (Session* s : oversize_)
            if (s && !s->ended && rng_() % 2 == 0) {
                send(*s, std::string(1024 + rng_() % 15000, 'O'));
                ++oversizeBursts_;
            }
        at(nowMs() + 1000, *noise);
    };
    at(start + 300, *noise);

    // Flooders, spread over the run.
    const Ms span = std::max<Ms>(1000, end - start - 6000);
    for (int i = 0; i < kFlooders; ++i)
        scheduleFlooder(i, start + 500 + span * i / kFlooders);
}

void Soak::verifyDeliveries() {
    std::vector<std::vector<char>> got(sessions_.size());
    for (const auto& s : sessions_) {
        auto& g = got[static_cast<std::size_t>(s->id)];
        g.assign(lines_.size(), 0);
        for (std::uint32_t id : s->received)
            if (id < lines_.size())
                g[id] = 1;
            else
                fail_.add(s->nick + " received a line id that was never sent");
    }
    long expected = 0, missing = 0, leaked = 0;
    for (std::size_t id = 0; id < lines_.size(); ++id) {
        const Line& l = lines_[id];
        // A sender that vanished with a reset right after a line may take it along: the
        // hub's system drops what a reset connection had not yet read.
        const Session& sender = *sessions_[static_cast<std::size_t>(l.senderSession)];
        if (sender.ended && sender.endedAt <= l.sentAt + 1000)
            continue;
        for (const auto& s : sessions_) {
            if (!legit(s->role) || s->id == l.senderSession || !s->registered)
                continue;
            const bool has = got[static_cast<std::size_t>(s->id)][id] != 0;
            if (l.isPrivate) {
                if (s->id == l.targetSession) {
                    ++expected;
                    if (!has) {
                        ++missing;
                        fail_.add("private line " + std::to_string(id) + " missed " + s->nick);
                    }
                } else if (has) {
                    ++leaked;
                    fail_.add("private line " + std::to_string(id) + " reached " + s->nick);
                }
                continue;
            }
            // Present: registered before the send, and not gone until a second after it.
            const bool present = s->registeredAt < l.sentAt &&
                                 (!s->ended || (s->closedByUs && s->endedAt > l.sentAt + 1000));
            if (!present)
                continue;
            ++expected;
            if (!has) {
                ++missing;
                fail_.add("line " + std::to_string(id) + " from " +
                          sessions_[static_cast<std::size_t>(l.senderSession)]->nick + " missed " +
                          s->nick);
            }
        }
    }
    std::printf("legitimate lines sent: %zu; deliveries expected %ld, missing %ld; private "
                "lines leaked to others: %ld\n",
                lines_.size(), expected, missing, leaked);
    // A registered legitimate client the hub closed on its own is a fault: nothing it did
    // asks for that. (One refused at the connection limit never registered.)
    for (const auto& s : sessions_) {
        if (!s->registered && s->head.find("ERR_CLIENT_LIMIT_EXCEED") != std::string::npos)
            ++limitRefusals_;
        if (legit(s->role) && s->registered && s->ended && !s->closedByUs)
            fail_.add("the hub closed legitimate client " + s->nick);
    }
    std::printf("connections refused at the limit of 255: %d\n", limitRefusals_);
}

bool Soak::afterwardsCheck() {
    Session* a = open(Role::Check, "127.0.0.2", true);
    Session* b = open(Role::Check, "127.0.0.2", true);
    if (!a || !b || !waitRegistered(*a, 5000) || !waitRegistered(*b, 5000)) {
        fail_.add("the hub did not admit new clients afterwards");
        return false;
    }
    const std::uint32_t id = newLine(*a, false, -1);
    send(*a, lineText(id, 40));
    pump(nowMs() + 5000, [&] {
        return std::find(b->received.begin(), b->received.end(), id) != b->received.end();
    });
    const bool relayed = std::find(b->received.begin(), b->received.end(), id) != b->received.end();
    if (!relayed)
        fail_.add("the hub did not relay afterwards");
    bool refused = true;
    if (!banned_.empty()) {
        Session* p = open(Role::Probe, banned_.front(), false);
        pump(nowMs() + 3000, [p] { return !p || p->ended; });
        refused = p && p->ended && p->head.find("ERR_BANNED") != std::string::npos;
        if (!refused)
            fail_.add("a banned address was admitted afterwards");
        if (p)
            closeSession(*p, false);
    }
    closeSession(*a, false);
    closeSession(*b, false);
    std::printf("afterwards: admits %s, relays %s, still refuses a banned address %s\n", "yes",
                relayed ? "yes" : "NO", refused ? "yes" : "NO");
    return relayed && refused;
}

int Soak::run() {
    std::signal(SIGPIPE, SIG_IGN);
    epollFd_ = ::epoll_create1(0);
    if (!startHub()) {
        std::printf("soak: the hub did not start\n");
        return 1;
    }
    pump(nowMs() + 1000);
    drainHubOutput();
    const long rssStart = statusKiB(pid_, "VmRSS");
    countLog_ = true;
    std::printf("soak: %s on port %d, %d s; resident memory at start %ld KiB\n",
                bench_ ? "bench hub server" : "hub program", port_, seconds_, rssStart);
    std::fflush(stdout);

    const Ms t0 = nowMs();
    connectAll();
    std::printf("connected and registered %zu clients in %lld ms; peak resident %ld KiB\n",
                sessions_.size(), static_cast<long long>(nowMs() - t0), statusKiB(pid_, "VmRSS"));
    const Ms start = nowMs();
    const Ms end = start + seconds_ * 1000LL;
    scheduleActivity(start, end);
    pump(end);
    // Let the last lines and the flooders' probes finish, then everyone leaves.
    pump(nowMs() + 3500);
    const long rssLoaded = statusKiB(pid_, "VmRSS");
    std::printf("activity over: %zu sessions in all, %d reconnects, %d resets, %ld random "
                "batches, %ld oversize bursts, %d unregistered garbage connections refused; "
                "resident %ld KiB\n",
                sessions_.size(), reconnects_, abruptCloses_, randomBatches_, oversizeBursts_,
                unregisteredRefused_, rssLoaded);
    std::printf("flooders: %d of %d closed by the hub, %d addresses banned, %d probes refused, "
                "%d admitted\n",
                floodersClosed_, kFlooders, floodersBanned_, probesRefused_, probesAdmitted_);
    if (floodersClosed_ != kFlooders || floodersBanned_ != kFlooders)
        fail_.add("not every flooder was banned");
    verifyDeliveries();
    for (auto& s : sessions_)
        closeSession(*s, false);

    const bool alive = hubAlive();
    std::printf("hub alive after the run: %s\n", alive ? "yes" : "NO");
    if (alive)
        afterwardsCheck();

    // Memory once everybody has gone: what the hub keeps on purpose is the log (each line
    // a list entry with its text) and the ban list; allow for both, then 10%.
    long rssEnd = -1;
    long allowKiB = 0;
    bool memoryOk = false;
    for (int i = 0; i < 20 && alive; ++i) {
        pump(nowMs() + 500);
        drainHubOutput();
        rssEnd = statusKiB(pid_, "VmRSS");
        // A log entry is a list item (object, its one data role, the model's row and the
        // allocator's headers: about 160 bytes) and its text in UTF-16; a ban entry alike.
        const long logHold = logLines_ * 160 + logChars_ * 2;
        const long banHold = static_cast<long>(banned_.size()) * 200;
        allowKiB = (logHold + banHold + 1023) / 1024;
        memoryOk = rssEnd - allowKiB <= rssStart + rssStart / 10;
        if (memoryOk)
            break;
    }
    std::printf("memory: start %ld KiB, with clients %ld KiB, after %ld KiB; the run added %ld log "
                "lines (%ld characters) and %zu ban entries, held by design: about %ld KiB; "
                "after less that is %.1f%% of the start (limit 110%%): %s\n",
                rssStart, rssLoaded, rssEnd, logLines_, logChars_, banned_.size(), allowKiB,
                rssStart > 0 ? 100.0 * static_cast<double>(rssEnd - allowKiB) / rssStart : 0.0,
                memoryOk ? "ok" : "NOT ok");
    if (!memoryOk)
        fail_.add("resident memory did not come back");

    if (!memoryOk && std::getenv("SOAK_HOLD")) {
        std::printf("holding the hub (pid %d) for 60 s\n", pid_);
        std::fflush(stdout);
        pump(nowMs() + 60000);
        std::printf("after the hold: %ld KiB\n", statusKiB(pid_, "VmRSS"));
    }
    if (pid_ > 0 && hubAlive()) {
        stopping_ = true;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && hubAlive(); ++i)
            ::usleep(20000);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (!stateDir_.empty())
        std::filesystem::remove_all(stateDir_);
    if (fail_.count) {
        std::printf("SOAK FAILED: %ld problems\n", fail_.count);
        for (const auto& f : fail_.items)
            std::printf("  %s\n", f.c_str());
        return 1;
    }
    std::printf("SOAK PASSED\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string hub;
    bool bench = false;
    int seconds = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hub" && i + 1 < argc)
            hub = argv[++i];
        else if (a == "--bench")
            bench = true;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::clamp(std::atoi(argv[++i]), 5, 3600);
        else {
            std::fprintf(stderr, "usage: %s --hub PATH [--bench] [--seconds 25]\n", argv[0]);
            return 2;
        }
    }
    if (hub.empty()) {
        std::fprintf(stderr, "usage: %s --hub PATH [--bench] [--seconds 25]\n", argv[0]);
        return 2;
    }
    Soak soak(hub, bench, seconds);
    return soak.run();
}
