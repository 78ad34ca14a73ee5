// The desk under load, on the real main window (offscreen): what adding one transcript line
// costs as the transcript grows to 100 000 lines, and how long a user list of 255 users
// takes to fill and paint, against one frame at 60 Hz.
//
//   desk_load [--lines 100000] [--repeats 5]
#include "BenchSupport.h"
#include "MainUnit.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using murmelo::bench::median;
using murmelo::desk::TfrmMain;

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

void resetConversation(TfrmMain& w) {
    w.conversation.Clear();
    QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int lines = 100000;
    int repeats = 5;
    if (!murmelo::bench::parseOptions(argc, argv, {{"--lines", &lines}, {"--repeats", &repeats}}))
        return 2;
    lines = std::clamp(lines, 2000, 1000000);
    repeats = std::clamp(repeats, 1, 50);
    const murmelo::bench::ScopedProfile profile;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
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
