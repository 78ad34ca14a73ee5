// The conversation on plain data, without a window: what a fuzzer drives.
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

TEST(DeskConversation, WorksWithoutWidgetsAndTheChainKeepsEveryRecord) {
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
}
