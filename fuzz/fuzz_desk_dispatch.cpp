// The desk's handling of what the hub sends, on its model without widgets: public lines,
// field batches (DispatchMessages) and the server information (ApplyServerInfo), with the
// connection closing in the middle of a batch as "BYE" and "ERROR" make it. Every line and
// every directory entry points at a record that is alive, and the user chain stays whole.
// The transcript is bounded low, so that its oldest lines go within a run.
#include "../tests/client/ConversationFakes.h"
#include "Conversation.h"
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>

using namespace murmelo::desk;
using murmelo::desk::fakes::FakeHost;
using murmelo::fuzz::require;

namespace {

constexpr int kTranscriptLimit = 8;

void check(const Conversation& c) {
    std::set<const TUser*> alive{&c.OwnUser, &c.ServerUser};
    const TUserList* prev = nullptr;
    int links = 0;
    for (const TUserList* u = c.FirstUser; u; u = u->Next) {
        require(u->Prev == prev, "a broken Prev link in the user chain");
        require(++links < 100000, "the user chain loops");
        alive.insert(u);
        prev = u;
    }
    require(prev == c.LastUser, "LastUser is not the end of the chain");
    for (int i = 0; i < c.directory.count(); ++i)
        require(alive.count(c.directory.at(i).User) == 1, "a directory entry without its record");
    require(c.transcript.count() <= kTranscriptLimit, "the transcript outgrew its limit");
    for (int i = 0; i < c.transcript.count(); ++i) {
        const auto& line = c.transcript.at(i).Line;
        require(line && alive.count(line->User) == 1, "a transcript line without a live sender");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FakeHost host;
    // Each choice in turn.
    unsigned next = 0;
    host.choose = [&next](int n) {
        return n > 0 ? static_cast<int>(next++ % static_cast<unsigned>(n)) : 0;
    };
    Conversation conversation(host);
    host.conversation = &conversation;
    conversation.OwnUser = {"me", 0};
    conversation.ServerUser = {"omicron", 0x808080};
    conversation.transcript.setLimit(kTranscriptLimit);
    for (int batches = 0; batches < 16 && in.remaining_bytes() > 0; ++batches) {
        if (!host.active) // the user connects again
            host.active = true;
        const std::string batch = in.ConsumeRandomLengthString(600);
        conversation.SocketRead(batch);
        check(conversation);
    }
    conversation.Clear();
    return 0;
}
