// The session and the conversation without a window, against a stand-in of the client
// socket: what the hub sends, batch by batch, and what the desk makes of it; the handshake,
// sending, and private mode byte by byte.
#include "Session.h"

#include "ConversationView.h"
#include "DeskFakes.h"
#include "DeskTexts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;
using murmelo::desk::fakes::FakeHost;
using murmelo::testing::Cp1251;

namespace {

// A session connected as Anna in colour 255, as the window connects it.
struct Connected {
    Session session;
    FakeHost host{session};
    Conversation& c = session.conversation;

    explicit Connected(const std::string& nick = "Anna") {
        c.ServerUser = {"omicron", 0x808080};
        session.NickColour = 255;
        session.CaptureOwnUser(nick);
        session.ConnectToServer(nick, QStringLiteral("3242"), "127.0.0.1");
        host.connect(nick);
    }
    std::string afterHandshake() const { return host.sent(FakeHost::kHandshakeSends); }
    // The entry in `row`, chosen as a click in the list chooses it.
    void choose(int row) {
        session.selection.select(c.directory.index(row), QItemSelectionModel::ClearAndSelect);
        session.lbUserListClick();
    }
};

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
        // A list names a nick listed already once more: it stays listed once, in the
        // colour named last.
        {"the same nick twice",
         {},
         "\rID:Bob\rONLINE\rNICK_COLOR:1\rID:Bob\rONLINE\rNICK_COLOR:2",
         {"Bob/2"},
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
        Connected f;
        for (const std::string& b : c.before)
            f.host.deliver(b);
        f.host.deliver(c.batch);
        EXPECT_EQ(Users(f.c), c.users);
        if (c.connected) {
            ExpectLines(Lines(f.c), c.lines);
        } else {
            EXPECT_EQ(Lines(f.c).size(), 0u);
            EXPECT_EQ(f.c.FirstUser, nullptr);
        }
        EXPECT_EQ(f.host.active, c.connected);
        EXPECT_EQ(f.afterHandshake(), c.answer + (c.connected ? "" : FakeHost::kClose));
    }
}

TEST(DeskIncoming, ServerNameStaysAfterTheConnectionAndOwnNickIsLookedUpFirst) {
    Connected f;
    f.host.deliver("\rID:__SERVER__\rSERVER_INFO:Name:Anna");
    EXPECT_EQ(f.c.ServerUser.Nick, "Anna");
    // Lines from the server's name are attributed to the own user.
    ASSERT_EQ(Lines(f.c).size(), 2u);
    EXPECT_EQ(f.c.transcript.at(0).Line->User, &f.c.OwnUser);
    f.session.DisconnectFromServer();
    EXPECT_FALSE(f.host.active);
    EXPECT_EQ(f.c.ServerUser.Nick, "Anna");
}

TEST(DeskIncoming, PhrasesAreChosenFromTheWholeTable) {
    Connected f;
    f.host.choose = RandomBelow;
    std::string batch;
    for (int i = 0; i < 400; ++i)
        batch +=
            "\rID:u" + std::to_string(i) + "\rCONNECT\rID:u" + std::to_string(i) + "\rDISCONNECT";
    f.host.deliver(batch);
    std::set<std::string> arrivals, departures;
    const std::vector<LineView> lines = Lines(f.c);
    ASSERT_EQ(lines.size(), 800u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string nick = "u" + std::to_string(i / 2);
        (i % 2 == 0 ? arrivals : departures).insert(lines[i].text.substr(nick.size()));
    }
    EXPECT_EQ(arrivals.size(), texts::kArrivalPhrases.size());
    EXPECT_EQ(departures.size(), texts::kDeparturePhrases.size());
    EXPECT_EQ(f.c.directory.count(), 0);
}

