// The hub service with clients that ask for framing beside clients that do not, over
// loopback: the grant and its place, the hold before a first batch, what a framed client
// reads and how the hub reads it.
#include "Framing.h"
#include "HubLoopback.h"

#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

namespace murmelo::hub {
namespace {

using namespace test;

const std::string kGrant(proto::kFramedGrantBytes);
const std::string kInfo(proto::kMsgServerInfo);

class HubFraming : public HubLoopback {
protected:
    // Connected and registered asking for framing; the grant read and the lone LF sent, as
    // our desk does.
    Client& framed(const std::string& nick, int color = 0) {
        Client& c = connect();
        c.send("\rNICK:" + nick + "\rNICK_COLOR:" + std::to_string(color) + "\rFRAMED:1");
        EXPECT_TRUE(receives(c, kGrant)) << nick;
        c.send("\n");
        EXPECT_TRUE(WaitFor([&] { return listed(nick); })) << nick;
        return c;
    }
    // As sync, for a framed client: its request ends with LF.
    ::testing::AssertionResult framedSync(Client& c) {
        clock.ahead += HubCore::kRequestIntervalMs;
        c.send(std::string(proto::kMsgGetServerInfo) + "\n");
        if (!WaitFor([&] { return c.in.find(kInfo + "\n") != std::string::npos; }))
            return ::testing::AssertionFailure() << "no answer";
        return ::testing::AssertionSuccess();
    }
    // Everything a framed client has read, taken apart at its LFs; each message must end
    // with one.
    static std::vector<std::string> messages(Client& c) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t lf; (lf = c.in.find('\n', at)) != std::string::npos; at = lf + 1)
            out.push_back(c.in.substr(at, lf - at));
        EXPECT_EQ(at, c.in.size()) << "an unterminated message: " << printable(c.in.substr(at));
        c.in.clear();
        return out;
    }
    // The hub's side of the connection that registered this nick.
    platform::Connection* hubSide(const std::string& nick) {
        const platform::ConnectionList& all = service.Connections();
        for (int i = 0; i < all.count(); ++i)
            if (const TClientInfo* info = service.Core().Info(all.at(i));
                info && info->User.Nick == nick)
                return &all.at(i);
        return nullptr;
    }
    // Segments with data the hub has sent on that connection so far.
    unsigned dataSegmentsTo(const std::string& nick) {
        auto* c = static_cast<platform::TcpConnection*>(hubSide(nick));
        tcp_info info{};
        socklen_t size = sizeof info;
        if (!c || ::getsockopt(static_cast<int>(c->socketDescriptor()), IPPROTO_TCP, TCP_INFO,
                               &info, &size) != 0)
            return 0;
        return info.tcpi_data_segs_out;
    }
};

TEST_F(HubFraming, TheGrantComesFirstBeforeTheAnswersWhetherTheSendsArriveGluedOrApart) {
    Client& alice = registered("alice", 255);
    framed("bob", 16711680);
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:16711680"));
    std::string online = "\rID:alice\rONLINE\rNICK_COLOR:255\n"
                         "\rID:bob\rONLINE\rNICK_COLOR:16711680\n";
    for (const bool glued : {true, false}) {
        SCOPED_TRACE(glued ? "glued" : "apart");
        const std::string nick = glued ? "ann" : "amy";
        Client& c = connect();
        const std::string registration = "\rNICK:" + nick + "\rNICK_COLOR:1\rFRAMED:1";
        if (glued) {
            c.send(registration + std::string(proto::kMsgGetUserList) +
                   std::string(proto::kMsgGetServerInfo));
        } else {
            c.send(registration);
            ASSERT_TRUE(receives(c, kGrant));
            c.send(proto::kMsgGetUserList);
            ASSERT_TRUE(WaitFor([&] { return c.in.size() >= online.size(); }));
            c.send(proto::kMsgGetServerInfo);
        }
        EXPECT_TRUE(receives(c, (glued ? kGrant : "") + online + kInfo + "\n"));
        EXPECT_EQ(service.Core().FramingOf(*hubSide(nick)), Framing::LineFeed);
        // A base client hears of the arrival in base bytes.
        EXPECT_TRUE(receives(alice, "\rID:" + nick + "\rCONNECT\rNICK_COLOR:1"));
        EXPECT_EQ(alice.in, "");
        online += "\rID:" + nick + "\rONLINE\rNICK_COLOR:1\n";
    }
}

TEST_F(HubFraming, OnlyFramedOneInTheFirstBatchAsksAndTheHubsReaderTakesItsValue) {
    const struct {
        const char* nick;
        const char* first;
        const char* later;
        bool granted;
    } cases[] = {
        {"n0", "\rNICK:n0\rFRAMED:1", nullptr, true},
        {"n1", "\rFRAMED:1:\rNICK:n1", nullptr, true}, // the hub's reader drops every colon
        {"n2", "\rNICK:n2\rFRAMED:2", nullptr, false},
        {"n3", "\rNICK:n3\rFRAMED", nullptr, false},
        {"n4", "\rNICK:n4\rframed:1", nullptr, false},
        {"n5", "\rNICK:n5", "\rFRAMED:1", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.nick);
        Client& c = connect();
        c.send(tc.first);
        if (tc.later) {
            ASSERT_TRUE(sync(c));
            c.send(tc.later);
        }
        ASSERT_TRUE(sync(c));
        EXPECT_EQ(c.in.starts_with(kGrant), tc.granted) << printable(c.in);
        EXPECT_EQ(c.in.find('\n') != std::string::npos, tc.granted);
        EXPECT_EQ(service.Core().FramingOf(*hubSide(tc.nick)),
                  tc.granted ? Framing::LineFeed : Framing::None);
    }
}

