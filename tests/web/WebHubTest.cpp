// Web participants and TCP clients in one conversation: the hub service with the web
// listener bound to it, over loopback.
#include "WebTestSupport.h"

#include "HubLoopback.h"

#include "HubFakes.h"
#include "HubService.h"
#include "HubTexts.h"
#include "Protocol.h"
#include "TcpServerSocket.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace murmelo::hub::test {
namespace {

using fakes::FakeConsole;
using fakes::FakePolicy;
using fakes::QuickClock;
using murmelo::testing::Cp1251;
using murmelo::testing::Printable;
namespace proto = protocol;

// A desk on TCP: the service tests' loopback client.
using TcpPeer = Client;

// Runs the service with both listeners and fakes around it. tcp() and page() return once the
// console lists the nick, so participants join in the order of the calls, and the receives()
// overloads then check what each one got, in order. What a test leaves unread stays in front of
// the next check of that participant.
class WebHubTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, so the application is there when the service
    // and listener members are made.
    static void SetUpTestSuite() { murmelo::testing::EnsureApp(); }
    void SetUp() override {
        // Bound before either port opens, so that no web participant can arrive at a listener the
        // service does not know.
        service.BindListener(web.events);
        ASSERT_TRUE(service.OpenOnFreePort());
        // FreePort() lets go of the port it probed, so another process may take it before open()
        // does; a failed try asks for a new port.
        for (int attempt = 0; attempt < 20 && !web.isActive(); ++attempt)
            web.open(murmelo::testing::FreePort());
        ASSERT_TRUE(web.isActive());
    }
    void TearDown() override {
        service.CloseConnections();
        service.CloseListener();
        web.closeListener();
    }

