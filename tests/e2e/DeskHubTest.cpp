// Two people chat through the real hub: its connection handling on the real listening
// socket, and two desk windows, all in this process on 127.0.0.1.
#include "MainTestSupport.h"

#include "HubFakes.h"
#include "HubService.h"
#include "TcpServerSocket.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace murmelo;
using namespace murmelo::desk;
using murmelo::desk::testing::Lines;
using murmelo::desk::testing::LineView;
using murmelo::desk::testing::ScopedProfile;
using murmelo::desk::testing::TypeText;
using murmelo::desk::testing::Users;
using murmelo::testing::Cp1251;
using murmelo::testing::EnsureApp;
using murmelo::testing::WaitFor;

namespace {

// The hub service as the console window runs it, with a console and a policy that only
// record.
struct Hub {
    Hub() { service.OpenOnFreePort(); }
    const hub::TClientInfo* record(const std::string& nick) const {
        for (int i = 0; i < server.count(); ++i)
            if (const hub::TClientInfo* info = service.Core().Info(server.at(i)))
                if (info->User.Nick == nick)
                    return info;
        return nullptr;
    }
    bool channelOpen(const std::string& nick) const {
        const hub::TClientInfo* info = record(nick);
        return info && info->Channel.Active && platform::IsLive(info->Channel.Target);
    }
    // The hub ends a connection on its side, as it does when a send to it fails.
    void end(const std::string& nick) {
        for (int i = 0; i < server.count(); ++i)
            if (const hub::TClientInfo* info = service.Core().Info(server.at(i)))
                if (info->User.Nick == nick)
                    server.at(i).close();
    }

    hub::fakes::FakeConsole console;
    hub::fakes::FakePolicy policy;
    hub::HubService service{console, policy};
    platform::TcpServerSocket& server = service.Socket();
};

std::unique_ptr<TfrmMain> Desk(int port, const char* nick, std::int32_t colour) {
    auto w = std::make_unique<TfrmMain>();
    w->edAddress->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(port));
    w->edNick->setText(QString::fromUtf8(nick));
    w->SetClNickColor(colour);
    w->show();
    return w;
}

// A participant without a desk: a raw loopback connection that keeps what it receives.
struct Peer {
    Peer(int port, const std::string& nick) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received += socket.readAll().toStdString(); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        socket.waitForConnected(5000);
        const std::string registration = "\rNICK:" + nick;
        socket.write(registration.data(), static_cast<qint64>(registration.size()));
        socket.flush();
    }
    QTcpSocket socket;
    std::string received;
};

// Chooses the user in the directory's row and ticks "Приват", as the user would.
void ChoosePrivately(TfrmMain& w, int row) {
    const QRect entry = w.lbUserList->visualRect(w.conversation.directory.index(row));
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, entry.center());
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
}

int Row(const TfrmMain& w, const std::string& nick) {
    for (int i = 0; i < w.conversation.directory.count(); ++i)
        if (w.conversation.directory.at(i).Text == nick)
            return i;
    return -1;
}

bool Connected(const TfrmMain& w) {
    return w.ClientSocket && w.ClientSocket->isActive();
}

bool HasLine(const TfrmMain& w, const LineView& line) {
    for (const LineView& l : Lines(w))
        if (l == line)
            return true;
    return false;
}

// The application first (the hub's listener needs its event loop), a profile of the
// test's own for the desks, and the hub.
class DeskHub : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.server.isActive()); }

    struct AppFirst {
        AppFirst() { EnsureApp(); }
    } appFirst;
    ScopedProfile profile;
    Hub hub;
};

} // namespace

