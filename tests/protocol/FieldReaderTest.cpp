/*
 * Checks how a batch of bytes is taken apart into fields, each begun by a CR and divided into key
 * and value at its first colon, and how the small text helpers split and convert. ForEachField
 * walks a whole batch and hands the fields to a callback that may stop it, while ReadField takes
 * one field off the front and leaves the rest for the next call. Both come in a server and a
 * client variant, which differ in what they do with further colons in a value.
 */
#include "FieldReader.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murmelo::protocol;

namespace {

// Keeps the field before deciding whether to stop, so a BYE is in the result and what follows it
// is not: "\rBYE\rNICK:x" gives one field.
std::vector<Field> readAll(std::string_view batch, ReaderVariant v) {
    std::vector<Field> out;
    ForEachField(batch, v, [&](const Field& f) {
        out.push_back(f);
        return f.key == kKeyBye ? FieldAction::Stop : FieldAction::Continue;
    });
    return out;
}

std::string show(const std::vector<Field>& fields) {
    std::string s;
    for (const auto& f : fields)
        s += "[" + f.key + "=" + f.value + "]";
    return s;
}

struct BatchCase {
    const char* name;
    std::string batch;
    const char* server;
    const char* client;
};

} // namespace

// Two rules decide most of the rows. A batch that does not begin with a CR has no fields at all,
// and a field with an empty key is still handed out but ends the walk, so "\r\rNICK:bob" gives
// "[=]" and NICK is never seen.
TEST(FieldReader, BatchTable) {
    const BatchCase cases[] = {
        {"colons", "\rNICK:a:b", "[NICK=ab]", "[NICK=a:b]"},
        {"colon blank", "\rPRIVATE:see: here", "[PRIVATE=see here]", "[PRIVATE=see: here]"},
        {"bye alone", "\rBYE", "[BYE=]", "[BYE=]"},
        {"bye stops", "\rBYE\rNICK:x", "[BYE=]", "[BYE=]"},
        {"lone cr", "\r", "[=]", "[=]"},
        {"empty key first", "\r:x\rNICK:bob", "[=x]", "[=x]"},
        {"cr cr", "\r\rNICK:bob", "[=]", "[=]"},
        {"empty key later", "\rID:a\r:q\rNICK:b", "[ID=a][=q]", "[ID=a][=q]"},
        {"not a field batch", "bob\rhello", "", ""},
        {"empty", "", "", ""},
        {"three fields", "\rID:bob\rCONNECT\rNICK_COLOR:255", "[ID=bob][CONNECT=][NICK_COLOR=255]",
         "[ID=bob][CONNECT=][NICK_COLOR=255]"},
        // A public line glued after a field batch: its nick joins the last field and
        // its text is one more field.
        {"public line glued after fields",
         "\rID:bob\rDISCONNECT"
         "ann\rhi: there",
         "[ID=bob][DISCONNECTann=][hi= there]", "[ID=bob][DISCONNECTann=][hi= there]"},
        // A public line first: no field at all, the whole batch is the line.
        {"public line first", "ann\rhi\rID:bob\rDISCONNECT", "", ""},
        {"trailing cr", "\rPUBLIC\r", "[PUBLIC=][=]", "[PUBLIC=][=]"},
        {"only colon value", "\rK:", "[K=]", "[K=]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(readAll(c.batch, ReaderVariant::Server)), c.server) << c.name;
        EXPECT_EQ(show(readAll(c.batch, ReaderVariant::Client)), c.client) << c.name;
    }
}

TEST(FieldReader, ReadFieldLeavesNextCrAndShortBatchesAlone) {
    std::string batch = "\rID:bob\rCONNECT";
    Field f = ReadField(batch, ReaderVariant::Client);
    EXPECT_EQ(f.key, "ID");
    EXPECT_EQ(f.value, "bob");
    // The CR that begins the next field must stay, since the next call skips one byte before it
    // reads the key.
    EXPECT_EQ(batch, "\rCONNECT");
    f = ReadField(batch, ReaderVariant::Client);
    EXPECT_EQ(f.key, "CONNECT");
    EXPECT_TRUE(batch.empty());

    // Under two bytes there is no field to read, and the batch is left as it was. A caller that
    // loops until the batch is empty would therefore hang on a lone "\r" and needs a stop of its
    // own.
    for (std::string shortBatch : {std::string(), std::string("\r"), std::string("x")}) {
        const std::string before = shortBatch;
        f = ReadField(shortBatch, ReaderVariant::Server);
        EXPECT_TRUE(f.key.empty() && f.value.empty());
        EXPECT_EQ(shortBatch, before);
    }
    // The first byte is the caller's promise and is not looked at.
    batch = "XNICK:a";
    EXPECT_EQ(ReadField(batch, ReaderVariant::Server).key, "NICK");
}

TEST(FieldReader, HostileInputStaysInsideTheBatch) {
    std::string colons(65536, ':');
    colons[0] = '\r';
    auto f = readAll(colons, ReaderVariant::Client);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].key.empty());
    // Of 65536 bytes one is the CR and one the colon that ends the empty key, which leaves 65534
    // for the value. The server variant drops those too.
    EXPECT_EQ(f[0].value.size(), 65534u);
    EXPECT_TRUE(readAll(colons, ReaderVariant::Server).at(0).value.empty());

    std::string bytes;
    // 131 is odd, so the products run through all 256 byte values before they repeat. The 4096
    // bytes thus hold CRs, colons and NULs in a fixed, repeatable mix.
    for (int i = 0; i < 4096; ++i)
        bytes.push_back(static_cast<char>((i * 131) & 0xFF));
    bytes[0] = '\r';
    std::size_t total = 0;
    for (const auto& field : readAll(bytes, ReaderVariant::Server))
        total += field.key.size() + field.value.size();
    // Reading only drops bytes, so keys and values together can never exceed the batch; a larger
    // sum would mean bytes from outside it or counted twice.
    EXPECT_LE(total, bytes.size());

    // The explicit lengths keep the NULs; built from the bare literal, the string would end after
    // "\rNI".
    const auto nul = readAll(std::string("\rNI\0CK:a\0b", 10), ReaderVariant::Client);
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].key, std::string("NI\0CK", 5));
    EXPECT_EQ(nul[0].value, std::string("a\0b", 3));

    std::string crs(1000, '\r');
    // The first of the thousand fields has an empty key, which ends the walk at once.
    EXPECT_EQ(readAll(crs, ReaderVariant::Server).size(), 1u);
}

