// 150 000 transcript lines from 200 users through the window's read path, half as many
// again as the transcript keeps: how long one line takes to add (it must not grow with the
// transcript, nor once the oldest lines go), how long a screen takes to repaint, and what
// the transcript costs in memory at its bound. Run with QT_QPA_PLATFORM=offscreen.
#include "BenchSupport.h"
#include "MainUnit.h"
#include "Text.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

using namespace murmelo::desk;
using murmelo::bench::percentile;

namespace {

constexpr int kUsers = 200;
constexpr int kLines = 150000;

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char* argv[]) {
    // The settings and the history of every line go to a folder of the run's own.
    const murmelo::bench::ScopedProfile profile;
    QApplication app(argc, argv);

    TfrmMain window;
    window.show();
    app.processEvents();

    std::string online;
    for (int u = 0; u < kUsers; ++u)
        online +=
            "\rID:user" + std::to_string(u) + "\rONLINE\rNICK_COLOR:" + std::to_string(u * 40503);
    window.conversation.SocketRead(online);

    // Chat-like lines: mostly short, some long enough to wrap over two or three rows.
    std::mt19937 random(42);
    std::vector<std::string> batches;
    batches.reserve(kLines);
    static const char* const words[] = {"привет", "как", "дела",   "ok",       "сервер", "lunch?",
                                        "да",     "нет", "сейчас", "посмотрю", "ссылка", "готово"};
    for (int i = 0; i < kLines; ++i) {
        std::string text;
        const int count = random() % 10 == 0 ? 40 + random() % 30 : 1 + random() % 12;
        for (int k = 0; k < count; ++k)
            text += std::string(k ? " " : "") + words[random() % 12];
        batches.push_back("user" + std::to_string(random() % kUsers) + "\r" +
                          murmelo::platform::ToCp1251(QString::fromUtf8(text.c_str())));
    }

    const std::size_t heapBefore = heapInUse();
    std::vector<double> addUs;
    addUs.reserve(kLines);
    QElapsedTimer timer;
    for (int i = 0; i < kLines; ++i) {
        timer.start();
        window.conversation.SocketRead(batches[static_cast<std::size_t>(i)]);
        addUs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        // The window paints between reads now and then, as it would while people type.
        if (i % 1000 == 999)
            app.processEvents();
    }
    const std::size_t heapAfter = heapInUse();
    std::size_t textBytes = 0;
    for (const std::string& b : batches)
        textBytes += b.size() - b.find('\r') - 1;
    batches.clear();

    std::vector<double> paintMs;
    for (int i = 0; i < 50; ++i) {
        timer.start();
        window.lbChat->viewport()->repaint();
        paintMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    window.lbChat->setCurrentIndex(0);
    std::vector<double> paintTopMs;
    for (int i = 0; i < 50; ++i) {
        timer.start();
        window.lbChat->viewport()->repaint();
        paintTopMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }

    const std::vector<double> first(addUs.begin(), addUs.begin() + 10000);
    const std::vector<double> last(addUs.end() - 10000, addUs.end());
    std::printf("transcript: %d lines from %d users (%d in the transcript)\n", kLines, kUsers,
                window.conversation.transcript.count());
    std::printf("add a line: median %.1f us, p99 %.1f us, worst %.1f us\n", percentile(addUs, 0.5),
                percentile(addUs, 0.99), percentile(addUs, 1.0));
    std::printf("  p99.9 %.1f us; the five slowest lines:", percentile(addUs, 0.999));
    std::vector<int> order(addUs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                      [&](int a, int b) { return addUs[a] > addUs[b]; });
    for (int k = 0; k < 5; ++k)
        std::printf(" #%d %.0f us", order[k], addUs[order[k]]);
    std::printf("\n");
    std::printf("  first 10 000 lines: median %.1f us, p99 %.1f us\n", percentile(first, 0.5),
                percentile(first, 0.99));
    std::printf("  last 10 000 lines:  median %.1f us, p99 %.1f us\n", percentile(last, 0.5),
                percentile(last, 0.99));
    std::printf("repaint a screen (548 x 448): median %.2f ms, worst %.2f ms at the end; "
                "median %.2f ms at the top\n",
                percentile(paintMs, 0.5), percentile(paintMs, 1.0), percentile(paintTopMs, 0.5));
    const int kept = window.conversation.transcript.count();
    const double heap = static_cast<double>(heapAfter - heapBefore);
    std::printf("memory at the bound of %d lines: %.1f MB on the heap, %.0f bytes per line "
                "(of which %.0f bytes of text)\n",
                kept, heap / 1e6, heap / kept, static_cast<double>(textBytes) / kLines);
    return 0;
}
