/*
 * Checks how a byte stream is cut into batches on both ends of a connection, and how the write
 * side prepares messages for that. Both readers start unframed, handing out reads as batches, and
 * change over to messages ended by an LF: the hub's at the first LF it meets, the desk's when the
 * stream opens with the exact grant. Bytes that do not yet make up a message are held inside the
 * reader between calls to feed, so one reader belongs to one stream and must get its reads in
 * order. The central demand is that, once framed, the batches do not depend on where the reads
 * fall.
 */
#include "Framing.h"
#include "CountedAllocations.h"
#include "FieldReader.h"
#include "Protocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace murmelo::protocol;
using murmelo::testing::Printable;

namespace {

using Reads = std::vector<std::string>;
using Batches = std::vector<std::string>;

// The size is printed next to the text, so two long batches still differ in the result when their
// shortened texts look the same.
std::string show(const Batches& batches) {
    std::string s;
    for (const auto& b : batches)
        s += "[" + Printable(b, 40) + " (" + std::to_string(b.size()) + ")]";
    return s;
}

Batches hubRead(const Reads& reads, HubFrameReader& reader) {
    Batches out;
    for (const auto& r : reads) {
        // The batch arrives as a view, so it is copied into a string of its own here and does not
        // depend on the reader's buffer or the read afterwards.
        reader.feed(r, [&](std::string_view b) { out.emplace_back(b); });
        // Checked after each read and not just at the end, since a later LF would empty the buffer
        // and hide an excess.
        EXPECT_LE(reader.held(), kMaxServerBatch);
    }
    return out;
}

// Starts with a fresh reader, so nothing held and no earlier switch carries over from another run.
Batches hubRead(const Reads& reads) {
    HubFrameReader reader;
    return hubRead(reads, reader);
}

// There is one result for each read, but a read may give no batch or several, so the two lists do
// not run in step.
struct DeskRun {
    Batches batches;
    std::vector<DeskFrameReader::Result> results;
};

DeskRun deskRead(const Reads& reads, DeskFrameReader& reader) {
    DeskRun run;
    for (const auto& r : reads)
        run.results.push_back(
            reader.feed(r, [&](std::string_view b) { run.batches.emplace_back(b); }));
    return run;
}

DeskRun deskRead(const Reads& reads) {
    DeskFrameReader reader;
    return deskRead(reads, reader);
}

// The stream cut into reads at every pair of places, each read not empty.
std::vector<Reads> splits(const std::string& stream) {
    // For "abc" this gives {a, bc}, {a, b, c} and {ab, c}, then one more run with a read for each
    // byte. A stream of n bytes makes n(n-1)/2 + 1 runs, so streams passed in should stay short.
    std::vector<Reads> all;
    for (std::size_t i = 1; i < stream.size(); ++i)
        for (std::size_t j = i; j < stream.size(); ++j) {
            Reads reads = {stream.substr(0, i)};
            if (j > i)
                reads.push_back(stream.substr(i, j - i));
            reads.push_back(stream.substr(j));
            all.push_back(reads);
        }
    Reads bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    all.push_back(bytes);
    return all;
}

// These bytes include the LF that ends the grant; kMsgFramedGrant is the same message without it.
// Tests that feed a reader need this one.
const std::string kGrant(kFramedGrantBytes);
const std::string kInfo(kMsgServerInfo);

} // namespace

