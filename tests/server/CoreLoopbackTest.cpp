// The hub service: its connection handling on the real listening socket, with clients over
// loopback.
#include "FieldReader.h"
#include "HubLoopback.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace murmelo::hub {
namespace {

using namespace test;

TEST_F(HubLoopback, RoadOfOneConversation) {
    const std::string info(proto::kMsgServerInfo);

    // Alice's three sends arrive as one batch.
    Client& alice = connect();
    alice.send("\rNICK:alice\rNICK_COLOR:255\rGET_USER_LIST\rGET_SERVER_INFO");
    EXPECT_TRUE(receives(alice, info));
    ASSERT_TRUE(WaitFor([&] { return listed("alice"); }));
    EXPECT_EQ(console.ipCln, "127.0.0.1");

    // Bob's arrive as three.
    Client& bob = connect();
    bob.send("\rNICK:bob\rNICK_COLOR:-16777201");
    EXPECT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:-16777201"));
    bob.send(proto::kMsgGetUserList);
    EXPECT_TRUE(receives(bob, "\rID:alice\rONLINE\rNICK_COLOR:255"));
    bob.send(proto::kMsgGetServerInfo);
    EXPECT_TRUE(receives(bob, info));

    Client& carol = connect();
    carol.send("\rNICK:carol\rNICK_COLOR:32768\rGET_USER_LIST\rGET_SERVER_INFO");
    EXPECT_TRUE(receives(carol, "\rID:alice\rONLINE\rNICK_COLOR:255"
                                "\rID:bob\rONLINE\rNICK_COLOR:-16777201" +
                                    info));
    EXPECT_TRUE(receives(alice, "\rID:carol\rCONNECT\rNICK_COLOR:32768"));
    EXPECT_TRUE(receives(bob, "\rID:carol\rCONNECT\rNICK_COLOR:32768"));
    EXPECT_EQ(console.nickTexts(), (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(console.clnNum, "3");

    alice.send("hello, all");
    EXPECT_TRUE(receives(bob, "alice\rhello, all"));
    EXPECT_TRUE(receives(carol, "alice\rhello, all"));

    // Bob goes private with carol; the sync keeps the command and the text apart.
    bob.send("\rPRIVATE:carol");
    ASSERT_TRUE(sync(bob));
    EXPECT_TRUE(receives(bob, info));
    bob.send("psst\rBYE");
    EXPECT_TRUE(receives(carol, "\rID:bob\rPRIVATE:psst BYE"));

    // Carol leaves: both hear it, bob's channel towards her is declined.
    carol.socket.disconnectFromHost();
    EXPECT_TRUE(receives(alice, "\rID:carol\rDISCONNECT")) << "and no private line before it";
    EXPECT_TRUE(receives(bob, "\rID:carol\rDISCONNECT" + std::string(proto::kMsgPrivateDeclined)));
    EXPECT_TRUE(WaitFor([&] { return console.nicks.size() == 2; }));
    EXPECT_EQ(console.log.back(), texts::kLogDisconnecting.str() + "127.0.0.1");
    EXPECT_EQ(console.clnNum, "2");
    EXPECT_TRUE(bob.socket.state() == QAbstractSocket::ConnectedState);

    // Bob's lines are public again once he answers as a desk does.
    bob.send(proto::kMsgPublic);
    ASSERT_TRUE(sync(bob));
    bob.send("back");
    EXPECT_TRUE(receives(alice, "bob\rback"));
    EXPECT_TRUE(errors().empty());
}

TEST_F(HubLoopback, StopSaysFarewellPausesThenClosesEveryConnection) {
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    std::vector<int> pauses;
    int openInThePause = 0;
    std::string aliceHadInThePause;
    clock.onSleep = [&](int ms) {
        pauses.push_back(ms);
        for (int i = 0; i < server.count(); ++i)
            openInThePause += server.at(i).isOpen() ? 1 : 0;
        // The farewell is with the peer's system already; the event loop does not run.
        const int fd = static_cast<int>(alice.socket.socketDescriptor());
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, 2000);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            aliceHadInThePause.assign(buffer, static_cast<std::size_t>(n));
    };
    service.StopAll();
    EXPECT_EQ(pauses, std::vector<int>{HubService::kFarewellPauseMs});
    EXPECT_EQ(openInThePause, 2);
    EXPECT_EQ(aliceHadInThePause, "\rBYE");
    EXPECT_FALSE(service.IsActive());
    EXPECT_EQ(console.clnNum, "0");
    EXPECT_TRUE(console.nicks.empty());
    ASSERT_TRUE(WaitFor([&] { return alice.ended && bob.ended; }));
    EXPECT_EQ(alice.in, "\rBYE");
    // Alice, closed first, is announced to Bob before his own turn.
    EXPECT_EQ(bob.in, "\rBYE\rID:alice\rDISCONNECT");
}

TEST_F(HubLoopback, ReadIsCutTo255Bytes) {
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    std::string big(300, 'x');
    big[254] = 'y';
    alice.send(big);
    EXPECT_TRUE(receives(bob, "alice\r" + std::string(254, 'x') + "y"));
    ASSERT_TRUE(sync(alice));
    alice.send("end");
    EXPECT_TRUE(receives(bob, "alice\rend")) << "the rest of the read was dropped";
}

TEST_F(HubLoopback, TheTwoHundredFiftySixthConnectionIsRefused) {
    // On the allow list, one address may take every place.
    policy.allowed = {"127.0.0.1"};
    // Join in small groups: the listen backlog is short.
    for (int i = 0; i < 255; ++i) {
        clients.push_back(std::make_unique<Client>(static_cast<quint16>(server.port())));
        if (i % 4 == 3 || i == 254) {
            ASSERT_TRUE(WaitFor([&] { return server.count() == i + 1; })) << i;
        }
    }
    EXPECT_EQ(console.clnNum, "255");
    console.log.clear();

    Client& last = connect();
    EXPECT_TRUE(receives(last, proto::kMsgClientLimitExceed));
    EXPECT_TRUE(WaitFor([&] { return last.ended; }));
    EXPECT_EQ(console.clnNum, "255");
    EXPECT_EQ(console.log,
              (std::vector<std::string>{texts::kLogAccepting.str() + "127.0.0.1",
                                        texts::kLogDisconnecting.str() + "127.0.0.1"}));

    // Once one leaves there is room again.
    clients.front()->socket.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return console.clnNum == "254"; }));
    Client& late = registered("late");
    ASSERT_TRUE(sync(late));
    EXPECT_TRUE(late.in.find(proto::kMsgClientLimitExceed) == std::string::npos);
    EXPECT_FALSE(late.ended);
}

