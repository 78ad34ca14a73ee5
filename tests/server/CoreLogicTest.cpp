// The hub's connection handling against fakes: admission, nicks, registration, routing,
// private channels, departures and the flood guard.
#include "Framing.h"
#include "HubFakes.h"
#include "HubTexts.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace murmelo::hub {
namespace {

using fakes::CoreOnFakes;
using fakes::FakeConnection;
using protocol::Cp1251Literal;

// Copies the bytes as they are and converts nothing: the protocol constants passed in already hold
// what a connection is expected to receive. The copy is needed because std::string's constructor
// from a string_view is explicit, so a view cannot stand by itself inside the braces of an
// expected vector of strings.
std::string cp1251(std::string_view bytes) {
    return std::string(bytes);
}

const std::string kAccepting = texts::kLogAccepting.str();
const std::string kLeaving = texts::kLogDisconnecting.str();

// ---- Admission ------------------------------------------------------------------------

struct AdmissionCase {
    const char* name;
    // Switches the allow list on as a condition of entry. While it is false, an address missing
    // from a non-empty allow list still gets in; while it is true, an address on neither list is
    // turned away. The ban list counts in both states and wins over the allow list.
    bool rejectConn;
    std::vector<std::string> allowed, banned;
    bool admitted;
};

TEST(HubAdmission, AccessListsDecideBeforeAnyRecordExists) {
    const std::vector<AdmissionCase> cases = {
        {"no lists", false, {}, {}, true},
        {"banned", false, {}, {"10.0.0.7"}, false},
        {"allow list ignored while not restricted", false, {"10.9.9.9"}, {}, true},
        {"restricted, allowed", true, {"10.0.0.7"}, {}, true},
        {"restricted, on neither list", true, {"10.9.9.9"}, {}, false},
        {"restricted, on both lists", true, {"10.0.0.7"}, {"10.0.0.7"}, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        // A marker the hub would not write itself. A refused connection must leave it standing,
        // while an admitted one replaces it with the connecting state.
        hub.console.state = "before";
        hub.policy.rejectConn = tc.rejectConn;
        hub.policy.allowed = tc.allowed;
        hub.policy.banned = tc.banned;
        FakeConnection& c = hub.connect("10.0.0.7");
        if (tc.admitted) {
            EXPECT_TRUE(c.isOpen());
            // An ASSERT because the next lines dereference the record. It leaves the whole test
            // function, so the remaining rows do not run after a failure here.
            ASSERT_NE(hub.info(c), nullptr);
            EXPECT_EQ(hub.info(c)->User.Nick, "");
            EXPECT_EQ(hub.info(c)->User.Color, 0);
            EXPECT_FALSE(hub.info(c)->Channel.Active);
            EXPECT_EQ(hub.console.log, std::vector<std::string>{kAccepting + "10.0.0.7"});
            EXPECT_EQ(hub.console.state, texts::kStateConnecting.view());
            EXPECT_EQ(hub.console.clnNum, "1");
            EXPECT_TRUE(c.sent.empty());
        } else {
            EXPECT_FALSE(c.isOpen());
            EXPECT_EQ(hub.info(c), nullptr);
            // The refusal text is the single message sent, and it has to go out before the close.
            // No record is made for the connection, which is why the client count stays "0" below.
            EXPECT_EQ(c.sent, std::vector<std::string>{cp1251(protocol::kMsgBanned)});
            // Only the departure line, and the state field untouched.
            EXPECT_EQ(hub.console.log, std::vector<std::string>{kLeaving + "10.0.0.7"});
            EXPECT_EQ(hub.console.state, "before");
            EXPECT_EQ(hub.console.clnNum, "0");
        }
    }
}

TEST(HubAdmission, TheTwoHundredFiftySixthIsAdmittedThenRefusedAtTheLimit) {
    CoreOnFakes hub;
    // Zero switches each limit off. Both must go: 255 connections come from one address without
    // the clock being moved, so the per-address cap (32 by default) and the rate limit (100 a
    // second by default) would otherwise refuse most of them long before the overall limit is
    // reached.
    hub.core.setMaxPerAddress(0);
    hub.core.setMaxNewPerSecond(0);
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(hub.connect("10.0.1.1").isOpen());
    hub.console.log.clear();
    std::string clnNumWhenAdmitted;
    // Replaces the list's departure hook so the client count can be read at the moment the refused
    // connection ends, when it is still "256". The hook must pass the event on to the core;
    // otherwise the departure would not be handled and the count would not fall back to "255".
    hub.list.onDisconnect = [&](platform::Connection& c) {
        clnNumWhenAdmitted = hub.console.clnNum;
        hub.core.ServerClientDisconnect(c);
    };
    // A different address from the other 255, so the two expected log lines can belong to this
    // connection alone.
    FakeConnection& last = hub.connect("10.0.1.2");
    EXPECT_FALSE(last.isOpen());
    EXPECT_EQ(last.sent, std::vector<std::string>{cp1251(protocol::kMsgClientLimitExceed)});
    EXPECT_EQ(clnNumWhenAdmitted, "256");
    EXPECT_EQ(hub.console.clnNum, "255");
    EXPECT_EQ(hub.console.log,
              (std::vector<std::string>{kAccepting + "10.0.1.2", kLeaving + "10.0.1.2"}));
    EXPECT_EQ(hub.info(last), nullptr);

    // A place freed in the same event is free, although the ended one is still listed.
    hub.list.purge();
    // From here on the steps of a connect are made one by one, with no purge between the close and
    // the new arrival, so the closed entry is still in the list when the newcomer is judged. The
    // count goes from 255 to 254 and back to 255; counting list entries instead of live
    // connections would refuse the newcomer.
    hub.list.at(0).close();
    FakeConnection& next = hub.list.join("10.0.1.3");
    hub.core.ServerClientConnect(next);
    hub.core.ServerAccept(next);
    EXPECT_TRUE(next.isOpen());
    EXPECT_EQ(hub.console.clnNum, "255");
}

// ---- Nicks ----------------------------------------------------------------------------

constexpr Cp1251Literal kIvan = "Иван";
// The letter case is the exact reverse of kIvan, capital for small and small for capital, so the
// comparison has to fold in both directions to find them equal.
constexpr Cp1251Literal kIVAN = "иВАН";
// In code page 1251 the letters А to я pair up at a distance of 0x20, but Ё (0xA8) and ё (0xB8)
// lie 0x10 apart and outside that range. A fold that just adds 0x20 to the main block would miss
// this pair.
constexpr Cp1251Literal kYolka = "ёлка";
constexpr Cp1251Literal kYOLKA = "ЁЛКА";
// Another pair with its own distance: Ў is 0xA1 and ў is 0xA2 in code page 1251, neighbours
// instead of 0x20 apart. It checks that the fold knows the letters outside the Russian alphabet
// too.
constexpr Cp1251Literal kShortU = "ўжик";
constexpr Cp1251Literal kSHORTU = "ЎЖИК";
constexpr Cp1251Literal kPetr = "Пётр";

TEST(HubNicks, AcceptanceTable) {
    CoreOnFakes hub;
    // These five are the present nicks every row is compared with. " carol" is stored with its
    // leading space, which is what makes the three carol rows differ: the candidate is trimmed,
    // the stored nick is not.
    for (const std::string& nick :
         {std::string("bob"), std::string(" carol"), kIvan.str(), kYolka.str(), kShortU.str()})
        ASSERT_TRUE(hub.registered(nick).isOpen()) << nick;
    hub.connect(); // admitted, not registered: its empty nick blocks nothing

    // Each row asks about a candidate without registering it, so an accepted nick does not become
    // taken for the rows after it. The candidate with a NUL inside needs the explicit length 3,
    // because building a string from a plain literal would stop at the NUL and leave "a", a quite
    // acceptable nick.
    const struct {
        std::string candidate;
        bool accepted;
    } cases[] = {
        {"bob", false},
        {"Bob", false},
        {" bob", false},   // trimmed before the comparison
        {"bob\t", false},  // trailing control characters trimmed too
        {"carol", true},   // " carol" is compared untrimmed
        {" carol", false}, // but never twice the same text
        {" CAROL", false}, // in any letter case
        {"__SERVER__", false},
        {"__server__", false},
        {" __SERVER__", true}, // the pseudo-sender test comes before the trim
        {"__SERVER__ ", true},
        {"a\tb", false},   // a control character inside
        {"\tdave", false}, // or at an end, where the eye does not see it
        {"a:b", false},
        {std::string("a\0b", 3), false},
        {"", false},
        {"   ", false},
        {"\x01\x1f", false},
        {kIVAN.str(), false},   // Cyrillic letter case by the code page
        {kYOLKA.str(), false},  // Ё/ё
        {kSHORTU.str(), false}, // the other Cyrillic letters of the page
        {kPetr.str(), true},
        {"eve", true},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(hub.core.IsNickAcceptable(tc.candidate), tc.accepted)
            << "candidate \"" << tc.candidate << "\"";
}

// The lookup folds no letter case and trims nothing, unlike the comparison in IsNickAcceptable:
// "Bob" is refused as a new nick while bob is present, yet finds nobody here.
TEST(HubNicks, FindConnectionByNickIsExact) {
    CoreOnFakes hub;
    hub.connect();
    FakeConnection& bob = hub.registered("bob");
    FakeConnection& spaced = hub.registered(" ann");
    EXPECT_EQ(hub.core.FindConnectionByNick("bob"), &bob);
    EXPECT_EQ(hub.core.FindConnectionByNick("Bob"), nullptr);
    EXPECT_EQ(hub.core.FindConnectionByNick("ann"), nullptr);
    EXPECT_EQ(hub.core.FindConnectionByNick(" ann"), &spaced);
    // An unregistered connection has the empty nick in its record, so looking up "" finds one
    // instead of returning null. A caller that takes a nick from a message must not read a
    // non-null result for an empty one as a registered partner.
    EXPECT_EQ(hub.core.FindConnectionByNick(""), &hub.list.at(0)) << "the unregistered one";
}

// ---- Registration ---------------------------------------------------------------------

TEST(HubRegistration, FirstBatchWithoutAcceptableNickIsRefused) {
    // A batch that starts with a CR is a list of fields; anything else is bare text. The first
    // batch has to bring an acceptable nick whatever else it holds, so a colour or an ID without
    // one does not help. The last entry gives its length, 9, so that the NUL and the "b" behind it
    // are part of the batch.
    const std::vector<std::string> batches = {
        "hello",    // a bare text is not relayed
        "",         // nothing at all
        "\r\r\r\r", // only CRs
        "\rNICK:",  // empty nick
        "\rNICK:__server__",
        "\rNICK:al\tice",
        "\r:x\rNICK:zed", // the empty key ends the batch
        "\rNICK_COLOR:5\rID:zed",
        std::string("\rNICK:a\0b", 9),
    };
    for (const auto& batch : batches) {
        SCOPED_TRACE(batch);
        CoreOnFakes hub;
        // Alice is the witness. The refused connection never had a nick, so she must hear neither
        // an arrival nor a departure, and the nick box must still list her alone.
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& c = hub.connect();
        hub.read(c, batch);
        EXPECT_FALSE(c.isOpen());
        // Exactly one message, the refusal, however many fields the batch had. It is sent before
        // the connection is closed.
        EXPECT_EQ(c.sent, std::vector<std::string>{cp1251(protocol::kMsgNickVoid)});
        EXPECT_TRUE(alice.sent.empty()) << alice.received();
        EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"alice"});
        EXPECT_EQ(hub.info(c), nullptr);
    }
}

// The answers to a first batch wait for its nick: a refused one gets its refusal only.
TEST(HubRegistration, ARefusedRegistrationGetsNoAnswers) {
    // Three ways to fail: no nick at all, a nick that differs from alice's in letter case only,
    // and a nick with a control character. Requests stand before and after the bad nick, so an
    // answer given as soon as its field is read would show up ahead of the refusal.
    for (const std::string batch :
         {"\rGET_USER_LIST\rGET_SERVER_INFO\rGET_USER_LIST",
          "\rGET_USER_LIST\rNICK:ALICE\rGET_SERVER_INFO", "\rGET_SERVER_INFO\rNICK:al\tice"}) {
        SCOPED_TRACE(batch);
        CoreOnFakes hub;
        // The colour 255 would appear in her user list entry, so an answer that slipped out could
        // be recognised at once in the failure output.
        FakeConnection& alice = hub.registered("alice", 255);
        FakeConnection& c = hub.connect();
        hub.read(c, batch);
        EXPECT_EQ(c.sent, std::vector<std::string>{cp1251(protocol::kMsgNickVoid)});
        EXPECT_FALSE(c.isOpen());
        EXPECT_TRUE(alice.sent.empty());
    }
}

TEST(HubRegistration, HeldAnswersThatEndTheNewcomerAnnounceNoArrival) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& c = hub.connect();
    // From here on a send to this connection fails and ends it. The nick is taken first, then the
    // first held answer is sent and fails, and the departure runs inside that send. The code after
    // it has to notice that the connection is gone before it announces an arrival.
    c.failSends = true;
    hub.read(c, "\rNICK:bob\rGET_USER_LIST\rGET_SERVER_INFO");
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(hub.info(c), nullptr);
    // Its nick was taken when the answer failed, so its departure is announced; its
    // arrival never was.
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:bob\rDISCONNECT"});
    EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"alice"});
}