// Before the first LF each read is a batch of its own; the part of a read in front of that LF is
// still such a batch. From there on an LF ends a message however many reads it took. Empty
// messages are dropped, and a batch is cut to its first 255 bytes in either mode.
TEST(HubFrameReader, ReadsBeforeTheSwitchAndMessagesAfterIt) {
    const std::string a300(300, 'a');
    const std::string b255(255, 'b');
    struct Case {
        const char* name;
        Reads reads;
        Batches batches;
        // The bytes of an unfinished message still waiting after the last read. In the last case
        // the switch has happened, so "late" waits as 4 bytes where it would have been a batch
        // before.
        std::size_t held;
    };
    // In the case over 255 across reads, the first 200 bytes are kept, then 55 of the next 200,
    // and "tail" is dropped whole. The LF hands out those 255 bytes and ends the dropping, so "c"
    // comes through complete.
    const Case cases[] = {
        {"before the switch, one batch per read",
         {"\rGET_USER_LIST", "\rGET_SERVER_INFO"},
         {"\rGET_USER_LIST", "\rGET_SERVER_INFO"},
         0},
        {"before the switch, a read cut at 255", {a300}, {a300.substr(0, 255)}, 0},
        {"the lone LF is nothing", {"\n"}, {}, 0},
        {"a Parts batch, the switch and messages in one read",
         {"\rGET_SERVER_INFO\nhi\n\rPUBLIC\n"},
         {"\rGET_SERVER_INFO", "hi", "\rPUBLIC"},
         0},
        {"the part before the LF cut at 255", {a300 + "\nb\n"}, {a300.substr(0, 255), "b"}, 0},
        {"messages glued", {"\n", "a\nb\rc\n\rBYE\n"}, {"a", "b\rc", "\rBYE"}, 0},
        {"a message split across reads", {"\n", "hel", "lo\nwo", "rld\n"}, {"hello", "world"}, 0},
        {"empty messages", {"\n\n\n", "a\n\n\nb\n", "\n"}, {"a", "b"}, 0},
        {"255 bytes exactly", {"\n" + b255 + "\n"}, {b255}, 0},
        {"over 255 in one read", {"\n" + a300 + "\nc\n"}, {a300.substr(0, 255), "c"}, 0},
        {"over 255 across reads",
         {"\n", a300.substr(0, 200), a300.substr(0, 200), "tail\nc\n"},
         {a300.substr(0, 255), "c"},
         0},
        {"bytes past 255 dropped while they wait", {"\n", a300}, {}, 255},
        {"an unterminated message waits", {"\n", "abc"}, {}, 3},
        {"a read after the switch without LF is no batch", {"x\n", "late"}, {"x"}, 4},
    };
    for (const Case& c : cases) {
        // Each case makes its own reader and passes it in, so that held() can still be asked once
        // the reads are done.
        HubFrameReader reader;
        EXPECT_EQ(show(hubRead(c.reads, reader)), show(c.batches)) << c.name;
        EXPECT_EQ(reader.held(), c.held) << c.name;
    }
}

TEST(HubFrameReader, MessagesDoNotDependOnWhereReadsFall) {
    // Begins with the switch, so that no read is a batch of its own.
    const std::string stream =
        "\n\rID:x\rPRIVATE:a\n\nbob\rhello\n" + std::string(260, 'z') + "\nend\n" + "waiting";
    // The result of one single read is the reference, and it is checked against the written-out
    // batches before it is used, so the runs below cannot agree on a common mistake. The 260 bytes
    // come out as 255, and "waiting" has no LF and is no batch. The stream is 300 bytes long,
    // which makes 44851 runs.
    const Batches whole = hubRead({stream});
    ASSERT_EQ(show(whole), show({"\rID:x\rPRIVATE:a", "bob\rhello", std::string(255, 'z'), "end"}));
    for (const Reads& reads : splits(stream))
        ASSERT_EQ(show(hubRead(reads)), show(whole)) << reads.size() << " reads";
}