TEST_F(DeskHub, TwoUsersJoinChatPubliclyAndPrivatelyAndOneLeaves) {
    auto anna = Desk(hub.server.port(), "Анна", 0x0000FF);
    auto bob = Desk(hub.server.port(), "Bob", 0x008000);

    // Anna comes first and hears the hub's information.
    anna->btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return Lines(*anna).size() == 2; }));
    EXPECT_EQ(Lines(*anna), (std::vector<LineView>{{"Версия сервера: 0.3a", "Omicron", 2},
                                                   {"Q.Z. test server", "Omicron", 2}}));
    EXPECT_EQ(anna->ServerUser.Nick, "Omicron");
    EXPECT_TRUE(Users(*anna).empty());

    // Bob joins: he finds Anna listed in her colour, she sees him arrive in his.
    bob->btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return Users(*bob).size() == 1 && Users(*anna).size() == 1; }));
    EXPECT_EQ(Users(*bob), std::vector<std::string>{"Анна/255"});
    EXPECT_EQ(Users(*anna), std::vector<std::string>{"Bob/32768"});
    ASSERT_TRUE(WaitFor([&] { return Lines(*anna).size() == 3; }));
    EXPECT_TRUE(Lines(*anna)[2].text.starts_with("Bob ")) << Lines(*anna)[2];
    EXPECT_EQ(Lines(*anna)[2].nick, "Omicron");

    // A public line goes to the other one.
    TypeText(anna->edChat, QString::fromUtf8("привет всем"));
    QTest::keyClick(anna->edChat, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return HasLine(*bob, {"привет всем", "Анна", 2}); }));
    EXPECT_TRUE(HasLine(*anna, {"привет всем", "Анна", 2}));
    const int bobLine = bob->conversation.transcript.count() - 1;
    EXPECT_EQ(bob->conversation.transcript.at(bobLine).Line->User->Color, 0x0000FF);

    // Bob answers privately.
    ChoosePrivately(*bob, 0);
    ASSERT_TRUE(bob->session.PrivateMode);
    // Typed lines are bare text: one that caught up with the switch in the same read
    // would be taken for part of it, so Bob types once the hub has switched.
    ASSERT_TRUE(WaitFor([&] { return hub.channelOpen("Bob"); }));
    TypeText(bob->edChat, QString::fromUtf8("только тебе"));
    QTest::keyClick(bob->edChat, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return HasLine(*anna, {"только тебе", "Bob", 0}); }));
    EXPECT_TRUE(HasLine(*bob, {"только тебе", "Bob", 1}));

    // Anna leaves: Bob sees her go, and the hub ends his private channel with her.
    anna->btnConn->click();
    EXPECT_FALSE(Connected(*anna));
    EXPECT_TRUE(Lines(*anna).empty());
    ASSERT_TRUE(WaitFor([&] { return Users(*bob).empty() && !bob->session.PrivateMode; }));
    EXPECT_TRUE(Lines(*bob).back().text.starts_with("Анна ")) << Lines(*bob).back();
    EXPECT_FALSE(bob->cbPrivate->isChecked());
    EXPECT_TRUE(bob->lbUserList->isEnabled());
    EXPECT_TRUE(Connected(*bob));

    // Bob's next line is public again and reaches nobody, but it is his.
    TypeText(bob->edChat, QStringLiteral("anyone?"));
    QTest::keyClick(bob->edChat, Qt::Key_Return);
    EXPECT_TRUE(HasLine(*bob, {"anyone?", "Bob", 2}));
    bob->close();
    ASSERT_TRUE(WaitFor([&] { return hub.server.count() == 0; }));
}