TEST(HubRegistration, HandshakeInOneBatchAnswersFirstThenAnnounces) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice", 255, "10.0.0.1");
    // Admitted but not registered. It stands in the user list with an empty nick and colour 0, and
    // it also shows that an arrival is held back from a connection whose first batch has not been
    // read.
    FakeConnection& pending = hub.connect("10.0.0.2");
    // Colours travel as signed decimal numbers, so a negative value has to come out in the list
    // exactly as it went in.
    FakeConnection& bob = hub.registered("bob", -16777201, "10.0.0.3");
    // The list's wire record keeps the sends to all connections in one sequence. Each connection's
    // own sent vector could not show that carol's answers go out before alice and bob hear of her.
    hub.list.wire.clear();
    alice.sent.clear();

    FakeConnection& carol = hub.connect("10.0.0.4");
    hub.read(carol, "\rNICK:carol\rNICK_COLOR:32768\rGET_USER_LIST\rGET_SERVER_INFO");

    std::vector<std::pair<int, std::string>> wire;
    for (const auto& s : hub.list.wire)
        wire.emplace_back(s.id, s.bytes);
    // The colour is already the one from the batch, 32768, because the arrival is announced after
    // the whole batch has been read and not at the NICK field.
    const std::string connect = "\rID:carol\rCONNECT\rNICK_COLOR:32768";
    // The list entries follow the order in which the connections were made and leave out the
    // requester. Then comes the server information, and last the announcements to the registered
    // others.
    EXPECT_EQ(wire, (std::vector<std::pair<int, std::string>>{
                        {carol.id, "\rID:alice\rONLINE\rNICK_COLOR:255"},
                        {carol.id, "\rID:\rONLINE\rNICK_COLOR:0"},
                        {carol.id, "\rID:bob\rONLINE\rNICK_COLOR:-16777201"},
                        {carol.id, cp1251(protocol::kMsgServerInfo)},
                        {alice.id, connect},
                        {bob.id, connect},
                    }));
    // Nothing reaches a connection before its first batch has been read: it is held.
    EXPECT_TRUE(pending.sent.empty());
    EXPECT_EQ(hub.console.nickTexts(), (std::vector<std::string>{"alice", "bob", "carol"}));
    // Index 2 is carol's entry, the third in the box: a new arrival becomes the selected one. The
    // entry refers to its connection through a weak pointer, so lock() gives null once the
    // connection object is gone.
    EXPECT_EQ(hub.console.selected, 2);
    EXPECT_EQ(hub.console.nicks.back().connection.lock().get(), &carol);
    EXPECT_EQ(hub.console.ipCln, "10.0.0.4");
}

TEST(HubRegistration, NickThenByeLeavesWithoutArrival) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& c = hub.connect("10.0.0.9");
    // The BYE ends the batch, so the request behind it is not answered. The nick was accepted
    // before that, which is enough for alice to be told of a departure although no arrival reached
    // her.
    hub.read(c, "\rNICK:bob\rBYE\rGET_SERVER_INFO");
    EXPECT_FALSE(c.isOpen());
    EXPECT_TRUE(c.sent.empty());
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:bob\rDISCONNECT"});
    EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"alice"});
    EXPECT_EQ(hub.console.log.back(), kLeaving + "10.0.0.9");
}

TEST(HubRegistration, SecondNickOfTheBatchMeetsTheFirst) {
    CoreOnFakes hub;
    FakeConnection& c = hub.connect();
    // By the time the second field is read, this very connection already holds "bob", and "Bob"
    // equals it apart from letter case. The second nick is refused, but the connection stays
    // because its batch has brought an acceptable nick.
    hub.read(c, "\rNICK:bob\rNICK:Bob");
    ASSERT_TRUE(c.isOpen());
    EXPECT_EQ(hub.info(c)->User.Nick, "bob");
}

TEST(HubRegistration, LaterCommandsChangeQuietly) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice", 1);
    FakeConnection& bob = hub.registered("bob", 2);
    alice.sent.clear();
    // A taken nick, an unknown key and an ID are all passed over without an answer, and a bad
    // field does not undo the good one before it: the colour is 77 after this read.
    hub.read(bob, "\rNICK_COLOR:77\rNICK:alice\rUNKNOWN:1\rID:x");
    // A colour that is not a number is stored as 0; it does not leave the 77 from the read before
    // in place.
    hub.read(bob, "\rNICK_COLOR:abc");
    EXPECT_TRUE(bob.sent.empty()) << "nothing confirms or refuses a command";
    EXPECT_TRUE(alice.sent.empty()) << "nor announces it";
    EXPECT_EQ(hub.info(bob)->User.Nick, "bob");
    EXPECT_EQ(hub.info(bob)->User.Color, 0);
    hub.read(bob, "\rNICK_COLOR:77");
    hub.read(alice, "\rGET_USER_LIST");
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:bob\rONLINE\rNICK_COLOR:77"});
}

// ---- Relay ----------------------------------------------------------------------------

TEST(HubRelay, PublicLineGoesToEveryoneElseWithoutItsCarriageReturns) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& bob = hub.registered("bob");
    FakeConnection& pending = hub.connect();
    alice.sent.clear();
    // The first byte decides the kind. This read does not start with a CR, so all of it is one
    // line of text, and each CR inside becomes a space: "hello\rID:x\rBYE" reaches bob as "hello
    // ID:x BYE", and alice is not disconnected by the BYE.
    hub.read(alice, "hello\rID:x\rBYE");
    EXPECT_TRUE(alice.sent.empty());
    // Read after a field batch in one read, a CR would start a field: a forged line or a "BYE".
    EXPECT_EQ(bob.sent, std::vector<std::string>{"alice\rhello ID:x BYE"});
    EXPECT_TRUE(pending.sent.empty()) << "held until its first batch";
    hub.read(alice, "\r"); // a lone CR is a field batch, not a line
    hub.read(alice, "x\r");
    EXPECT_EQ(bob.sent.back(), "alice\rx ");

    // A line is cut to 255 bytes of text; the nick and the CR in front of it are not part of that
    // number.
    const std::string big(300, 'x');
    hub.read(alice, big);
    EXPECT_EQ(bob.sent.back(), "alice\r" + std::string(255, 'x'));
}