// Until it is decided, the reader holds bytes that could still become the grant. Once they match,
// the rest of that same read is already cut at LFs. Once they differ, the held reads are handed
// out one by one as they came, and the stream stays unframed: "a\nb" is then one batch with its LF
// inside.
TEST(DeskFrameReader, GrantAndMessages) {
    using R = DeskFrameReader::Result;
    struct Case {
        const char* name;
        Reads reads;
        Batches batches;
        // Granted belongs to the read that completes the grant, even if messages follow in it; the
        // reads before and after it give Read.
        std::vector<R> results;
        bool framed;
        // Counts both kinds of waiting bytes: the 12 of "\rID:__SERVER" while the grant is
        // undecided, and the single "c" of an unfinished message after it.
        std::size_t held;
    };
    const Case cases[] = {
        {"the grant alone, then messages",
         {kGrant, "\rID:a\rONLINE\rNICK_COLOR:1\n" + kInfo + "\n"},
         {"\rID:a\rONLINE\rNICK_COLOR:1", kInfo},
         {R::Granted, R::Read},
         true,
         0},
        {"the grant glued to messages and a tail",
         {kGrant + "a\nb\nc"},
         {"a", "b"},
         {R::Granted},
         true,
         1},
        {"the grant split across reads",
         {"\rID:__SE", "RVER__\rFRA", "MED:1\nx\n"},
         {"x"},
         {R::Read, R::Read, R::Granted},
         true,
         0},
        {"a message split across reads",
         {kGrant, "hel", "lo\nwor", "ld\n"},
         {"hello", "world"},
         {R::Granted, R::Read, R::Read, R::Read},
         true,
         0},
        {"empty messages are none", {kGrant + "\n\na\n\n"}, {"a"}, {R::Granted}, true, 0},
        {"a second grant is a message like any",
         {kGrant, kGrant},
         {std::string(kMsgFramedGrant)},
         {R::Granted, R::Read},
         true,
         0},
        {"only the grant's beginning so far", {"\rID:__SERVER"}, {}, {R::Read}, false, 12},
        {"a public line first: read as the Parts say",
         {"bob\rhi", "\rID:x\rDISCONNECT", "a\nb"},
         {"bob\rhi", "\rID:x\rDISCONNECT", "a\nb"},
         {R::Read, R::Read, R::Read},
         false,
         0},
        {"a refusal",
         {std::string(kMsgNickVoid)},
         {std::string(kMsgNickVoid)},
         {R::Read},
         false,
         0},
        {"another version is no grant",
         {"\rID:__SERVER__\rFRAMED:2\n"},
         {"\rID:__SERVER__\rFRAMED:2\n"},
         {R::Read},
         false,
         0},
        // The server information shares the grant's first 16 bytes: held, then handed out
        // as the reads it came in.
        {"a Parts message that begins like the grant",
         {kInfo.substr(0, 10), kInfo.substr(10, 6), kInfo.substr(16)},
         {kInfo.substr(0, 10), kInfo.substr(10, 6), kInfo.substr(16)},
         {R::Read, R::Read, R::Read},
         false,
         0},
    };
    for (const Case& c : cases) {
        DeskFrameReader reader;
        const DeskRun run = deskRead(c.reads, reader);
        EXPECT_EQ(show(run.batches), show(c.batches)) << c.name;
        EXPECT_EQ(run.results, c.results) << c.name;
        // A stream that is still undecided is not framed yet, so false alone does not mean that
        // the hub has declined.
        EXPECT_EQ(reader.framed(), c.framed) << c.name;
        EXPECT_EQ(reader.held(), c.held) << c.name;
    }
}

TEST(DeskFrameReader, BatchesDoNotDependOnWhereReadsFall) {
    const std::string messages = "\rID:a\rONLINE\rNICK_COLOR:1\n\nbob\rhi\n" + kInfo + "\nx";
    const DeskRun whole = deskRead({kGrant + messages});
    ASSERT_EQ(show(whole.batches), show({"\rID:a\rONLINE\rNICK_COLOR:1", "bob\rhi", kInfo}));
    for (const Reads& reads : splits(kGrant + messages)) {
        const DeskRun run = deskRead(reads);
        ASSERT_EQ(show(run.batches), show(whole.batches)) << reads.size() << " reads";
        // The grant is reported exactly once for each way of cutting, also when it arrives one
        // byte at a time, so a caller may act on it without guarding against a repeat.
        ASSERT_EQ(
            std::count(run.results.begin(), run.results.end(), DeskFrameReader::Result::Granted),
            1);
    }
    // A hub that does not frame: every read is a batch as it came, wherever they fall.
    for (const Reads& reads : splits(kInfo + "bob\rhi\n")) {
        // The opening bytes of this stream match the grant's for a while, so cuts in that stretch
        // make the reader hold several reads. They must come out with their old borders and not
        // glued together, which is why the batches are compared with the reads themselves.
        const DeskRun run = deskRead(reads);
        ASSERT_EQ(show(run.batches), show(reads));
    }
}

