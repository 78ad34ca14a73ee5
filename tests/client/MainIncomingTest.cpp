// What the hub sends as the window shows it: bad input leaves the window working, and the
// transcript list follows the transcript's bound.
#include "MainTestSupport.h"

#include "DeskTexts.h"
#include "Notices.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <random>
#include <utility>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;

// Whatever the hub sends, the window goes on working: it still reads, still answers, or
// connects again when the junk happened to end the connection.
TEST(DeskIncoming, BadInputLeavesTheWindowWorking) {
    std::mt19937 random(12345);
    const auto junk = [&](std::size_t size) {
        static const char alphabet[] = "\r\r\r::IDONLINECTBYERPVAKSUO_\0abc\x98\xff";
        std::string s;
        for (std::size_t i = 0; i < size; ++i)
            s += alphabet[random() % (sizeof(alphabet) - 1)];
        return s;
    };
    std::vector<std::pair<std::string, std::string>> batches = {
        {"NUL bytes", std::string("\r\0ID:\0\rONLINE\0", 14)},
        {"lone CRs", "\r\r\r\r"},
        {"one CR", "\r"},
        {"ID never followed", "\rID:never"},
        {"colon only", "\r:"},
        {"huge public line", "Bob\r" + std::string(1 << 20, 'x')},
        {"huge nick", std::string(1 << 20, 'n')},
    };
    std::string online;
    for (int i = 0; i < 5000; ++i)
        online += "\rID:user" + std::to_string(random() % 100000) +
                  "\rONLINE\rNICK_COLOR:" + std::to_string(random());
    batches.push_back({"thousands of ONLINE", online});
    std::string connects;
    while (connects.size() < (1u << 20))
        connects += "\rID:x\rCONNECT\rNICK_COLOR:7";
    batches.push_back({"1 MiB of arrivals", connects});
    for (int i = 0; i < 50; ++i)
        batches.push_back({"random " + std::to_string(i), junk(1 + random() % 3000)});

    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    for (const auto& [name, batch] : batches) {
        SCOPED_TRACE(name);
        if (!f.connected()) {
            f.hub.received.clear();
            ASSERT_TRUE(f.connect());
        }
        ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:1"));
        // One read, as a batch this size may not arrive in one over the wire.
        w.conversation.SocketRead(batch);
        w.repaint();
        QCoreApplication::processEvents();
        if (f.connected()) {
            const int lines = w.conversation.transcript.count();
            ASSERT_TRUE(f.deliver("Bob\rstill here"));
            ASSERT_EQ(w.conversation.transcript.count(), lines + 1);
            EXPECT_EQ(Lines(w).back().text, "still here");
        } else {
            ExpectLines(Lines(w), {});
        }
    }
    // And the same junk over the wire, in whatever reads it arrives.
    if (!f.connected()) {
        f.hub.received.clear();
        ASSERT_TRUE(f.connect());
    }
    const std::string big = "\rID:Bob\rONLINE" + junk(1 << 20);
    f.hub.send(big);
    ASSERT_TRUE(WaitFor([&] { return f.bytesRead >= big.size() || !f.connected(); }, 60000));
    w.repaint();
}

namespace {

// Private lines "from" .. "to" from Bob, in batches small enough to be read whole.
bool SendNumbered(WindowFixture& f, int from, int to) {
    std::string batch;
    for (int i = from; i <= to; ++i) {
        batch += "\rID:Bob\rPRIVATE:" + std::to_string(i);
        if ((batch.size() > 4000 || i == to) && !f.deliver(std::exchange(batch, {})))
            return false;
    }
    return true;
}

// The transcript holds the lines numbered first .. first + count - 1, each Bob's, and the
// list shows exactly them, end to end, with the newest selected and in view.
void ExpectNewest(TfrmMain& w, int first, int count) {
    const Transcript& t = w.conversation.transcript;
    ASSERT_EQ(t.count(), count);
    ASSERT_EQ(w.lbChat->count(), count);
    const TUser* bob = w.conversation.FindUser("Bob");
    ASSERT_NE(bob, nullptr);
    for (const int i : {0, 1, count / 2, count - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.at(i).Text, std::to_string(first + i));
        ASSERT_TRUE(t.at(i).Line);
        EXPECT_EQ(t.at(i).Line->User, bob);
    }
    QScrollBar* bar = w.lbChat->verticalScrollBar();
    const int viewHeight = w.lbChat->viewport()->height();
    EXPECT_EQ(w.lbChat->itemRect(0).top(), -bar->value());
    EXPECT_EQ(bar->maximum(), std::max(0, 22 * count - viewHeight));
    EXPECT_EQ(w.lbChat->currentIndex(), count - 1);
    const QRect newest = w.lbChat->itemRect(count - 1);
    EXPECT_EQ(newest.top(), 22 * (count - 1) - bar->value());
    EXPECT_TRUE(w.lbChat->viewport()->rect().contains(newest));
    EXPECT_EQ(w.lbChat->indexAt(newest.center().y()), count - 1);
}

} // namespace

