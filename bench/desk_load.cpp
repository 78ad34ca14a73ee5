// The desk under load, on the real main window (offscreen).
//
//   desk_load [--lines 100000] [--repeats 5]
//       What adding one transcript line costs as the transcript grows to 100 000 lines, and
//       how long a user list of 255 users takes to fill and paint, against one frame at 60 Hz.
//   desk_load --hostile [--seconds 60]
//       The desk's memory under a hostile hub that writes as fast as the desk reads, each
//       stream in a process of its own: public lines of one listed sender ("lines"), users
//       who arrive and leave at once ("arrivals"), and writes of 1 MiB of random bytes after
//       a listed sender's nick ("random"). Resident memory at the start, its peak, after the
//       stream while still connected, and after the connection ended.
//   desk_load --stream lines|arrivals|random [--seconds 60]
//       One of those streams, in this process.
//
// The history is switched off in the run's own chat.ini: a full-speed stream would write
// gigabytes of it. The C library's large blocks are set up as the desk program sets them.
#include "BenchSupport.h"
#include "MainUnit.h"
#include "Process.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using murmelo::bench::median;
using murmelo::desk::TfrmMain;

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

void resetConversation(TfrmMain& w) {
    w.conversation.Clear();
    QApplication::processEvents();
}

int runTranscriptAndUserList(int argc, char** argv, int lines, int repeats) {
    lines = std::clamp(lines, 2000, 1000000);
    repeats = std::clamp(repeats, 1, 50);
    const murmelo::bench::ScopedProfile profile;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    (void)argc;
    TfrmMain w;
    w.show();
    QApplication::processEvents();

    // ---- the transcript: blocks of 1000 public lines, each block followed by one frame ----
    w.conversation.SocketRead("\rID:bob\rONLINE\rNICK_COLOR:255");
    const std::string text = "bob\r\xcf\xf0\xe8\xe2\xe5\xf2, this is a line of ordinary "
                             "length in the transcript, number ";
    constexpr int kBlock = 1000;
    std::vector<std::pair<int, double>> perLineUs;
    QElapsedTimer t;
    for (int done = 0; done < lines; done += kBlock) {
        t.start();
        for (int i = 0; i < kBlock; ++i)
            w.conversation.SocketRead(text + std::to_string(done + i));
        QApplication::processEvents();
        w.lbChat->viewport()->repaint();
        const double us = static_cast<double>(t.nsecsElapsed()) / 1000.0 / kBlock;
        perLineUs.emplace_back(done + kBlock, us);
    }
    std::printf("transcript: microseconds per added line (block of %d lines and one frame)\n",
                kBlock);
    for (const auto& [n, us] : perLineUs)
        if (n == kBlock || n == 10 * kBlock || n % (lines / 5) == 0 || n == lines)
            std::printf("  at %7d lines: %8.2f us\n", n, us);
    // Flat: the last tenth costs what the first tenth cost, within half again.
    std::vector<double> first, last;
    const std::size_t tenth = std::max<std::size_t>(1, perLineUs.size() / 10);
    for (std::size_t i = 0; i < tenth; ++i) {
        first.push_back(perLineUs[i].second);
        last.push_back(perLineUs[perLineUs.size() - 1 - i].second);
    }
    const double ratio = median(last) / median(first);
    std::printf("  last tenth / first tenth (medians): %.2f  %s\n", ratio,
                ratio <= 1.5 ? "flat" : "NOT flat");

    // ---- the user list: 255 "ONLINE" entries, one batch each, as the hub sends them ----
    resetConversation(w);
    std::vector<double> fillMs;
    for (int r = 0; r < repeats; ++r) {
        resetConversation(w);
        std::vector<std::string> batches;
        for (int i = 0; i < 255; ++i)
            batches.push_back("\rID:user" + std::to_string((i * 7919) % 1000) + "_" +
                              std::to_string(i) +
                              "\rONLINE\rNICK_COLOR:" + std::to_string(i * 4099));
        t.start();
        for (const auto& b : batches)
            w.conversation.SocketRead(b);
        QApplication::processEvents();
        w.lbUserList->viewport()->repaint();
        fillMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    const double fill = median(fillMs);
    std::printf("user list: 255 users filled and painted in %.2f ms (median of %d; one frame is "
                "%.1f ms)  %s\n",
                fill, repeats, kFrameMs,
                fill <= kFrameMs ? "within one frame" : "NOT within one frame");
    resetConversation(w);
    return 0;
}

// ---- the hostile hub ----

const char* const kStreams[] = {"lines", "arrivals", "random"};

// What the hub's thread has written, for the report.
struct Fed {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> arrivals{0};
    std::atomic<bool> done{false};   // the stream is over; the connection stays
    std::atomic<bool> hangUp{false}; // the hub closes the connection
    std::atomic<bool> closed{false};
};

// The next write of the stream, about 64 KiB, or 1 MiB of random bytes.
void nextChunk(const std::string& stream, std::string& chunk, std::uint64_t& n,
               std::mt19937_64& random, Fed& fed) {
    chunk.clear();
    if (stream == "lines") {
        while (chunk.size() < 64 * 1024) {
            chunk += "bob\ra line of ordinary length in the transcript, number ";
            chunk += std::to_string(n++);
        }
    } else if (stream == "arrivals") {
        // Each guest leaves as the next one comes: the directory stays small and every
        // record but the newest belongs to someone who left.
        while (chunk.size() < 64 * 1024) {
            const std::string id = "\rID:guest" + std::to_string(n);
            chunk += id + "\rCONNECT\rNICK_COLOR:" + std::to_string(n % 16777216);
            if (n > 0)
                chunk += "\rID:guest" + std::to_string(n - 1) + "\rDISCONNECT";
            ++n;
            fed.arrivals.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        chunk = "bob\r";
        chunk.resize(4 + (1u << 20));
        for (std::size_t i = 4; i + 8 <= chunk.size(); i += 8) {
            const std::uint64_t r = random();
            for (int k = 0; k < 8; ++k)
                chunk[i + static_cast<std::size_t>(k)] = static_cast<char>(r >> (8 * k));
        }
    }
}

void hostileHub(int listenFd, std::string stream, double seconds, Fed& fed) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    ::close(listenFd);
    if (fd < 0) {
        fed.done = true;
        fed.closed = true;
        return;
    }
    // What the desk sends is never read; it is little.
    murmelo::bench::sendAll(fd, "\rID:bob\rONLINE\rNICK_COLOR:255");
    std::mt19937_64 random(20240305);
    std::string chunk;
    std::uint64_t n = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < end && !fed.hangUp) {
        nextChunk(stream, chunk, n, random, fed);
        if (!murmelo::bench::sendAll(fd, chunk))
            break;
        fed.bytes.fetch_add(chunk.size(), std::memory_order_relaxed);
    }
    fed.done = true;
    while (!fed.hangUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
    fed.closed = true;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

int runStream(char** argv, const std::string& stream, double seconds) {
    if (std::find(std::begin(kStreams), std::end(kStreams), stream) == std::end(kStreams)) {
        std::fprintf(stderr, "desk_load: no stream \"%s\" (lines, arrivals, random)\n",
                     stream.c_str());
        return 2;
    }
    // As the desk program does at its start.
    murmelo::platform::ReturnLargeBlocksWhenFreed();
    const murmelo::bench::ScopedProfile profile;
    {
        const QString folder =
            QString::fromStdString(profile.path()) + QStringLiteral("/Application Data/Murmelo");
        QDir().mkpath(folder);
        QFile ini(folder + QStringLiteral("/chat.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[History]\r\nEnabled=0\r\n");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    auto w = std::make_unique<TfrmMain>();
    w->show();
    QApplication::processEvents();

    int port = 0;
    const int listenFd = murmelo::bench::listenLoopback(port);
    if (listenFd < 0) {
        std::perror("listen");
        return 1;
    }
    Fed fed;
    std::thread hub(hostileHub, listenFd, stream, seconds, std::ref(fed));

    const pid_t self = ::getpid();
    const long startKiB = murmelo::bench::statusKiB(self, "VmRSS");
    w->edAddress->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(port));
    w->edNick->setText(QStringLiteral("anna"));
    w->btnConn->click();

    // The stream runs; once it is over the desk idles connected for a while, then the hub
    // hangs up and the desk idles disconnected.
    constexpr int kIdleMs = 5000;
    long afterKiB = -1;
    long endedKiB = -1;
    int lines = 0;
    std::size_t textBytes = 0;
    int listed = 0;
    int records = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 doneAt = -1;
    qint64 hungUpAt = -1;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (doneAt < 0 && fed.done)
            doneAt = clock.elapsed();
        if (doneAt >= 0 && hungUpAt < 0 && clock.elapsed() - doneAt >= kIdleMs) {
            afterKiB = murmelo::bench::statusKiB(self, "VmRSS");
            const auto& t = w->conversation.transcript;
            lines = t.count();
            for (int i = 0; i < t.count(); ++i)
                textBytes += t.at(i).Text.size();
            listed = w->conversation.directory.count();
            for (auto* u = w->conversation.FirstUser; u; u = u->Next)
                ++records;
            fed.hangUp = true;
            hungUpAt = clock.elapsed();
        }
        if (hungUpAt >= 0 && fed.closed && clock.elapsed() - hungUpAt >= kIdleMs) {
            endedKiB = murmelo::bench::statusKiB(self, "VmRSS");
            app.quit();
        }
    });
    tick.start(50);
    app.exec();
    hub.join();
    const long peakKiB = murmelo::bench::statusKiB(self, "VmHWM");

    std::printf(
        "%-8s %5.0f s, %8.1f MiB written%s: resident %6.1f MiB at the start, peak "
        "%6.1f MiB, %6.1f MiB %d s after the stream (connected), %6.1f MiB %d s after "
        "the connection ended\n",
        stream.c_str(), seconds, static_cast<double>(fed.bytes) / (1024.0 * 1024.0),
        stream == "arrivals" ? (", " + std::to_string(fed.arrivals.load()) + " arrivals").c_str()
                             : "",
        mib(startKiB), mib(peakKiB), mib(afterKiB), kIdleMs / 1000, mib(endedKiB), kIdleMs / 1000);
    std::printf("         kept after the stream: %d lines, %.1f MiB of text, %d listed, %d "
                "user records\n",
                lines, static_cast<double>(textBytes) / (1024.0 * 1024.0), listed, records);
    std::fflush(stdout);
    w.reset();
    return 0;
}

// Each stream in a fresh process, so that one's memory does not count for the next.
int runHostile(char** argv, double seconds) {
    int failures = 0;
    for (const char* stream : kStreams) {
        const std::string secondsText = std::to_string(seconds);
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const char* args[] = {"/proc/self/exe", "--stream",          stream,
                                  "--seconds",      secondsText.c_str(), nullptr};
            ::execv(args[0], const_cast<char* const*>(args));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "desk_load: the %s stream failed\n", stream);
            ++failures;
        }
    }
    (void)argv;
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int lines = 100000;
    int repeats = 5;
    bool hostile = false;
    std::string stream;
    double seconds = 60;
    if (!murmelo::bench::parseOptions(argc, argv,
                                      {{"--lines", &lines},
                                       {"--repeats", &repeats},
                                       {"--hostile", murmelo::bench::Flag{&hostile}},
                                       {"--stream", &stream},
                                       {"--seconds", &seconds}}))
        return 2;
    seconds = std::clamp(seconds, 1.0, 3600.0);
    if (hostile)
        return runHostile(argv, seconds);
    if (!stream.empty())
        return runStream(argv, stream, seconds);
    return runTranscriptAndUserList(argc, argv, lines, repeats);
}
