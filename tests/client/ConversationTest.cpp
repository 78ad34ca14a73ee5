// The conversation on plain data, without a window: what a fuzzer drives, and the bounds
// that keep a hostile hub from taking the desk's memory.
#include "Conversation.h"

#include "ConversationView.h"
#include "DeskFakes.h"
#include "DeskTexts.h"

#include <gtest/gtest.h>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;
using murmelo::desk::fakes::FakeHost;

namespace {

// A session whose socket stands, with the server user of a new window.
struct Live {
    Session session;
    FakeHost host{session};
    Conversation& c = session.conversation;
    Live() {
        c.ServerUser = {"omicron", 0x808080};
        host.connect();
    }
};

// The chain from both ends, checked link by link.
std::vector<std::string> Chain(const Conversation& c) {
    std::vector<std::string> nicks;
    const TUserList* prev = nullptr;
    for (const TUserList* u = c.FirstUser; u; prev = u, u = u->Next) {
        EXPECT_EQ(u->Prev, prev);
        nicks.push_back(u->Nick);
    }
    EXPECT_EQ(prev, c.LastUser);
    return nicks;
}

} // namespace

TEST(DeskConversation, WorksWithoutWidgetsAndTheChainKeepsEveryRecordALineNames) {
    Live f;
    Conversation& c = f.c;
    f.host.deliver("\rID:Bob\rONLINE\rNICK_COLOR:1\rID:Amy\rCONNECT\rNICK_COLOR:2");
    f.host.deliver("Bob\rhi");
    f.host.deliver("\rID:Bob\rDISCONNECT");
    ASSERT_EQ(c.directory.count(), 1);
    EXPECT_EQ(c.directory.at(0).Text, "Amy");
    // Bob's record lives on in the chain, in order of arrival, for his earlier line.
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Bob", "Amy"}));
    EXPECT_EQ(c.transcript.at(1).Line->User, c.FirstUser);
    EXPECT_EQ(c.transcript.at(2).Text, "Bob" + std::string(texts::kDeparturePhrases[14]));
    EXPECT_EQ(c.transcript.at(0).Text, "Amy" + std::string(texts::kArrivalPhrases[9]));

    f.host.deliver("\rERROR:ERR_BANNED\rID:Eve\rONLINE");
    EXPECT_FALSE(f.host.active);
    EXPECT_EQ(c.FirstUser, nullptr);
    EXPECT_EQ(c.directory.count(), 0);
    EXPECT_EQ(c.transcript.count(), 0);
    EXPECT_EQ(c.userRecords(), 0);
}

// A hub that glues what it sends into one read, or sends what no hub relays: an entry keeps
// its first 64 KiB and a mark, and the transcript keeps the newest lines within 32 MiB of
// text (the newest whole, whatever its size).
TEST(DeskTranscriptBound, LongEntriesAreCutWithAMarkAndTheTextIsBounded) {
    Live f;
    Conversation& c = f.c;
    f.host.deliver("\rID:Bob\rONLINE");
    const std::string whole(64 * 1024, 'w');
    f.host.deliver("Bob\r" + whole);
    f.host.deliver("Bob\r" + whole + "x");
    f.host.deliver("\rID:Bob\rPRIVATE:" + std::string(1 << 20, 'p'));
    f.host.deliver("\rID:" + std::string(100000, 'n') + "\rCONNECT");
    ASSERT_EQ(c.transcript.count(), 4);
    EXPECT_EQ(c.transcript.at(0).Text, whole);
    EXPECT_EQ(c.transcript.at(1).Text, whole + std::string(texts::kCutMark));
    EXPECT_EQ(c.transcript.at(2).Text, std::string(64 * 1024, 'p') + std::string(texts::kCutMark));
    EXPECT_EQ(c.transcript.at(2).Line->Kind, kKindPrivateReceived);
    EXPECT_EQ(c.transcript.at(3).Text, std::string(64 * 1024, 'n') + std::string(texts::kCutMark));
    EXPECT_EQ(Lines(c)[1].text.substr(64 * 1024), "… [обрезано]");

    const std::string big = "Bob\r" + std::string(100 * 1024, 'b');
    for (int i = 0; i < 600; ++i)
        f.host.deliver(big);
    std::size_t bytes = 0;
    for (int i = 0; i < c.transcript.count(); ++i)
        bytes += c.transcript.at(i).Text.size();
    EXPECT_LE(bytes, std::size_t{32} << 20);
    EXPECT_GT(bytes, (std::size_t{32} << 20) - 70 * 1024);
    EXPECT_EQ(c.transcript.bytes(), bytes);
    EXPECT_LT(c.transcript.count(), 600);
    f.host.deliver("Bob\rnewest");
    EXPECT_EQ(Lines(c).back(), (LineView{"newest", "Bob", kKindOrdinary}));

    // A bound lower than one line keeps that line alone.
    c.transcript.setByteLimit(10);
    f.host.deliver("Bob\rmore than ten bytes");
    ASSERT_EQ(c.transcript.count(), 1);
    EXPECT_EQ(c.transcript.bytes(), std::string("more than ten bytes").size());
}