// The attempt goes where the boxes say, 3242 for a port that is no number; the handshake is
// three sends with the nick box's text at the moment the connection stands, which may differ
// from the own user taken at the click.
TEST(DeskSession, ConnectingAndTheHandshake) {
    struct Case {
        const char* port;
        int to;
    };
    for (const Case c : {Case{"abc", 3242}, Case{"", 3242}, Case{"4000", 4000},
                         Case{"99999", 99999}, Case{"-5", -5}}) {
        SCOPED_TRACE(c.port);
        Session session;
        FakeHost host(session);
        session.NickColour = 16777215;
        session.CaptureOwnUser(Cp1251("Вера"));
        session.conversation.AddChatLine("old", session.OwnUser.Nick, kKindOrdinary);
        EXPECT_EQ(session.ConnectToServer(Cp1251("Вера"), QString::fromUtf8(c.port), "10.0.0.7"),
                  c.to);
        EXPECT_EQ(session.conversation.transcript.count(), 0);
        EXPECT_EQ(host.opens, 1);
        EXPECT_EQ(host.openedAddress, "10.0.0.7");
        EXPECT_EQ(host.openedPort, c.to);
        EXPECT_EQ(session.Server(), "10.0.0.7:" + std::to_string(c.to));
        EXPECT_EQ(session.InputLimit(), 253 - 4);
        EXPECT_TRUE(host.sends.empty());

        host.connect(" Vera ");
        EXPECT_EQ(host.sends,
                  (std::vector<std::string>{"\rNICK: Vera \rNICK_COLOR:16777215\rFRAMED:1",
                                            "\rGET_USER_LIST", "\rGET_SERVER_INFO"}));
        EXPECT_EQ(session.OwnUser.Nick, Cp1251("Вера"));
        EXPECT_EQ(session.OwnUser.Color, 16777215);
    }

    // An empty nick does nothing at all.
    Session session;
    FakeHost host(session);
    session.conversation.ServerUser.Nick = "omicron";
    session.conversation.AddChatLine("kept", "omicron", kKindOrdinary);
    EXPECT_EQ(session.ConnectToServer("", QStringLiteral("1"), "10.0.0.7"), std::nullopt);
    EXPECT_EQ(session.conversation.transcript.count(), 1);
    EXPECT_EQ(host.opens, 0);
}

TEST(DeskSession, ALineGoesOutBareAndIsShownAsTheOwn) {
    Session idle;
    FakeHost idleHost(idle);
    EXPECT_FALSE(idle.SendLine("early"));
    EXPECT_TRUE(idleHost.sends.empty());
    EXPECT_EQ(idle.conversation.transcript.count(), 0);

    Connected f;
    EXPECT_FALSE(f.session.SendLine(""));
    EXPECT_TRUE(f.session.SendLine(Cp1251("привет: мир")));
    f.host.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5");
    f.choose(0);
    f.session.cbPrivateClick();
    EXPECT_TRUE(f.session.SendLine("psst"));
    EXPECT_EQ(f.afterHandshake(), Cp1251("привет: мир") + "\rPRIVATE:Bob" + "psst");
    EXPECT_EQ(Lines(f.c), (std::vector<LineView>{{"привет: мир", "Anna", kKindOrdinary},
                                                 {"psst", "Anna", kKindPrivateSent}}));
}