TEST(HubRelay, PrivateTextLosesItsCarriageReturnsAndIsCut) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& bob = hub.registered("bob");
    FakeConnection& carol = hub.registered("carol");
    hub.read(alice, "\rPRIVATE:bob");
    bob.sent.clear();
    // The first byte is again no CR, so the words that look like commands are text. Alice stays in
    // her channel with bob, carol gets nothing, and no field reaches bob but the two the hub
    // writes itself.
    hub.read(alice, "hi\rID:carol\rPRIVATE:lie\rBYE\r");
    EXPECT_EQ(bob.sent,
              std::vector<std::string>{"\rID:alice\rPRIVATE:hi ID:carol PRIVATE:lie BYE "});
    EXPECT_TRUE(carol.sent.empty());
    EXPECT_TRUE(bob.isOpen());

    // The "z" marks the byte at index 254, the 255th and last one to be kept. Finding it at the
    // end of the message shows that the cut falls neither one byte earlier nor one later.
    std::string big(300, 'y');
    big[254] = 'z';
    hub.read(alice, big);
    EXPECT_EQ(bob.sent.back(), "\rID:alice\rPRIVATE:" + std::string(254, 'y') + "z");
}

// Where alice's next line goes after her commands and what happens to bob.
enum class BobDoes { Nothing, Leaves, RenamesThenLeaves };

struct ChannelCase {
    const char* name;
    // Each entry is a read of its own from alice, made before bob does anything. Commands that
    // belong in one batch are written into one string.
    std::vector<std::string> commands;
    BobDoes bob;
    // "public", the partner's nick, or "dropped": refused to the sender, given to no one.
    const char* lineGoesTo;
    // True if alice is told, when bob ends, that her private partner is gone. A channel she had
    // already closed with PUBLIC gives false although it once named him.
    bool declined; // when bob ends
    // The default lets a row leave the field out. These commands are read after bob's end and
    // before the line whose destination is checked.
    std::vector<std::string> afterwards = {};
};

TEST(HubChannel, StateTable) {
    // The rows walk through three states: closed, where a line is public; open towards a partner;
    // and active towards no one, where a line is dropped and refused. A PRIVATE for an unknown
    // nick or the partner's departure leads to the third, which holds until PUBLIC closes it or a
    // PRIVATE finds a connection. It must not fall back to public, or a private line would be
    // shown to everyone.
    const std::vector<ChannelCase> cases = {
        {"closed, PRIVATE connected", {"\rPRIVATE:bob"}, BobDoes::Nothing, "bob", false},
        {"open, PRIVATE another",
         {"\rPRIVATE:bob", "\rPRIVATE:carol"},
         BobDoes::Nothing,
         "carol",
         false},
        {"open, PRIVATE unknown",
         {"\rPRIVATE:bob", "\rPRIVATE:nobody"},
         BobDoes::Nothing,
         "dropped",
         false},
        {"open, PRIVATE unknown, then PUBLIC",
         {"\rPRIVATE:bob", "\rPRIVATE:nobody", "\rPUBLIC"},
         BobDoes::Nothing,
         "public",
         false},
        // The partner a desk chose may have left before its "PRIVATE" arrived.
        {"closed, PRIVATE unknown", {"\rPRIVATE:nobody"}, BobDoes::Nothing, "dropped", false},
        {"nick compared exactly", {"\rPRIVATE:Bob"}, BobDoes::Nothing, "dropped", false},
        {"closed, PRIVATE unknown, then PUBLIC",
         {"\rPRIVATE:nobody", "\rPUBLIC"},
         BobDoes::Nothing,
         "public",
         false},
        {"closed, PRIVATE unknown, then PRIVATE connected",
         {"\rPRIVATE:nobody", "\rPRIVATE:bob"},
         BobDoes::Nothing,
         "bob",
         false},
        {"PUBLIC", {"\rPRIVATE:bob", "\rPUBLIC"}, BobDoes::Nothing, "public", false},
        {"both in one batch",
         {"\rPRIVATE:bob\rPUBLIC\rPRIVATE:carol"},
         BobDoes::Nothing,
         "carol",
         false},
        {"own nick", {"\rPRIVATE:alice"}, BobDoes::Nothing, "alice", false},
        // A line sent before the refusal arrived is not made public.
        {"partner leaves", {"\rPRIVATE:bob"}, BobDoes::Leaves, "dropped", true},
        {"partner leaves, then PUBLIC",
         {"\rPRIVATE:bob"},
         BobDoes::Leaves,
         "public",
         true,
         {"\rPUBLIC"}},
        {"partner leaves, then PRIVATE another",
         {"\rPRIVATE:bob"},
         BobDoes::Leaves,
         "carol",
         true,
         {"\rPRIVATE:carol"}},
        {"partner leaves under another nick",
         {"\rPRIVATE:bob"},
         BobDoes::RenamesThenLeaves,
         "dropped",
         true},
        {"closed channel named the leaver",
         {"\rPRIVATE:bob", "\rPUBLIC"},
         BobDoes::Leaves,
         "public",
         false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        FakeConnection& carol = hub.registered("carol");
        for (const auto& command : tc.commands)
            hub.read(alice, command);
        if (tc.bob == BobDoes::RenamesThenLeaves)
            hub.read(bob, "\rNICK:robert");
        // Cleared after the commands and the rename, so whatever alice holds at the check below
        // came from bob's end and not from an earlier refusal of an unknown nick.
        alice.sent.clear();
        if (tc.bob != BobDoes::Nothing)
            hub.peerClose(bob);
        // The decline comes after the departure message, so it is the last one. The test for an
        // empty vector comes first because back() on an empty one is undefined, and alice has
        // nothing here when bob does nothing.
        const bool declined =
            !alice.sent.empty() && alice.sent.back() == protocol::kMsgPrivateDeclined;
        EXPECT_EQ(declined, tc.declined);
        for (const auto& command : tc.afterwards)
            hub.read(alice, command);
        for (FakeConnection* c : {&alice, &bob, &carol})
            c->sent.clear();
        hub.read(alice, "hi");

        // The two forms a receiver may see. A private line is a field batch with the sender and
        // the text as fields; a public line is the nick, a CR and the text.
        const std::string priv = "\rID:alice\rPRIVATE:hi";
        const std::string pub = "alice\rhi";
        const std::string to = tc.lineGoesTo;
        // The sender gets no copy of her own line in public or to another partner. She receives it
        // when the channel names herself, and she receives the decline when the line is dropped.
        EXPECT_EQ(alice.received(), to == "alice"     ? priv
                                    : to == "dropped" ? cp1251(protocol::kMsgPrivateDeclined)
                                                      : "");
        // Bob may have ended by now, and a public line no longer goes to him then; carol, below,
        // is present in every row.
        EXPECT_EQ(bob.received(), to == "bob" ? priv : (to == "public" && bob.isOpen() ? pub : ""));
        EXPECT_EQ(carol.received(), to == "carol" ? priv : (to == "public" ? pub : ""));
    }
}

TEST(HubChannel, DepartureDeclinesEveryOpenChannelNamingTheLeaver) {
    CoreOnFakes hub;
    FakeConnection& bob = hub.registered("bob");
    FakeConnection& ann = hub.registered("ann");
    FakeConnection& cid = hub.registered("cid");
    FakeConnection& dan = hub.registered("dan");
    FakeConnection& eve = hub.registered("eve");
    hub.read(ann, "\rPRIVATE:bob");
    hub.read(cid, "\rPRIVATE:bob");
    // Dan's channel named bob but was closed again in the same batch, so bob's departure must not
    // decline anything for him.
    hub.read(dan, "\rPRIVATE:bob\rPUBLIC");
    hub.read(eve, "\rPRIVATE:bob\rPRIVATE:nobody"); // active, but towards no one
    for (FakeConnection* c : {&ann, &cid, &dan, &eve})
        c->sent.clear();
    hub.peerClose(bob);
    const std::string bye = "\rID:bob\rDISCONNECT";
    const std::string declined = cp1251(protocol::kMsgPrivateDeclined);
    // The departure comes first and the decline second, to each partner in turn. Two people can
    // have a channel with the same partner, so the search must not stop at the first one found.
    EXPECT_EQ(ann.sent, (std::vector<std::string>{bye, declined}));
    EXPECT_EQ(cid.sent, (std::vector<std::string>{bye, declined}));
    EXPECT_EQ(dan.sent, std::vector<std::string>{bye});
    EXPECT_EQ(eve.sent, std::vector<std::string>{bye}) << "its TargetNick no longer names bob";
    EXPECT_TRUE(hub.info(eve)->Channel.Active);
    // Ann's line sent before the refusal reached her goes to no one.
    cid.sent.clear();
    // Her channel is still active although nobody is behind it. The line is answered with another
    // decline, and cid stands for the others, who must not see it.
    hub.read(ann, "in flight");
    EXPECT_EQ(ann.sent.back(), declined);
    EXPECT_TRUE(cid.sent.empty());
}

// ---- Departure ------------------------------------------------------------------------

TEST(HubDeparture, NickBoxEntryGoesByConnection) {
    CoreOnFakes hub;
    FakeConnection& first = hub.registered("alice");
    hub.read(first, "\rNICK:ally"); // the box follows the rename
    // The name "alice" is free again after the rename, so the second connection can take a nick
    // that the first entry of the box used to show. When it leaves, the entry is found by its
    // connection; the first one must survive as "ally".
    FakeConnection& second = hub.registered("alice");
    hub.registered("zed");
    ASSERT_EQ(hub.console.nickTexts(), (std::vector<std::string>{"ally", "alice", "zed"}));
    hub.peerClose(second);
    // The size is asserted before the entry is indexed, since reading past the end would be
    // undefined.
    ASSERT_EQ(hub.console.nicks.size(), 2u);
    EXPECT_EQ(hub.console.nicks[0].connection.lock().get(), &first);
    EXPECT_EQ(hub.console.selected, 0);
    EXPECT_EQ(hub.console.clnNum, "2");
}

TEST(HubDeparture, UnregisteredLeaverOnlyLogsAndReselects) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    // Taken away by hand so that a new selection is visible. The number of calls is read after the
    // connect below, so just the one made by the departure is counted.
    hub.console.selected = -1;
    FakeConnection& c = hub.connect("10.0.0.5");
    const int selects = hub.console.selectFirstCalls;
    hub.peerClose(c);
    EXPECT_TRUE(alice.sent.empty());
    EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"alice"});
    EXPECT_EQ(hub.console.selectFirstCalls, selects + 1);
    EXPECT_EQ(hub.console.selected, 0);
    EXPECT_EQ(hub.console.log.back(), kLeaving + "10.0.0.5");
    EXPECT_EQ(hub.console.clnNum, "1");
    EXPECT_EQ(hub.info(c), nullptr);
}

