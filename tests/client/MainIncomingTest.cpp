// What the hub sends, batch by batch, and what the window makes of it: the directory, the
// transcript, the connection. Bad input must leave the window working.
#include "MainTestSupport.h"

#include "DeskTexts.h"
#include "Notices.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <span>
#include <utility>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;

namespace {

// A text ending in one of these stands for "followed by any arrival / departure phrase".
constexpr const char* kArrival = "{arrival}";
constexpr const char* kDeparture = "{departure}";

bool EndsWithPhrase(const std::string& text, const std::string& head, bool arrival) {
    if (text.rfind(head, 0) != 0)
        return false;
    const std::string tail = text.substr(head.size());
    const auto phrases = arrival ? std::span<const std::string_view>(texts::kArrivalPhrases)
                                 : std::span<const std::string_view>(texts::kDeparturePhrases);
    for (const std::string_view p : phrases)
        if (tail == murmelo::platform::FromCp1251(p).toStdString())
            return true;
    return false;
}

void ExpectLines(const std::vector<LineView>& actual, const std::vector<LineView>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const LineView& e = expected[i];
        const LineView& a = actual[i];
        const std::string& t = e.text;
        if (t.ends_with(kArrival) || t.ends_with(kDeparture)) {
            const bool arrival = t.ends_with(kArrival);
            const std::size_t token = std::string_view(arrival ? kArrival : kDeparture).size();
            EXPECT_TRUE(EndsWithPhrase(a.text, t.substr(0, t.size() - token), arrival)) << a;
            EXPECT_EQ(a.nick, e.nick);
            EXPECT_EQ(a.kind, e.kind);
        } else {
            EXPECT_EQ(a, e);
        }
    }
}

struct BatchCase {
    BatchCase(const char* caseName, std::vector<std::string> first, std::string sent,
              std::vector<std::string> listed, std::vector<LineView> shown, bool stays = true,
              std::string reply = {})
        : name(caseName), before(std::move(first)), batch(std::move(sent)),
          users(std::move(listed)), lines(std::move(shown)), connected(stays),
          answer(std::move(reply)) {}
    const char* name;
    std::vector<std::string> before; // delivered one by one first
    std::string batch;
    std::vector<std::string> users; // "text/colour", in directory order
    std::vector<LineView> lines;
    bool connected = true;
    std::string answer; // what the hub receives after the handshake
};

} // namespace

