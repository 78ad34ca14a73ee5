// Writes the code page's tables as a JavaScript module for the web page, so that the page
// decodes, encodes, compares and sorts by exactly the tables the programs use.
//
//   murmelo_cp1251_tables OUTPUT.js
#include "Cp1251.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace p = murmelo::protocol;

namespace {

template <typename F> std::string table(const char* name, int from, int to, F value) {
    std::string out = "export const ";
    out += name;
    out += " = [";
    for (int b = from; b < to; ++b) {
        out += (b - from) % 16 == 0 ? "\n    " : " ";
        out += std::to_string(value(static_cast<unsigned char>(b)));
        out += ',';
    }
    out += "\n];\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.js\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Written by the build from the programs' Windows-1251 tables.\n"
        << "// The code points of the bytes 0x80..0xFF.\n"
        << table("HIGH", 0x80, 0x100, [](unsigned char b) { return p::Cp1251ToUnicode(b); })
        << "// Every byte's upper case.\n"
        << table("UPPER", 0, 0x100, [](unsigned char b) { return p::Cp1251Upper(b); })
        << "// Every byte's place in alphabetical order, as the desk sorts its user list.\n"
        << table("ORDER", 0, 0x100, [](unsigned char b) { return p::Cp1251SortPlace(b); });
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
