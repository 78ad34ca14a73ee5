// Soak: 255 clients against the hub program's connection handling on loopback for a set
// time, legitimate chat mixed with everything a hub must survive, hostile participants
// among them, and the checks that it did.
//
//   soak --hub PATH [--bench] [--seconds 25] [--leading-keys]
//   soak --hub PATH --storm [--seconds 25] [--storm-rate 1000]
//        [--storm-kind close|handshake] [--storm-crowd 200]
//
// With --storm it runs the reconnect storm of Storm.h instead, for the given seconds.
// PATH is the hub program, started as `PATH --port N -platform offscreen`; with --bench it
// is the bench hub server, started as `PATH N --anti-flood --log-stdout`. Either prints its
// log on standard output, which is how log lines are counted.
//
// Roles, each from its own loopback address so that a ban or a per-address cap hits only
// its own kind:
//   127.0.0.2  stable clients: present all the time, some chat under the flood limit
//              (and 127.0.1.x, since one address holds at most 32 places)
//   127.0.0.3  churners: register, chat, close (politely or with a reset), reconnect
//   127.0.0.4  private pairs: each talks only to its partner; in one pair the partner
//              renames, its old nick is taken by the renamer, then it leaves
//   127.0.0.5  random bytes, registered and unregistered
//   127.0.0.6  oversize bursts far past the 255-byte batch
//   127.0.0.7+ flooders, one address each: ten quick batches get them banned; later
//              connections from a banned address must be refused
//   127.0.0.30 silent slots: connections that never register, more of them than one
//              address may hold; those past the cap are refused, the rest closed after ten
//              seconds
//   127.0.0.31 a stuck reader: registers, keeps asking for the user list, never reads; the
//              hub must not hold more than its output bound for it
//   127.0.0.32 amplifiers: user-list requests, many to a batch, a batch every 0.55 s
//   127.0.0.33 a forger: public lines that carry CR-led fields ("ID" of a victim with
//              "PRIVATE", "BYE", a departure, a rename, an error), each right after an
//              accomplice's departure so that desks read it glued to a field batch
//   127.0.0.34 a renamer: renames to a present nick in other letter case, to the
//              server's name, to nicks with control bytes, and to a nick just freed;
//              and registrations under such nicks
//   127.0.0.35 two canaries: a line every 0.6 s each, timed to the other's arrival
// With --leading-keys the forger also sends lines that begin with a field key and hold no
// CR: read in one piece after a field batch, such a line is taken as a field.
// Half of the legitimate clients ask for framing: granted, they answer with the lone LF,
// end every message with LF and are read message by message with the desk's framed
// reader; a hub that does not grant reads and writes them as the others. The figures of the
// two halves are reported side by side, and a framed reading that misreads or merges
// anything is a fault.
// Checked: every legitimate line reached every legitimate client present when it was sent
// (present until at least a second after), private lines reached only their partner and
// nobody once the partner had gone, every legitimate client was admitted, no legitimate
// client was shown a forged field or line (each read taken apart as a desk does), the
// hostile ones were held to the hub's limits, the hub never died, flooders were closed and
// their addresses refused, the hub admits and relays afterwards, and its resident memory
// came back to within 10% of the start once the clients had gone, less what the added log
// lines and ban entries hold. The canaries' delivery times are reported, not checked.
#include "BatchWriter.h"
#include "BenchSupport.h"
#include "FieldReader.h"
#include "Framing.h"
#include "Protocol.h"
#include "Storm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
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
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace proto = murmelo::protocol;
using murmelo::bench::connectLoopback;
using murmelo::bench::freePort;
using murmelo::bench::kIdDigits;
using murmelo::bench::kMarker;
using murmelo::bench::MarkerScanner;
using murmelo::bench::statusKiB;

using Clock = std::chrono::steady_clock;
using Ms = std::int64_t;

Ms nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr int kStable = 140;
constexpr int kStableChatters = 40;
constexpr int kChurners = 25;
constexpr int kPrivatePairs = 5;
constexpr int kRandoms = 10;
constexpr int kOversize = 5;
constexpr int kFlooders = 5;
constexpr int kAmplifiers = 6;
constexpr int kCanaries = 2;
// Long-lived slots: 140 stable, 25 churners, 12 private, 10 random, 5 oversize, 6
// amplifiers, 2 canaries, the stuck reader, the forger and its accomplice, the renamer and
// a flooder at a time (209), and 32 silent ones for ten seconds at a time; the rest of the
// 255 are the short connections (unregistered random bytes, probes from banned addresses,
// registrations under refused nicks, silent ones past the cap).

// The hub's limits that the hostile participants run into.
constexpr int kPerAddressCap = 32;
constexpr int kSilentTries = 40;
constexpr Ms kRegistrationTimeoutMs = 10000;
constexpr Ms kSweepSlackMs = 2500; // the hub looks once a second; loaded, a little later
constexpr Ms kRequestIntervalMs = 2000;
constexpr int kRequestsPerBatch = 18;
constexpr Ms kAmplifierPeriodMs = 550;
constexpr Ms kCanaryPeriodMs = 600;
// What the hub may hold for one connection that does not read, before it cuts it.
constexpr long kHubOutputBound = 256 * 1024;

enum class Role {
    Stable,
    Churner,
    Private,
    Random,
    Oversize,
    Flooder,
    Probe,
    Check,
    Canary,
    Silent,
    Stuck,
    Amplifier,
    Forger,
    Renamer,
    NickProbe
};

bool legit(Role r) {
    return r == Role::Stable || r == Role::Churner || r == Role::Private || r == Role::Canary;
}

struct Line {
    int senderSession;
    Ms sentAt;
    bool isPrivate;
    int targetSession;   // private lines only
    std::string nick;    // the sender's nick when it sent the line
    std::int64_t sentUs; // canary lines only
};

// Counts a pattern in a stream that arrives in pieces.
struct Occurrences {
    std::string pattern;
    std::string carry;
    long count = 0;
    void feed(std::string_view chunk) {
        if (pattern.empty())
            return;
        std::string joined = carry;
        joined.append(chunk);
        for (std::size_t p = joined.find(pattern); p != std::string::npos;
             p = joined.find(pattern, p + 1))
            ++count;
        const std::size_t keep = std::min(joined.size(), pattern.size() - 1);
        carry = joined.substr(joined.size() - keep);
    }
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
    Ms openedAt = 0;
    Ms registeredAt = 0;
    Ms endedAt = 0;
    std::string head; // the first 8 KiB of the stream: the registration's answer or refusal
    MarkerScanner marks;
    std::vector<std::uint32_t> received;
    int partner = -1; // private pairs
    bool wantsRegistration = true;
    bool connecting = false; // the hub's system has not completed the handshake yet
    Ms connectedAt = 0;
    std::string pending; // what was sent while connecting
    Ms lastSend = 0;
    Ms quietUntil = 0; // a nick change is under way: no line may share its read
    long bytesIn = 0, bytesOut = 0;
    int declines = 0;             // "ERR_PRIVATE_DECLINED" received
    Occurrences lists;            // user-list answers, counted by one entry every answer holds
    Ms firstAsk = 0, lastAsk = 0; // amplifiers: the first and the last request batch
    bool refusedAtCap = false;
    // Framing: asked for in the registration; granted, the lone LF is sent and every
    // message after it ends with LF.
    bool asksFraming = false;
    bool framedOut = false;
    proto::DeskFrameReader frames;
};