TEST_F(HubLoopback, FirstBatchesWithoutANickAreRefusedBeforeTheClose) {
    const std::vector<std::string> batches = {
        std::string(12, '\r'),
        std::string("\rNICK:a\0b\rNICK_COLOR:1", 22),
        "just some text",
        // What it asked for is not answered: the refusal is all it gets.
        "\rGET_USER_LIST\rGET_SERVER_INFO\rGET_USER_LIST",
        "\rNICK:ALICE\rGET_USER_LIST\rGET_SERVER_INFO",
    };
    Client& alice = registered("alice");
    for (const auto& batch : batches) {
        SCOPED_TRACE(printable(batch));
        Client& c = connect();
        c.send(batch);
        EXPECT_TRUE(receives(c, proto::kMsgNickVoid));
        EXPECT_TRUE(WaitFor([&] { return c.ended; }));
        EXPECT_EQ(c.in, "");
    }
    ASSERT_TRUE(sync(alice));
    EXPECT_EQ(alice.in, proto::kMsgServerInfo) << "nothing reached the others";
}

TEST_F(HubLoopback, NulBytesTravelInText) {
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    alice.send(std::string("a\0b\0", 4));
    EXPECT_TRUE(receives(bob, std::string("alice\ra\0b\0", 10)));
}

