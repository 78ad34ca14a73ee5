// Windows-1251, the single-byte code page of everything on the wire and in files.
#pragma once

#include <string>
#include <string_view>

namespace murmelo::protocol {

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

} // namespace murmelo::protocol