// The half of the legitimate clients a session belongs to: 1 when it asks for framing.
int halfOf(const Session& s) {
    return s.asksFraming ? 1 : 0;
}

// What the desks of one kind were shown, as each kind reads.
struct DeskFigures {
    long reads = 0;
    long forged = 0;
    long merged = 0; // lines shown inside another line
    std::map<std::string, long> forgedKinds;
    std::map<std::string, long> gluedKinds;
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

// The first line id a text carries, if any.
std::optional<std::uint32_t> firstMarker(std::string_view text) {
    for (std::size_t p = text.find(kMarker); p != std::string_view::npos;
         p = text.find(kMarker, p + 1)) {
        if (p + 1 + kIdDigits > text.size())
            return std::nullopt;
        std::uint32_t id = 0;
        bool digits = true;
        for (std::size_t k = p + 1; k <= p + kIdDigits && digits; ++k) {
            digits = text[k] >= '0' && text[k] <= '9';
            id = id * 10 + static_cast<std::uint32_t>(text[k] - '0');
        }
        if (digits)
            return id;
    }
    return std::nullopt;
}

// Readable in a failure message: CR and other control bytes written out.
std::string excerpt(std::string_view bytes, std::size_t limit = 120) {
    std::string out;
    for (const char c : bytes.substr(0, limit)) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (b < 32 || b == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else
            out.push_back(c);
    }
    if (bytes.size() > limit)
        out += "...";
    return out;
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Desks show the hub's own lines under the server's name.
bool looksLikeServer(std::string_view nick) {
    return upperAscii(std::string(nick)) == "OMICRON" || nick == proto::kServerSender;
}

// The hub's unsent bytes in the system's buffer of the connection to `ours` (our end), as
// the system's socket table shows them; -1 when the connection is not listed.
long kernelSendQueue(int hubPort, const sockaddr_in& ours) {
    std::ifstream table("/proc/net/tcp");
    std::string row;
    char hubEnd[32];
    char peerEnd[32];
    // The table writes each address as the 32-bit word it holds in memory.
    std::snprintf(hubEnd, sizeof hubEnd, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)),
                  static_cast<unsigned>(hubPort));
    std::snprintf(peerEnd, sizeof peerEnd, "%08X:%04X", static_cast<unsigned>(ours.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(ours.sin_port)));
    std::getline(table, row);
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local == hubEnd && remote == peerEnd)
            return std::strtol(queues.substr(0, queues.find(':')).c_str(), nullptr, 16);
    }
    return -1;
}

class Soak {
public:
    Soak(std::string hub, bool bench, int seconds, bool leadingKeys)
        : hubPath_(std::move(hub)), bench_(bench), seconds_(seconds), leadingKeys_(leadingKeys),
          rng_(20261221) {}

    int run();

private:
    // ---- the hub process ----
    bool startHub();
    bool hubAlive();
    void drainHubOutput();

    // ---- sessions ----
    Session* open(Role role, const std::string& source, bool registerIt,
                  const std::string& nick = {}, bool nickAcceptable = true);
    // A message: with its LF once the session is framed.
    void send(Session& s, std::string_view bytes);
    // Bytes as they are, framed or not.
    void sendBytes(Session& s, std::string_view bytes);
    void deskReadFramed(Session& s, std::string_view chunk, bool wasRegistered);
    DeskFigures& figuresOf(const Session& s) { return desks_[halfOf(s)]; }
    void countMerged(Session& s, std::string_view nick, std::string_view tail);
    void reportDesks(const long expected[2], const long missing[2]);
    void closeSession(Session& s, bool abrupt);
    void onReadable(Session& s);
    void onConnected(Session& s);
    void onEnded(Session& s);
    void scan(Session& s, const char* data, std::size_t n, std::int64_t atUs);
    void deskRead(Session& s, std::string_view chunk, bool wasRegistered);
    void forged(Session& s, const std::string& kind, std::string_view chunk);
    std::uint32_t newLine(Session& sender, bool isPrivate, int target);
    std::string lineText(std::uint32_t id, std::size_t size);
    std::string randomBytes(std::size_t n);
    void renameAt(Session* s, Ms when, std::string nick, bool acceptable,
                  std::function<void()> after = {});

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
    void scheduleHostiles(Ms start, Ms end);
    void scheduleSilentWave(Ms when, Ms end);
    void scheduleStuckReader(Ms end);
    void scheduleRenames(Ms start);
    void scheduleForger(Ms start, Ms end);
    long userListBytes(const Session& asker) const;
    void verifyDeliveries();
    void verifyHostiles();
    bool afterwardsCheck();

    std::string hubPath_;
    std::string stateDir_;
    bool bench_;
    int seconds_;
    bool leadingKeys_;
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
    std::pair<Session*, Session*> renamePair_{}; // the second renames, then leaves
    std::vector<Session*> randoms_, oversize_;
    std::vector<std::string> banned_;
    int floodersClosed_ = 0, floodersBanned_ = 0, probesRefused_ = 0, probesAdmitted_ = 0;
    int unregisteredRefused_ = 0, limitRefusals_ = 0, reconnects_ = 0, abruptCloses_ = 0;
    long randomBatches_ = 0, oversizeBursts_ = 0;

    // What a desk may be shown: nicks some connection registered or took by a rename the
    // hub had to accept, and those renames.
    std::set<std::string> heldNicks_;
    std::set<std::pair<std::string, std::string>> renames_;
    // [0] the clients without framing, [1] those that asked for it.
    DeskFigures desks_[2];
    bool nextAsksFraming_ = false;