TEST_F(HubLoopback, RandomBytesLeaveTheHubWorking) {
    policy.antiFlood = false;
    registered("alice");
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> length(1, 600);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<Client*> chaos;
    for (int i = 0; i < 6; ++i)
        chaos.push_back(i < 3 ? &registered("chaos" + std::to_string(i)) : &connect());
    for (int round = 0; round < 60; ++round) {
        for (Client* c : chaos) {
            std::string bytes(static_cast<std::size_t>(length(random)), '\0');
            for (char& b : bytes)
                b = static_cast<char>(byte(random));
            // Some batches look like commands, to walk the field loop.
            if (pick(random) < 4)
                bytes[0] = '\r';
            if (pick(random) == 0)
                bytes.insert(0, "\rPRIVATE:alice");
            c->send(bytes);
        }
        if (round % 10 == 9)
            WaitFor([] { return false; }, 5);
    }
    for (const auto& c : clients)
        c->socket.abort();
    ASSERT_TRUE(WaitFor([&] { return server.count() == 0; }));

    Client& bob = registered("bob");
    Client& carol = registered("carol");
    EXPECT_TRUE(receives(bob, "\rID:carol\rCONNECT\rNICK_COLOR:0"));
    carol.send("still here");
    EXPECT_TRUE(receives(bob, "carol\rstill here"));
}

TEST_F(HubLoopback, BurstOf64KiBIsRelayedInReadsOfAtMost255Bytes) {
    policy.antiFlood = false;
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    alice.send(std::string(64 * 1024, 'x'));
    ASSERT_TRUE(WaitFor([&] { return !bob.in.empty(); }));
    ASSERT_TRUE(sync(bob));
    // Everything before the answer is whole relayed lines: "alice", CR, 1 to 255 bytes.
    const std::string upTo = bob.in.substr(0, bob.in.find(proto::kMsgServerInfo));
    const std::string head = "alice\r";
    std::size_t pos = 0;
    int lines = 0;
    while (pos < upTo.size()) {
        ASSERT_EQ(upTo.compare(pos, head.size(), head), 0) << "at " << pos;
        pos += head.size();
        const std::size_t end = std::min(upTo.find(head, pos), upTo.size());
        ASSERT_GE(end - pos, 1u);
        ASSERT_LE(end - pos, 255u);
        ASSERT_EQ(upTo.find_first_not_of('x', pos), end == upTo.size() ? std::string::npos : end);
        pos = end;
        ++lines;
    }
    EXPECT_GE(lines, 1);
    EXPECT_TRUE(alice.socket.state() == QAbstractSocket::ConnectedState);
}

TEST_F(HubLoopback, CloseInTheMiddleOfABurst) {
    policy.antiFlood = false;
    Client& alice = registered("alice");
    Client& mallory = registered("mallory");
    ASSERT_TRUE(receives(alice, "\rID:mallory\rCONNECT\rNICK_COLOR:0"));
    mallory.send(std::string(256 * 1024, 'm'));
    mallory.socket.abort();
    EXPECT_TRUE(receivesSomewhere(alice, "\rID:mallory\rDISCONNECT"));
    EXPECT_TRUE(WaitFor([&] { return console.nickTexts() == std::vector<std::string>{"alice"}; }));
    alice.in.clear();
    EXPECT_TRUE(sync(alice));
}

TEST_F(HubLoopback, AClientThatNeverReadsIsEndedAndStallsNoOne) {
    policy.antiFlood = false;
    Client& alice = registered("alice");
    Client& bob = registered("bob");

    // A plain socket with a small receive buffer that is never read.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string registration = "\rNICK:sleepy";
    ASSERT_EQ(::send(fd, registration.data(), registration.size(), 0),
              static_cast<ssize_t>(registration.size()));
    ASSERT_TRUE(WaitFor([&] { return listed("sleepy"); }));
    ASSERT_TRUE(receives(bob, "\rID:sleepy\rCONNECT\rNICK_COLOR:0"));
    alice.in.clear();

    // Each line waits for bob to have it, so every one is a batch of its own.
    const std::string text(240, 'z');
    int sent = 0;
    while (listed("sleepy") && sent < 200000) {
        const std::string line = std::to_string(sent) + text;
        alice.send(line);
        ASSERT_TRUE(receives(bob, "alice\r" + line)) << "line " << sent;
        ++sent;
    }
    EXPECT_FALSE(listed("sleepy"));
    EXPECT_EQ(errors(), std::vector<int>{platform::TcpServerSocket::kErrorOutputOverflow});
    EXPECT_TRUE(receives(bob, "\rID:sleepy\rDISCONNECT"));
    EXPECT_TRUE(receives(alice, "\rID:sleepy\rDISCONNECT"));
    // The bound is the socket layer's default: more than 256 KiB went out to the others.
    EXPECT_GT(static_cast<std::int64_t>(sent) * 246,
              platform::TcpServerSocket::kDefaultMaxPendingBytes);
    ::close(fd);
}

