// Windows-1251, the single-byte code page of everything on the wire and in files.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace murmelo::protocol {

// Code points of the bytes 0x80..0xFF, eight bytes a row.
// clang-format off
inline constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// clang-format on

// The Unicode code point of one byte. Byte 0x98 has no character in the page; it maps
// to U+0098 so that every byte survives a round trip.
char32_t Cp1251ToUnicode(unsigned char byte);
// The byte for a code point, or '?' when the page cannot hold it.
char Cp1251FromUnicode(char32_t codePoint);

// Upper case by the code page: Latin, Russian with Ё/ё and the other Cyrillic letters of
// the page; every other byte stays.
unsigned char Cp1251Upper(unsigned char byte);
std::string Cp1251Upper(std::string_view text);
// Equality without regard to letter case, by the code page.
bool Cp1251EqualsNoCase(std::string_view a, std::string_view b);
// Alphabetical order without regard to letter case, by the code page: blanks, punctuation
// and symbols first, then digits, Latin, and Cyrillic in alphabet order (Ё between Е and
// Ж). Negative, zero or positive; zero exactly when Cp1251EqualsNoCase holds.
int Cp1251CompareNoCase(std::string_view a, std::string_view b);
// The byte's place in that order (a letter shares its upper case's place).
unsigned char Cp1251SortPlace(unsigned char byte);

// A text of the program's own, written in the source as UTF-8 and held as Windows-1251
// bytes from compile time on, so the Russian texts stay readable where they are defined.
template <std::size_t N> struct Cp1251Literal {
    std::array<char, N> bytes{};
    std::size_t size = 0;

    consteval Cp1251Literal(const char (&utf8)[N]) {
        for (std::size_t i = 0; i + 1 < N;) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            char32_t cp = 0;
            if (b < 0x80) {
                cp = b;
                i += 1;
            } else if ((b & 0xE0) == 0xC0) {
                cp = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
                i += 2;
            } else {
                cp = (char32_t(b & 0x0F) << 12) |
                     (char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
                i += 3;
            }
            char out = '?';
            if (cp < 0x80)
                out = static_cast<char>(cp);
            else if (cp >= 0x0410 && cp <= 0x044F)
                out = static_cast<char>(0xC0 + (cp - 0x0410));
            else
                for (std::size_t k = 0; k < kCp1251High.size(); ++k)
                    if (kCp1251High[k] == cp)
                        out = static_cast<char>(0x80 + k);
            bytes[size++] = out;
        }
    }
    constexpr std::string_view view() const { return {bytes.data(), size}; }
    constexpr operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
};

} // namespace murmelo::protocol