TEST_F(HubFraming, ABurstOfLinesArrivalsAndDeparturesReachesAFramedClientInOneSendSplitExactly) {
    policy.antiFlood = false;
    Client& fred = framed("fred");
    Client& pete = registered("pete");
    Client& sara = framed("sara");
    Client& paul = registered("paul");
    Client& leaver = registered("leaver");
    Client& newcomer = connect();
    ASSERT_TRUE(framedSync(fred));
    ASSERT_TRUE(sync(pete));
    fred.in.clear();
    pete.in.clear();
    const unsigned before = dataSegmentsTo("fred");

    // Everything is written before the hub's event loop runs again, so that the hub finds
    // it all in one turn.
    sara.send("one\ntwo\nthree\n");
    paul.send("four");
    newcomer.send("\rNICK:nina");
    leaver.socket.disconnectFromHost();
    const std::vector<std::string> expected = {"sara\rone",
                                               "sara\rtwo",
                                               "sara\rthree",
                                               "paul\rfour",
                                               "\rID:nina\rCONNECT\rNICK_COLOR:0",
                                               "\rID:leaver\rDISCONNECT"};
    ASSERT_TRUE(WaitFor([&] { return std::count(fred.in.begin(), fred.in.end(), '\n') == 6; }));
    EXPECT_LE(dataSegmentsTo("fred") - before, 2u) << "six messages, one send";
    std::vector<std::string> got = messages(fred);
    // Sara's lines keep their order; which sender the hub read first is its own affair, and
    // the leaver may show as gone in the middle of them, when a relay to it fails.
    const auto at = [&](const char* m) { return std::find(got.begin(), got.end(), m); };
    EXPECT_TRUE(at("sara\rone") < at("sara\rtwo") && at("sara\rtwo") < at("sara\rthree"))
        << ::testing::PrintToString(got);
    std::sort(got.begin(), got.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted);

    // The base client beside it: the same messages in base bytes.
    ASSERT_TRUE(sync(pete));
    for (const std::string& m : expected)
        EXPECT_NE(pete.in.find(m), std::string::npos) << printable(m);
    EXPECT_EQ(pete.in.find('\n'), std::string::npos);
}

TEST_F(HubFraming, LineFeedsInTextsAreSpacesToFramedClientsAndLeadingKeysAreMendedForTheOthers) {
    policy.antiFlood = false;
    Client& ann = framed("ann");
    Client& cy = registered("cy");
    Client& bob = framed("bob");
    Client& dee = registered("dee");
    ASSERT_TRUE(framedSync(ann));
    ASSERT_TRUE(sync(cy));
    ann.in.clear();
    cy.in.clear();
    const struct {
        const char* text;
        bool mended;
    } texts[] = {
        {"BYE", true},          {"BYE:x", true},       {"BYE: see you", true},
        {"NICK:new", true},     {"ERROR:x", true},     {"PRIVATE:text", true},
        {"DISCONNECT", true},   {"FRAMED:1", true},    {"ID:bob", true},
        {"NICK_COLOR:1", true}, {"CONNECT", true},     {"SERVER_INFO:x", true},
        {"ONLINE", true},       {"BYE x", false},      {"bye", false},
        {"NICKNAME", false},    {"hello: BYE", false}, {"GET_USER_LIST", false},
    };
    for (const auto& tc : texts) {
        SCOPED_TRACE(tc.text);
        const std::string text = tc.text;
        const std::string mend = tc.mended ? " " : "";
        // From a framed sender, then from a base one.
        bob.send(text + "\n");
        EXPECT_TRUE(receives(cy, "bob\r" + mend + text));
        EXPECT_TRUE(receives(ann, "bob\r" + text + "\n"));
        dee.send(text);
        EXPECT_TRUE(receives(cy, "dee\r" + mend + text));
        EXPECT_TRUE(receives(ann, "dee\r" + text + "\n"));
    }

    // An LF in a base client's text is a space to framed clients, in a public line and in a
    // private one; a base client gets it as it came.
    dee.send("two\nlines");
    EXPECT_TRUE(receives(ann, "dee\rtwo lines\n"));
    EXPECT_TRUE(receives(cy, "dee\rtwo\nlines"));
    dee.send("\rPRIVATE:ann");
    ASSERT_TRUE(sync(dee));
    dee.send("for\nyou");
    EXPECT_TRUE(receives(ann, "\rID:dee\rPRIVATE:for you\n"));
    ASSERT_TRUE(framedSync(ann));
    EXPECT_EQ(messages(ann), std::vector<std::string>{kInfo});
}

