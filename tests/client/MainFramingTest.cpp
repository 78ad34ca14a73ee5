// The desk against a hub stand-in that frames, on loopback: every message one batch however
// the hub's writes fall into the desk's reads, the desk's own LFs, and a hostile tail.
#include "MainTestSupport.h"

#include "Framing.h"

#include <gtest/gtest.h>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;

namespace {

const std::string kGrant(murmelo::protocol::kFramedGrantBytes);

// A hundred messages of a busy room and what the transcript makes of them: arrivals, public
// and private lines, and departures, each followed by a line that the departure must drop
// (read glued without framing, the departure ran into that line and was lost).
struct Room {
    std::string stream;
    std::vector<LineView> lines;
};

Room BusyRoom() {
    Room r;
    const auto add = [&r](const std::string& message) { r.stream += message + '\n'; };
    add("\rID:Bob\rONLINE\rNICK_COLOR:1");
    add("\rID:Carl\rONLINE\rNICK_COLOR:2");
    for (int i = 0; i < 14; ++i) {
        const std::string n = std::to_string(i);
        const std::string u = "u" + n;
        add("\rID:" + u + "\rCONNECT\rNICK_COLOR:" + n);
        add("Bob\rline " + n);
        add(u + "\rhello " + n);
        add("\rID:Carl\rPRIVATE:psst " + n);
        add("\rID:" + u + "\rDISCONNECT");
        add(u + "\rlate " + n);
        add("Carl\rbye " + n);
        r.lines.insert(r.lines.end(), {{u + std::string(kArrival), "omicron", kKindOrdinary},
                                       {"line " + n, "Bob", kKindOrdinary},
                                       {"hello " + n, u, kKindOrdinary},
                                       {"psst " + n, "Carl", kKindPrivateReceived},
                                       {u + std::string(kDeparture), "omicron", kKindOrdinary},
                                       {"bye " + n, "Carl", kKindOrdinary}});
    }
    return r;
}

// The hub's writes, each one read by the desk before the next goes.
std::vector<std::string> Cut(const std::string& bytes, const std::vector<std::size_t>& at) {
    std::vector<std::string> writes;
    std::size_t from = 0;
    for (const std::size_t to : at) {
        writes.push_back(bytes.substr(from, to - from));
        from = to;
    }
    writes.push_back(bytes.substr(from));
    return writes;
}

} // namespace

TEST(DeskFramingLoopback, AHundredMessagesGluedAndSplitShowEachLineOnce) {
    const Room room = BusyRoom();
    const std::string all = kGrant + room.stream;
    std::vector<std::size_t> everySeven;
    for (std::size_t at = 7; at < all.size(); at += 7)
        everySeven.push_back(at);
    struct Case {
        const char* name;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {"one write", {all}},
        // The grant in two, then cuts in the middle of messages.
        {"split mid-message", Cut(all, {17, kGrant.size() + 40, all.size() / 3 + 1,
                                        all.size() / 2 + 3, all.size() - 5})},
        {"seven bytes a write", Cut(all, everySeven)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        ASSERT_TRUE(f.connect());
        for (const std::string& w : c.writes)
            ASSERT_TRUE(f.deliver(w));
        ExpectLines(Lines(*f.window), room.lines);
        EXPECT_EQ(Users(*f.window), (std::vector<std::string>{"Bob/1", "Carl/2"}));

        // The lone LF went when the grant was read; a typed line now ends with LF.
        QTest::keyClicks(f.window->edChat, QStringLiteral("hi"));
        QTest::keyClick(f.window->edChat, Qt::Key_Return);
        EXPECT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\nhi\n"))
            << murmelo::testing::Printable(f.hub.received.toStdString());
    }
}

TEST(DeskFramingLoopback, AHostileTailWithoutLfClosesTheConnection) {
    WindowFixture f;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver(kGrant + "\rID:Bob\rONLINE\n"));
    ASSERT_EQ(Users(*f.window), std::vector<std::string>{"Bob/0"});
    f.hub.send(std::string(murmelo::protocol::kMaxDeskTail + 1, 'x'));
    ASSERT_TRUE(WaitFor([&] { return f.hub.peerClosed; }));
    EXPECT_FALSE(f.connected());
    EXPECT_EQ(f.window->conversation.directory.count(), 0);
    EXPECT_EQ(f.window->btnConn->toolTip(), QString::fromUtf8("Соединиться с сервером"));
    EXPECT_EQ(f.afterHandshake(), "\n");
}
