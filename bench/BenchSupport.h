// What the load and soak programs share, so that each holds only its scenario: options,
// the statistics of the figures, the server process under test (start, ready, stop, and
// its memory and CPU), loopback clients, the lines that carry an id, and a profile of its
// own for a program that runs the desk's window.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo::bench {

// ---- options ----

// An option that takes no value: present means on.
struct Flag {
    bool* on;
};
// "--name value", or "--name" alone for a Flag. A bool takes 1/0 or yes/no.
struct Option {
    const char* name;
    std::variant<int*, double*, std::string*, bool*, Flag> target;
};
// Reads the options from argv[first] on; false after naming an unknown option or a missing
// value on stderr.
bool parseOptions(int argc, char** argv, std::initializer_list<Option> options, int first = 1);

// ---- figures ----

// The middle of the values, NaNs left out; NaN when none is left.
double median(std::vector<double> values);
// The value below which the share `p` (0..1) of the values lies; 0 when there is none.
double percentile(std::vector<double> values, double p);

// ---- the server process ----

// A port the system has just handed out on 127.0.0.1, free again for the server to take.
int freePort();
// A figure of /proc/<pid>/status in KiB (VmRSS, VmHWM), or -1 when it cannot be read.
long statusKiB(pid_t pid, const char* key);
// The user and system time the process has used.
double cpuSeconds(pid_t pid);

// Starts `args` (the program first) on Qt's offscreen platform, its standard output and
// error appended to `logPath`; -1 when it could not be started.
pid_t startProcess(const std::vector<std::string>& args, const std::string& logPath);
// Waits until the process accepts a connection on `port`; false when it ended first or
// did not accept within `boundMs` (it is then killed).
bool waitAccepting(pid_t pid, int port, int boundMs = 10000);
// SIGTERM, and SIGKILL after two seconds; the process is reaped either way.
void stopProcess(pid_t pid);

// ---- loopback clients ----

// A blocking connection to 127.0.0.1:port with TCP_NODELAY, or -1.
int connectLoopback(int port);
// A listening socket on 127.0.0.1 at a port the system chooses (stored in `port`), or -1.
int listenLoopback(int& port);
// Sends all of `bytes`, waiting out a full send buffer; false when the connection failed.
bool sendAll(int fd, std::string_view bytes);

// ---- lines that carry an id ----

// A line is found in any stream by kMarker and kIdDigits decimal digits.
inline constexpr char kMarker = '^';
inline constexpr int kIdDigits = 10;

// The marker, the id and filling 'x' up to `size` bytes.
std::string markedLine(std::uint32_t id, std::size_t size);

// Finds the ids in a stream, across the reads it comes in.
class MarkerScanner {
public:
    enum class Byte { Other, OfMark, Completes };
    // Takes the next byte of the stream: part of a mark, the last digit of one (the id is
    // then id()), or something else.
    Byte take(char b) {
        if (digits_ >= 0) {
            if (b >= '0' && b <= '9') {
                id_ = id_ * 10 + static_cast<std::uint32_t>(b - '0');
                if (++digits_ < kIdDigits)
                    return Byte::OfMark;
                digits_ = -1;
                return Byte::Completes;
            }
            digits_ = -1;
        }
        if (b != kMarker)
            return Byte::Other;
        digits_ = 0;
        id_ = 0;
        return Byte::OfMark;
    }
    std::uint32_t id() const { return id_; }

private:
    int digits_ = -1;
    std::uint32_t id_ = 0;
};

// ---- the desk's profile ----

// A profile folder (chat.ini) and data folder (history) of the program's own for as long
// as it lives, so that a run neither reads the user's settings nor writes into the user's
// history.
class ScopedProfile {
public:
    ScopedProfile();
    ~ScopedProfile();
    ScopedProfile(const ScopedProfile&) = delete;
    ScopedProfile& operator=(const ScopedProfile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace murmelo::bench
