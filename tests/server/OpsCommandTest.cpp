// The words of "murmelo_hub ctl" and the address form the lists keep.
#include "ControlProtocol.h"
#include "HubState.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace murmelo::hub::test {
namespace {

// Checks, without a running hub, the pure text steps a "ctl" command goes through: address
// normalising, word parsing and the request line. Each test feeds fixed inputs to DottedAddress,
// ParseCommand or the EncodeRequest and DecodeRequest pair and compares the results. The first two
// walk tables of accepted and refused forms, while the last makes a round trip. No state is
// shared, so the tests can run in any order.
TEST(HubAddress, FourDecimalNumbersInTheFormAConnectionReports) {
    const struct {
        const char* text;
        std::optional<std::string> dotted;
    } cases[] = {
        {"10.0.0.7", "10.0.0.7"},      {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},        {"010.000.0.07", "10.0.0.7"},
        {"10.0.0.256", std::nullopt},  {"10.0.0", std::nullopt},
        {"10.0.0.7.1", std::nullopt},  {"10.0.0.", std::nullopt},
        {".10.0.0", std::nullopt},     {"10..0.7", std::nullopt},
        {"10.0.0.0007", std::nullopt}, {" 10.0.0.7", std::nullopt},
        {"10.0.0.7 ", std::nullopt},   {"10.0.0.x", std::nullopt},
        {"+1.0.0.7", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DottedAddress(c.text), c.dotted) << c.text;
}

// ParseCommand gives either a Command or a Reply that refuses the words, and both outcomes are
// checked.
TEST(HubControlWords, EachCommandAndItsArguments) {
    using control::Verb;
    const auto parse = [](std::initializer_list<const char*> words) {
        QStringList list;
        for (const char* w : words)
            list << QString::fromUtf8(w);
        return control::ParseCommand(list);
    };
    const struct {
        std::initializer_list<const char*> words;
        Verb verb;
        const char* argument;
        bool isAddress;
        // True just for a switch turned on; false covers both "off" and commands that have no
        // switch.
        bool on;
        // Stays at 10 unless "log" names a count, even for commands that print no log.
        int lines;
    } good[] = {
        {{"status"}, Verb::Status, "", false, false, 10},
        {{"users"}, Verb::Users, "", false, false, 10},
        {{"ban", "Вася 2"}, Verb::Ban, "Вася 2", false, false, 10},
        {{"ban", "010.0.0.1"}, Verb::Ban, "10.0.0.1", true, false, 10},
        // Not an address, so it can only be a nick.
        {{"ban", "10.0.0.300"}, Verb::Ban, "10.0.0.300", false, false, 10},
        {{"unban", "10.0.0.1"}, Verb::Unban, "10.0.0.1", true, false, 10},
        {{"allow", "add", "10.0.0.2"}, Verb::AllowAdd, "10.0.0.2", true, false, 10},
        {{"allow", "remove", "10.0.0.2"}, Verb::AllowRemove, "10.0.0.2", true, false, 10},
        {{"restrict", "on"}, Verb::Restrict, "", false, true, 10},
        {{"antiflood", "off"}, Verb::AntiFlood, "", false, false, 10},
        {{"stop"}, Verb::Stop, "", false, false, 10},
        {{"log"}, Verb::Log, "", false, false, 10},
        {{"log", "3"}, Verb::Log, "", false, false, 3},
    };
    for (const auto& c : good) {
        const auto parsed = parse(c.words);
        const auto* command = std::get_if<control::Command>(&parsed);
        // Stops the test here, since the checks below dereference the pointer.
        ASSERT_NE(command, nullptr) << *c.words.begin();
        EXPECT_EQ(command->verb, c.verb) << *c.words.begin();
        EXPECT_EQ(command->argument, QString::fromUtf8(c.argument)) << *c.words.begin();
        EXPECT_EQ(command->isAddress, c.isAddress) << *c.words.begin();
        EXPECT_EQ(command->on, c.on) << *c.words.begin();
        EXPECT_EQ(command->lines, c.lines) << *c.words.begin();
    }
    // Words are case-sensitive, "unban" takes no nick although "ban" does, and a log count carries
    // no sign. The first entry spells out its type so that the outer list's type can be deduced.
    for (const auto words : {std::initializer_list<const char*>{"Status"},
                             {"ban"},
                             {"ban", ""},
                             {"ban", "a", "b"},
                             {"unban", "bob"},
                             {"allow", "10.0.0.1"},
                             {"allow", "add"},
                             {"restrict", "ON"},
                             {"log", "-1"},
                             {"log", "+3"},
                             {"log", "many"},
                             {"users", "all"}}) {
        const auto parsed = parse(words);
        const auto* refusal = std::get_if<control::Reply>(&parsed);
        ASSERT_NE(refusal, nullptr) << *words.begin();
        EXPECT_EQ(refusal->code, control::kRefused);
        EXPECT_FALSE(refusal->text.isEmpty());
        // ctl shows a refusal as a single line, so the text itself holds no line break.
        EXPECT_FALSE(refusal->text.contains(QLatin1Char('\n')));
    }
}

// The hub reads the words ctl wrote, whatever they hold.
TEST(HubControlWords, ARequestCarriesEveryWordAsWritten) {
    // U+FEFF is the byte order mark, which a text decoder may drop at the start of its input.
    const QChar mark(0xFEFF);
    const QStringList words{QString(mark) + QStringLiteral("ban"), QString(mark) + mark,
                            QStringLiteral("a") + mark, QString(QChar(0)) + QStringLiteral("x"),
                            QString::fromUtf8("Вася \"2\"\\")};
    const QByteArray line = control::EncodeRequest(words);
    EXPECT_TRUE(line.endsWith('\n'));
    // The newline ends the request, so one inside a word would cut it short.
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(control::DecodeRequest(line), words);
}

} // namespace
} // namespace murmelo::hub::test
