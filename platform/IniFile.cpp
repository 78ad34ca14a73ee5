/*
 * Reads and rewrites an ini file, going back to the disk on each call rather than keeping the
 * text. A read loads the whole file, splits it into views over that text, classifies the lines and
 * looks for the key in the first section of that name. Setting a value takes the same steps, then
 * rebuilds the text with the key's line replaced or added and hands it to ReplaceFile, which puts
 * the new file in place by a rename. Writes and the line listing leave their failure in
 * lastError_; a single read answers with the default instead.
 */
#include "IniFile.h"

#include "Cp1251.h"

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::platform {
namespace {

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

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

enum class ReadOutcome { Read, Missing, Failed };

// The whole file; on Failed, errno says why.
ReadOutcome readWhole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // close() may overwrite errno, so the read's error is kept across it for the caller.
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        errno = error;
        return n == 0 ? ReadOutcome::Read : ReadOutcome::Failed;
    }
}

// The file a path names, links followed; the path itself when it names no link.
std::string linkTarget(std::string path) {
    // The bound ends the walk when links form a circle; the path reached by then is returned.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // The spare byte shows a cut-off name: if readlink fills the whole buffer, the link has
        // grown since lstat and the path is used as it stands.
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        // A relative target counts from the link's own folder: /a/x.ini linking to b/y.ini gives
        // /a/b/y.ini.
        path = target.front() == '/' || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    return path;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, and the caller would otherwise report
            // error 0, which means success.
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// The text goes to a temporary file beside the target, is synced, and then takes the target's
// name, so a failure before the rename leaves the old file untouched. Being in the same folder
// keeps the rename within one file system, and following links first keeps a link in place instead
// of replacing it with a plain file.
std::error_code ReplaceFile(const std::string& path, std::string_view text) {
    const std::string target = linkTarget(path);
    struct stat old = {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return {errno, std::generic_category()};
    // The new file gets the old one's permissions, or those any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp makes the file readable by its owner alone, so the mode has to be set. With a umask
    // of 022 a new file gets 0644.
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~mask);
    bool done = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int error = done ? 0 : errno;
    // A failed close may mean the data was not stored, so it stops the rename; an earlier error is
    // kept over this one.
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done)
        ::unlink(temporary.c_str());
    return {error, std::generic_category()};
}

namespace {

// An editor's mark at the start of a file; the reader takes it off.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One line of the file, its end (LF or CR LF) taken off.
std::vector<std::string_view> splitLines(std::string_view text) {
    // Left on, the mark would stand before the first line's '[' and hide that section.
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Only a CR directly before the LF belongs to the line end. On a last line without LF it
        // stays in the view, and trim drops it when the line is parsed.
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // A final LF ends the last line and starts no new one: "a\nb\n" gives two lines, as does
        // "a\nb".
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

enum class LineKind { Other, Section, Key, Blank, Comment };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name; // the section's or the key's name
    std::string_view rest; // a key line's raw value
};

// The views returned point into the line, so the text behind it must outlive them. The bracket is
// tested before the '=', which makes "[a=b" Other rather than a key; what follows a section's ']'
// is ignored.
ParsedLine parseLine(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty())
        return {LineKind::Blank, {}, {}};
    if (t.front() == ';')
        return {LineKind::Comment, {}, {}};
    if (t.front() == '[') {
        const auto close = t.find(']');
        if (close == std::string_view::npos)
            return {};
        return {LineKind::Section, trim(t.substr(1, close - 1)), {}};
    }
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return {};
    const std::string_view key = trim(t.substr(0, eq));
    if (key.empty())
        return {};
    // The split is at the first '=', so "a=b=c" is the key a with the value b=c.
    return {LineKind::Key, key, t.substr(eq + 1)};
}

// Blanks go first, then one pair of matching quotes, then whatever exceeds the length limit.
// Blanks inside the quotes survive, and a lone quote stays because two characters are needed for a
// pair.
std::string valueOf(std::string_view raw) {
    std::string_view v = trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > IniFile::kMaxValueLength)
        v = v.substr(0, IniFile::kMaxValueLength);
    return std::string(v);
}

// Where a section's lines and its key lie: indices into the line list.
struct Location {
    std::optional<std::size_t> section; // its header line
    // Blank lines and comments do not move this, so an added key lands before those that trail the
    // section.
    std::size_t lastKeyOrHeader = 0;    // where a missing key goes after
    std::optional<std::size_t> key;     // the key's line
    std::string_view rawValue;
};

// Names compare without regard to case. Keys above the first header belong to no section and are
// never matched, and of duplicate keys the first wins.
Location locate(const std::vector<std::string_view>& lines, std::string_view section,
                std::string_view key) {
    Location at;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine p = parseLine(lines[i]);
        if (p.kind == LineKind::Section) {
            // Only the first section of the name counts.
            if (at.section)
                break;
            inside = protocol::Cp1251EqualsNoCase(p.name, section);
            if (inside) {
                at.section = i;
                at.lastKeyOrHeader = i;
            }
        } else if (p.kind == LineKind::Key && inside) {
            at.lastKeyOrHeader = i;
            if (protocol::Cp1251EqualsNoCase(p.name, key)) {
                at.key = i;
                at.rawValue = p.rest;
                break;
            }
        }
    }
    return at;
}

bool writableSection(std::string_view section) {
    return !section.empty() && !hasLineBreak(section) &&
           section.find(']') == std::string_view::npos;
}

// Expects a trimmed key. Each refused form would read back as something else: a leading ';' as a
// comment, a leading '[' as a section, an inner '=' as an earlier split.
bool writableKey(std::string_view key) {
    return !key.empty() && !hasLineBreak(key) && key.find('=') == std::string_view::npos &&
           key.front() != ';' && key.front() != '[';
}