// Anna ticks "Приват" with Bob chosen just as he goes: the hub has ended him, her desk has
// not read it yet. Her channel has no partner, so her next line goes to nobody, and her
// desk is told and leaves private mode.
TEST_F(DeskHub, APrivateLineToAPartnerWhoJustLeftNeverGoesPublic) {
    auto anna = Desk(hub.server.port(), "Анна", 0x0000FF);
    anna->btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return Lines(*anna).size() == 2; }));
    Peer bob(hub.server.port(), "bob");
    Peer carol(hub.server.port(), "carol");
    ASSERT_TRUE(WaitFor([&] { return Users(*anna).size() == 2; }));

    hub.end("bob");
    const int row = Row(*anna, "bob");
    ASSERT_GE(row, 0) << "the desk has read the departure already";
    ChoosePrivately(*anna, row);
    ASSERT_TRUE(anna->cbPrivate->isChecked());
    // The hub has her choice, and her desk has seen Bob go.
    const std::string annaNick = Cp1251("Анна");
    ASSERT_TRUE(WaitFor([&] {
        const hub::TClientInfo* info = hub.record(annaNick);
        return info && info->Channel.TargetNick == "bob" && Row(*anna, "bob") < 0;
    }));

    TypeText(anna->edChat, QString::fromUtf8("только Бобу"));
    QTest::keyClick(anna->edChat, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !anna->cbPrivate->isChecked(); }))
        << "the desk was not told that the line went to nobody";
    // Her desk's "PUBLIC" has been read: her lines are public again.
    ASSERT_TRUE(WaitFor([&] { return !hub.record(annaNick)->Channel.Active; }));
    TypeText(anna->edChat, QString::fromUtf8("снова всем"));
    QTest::keyClick(anna->edChat, Qt::Key_Return);
    ASSERT_TRUE(WaitFor(
        [&] { return carol.received.find(Cp1251("Анна\rснова всем")) != std::string::npos; }));
    EXPECT_EQ(carol.received.find(Cp1251("только Бобу")), std::string::npos);
}

// The desks ask for framing and the hub grants it: however the hub's messages fall into
// reads, each line shows once with its sender, a departure is never lost in a line, and a
// text that begins with a key is only a text. A desk without framing beside them gets
// such a text behind a space.
TEST_F(DeskHub, FramedDesksTakeEveryMessageApartAndNoTextActsAsAField) {
    auto anna = Desk(hub.server.port(), "Анна", 0x0000FF);
    anna->btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return Lines(*anna).size() == 2; }));
    const std::string annaNick = Cp1251("Анна");
    ASSERT_TRUE(WaitFor([&] { return hub.record(annaNick) != nullptr; }));
    Peer carol(hub.server.port(), "carol");
    Peer dave(hub.server.port(), "dave");
    Peer eve(hub.server.port(), "eve");
    Peer fay(hub.server.port(), "fay");
    Peer gus(hub.server.port(), "gus");
    ASSERT_TRUE(WaitFor([&] { return Users(*anna).size() == 5; }));
    for (int i = 0; i < hub.server.count(); ++i) {
        if (const hub::TClientInfo* info = hub.service.Core().Info(hub.server.at(i))) {
            EXPECT_EQ(hub.service.Core().FramingOf(hub.server.at(i)),
                      info->User.Nick == annaNick ? hub::Framing::LineFeed : hub::Framing::None);
        }
    }

    // Written before the hub runs again, so that it has them all in one turn and writes
    // them to the desk in one send.
    const auto say = [](Peer& p, const std::string& text) {
        p.socket.write(text.data(), static_cast<qint64>(text.size()));
        p.socket.flush();
    };
    say(carol, "BYE");
    say(dave, "ERROR:x");
    say(eve, "PRIVATE:forged");
    fay.socket.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return Users(*anna).size() == 4; }));
    ASSERT_TRUE(WaitFor([&] { return HasLine(*anna, {"PRIVATE:forged", "eve", 2}); }));
    for (const LineView& line : std::vector<LineView>{
             {"BYE", "carol", 2}, {"ERROR:x", "dave", 2}, {"PRIVATE:forged", "eve", 2}}) {
        const auto lines = Lines(*anna);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
    EXPECT_TRUE(HasLine(*anna, {"BYE", "carol", 2}));
    EXPECT_TRUE(Connected(*anna));
    EXPECT_EQ(Row(*anna, "fay"), -1);
    ASSERT_TRUE(
        WaitFor([&] { return gus.received.find("eve\r PRIVATE:forged") != std::string::npos; }));
    EXPECT_NE(gus.received.find("carol\r BYE"), std::string::npos);
    EXPECT_NE(gus.received.find("dave\r ERROR:x"), std::string::npos);
    anna->close();
}