TEST(HubDeparture, EndsInsideARelayAreHandledWhereTheyHappen) {
    // Bob's connection fails while the line is relayed to him; his departure reaches carol
    // before the line does, and the line still reaches her whole.
    {
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        FakeConnection& carol = hub.registered("carol");
        alice.sent.clear();
        carol.sent.clear();
        // Bob lies between alice and carol in the list, so his end changes the list of live
        // connections in the middle of the relay. The walk must still find carol afterwards and
        // hand her the line.
        bob.failSends = true;
        hub.read(alice, "hi there");
        EXPECT_FALSE(bob.isOpen());
        EXPECT_EQ(hub.info(bob), nullptr);
        EXPECT_EQ(carol.sent,
                  (std::vector<std::string>{"\rID:bob\rDISCONNECT", "alice\rhi there"}));
        EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:bob\rDISCONNECT"});
    }
    // The private partner fails, and the declining message to the sender fails too: both
    // end inside the relay and the sender's record is gone when the read returns.
    {
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        FakeConnection& carol = hub.registered("carol");
        hub.read(alice, "\rPRIVATE:bob");
        carol.sent.clear();
        bob.failSends = true;
        alice.failSends = true;
        hub.read(alice, "secret");
        EXPECT_FALSE(alice.isOpen());
        EXPECT_FALSE(bob.isOpen());
        // Bob's departure reaches alice first, which ends her, and hers goes out at once.
        EXPECT_EQ(carol.sent,
                  (std::vector<std::string>{"\rID:alice\rDISCONNECT", "\rID:bob\rDISCONNECT"}));
        EXPECT_TRUE(hub.console.nickTexts() == std::vector<std::string>{"carol"});
    }
    // A registration whose arrival announcement ends the newcomer.
    {
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        alice.sent.clear();
        FakeConnection& carol = hub.connect();
        bob.failSends = true;
        carol.failSends = true;
        // Alice gets the arrival; bob's send then fails, and his departure is told to alice and
        // next to carol. That send fails too and ends carol while her own arrival is still being
        // announced, so alice hears of carol's departure last.
        hub.read(carol, "\rNICK:carol");
        EXPECT_FALSE(carol.isOpen());
        EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"alice"});
        EXPECT_EQ(alice.sent,
                  (std::vector<std::string>{"\rID:carol\rCONNECT\rNICK_COLOR:0",
                                            "\rID:bob\rDISCONNECT", "\rID:carol\rDISCONNECT"}));
    }
    // The requester of the user list fails halfway through its answer.
    {
        CoreOnFakes hub;
        hub.registered("alice");
        hub.registered("bob");
        FakeConnection& carol = hub.registered("carol");
        carol.failSends = true;
        // The first list entry already fails, and carol's record is gone while two more fields of
        // her batch are waiting. Code that works through a batch cannot go on using a record it
        // looked up before a send.
        hub.read(carol, "\rGET_USER_LIST\rPRIVATE:bob\rGET_SERVER_INFO");
        EXPECT_FALSE(carol.isOpen());
        EXPECT_EQ(hub.info(carol), nullptr);
    }
}

// A send that ends a connection runs its departure at once, in the middle of a walk that
// tells the others about that very connection: the walk stops there, or those after it
// would hear of the connection after its departure (a line from someone gone, or a nick
// that stays listed for good).
TEST(HubDeparture, NothingOfAConnectionFollowsItsDeparture) {
    struct Case {
        const char* name;
        std::string batch;
        // True if the batch is alice's first, so she is merely connected beforehand; false if she
        // is already registered when it is read.
        bool newcomer; // the batch is a registration's
        // Everything dave receives, in order. He is the last of the three in the list, so he is
        // the one who would hear something after a departure if a walk did not stop.
        std::vector<std::string> toDave;
    };
    const std::vector<Case> cases = {
        // Bob fails as the line reaches him, and his departure to alice ends her.
        {"a public line", "hi", false, {"\rID:alice\rDISCONNECT", "\rID:bob\rDISCONNECT"}},
        // Bob fails as the rename reaches him; alice's departure goes out under her new
        // nick, and dave, whom the rename did not reach, knows her by the old one.
        {"a rename",
         "\rNICK:ally",
         false,
         {"\rID:ally\rDISCONNECT", "\rID:bob\rDISCONNECT", "\rID:alice\rDISCONNECT"}},
        // What was held for alice ends her before her arrival goes out; her departure ends
        // bob, who goes first.
        {"an arrival", "\rNICK:alice", true, {"\rID:bob\rDISCONNECT", "\rID:alice\rDISCONNECT"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        // Alice joins first in both forms, which puts her ahead of bob and dave in each walk. As a
        // newcomer she has their arrivals held for her, and sending those is what ends her.
        FakeConnection& alice = tc.newcomer ? hub.connect() : hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        FakeConnection& dave = hub.registered("dave");
        dave.sent.clear();
        // Both failures are set after the registrations, which need working sends, and before the
        // read that starts the chain.
        bob.failSends = true;
        alice.failSends = true;
        hub.read(alice, tc.batch);
        EXPECT_FALSE(alice.isOpen());
        EXPECT_FALSE(bob.isOpen());
        EXPECT_EQ(dave.sent, tc.toDave);
        EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"dave"});
    }
}

// ---- Flood guard ----------------------------------------------------------------------

struct FloodHub : CoreOnFakes {
    FloodHub() {
        alice = &registered("alice", 0, "10.0.0.7");
        bob = &registered("bob", 0, "10.0.0.8");
        bob->sent.clear();
        console.log.clear();
    }
    // One batch from alice at `atMs` after the first; true while she is still connected.
    bool sendAt(std::int64_t atMs, std::string_view batch = "x") {
        clock.now = kStart + atMs;
        read(*alice, batch);
        return alice->isOpen();
    }
    // The time of a batch sent at 0. It lets a test compare the stored window start with a known
    // clock value instead of a bare zero.
    static constexpr std::int64_t kStart = 5'000'000;
    FakeConnection* alice;
    FakeConnection* bob;
};