bool hexDigit(char c, unsigned& v) {
    if (c >= '0' && c <= '9')
        v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

} // namespace

// Takes decimal with an optional sign, or hex after 0x or $, and nothing around them: blanks must
// be trimmed already. A bare "0x" is too short for the hex branch and fails as decimal at the x.
std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    std::string_view digits;
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
        hex = true;
    } else if (!text.empty() && text[0] == '$') {
        digits = text.substr(1);
        hex = true;
    }
    if (hex) {
        if (digits.empty())
            return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : digits) {
            unsigned d = 0;
            // Above this value the next shift would push bits out of the 32. All eight digits may
            // be used, so 0xFFFFFFFF passes and becomes -1.
            if (!hexDigit(c, d) || value > 0x0FFFFFFFu)
                return std::nullopt;
            value = (value << 4) | d;
        }
        return static_cast<std::int32_t>(value);
    }
    std::string_view number = text;
    const bool negative = number.starts_with('-');
    if (negative || number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty())
        return std::nullopt;
    // The magnitude of the smallest int32 is one more than the largest's.
    const std::int64_t limit =
        std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    std::int64_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit sum from overflowing on long input. 2147483648
        // is refused, while -2147483648 passes.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    std::string text;
    if (section.empty() || key.empty() || readWhole(path_, text) != ReadOutcome::Read)
        return std::string(defaultValue);
    const Location at = locate(splitLines(text), section, key);
    // A key that is present but empty gives an empty string, not the default.
    return at.key ? valueOf(at.rawValue) : std::string(defaultValue);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    std::string text;
    if (section.empty() || key.empty() || readWhole(path_, text) != ReadOutcome::Read)
        return defaultValue;
    const Location at = locate(splitLines(text), section, key);
    if (!at.key)
        return defaultValue;
    return ParseIniInteger(valueOf(at.rawValue)).value_or(defaultValue);
}

// Names and value are checked before the disk is touched. A missing file counts as empty and is
// created; one that cannot be read fails the call, so its content is not overwritten.
bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    if (!writableSection(section) || !writableKey(key) || hasLineBreak(value)) {
        lastError_ = std::make_error_code(std::errc::invalid_argument);
        return false;
    }

    std::string old;
    if (readWhole(path_, old) == ReadOutcome::Failed) {
        lastError_ = {errno, std::generic_category()};
        return false;
    }
    // The lines are views into old, which must stay unchanged until out is complete.
    const std::vector<std::string_view> lines = splitLines(old);
    const Location at = locate(lines, section, key);

    // Declared outside the lambda because the view keyLineFor returns points into it.
    std::string keyLine;
    std::string out;
    out.reserve(old.size() + key.size() + value.size() + section.size() + 16);
    // Each line is written with CR LF, so a file that used bare LF is converted by its first
    // write.
    const auto put = [&out](std::string_view line) {
        out.append(line);
        out.append("\r\n");
    };
    const auto keyLineFor = [&](std::string_view name) {
        keyLine.assign(name);
        keyLine.push_back('=');
        keyLine.append(value);
        return std::string_view(keyLine);
    };

    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (at.key && i == *at.key) {
            // The key keeps the spelling the file gave it.
            put(keyLineFor(parseLine(lines[i]).name));
            continue;
        }
        put(lines[i]);
        // With [A], x=1, a blank line and [B], a new key y for A goes right after x=1.
        if (!at.key && at.section && i == at.lastKeyOrHeader)
            put(keyLineFor(key));
    }
    if (!at.section) {
        // Sets the new section off with one blank line, unless the file is empty or already ends
        // in one.
        if (!lines.empty() && !trim(lines.back()).empty())
            out.append("\r\n");
        out.push_back('[');
        out.append(section);
        put("]");
        put(keyLineFor(key));
    }

    return replace(out);
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    return writeString(section, key, std::to_string(value));
}

// A missing file gives an empty list; only a failed read gives nullopt, with the reason in
// lastError_.
std::optional<std::vector<IniLine>> IniFile::readLines() const {
    std::string text;
    const ReadOutcome outcome = readWhole(path_, text);
    if (outcome == ReadOutcome::Failed) {
        lastError_ = {errno, std::generic_category()};
        return std::nullopt;
    }
    std::vector<IniLine> out;
    for (const std::string_view line : splitLines(text)) {
        const ParsedLine p = parseLine(line);
        IniLine& l = out.emplace_back();
        switch (p.kind) {
        case LineKind::Blank:
            l.kind = IniLine::Kind::Blank;
            break;
        case LineKind::Comment:
            l.kind = IniLine::Kind::Comment;
            break;
        case LineKind::Section:
            l.kind = IniLine::Kind::Section;
            l.name = p.name;
            break;
        case LineKind::Key:
            l.kind = IniLine::Kind::Key;
            l.name = p.name;
            l.value = valueOf(p.rest);
            break;
        case LineKind::Other:
            l.kind = IniLine::Kind::Other;
            break;
        }
        // The line is stored untrimmed, so passing these texts to writeLines keeps indents and
        // comments.
        l.text = line;
    }
    return out;
}

// One line holding an LF refuses the whole list before anything is written.
bool IniFile::writeLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        // A lone CR inside a line reads back as it stands; only LF ends a line.
        if (line.find('\n') != std::string::npos) {
            lastError_ = std::make_error_code(std::errc::invalid_argument);
            return false;
        }
        out.append(line);
        out.append("\r\n");
    }
    return replace(out);
}

bool IniFile::replace(const std::string& text) {
    // A text that begins with the mark reads back whole only behind one more.
    lastError_ = ReplaceFile(path_, text.starts_with(kBom) ? std::string(kBom) + text : text);
    // Success also clears the error an earlier call left.
    return !lastError_;
}

} // namespace murmelo::platform