TEST_F(HubLoopback, PublicTextCannotForgeFields) {
    Client& alice = registered("alice");
    Client& victim = registered("victim");
    Client& mallory = registered("mallory");
    const std::string arrival = "\rID:mallory\rCONNECT\rNICK_COLOR:0";
    ASSERT_TRUE(receives(victim, arrival));
    alice.in.clear();

    const std::string forged = "mallory\rx ID:alice PRIVATE:FORGED";
    mallory.send("x\rID:alice\rPRIVATE:FORGED");
    EXPECT_TRUE(receives(victim, forged));
    ASSERT_TRUE(sync(mallory));
    mallory.send("x\rBYE");
    EXPECT_TRUE(receives(victim, "mallory\rx BYE"));
    EXPECT_TRUE(victim.socket.state() == QAbstractSocket::ConnectedState);

    // Read by a desk right after a field batch, the line is one field with an unknown key,
    // which the desk skips.
    std::vector<std::string> keys;
    proto::ForEachField(arrival + forged, proto::ReaderVariant::Client,
                        [&](const proto::Field& field) {
                            keys.push_back(field.key);
                            return proto::FieldAction::Continue;
                        });
    EXPECT_EQ(keys, (std::vector<std::string>{"ID", "CONNECT", "NICK_COLOR", "x ID"}));
}

TEST_F(HubLoopback, PrivateLinesNeverTurnPublic) {
    const std::string declined(proto::kMsgPrivateDeclined);
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    Client& carol = registered("carol");
    alice.send("\rPRIVATE:bob");
    ASSERT_TRUE(sync(alice));

    // The partner renames, then leaves: the channel went with its connection.
    bob.send("\rNICK:robert");
    EXPECT_TRUE(receivesSomewhere(carol, "\rID:bob\rNICK:robert"));
    bob.socket.disconnectFromHost();
    EXPECT_TRUE(receivesSomewhere(alice, "\rID:robert\rDISCONNECT" + declined));
    EXPECT_TRUE(receivesSomewhere(carol, "\rID:robert\rDISCONNECT"));

    // A line alice typed before the refusal reached her goes to no one.
    alice.in.clear();
    alice.send("my password is hunter2");
    EXPECT_TRUE(receives(alice, declined));
    ASSERT_TRUE(sync(carol));
    EXPECT_EQ(carol.in.find("hunter2"), std::string::npos) << printable(carol.in);

    // As her desk does, she answers with "PUBLIC", and her lines are public again.
    alice.send(proto::kMsgPublic);
    ASSERT_TRUE(sync(alice));
    alice.send("back in public");
    EXPECT_TRUE(receivesSomewhere(carol, "alice\rback in public"));

    // She chooses robert, who has gone before her choice arrives: her channel is open
    // without a partner, and what she types goes to no one.
    alice.in.clear();
    alice.send("\rPRIVATE:robert");
    ASSERT_TRUE(sync(alice));
    alice.in.clear();
    alice.send("for robert only");
    EXPECT_TRUE(receives(alice, declined));
    ASSERT_TRUE(sync(carol));
    EXPECT_EQ(carol.in.find("for robert only"), std::string::npos) << printable(carol.in);
}

TEST_F(HubLoopback, ARenameIsAnnouncedAndTheOldNickIsFree) {
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    ASSERT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    bob.send("\rNICK:robert");
    EXPECT_TRUE(receives(alice, "\rID:bob\rNICK:robert"));
    EXPECT_TRUE(WaitFor([&] { return listed("robert"); }));
    EXPECT_FALSE(listed("bob"));

    Client& eve = registered("bob");
    EXPECT_TRUE(receives(alice, "\rID:bob\rCONNECT\rNICK_COLOR:0"));
    EXPECT_TRUE(receives(bob, "\rID:bob\rCONNECT\rNICK_COLOR:0")) << "and no rename of its own";
    eve.send(proto::kMsgGetUserList);
    EXPECT_TRUE(receives(eve, "\rID:alice\rONLINE\rNICK_COLOR:0\rID:robert\rONLINE\rNICK_COLOR:0"));
}