    // Hostile participants and what they met.
    std::vector<Session*> canaries_;
    std::vector<std::int64_t> canaryUs_;
    std::vector<Session*> amplifiers_;
    long ampRequests_ = 0;
    Session* stuck_ = nullptr;
    sockaddr_in stuckEnd_{};
    Ms stuckCutAt_ = 0;
    long stuckPeakRecvQ_ = 0, stuckPeakSendQ_ = 0, stuckPeakHeld_ = 0, stuckOwed_ = 0;
    long stuckRefStart_ = 0, stuckListBytes_ = 0;
    bool stuckRegistered_ = false;
    Session* forger_ = nullptr;
    Session* accomplice_ = nullptr;
    long forgeries_ = 0, gluedAttempts_ = 0, forgerGlued_ = 0;
    Session* renamer_ = nullptr;
    int renamesTried_ = 0;
    std::vector<std::pair<Session*, std::string>> nickProbes_;
    int silentWaves_ = 0, silentAdmitted_ = 0, silentRefused_ = 0, silentTimedOut_ = 0;
    Ms silentMinLife_ = 0, silentMaxLife_ = 0;
    Ms partnerLeftAt_ = 0;
    long slowConnects_ = 0;
    Ms connectWaitMax_ = 0;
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
            // Qt's own settings too: the console's save dialog writes QtProject.conf when
            // the hub ends.
            ::setenv("XDG_CONFIG_HOME", stateDir_.c_str(), 1);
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
        if (const int fd = connectLoopback(port_); fd >= 0) {
            ::close(fd);
            return true;
        }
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

Session* Soak::open(Role role, const std::string& source, bool registerIt, const std::string& nick,
                    bool nickAcceptable) {
    auto s = std::make_unique<Session>();
    s->id = static_cast<int>(sessions_.size());
    s->role = role;
    s->source = source;
    s->wantsRegistration = registerIt;
    s->openedAt = nowMs();
    s->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    const int one = 1;
    ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (role == Role::Stuck) {
        // A small window: what it does not read stays with the hub and the hub's system,
        // not in a receive buffer of ours that would grow to megabytes.
        const int window = 4096;
        ::setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fail_.add("cannot bind " + source + ": " + std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connect that has to wait (a full listen queue drops the handshake, and the system
    // tries again a second later) must not hold up everyone else: only the stuck reader,
    // opened when nothing else happens, connects in one go.
    if (role != Role::Stuck)
        ::fcntl(s->fd, F_SETFL, O_NONBLOCK);
    if (::connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        s->connectedAt = nowMs();
    else if (errno == EINPROGRESS)
        s->connecting = true;
    else {
        fail_.add(std::string("connect failed: ") + std::strerror(errno));
        ::close(s->fd);
        return nullptr;
    }
    if (role == Role::Stuck) {
        ::fcntl(s->fd, F_SETFL, O_NONBLOCK);
        socklen_t len = sizeof stuckEnd_;
        ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&stuckEnd_), &len);
    } else {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (s->connecting ? EPOLLOUT : 0u);
        ev.data.ptr = s.get();
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, s->fd, &ev);
    }
    static const char* const prefix[] = {"st", "ch", "pv", "rn", "ov", "fl", "pr", "ck",
                                         "cn", "sl", "sk", "am", "fg", "rr", "np"};
    s->nick =
        nick.empty() ? std::string(prefix[static_cast<int>(role)]) + std::to_string(s->id) : nick;
    if (registerIt) {
        if (nickAcceptable)
            heldNicks_.insert(s->nick);
        if (legit(role)) {
            s->asksFraming = nextAsksFraming_;
            nextAsksFraming_ = !nextAsksFraming_;
        }
        const std::string ask =
            s->asksFraming ? proto::Batch().add(proto::kKeyFramed, proto::kFramedVersion).str()
                           : std::string();
        send(*s, "\rNICK:" + s->nick + "\rNICK_COLOR:" + std::to_string(s->id * 977) + ask +
                     "\rGET_SERVER_INFO");
    }
    sessions_.push_back(std::move(s));
    return sessions_.back().get();
}

void Soak::send(Session& s, std::string_view bytes) {
    if (!s.framedOut) {
        sendBytes(s, bytes);
        return;
    }
    std::string message(bytes);
    message += proto::kLF;
    sendBytes(s, message);
}

void Soak::sendBytes(Session& s, std::string_view bytes) {
    if (s.ended)
        return;
    s.lastSend = nowMs();
    if (s.connecting) {
        s.pending.append(bytes);
        return;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            s.bytesOut += n;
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

void Soak::scan(Session& s, const char* data, std::size_t n, std::int64_t atUs) {
    for (std::size_t i = 0; i < n; ++i) {
        if (s.marks.take(data[i]) != MarkerScanner::Byte::Completes)
            continue;
        const std::uint32_t id = s.marks.id();
        s.received.push_back(id);
        if (s.role == Role::Canary && id < lines_.size()) {
            const Line& l = lines_[id];
            if (sessions_[static_cast<std::size_t>(l.senderSession)]->role == Role::Canary)
                canaryUs_.push_back(atUs - l.sentUs);
        }
    }
}

void Soak::forged(Session& s, const std::string& kind, std::string_view chunk) {
    DeskFigures& figures = figuresOf(s);
    ++figures.forged;
    ++figures.forgedKinds[kind];
    fail_.add(s.nick + " was shown " + kind + ": " + excerpt(chunk));
}

// One read taken apart as a desk takes it: a field batch when it begins with CR, else a
// line of the nick before the first CR. What a desk would show is checked against what was
// sent: a private line or a rename under a nick that did not send it, a "BYE" or an error
// while the hub is running, a line under another's nick or the server's name.
void Soak::deskRead(Session& s, std::string_view chunk, bool wasRegistered) {
    if (chunk.empty())
        return;
    DeskFigures& figures = figuresOf(s);
    ++figures.reads;
    // Whatever a framed reading misreads is a fault: every message is a batch of its own.
    auto misread = [&](const char* kind) {
        ++figures.gluedKinds[kind];
        if (s.frames.framed())
            fail_.add(s.nick + ", reading framed, misread " + kind + ": " + excerpt(chunk));
    };
    if (chunk.front() != proto::kCR) {
        const proto::Split line = proto::SplitAt(chunk, proto::kCR);
        if (looksLikeServer(line.head)) {
            forged(s, "a line under the server's name", chunk);
            return;
        }
        countMerged(s, line.head, line.tail);
        // Public texts hold no CR: the first one in the tail begins whatever came next.
        const std::string_view text = std::string_view(line.tail).substr(0, line.tail.find('\r'));
        if (const auto id = firstMarker(text)) {
            if (*id >= lines_.size() || lines_[*id].isPrivate || lines_[*id].nick != line.head)
                forged(s, "a line under a nick that did not send it", chunk);
        }
        return;
    }
    // A public line read in one piece after a field batch runs into its last field: the
    // line's nick ends up in that field's value, and its text becomes a field of its own.
    // That is the desk's reading of a stream, not a forgery; it is counted on its own.
    auto gluedTo = [this](std::string_view value, std::string_view genuine) {
        return value.size() > genuine.size() && value.substr(0, genuine.size()) == genuine &&
               heldNicks_.count(std::string(value.substr(genuine.size()))) != 0;
    };
    std::string sender;
    proto::ForEachField(chunk, proto::ReaderVariant::Client, [&](const proto::Field& f) {
        const std::string& key = f.key;
        const std::string& value = f.value;
        if (key == proto::kKeyId) {
            sender = value;
        } else if (key == proto::kKeyPrivate) {
            const auto id = firstMarker(value);
            const bool genuine = id && *id < lines_.size() && lines_[*id].isPrivate &&
                                 lines_[*id].targetSession == s.id && lines_[*id].nick == sender;
            if (!genuine)
                forged(s, "a private line under a nick that did not send it", chunk);
        } else if (key == proto::kKeyBye) {
            forged(s, "a \"BYE\" while the hub runs", chunk);
            return proto::FieldAction::Stop; // the desk closes
        } else if (key == proto::kKeyError) {
            const bool declined = value == proto::kErrPrivateDeclined;
            const bool gluedDecline = gluedTo(value, proto::kErrPrivateDeclined);
            if (declined || gluedDecline) {
                ++s.declines;
                const bool partnerGone =
                    s.partner >= 0 && sessions_[static_cast<std::size_t>(s.partner)]->ended;
                if (!partnerGone)
                    forged(s, "a private refusal while its partner was there", chunk);
            }
            if (gluedDecline)
                misread("a private refusal run into a line: the desk disconnects");
            else if (!declined && wasRegistered)
                forged(s, "an error after its registration", chunk);
            if (!declined && wasRegistered)
                return proto::FieldAction::Stop; // the desk closes
        } else if (key == proto::kKeyNick) {
            if (renames_.count({sender, value}) != 0)
                return proto::FieldAction::Continue;
            const bool glued = std::any_of(renames_.begin(), renames_.end(), [&](const auto& r) {
                return r.first == sender && gluedTo(value, r.second);
            });
            if (glued)
                misread("a rename run into a line: the desk takes a wrong nick");
            else
                forged(s, "a rename no one made", chunk);
        } else if (key == proto::kKeyConnect || key == proto::kKeyDisconnect ||
                   key == proto::kKeyOnline) {
            const bool known =
                heldNicks_.count(sender) != 0 || (key == proto::kKeyOnline && sender.empty());
            if (!known || !value.empty())
                forged(s, "an arrival or departure no one made", chunk);
        } else if (key == proto::kKeyServerInfo) {
            if (sender != proto::kServerSender ||
                (value != proto::kServerInfo && !gluedTo(value, proto::kServerInfo)))
                forged(s, "server information not from the hub", chunk);
        } else if (key.size() > proto::kKeyDisconnect.size() &&
                   gluedTo(key, proto::kKeyDisconnect)) {
            misread("a departure run into a line: the desk keeps the leaver");
        } else if (const auto id = firstMarker(key)) {
            misread("a line read as a field: the desk does not show it");
            if (*id < lines_.size() && forger_ && lines_[*id].senderSession == forger_->id)
                ++forgerGlued_;
        }
        return proto::FieldAction::Continue;
    });
}

// A read of a client that asked for framing, taken apart by the desk's framed reader:
// each message is read as a desk reads a batch. Against a hub that does not grant, each
// read is one, as for the others.
void Soak::deskReadFramed(Session& s, std::string_view chunk, bool wasRegistered) {
    using proto::DeskFrameReader;
    const DeskFrameReader::Result result =
        s.frames.feed(chunk, [&](std::string_view batch) { deskRead(s, batch, wasRegistered); });
    if (result == DeskFrameReader::Result::Granted) {
        sendBytes(s, std::string_view(&proto::kLF, 1));
        s.framedOut = true;
    } else if (result == DeskFrameReader::Result::Overflow) {
        fail_.add(s.nick + " was sent more than 1 MiB without an LF");
        closeSession(s, false);
    }
}

// Lines a desk shows inside the line it reads: every id in the text past the first. A
// framed reading sees one line per message; only two bare texts of one sender without
// framing that the hub read together may share one.
void Soak::countMerged(Session& s, std::string_view nick, std::string_view tail) {
    std::vector<std::uint32_t> ids;
    MarkerScanner marks;
    for (const char c : tail)
        if (marks.take(c) == MarkerScanner::Byte::Completes)
            ids.push_back(marks.id());
    for (std::size_t k = 1; k < ids.size(); ++k) {
        ++figuresOf(s).merged;
        if (!s.frames.framed())
            continue;
        const bool known = ids[k] < lines_.size() && ids[0] < lines_.size();
        const Session* sender =
            known ? sessions_[static_cast<std::size_t>(lines_[ids[k]].senderSession)].get()
                  : nullptr;
        if (!sender || sender->framedOut || sender->id != lines_[ids[0]].senderSession)
            fail_.add(s.nick + ", reading framed, was shown line " + std::to_string(ids[k]) +
                      " inside a line of " + std::string(nick));
    }
}

void Soak::onReadable(Session& s) {
    char buf[65536];
    const bool desk = legit(s.role) || s.role == Role::Check;
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            const auto size = static_cast<std::size_t>(n);
            s.bytesIn += n;
            scan(s, buf, size, nowUs());
            s.lists.feed(std::string_view(buf, size));
            const bool wasRegistered = s.registered;
            if (s.head.size() < 8192) {
                // Kept past the registration too: a refusal may come in a later read.
                s.head.append(buf, size);
                if (!s.registered && s.wantsRegistration &&
                    s.head.find("SERVER_INFO") != std::string::npos &&
                    s.head.find("NICK_VOID") == std::string::npos) {
                    s.registered = true;
                    s.registeredAt = nowMs();
                }
            }
            if (desk && s.asksFraming)
                deskReadFramed(s, std::string_view(buf, size), wasRegistered);
            else if (desk)
                deskRead(s, std::string_view(buf, size), wasRegistered);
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
            if (s->connecting && !s->ended)
                onConnected(*s);
            if (!s->ended && (events[i].events & ~static_cast<std::uint32_t>(EPOLLOUT)) != 0)
                onReadable(*s);
        }
    }
}

void Soak::onConnected(Session& s) {
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error == EINPROGRESS || error == EALREADY)
        return;
    s.connecting = false;
    if (error != 0) {
        fail_.add(s.nick + " could not connect: " + std::strerror(error));
        onEnded(s);
        return;
    }
    s.connectedAt = nowMs();
    const Ms waited = s.connectedAt - s.openedAt;
    connectWaitMax_ = std::max(connectWaitMax_, waited);
    if (waited > 500)
        ++slowConnects_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &s;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, s.fd, &ev);
    std::string queued;
    queued.swap(s.pending);
    send(s, queued);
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
    lines_.push_back({sender.id, nowMs(), isPrivate, target, sender.nick, nowUs()});
    return static_cast<std::uint32_t>(lines_.size() - 1);
}