TEST(HubFlood, WindowCases) {
    // Ten batches within 4320 ms ban the sender, the bound included. If the tenth comes later, it
    // closes its window and the next batch opens a new one. In the row with the pause the tenth is
    // at 9000, so the eleventh at 9001 opens the window and the twentieth at 9010 trips it; had
    // the tenth opened it, the ban would come one batch earlier, at 9009.
    const struct {
        const char* name;
        std::vector<std::int64_t> times; // of the batches after the registration
        int bannedAt;                    // 1-based, 0 for never
    } cases[] = {
        {"ten at once", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10},
        {"tenth exactly at the bound", {0, 1, 2, 3, 4, 5, 6, 7, 8, 4320}, 10},
        {"tenth just past the bound", {0, 1, 2, 3, 4, 5, 6, 7, 8, 4321}, 0},
        {"nine, a pause, then a fresh window",
         {0,    1,    2,    3,    4,    5,    6,    7,    8,    9000,
          9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009, 9010},
         20},
        // After a window that passed, the 20th is measured from the 11th, not the 10th
        // (which would let it through) nor the 12th (which would ban the second stream).
        {"steady stream, 20th at the bound from the 11th",
         {0,     500,   1000,  1500,  2000,  2500,  3000,  3500,  4000,  5000,
          10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008, 14320},
         20},
        {"steady stream, 20th past the bound from the 11th",
         {0,     500,   1000,  1500,  2000,  2500,  3000,  3500,  4000,  5000,
          10000, 14300, 14301, 14302, 14303, 14304, 14305, 14306, 14307, 14321},
         0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FloodHub hub;
        int bannedAt = 0;
        // Stops at the ban, since nothing may be read from a closed connection. The row of eleven
        // zeros therefore sends ten batches; the index 9 plus 1 gives bannedAt 10.
        for (std::size_t i = 0; i < tc.times.size() && bannedAt == 0; ++i)
            if (!hub.sendAt(tc.times[i]))
                bannedAt = static_cast<int>(i) + 1;
        EXPECT_EQ(bannedAt, tc.bannedAt);
        EXPECT_EQ(hub.policy.banned.size(), tc.bannedAt ? 1u : 0u);
    }
}

TEST(HubFlood, BanLogsBansClosesAndDropsTheBatch) {
    FloodHub hub;
    // Nine batches at 0 to 800 ms, each relayed to bob. The tenth, at 1000 ms, is well within the
    // window, and it is a request, so an answer would betray that it was dispatched.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(hub.sendAt(i * 100)) << "the registration is not counted";
    EXPECT_EQ(hub.bob->sent.size(), 9u);
    hub.bob->sent.clear();
    hub.alice->sent.clear();
    EXPECT_FALSE(hub.sendAt(1000, "\rGET_SERVER_INFO"));
    EXPECT_TRUE(hub.alice->sent.empty()) << "the tripping batch is not dispatched";
    EXPECT_EQ(hub.bob->sent, std::vector<std::string>{"\rID:alice\rDISCONNECT"});
    EXPECT_EQ(hub.policy.banned, std::vector<std::string>{"10.0.0.7"});
    const std::string flood = texts::kLogFlooder.str() + "10.0.0.7" + texts::kLogNickOpen.str() +
                              "alice" + texts::kLogNickClose.str();
    // The expected line in full. The one above is put together from the same pieces the hub uses
    // and would match even if a piece were wrong; this comparison pins the wording.
    constexpr Cp1251Literal kExpected = "Дефлудер: клиент с IP 10.0.0.7(Nick: \"alice\")";
    EXPECT_EQ(flood, kExpected.view());
    EXPECT_EQ(hub.console.log, (std::vector<std::string>{flood, kLeaving + "10.0.0.7"}));
    EXPECT_EQ(hub.console.nickTexts(), std::vector<std::string>{"bob"});

    // A second client from the banned address stays; the list keeps one entry.
    FloodHub again;
    // The twin must connect before the address is put on the ban list, as admission would refuse
    // it afterwards. A ban bears on later connections and on the flooder; another connection
    // already open from the address is left alone.
    FakeConnection& twin = again.registered("twin", 0, "10.0.0.7");
    again.policy.banned = {"10.0.0.7"};
    for (int i = 0; i < 10; ++i)
        again.sendAt(i);
    EXPECT_FALSE(again.alice->isOpen());
    EXPECT_TRUE(twin.isOpen());
    EXPECT_EQ(again.policy.banned, std::vector<std::string>{"10.0.0.7"});
}

TEST(HubFlood, SwitchedOffNothingIsCountedAndCountingResumes) {
    FloodHub hub;
    for (int i = 0; i < 5; ++i)
        hub.sendAt(i);
    // A copy and not a pointer, because the values have to be compared with the record after a
    // hundred more batches.
    const TClientInfo before = *hub.info(*hub.alice);
    EXPECT_EQ(before.FloodCount, 5);
    EXPECT_EQ(before.FloodStart, FloodHub::kStart);
    hub.policy.antiFlood = false;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(hub.sendAt(10 + i));
    EXPECT_EQ(hub.info(*hub.alice)->FloodCount, before.FloodCount);
    EXPECT_EQ(hub.info(*hub.alice)->FloodStart, before.FloodStart);
    // All lines are still relayed while the guard is off: 5 before the switch and 100 after it
    // make 105.
    EXPECT_EQ(hub.bob->sent.size(), 105u);
    hub.policy.antiFlood = true;
    // The count resumes at 5, so these four bring it to 9. The batch at 300 ms is the tenth of a
    // window that began at 0, and it trips the guard.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(hub.sendAt(200 + i));
    EXPECT_FALSE(hub.sendAt(300)) << "the kept count and window start go on";
}

// ---- Private channels follow the partner's connection ---------------------------------

TEST(HubChannel, ThePartnerIsAConnectionNotANick) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& bob = hub.registered("bob");
    hub.read(alice, "\rPRIVATE:bob");
    hub.read(bob, "\rNICK:robert");
    // The stored target nick is brought up to date by the partner's rename. Without that, "bob"
    // would stay in the channel and could be mistaken for whoever takes the name next.
    EXPECT_EQ(hub.info(alice)->Channel.TargetNick, "robert");
    // Someone else takes the freed nick: alice's lines still go to her partner alone.
    FakeConnection& impostor = hub.registered("bob");
    for (FakeConnection* c : {&alice, &bob, &impostor})
        c->sent.clear();
    hub.read(alice, "secret");
    EXPECT_EQ(bob.sent, std::vector<std::string>{"\rID:alice\rPRIVATE:secret"});
    EXPECT_TRUE(impostor.sent.empty());

    // The impostor's departure is nothing to alice; her partner's is, under any nick.
    hub.peerClose(impostor);
    // The impostor carries the very nick alice once asked for, yet his end brings her a plain
    // departure and no decline, because her channel is tied to the other connection.
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:bob\rDISCONNECT"});
    alice.sent.clear();
    hub.peerClose(bob);
    EXPECT_EQ(alice.sent, (std::vector<std::string>{"\rID:robert\rDISCONNECT",
                                                    cp1251(protocol::kMsgPrivateDeclined)}));

    // A newcomer under the partner's last nick is not the partner either.
    FakeConnection& again = hub.registered("robert");
    alice.sent.clear();
    // The channel stays active towards no one after the partner's end. Matching by nick would now
    // deliver a private line to a stranger who happens to be called "robert".
    hub.read(alice, "hunter2");
    EXPECT_EQ(alice.sent, std::vector<std::string>{cp1251(protocol::kMsgPrivateDeclined)});
    EXPECT_TRUE(again.sent.empty());
}

// ---- Renames --------------------------------------------------------------------------

TEST(HubRename, IsAnnouncedToEveryoneElse) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& bob = hub.registered("bob", 5);
    FakeConnection& pending = hub.connect();
    FakeConnection& carol = hub.registered("carol");
    for (FakeConnection* c : {&alice, &bob, &pending, &carol})
        c->sent.clear();

    hub.read(bob, "\rNICK:robert");
    // ID holds the nick the others know and NICK the one that replaces it. The old nick must go in
    // the message, or a receiver could not tell which entry of its list to change.
    const std::vector<std::string> renames = {"\rID:bob\rNICK:robert"};
    EXPECT_EQ(alice.sent, renames);
    EXPECT_EQ(carol.sent, renames);
    EXPECT_TRUE(bob.sent.empty()) << "nothing confirms a command";
    EXPECT_TRUE(pending.sent.empty()) << "held until its first batch is read";
    // The entry is changed in place: robert keeps bob's position between alice and carol.
    EXPECT_EQ(hub.console.nickTexts(), (std::vector<std::string>{"alice", "robert", "carol"}));
    EXPECT_EQ(hub.core.FindConnectionByNick("robert"), &bob);

    // The old nick is free, and the departure goes under the new one.
    FakeConnection& other = hub.registered("bob");
    EXPECT_TRUE(other.isOpen());
    alice.sent.clear();
    hub.peerClose(bob);
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:robert\rDISCONNECT"});
}

// A desk reads arrivals before its own nick is accepted: a rename it missed would leave
// the old nick in its list.
TEST(HubRename, ReachesAConnectionThatHasNotRegisteredYet) {
    CoreOnFakes hub;
    FakeConnection& pending = hub.connect();
    FakeConnection& carol = hub.registered("carol");
    hub.read(carol, "\rNICK:caroline");
    EXPECT_TRUE(pending.sent.empty()) << "held until its first batch is read";
    hub.read(pending, "\rNICK:pat");
    // What was held comes out in the order it happened, the arrival under the old nick and then
    // the rename. Held back and sent as a fresh state instead, the rename would name someone the
    // receiver has not heard of.
    EXPECT_EQ(pending.sent, (std::vector<std::string>{"\rID:carol\rCONNECT\rNICK_COLOR:0",
                                                      "\rID:carol\rNICK:caroline"}));
}