// Private mode as the hub sees it: the partner named once, the lines bare, "\rPUBLIC" on
// every way out, also when the hub declines while private mode is off.
TEST(DeskSession, PrivateModeByteByByte) {
    struct Step {
        const char* name;
        std::function<void(Connected&)> run;
        std::string sent; // what the hub receives by this step
        bool privateMode;
        bool enabled; // the private box
    };
    const std::vector<Step> steps = {
        {"listed", [](Connected& f) { f.host.deliver("\rID:Bob\rONLINE\rID:Carl\rONLINE"); }, "",
         false, false},
        {"a tick with nobody chosen", [](Connected& f) { f.session.cbPrivateClick(); }, "", false,
         false},
        {"Bob chosen", [](Connected& f) { f.choose(0); }, "", false, true},
        {"a tick", [](Connected& f) { f.session.cbPrivateClick(); }, "\rPRIVATE:Bob", true, true},
        {"a line", [](Connected& f) { f.session.SendLine("psst"); },
         "\rPRIVATE:Bob"
         "psst",
         true, true},
        {"the tick cleared", [](Connected& f) { f.session.cbPrivateClick(); },
         "\rPRIVATE:Bob"
         "psst\rPUBLIC",
         false, true},
        {"Carl, and nobody chosen on the way out",
         [](Connected& f) {
             f.choose(1);
             f.session.cbPrivateClick();
             f.session.selection.clear();
             f.session.cbPrivateClick();
         },
         "\rPRIVATE:Bob"
         "psst\rPUBLIC\rPRIVATE:Carl\rPUBLIC",
         false, false},
        {"declined while public",
         [](Connected& f) { f.host.deliver("\rERROR:ERR_PRIVATE_DECLINED"); },
         "\rPRIVATE:Bob"
         "psst\rPUBLIC\rPRIVATE:Carl\rPUBLIC\rPUBLIC",
         false, false},
        {"the partner leaves, the hub declines",
         [](Connected& f) {
             f.choose(0);
             f.session.cbPrivateClick();
             f.host.deliver("\rID:Bob\rDISCONNECT");
             f.host.deliver("\rERROR:ERR_PRIVATE_DECLINED");
         },
         "\rPRIVATE:Bob"
         "psst\rPUBLIC\rPRIVATE:Carl\rPUBLIC\rPUBLIC\rPRIVATE:Bob\rPUBLIC",
         false, false},
        {"disconnecting in private mode",
         [](Connected& f) {
             f.choose(0);
             f.session.cbPrivateClick();
             f.session.DisconnectFromServer();
         },
         "\rPRIVATE:Bob"
         "psst\rPUBLIC\rPRIVATE:Carl\rPUBLIC\rPUBLIC\rPRIVATE:Bob\rPUBLIC"
         "\rPRIVATE:Carl\rPUBLIC<close>",
         false, false},
    };
    Connected f;
    int changes = 0;
    QObject::connect(&f.session, &Session::privateChanged, [&] { ++changes; });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run(f);
        EXPECT_EQ(murmelo::testing::Printable(f.afterHandshake()),
                  murmelo::testing::Printable(step.sent));
        EXPECT_EQ(f.session.PrivateMode, step.privateMode);
        EXPECT_EQ(f.session.PrivateEnabled(), step.enabled);
    }
    EXPECT_GT(changes, 0);
    EXPECT_EQ(f.c.directory.count(), 0);
}

// A partner whose naming fails ends the connection inside the send: the session must not
// enter private mode for a connection that is gone.
TEST(DeskSession, EnteringPrivateModeOverAFailingSendStaysPublic) {
    Connected f;
    f.host.deliver("\rID:Bob\rONLINE");
    f.choose(0);
    int disconnected = 0;
    QObject::connect(&f.session, &Session::disconnected, [&] { ++disconnected; });
    f.host.failNextSend = true;
    f.session.cbPrivateClick();
    EXPECT_FALSE(f.session.PrivateMode);
    EXPECT_FALSE(f.host.active);
    EXPECT_GE(disconnected, 1);
    EXPECT_EQ(f.c.directory.count(), 0);
    EXPECT_EQ(f.afterHandshake(), "");
}

namespace {

const std::string kGrant(murmelo::protocol::kFramedGrantBytes);

// The sends after the handshake, one by one.
std::vector<std::string> SentAfterHandshake(const FakeHost& host) {
    return {host.sends.begin() + FakeHost::kHandshakeSends, host.sends.end()};
}

} // namespace