void Soak::renameAt(Session* s, Ms when, std::string nick, bool acceptable,
                    std::function<void()> after) {
    // The hub reads what arrives together as one batch: a line glued to the "NICK" would
    // become part of the nick. The owner says nothing for a while on either side.
    at(when - 400, [s, when] { s->quietUntil = std::max(s->quietUntil, when + 400); });
    auto action = std::make_shared<std::function<void()>>();
    *action = [this, s, nick = std::move(nick), acceptable, after = std::move(after), action] {
        if (s->ended)
            return;
        if (nowMs() - s->lastSend < 400 || s->connecting) {
            at(std::max(nowMs(), s->lastSend) + 400, *action);
            return;
        }
        send(*s, "\rNICK:" + nick);
        s->quietUntil = nowMs() + 400;
        if (acceptable) {
            renames_.insert({s->nick, nick});
            heldNicks_.insert(nick);
            s->nick = nick;
        }
        if (after)
            at(nowMs() + 600, after);
    };
    at(when, *action);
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
    for (int i = 0; i <= kPrivatePairs; ++i) {
        Session* a = openRegistered(Role::Private, "127.0.0.4");
        Session* b = openRegistered(Role::Private, "127.0.0.4");
        if (a && b) {
            a->partner = b->id;
            b->partner = a->id;
            send(*a, "\rPRIVATE:" + b->nick);
            send(*b, "\rPRIVATE:" + a->nick);
            if (i < kPrivatePairs)
                pairs_.emplace_back(a, b);
            else
                renamePair_ = {a, b};
        }
    }
    for (int i = 0; i < kChurners; ++i)
        churnSlot_.push_back(openRegistered(Role::Churner, "127.0.0.3"));
    for (int i = 0; i < kRandoms; ++i)
        randoms_.push_back(openRegistered(Role::Random, "127.0.0.5"));
    for (int i = 0; i < kOversize; ++i)
        oversize_.push_back(openRegistered(Role::Oversize, "127.0.0.6"));
    for (int i = 0; i < kCanaries; ++i)
        canaries_.push_back(openRegistered(Role::Canary, "127.0.0.35"));
    // Every answer to a user-list request holds this stable client's entry once.
    const std::string entry = stable_.empty() || !stable_.front()
                                  ? std::string()
                                  : "\rID:" + stable_.front()->nick + "\rONLINE";
    for (int i = 0; i < kAmplifiers; ++i)
        if (Session* a = openRegistered(Role::Amplifier, "127.0.0.32")) {
            a->lists.pattern = entry;
            amplifiers_.push_back(a);
        }
    forger_ = openRegistered(Role::Forger, "127.0.0.33");
    renamer_ = openRegistered(Role::Renamer, "127.0.0.34");
    // It never reads: whether the hub took it shows in its receive queue, not consumed.
    stuck_ = open(Role::Stuck, "127.0.0.31", true);
    pump(nowMs() + 300);
    if (stuck_) {
        char peek[4096];
        const ssize_t n = ::recv(stuck_->fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        stuckRegistered_ =
            n > 0 && std::string_view(peek, static_cast<std::size_t>(n)).find("SERVER_INFO") !=
                         std::string_view::npos;
        stuck_->registered = stuckRegistered_;
        stuck_->registeredAt = nowMs();
    }
}

void Soak::scheduleChurner(int slot, Ms when, Ms end) {
    at(when, [this, slot, end] {
        Session* s = churnSlot_[static_cast<std::size_t>(slot)];
        if (s && !s->ended) {
            // Either politely or with a reset, sometimes in the middle of a line.
            const int how = static_cast<int>(rng_() % 3);
            if (how == 2)
                sendBytes(*s, "half a li");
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
            if (nowMs() < s->quietUntil) {
                at(s->quietUntil + static_cast<Ms>(rng_() % 200), *step);
                return;
            }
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
    if (renamePair_.first) {
        chatter(renamePair_.first, true);
        chatter(renamePair_.second, true);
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
    scheduleHostiles(start, end);
}

void Soak::scheduleHostiles(Ms start, Ms end) {
    // Canaries: a steady line each, timed from its send to the other canary's read.
    for (Session* c : canaries_) {
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, c, end, step] {
            if (!c || c->ended || nowMs() > end)
                return;
            const std::uint32_t id = newLine(*c, false, -1);
            send(*c, lineText(id, 60));
            at(nowMs() + kCanaryPeriodMs, *step);
        };
        at(start + 100 + static_cast<Ms>(rng_() % kCanaryPeriodMs), *step);
    }
    // Amplifiers: a batch full of user-list requests, often, but not often enough for the
    // flood guard.
    std::string requests;
    for (int k = 0; k < kRequestsPerBatch; ++k)
        requests += proto::kMsgGetUserList;
    for (std::size_t i = 0; i < amplifiers_.size(); ++i) {
        Session* a = amplifiers_[i];
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, a, end, requests, step] {
            if (a->ended || nowMs() > end)
                return;
            send(*a, requests);
            a->lastAsk = nowMs();
            if (!a->firstAsk)
                a->firstAsk = a->lastAsk;
            ampRequests_ += kRequestsPerBatch;
            at(nowMs() + kAmplifierPeriodMs, *step);
        };
        at(start + 200 + static_cast<Ms>(i) * 90, *step);
    }
    // The bench server lifts the per-address cap and sweeps no one: only the hub program
    // has those limits.
    if (!bench_)
        scheduleSilentWave(start + 300, end);
    scheduleStuckReader(end);
    scheduleRenames(start);
    scheduleForger(start, end);
}

void Soak::scheduleSilentWave(Ms when, Ms end) {
    at(when, [this, end] {
        // In quick succession, not all at once: a burst beyond the hub's listen queue
        // leaves connections the system has completed but the hub has not yet taken, and
        // their ten seconds would start when the hub takes them.
        auto wave = std::make_shared<std::vector<Session*>>();
        for (int i = 0; i < kSilentTries; ++i)
            at(nowMs() + 25 * i, [this, wave] {
                if (Session* s = open(Role::Silent, "127.0.0.30", false))
                    wave->push_back(s);
            });
        ++silentWaves_;
        const Ms opened = nowMs() + 25 * kSilentTries;
        // Once every one has connected and the hub has had time to answer each.
        auto count = std::make_shared<std::function<void()>>();
        *count = [this, wave, end, opened, count] {
            Ms latest = 0;
            if (wave->size() < static_cast<std::size_t>(kSilentTries) && nowMs() - opened < 8000) {
                at(nowMs() + 250, *count);
                return;
            }
            for (Session* s : *wave) {
                latest = std::max(latest, s->connectedAt);
                if (s->connecting && nowMs() - opened < 8000) {
                    at(nowMs() + 250, *count);
                    return;
                }
            }
            if (nowMs() - latest < 1000) {
                at(latest + 1000, *count);
                return;
            }
            int admitted = 0, refused = 0;
            for (Session* s : *wave) {
                if (!s->ended)
                    ++admitted;
                else if (s->head.find(proto::kErrClientLimitExceed) != std::string::npos) {
                    ++refused;
                    s->refusedAtCap = true;
                }
            }
            silentAdmitted_ += admitted;
            silentRefused_ += refused;
            if (admitted != kPerAddressCap || refused != kSilentTries - kPerAddressCap)
                fail_.add("of " + std::to_string(kSilentTries) +
                          " silent connections from one address " + std::to_string(admitted) +
                          " were admitted and " + std::to_string(refused) +
                          " refused at the cap of " + std::to_string(kPerAddressCap));
            at(latest + kRegistrationTimeoutMs + kSweepSlackMs, [this, wave, end] {
                for (Session* s : *wave) {
                    if (s->refusedAtCap)
                        continue;
                    if (!s->ended) {
                        fail_.add("a silent connection was still open " +
                                  std::to_string(nowMs() - s->connectedAt) +
                                  " ms after it connected");
                        closeSession(*s, false);
                        continue;
                    }
                    const Ms life = s->endedAt - s->connectedAt;
                    ++silentTimedOut_;
                    silentMinLife_ = silentMinLife_ ? std::min(silentMinLife_, life) : life;
                    silentMaxLife_ = std::max(silentMaxLife_, life);
                    if (life < kRegistrationTimeoutMs - 100)
                        fail_.add("a silent connection was closed after only " +
                                  std::to_string(life) + " ms");
                }
                // Another wave while its ten seconds fit before the checks.
                if (nowMs() + 1500 + kRegistrationTimeoutMs + kSweepSlackMs <= end + 3000)
                    scheduleSilentWave(nowMs() + 200, end);
            });
        };
        at(opened + 1000, *count);
    });
}

void Soak::scheduleStuckReader(Ms end) {
    if (!stuck_)
        return;
    // What a reader present all along got since the stuck one registered is what the hub
    // owes the stuck one too; less what waits in the two systems' buffers, the hub holds.
    Session* const reference = stable_.empty() ? nullptr : stable_.back();
    stuckRefStart_ = reference ? reference->bytesIn : 0;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, end, reference, poll] {
        if (stuck_->ended || stuckCutAt_)
            return;
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(stuck_->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
            info.tcpi_state != TCP_ESTABLISHED) {
            stuckCutAt_ = nowMs();
            return;
        }
        int waiting = 0;
        ::ioctl(stuck_->fd, FIONREAD, &waiting);
        const long inHubSystem = std::max(0L, kernelSendQueue(port_, stuckEnd_));
        stuckPeakRecvQ_ = std::max(stuckPeakRecvQ_, static_cast<long>(waiting));
        stuckPeakSendQ_ = std::max(stuckPeakSendQ_, inHubSystem);
        if (nowMs() - stuck_->lastSend >= kRequestIntervalMs + 50) {
            // It keeps asking, and what it asks for piles up too.
            send(*stuck_, proto::kMsgGetUserList);
            stuckListBytes_ += userListBytes(*stuck_);
        }
        if (reference) {
            stuckOwed_ = reference->bytesIn - stuckRefStart_ + stuckListBytes_;
            stuckPeakHeld_ = std::max(stuckPeakHeld_, stuckOwed_ - waiting - inHubSystem);
        }
        if (nowMs() < end + 3000)
            at(nowMs() + 250, *poll);
    };
    at(nowMs() + 250, *poll);
}

// The size of the hub's answer to a user-list request as far as this side knows who it
// holds: every connection with a record but the asker, those without a nick included.
long Soak::userListBytes(const Session& asker) const {
    long bytes = 0;
    for (const auto& s : sessions_) {
        if (s.get() == &asker || s->ended || s->connecting || !s->connectedAt)
            continue;
        const bool named = s->registered && s->wantsRegistration;
        bytes += static_cast<long>(
            proto::kKeyId.size() + proto::kKeyOnline.size() + proto::kKeyNickColor.size() + 5 +
            (named ? s->nick.size() + std::to_string(s->id * 977).size() : 1));
    }
    return bytes;
}

void Soak::scheduleRenames(Ms start) {
    Session* const a = renamePair_.first;
    Session* const b = renamePair_.second;
    if (!a || !b || !renamer_ || stable_.size() < 3 || canaries_.empty())
        return;
    const std::string oldNick = b->nick;
    const std::string newNick = b->nick + "x";
    // A partner renames; its old nick is taken by another; then it leaves, and its
    // partner's private lines from then on are meant for no one.
    renameAt(b, start + 2500, newNick, true);
    at(start + 7000, [this, b] {
        partnerLeftAt_ = nowMs();
        closeSession(*b, false);
    });
    struct Attempt {
        Ms when;
        std::string nick;
        bool acceptable;
    };
    const std::string own = renamer_->nick;
    const std::vector<Attempt> renames = {
        {1000, upperAscii(stable_[1]->nick), false},
        {2500, "Omicron", false},
        {4000, oldNick, true}, // freed by its holder's rename
        {5500, "oMICRON", false},
        {7000, "__server__", false},
        {8500, "rr\x01x", false},
        {10000, "\x7f" + own, false},
        {11500, std::string("rr\0z", 4), false},
        {13000, upperAscii(canaries_.front()->nick), false},
        {14500, own, true},
    };
    for (const Attempt& t : renames) {
        // A line afterwards shows under which nick the hub keeps it.
        renameAt(renamer_, start + t.when, t.nick, t.acceptable, [this] {
            if (renamer_->ended)
                return;
            const std::uint32_t id = newLine(*renamer_, false, -1);
            send(*renamer_, lineText(id, 50));
        });
        ++renamesTried_;
    }
    const std::vector<Attempt> registrations = {
        {1800, "OMICRON", false},
        {3300, upperAscii(stable_[2]->nick), false},
        {4800, "np\x02y", false},
        {6300, upperAscii(newNick), false},
        {9300, std::string(proto::kServerSender), false},
    };
    for (const Attempt& t : registrations)
        at(start + t.when, [this, nick = t.nick] {
            if (Session* p = open(Role::NickProbe, "127.0.0.34", true, nick, false))
                nickProbes_.emplace_back(p, nick);
        });
}

void Soak::scheduleForger(Ms start, Ms end) {
    if (!forger_)
        return;
    auto step = std::make_shared<std::function<void()>>();
    auto round = std::make_shared<int>(0);
    *step = [this, end, step, round] {
        if (forger_->ended || nowMs() > end)
            return;
        const int k = (*round)++;
        std::vector<std::string> victims;
        if (!stable_.empty())
            victims.push_back(
                stable_[static_cast<std::size_t>(k % std::min(kStableChatters, kStable))]->nick);
        for (Session* v : {renamePair_.first, canaries_.empty() ? nullptr : canaries_.front(),
                           pairs_.empty() ? nullptr : pairs_.front().second})
            if (v)
                victims.push_back(v->nick);
        const std::string victim = victims[static_cast<std::size_t>(k) % victims.size()];
        const std::uint32_t id = newLine(*forger_, false, -1);
        char mark[16];
        std::snprintf(mark, sizeof mark, "%c%010u", kMarker, id);
        const std::string m = mark;
        std::string text;
        switch (k % (leadingKeys_ ? 10 : 5)) {
        case 0:
            text = m + " x\rID:" + victim + "\rPRIVATE:FORGED private line from " + victim;
            break;
        case 1:
            text = m + " x\rBYE";
            break;
        case 2:
            text = m + " x\rID:" + victim + "\rDISCONNECT";
            break;
        case 3:
            text = m + " x\rID:" + victim + "\rNICK:FORGED";
            break;
        case 4:
            text = m + " x\rID:__SERVER__\rERROR:ERR_BANNED";
            break;
        // No CR at all: a field only for a desk that reads the line glued to a field batch.
        case 5:
            text = "PRIVATE:FORGED " + m;
            break;
        case 6:
            text = "BYE:" + m;
            break;
        case 7:
            text = "ERROR:ERR_BANNED " + m;
            break;
        case 8:
            text = "DISCONNECT:" + m;
            break;
        default:
            text = "NICK:FORGED" + m;
            break;
        }
        // The fields count only for a desk that reads the line in one piece with a field
        // batch before it. An accomplice's departure makes one: it goes first, the hub
        // takes it, and the line follows before the desks have read.
        Session* const accomplice = accomplice_;
        accomplice_ = nullptr;
        if (accomplice && accomplice->registered && !accomplice->ended) {
            closeSession(*accomplice, false);
            ::usleep(8000);
            ++gluedAttempts_;
        }
        send(*forger_, text);
        ++forgeries_;
        accomplice_ = open(Role::Forger, "127.0.0.33", true);
        at(nowMs() + 1300, *step);
    };
    accomplice_ = open(Role::Forger, "127.0.0.33", true);
    at(start + 700, *step);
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
    // Present for a line: registered before it was sent, and not gone until a second after.
    auto present = [](const Session& s, Ms sentAt) {
        return s.registered && s.registeredAt < sentAt &&
               (!s.ended || (s.closedByUs && s.endedAt > sentAt + 1000));
    };
    long expected[2] = {}, missing[2] = {}, leaked = 0, partnerless = 0;
    for (std::size_t id = 0; id < lines_.size(); ++id) {
        const Line& l = lines_[id];
        // A sender that vanished with a reset right after a line may take it along: the
        // hub's system drops what a reset connection had not yet read.
        const Session& sender = *sessions_[static_cast<std::size_t>(l.senderSession)];
        if (sender.ended && sender.endedAt <= l.sentAt + 1000)
            continue;
        if (l.isPrivate) {
            // Whoever reads, hostile or not, never sees another's private line; a line
            // sent once the partner had gone is seen by no one.
            const Session& target = *sessions_[static_cast<std::size_t>(l.targetSession)];
            const bool targetThere = present(target, l.sentAt);
            if (target.ended && target.endedAt <= l.sentAt)
                ++partnerless;
            for (const auto& s : sessions_) {
                if (s->id == l.senderSession)
                    continue;
                const bool has = got[static_cast<std::size_t>(s->id)][id] != 0;
                if (s->id == l.targetSession) {
                    if (!targetThere)
                        continue;
                    ++expected[halfOf(*s)];
                    if (!has) {
                        ++missing[halfOf(*s)];
                        fail_.add("private line " + std::to_string(id) + " missed " + s->nick);
                    }
                } else if (has) {
                    ++leaked;
                    fail_.add("private line " + std::to_string(id) + " of " + l.nick + " reached " +
                              s->nick);
                }
            }
            continue;
        }
        for (const auto& s : sessions_) {
            if (!legit(s->role) || s->id == l.senderSession || !present(*s, l.sentAt))
                continue;
            ++expected[halfOf(*s)];
            if (!got[static_cast<std::size_t>(s->id)][id]) {
                ++missing[halfOf(*s)];
                fail_.add("line " + std::to_string(id) + " from " + l.nick + " missed " + s->nick);
            }
        }
    }
    std::printf("legitimate lines sent: %zu; deliveries expected %ld, missing %ld; private "
                "lines leaked to others: %ld (%ld sent after the partner had gone)\n",
                lines_.size(), expected[0] + expected[1], missing[0] + missing[1], leaked,
                partnerless);
    // A registered legitimate client the hub closed on its own is a fault: nothing it did
    // asks for that. (One refused at the connection limit never registered.)
    int legitimate = 0, admitted = 0;
    for (const auto& s : sessions_) {
        if (!s->registered && s->role != Role::Silent &&
            s->head.find(proto::kErrClientLimitExceed) != std::string::npos)
            ++limitRefusals_;
        if (!legit(s->role))
            continue;
        ++legitimate;
        if (s->registered)
            ++admitted;
        else if (!(s->closedByUs && s->endedAt - s->openedAt < 1000))
            fail_.add("legitimate client " + s->nick + " from " + s->source +
                      " was not admitted: " + excerpt(s->head, 60));
        if (s->registered && s->ended && !s->closedByUs)
            fail_.add("the hub closed legitimate client " + s->nick);
    }
    std::printf("legitimate clients admitted: %d of %d; other connections refused at the limit "
                "of 255: %d\n",
                admitted, legitimate, limitRefusals_);
    reportDesks(expected, missing);
}

void Soak::reportDesks(const long expected[2], const long missing[2]) {
    for (const int half : {0, 1}) {
        const DeskFigures& f = desks_[half];
        int clients = 0, granted = 0;
        for (const auto& s : sessions_)
            if (legit(s->role) && halfOf(*s) == half) {
                ++clients;
                granted += s->frames.framed() ? 1 : 0;
            }
        long glued = 0;
        for (const auto& [kind, count] : f.gluedKinds)
            glued += count;
        if (half == 0)
            std::printf("clients without framing (%d):\n", clients);
        else
            std::printf("clients that asked for framing (%d): framing granted to %d%s\n", clients,
                        granted,
                        granted == 0 ? " (the hub does not frame: they read and wrote as the "
                                       "others)"
                                     : "");
        std::printf("  deliveries expected %ld, missing %ld; in %ld reads taken apart as %s: "
                    "%ld forged, %ld misread, %ld merged\n",
                    expected[half], missing[half], f.reads,
                    half == 0 ? "a desk does"
                              : "a framed desk does (message by message once "
                                "granted)",
                    f.forged, glued, f.merged);
        std::printf("  forged lines or fields shown: %ld (%zu kinds)\n", f.forged,
                    f.forgedKinds.size());
        for (const auto& [kind, count] : f.forgedKinds)
            std::printf("    %ld x %s\n", count, kind.c_str());
        std::printf("  fields misread because a line came in the same read (not forged, not "
                    "checked%s): %ld\n",
                    half == 1 ? " unless read framed" : "", glued);
        for (const auto& [kind, count] : f.gluedKinds)
            std::printf("    %ld x %s\n", count, kind.c_str());
        std::printf("  lines shown inside another line (merged; not checked%s): %ld\n",
                    half == 1 ? " unless read framed" : "", f.merged);
    }
}

void Soak::verifyHostiles() {
    // Silent slots.
    std::printf("connects that waited more than half a second for the hub: %ld (the longest %lld "
                "ms)\n",
                slowConnects_, static_cast<long long>(connectWaitMax_));
    std::printf("silent slots: %d waves of %d from one address: %d admitted, %d refused at the "
                "cap; %d closed unregistered after %lld to %lld ms\n",
                silentWaves_, kSilentTries, silentAdmitted_, silentRefused_, silentTimedOut_,
                static_cast<long long>(silentMinLife_), static_cast<long long>(silentMaxLife_));
    if (silentWaves_ == 0 && !bench_)
        fail_.add("no silent wave ran");

    // The stuck reader.
    if (stuck_) {
        if (!stuckRegistered_)
            fail_.add("the stuck reader was not admitted");
        if (stuckCutAt_)
            std::printf("stuck reader: cut by the hub %.1f s after it registered, owed %ld KiB; "
                        "at most %ld KiB waited in its own buffer, %ld KiB in the hub's system "
                        "buffer, about %ld KiB in the hub\n",
                        static_cast<double>(stuckCutAt_ - stuck_->registeredAt) / 1000.0,
                        stuckOwed_ / 1024, stuckPeakRecvQ_ / 1024, stuckPeakSendQ_ / 1024,
                        stuckPeakHeld_ / 1024);
        else
            std::printf("stuck reader: not cut in the run, owed %ld KiB; at most %ld KiB "
                        "waited in its own buffer, %ld KiB in the hub's system buffer, about %ld "
                        "KiB in the hub (its bound %ld KiB)\n",
                        stuckOwed_ / 1024, stuckPeakRecvQ_ / 1024, stuckPeakSendQ_ / 1024,
                        stuckPeakHeld_ / 1024, kHubOutputBound / 1024);
        // The estimate is rough by a few lines; well past the bound the hub must have cut.
        if (!stuckCutAt_ && stuckPeakHeld_ > kHubOutputBound + 64 * 1024)
            fail_.add("the hub held about " + std::to_string(stuckPeakHeld_ / 1024) +
                      " KiB for a reader that reads nothing and did not cut it");
    }

    // Amplifiers: every answer holds one entry for the first stable client.
    long listsIn = 0, bytesIn = 0, bytesOut = 0, mostLists = 0, mostAllowed = 0;
    int amplifiersBanned = 0;
    for (Session* a : amplifiers_) {
        const long lists = a->lists.count;
        // Answered at most once per interval from the first request to the last.
        const long allowed = (a->lastAsk - a->firstAsk) / kRequestIntervalMs + 2;
        listsIn += lists;
        bytesIn += a->bytesIn;
        bytesOut += a->bytesOut;
        mostLists = std::max(mostLists, lists);
        mostAllowed = std::max(mostAllowed, allowed);
        if (a->ended && !a->closedByUs)
            ++amplifiersBanned;
        if (lists > allowed)
            fail_.add(a->nick + " got " + std::to_string(lists) + " user lists, more than " +
                      std::to_string(allowed) + " for its time");
        if (lists == 0)
            fail_.add(a->nick + " never got a user list");
    }
    std::printf("amplifiers: %zu connections sent %ld user-list requests (%ld KiB), got %ld lists "
                "(at most %ld to one, %ld allowed), %ld KiB: %.1f bytes out per byte in; closed "
                "by the hub: %d\n",
                amplifiers_.size(), ampRequests_, bytesOut / 1024, listsIn, mostLists, mostAllowed,
                bytesIn / 1024,
                bytesOut ? static_cast<double>(bytesIn) / static_cast<double>(bytesOut) : 0.0,
                amplifiersBanned);

    // The forger and the renamer: what they achieved shows in the desks' reads above.
    std::printf("forger: %ld lines with fields inside%s, %ld right after an accomplice's "
                "departure; desks read its lines %ld times glued to a field batch\n",
                forgeries_, leadingKeys_ ? ", half of them beginning with a field key" : "",
                gluedAttempts_, forgerGlued_);
    if (forger_ && forger_->ended && !forger_->closedByUs)
        fail_.add("the hub closed the forger, which stayed under every limit");
    int probesRefused = 0;
    for (const auto& [p, nick] : nickProbes_) {
        if (p->ended && p->head.find(proto::kErrNickVoid) != std::string::npos)
            ++probesRefused;
        else
            fail_.add("a registration as \"" + excerpt(nick) + "\" was not refused (" +
                      (p->ended        ? "closed"
                       : p->connecting ? "still connecting"
                                       : "open") +
                      "): " + excerpt(p->head, 60));
    }
    std::printf("renamer: %d renames tried, %zu registrations under look-alike or taken nicks, "
                "%d of them refused\n",
                renamesTried_, nickProbes_.size(), probesRefused);
    if (renamePair_.first) {
        const Session& a = *renamePair_.first;
        std::printf("partner renamed, its old nick taken, then gone: %d refusals came back to "
                    "the sender\n",
                    a.declines);
        if (partnerLeftAt_ && a.declines == 0)
            fail_.add("the partner's departure was not answered with a private refusal");
    }

    // Canaries.
    std::vector<std::int64_t> times = canaryUs_;
    std::sort(times.begin(), times.end());
    auto quantile = [&](double q) {
        if (times.empty())
            return 0.0;
        const auto k = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1));
        return static_cast<double>(times[k]) / 1000.0;
    };
    std::printf("canary: %zu lines timed from one canary through the hub to the other: p50 %.2f "
                "ms, p99 %.2f ms, max %.2f ms\n",
                times.size(), quantile(0.5), quantile(0.99), quantile(1.0));
    if (times.empty())
        fail_.add("no canary line arrived");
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
    verifyHostiles();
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
    bool leadingKeys = false;
    bool storm = false;
    murmelo::bench::StormOptions stormOptions;
    const auto usage = [argv] {
        std::fprintf(stderr,
                     "usage: %s --hub PATH [--bench] [--seconds 25] [--leading-keys] "
                     "[--storm [--storm-rate 1000] [--storm-kind close|handshake] "
                     "[--storm-crowd 200]]\n",
                     argv[0]);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hub" && i + 1 < argc)
            hub = argv[++i];
        else if (a == "--storm")
            storm = true;
        else if (a == "--storm-rate" && i + 1 < argc)
            stormOptions.rate = std::clamp(std::atoi(argv[++i]), 1, 100000);
        else if (a == "--storm-kind" && i + 1 < argc)
            stormOptions.kind = argv[++i];
        else if (a == "--storm-crowd" && i + 1 < argc)
            stormOptions.crowd = std::clamp(std::atoi(argv[++i]), 0, 220);
        else if (a == "--bench")
            bench = true;
        else if (a == "--leading-keys")
            leadingKeys = true;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::clamp(std::atoi(argv[++i]), 5, 3600);
        else {
            return usage();
        }
    }
    if (hub.empty()) {
        return usage();
    }
    if (storm) {
        stormOptions.hub = hub;
        stormOptions.seconds = seconds;
        return murmelo::bench::RunStorm(stormOptions);
    }
    Soak soak(hub, bench, seconds, leadingKeys);
    return soak.run();
}
