// The desk's handling of what the hub sends, on its session and conversation without
// widgets: public lines, field batches (DispatchMessages) and the server information
// (ApplyServerInfo), with the connection closing in the middle of a batch as "BYE" and
// "ERROR" make it and private mode left as "ERR_PRIVATE_DECLINED" asks. Every line and every
// directory entry points at a record that is alive, the user chain stays whole and holds
// only records that are listed or named by a kept line, and the transcript keeps to its
// bounds, which are set low so that its oldest lines go within a run.
#include "Conversation.h"
#include "DeskFakes.h"
#include "FuzzSupport.h"
#include "Session.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>

using namespace murmelo::desk;
using murmelo::desk::fakes::FakeHost;
using murmelo::fuzz::require;

namespace {

constexpr int kTranscriptLimit = 8;
constexpr std::size_t kTranscriptBytes = 2000;

void check(const Conversation& c) {
    std::set<const TUser*> alive{&c.OwnUser, &c.ServerUser};
    std::set<const TUser*> named;
    for (int i = 0; i < c.transcript.count(); ++i)
        if (const auto& line = c.transcript.at(i).Line)
            named.insert(line->User);
    const TUserList* prev = nullptr;
    int links = 0;
    for (const TUserList* u = c.FirstUser; u; u = u->Next) {
        require(u->Prev == prev, "a broken Prev link in the user chain");
        require(++links < 100000, "the user chain loops");
        require(u->Listed || named.count(u) == 1, "a record nobody can see any more");
        alive.insert(u);
        prev = u;
    }
    require(prev == c.LastUser, "LastUser is not the end of the chain");
    require(links == c.userRecords(), "the chain and the store disagree");
    for (int i = 0; i < c.directory.count(); ++i)
        require(alive.count(c.directory.at(i).User) == 1, "a directory entry without its record");
    require(c.transcript.count() <= kTranscriptLimit, "the transcript outgrew its limit");
    require(c.transcript.count() <= 1 || c.transcript.bytes() <= kTranscriptBytes,
            "the transcript outgrew its bytes");
    std::size_t bytes = 0;
    for (int i = 0; i < c.transcript.count(); ++i) {
        const auto& entry = c.transcript.at(i);
        require(entry.Line && alive.count(entry.Line->User) == 1,
                "a transcript line without a live sender");
        require(entry.Text.size() <= Transcript::kEntryBytes + 64, "an entry kept whole");
        bytes += entry.Text.size();
    }
    require(bytes == c.transcript.bytes(), "the transcript miscounts its bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session session;
    FakeHost host(session);
    // Each choice in turn.
    unsigned next = 0;
    host.choose = [&next](int n) {
        return n > 0 ? static_cast<int>(next++ % static_cast<unsigned>(n)) : 0;
    };
    Conversation& conversation = session.conversation;
    conversation.OwnUser = {"me", 0};
    conversation.ServerUser = {"omicron", 0x808080};
    conversation.transcript.setLimit(kTranscriptLimit);
    conversation.transcript.setByteLimit(kTranscriptBytes);
    for (int batches = 0; batches < 16 && in.remaining_bytes() > 0; ++batches) {
        if (!host.active) // the user connects again
            host.connect("me");
        // Now and then the user picks someone and ticks the private box.
        const std::uint8_t click = in.ConsumeIntegral<std::uint8_t>();
        if ((click & 1) != 0 && conversation.directory.count() > 0) {
            session.selection.select(
                conversation.directory.index(click / 2 % conversation.directory.count()),
                QItemSelectionModel::ClearAndSelect);
            session.lbUserListClick();
            session.cbPrivateClick();
        }
        const std::string batch = in.ConsumeRandomLengthString(600);
        host.deliver(batch);
        check(conversation);
    }
    session.DisconnectFromServer();
    check(conversation);
    return 0;
}
