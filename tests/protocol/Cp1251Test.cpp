/*
 * Checks the Windows-1251 helpers: conversion to and from Unicode, upper case, comparison without
 * case, alphabetical order and literals converted at compile time. The byte conversions, the upper
 * case count and the equality rule are run over all 256 byte values, while the order of words is
 * checked against a sorted sample. Upper case is the base of the rest: two bytes count as equal
 * when they share one, and the comparison must agree with that.
 */
#include "Cp1251.h"

#include <gtest/gtest.h>

using namespace murmelo::protocol;

TEST(Cp1251, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = Cp1251ToUnicode(static_cast<unsigned char>(b));
        // The way back works only if no two bytes share a code point, so even the undefined 0x98
        // needs one of its own. The cast matters where char is signed: there 0xC0 would compare as
        // -64 instead of 192.
        EXPECT_EQ(static_cast<unsigned char>(Cp1251FromUnicode(cp)), b) << b;
    }
    EXPECT_EQ(Cp1251ToUnicode(0xC0), U'А');
    EXPECT_EQ(Cp1251ToUnicode(0xFF), U'я');
    EXPECT_EQ(Cp1251ToUnicode(0xA8), U'Ё');
    EXPECT_EQ(Cp1251ToUnicode(0xB8), U'ё');
    EXPECT_EQ(Cp1251ToUnicode(0x88), U'€');
    EXPECT_EQ(Cp1251ToUnicode(0xB9), U'№');
    // A character without a byte on the page becomes a question mark, so this direction can lose
    // text and the result cannot be told from a real '?'.
    EXPECT_EQ(Cp1251FromUnicode(U'中'), '?');
    EXPECT_EQ(Cp1251FromUnicode(U'ä'), '?');
}

TEST(Cp1251, UpperCaseTable) {
    // Every pair the page has, checked in both directions.
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {'a', 'A'},   {'z', 'Z'},   {0xE0, 0xC0}, {0xFF, 0xDF}, {0xEF, 0xCF},
        {0xB8, 0xA8}, {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C},
        {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2},
        {0xB4, 0xA5}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF},
    };
    for (const auto& [lower, upper] : pairs) {
        EXPECT_EQ(Cp1251Upper(lower), upper) << int(lower);
        // An upper case byte must map to itself, or applying the function twice would give another
        // result than applying it once.
        EXPECT_EQ(Cp1251Upper(upper), upper) << int(upper);
    }
    int changed = 0;
    for (int b = 0; b < 256; ++b)
        changed += Cp1251Upper(static_cast<unsigned char>(b)) != b;
    // 26 Latin letters, the 32 Cyrillic ones at 0xE0 to 0xFF, and the 15 scattered pairs listed
    // above from 0xB8 on. The total catches a byte that changes without being in the table.
    EXPECT_EQ(changed, 26 + 32 + 15);
    // Bytes without an upper case stay: digits, signs, µ, ß-like gaps, the undefined 0x98.
    for (const int b : {int('0'), int(':'), int('_'), 13, 0xB5, 0x98, 0xA0, 0xB9, 0x00})
        EXPECT_EQ(Cp1251Upper(static_cast<unsigned char>(b)), b) << b;
}

TEST(Cp1251, EqualsWithoutCase) {
    EXPECT_TRUE(Cp1251EqualsNoCase("Bob", "bOB"));
    EXPECT_TRUE(Cp1251EqualsNoCase("\xC2\xE0\xF1\xFF", "\xE2\xC0\xD1\xDF")); // Вася / вАСЯ
    EXPECT_TRUE(Cp1251EqualsNoCase("\xB8\xEB\xEA\xE0", "\xA8\xCB\xCA\xC0")); // ёлка / ЁЛКА
    EXPECT_FALSE(Cp1251EqualsNoCase("bob", "bob "));
    EXPECT_FALSE(Cp1251EqualsNoCase("\xE5", "\xB8")); // е is not ё
    EXPECT_TRUE(Cp1251EqualsNoCase("", ""));
    EXPECT_EQ(Cp1251Upper("__server__"), "__SERVER__");
}