TEST(DeskFrameReader, TailWithoutLfIsBounded) {
    using R = DeskFrameReader::Result;
    // One reader goes through all the steps below, and each step builds on what the one before
    // left held, so their order matters.
    DeskFrameReader reader;
    Batches batches;
    auto feed = [&](std::string_view read) {
        return reader.feed(read, [&](std::string_view b) { batches.emplace_back(b); });
    };
    ASSERT_EQ(feed(kGrant + "first\n"), R::Granted);
    // A long message whose LF comes in the same read is no tail.
    const std::string long1(kMaxDeskTail + 10, 'x');
    // The bound is for what remains after the last LF of a read. This message is 10 bytes over it,
    // but it is complete, so it is handed out whole.
    EXPECT_EQ(feed(long1 + "\n"), R::Read);
    // A tail of 1 MiB waits; one byte more without an LF is the end.
    EXPECT_EQ(feed(std::string(kMaxDeskTail - 1, 'y')), R::Read);
    // This byte brings the tail to exactly kMaxDeskTail, which is still allowed; the next one goes
    // over.
    EXPECT_EQ(feed("y"), R::Read);
    EXPECT_EQ(reader.held(), kMaxDeskTail);
    EXPECT_EQ(feed("y"), R::Overflow);
    // The tail is let go on overflow, so a stream that has failed does not keep its memory.
    EXPECT_EQ(reader.held(), 0u);
    // Overflow is final: an LF and a complete message afterwards change nothing, and "more" is
    // never handed out. The caller has to begin again with a new reader.
    EXPECT_EQ(feed("\nmore\n"), R::Overflow);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], "first");
    EXPECT_EQ(batches[1].size(), long1.size());
}

TEST(Framing, ReadersDoNotAllocatePerMessage) {
    HubFrameReader hub;
    DeskFrameReader desk;
    long seen = 0;
    // Only adds up sizes. A callback that copied the batches, as the helpers above do, would
    // allocate by itself and spoil the count.
    auto count = [&](std::string_view b) { seen += static_cast<long>(b.size()); };
    const std::string glued = "bob\rhello there\n\rID:a\rDISCONNECT\nann\rhi\n";
    // The reads cover the ways through the framed readers: glued messages, one split over two
    // reads, one longer than the hub's 255 bytes, and an empty one.
    const Reads reads = {glued, "split mid-", "message\n" + std::string(300, 'o') + "\n", "\n"};
    // Both readers are switched to framing first, the hub's by an LF and the desk's by the grant,
    // since that is the mode to be measured.
    hub.feed("\n", count);
    desk.feed(kGrant, count);
    for (const auto& r : reads) { // the held buffers reach their size once
        hub.feed(r, count);
        desk.feed(r, count);
    }
    // Fed every read of every connection, they must not allocate once warmed up.
    murmelo::testing::StartCountingAllocations();
    // The reads were built before the counting began and are only passed by reference here, so an
    // allocation that is counted comes from the readers.
    for (int i = 0; i < 1000; ++i)
        for (const auto& r : reads) {
            hub.feed(r, count);
            desk.feed(r, count);
        }
    EXPECT_EQ(murmelo::testing::StopCountingAllocations(), 0);
    // Guards against an empty success: readers that hand out nothing would not allocate either.
    // One round gives 309 bytes from the hub's reader and 354 from the desk's, far above the 80
    // asked for here.
    EXPECT_GT(seen, 1000L * 2 * 40);
}

