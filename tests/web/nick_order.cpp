// The order the desk's user list gives a table of nicks, for the browser test to hold the
// page's against.
//
//   nick_order HEX...   prints the nicks (Windows-1251 bytes in hex) in that order, one a line
#include "Cp1251.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> nicks;
    for (int i = 1; i < argc; ++i)
        nicks.push_back(fromHex(argv[i]));
    // The desk's list inserts each entry after the ones equal to it: a stable sort.
    std::stable_sort(nicks.begin(), nicks.end(), [](const std::string& a, const std::string& b) {
        return murmelo::protocol::Cp1251CompareNoCase(a, b) < 0;
    });
    for (const auto& n : nicks)
        std::cout << toHex(n) << '\n';
    return 0;
}
