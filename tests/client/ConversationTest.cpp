// The conversation on plain data, without a window: what a fuzzer drives.
#include "Conversation.h"

#include "ConversationFakes.h"
#include "DeskTexts.h"

#include <gtest/gtest.h>

using namespace murmelo::desk;
using murmelo::desk::fakes::FakeHost;

TEST(DeskConversation, WorksWithoutWidgetsAndTheChainKeepsEveryRecord) {
    FakeHost host;
    Conversation c(host);
    host.conversation = &c;
    c.ServerUser = {"omicron", 0x808080};
    c.SocketRead("\rID:Bob\rONLINE\rNICK_COLOR:1\rID:Amy\rCONNECT\rNICK_COLOR:2");
    c.SocketRead("Bob\rhi");
    c.SocketRead("\rID:Bob\rDISCONNECT");
    ASSERT_EQ(c.directory.count(), 1);
    EXPECT_EQ(c.directory.at(0).Text, "Amy");
    // Bob's record lives on in the chain, in order of arrival, for his earlier line.
    ASSERT_NE(c.FirstUser, nullptr);
    EXPECT_EQ(c.FirstUser->Nick, "Bob");
    EXPECT_EQ(c.FirstUser->Next, c.LastUser);
    EXPECT_EQ(c.LastUser->Prev, c.FirstUser);
    EXPECT_EQ(c.LastUser->Nick, "Amy");
    EXPECT_EQ(c.LastUser->Next, nullptr);
    EXPECT_EQ(c.transcript.at(1).Line->User, c.FirstUser);
    EXPECT_EQ(c.transcript.at(2).Text, "Bob" + std::string(texts::kDeparturePhrases[14]));
    EXPECT_EQ(c.transcript.at(0).Text, "Amy" + std::string(texts::kArrivalPhrases[9]));
    EXPECT_EQ(host.removals, 1);

    c.SocketRead("\rERROR:ERR_PRIVATE_DECLINED\rERROR:ERR_PRIVATE_DECLINED");
    EXPECT_EQ(host.declines, 2);
    c.SocketRead("\rERROR:ERR_BANNED\rID:Eve\rONLINE");
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(c.FirstUser, nullptr);
    EXPECT_EQ(c.directory.count(), 0);
    EXPECT_EQ(c.transcript.count(), 0);
}
