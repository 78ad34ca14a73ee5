// What the batch writer writes, the field reader reads back, in both variants.
#include "BatchWriter.h"
#include "FieldReader.h"
#include "Protocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace murmelo::protocol;
using murmelo::testing::Printable;

namespace {

// An absent value and an empty one differ on the wire: nullopt writes the bare key, as in
// "\rCONNECT", while "" still writes the colon, as in "\rK:". Both read back as an empty value, so
// only the comparison with the wire text tells them apart.
struct Written {
    std::string key;
    std::optional<std::string> value;
};

// Puts the fields into one string in the order they are read, so a lost, extra or swapped field
// changes the result. The callback returns Continue for each field, so a BYE does not end the walk
// here.
std::string read(std::string_view batch, ReaderVariant variant) {
    std::string out;
    ForEachField(batch, variant, [&](const Field& f) {
        out += "[" + f.key + "=" + f.value + "]";
        return FieldAction::Continue;
    });
    return out;
}

// A literal with its NUL bytes.
template <std::size_t N> std::string bytes(const char (&literal)[N]) {
    // N counts the NUL that the compiler adds at the end, so N - 1 drops that one and keeps those
    // written inside the literal.
    return std::string(literal, N - 1);
}

} // namespace

TEST(BatchWriter, WrittenFieldsReadBack) {
    struct Case {
        const char* name;
        std::vector<Written> fields;
        std::string wire;
        // The variants differ on colons inside a value: the server one drops them, the client one
        // keeps them. "see: here:" reads as "see here" and "see: here:".
        std::string server, client;
    };
    const Case cases[] = {
        {"handshake",
         {{"NICK", "bob"}, {"NICK_COLOR", "255"}},
         "\rNICK:bob\rNICK_COLOR:255",
         "[NICK=bob][NICK_COLOR=255]",
         "[NICK=bob][NICK_COLOR=255]"},
        {"arrival",
         {{"ID", "bob"}, {"CONNECT", std::nullopt}, {"NICK_COLOR", "-16777201"}},
         "\rID:bob\rCONNECT\rNICK_COLOR:-16777201",
         "[ID=bob][CONNECT=][NICK_COLOR=-16777201]",
         "[ID=bob][CONNECT=][NICK_COLOR=-16777201]"},
        {"empty value reads as the key alone", {{"K", ""}}, "\rK:", "[K=]", "[K=]"},
        {"colons in the value",
         {{"PRIVATE", "see: here:"}},
         "\rPRIVATE:see: here:",
         "[PRIVATE=see here]",
         "[PRIVATE=see: here:]"},
        {"Windows-1251 bytes and NUL",
         {{"ID", "\xC0\xED\xED\xE0"}, {"PRIVATE", bytes("a\0b")}},
         bytes("\rID:\xC0\xED\xED\xE0\rPRIVATE:a\0b"),
         bytes("[ID=\xC0\xED\xED\xE0][PRIVATE=a\0b]"),
         bytes("[ID=\xC0\xED\xED\xE0][PRIVATE=a\0b]")},
        // Written as given: the caller takes CRs out of a text first.
        {"a CR in a value starts a field",
         {{"PRIVATE", "a\rBYE"}},
         "\rPRIVATE:a\rBYE",
         "[PRIVATE=a][BYE=]",
         "[PRIVATE=a][BYE=]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string appended;
        Batch batch;
        for (const Written& f : c.fields) {
            if (f.value) {
                AppendField(appended, f.key, *f.value);
                batch.add(f.key, *f.value);
            } else {
                AppendField(appended, f.key);
                batch.add(f.key);
            }
        }
        EXPECT_EQ(Printable(appended), Printable(c.wire));
        // Only the appended text is read back below, so this equality is what carries those
        // results over to Batch.
        EXPECT_EQ(batch.str(), appended);
        EXPECT_EQ(Printable(read(appended, ReaderVariant::Server)), Printable(c.server));
        EXPECT_EQ(Printable(read(appended, ReaderVariant::Client)), Printable(c.client));
    }
}