// Records of users who left stay while a kept line names them, and go once none does: a
// hub announcing arrivals and departures for ever cannot grow the chain.
TEST(DeskUserRecords, WhoLeftGoesOnceNoKeptLineNamesThem) {
    Live f;
    Conversation& c = f.c;
    std::string churn;
    for (int i = 0; i < 5000; ++i)
        churn += "\rID:guest" + std::to_string(i) + "\rCONNECT\rID:guest" + std::to_string(i) +
                 "\rDISCONNECT";
    f.host.deliver(churn);
    EXPECT_EQ(Chain(c), std::vector<std::string>{});
    EXPECT_EQ(c.userRecords(), 0);
    EXPECT_EQ(c.transcript.count(), 10000);

    c.transcript.setLimit(4);
    f.host.deliver("\rID:Amy\rONLINE\rID:Bob\rONLINE\rID:Cid\rONLINE");
    f.host.deliver("Bob\rfirst");
    f.host.deliver("Amy\rsecond");
    f.host.deliver("\rID:Bob\rDISCONNECT\rID:Amy\rDISCONNECT");
    // Bob and Amy speak from the transcript; Cid is listed.
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Amy", "Bob", "Cid"}));
    f.host.deliver("Cid\rthird");
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Amy", "Cid"}));
    f.host.deliver("Cid\rfourth");
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Cid"}));
    EXPECT_EQ(c.userRecords(), 1);
    // What is left still reads right; a new arrival takes a freed record.
    f.host.deliver("\rID:Dan\rCONNECT\rNICK_COLOR:9");
    f.host.deliver("Dan\rhello");
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Cid", "Dan"}));
    EXPECT_EQ(Lines(c).back(), (LineView{"hello", "Dan", kKindOrdinary}));
    EXPECT_EQ(Users(c), (std::vector<std::string>{"Cid/0", "Dan/9"}));
    // Nobody who left is found again: a line in a departed nick is dropped.
    f.host.deliver("Bob\rgone");
    EXPECT_EQ(Lines(c).back().text, "hello");
    // A rename of a listed user with a kept line keeps both.
    f.host.deliver("\rID:Dan\rNICK:Daniel\rID:Dan\rDISCONNECT");
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Cid", "Daniel"}));
    EXPECT_EQ(Lines(c)[2], (LineView{"hello", "Daniel", kKindOrdinary}));
}

// One who registers while our list request waits is announced first and listed by the
// answer too: listed once, with the colour the list gives.
TEST(DeskConversation, AnArrivalTheListNamesAgainIsListedOnce) {
    Live f;
    Conversation& c = f.c;
    f.host.deliver("\rID:Vera\rCONNECT\rNICK_COLOR:1");
    f.host.deliver("\rID:Vera\rONLINE\rNICK_COLOR:2\rID:\rONLINE\rID:\rONLINE\rID:Dima\rONLINE");
    ASSERT_EQ(c.directory.count(), 4);
    EXPECT_EQ(c.directory.at(0).Text, "");
    EXPECT_EQ(c.directory.at(1).Text, "");
    EXPECT_EQ(c.directory.at(2).Text, "Dima");
    EXPECT_EQ(c.directory.at(3).Text, "Vera");
    EXPECT_EQ(Chain(c), (std::vector<std::string>{"Vera", "", "", "Dima"}));
    EXPECT_EQ(c.FindUser("Vera")->Color, 2);
}