// The order is not that of the byte values: Ё is 0xA8, below all of А to Я, yet it sorts right
// after Е. Signs come before digits, digits before Latin, Latin before Cyrillic, and a text before
// a longer one that begins with it, as "Ann" before "anna".
TEST(Cp1251, AlphabeticalOrderWithoutCase) {
    // In ascending order, each strictly before the next.
    const std::string sorted[] = {
        Cp1251Literal(" x").str(),     Cp1251Literal("!").str(),      Cp1251Literal("-x").str(),
        Cp1251Literal("_x").str(),     Cp1251Literal("~x").str(),     Cp1251Literal("«x»").str(),
        Cp1251Literal("007").str(),    Cp1251Literal("1st").str(),    Cp1251Literal("9").str(),
        Cp1251Literal("Ann").str(),    Cp1251Literal("anna").str(),   Cp1251Literal("Bob").str(),
        Cp1251Literal("zed").str(),    Cp1251Literal("Анна").str(),   Cp1251Literal("Гоша").str(),
        Cp1251Literal("ґанок").str(),  Cp1251Literal("Дима").str(),   Cp1251Literal("Еда").str(),
        Cp1251Literal("ель").str(),    Cp1251Literal("Ёжик").str(),   Cp1251Literal("ёлка").str(),
        Cp1251Literal("Єва").str(),    Cp1251Literal("жора").str(),   Cp1251Literal("Игорь").str(),
        Cp1251Literal("Іван").str(),   Cp1251Literal("Йод").str(),    Cp1251Literal("Ульяна").str(),
        Cp1251Literal("Ўладзь").str(), Cp1251Literal("Фёдор").str(),  Cp1251Literal("Юра").str(),
        Cp1251Literal("я").str(),      Cp1251Literal("Ястреб").str(),
    };
    for (std::size_t i = 0; i < std::size(sorted); ++i)
        for (std::size_t j = 0; j < std::size(sorted); ++j) {
            // Each entry is compared with each other one in both directions and with itself, so a
            // comparison that is right only for neighbours fails.
            const int c = Cp1251CompareNoCase(sorted[i], sorted[j]);
            EXPECT_EQ(c < 0, i < j) << i << " " << j;
            EXPECT_EQ(c == 0, i == j) << i << " " << j;
        }
    const std::pair<std::string, std::string> same[] = {
        {"Anna", "ANNA"},
        {Cp1251Literal("ёлка").str(), Cp1251Literal("ЁЛКА").str()},
        {Cp1251Literal("ґанок").str(), Cp1251Literal("ҐАНОК").str()},
        {"", ""},
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(Cp1251CompareNoCase(a, b), 0) << a;
    // Two bytes compare equal exactly when they share an upper case, and in opposite
    // directions the other way round.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // The count constructor makes a string of one byte even for byte 0, where a C string
            // would be empty.
            const std::string x(1, static_cast<char>(a));
            const std::string y(1, static_cast<char>(b));
            const int c = Cp1251CompareNoCase(x, y);
            // ASSERT stops at the first bad pair; a broken table could otherwise report thousands
            // of the 65536.
            ASSERT_EQ(c == 0, Cp1251EqualsNoCase(x, y)) << a << " " << b;
            ASSERT_EQ(c<0, Cp1251CompareNoCase(y, x)> 0) << a << " " << b;
        }
}

TEST(Cp1251, LiteralsAreConvertedAtCompileTime) {
    constexpr Cp1251Literal text("Бан контроль: Ёж №1");
    // The size counts characters of the page, one byte each, and not the bytes of a UTF-8 source,
    // where each Cyrillic letter takes two.
    static_assert(text.view().size() == 19);
    // The final "1" is a literal of its own because a hex escape takes as many hex digits as
    // follow, so "\xB91" would be read as one escape.
    EXPECT_EQ(text.view(), "\xC1\xE0\xED \xEA\xEE\xED\xF2\xF0\xEE\xEB\xFC: \xA8\xE6 \xB9"
                           "1");
    EXPECT_EQ(Cp1251Literal("plain").str(), "plain");
}
