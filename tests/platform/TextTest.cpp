#include "Text.h"

#include "Cp1251.h"

#include <gtest/gtest.h>

#include <string>

using namespace murmelo::platform;

TEST(Text, EveryByteSurvivesTheWayThroughQString) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString text = FromCp1251(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToCp1251(text), all);
    EXPECT_EQ(text.at(0xC0), QChar(0x0410));
    EXPECT_EQ(text.at(0xA8), QChar(0x0401));
    EXPECT_EQ(text.at(0x88), QChar(0x20AC));
}

TEST(Text, CharactersThePageCannotHoldBecomeQuestionMarks) {
    // A letter outside the page, a character beyond the basic plane (two UTF-16 units, one
    // mark) and a lone surrogate.
    const QString text =
        QString::fromUtf8("Ж\u4E2D\U0001F600a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(ToCp1251(text), murmelo::protocol::Cp1251Literal("Ж??a?b").str());
}