// Each rename is a message to everyone: one batch or one connection must not make many.
TEST(HubRename, AtMostOncePerBatchAndOncePerTwoSeconds) {
    // Thirty-six different and free nicks, n0 to n35, in one batch. The first is taken and
    // announced; the other 35 must cause no message.
    std::string many;
    for (int i = 0; i < 36; ++i)
        many += "\rNICK:n" + std::to_string(i);
    // The interval runs from the last accepted rename and ends at 2000 ms exactly: 1999 is too
    // soon, 2000 is not. A refused nick uses up neither the one rename of a batch nor the
    // interval, as the refusal at 1500 followed by a success at 2000 shows.
    const struct {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> batches; // at ms, batch
        std::vector<std::string> announced;
    } cases[] = {
        {"two in one batch", {{0, "\rNICK:rob\rNICK:robert"}}, {"\rID:bob\rNICK:rob"}},
        {"36 in one batch", {{0, many}}, {"\rID:bob\rNICK:n0"}},
        {"a refused one does not count", {{0, "\rNICK:alice\rNICK:rob"}}, {"\rID:bob\rNICK:rob"}},
        {"again too soon", {{0, "\rNICK:rob"}, {1999, "\rNICK:robert"}}, {"\rID:bob\rNICK:rob"}},
        {"again after two seconds",
         {{0, "\rNICK:rob"}, {2000, "\rNICK:robert"}},
         {"\rID:bob\rNICK:rob", "\rID:rob\rNICK:robert"}},
        {"a refused one does not restart the interval",
         {{0, "\rNICK:rob"}, {1500, "\rNICK:ALICE"}, {2000, "\rNICK:robert"}},
         {"\rID:bob\rNICK:rob", "\rID:rob\rNICK:robert"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        // Keeps the flood guard out of it, so a missing rename can be laid to the rename limits
        // alone.
        hub.policy.antiFlood = false;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        alice.sent.clear();
        const std::int64_t start = hub.clock.now;
        for (const auto& [at, batch] : tc.batches) {
            hub.clock.now = start + at;
            hub.read(bob, batch);
        }
        EXPECT_EQ(alice.sent, tc.announced);
        // The box and the record must agree even when a rename was turned down. Bob registered
        // last, so his entry is the last one.
        EXPECT_EQ(hub.console.nickTexts().back(), hub.info(bob)->User.Nick);
    }
}

TEST(HubRename, TheNewNickMeetsTheRulesOfARegistration) {
    // "BOB" is bob's own nick in another letter case. His own present nick counts as taken as
    // well, so he cannot use a rename to change just the capitals.
    const std::vector<std::string> refused = {
        "alice", "ALICE", "BOB", " alice", "", "   ", "__server__", "omicron", "a\tb", "a\x7f",
    };
    for (const auto& nick : refused) {
        SCOPED_TRACE(nick);
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        alice.sent.clear();
        hub.read(bob, "\rNICK:" + nick);
        EXPECT_EQ(hub.info(bob)->User.Nick, "bob");
        EXPECT_TRUE(alice.sent.empty());
        // A refused rename is passed over in silence and bob keeps his old nick, unlike a refused
        // registration, which is answered and closes the connection.
        EXPECT_TRUE(bob.sent.empty());
        EXPECT_EQ(hub.console.nickTexts(), (std::vector<std::string>{"alice", "bob"}));
    }
}

TEST(HubRename, TheRegistrationBatchAnnouncesOnlyTheArrival) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& c = hub.connect();
    // The limit of one rename per batch does not apply here: the second nick replaces the first,
    // and alice hears once, of carl with colour 3. Nobody was told of "bob", so no rename has to
    // be announced.
    hub.read(c, "\rNICK:bob\rNICK:carl\rNICK_COLOR:3");
    EXPECT_EQ(alice.sent, std::vector<std::string>{"\rID:carl\rCONNECT\rNICK_COLOR:3"});
    EXPECT_EQ(hub.console.nickTexts(), (std::vector<std::string>{"alice", "carl"}));
}

// ---- The server's own name and control characters --------------------------------------

TEST(HubNicks, TheServersNameAndDeleteAreRefused) {
    CoreOnFakes hub;
    // Nobody is registered, so each refusal comes from the rules on names and bytes and not from a
    // taken nick. Two candidates are joined from pieces because a hex escape takes in every hex
    // digit that follows: "\x7fbob" would try to read the first "b" as part of the number. The
    // byte 0xFF also catches a comparison on signed char, where it would be -1 and look like a
    // control byte.
    const struct {
        std::string candidate;
        bool accepted;
    } cases[] = {
        {"Omicron", false},
        {"OMICRON", false},
        {"omicron", false},
        {" Omicron", true}, // as "__SERVER__": compared before the trim
        {"Omicron2", true},
        {"\x7f", false},
        {"bob\x7f", false},
        {std::string(1, '\x7f') + "bob", false},
        {"b" + std::string(1, '\x7f') + "b", false},
        {"\tdave", false}, // control bytes are refused at the ends too
        {"dave\n", false},
        {"d\xff", true}, // the top of the code page is a letter
    };
    for (const auto& tc : cases)
        EXPECT_EQ(hub.core.IsNickAcceptable(tc.candidate), tc.accepted)
            << "candidate \"" << tc.candidate << "\"";
}

// A nick that reads as a present one to the eye is taken; one with a byte the eye does
// not see is refused.
TEST(HubNicks, LookAlikesAreTaken) {
    CoreOnFakes hub;
    for (const std::string& nick :
         {std::string("alice"), Cp1251Literal("Пётр").str(), Cp1251Literal("сор").str()})
        ASSERT_TRUE(hub.registered(nick).isOpen()) << nick;
    // Letters that look alike in Latin and Cyrillic count as one, in both directions and together
    // with letter case, and Е stands for Ё as well. The registered "сор" is Cyrillic, so the Latin
    // "cop" is taken. The candidate with \x01 is split in two literals because "f" and "a" would
    // otherwise be read as further digits of the escape.
    const struct {
        std::string candidate;
        bool accepted;
    } cases[] = {
        {Cp1251Literal("аlice").str(), false}, // Cyrillic а
        {Cp1251Literal("ALICЕ").str(), false}, // Cyrillic Е
        {Cp1251Literal("АLІСЕ").str(), false}, // Cyrillic А, І, С, Е
        {Cp1251Literal("Петр").str(), false},  // Е for Ё
        {"COP", false},                        // Latin for a Cyrillic nick
        {"cop", false},
        {Cp1251Literal("Оmicron").str(), false}, // the server's name, Cyrillic О
        {Cp1251Literal("__SЕRVЕR__").str(), false},
        {"dave\xa0", false}, // a no-break space
        {"da\xadve", false}, // a soft hyphen
        {"\x01"
         "fay",
         false},
        {std::string("x\0", 2), false},
        {"alicia", true},
        {Cp1251Literal("Алиса").str(), true}, // Cyrillic that reads as no present nick
        {Cp1251Literal("Пёт").str(), true},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(hub.core.IsNickAcceptable(tc.candidate), tc.accepted)
            << "candidate \"" << tc.candidate << "\"";

    // A registration under a look-alike is refused, and so is a rename to one.
    FakeConnection& eve = hub.connect();
    hub.read(eve, "\rNICK:" + Cp1251Literal("аlice").str());
    // The same rule has two outcomes. At registration the connection is closed, while the rename
    // further down leaves bob connected under his old nick.
    EXPECT_FALSE(eve.isOpen());
    FakeConnection& bob = hub.registered("bob");
    hub.read(bob, "\rNICK:" + Cp1251Literal("АLICE").str());
    EXPECT_EQ(hub.info(bob)->User.Nick, "bob");
}

// ---- Registration time ----------------------------------------------------------------

TEST(HubRegistrationTime, SilentConnectionsAreClosedAfterTenSeconds) {
    // The limit includes its last millisecond: a connection silent for 9999 ms stays, and at 10000
    // ms it goes. One that registered at 9999 ms is no longer subject to it, however late the
    // sweep.
    const struct {
        const char* name;
        std::int64_t registersAt; // ms after connecting, -1 for never
        std::int64_t sweepAt;
        bool open;
    } cases[] = {
        {"silent, just before", -1, 9999, true},
        {"silent, at ten seconds", -1, 10000, false},
        {"silent, long after", -1, 600000, false},
        {"registered in time", 9999, 600000, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        FakeConnection& alice = hub.registered("alice");
        const std::int64_t start = hub.clock.now;
        FakeConnection& c = hub.connect("10.0.0.5");
        alice.sent.clear();
        hub.console.log.clear();
        if (tc.registersAt >= 0) {
            hub.clock.now = start + tc.registersAt;
            hub.read(c, "\rNICK:bob");
            alice.sent.clear();
        }
        hub.clock.now = start + tc.sweepAt;
        // Passing time closes nothing by itself; the sweep compares each connection with the
        // clock. The clock is therefore set before it is called.
        hub.sweep();
        EXPECT_EQ(c.isOpen(), tc.open);
        EXPECT_TRUE(alice.isOpen());
        // The closed connection had no nick, so alice is told nothing, and it gets no refusal text
        // either. The log line is the one trace it leaves.
        EXPECT_TRUE(alice.sent.empty());
        EXPECT_TRUE(c.sent.empty()) << "closed without a word";
        if (!tc.open) {
            EXPECT_EQ(hub.console.log, std::vector<std::string>{kLeaving + "10.0.0.5"});
            EXPECT_EQ(hub.info(c), nullptr);
        }
    }
}

TEST(HubRegistrationTime, EachConnectionHasItsOwnTime) {
    CoreOnFakes hub;
    FakeConnection& early = hub.connect();
    // The first sweep comes at 10000 ms for the early connection but at 4000 ms for the late one.
    // Another 6000 ms bring the late one to its own ten seconds.
    hub.clock.now += 6000;
    FakeConnection& late = hub.connect();
    hub.clock.now += 4000;
    hub.sweep();
    EXPECT_FALSE(early.isOpen());
    EXPECT_TRUE(late.isOpen());
    hub.clock.now += 6000;
    hub.sweep();
    EXPECT_FALSE(late.isOpen());
    EXPECT_EQ(hub.console.clnNum, "0");
}

// ---- Connections from one address -----------------------------------------------------

TEST(HubAdmission, OneAddressTakesAtMostItsShare) {
    const struct {
        const char* name;
        // The most connections one address may have at a time; 0 means no cap. An address on the
        // allow list is exempt even when rejectConn is off and the list does not decide about
        // entry.
        int cap;
        bool allowListed;
        bool rejectConn;
        int admitted; // of 40 from one address
    } cases[] = {
        {"default cap", HubCore::kDefaultMaxPerAddress, false, false, 32},
        {"smaller cap", 3, false, false, 3},
        {"no cap", 0, false, false, 40},
        {"allow-listed address", 3, true, false, 40},
        {"allow-listed and restricted", 3, true, true, 40},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        hub.core.setMaxPerAddress(tc.cap);
        hub.policy.rejectConn = tc.rejectConn;
        // The address used at the end of each row is on the allow list from the start, so it gets
        // in even in the row where rejectConn is on.
        hub.policy.allowed = {"10.0.0.9"};
        if (tc.allowListed)
            hub.policy.allowed.push_back("10.0.0.1");
        int admitted = 0;
        for (int i = 0; i < 40; ++i) {
            // Emptied before each attempt, so that a refused one is compared with exactly its own
            // three lines: accepted, reason, departure.
            hub.console.log.clear();
            FakeConnection& c = hub.connect("10.0.0.1");
            if (c.isOpen()) {
                ++admitted;
                continue;
            }
            EXPECT_EQ(c.sent, std::vector<std::string>{cp1251(protocol::kMsgClientLimitExceed)});
            // Admitted by the access test first, as at the overall limit; the log says why
            // it went.
            const std::string why = texts::kLogAddressCap.str() + "10.0.0.1" +
                                    texts::kLogAddressCapWhy.str() + std::to_string(tc.cap) +
                                    texts::kLogAddressCapEnd.str();
            EXPECT_EQ(hub.console.log, (std::vector<std::string>{kAccepting + "10.0.0.1", why,
                                                                 kLeaving + "10.0.0.1"}));
            EXPECT_EQ(hub.info(c), nullptr);
        }
        EXPECT_EQ(admitted, tc.admitted);
        EXPECT_TRUE(hub.connect("10.0.0.9").isOpen()) << "another address is not held back";
    }
}

TEST(HubAdmission, TheCapsLogLineReadsAsRussian) {
    CoreOnFakes hub;
    // One more than the default cap: 33 connections, the last of which is refused.
    for (int i = 0; i <= HubCore::kDefaultMaxPerAddress; ++i)
        hub.connect("10.0.0.1");
    constexpr Cp1251Literal kWhy =
        "Отказ клиенту с IP: 10.0.0.1 (с одного адреса не больше 32 подключений)";
    // The refused connection's departure is the last line, so the reason stands one before it.
    EXPECT_EQ(hub.console.log.end()[-2], kWhy.view());
}

// A reconnect storm: connections from one address, each closed by its peer at once, in
// waves at given times.
TEST(HubAdmission, AnAddressThatConnectsTooFastHasTheExcessRefused) {
    struct Wave {
        std::int64_t atMs;
        int connections;
    };
    const int rate = HubCore::kDefaultMaxNewPerSecond;
    // The first row reads: of 150 at once, 100 are admitted and one line is logged for the 50
    // others. At 999 ms the second is still the same and its 100 places are used up; at 1000 ms a
    // new one begins. The line is written once per burst, and a burst lasts as long as each second
    // has an excess: with 50 in the middle second nobody is refused, so the next excess is logged
    // again.
    const struct {
        const char* name;
        std::vector<Wave> waves;
        int maxNewPerSecond;
        bool allowListed, banned;
        std::vector<int> admitted; // in each wave
        // How many lines about the rate the log must hold. It is 0 for the banned address although
        // 150 exceeds the rate, because the ban is applied first.
        int rateLines;
    } cases[] = {
        {"one burst", {{0, 150}}, rate, false, false, {100}, 1},
        {"the rate is per second",
         {{0, 100}, {999, 1}, {1000, 100}},
         rate,
         false,
         false,
         {100, 0, 100},
         1},
        {"a burst over three seconds logs once",
         {{0, 150}, {1000, 150}, {2000, 150}},
         rate,
         false,
         false,
         {100, 100, 100},
         1},
        {"a second under the rate ends the burst",
         {{0, 150}, {1000, 50}, {2000, 150}},
         rate,
         false,
         false,
         {100, 50, 100},
         2},
        {"a pause ends it too", {{0, 150}, {5000, 150}}, rate, false, false, {100, 100}, 2},
        {"allow-listed", {{0, 150}}, rate, true, false, {150}, 0},
        {"no limit", {{0, 300}}, 0, false, false, {300}, 0},
        {"banned: refused as banned", {{0, 150}}, rate, false, true, {0}, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        hub.core.setMaxNewPerSecond(tc.maxNewPerSecond);
        if (tc.allowListed)
            hub.policy.allowed = {"10.0.0.1"};
        if (tc.banned)
            hub.policy.banned = {"10.0.0.1"};
        const std::int64_t start = hub.clock.now;
        int admittedInAll = 0;
        for (std::size_t w = 0; w < tc.waves.size(); ++w) {
            hub.clock.now = start + tc.waves[w].atMs;
            int admitted = 0;
            for (int i = 0; i < tc.waves[w].connections; ++i) {
                FakeConnection& c = hub.connect("10.0.0.1");
                if (c.isOpen()) {
                    ++admitted;
                    // Each admitted connection is closed at once, so the cap on simultaneous
                    // connections, 32 by default, does not come into play and a refusal can only
                    // be due to the rate or the ban.
                    hub.peerClose(c);
                    continue;
                }
                EXPECT_EQ(c.sent,
                          std::vector<std::string>{cp1251(
                              tc.banned ? protocol::kMsgBanned : protocol::kMsgClientLimitExceed)});
                EXPECT_EQ(hub.info(c), nullptr);
            }
            EXPECT_EQ(admitted, tc.admitted[w]) << "wave " << w;
            admittedInAll += admitted;
        }
        // Counts the log lines that begin with the given text. Prefixes are enough because the
        // variable part, such as the address, follows them.
        const auto lines = [&](std::string_view prefix) {
            return std::count_if(hub.console.log.begin(), hub.console.log.end(),
                                 [&](const std::string& l) { return l.starts_with(prefix); });
        };
        // The excess is neither logged nor counted as arrived; one line says what happens.
        EXPECT_EQ(lines(texts::kLogAddressRate.view()), tc.rateLines);
        EXPECT_EQ(lines(kAccepting), admittedInAll);
        // A connection refused for the rate leaves no departure line, so departures match
        // admissions. A banned one does leave a line, so all of that row's connections are
        // counted.
        EXPECT_EQ(lines(kLeaving),
                  tc.banned ? static_cast<long>(tc.waves[0].connections) : admittedInAll);
        EXPECT_EQ(hub.console.clnNum, "0");
        EXPECT_TRUE(hub.connect("10.0.0.2").isOpen()) << "another address is not held back";
    }
    constexpr Cp1251Literal kLine =
        "Слишком частые подключения с IP: 10.0.0.1 (больше 100 в секунду), лишние отклоняются";
    CoreOnFakes hub;
    // These connections are left open, so the default cap of 32 refuses number 33 onwards. Number
    // 101 still gets the line about the rate, which shows that attempts refused by the cap count
    // towards the rate as well.
    for (int i = 0; i <= rate; ++i)
        hub.connect("10.0.0.1");
    EXPECT_EQ(hub.console.log.back(), kLine.view());
}

TEST(HubAdmission, AnEndedConnectionFreesItsAddressesPlace) {
    CoreOnFakes hub;
    hub.core.setMaxPerAddress(2);
    FakeConnection& first = hub.registered("alice", 0, "10.0.0.1");
    hub.connect("10.0.0.1");
    EXPECT_FALSE(hub.connect("10.0.0.1").isOpen());
    // Closed in this very event: no longer counted, though still listed.
    first.close();
    // Joined by hand without a purge after the close, so the list still holds three from this
    // address or more while just one of them is live. The cap of 2 must be measured against the
    // live one.
    FakeConnection& next = hub.list.join("10.0.0.1");
    hub.core.ServerClientConnect(next);
    hub.core.ServerAccept(next);
    EXPECT_TRUE(next.isOpen());
}

// ---- Requests -------------------------------------------------------------------------

TEST(HubRequests, EachKindIsAnsweredOncePerBatchAndPerTwoSeconds) {
    const std::string entry = "\rID:alice\rONLINE\rNICK_COLOR:0";
    const std::string info = cp1251(protocol::kMsgServerInfo);
    // Each kind of request has its own interval of 2000 ms, counted from its last answer. A
    // request at 1500 ms is ignored and does not push the interval on, so the one at 2000 ms is
    // answered. The user list holds alice alone, since the requester is left out.
    const struct {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> batches; // at ms, batch
        std::vector<std::string> answers;
    } cases[] = {
        {"repeated in one batch",
         {{0, "\rGET_USER_LIST\rGET_SERVER_INFO\rGET_USER_LIST\rGET_SERVER_INFO"}},
         {entry, info}},
        {"again too soon", {{0, "\rGET_USER_LIST"}, {1999, "\rGET_USER_LIST"}}, {entry}},
        {"again after two seconds",
         {{0, "\rGET_USER_LIST"}, {2000, "\rGET_USER_LIST"}},
         {entry, entry}},
        {"the kinds are apart",
         {{0, "\rGET_USER_LIST"}, {10, "\rGET_SERVER_INFO"}, {20, "\rGET_SERVER_INFO"}},
         {entry, info}},
        {"a refused one does not restart the interval",
         {{0, "\rGET_SERVER_INFO"}, {1500, "\rGET_SERVER_INFO"}, {2000, "\rGET_SERVER_INFO"}},
         {info, info}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        hub.registered("alice");
        FakeConnection& bob = hub.registered("bob");
        const std::int64_t start = hub.clock.now;
        for (const auto& [at, batch] : tc.batches) {
            hub.clock.now = start + at;
            hub.read(bob, batch);
        }
        EXPECT_EQ(bob.sent, tc.answers);
    }
}

TEST(HubRequests, TheHandshakeIsAnsweredAndALaterRequestWaits) {
    CoreOnFakes hub;
    hub.registered("alice");
    FakeConnection& c = hub.connect();
    hub.read(c, "\rNICK:bob\rGET_USER_LIST\rGET_SERVER_INFO\rGET_USER_LIST");
    EXPECT_EQ(c.sent, (std::vector<std::string>{"\rID:alice\rONLINE\rNICK_COLOR:0",
                                                cp1251(protocol::kMsgServerInfo)}));
    // The clock has not moved since the handshake, and the answer given there started the
    // interval, so the count of messages stays at 2.
    hub.read(c, "\rGET_USER_LIST");
    EXPECT_EQ(c.sent.size(), 2u);
}

// ---- Framing --------------------------------------------------------------------------

const std::string kGrant(protocol::kFramedGrantBytes);

TEST(HubFraming, AFramedReceiverGetsATurnsMessagesInOneSendTheOthersEachInItsOwn) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.registered("alice");
    FakeConnection& bob = hub.framed("bob");
    FakeConnection& carol = hub.framed("carol");
    alice.sent.clear();
    bob.sent.clear();

    // Carol is framed, so her read is split at each LF into three batches. Bob gets the three
    // messages joined in one send, each closed by its LF; alice, not framed, gets three sends
    // without one.
    hub.read(carol, "one\ntwo\nthree\n");
    EXPECT_EQ(bob.sent, std::vector<std::string>{"carol\rone\ncarol\rtwo\ncarol\rthree\n"});
    EXPECT_EQ(alice.sent, (std::vector<std::string>{"carol\rone", "carol\rtwo", "carol\rthree"}));

    // An arrival and a departure in one turn: nothing goes before the turn is over.
    FakeConnection& dave = hub.connect("10.0.0.4");
    // The core is called directly because hub.read also flushes at its end, as the read above
    // shows. Here the turn must stay open until FlushOutput, so that the arrival and the departure
    // can be seen waiting together.
    hub.core.ServerClientRead(dave, "\rNICK:dave");
    hub.list.purge();
    dave.close();
    EXPECT_EQ(bob.sent.size(), 1u);
    hub.core.FlushOutput();
    EXPECT_EQ(bob.sent.back(), "\rID:dave\rCONNECT\rNICK_COLOR:0\n\rID:dave\rDISCONNECT\n");
    EXPECT_EQ(alice.sent.back(), "\rID:dave\rDISCONNECT");
    // This is all carol has received, so her own three lines were not sent back to her.
    EXPECT_EQ(carol.sent, std::vector<std::string>{bob.sent.back()});
}

TEST(HubFraming, TheHoldThenTheGrantTheHeldAndTheAnswersInTheReceiversForm) {
    struct Case {
        const char* name;
        const char* registration;
        std::vector<std::string> sent;
    };
    const std::string online = "\rID:alice\rONLINE\rNICK_COLOR:7";
    const std::string info(protocol::kMsgServerInfo);
    // Pat connects first, so all that alice and bob do afterwards is held, and the form is settled
    // by the registration batch. If it asks for version 1, the grant goes first and everything
    // follows in one send, wherever FRAMED stands in the batch. The text "BYE: see you" gets a
    // space in front for an unframed receiver, to whom it could read as a field after the CR. A
    // refused registration gets nothing of what was held.
    const std::vector<Case> cases = {
        {"framed",
         "\rNICK:pat\rGET_USER_LIST\rFRAMED:1\rGET_SERVER_INFO",
         {kGrant + "\rID:alice\rCONNECT\rNICK_COLOR:7\n\rID:bob\rCONNECT\rNICK_COLOR:0\n" +
          "alice\rBYE: see you\n\rID:bob\rDISCONNECT\n" + online + "\n" + info + "\n"}},
        {"not framed",
         "\rNICK:pat\rGET_USER_LIST\rGET_SERVER_INFO",
         {"\rID:alice\rCONNECT\rNICK_COLOR:7", "\rID:bob\rCONNECT\rNICK_COLOR:0",
          "alice\r BYE: see you", "\rID:bob\rDISCONNECT", online, info}},
        {"another version is not framed",
         "\rNICK:pat\rFRAMED:2",
         {"\rID:alice\rCONNECT\rNICK_COLOR:7", "\rID:bob\rCONNECT\rNICK_COLOR:0",
          "alice\r BYE: see you", "\rID:bob\rDISCONNECT"}},
        {"refused, framed",
         "\rNICK:__SERVER__\rFRAMED:1\rGET_USER_LIST",
         {kGrant + "\rID:NULL\rERROR:NICK_VOID\n"}},
        {"refused", "\rGET_USER_LIST\rFRAMED:0", {"\rID:NULL\rERROR:NICK_VOID"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CoreOnFakes hub;
        FakeConnection& pat = hub.connect("10.0.0.9");
        FakeConnection& alice = hub.registered("alice", 7, "10.0.0.1");
        FakeConnection& bob = hub.registered("bob", 0, "10.0.0.2");
        hub.read(alice, "BYE: see you");
        hub.peerClose(bob);
        EXPECT_TRUE(pat.sent.empty());
        hub.read(pat, tc.registration);
        EXPECT_EQ(pat.sent, tc.sent);
        // The expected state is taken from the first letter of the row's name: a name beginning
        // with "r" means refused. A new row has to be named accordingly.
        EXPECT_EQ(pat.isOpen(), tc.name[0] != 'r');
    }
}

TEST(HubFraming, ATransportThatFramesNeedsNoGrantAndTakesTextsAsTheyAre) {
    CoreOnFakes hub;
    FakeConnection& web = hub.connect("10.0.0.5", true);
    FakeConnection& alice = hub.registered("alice");
    EXPECT_TRUE(web.sent.empty()) << "held until its first batch, like any connection";
    // The request for framing changes nothing here: no grant is sent, the form stays Transport,
    // and each message still arrives in a send of its own without an LF.
    hub.read(web, "\rNICK:wendy\rFRAMED:1\rGET_SERVER_INFO");
    EXPECT_EQ(hub.core.FramingOf(web), Framing::Transport);
    EXPECT_EQ(web.sent, (std::vector<std::string>{"\rID:alice\rCONNECT\rNICK_COLOR:0",
                                                  std::string(protocol::kMsgServerInfo)}));
    // The LF in alice's text reaches wendy as a space, and BYE gets no space in front of it. In
    // the other direction, below, wendy's LF goes to the unframed alice unchanged.
    hub.read(alice, "BYE\nnow");
    EXPECT_EQ(web.sent.back(), "alice\rBYE now");
    // Its own messages are batches as they come, one per read.
    alice.sent.clear();
    hub.read(web, "a\nb");
    EXPECT_EQ(alice.sent, std::vector<std::string>{"wendy\ra\nb"});
}

TEST(HubFraming, WhatWaitsGoesBeforeAClose) {
    CoreOnFakes hub;
    FakeConnection& ann = hub.framed("ann");
    // Read without a flush from outside, so the answer is still waiting when the BYE closes the
    // connection. The close itself has to send it first.
    hub.core.ServerClientRead(ann, "\rGET_SERVER_INFO\rBYE\n");
    EXPECT_FALSE(ann.isOpen());
    EXPECT_EQ(ann.sent, std::vector<std::string>{std::string(protocol::kMsgServerInfo) + "\n"});

    // The farewell: at once to a connection not yet read, after what waits to a framed one.
    FakeConnection& quiet = hub.connect("10.0.0.8");
    FakeConnection& bob = hub.framed("bob", 0, "10.0.0.2");
    FakeConnection& cy = hub.registered("cy", 0, "10.0.0.3");
    bob.sent.clear();
    hub.core.ServerClientRead(cy, "last");
    hub.core.SayFarewell();
    // Cy's line was waiting, so the farewell is added behind it and both go in one send. The
    // unread connection gets the farewell alone, without an LF and without the arrivals held for
    // it.
    EXPECT_EQ(bob.sent, std::vector<std::string>{"cy\rlast\n\rBYE\n"});
    EXPECT_EQ(quiet.sent, std::vector<std::string>{"\rBYE"});
}

TEST(HubFraming, ASendThatFailsInAFlushEndsThatConnectionAndItsDepartureGoesInTheSameFlush) {
    CoreOnFakes hub;
    FakeConnection& alice = hub.framed("alice");
    FakeConnection& bob = hub.framed("bob");
    FakeConnection& cy = hub.registered("cy");
    alice.sent.clear();
    bob.failSends = true;
    hub.read(cy, "x");
    EXPECT_FALSE(bob.isOpen());
    // Bob fails while the waiting output is being sent, at a point where alice's line may already
    // have gone. The flush must come back to her for the departure, or it would wait for the next
    // turn. The text is compared as a whole, whatever the number of sends.
    EXPECT_EQ(alice.received(), "cy\rx\n\rID:bob\rDISCONNECT\n");
    EXPECT_EQ(cy.sent, std::vector<std::string>{"\rID:bob\rDISCONNECT"});
    EXPECT_EQ(hub.info(bob), nullptr);
}

TEST(HubFraming, WhatIsHeldBeforeTheFirstBatchStaysWithinTheOutputBound) {
    CoreOnFakes hub;
    hub.policy.antiFlood = false;
    FakeConnection& lurker = hub.connect("10.0.0.9");
    FakeConnection& alice = hub.registered("alice");
    // Short enough to escape the cut at 255 bytes, so each line is held in full.
    const std::string line(250, 'x');
    // Alice's arrival, then her lines.
    std::size_t owed = std::string("\rID:alice\rCONNECT\rNICK_COLOR:0").size();
    // The second condition ends the loop if the bound does not take effect; the check after it
    // then fails instead of the test running on without end.
    while (lurker.isOpen() && owed < 2 * HubCore::kMaxHeldBytes) {
        hub.read(alice, line);
        // The 6 is the length of "alice\r" in front of the text, so each line adds 256 bytes to
        // what is held.
        owed += line.size() + 6;
    }
    EXPECT_FALSE(lurker.isOpen());
    EXPECT_GT(owed, HubCore::kMaxHeldBytes);
    // The connection ends with the first message that goes past the bound, so the sum may exceed
    // it by one message at most. Nothing of what was held is sent, and alice, whose lines filled
    // it, is not affected.
    EXPECT_LE(owed, HubCore::kMaxHeldBytes + line.size() + 6);
    EXPECT_TRUE(lurker.sent.empty());
    EXPECT_TRUE(alice.isOpen());
}

} // namespace
} // namespace murmelo::hub