TEST(Framing, WriteSide) {
    std::string out = "\rID:a\rCONNECT\n";
    // The text is added after what is already in the buffer. An LF inside it would end the message
    // early, so each becomes a blank, the last one included: "line two\n" goes out as "line two "
    // and then the LF that ends the message.
    AppendFramed(out, "bob\rline one\nline two\n");
    AppendFramed(out, kMsgBye);
    EXPECT_EQ(out, "\rID:a\rCONNECT\nbob\rline one line two \n\rBYE\n");

    // The grant is what the hub writes for kMsgFramedGrant.
    std::string grant;
    AppendFramed(grant, kMsgFramedGrant);
    EXPECT_EQ(grant, kFramedGrantBytes);

    struct Case {
        const char* text;
        // True when the text begins with a key the desk acts on, followed by a colon or the end of
        // the text. "BYE x" needs nothing, as its key reads as "BYE x", and neither does "bye",
        // since keys are compared with their case.
        bool mended;
    };
    // clang-format off
    const Case cases[] = {
        {"BYE", true},           {"BYE:x", true},         {"ERROR:ERR_BANNED", true},
        {"PRIVATE:text", true},  {"NICK:new", true},      {"DISCONNECT", true},
        {"NICK_COLOR:5", true},  {"ID:bob", true},        {"CONNECT", true},
        {"ONLINE:", true},       {"SERVER_INFO:x", true}, {"FRAMED:1", true},
        {"BYE x", false},        {"bye", false},          {" BYE", false},
        {"NICKNAME", false},     {"GET_USER_LIST", false}, {"PUBLIC", false},
        {"", false},             {":BYE", false},         {"hello: BYE", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingKeyMend(c.text), c.mended ? " " : "") << c.text;
        // What the mend is for: a desk that reads the line glued after a field batch
        // meets no key it acts on.
        const std::string glued = "\rID:bob\rDISCONNECT" + std::string("eve\r") +
                                  std::string(LeadingKeyMend(c.text)) + c.text;
        // The glued batch reads as ID, then DISCONNECTeve, then the text as a third field, so
        // keys[2] is the one to look at. For "BYE" the blank makes that key " BYE", which is none
        // of kActedKeys.
        std::vector<std::string> keys;
        ForEachField(glued, ReaderVariant::Client, [&](const Field& f) {
            keys.push_back(f.key);
            return FieldAction::Continue;
        });
        // The size is tested first, so that keys[2] is not read from a shorter list.
        const bool acted =
            keys.size() > 2 && std::find(std::begin(kActedKeys), std::end(kActedKeys), keys[2]) !=
                                   std::end(kActedKeys);
        EXPECT_EQ(acted, false) << c.text;
    }
}

// Only the exact key with the exact value "1" asks for framing; another version, a missing value,
// a trailing blank or lower case do not. Its place in the batch does not matter.
TEST(Framing, RequestInTheRegistration) {
    std::vector<std::pair<std::string, bool>> cases = {
        {"\rNICK:a\rNICK_COLOR:1\rFRAMED:1", true},
        {"\rNICK:a\rFRAMED:1\rNICK_COLOR:1", true},
        {"\rNICK:a\rNICK_COLOR:1", false},
        {"\rNICK:a\rFRAMED:2", false},
        {"\rNICK:a\rFRAMED", false},
        {"\rNICK:a\rFRAMED:1 ", false},
        {"\rNICK:a\rframed:1", false},
    };
    for (const auto& [batch, asks] : cases) {
        bool found = false;
        ForEachField(batch, ReaderVariant::Server, [&](const Field& f) {
            // A hit is kept while the walk goes on; without the "found ||" the NICK_COLOR after
            // FRAMED in the second case would set it back to false.
            found = found || IsFramingRequest(f.key, f.value);
            return FieldAction::Continue;
        });
        EXPECT_EQ(found, asks) << Printable(batch);
    }
}