    // Compares bytes: a nick outside ASCII has to be passed in Windows-1251, as it was sent.
    bool listed(const std::string& nick) const {
        const auto nicks = console.nickTexts();
        return std::find(nicks.begin(), nicks.end(), nick) != nicks.end();
    }
    // The peer is held by pointer, so the returned reference stays good when the vector grows.
    // Registration reads nothing off the peer's input: whatever the hub has sent meanwhile waits
    // there for receives().
    TcpPeer& tcp(const std::string& nick) {
        tcps.push_back(std::make_unique<TcpPeer>(static_cast<quint16>(service.Port())));
        TcpPeer& p = *tcps.back();
        EXPECT_TRUE(WaitFor([&] { return p.socket.state() == QAbstractSocket::ConnectedState; }));
        p.send("\rNICK:" + nick + "\rNICK_COLOR:255");
        EXPECT_TRUE(WaitFor([&] { return listed(nick); })) << nick;
        return p;
    }
    // Like tcp(), but the WebSocket handshake must be over first, and nick and colour travel as
    // one message.
    WebPeer& page(const std::string& nick, int colour = 32768) {
        pages.push_back(std::make_unique<WebPeer>(web.port()));
        WebPeer& p = *pages.back();
        EXPECT_TRUE(p.waitOpen());
        p.send("\rNICK:" + nick + "\rNICK_COLOR:" + std::to_string(colour));
        EXPECT_TRUE(WaitFor([&] { return listed(nick); })) << nick;
        return p;
    }
    // The next message the page receives is exactly this.
    ::testing::AssertionResult receives(WebPeer& p, const std::string& expected) {
        // A page not checked before starts at 0, the value the map makes for a new key. Messages
        // stay in the page's list and only this position moves, unlike TCP input, which is erased
        // as it is matched.
        WaitFor([&] { return p.messages.size() > taken[&p]; });
        if (p.messages.size() <= taken[&p])
            return ::testing::AssertionFailure() << "nothing for \"" << Printable(expected) << "\"";
        // The position moves on even when the text is wrong, so one mismatch does not shift the
        // checks that follow.
        const std::string got = p.messages[taken[&p]++];
        if (got != expected)
            return ::testing::AssertionFailure()
                   << "got \"" << Printable(got) << "\", want \"" << Printable(expected) << "\"";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult receives(TcpPeer& p, std::string_view expected) {
        // The qualifier is needed: inside the class the plain name finds the member overloads, and
        // this one would call itself.
        return test::receives(p, expected);
    }

    // The fakes stand before the service because it is built with them; tests go on changing the
    // policy and the clock while it runs.
    FakeConsole console;
    FakePolicy policy;
    QuickClock clock;
    HubService service{console, policy, clock};
    // Goes before the service does.
    WebListener web;
    std::vector<std::unique_ptr<TcpPeer>> tcps;
    std::vector<std::unique_ptr<WebPeer>> pages;
    // Keyed by the page's address, which is not reused during a test since `pages` keeps its pages
    // until the fixture goes.
    std::map<const WebPeer*, std::size_t> taken;
};

TEST_F(WebHubTest, TcpAndWebParticipantsAreOneListInArrivalOrder) {
    TcpPeer& alice = tcp("alice");
    WebPeer& bob = page("bob", 16711680);
    TcpPeer& carol = tcp("carol");
    // Those already there hear of a newcomer whichever transport either side uses: alice on TCP of
    // a page, bob on a page of a TCP client.
    EXPECT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:16711680"));
    EXPECT_TRUE(receives(bob, "\rID:carol\rCONNECT\rNICK_COLOR:255"));

    WebPeer& dave = page("dave");
    dave.send(std::string(proto::kMsgGetUserList));
    // One message per entry, in the order the hub's list holds them.
    EXPECT_TRUE(receives(dave, "\rID:alice\rONLINE\rNICK_COLOR:255"));
    EXPECT_TRUE(receives(dave, "\rID:bob\rONLINE\rNICK_COLOR:16711680"));
    EXPECT_TRUE(receives(dave, "\rID:carol\rONLINE\rNICK_COLOR:255"));
    carol.send(proto::kMsgGetUserList);
    // On TCP the notice of dave and the whole list arrive as one run of bytes. The list leaves out
    // carol, who asked for it.
    EXPECT_TRUE(receives(carol, "\rID:dave\rCONNECT\rNICK_COLOR:32768"
                                "\rID:alice\rONLINE\rNICK_COLOR:255"
                                "\rID:bob\rONLINE\rNICK_COLOR:16711680"
                                "\rID:dave\rONLINE\rNICK_COLOR:32768"));
    EXPECT_EQ(console.nickTexts(), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
    EXPECT_EQ(service.Connections().count(), 4);
    EXPECT_EQ(console.ipCln, "127.0.0.1");
}

TEST_F(WebHubTest, LinesPrivateModeAndDeparturesCrossBetweenTcpAndWeb) {
    TcpPeer& alice = tcp("alice");
    const std::string anya = Cp1251("Аня");
    WebPeer& page1 = page(anya);
    EXPECT_TRUE(receives(alice, "\rID:" + anya + "\rCONNECT\rNICK_COLOR:32768"));

    alice.send(Cp1251("привет, <b>всем</b>"));
    // The markup comes through as typed, with no escaping on the way.
    EXPECT_TRUE(receives(page1, "alice\r" + Cp1251("привет, <b>всем</b>")));
    page1.send(Cp1251("здравствуй"));
    EXPECT_TRUE(receives(alice, anya + "\r" + Cp1251("здравствуй")));

    // The page goes private with alice, then alice with the page; the page leaves.
    page1.send("\rPRIVATE:alice");
    page1.send(Cp1251("только тебе"));
    EXPECT_TRUE(receives(alice, "\rID:" + anya + "\rPRIVATE:" + Cp1251("только тебе")));
    alice.send("\rPRIVATE:" + anya);
    ASSERT_TRUE(WaitFor([&] { return service.Core().FindConnectionByNick(anya) != nullptr; }));
    // The answer proves that the hub has read alice's switch to private mode, and keeps "psst"
    // from running together with it in the TCP stream.
    alice.send(proto::kMsgGetServerInfo);
    EXPECT_TRUE(receives(alice, std::string(proto::kMsgServerInfo)));
    alice.send("psst");
    EXPECT_TRUE(receives(page1, "\rID:alice\rPRIVATE:psst"));
    page1.socket.close();
    // The departure comes first, then the end of the private mode alice had with the page.
    EXPECT_TRUE(
        receives(alice, "\rID:" + anya + "\rDISCONNECT" + std::string(proto::kMsgPrivateDeclined)));
    EXPECT_TRUE(WaitFor([&] { return service.Connections().count() == 1; }));
}

TEST_F(WebHubTest, RefusalsReachTheWebPeerBeforeItsClose) {
    // A nick the hub refuses.
    pages.push_back(std::make_unique<WebPeer>(web.port()));
    WebPeer& refused = *pages.back();
    ASSERT_TRUE(refused.waitOpen());
    // The two requests after the refused nick must stay unanswered: the refusal is the one message
    // expected before the close.
    refused.send("\rNICK:__server__\rNICK_COLOR:1");
    refused.send(std::string(proto::kMsgGetUserList));
    refused.send(std::string(proto::kMsgGetServerInfo));
    ASSERT_TRUE(WaitFor([&] { return refused.closed; }));
    EXPECT_EQ(refused.messages, (std::vector<std::string>{std::string(proto::kMsgNickVoid)}));
    EXPECT_EQ(refused.closeCode, QWebSocketProtocol::CloseCodeNormal);

    // A banned address, by the browser's address.
    policy.banned.push_back("127.0.0.1");
    WebPeer banned(web.port());
    ASSERT_TRUE(banned.waitOpen());
    banned.send("\rNICK:bob\rNICK_COLOR:1");
    ASSERT_TRUE(WaitFor([&] { return banned.closed; }));
    EXPECT_EQ(banned.messages, (std::vector<std::string>{std::string(proto::kMsgBanned)}));
    EXPECT_EQ(banned.closeCode, QWebSocketProtocol::CloseCodeNormal);
    // Neither the refused nick nor the banned page got as far as the list.
    EXPECT_TRUE(console.nicks.empty());
}

TEST_F(WebHubTest, TheStopsFarewellAndCloseReachWebParticipants) {
    WebPeer& bob = page("bob");
    TcpPeer& alice = tcp("alice");
    EXPECT_TRUE(receives(bob, "\rID:alice\rCONNECT\rNICK_COLOR:255"));
    // Both kinds get the same farewell, and the page's close must still be a normal one.
    service.EndConnections();
    EXPECT_TRUE(receives(bob, std::string(proto::kMsgBye)));
    EXPECT_TRUE(receives(alice, std::string(proto::kMsgBye)));
    ASSERT_TRUE(WaitFor([&] { return bob.closed; }));
    EXPECT_EQ(bob.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(WaitFor([&] { return service.Connections().count() == 0; }));
}

TEST_F(WebHubTest, AWebParticipantIsFramedByItsTransport) {
    pages.push_back(std::make_unique<WebPeer>(web.port()));
    WebPeer& wendy = *pages.back();
    ASSERT_TRUE(wendy.waitOpen());
    TcpPeer& alice = tcp("alice");
    alice.send("early");
    TcpPeer& cy = tcp("cy");
    // Once alice has this notice, cy's arrival has gone out to the participants, so wendy's empty
    // list shows that hers is held back.
    ASSERT_TRUE(receives(alice, "\rID:cy\rCONNECT\rNICK_COLOR:255"));
    EXPECT_TRUE(wendy.messages.empty()) << "nothing before its first batch is read";

    // Its own framing needs no grant: one asked for is not given, and what was held goes
    // message by message.
    wendy.send("\rNICK:wendy\rNICK_COLOR:1\rFRAMED:1");
    EXPECT_TRUE(receives(wendy, "\rID:alice\rCONNECT\rNICK_COLOR:255"));
    EXPECT_TRUE(receives(wendy, "alice\rearly"));
    EXPECT_TRUE(receives(wendy, "\rID:cy\rCONNECT\rNICK_COLOR:255"));
    ASSERT_TRUE(receives(alice, "\rID:wendy\rCONNECT\rNICK_COLOR:1"));
    // What came to cy earlier is of no interest here: the end is awaited and the input emptied, so
    // that the next checks start at fresh bytes.
    ASSERT_TRUE(WaitFor([&] { return cy.in.ends_with("\rID:wendy\rCONNECT\rNICK_COLOR:1"); }));
    cy.in.clear();
    ASSERT_TRUE(WaitFor([&] { return listed("wendy"); }));
    EXPECT_EQ(console.log.back(), Cp1251("Участник из браузера с IP: 127.0.0.1 (Nick: \"wendy\")"));

    // A text that begins with a key reaches it as it is, an LF as a space; the TCP client
    // without framing gets the space in front and the LF as it came.
    alice.send("BYE: see you");
    EXPECT_TRUE(receives(wendy, "alice\rBYE: see you"));
    EXPECT_TRUE(receives(cy, "alice\r BYE: see you"));
    alice.send("two\nlines");
    EXPECT_TRUE(receives(wendy, "alice\rtwo lines"));
    EXPECT_TRUE(receives(cy, "alice\rtwo\nlines"));
    // The other way round the LF is kept: a TCP client gets it as the page sent it.
    wendy.send("a\nb");
    EXPECT_TRUE(receives(cy, "wendy\ra\nb"));
    // All messages wendy has were matched above, so an answer to FRAMED would show up as one too
    // many.
    EXPECT_EQ(wendy.messages.size(), taken[&wendy]) << "no grant came";
}

// What the hub counts, it counts for both kinds alike: the per-address cap and the limit of
// 255 take web participants and TCP clients together, and either is refused past them.
TEST_F(WebHubTest, TheCapAndTheLimitCountWebAndTcpTogether) {
    // The page sends nothing: the refusal has to come on connecting, as its single message, and
    // the close after it.
    const auto refusedPage = [&] {
        pages.push_back(std::make_unique<WebPeer>(web.port()));
        WebPeer& p = *pages.back();
        return WaitFor([&] { return p.closed; }) &&
               p.messages == std::vector<std::string>{std::string(proto::kMsgClientLimitExceed)};
    };
    const auto refusedTcp = [&] {
        tcps.push_back(std::make_unique<TcpPeer>(static_cast<quint16>(service.Port())));
        TcpPeer& p = *tcps.back();
        return receives(p, std::string(proto::kMsgClientLimitExceed)) &&
               WaitFor([&] { return p.socket.state() == QAbstractSocket::UnconnectedState; });
    };
    service.Core().setMaxPerAddress(3);
    tcp("alice");
    page("bob");
    page("carol");
    EXPECT_TRUE(refusedPage()) << "a fourth from the address, on the web";
    EXPECT_TRUE(refusedTcp()) << "a fourth from the address, on TCP";
    // The refused connections must not remain in the count.
    EXPECT_TRUE(WaitFor([&] { return console.clnNum == "3"; }));

    // On the allow list, one address may take every place: 250 TCP, then pages.
    policy.allowed = {"127.0.0.1"};
    service.Core().setMaxPerAddress(0);
    // Starts at 3 for alice, bob and carol. These clients send no nick; an open connection takes a
    // place all the same.
    for (int i = 3; i < 250; ++i) {
        tcps.push_back(std::make_unique<TcpPeer>(static_cast<quint16>(service.Port())));
        // Join in small groups: the listen backlog is short.
        if (i % 8 == 7) {
            // The first wait comes at i = 7, when five new clients make 8 connections; later ones
            // follow after every eight, up to 248 at i = 247.
            ASSERT_TRUE(WaitFor([&] { return service.Connections().count() == i + 1; })) << i;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return service.Connections().count() == 250; }));
    // Five pages on top of the 250 clients fill the last places, 255 in all.
    for (int i = 250; i < 255; ++i) {
        pages.push_back(std::make_unique<WebPeer>(web.port()));
        ASSERT_TRUE(pages.back()->waitOpen()) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return console.clnNum == "255"; }));
    EXPECT_TRUE(refusedPage()) << "the 256th, on the web";
    EXPECT_TRUE(refusedTcp()) << "the 256th, on TCP";
    EXPECT_EQ(console.clnNum, "255");
}

