/*
 * Runs a server as a child process, talks to it over loopback and turns timings into figures. A
 * caller takes a port from freePort, passes it in the arguments of startProcess, waits in
 * waitAccepting and finishes with stopProcess. Both of the last two reap the child when it ends
 * under them, so the pid is spent once waitAccepting has returned false or stopProcess has
 * returned.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace murmelo::bench {

namespace {

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// True when the process has ended; it is reaped then.
bool ended(pid_t pid) {
    // waitpid gives 0 while the child runs and -1 once it has been reaped, so true comes only once
    // for a child.
    return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

} // namespace

bool parseOptions(int argc, char** argv, std::initializer_list<Option> options, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string_view name = argv[i];
        const Option* option = nullptr;
        for (const Option& o : options)
            if (name == o.name)
                option = &o;
        if (!option) {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return false;
        }
        if (const Flag* flag = std::get_if<Flag>(&option->target)) {
            *flag->on = true;
            // A Flag takes no further word; the next argument is read as an option name again.
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s wants a value\n", argv[0], argv[i]);
            return false;
        }
        // The next word is taken whatever it looks like, even with leading dashes. A number that
        // cannot be parsed becomes 0.
        const char* value = argv[++i];
        if (int* const* n = std::get_if<int*>(&option->target))
            **n = std::atoi(value);
        else if (double* const* x = std::get_if<double*>(&option->target))
            **x = std::atof(value);
        else if (std::string* const* s = std::get_if<std::string*>(&option->target))
            **s = value;
        else if (bool* const* b = std::get_if<bool*>(&option->target))
            **b = std::strcmp(value, "yes") == 0 || std::atoi(value) != 0;
    }
    return true;
}

double median(std::vector<double> values) {
    // A NaN breaks the ordering std::sort relies on, so these go first.
    std::erase_if(values, [](double x) { return std::isnan(x); });
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 1, 2, 3, 10 the two middle values are at 1 and 2, which gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // With ten values, 0.5 gives index 5, the sixth smallest; 1.0 gives 10, which is cut to 9, the
    // largest.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size()));
    return values[std::min(values.size() - 1, at)];
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose at bind; getsockname then reads the choice back into `a`.
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

long statusKiB(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the whole key match, not just the beginning of a longer one.
    const std::string prefix = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(f)), {});
    // The name in parentheses may hold spaces; the fields are counted after it.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the blank after it, so the first word read is field 3. Fields 14
    // and 15 are clock ticks: 150 and 50 at 100 ticks a second make 2 seconds.
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t startProcess(const std::vector<std::string>& args, const std::string& logPath) {
    // execv wants writable strings, and the pointers in argv point into this copy, so it must not
    // change after they are taken.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Without a log the child still runs, with the output it inherited.
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool waitAccepting(pid_t pid, int port, int boundMs) {
    // Only the 20 ms pauses count towards the bound: the default of 10000 allows 500 attempts.
    for (int waited = 0; waited < boundMs; waited += 20) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            // The probe is closed at once; the pause lets the server see it go before
            // the load begins.
            ::close(fd);
            sleepMs(200);
            return true;
        }
        sleepMs(20);
        // A child that ended, for instance because execv failed, is reaped by this check, so there
        // is nothing left to kill.
        if (ended(pid))
            return false;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

void stopProcess(pid_t pid) {
    // kill takes 0 or a negative number as a group of processes, so a failed start must not get
    // that far.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (ended(pid))
            return;
        sleepMs(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Small lines would otherwise be held back to be joined with later ones, which would distort
    // the timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::this_thread::yield();
            continue;
        }
        if (n <= 0)
            return false;
        // A send may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string markedLine(std::uint32_t id, std::size_t size) {
    char head[16];
    // Zero padding gives each mark the same width: 42 becomes ^0000000042. The largest 32-bit id
    // has just ten digits, so the width is never exceeded.
    std::snprintf(head, sizeof head, "%c%0*u", kMarker, kIdDigits, id);
    std::string text(head);
    // A `size` under the mark's 11 bytes does not cut it; the line is then the mark alone.
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

ScopedProfile::ScopedProfile() {
    // mkdtemp writes the chosen name over the X's, so this has to be an array and not a literal.
    char folder[] = "/tmp/murmelo-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    // The variables only help code that reads them later, so the profile has to be created before
    // the window is.
    path_ = folder;
    ::setenv("USERPROFILE", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

ScopedProfile::~ScopedProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace murmelo::bench