// The split is at the first separator, which goes to neither side; later ones stay in the tail. A
// missing separator and one at the very end both give an empty tail, so the tail alone does not
// tell them apart.
TEST(SplitAt, HeadAndTail) {
    struct {
        const char* text;
        char sep;
        const char* head;
        const char* tail;
    } cases[] = {
        {"bob\rhello\rworld", '\r', "bob", "hello\rworld"},
        {"no separator", '\r', "no separator", ""},
        {"\rlead", '\r', "", "lead"},
        {"trail:", ':', "trail", ""},
        {"Version:0.3a;Name:Omicron", ':', "Version", "0.3a;Name:Omicron"},
        {"0.3a;Name:Omicron", ';', "0.3a", "Name:Omicron"},
        {"", ';', "", ""},
    };
    for (const auto& c : cases) {
        const Split s = SplitAt(c.text, c.sep);
        EXPECT_EQ(s.head, c.head) << c.text;
        EXPECT_EQ(s.tail, c.tail) << c.text;
    }
}

// The whole text has to be a number that fits 32 bits. Anything else gives 0, with no partial
// reading of "12abc" and no clamping of 2147483648, so a bad text looks the same as "0".
TEST(ColourText, DecimalOrZero) {
    struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"255", 255},      {"-16777216", -16777216},
        {"+12", 12},       {"abc", 0},
        {"", 0},           {"12abc", 0},
        {" 12", 0},        {"2147483647", 2147483647},
        {"2147483648", 0}, {"-2147483648", INT32_MIN},
        {"+-5", 0},        {"0x10", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToIntOrZero(c.text), c.value) << c.text;
    EXPECT_EQ(IntToText(-5), "-5");
    EXPECT_EQ(IntToText(16777215), "16777215");
}

TEST(Protocol, FixedTexts) {
    // Puts the ready-made message together from its parts, so a change to the sender, the key or
    // the text that misses the message fails here.
    EXPECT_EQ(kMsgServerInfo, std::string("\rID:") + std::string(kServerSender) + "\r" +
                                  std::string(kKeyServerInfo) + ":" + std::string(kServerInfo));
    EXPECT_EQ(kVersion, "0.3a");
    EXPECT_EQ(kDefaultPort, 3242);
}
