// The INI reader and writer on arbitrary files: reading never fails or grows a value past
// its limit, read-integer agrees with read-text, a written value reads back as written
// (blanks around it and one pair of quotes dropped, cut to the limit), and a write changes
// the one key written and nothing else that can be read.
#include "Cp1251.h"
#include "FuzzSupport.h"
#include "IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using murmelo::fuzz::require;
using murmelo::platform::IniFile;
using murmelo::platform::ParseIniInteger;
using murmelo::protocol::Cp1251EqualsNoCase;

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        return murmelo::fuzz::MakeScratchFolder("fuzz_ini") + "/test.ini";
    }();
    return path;
}

// The oracle's own idea of a blank, from the C library rather than from the reader: a
// fault in the reader's trimming must show here, not be copied.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view stripSpaces(std::string_view s) {
    const auto first = std::find_if_not(s.begin(), s.end(), isSpace);
    const auto last = std::find_if_not(s.rbegin(), s.rend(), isSpace).base();
    return first < last ? std::string_view(&*first, static_cast<std::size_t>(last - first))
                        : std::string_view();
}

// A value to write, and what reading it back must give: blanks around it and maybe a pair
// of quotes, chosen by the input's first byte, around a core from the input's next bytes,
// sometimes repeated past the length limit. The core is made so that it cannot be mistaken
// for padding or quotes, so the expectation is the core itself, cut to 2047 bytes; no
// trimming is done to find it.
struct Written {
    std::string value;
    std::string expected;
};

Written valueFrom(std::string_view text) {
    static constexpr std::size_t kLimit = 2047;
    static constexpr char kBlanks[] = {' ', '\t', '\v', '\f'};
    const auto shape = text.empty() ? 0u : static_cast<unsigned char>(text.front());
    std::string core;
    for (const char c : text.substr(std::min<std::size_t>(text.size(), 1), 40))
        if (c != '\r' && c != '\n')
            core.push_back(c);
    const char quote = "\0\"'"[(shape >> 4) % 3];
    if (!quote && !core.empty()) {
        if (isSpace(core.front()) || core.front() == '"' || core.front() == '\'')
            core.insert(core.begin(), 'x');
        if (isSpace(core.back()))
            core.push_back('x');
    }
    std::string whole;
    for (int i = (shape >> 6) == 3 ? 64 : 1; i > 0; --i)
        whole += core;

    Written w;
    for (unsigned i = 0; i < (shape & 3u); ++i)
        w.value.push_back(kBlanks[(shape + i) % 4]);
    if (quote)
        w.value.push_back(quote);
    w.value += whole;
    if (quote)
        w.value.push_back(quote);
    for (unsigned i = 0; i < ((shape >> 2) & 3u); ++i)
        w.value.push_back(kBlanks[(shape >> 1) % 4]);
    w.expected = whole.substr(0, std::min(whole.size(), kLimit));
    return w;
}

// Names to look up: the usual ones and whatever the file itself seems to name.
std::vector<std::pair<std::string, std::string>> probes(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out = {
        {"general", "SkinName"},
        {"colors", "wndChatColor"},
    };
    std::string section = "general";
    std::size_t lines = 0;
    while (!text.empty() && lines++ < 64 && out.size() < 8) {
        const auto end = text.find('\n');
        const std::string_view line = stripSpaces(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[') && line.find(']') != std::string_view::npos)
            section = std::string(stripSpaces(line.substr(1, line.find(']') - 1)));
        else if (const auto eq = line.find('='); eq != std::string_view::npos && eq > 0)
            out.emplace_back(section, std::string(stripSpaces(line.substr(0, eq))));
    }
    return out;
}

// Decimal text must read as the C library reads it, or not at all.
void checkDecimal(std::string_view text) {
    const auto value = ParseIniInteger(text);
    if (!value || text.starts_with('$') || (text.size() > 2 && text[1] == 'x') ||
        (text.size() > 2 && text[1] == 'X'))
        return;
    const std::string copy(text);
    require(std::strtoll(copy.c_str(), nullptr, 10) == *value, "decimal text misread");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string& path = scratchPath();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        require(f != nullptr, "cannot write the scratch file");
        require(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "short write");
        std::fclose(f);
    }
    IniFile ini(path);
    const auto names = probes(text);
    std::vector<std::string> before;
    for (const auto& [section, key] : names) {
        // The value itself may be the first default; only then does a second one decide.
        const std::string a = ini.readString(section, key, "\x01");
        const bool present = a != "\x01" || ini.readString(section, key, "\x02") == a;
        require(a.size() <= IniFile::kMaxValueLength, "a value past the limit");
        require(a.find('\n') == std::string::npos, "a value with a line end");
        const std::int32_t n = ini.readInteger(section, key, 12345);
        require(n == (present ? ParseIniInteger(a).value_or(12345) : 12345),
                "read-integer disagrees with read-text");
        before.push_back(a);
    }
    checkDecimal(text.substr(0, std::min<std::size_t>(text.size(), 24)));

    // Write the last probe's key with a value made from the input itself.
    const auto& [section, key] = names.back();
    const Written w = valueFrom(text);
    if (!ini.writeString(section, key, w.value))
        return 0;
    require(ini.readString(section, key, "\x01") == w.expected, "the written value is lost");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        if (Cp1251EqualsNoCase(s, section) && Cp1251EqualsNoCase(k, key))
            continue;
        require(ini.readString(s, k, "\x01") == before[i], "a write changed another key");
    }
    return 0;
}
