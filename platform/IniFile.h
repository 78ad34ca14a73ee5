// INI files read and written the way the Windows private-profile functions do it, on bytes.
//
// Texts (section, key, value) are Windows-1251 bytes; convert at the edge with Text.h.
// The path is an ordinary file-system path of this machine (UTF-8 on Linux).
//
// Reading:
// - a section starts at a line "[name]"; sections and keys match without regard to letter
//   case (by the code page); the first matching section and its first matching key count;
// - a key line is "key=value": the key is what stands before the first '=', blanks around
//   it trimmed; the value is the rest of the line with surrounding blanks removed and one
//   pair of enclosing quotes (" or ') dropped, then cut to kMaxValueLength bytes;
// - lines end in CR LF or LF alone; lines starting with ';' are comments; lines before
//   the first section, lines without '=' and bytes that make no sense are skipped; a
//   UTF-8 byte-order mark at the very start (an editor's habit) is skipped too;
// - a missing file, section or key gives the default. Nothing is cached: every read
//   looks at the file as it is now, so a write is seen by the next read.
//
// Writing:
// - a key's value is replaced on its own line; every other line stays as it was;
// - a missing key goes after the last key line of its section, a missing section (after
//   a blank line) at the end of the file, a missing file is created (its folder is not);
// - written lines end in CR LF; a first line that begins with a UTF-8 byte-order mark gets
//   one more in front, so that it reads back as it was;
// - the new text goes to a file beside the old one (a link is followed to the file it
//   names), which is renamed over the old one only once every byte of it has been written
//   and flushed to the disk, so a write that fails (a full disk, say) leaves the old file
//   whole and no new file beside it;
// - a write that cannot be done reports false, and lastError() says why: a folder that does
//   not exist, a file that cannot be read or written, a disk that is full, or a text that
//   would not survive as one line (a section with ']' or a line break, a key with '=' or a
//   line break, a value with a line break: std::errc::invalid_argument).
//
// A program that owns its file outright (a state it restores at start) reads it whole with
// readLines, to tell which lines it could not use, and writes it whole with writeLines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace murmelo::platform {

// The integer rule of the INI files: "0x"/"0X" followed by hexadecimal digits (the text
// longer than two characters) and "$" followed by them are hexadecimal; anything else is
// decimal with an optional sign. Hexadecimal reads as the 32-bit pattern, so "$FF000005"
// is 0xFF000005, a negative number. Empty text, or one that is no valid 32-bit integer,
// gives nothing. Blanks are not skipped (the value reader has already removed them).
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// Puts `bytes` in place of the file at `path` (a link is followed to the file it names): they
// go to a new file beside it, which is renamed over it only once every write, the flush to
// the disk and the close have worked. Otherwise the file stays as it was, nothing is left
// beside it, and the error (errno, std::generic_category) says what failed.
std::error_code ReplaceFile(const std::string& path, std::string_view bytes);

// One line of a file as the reader takes it apart.
struct IniLine {
    // Other: a line the reader makes no sense of (no '=', an unclosed '[', an empty key).
    enum class Kind { Blank, Comment, Section, Key, Other };
    Kind kind = Kind::Blank;
    std::string name;  // a section's or a key's name
    std::string value; // a key line's value, as readString gives it
    std::string text;  // the line as it stands in the file, its end taken off
};

class IniFile {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // ParseIniInteger of the value; the default when the key is absent or no integer.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;

    // True once the file holds the new value.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    // Written in decimal.
    bool writeInteger(std::string_view section, std::string_view key, std::int32_t value);

    // Every line of the file in order; an empty list for a missing file, nothing for one
    // that cannot be read.
    std::optional<std::vector<IniLine>> readLines() const;
    // Replaces the whole file by these lines, each ended with CR LF, in one rename. False
    // as for writeString; a line with an LF in it is not written (a lone CR reads back as
    // part of its line).
    bool writeLines(const std::vector<std::string>& lines);

    // Why the last write, or the last readLines, of this object failed (errno values of
    // std::generic_category); nothing after a write that worked.
    std::error_code lastError() const { return lastError_; }

private:
    bool replace(const std::string& text);

    std::string path_;
    mutable std::error_code lastError_;
};

} // namespace murmelo::platform
