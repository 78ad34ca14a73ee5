// Two people chat through the real hub: its connection handling on the real listening
// socket, and two desk windows, all in this process on 127.0.0.1.
#include "MainTestSupport.h"

#include "HubFakes.h"
#include "HubService.h"
#include "TcpServerSocket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace murmelo;
using namespace murmelo::desk;
using murmelo::desk::testing::Lines;
using murmelo::desk::testing::LineView;
using murmelo::desk::testing::ScopedProfile;
using murmelo::desk::testing::TypeText;
using murmelo::desk::testing::Users;
using murmelo::testing::EnsureApp;
using murmelo::testing::WaitFor;

namespace {

// The hub service as the console window runs it, with a console and a policy that only
// record.
struct Hub {
    Hub() { service.OpenOnFreePort(); }
    bool channelOpen(const std::string& nick) const {
        for (int i = 0; i < server.count(); ++i)
            if (const hub::TClientInfo* info = hub::HubCore::Info(server.at(i)))
                if (info->User.Nick == nick)
                    return info->Channel.Active && platform::IsLive(info->Channel.Target);
        return false;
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

bool Connected(const TfrmMain& w) {
    return w.ClientSocket && w.ClientSocket->isActive();
}

bool HasLine(const TfrmMain& w, const LineView& line) {
    for (const LineView& l : Lines(w))
        if (l == line)
            return true;
    return false;
}

} // namespace

TEST(DeskHub, TwoUsersJoinChatPubliclyAndPrivatelyAndOneLeaves) {
    EnsureApp();
    ScopedProfile profile;
    Hub hub;
    ASSERT_TRUE(hub.server.isActive());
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
    const QRect entry = bob->lbUserList->visualRect(bob->conversation.directory.index(0));
    QTest::mouseClick(bob->lbUserList->viewport(), Qt::LeftButton, {}, entry.center());
    QTest::mouseClick(bob->cbPrivate, Qt::LeftButton);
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