TEST(DeskIncoming, TableOfBatches) {
    const std::string vera = Cp1251("Вера");
    const std::vector<BatchCase> cases = {
        {"arrival with colour",
         {},
         "\rID:" + vera + "\rCONNECT\rNICK_COLOR:255",
         {"Вера/255"},
         {{"Вера{arrival}", "omicron", 2}}},
        {"listed silently", {}, "\rID:Bob\rONLINE\rNICK_COLOR:-16777211", {"Bob/-16777211"}, {}},
        {"colour that is no number", {}, "\rID:Bob\rONLINE\rNICK_COLOR:abc", {"Bob/0"}, {}},
        {"departure of the unlisted",
         {},
         "\rID:Bob\rDISCONNECT",
         {},
         {{"Bob{departure}", "omicron", 2}}},
        {"departure found without regard to case",
         {"\rID:bob\rONLINE\rNICK_COLOR:1", "\rID:Carl\rONLINE\rNICK_COLOR:2"},
         "\rID:BOB\rDISCONNECT",
         {"Carl/2"},
         {{"BOB{departure}", "omicron", 2}}},
        {"Cyrillic case",
         {"\rID:" + Cp1251("вера") + "\rONLINE\rNICK_COLOR:1"},
         "\rID:" + Cp1251("ВЕРА") + "\rDISCONNECT",
         {},
         {{"ВЕРА{departure}", "omicron", 2}}},
        {"glued groups",
         {},
         "\rID:Dan\rONLINE\rNICK_COLOR:1\rID:carl\rONLINE\rNICK_COLOR:2\rID:Bob\rCONNECT\rNICK_"
         "COLOR:3",
         {"Bob/3", "carl/2", "Dan/1"},
         {{"Bob{arrival}", "omicron", 2}}},
        {"alphabetical order, Ё between Е and Ж, signs first",
         {"\rID:" + Cp1251("Ёжик") + "\rONLINE\rID:" + Cp1251("Жора") + "\rONLINE\rID:" +
          Cp1251("анна") + "\rONLINE\rID:Zed\rONLINE\rID:_x\rONLINE\rID:" + Cp1251("Ель") +
          "\rONLINE\rID:" + Cp1251("ёлка") + "\rONLINE"},
         "\rID:" + Cp1251("ЁЖИК") + "\rDISCONNECT",
         {"_x/0", "Zed/0", "анна/0", "Ель/0", "ёлка/0", "Жора/0"},
         {{"ЁЖИК{departure}", "omicron", 2}}},
        {"public line of a listed sender",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1"},
         "Bob\rhello: there",
         {"Bob/1"},
         {{"hello: there", "Bob", 2}}},
        {"public line of an unlisted sender",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1"},
         "Zed\rhello",
         {"Bob/1"},
         {}},
        {"public line keeps its CRs",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1"},
         "Bob\rline1\rline2",
         {"Bob/1"},
         {{"line1\rline2", "Bob", 2}}},
        {"public line without CR",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1"},
         "Bob",
         {"Bob/1"},
         {{"", "Bob", 2}}},
        {"public line of the departed",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1", "Bob\rfirst", "\rID:Bob\rDISCONNECT"},
         "Bob\rlater",
         {},
         {{"first", "Bob", 2}, {"Bob{departure}", "omicron", 2}}},
        {"private line",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1"},
         "\rID:Bob\rPRIVATE:see: here",
         {"Bob/1"},
         {{"see: here", "Bob", 0}}},
        {"private line of an unlisted sender", {}, "\rID:Zed\rPRIVATE:hi", {}, {}},
        {"rename shows on earlier lines",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1", "Bob\rhi"},
         "\rID:Bob\rNICK:Robert",
         {"Bob/1"},
         {{"hi", "Robert", 2}}},
        {"renamed user speaks under the new nick",
         {"\rID:Bob\rONLINE\rNICK_COLOR:1", "\rID:Bob\rNICK:Robert", "Bob\rdropped"},
         "Robert\rkept",
         {"Bob/1"},
         {{"kept", "Robert", 2}}},
        // Look-ups take the first listed record of that nick.
        {"the same nick twice",
         {},
         "\rID:Bob\rONLINE\rNICK_COLOR:1\rID:Bob\rONLINE\rNICK_COLOR:2",
         {"Bob/2", "Bob/0"},
         {}},
        {"empty sender", {}, "\rONLINE", {"/0"}, {}},
        {"empty key ends the batch", {}, "\r:x\rID:Bob\rONLINE", {}, {}},
        {"server information",
         {},
         "\rID:__SERVER__\rSERVER_INFO:Version:0.3a;Name:Omicron;Comment:Q.Z. test server",
         {},
         {{"Версия сервера: 0.3a", "Omicron", 2}, {"Q.Z. test server", "Omicron", 2}}},
        {"server information without Comment",
         {},
         "\rID:__SERVER__\rSERVER_INFO:Version:9;Junk:Name:X",
         {},
         {{"Версия сервера: 9", "X", 2}, {"", "X", 2}}},
        {"BYE before CONNECT", {}, "\rBYE\rID:Eve\rCONNECT", {}, {}, false},
        {"ERR_BANNED", {}, "\rID:__SERVER__\rERROR:ERR_BANNED", {}, {}, false},
        {"ERR_CLIENT_LIMIT_EXCEED",
         {},
         "\rID:__SERVER__\rERROR:ERR_CLIENT_LIMIT_EXCEED",
         {},
         {},
         false},
        {"NICK_VOID", {}, "\rID:NULL\rERROR:NICK_VOID", {}, {}, false},
        {"unknown error", {}, "\rERROR:", {}, {}, false},
        // Nobody added after the close may survive into the next connection.
        {"ERROR then more users",
         {},
         "\rID:NULL\rERROR:NICK_VOID\rID:Eve\rONLINE\rID:Fay\rCONNECT",
         {},
         {},
         false},
        {"declined while public",
         {},
         "\rERROR:ERR_PRIVATE_DECLINED\rID:Bob\rONLINE",
         {"Bob/0"},
         {},
         true,
         "\rPUBLIC"},
        {"unknown keys skipped", {}, "\rHELLO:x\rID:Bob\rONLINE\rGET_USER_LIST", {"Bob/0"}, {}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        TfrmMain& w = *f.window;
        ASSERT_TRUE(f.connect());
        for (const std::string& b : c.before)
            ASSERT_TRUE(f.deliver(b));
        ASSERT_TRUE(f.deliver(c.batch));
        EXPECT_EQ(Users(w), c.users);
        if (c.connected) {
            ExpectLines(Lines(w), c.lines);
            EXPECT_EQ(w.lbChat->count(), static_cast<int>(c.lines.size()));
            EXPECT_EQ(w.lbChat->currentIndex(), static_cast<int>(c.lines.size()) - 1);
        } else {
            EXPECT_EQ(Lines(w).size(), 0u);
            EXPECT_EQ(w.conversation.FirstUser, nullptr);
        }
        EXPECT_EQ(f.connected(), c.connected);
        if (!c.answer.empty())
            EXPECT_TRUE(f.hub.waitReceived(kHandshakeAnna + c.answer));
        else
            EXPECT_EQ(f.afterHandshake(), "");
    }
}

TEST(DeskIncoming, ServerNameStaysAfterTheConnectionAndOwnNickIsLookedUpFirst) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:__SERVER__\rSERVER_INFO:Name:Anna"));
    EXPECT_EQ(w.ServerUser.Nick, "Anna");
    // Lines from the server's name are attributed to the own user.
    ASSERT_EQ(Lines(w).size(), 2u);
    EXPECT_EQ(w.conversation.transcript.at(0).Line->User, &w.OwnUser);
    w.btnConn->click();
    EXPECT_EQ(w.ServerUser.Nick, "Anna");
}

TEST(DeskIncoming, PhrasesAreChosenFromTheWholeTable) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    std::string batch;
    for (int i = 0; i < 400; ++i)
        batch +=
            "\rID:u" + std::to_string(i) + "\rCONNECT\rID:u" + std::to_string(i) + "\rDISCONNECT";
    w.conversation.SocketRead(batch);
    std::set<std::string> arrivals, departures;
    const std::vector<LineView> lines = Lines(w);
    ASSERT_EQ(lines.size(), 800u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string nick = "u" + std::to_string(i / 2);
        (i % 2 == 0 ? arrivals : departures).insert(lines[i].text.substr(nick.size()));
    }
    EXPECT_EQ(arrivals.size(), texts::kArrivalPhrases.size());
    EXPECT_EQ(departures.size(), texts::kDeparturePhrases.size());
    EXPECT_EQ(w.conversation.directory.count(), 0);
}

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