TEST_F(WebHubTest, ASilentPageIsClosedAtTheRegistrationDeadline) {
    pages.push_back(std::make_unique<WebPeer>(web.port()));
    WebPeer& silent = *pages.back();
    ASSERT_TRUE(silent.waitOpen());
    WebPeer& bob = page("bob");
    // A sweep or more runs while the page is still within its time.
    clock.ahead += HubCore::kRegistrationTimeoutMs - 3000;
    // A condition that never holds makes this a plain pause with the event loop running, long
    // enough for a sweep on the real timer.
    WaitFor([] { return false; }, HubCore::kSweepIntervalMs + 200);
    EXPECT_FALSE(silent.closed);
    // Together the two steps add up to the whole timeout. The silent page goes without a word,
    // while bob, who has registered, stays.
    clock.ahead += 3000;
    EXPECT_TRUE(WaitFor([&] { return silent.closed; }));
    EXPECT_TRUE(silent.messages.empty());
    EXPECT_FALSE(bob.closed);
    EXPECT_EQ(console.clnNum, "1");
}

TEST_F(WebHubTest, AFloodingPageIsBannedByItsAddress) {
    // Set before anyone joins, so the guard is on for the flooder's whole connection.
    policy.antiFlood = true;
    TcpPeer& alice = tcp("alice");
    WebPeer& flooder = page("flood");
    ASSERT_TRUE(receives(alice, "\rID:flood\rCONNECT\rNICK_COLOR:32768"));
    // Each WebSocket message is one batch for the guard.
    for (int i = 0; i < proto::kFloodBatches; ++i)
        flooder.send("line " + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return flooder.closed; }));
    // The ban is on the address, not the nick, and is entered once.
    EXPECT_EQ(policy.banned, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(std::any_of(console.log.begin(), console.log.end(), [](const std::string& l) {
        return l == texts::kLogFlooder.str() + "127.0.0.1" + texts::kLogNickOpen.str() + "flood" +
                        texts::kLogNickClose.str();
    }));
    // Its page's next connection is refused by the ban.
    WebPeer again(web.port());
    ASSERT_TRUE(again.waitOpen());
    again.send("\rNICK:flood\rNICK_COLOR:1");
    ASSERT_TRUE(WaitFor([&] { return again.closed; }));
    EXPECT_EQ(again.messages, std::vector<std::string>{std::string(proto::kMsgBanned)});
}

} // namespace
} // namespace murmelo::hub::test