// A hub that never stops sending: the oldest lines go, the user records stay with the
// connection, and the window goes on as before with what is left.
TEST(DeskTranscriptBound, KeepsTheNewestLinesAndTheWindowWorks) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    EXPECT_EQ(w.conversation.transcript.limit(), 100000);
    w.conversation.transcript.setLimit(50);
    ASSERT_TRUE(SendNumbered(f, 1, 130));
    ExpectNewest(w, 81, 50);

    // The marker beside the newest line only.
    w.lbChat->repaint();
    const QImage image = w.lbChat->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage marker =
        QImage(QStringLiteral(":/BTN_SEND")).convertToFormat(QImage::Format_ARGB32);
    QPoint inside(-1, -1);
    for (int y = 0; y < 20 && inside.x() < 0; ++y)
        for (int x = 0; x < 20 && inside.x() < 0; ++x)
            if (qAlpha(marker.pixel(x, y)) == 255 && marker.pixelColor(x, y) != Qt::white)
                inside = QPoint(x, y);
    ASSERT_GE(inside.x(), 0);
    const QPoint at = QPoint(1, w.lbChat->itemRect(49).top() + 1) + inside;
    EXPECT_EQ(image.pixelColor(at).rgb(), marker.pixelColor(inside).rgb());
    EXPECT_EQ(image.pixelColor(at - QPoint(0, 22)), QColor(Qt::white));

    // Bob is still known: a public line, a rename and the user list find him.
    ASSERT_TRUE(f.deliver("Bob\rpublic"));
    ASSERT_TRUE(f.deliver("\rID:Bob\rNICK:Robert"));
    ASSERT_TRUE(f.deliver("Robert\rrenamed"));
    ASSERT_EQ(w.conversation.transcript.count(), 50);
    EXPECT_EQ(Lines(w).back(), (LineView{"renamed", "Robert", kKindOrdinary}));
    EXPECT_EQ(Lines(w)[47], (LineView{"130", "Robert", kKindPrivateReceived}));
    EXPECT_EQ(Users(w), (std::vector<std::string>{"Bob/255"}));

    // A click picks a line, the keys move from it, and the own line still goes out.
    QTest::mouseClick(w.lbChat->viewport(), Qt::LeftButton, {}, w.lbChat->itemRect(47).center());
    EXPECT_EQ(w.lbChat->currentIndex(), 47);
    QTest::keyClick(w.lbChat, Qt::Key_Down);
    EXPECT_EQ(w.lbChat->currentIndex(), 48);
    QTest::keyClicks(w.edChat, QStringLiteral("mine"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return f.afterHandshake().ends_with("mine"); }));
    EXPECT_EQ(Lines(w).back(), (LineView{"mine", "Anna", kKindOrdinary}));
    EXPECT_EQ(w.lbChat->currentIndex(), 49);

    // A lower limit takes effect with the next line; the end of the connection empties all.
    w.conversation.transcript.setLimit(10);
    ASSERT_TRUE(f.deliver("\rID:Robert\rPRIVATE:after"));
    ASSERT_EQ(w.conversation.transcript.count(), 10);
    EXPECT_EQ(w.lbChat->count(), 10);
    EXPECT_EQ(w.lbChat->currentIndex(), 9);
    f.hub.peer->close();
    ASSERT_TRUE(WaitFor([&] { return !f.connected(); }));
    EXPECT_EQ(w.conversation.transcript.count(), 0);
    EXPECT_EQ(w.lbChat->count(), 0);
}

// The bound as shipped, a little overrun.
TEST(DeskTranscriptBound, KeepsOneHundredThousandLines) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // The history and the notifications have tests of their own; here they only slow.
    w.notices->historyEnabled = false;
    w.notices->rules.Private = false;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    ASSERT_TRUE(SendNumbered(f, 1, 100500));
    ExpectNewest(w, 501, 100000);
}
