/*
 * Converts single bytes to and from Unicode and compares texts without regard to letter case,
 * through two 256-entry tables computed at compile time. The upper-case table comes first, because
 * the order table is derived from it. Equality reads the former and ordering the latter; they
 * agree because two bytes share a place only when they share an upper case.
 */
#include "Cp1251.h"

#include <array>

namespace murmelo::protocol {
namespace {

constexpr std::array<unsigned char, 256> makeUpper() {
    std::array<unsigned char, 256> up{};
    for (int b = 0; b < 256; ++b)
        up[b] = static_cast<unsigned char>(b);
    for (int b = 'a'; b <= 'z'; ++b)
        up[b] = static_cast<unsigned char>(b - 32);
    // The Russian small letters lie 32 above their capitals, as the Latin ones do: 0xE0 becomes
    // 0xC0 and 0xFF becomes 0xDF.
    for (int b = 0xE0; b <= 0xFF; ++b)
        up[b] = static_cast<unsigned char>(b - 32);
    // The Cyrillic letters outside the Russian block pair up irregularly.
    constexpr unsigned char pairs[][2] = {
        {0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
        {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5},
        {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF},
    };
    for (const auto& p : pairs)
        up[p[0]] = p[1];
    return up;
}

constexpr std::array<unsigned char, 256> kUpper = makeUpper();

// The upper-case Cyrillic letters of the page in alphabet order; each letter outside the
// Russian alphabet stands after the one it is read beside (Ґ and Ѓ after Г, Є after Ё, І and
// Ї after И, Ў after У, and so on).
constexpr unsigned char kCyrillicOrder[] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xA5, 0x81, 0xC4, 0x80, 0xC5, 0xA8, 0xAA, 0xC6, 0xC7, 0xBD, 0xC8, 0xB2,
    0xAF, 0xC9, 0xA3, 0xCA, 0x8D, 0xCB, 0x8A, 0xCC, 0xCD, 0x8C, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0x8E,
    0xD3, 0xA1, 0xD4, 0xD5, 0xD6, 0xD7, 0x8F, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
};

// The place of every byte in alphabetical order; a letter shares its upper case's place.
constexpr std::array<unsigned char, 256> makeOrder() {
    std::array<bool, 256> alphanumeric{};
    for (int b = '0'; b <= '9'; ++b)
        alphanumeric[b] = true;
    for (int b = 'A'; b <= 'Z'; ++b)
        alphanumeric[b] = true;
    for (const unsigned char b : kCyrillicOrder)
        alphanumeric[b] = true;
    std::array<unsigned char, 256> order{};
    // Runs to 183 places, which fit a byte: symbols and control bytes take 0 to 99, digits start
    // at 100, Latin at 110, and Cyrillic fills 136 to 182.
    int next = 0;
    for (int b = 0; b < 256; ++b)
        if (kUpper[b] == b && !alphanumeric[b])
            order[b] = static_cast<unsigned char>(next++);
    for (int b = '0'; b <= '9'; ++b)
        order[b] = static_cast<unsigned char>(next++);
    for (int b = 'A'; b <= 'Z'; ++b)
        order[b] = static_cast<unsigned char>(next++);
    for (const unsigned char b : kCyrillicOrder)
        order[b] = static_cast<unsigned char>(next++);
    // Goes last, since a small letter copies its capital's place, which must be set by then: 'a'
    // gets 110 from 'A'.
    for (int b = 0; b < 256; ++b)
        if (kUpper[b] != b)
            order[b] = order[kUpper[b]];
    return order;
}

constexpr std::array<unsigned char, 256> kOrder = makeOrder();

} // namespace

char32_t Cp1251ToUnicode(unsigned char byte) {
    return byte < 0x80 ? char32_t(byte) : char32_t(kCp1251High[byte - 0x80]);
}

char Cp1251FromUnicode(char32_t codePoint) {
    if (codePoint < 0x80)
        return static_cast<char>(codePoint);
    // The Russian block runs in the same order in both sets: U+0430 gives 0xC0 + 0x20 = 0xE0.
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<char>(0xC0 + (codePoint - 0x0410));
    // Bytes from 0xC0 up were settled by the range above, so the first 64 entries are enough.
    for (std::size_t i = 0; i < 64; ++i)
        if (kCp1251High[i] == codePoint)
            return static_cast<char>(0x80 + i);
    return '?';
}

unsigned char Cp1251Upper(unsigned char byte) {
    return kUpper[byte];
}

std::string Cp1251Upper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned keeps bytes from 0x80 up from becoming negative indexes where char is
    // signed.
    for (char& c : out)
        c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
    return out;
}

bool Cp1251EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kUpper[static_cast<unsigned char>(a[i])] != kUpper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

unsigned char Cp1251SortPlace(unsigned char byte) {
    return kOrder[byte];
}

int Cp1251CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const int wa = kOrder[static_cast<unsigned char>(a[i])];
        const int wb = kOrder[static_cast<unsigned char>(b[i])];
        // The first differing place decides: '9' against 'A' gives 109 - 110 = -1.
        if (wa != wb)
            return wa - wb;
    }
    // When the common length matches, the shorter text goes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace murmelo::protocol