TEST_F(HubLoopback, AConnectionThatDoesNotRegisterIsClosed) {
    // The service sweeps once a second.
    Client& silent = connect();
    Client& alice = registered("alice");
    ASSERT_TRUE(WaitFor([&] { return server.count() == 2; }));

    // A sweep or more runs while the connection is still within its time.
    clock.ahead += HubCore::kRegistrationTimeoutMs - 3000;
    WaitFor([] { return false; }, HubCore::kSweepIntervalMs + 200);
    EXPECT_FALSE(silent.ended);
    clock.ahead += 3000;
    EXPECT_TRUE(WaitFor([&] { return silent.ended; }));
    EXPECT_EQ(silent.in, "") << "what was held for it until its first batch goes with it";
    EXPECT_TRUE(sync(alice));
    EXPECT_FALSE(alice.ended);
    EXPECT_EQ(console.clnNum, "1");
}

TEST_F(HubLoopback, OneAddressTakesAtMost32Places) {
    const auto port = static_cast<quint16>(server.port());
    Client& alice = registered("alice");
    // Join in small groups: the listen backlog is short.
    for (int i = 1; i < HubCore::kDefaultMaxPerAddress; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        if (i % 4 == 3 || i == HubCore::kDefaultMaxPerAddress - 1) {
            ASSERT_TRUE(WaitFor([&] { return server.count() == i + 1; })) << i;
        }
    }
    Client& over = connect();
    EXPECT_TRUE(receives(over, proto::kMsgClientLimitExceed));
    EXPECT_TRUE(WaitFor([&] { return over.ended; }));

    clients.push_back(std::make_unique<Client>(port, QHostAddress(QStringLiteral("127.0.0.2"))));
    Client& elsewhere = *clients.back();
    ASSERT_TRUE(
        WaitFor([&] { return elsewhere.socket.state() == QAbstractSocket::ConnectedState; }));
    elsewhere.send("\rNICK:far");
    EXPECT_TRUE(WaitFor([&] { return listed("far"); })) << "another address has its own share";
    EXPECT_TRUE(receives(alice, "\rID:far\rCONNECT\rNICK_COLOR:0"));

    // Once one of them has gone, the address has a place again.
    clients[1]->socket.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return console.clnNum == "32"; }));
    Client& late = registered("late");
    ASSERT_TRUE(sync(late));
    EXPECT_EQ(late.in.find(proto::kMsgClientLimitExceed), std::string::npos);
}

// Over real sockets, on a clock that stands still: the first hundred of one address's
// second are taken, the rest refused at once, and the log says so in one line.
TEST(HubLoopbackStorm, AnAddressThatConnectsTooFastIsHeldToItsRate) {
    EnsureApp();
    FakeConsole console;
    FakePolicy policy;
    fakes::FakeClock clock;
    HubService service{console, policy, clock};
    ASSERT_TRUE(service.OpenOnFreePort());
    service.Core().setMaxPerAddress(0);
    const int rate = HubCore::kDefaultMaxNewPerSecond;
    const int total = rate + 10;
    std::vector<std::unique_ptr<Client>> clients;
    const auto settled = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) {
            return c->ended || !c->in.empty() ||
                   c->socket.state() == QAbstractSocket::ConnectedState;
        });
    };
    for (int i = 0; i < total; ++i) {
        clients.push_back(std::make_unique<Client>(static_cast<quint16>(service.Port())));
        if (i % 10 == 9) {
            ASSERT_TRUE(WaitFor(settled)) << i;
        }
    }
    const auto refused = [&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto& c) {
            return c->ended && c->in == proto::kMsgClientLimitExceed;
        });
    };
    EXPECT_TRUE(WaitFor([&] { return refused() == total - rate; })) << refused();
    EXPECT_EQ(console.clnNum, std::to_string(rate));
    EXPECT_EQ(std::count_if(console.log.begin(), console.log.end(),
                            [](const std::string& l) {
                                return l.starts_with(texts::kLogAddressRate.view());
                            }),
              1);
    service.CloseConnections();
}

} // namespace
} // namespace murmelo::hub