// The grant however it falls into reads. The desk waits while the bytes are a beginning of
// it, switches once it is whole, and its lone LF is a send of its own that comes before
// anything the messages glued after the grant make the desk answer.
TEST(DeskFraming, TheGrantHoweverItArrives) {
    const std::string bob = "\rID:Bob\rONLINE\rNICK_COLOR:5\n";
    const std::string declined = "\rERROR:ERR_PRIVATE_DECLINED\n";
    std::vector<std::string> byteByByte;
    for (const char c : kGrant)
        byteByByte.emplace_back(1, c);
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> sent;
        std::vector<std::string> users;
    };
    const std::vector<Case> cases = {
        {"whole", {kGrant}, {"\n"}, {}},
        {"byte by byte", byteByByte, {"\n"}, {}},
        {"glued to a message", {kGrant + bob}, {"\n"}, {"Bob/5"}},
        {"split, and glued to a split message",
         {kGrant.substr(0, 5), kGrant.substr(5) + bob.substr(0, 9), bob.substr(9)},
         {"\n"},
         {"Bob/5"}},
        {"glued to a message the desk answers",
         {kGrant + declined + bob},
         {"\n", "\rPUBLIC\n"},
         {"Bob/5"}},
        {"an empty message after it", {kGrant + "\n\n" + bob}, {"\n"}, {"Bob/5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected f;
        std::size_t read = 0;
        for (const std::string& r : c.reads) {
            f.host.deliver(r);
            read += r.size();
            const bool whole = read >= kGrant.size();
            ASSERT_EQ(f.session.Framed(), whole) << read;
            ASSERT_EQ(f.afterHandshake().empty(), !whole) << read;
        }
        EXPECT_EQ(SentAfterHandshake(f.host), c.sent);
        EXPECT_EQ(Users(f.c), c.users);
        EXPECT_TRUE(Lines(f.c).empty());
        EXPECT_TRUE(f.host.active);
    }
}

// Once granted, every message the desk sends ends with LF: typed lines, the partner named,
// "\rPUBLIC" on every way out of private mode, the last one of a disconnect included. An
// LF in a line (a paste can put one into the input line) would end the message early, so it
// goes as a space. A hub that never grants gets exactly the bytes of a desk that never asked.
TEST(DeskFraming, EverySendAfterTheGrantEndsWithLf) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "never granted");
        Connected f;
        f.host.deliver(granted ? kGrant + "\rID:Bob\rONLINE\n" : "\rID:Bob\rONLINE");
        EXPECT_TRUE(f.session.SendLine("hi"));
        EXPECT_TRUE(f.session.SendLine("two\nlines"));
        f.choose(0);
        f.session.cbPrivateClick();
        f.session.SendLine("psst");
        f.session.cbPrivateClick();
        f.host.deliver(granted ? "\rERROR:ERR_PRIVATE_DECLINED\n" : "\rERROR:ERR_PRIVATE_DECLINED");
        f.session.cbPrivateClick();
        EXPECT_TRUE(f.session.PrivateMode);
        f.session.DisconnectFromServer();

        const std::string lf = granted ? "\n" : "";
        std::vector<std::string> expected = {"hi" + lf,
                                             granted ? "two lines\n" : "two\nlines",
                                             "\rPRIVATE:Bob" + lf,
                                             "psst" + lf,
                                             "\rPUBLIC" + lf,
                                             "\rPUBLIC" + lf,
                                             "\rPRIVATE:Bob" + lf,
                                             "\rPUBLIC" + lf,
                                             FakeHost::kClose};
        if (granted)
            expected.insert(expected.begin(), "\n");
        EXPECT_EQ(SentAfterHandshake(f.host), expected);
        EXPECT_FALSE(f.session.Framed());
    }
}