TEST_F(HubFraming, AFramedClientsMessagesHoweverTheReadsFallAndAsAFlood) {
    policy.antiFlood = false;
    Client& cy = registered("cy");
    Client& ann = connect();
    ann.send("\rNICK:ann\rFRAMED:1");
    ASSERT_TRUE(receives(ann, kGrant));
    ASSERT_TRUE(receives(cy, "\rID:ann\rCONNECT\rNICK_COLOR:0"));

    // Before the first LF a read is a base batch; in the read that holds it, the bytes
    // before it are. From then on a message is the bytes up to the next LF.
    ann.send("a\rb");
    EXPECT_TRUE(receives(cy, "ann\ra b"));
    ann.send("one\ntwo");
    EXPECT_TRUE(receives(cy, "ann\rone"));
    ann.send("\nthree\nfour\n");
    EXPECT_TRUE(receives(cy, "ann\rtwo"));
    EXPECT_TRUE(receives(cy, "ann\rthree"));
    EXPECT_TRUE(receives(cy, "ann\rfour"));
    ann.send("hel");
    ASSERT_TRUE(sync(cy));
    EXPECT_TRUE(receives(cy, kInfo));
    ann.send("lo\n");
    EXPECT_TRUE(receives(cy, "ann\rhello"));
    ann.send(std::string(300, 'x') + "\nok\n");
    EXPECT_TRUE(receives(cy, "ann\r" + std::string(255, 'x')));
    EXPECT_TRUE(receives(cy, "ann\rok"));

    // The flood guard counts messages; the empty ones count for nothing.
    policy.antiFlood = true;
    ann.send(std::string(12, '\n') + "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(receives(cy, "ann\r" + std::to_string(i)));
    EXPECT_FALSE(ann.ended);
    ann.send("10\n");
    EXPECT_TRUE(WaitFor([&] { return ann.ended; }));
    EXPECT_EQ(policy.banned, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(receives(cy, "\rID:ann\rDISCONNECT"));
}

TEST_F(HubFraming, TheHoldBeforeAFirstBatchFramedAndNot) {
    policy.antiFlood = false;
    Client& early = connect();
    Client& plain = connect();
    Client& alice = registered("alice", 7);
    Client& bob = framed("bob");
    alice.send("hi all");
    ASSERT_TRUE(sync(alice));
    bob.socket.disconnectFromHost();
    ASSERT_TRUE(receivesSomewhere(alice, "\rID:bob\rDISCONNECT"));
    ASSERT_TRUE(sync(alice));
    EXPECT_EQ(early.in, "") << "nothing before its first batch is read";
    EXPECT_EQ(plain.in, "");

    early.send("\rNICK:early\rFRAMED:1\rGET_SERVER_INFO");
    EXPECT_TRUE(receives(early, kGrant +
                                    "\rID:alice\rCONNECT\rNICK_COLOR:7\n"
                                    "\rID:bob\rCONNECT\rNICK_COLOR:0\n"
                                    "alice\rhi all\n"
                                    "\rID:bob\rDISCONNECT\n" +
                                    kInfo + "\n"));
    plain.send("\rNICK:plain\rGET_SERVER_INFO");
    EXPECT_TRUE(receives(plain, "\rID:alice\rCONNECT\rNICK_COLOR:7"
                                "\rID:bob\rCONNECT\rNICK_COLOR:0"
                                "alice\rhi all"
                                "\rID:bob\rDISCONNECT"
                                "\rID:early\rCONNECT\rNICK_COLOR:0" +
                                    kInfo));
}

TEST_F(HubFraming, ARefusedNickGetsTheGrantThenItsRefusal) {
    Client& c = connect();
    c.send("\rNICK:__SERVER__\rFRAMED:1\rGET_SERVER_INFO");
    EXPECT_TRUE(receives(c, kGrant + std::string(proto::kMsgNickVoid) + "\n"));
    EXPECT_TRUE(WaitFor([&] { return c.ended; }));
    EXPECT_EQ(c.in, "");
}

TEST_F(HubFraming, AnAnswerFollowedByACloseReachesTheFramedClient) {
    Client& ann = framed("ann");
    ann.send("\rGET_SERVER_INFO\rBYE\n");
    EXPECT_TRUE(WaitFor([&] { return ann.ended; }));
    EXPECT_EQ(ann.in, kInfo + "\n");
}

TEST_F(HubFraming, TheStopsFarewellGoesAtOnceUnframedToAConnectionNotYetRead) {
    Client& early = connect();
    Client& ann = framed("ann");
    Client& cy = registered("cy");
    ASSERT_TRUE(framedSync(ann));
    ann.in.clear();
    service.EndConnections();
    EXPECT_TRUE(WaitFor([&] { return early.ended && ann.ended && cy.ended; }));
    EXPECT_EQ(early.in, "\rBYE");
    EXPECT_EQ(ann.in, "\rBYE\n");
    EXPECT_TRUE(cy.in.starts_with("\rBYE")) << printable(cy.in);
}

} // namespace
} // namespace murmelo::hub
