// The INI reader and writer on arbitrary files: reading never fails or grows a value past
// its limit, read-integer agrees with read-text, and a write changes the one key written
// and nothing else that can be read.
#include "Cp1251.h"
#include "IniFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

using murmelo::platform::IniFile;
using murmelo::platform::ParseIniInteger;
using murmelo::protocol::Cp1251EqualsNoCase;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_ini: %s\n", what);
        std::abort();
    }
}

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_ini.XXXXXX";
        require(::mkdtemp(dir.data()) != nullptr, "no scratch folder");
        return dir + "/test.ini";
    }();
    return path;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What reading gives back for a value written as it is.
std::string readBack(std::string_view written) {
    std::string_view v = trim(written);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v.substr(0, std::min(v.size(), IniFile::kMaxValueLength)));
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
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[') && line.find(']') != std::string_view::npos)
            section = std::string(trim(line.substr(1, line.find(']') - 1)));
        else if (const auto eq = line.find('='); eq != std::string_view::npos && eq > 0)
            out.emplace_back(section, std::string(trim(line.substr(0, eq))));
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

    // Write the last probe's key with a value taken from the input itself (a line break
    // in it would be refused).
    const auto& [section, key] = names.back();
    std::string value;
    for (const char c : text.substr(0, std::min<std::size_t>(text.size(), 40)))
        if (c != '\r' && c != '\n')
            value.push_back(c);
    if (!ini.writeString(section, key, value))
        return 0;
    require(ini.readString(section, key, "\x01") == readBack(value), "the written value is lost");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        if (Cp1251EqualsNoCase(s, section) && Cp1251EqualsNoCase(k, key))
            continue;
        require(ini.readString(s, k, "\x01") == before[i], "a write changed another key");
    }
    return 0;
}