// Against a hub that never grants, every read is one batch as it came, also the reads held
// while they were a beginning of the grant; nothing the desk sends carries an LF.
TEST(DeskFraming, AHubThatNeverGrantsIsReadAsToday) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> users;
        std::vector<LineView> lines;
    };
    const std::vector<Case> cases = {
        // An LF is an ordinary byte: it makes "ONLINE" a key nobody knows.
        {"the first read cannot begin the grant",
         {"\rID:Bob\rONLINE\n\rID:Carl\rONLINE\rNICK_COLOR:1"},
         {"Carl/1"},
         {}},
        {"a beginning of the grant, then the server information",
         {"\rID:__SERVER__", "\rSERVER_INFO:Version:1;Name:X;Comment:c"},
         {},
         {{"Версия сервера: 1", "X", 2}, {"c", "X", 2}}},
        // Glued, the sender would be the server's.
        {"held reads stay apart", {"\rID:__SER", "VER__", "\rONLINE"}, {"/0"}, {}},
        {"another version", {"\rID:__SERVER__\rFRAMED:2\n\rID:Bob\rONLINE"}, {"Bob/0"}, {}},
        {"the grant's bytes, but not first",
         {"\rID:Bob\rONLINE", kGrant + "Bob\rhi"},
         {"Bob/0"},
         {}},
        {"a public line first", {"Bob\rhi", kGrant}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected f;
        for (const std::string& r : c.reads)
            f.host.deliver(r);
        EXPECT_EQ(Users(f.c), c.users);
        ExpectLines(Lines(f.c), c.lines);
        EXPECT_FALSE(f.session.Framed());
        f.session.SendLine("a\nb");
        EXPECT_EQ(SentAfterHandshake(f.host), std::vector<std::string>{"a\nb"});
    }
}

// A message that closes the connection ends its read: nothing glued after it reaches the
// next connection, which starts with a reader of its own and may find a hub that does not
// frame.
TEST(DeskFraming, AMessageThatClosesEndsItsReadAndTheNextConnectionDecidesAgain) {
    Connected f;
    f.host.deliver(kGrant + "\rID:Bob\rONLINE\n\rBYE\n\rID:Eve\rCONNECT\nBob\rhi\n\rID:Zed");
    EXPECT_FALSE(f.host.active);
    EXPECT_FALSE(f.session.Framed());
    EXPECT_EQ(f.c.directory.count(), 0);
    EXPECT_EQ(f.c.transcript.count(), 0);
    EXPECT_EQ(f.c.FirstUser, nullptr);
    EXPECT_EQ(SentAfterHandshake(f.host), (std::vector<std::string>{"\n", FakeHost::kClose}));

    f.host.sends.clear();
    f.host.connect("Anna");
    f.host.deliver("\rONLINE\n\rID:Carl\rONLINE\rNICK_COLOR:2");
    f.session.SendLine("x");
    EXPECT_FALSE(f.session.Framed());
    EXPECT_EQ(Users(f.c), (std::vector<std::string>{"Carl/2"}));
    EXPECT_EQ(SentAfterHandshake(f.host), std::vector<std::string>{"x"});
}

// A framed tail may grow to 1 MiB while it waits for its LF; one byte more, and the desk
// closes the connection, leaving private mode in the connection's mode on the way out.
TEST(DeskFraming, ATailWithoutLfPastOneMebibyteClosesTheConnection) {
    using murmelo::protocol::kMaxDeskTail;
    Connected f;
    f.host.deliver(kGrant + "\rID:Bob\rONLINE\n");
    // A message just at the bound is whole once its LF comes.
    f.host.deliver("Bob\r" + std::string(kMaxDeskTail - 4, 'y'));
    f.host.deliver("\n");
    ASSERT_EQ(f.c.transcript.count(), 1);
    EXPECT_EQ(f.c.transcript.at(0).Line->User->Nick, "Bob");
    f.choose(0);
    f.session.cbPrivateClick();

    const std::string chunk(64 * 1024, 'x');
    for (std::size_t held = 0; held < kMaxDeskTail; held += chunk.size())
        f.host.deliver(chunk);
    EXPECT_TRUE(f.host.active);
    f.host.deliver("x");
    EXPECT_FALSE(f.host.active);
    EXPECT_EQ(f.c.directory.count(), 0);
    EXPECT_EQ(SentAfterHandshake(f.host),
              (std::vector<std::string>{"\n", "\rPRIVATE:Bob\n", "\rPUBLIC\n", FakeHost::kClose}));
}
