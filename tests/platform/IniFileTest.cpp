/*
 * Runs IniFile and ParseIniInteger on real files and checks which values come back and which bytes
 * end up on disk. A test puts raw bytes into a temporary folder of its own, opens an IniFile on
 * that path, and then compares the values read or the whole file. The write tests compare the file
 * byte by byte, since a write also turns line ends into CRLF while leaving foreign lines alone.
 * Refused and failed writes must leave the old bytes as they were. To make a write fail partway,
 * FileSizeLimit lowers the file size limit of the whole process for a moment.
 */
#include "IniFile.h"

#include "Cp1251.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using murmelo::platform::IniFile;
using murmelo::platform::ParseIniInteger;
using murmelo::protocol::Cp1251Literal;

namespace {

// googletest builds a new fixture for each test, so each has an empty folder of its own, and
// QTemporaryDir removes it with its files afterwards. No test can see another's test.ini.
class IniFileTest : public ::testing::Test {
protected:
    // Only forms the name and creates nothing, so it also serves for files that must be absent.
    std::string path(const char* name = "test.ini") const {
        return QDir(dir.path()).filePath(name).toStdString();
    }
    // Binary mode keeps CR, LF and odd bytes as given. The stream is a temporary that closes at
    // the end of the statement, so the file is complete before the next line of a test reads it.
    // Earlier text is truncated away.
    void put(const std::string& text, const char* name = "test.ini") const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // An unopenable file gives nullopt and an empty one an empty string, so a test can tell "not
    // created" from "created empty".
    std::optional<std::string> contents(const char* name = "test.ini") const {
        std::ifstream in(path(name), std::ios::binary);
        if (!in)
            return std::nullopt;
        // Stream buffer iterators take the bytes raw, without skipping blanks; the empty braces
        // are the end-of-stream iterator.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    QTemporaryDir dir;
};

// One lookup in the file of ReadRules; `name` only labels a failure.
struct ReadCase {
    const char* name;
    std::string section;
    std::string key;
    std::string expected; // the default is "<default>"
};

} // namespace

// One file holds all the rules, so the order of its lines matters: "Dup" stands twice to show that
// the first wins, and "[general]" comes again at the end to show that a second section of the same
// name is not searched. The Cyrillic names are spliced in as Cp1251 bytes, because the source text
// itself is not in that encoding.
TEST_F(IniFileTest, ReadRules) {
    put(std::string("ignored=before any section\r\n"
                    "; comment=not a key\r\n"
                    "[General]\r\n"
                    "Plain=value\r\n"
                    "  Spaced Key  \t=   padded value \t \r\n"
                    "Double=\"quoted value\"\r\n"
                    "Single=' single '\r\n"
                    "Mixed=\"not closed'\r\n"
                    "Twice=\"\"inner\"\"\r\n"
                    "LoneQuote=\"\r\n"
                    "Empty=\r\n"
                    "Equals=a=b=c\r\n"
                    "Dup=first\r\n"
                    "Dup=second\r\n"
                    "no equals sign here\r\n"
                    "=empty key\r\n"
                    "\r\n"
                    "[ ") +
        Cp1251Literal("Ёлка").str() + " ]\r\n" + Cp1251Literal("Ключ").str() +
        "=cyrillic\r\n"
        "[other]\r\n"
        "Plain=other section\r\n"
        "[general]\r\n"
        "Later=second section of the same name\r\n");
    const IniFile ini(path());
    // Sections and keys are asked for in another case than the file has in several rows. Where the
    // result is "<default>" the key was not found; "Empty" gives "" instead, because a key without
    // a value still counts as found.
    const ReadCase cases[] = {
        {"exact", "General", "Plain", "value"},
        {"case of section and key", "gEnErAl", "PLAIN", "value"},
        {"blanks around key and value", "General", "Spaced Key", "padded value"},
        {"double quotes dropped", "General", "Double", "quoted value"},
        {"single quotes dropped, inside kept", "General", "Single", " single "},
        {"unmatched quotes kept", "General", "Mixed", "\"not closed'"},
        {"one pair only", "General", "Twice", "\"inner\""},
        {"a lone quote stays", "General", "LoneQuote", "\""},
        {"empty value is not the default", "General", "Empty", ""},
        {"equals signs in the value", "General", "Equals", "a=b=c"},
        {"first of two keys", "General", "Dup", "first"},
        {"Cyrillic case", Cp1251Literal("ёЛКА").str(), Cp1251Literal("кЛЮЧ").str(), "cyrillic"},
        {"other section", "Other", "plain", "other section"},
        {"absent key", "General", "Missing", "<default>"},
        {"absent section", "Missing", "Plain", "<default>"},
        {"key before any section", "", "ignored", "<default>"},
        {"comment is no key", "General", "; comment", "<default>"},
        {"line without equals", "General", "no equals sign here", "<default>"},
        {"only the first section of a name", "General", "Later", "<default>"},
        {"empty key never matches", "General", "", "<default>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected) << c.name;
}

// The limit counts the value after its quotes are dropped: the quoted line holds kMaxValueLength +
// 2 characters after the equals sign and still comes back whole. A longer value is cut to its
// first kMaxValueLength characters, so "tail" is lost, and it does not fall back to the default.
TEST_F(IniFileTest, ValueLengthLimit) {
    const std::string exact(IniFile::kMaxValueLength, 'a');
    const std::string longer = std::string(IniFile::kMaxValueLength, 'b') + "tail";
    put("[s]\r\nexact=" + exact + "\r\nlong=" + longer + "\r\nquoted=\"" + exact + "\"\r\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.readString("s", "exact"), exact);
    EXPECT_EQ(ini.readString("s", "long"), longer.substr(0, IniFile::kMaxValueLength));
    EXPECT_EQ(ini.readString("s", "quoted"), exact);
}

// Neither a missing file nor a folder in its place is an error to the readers of single values;
// the caller's default comes back. The last check shows that reading does not create the file.
TEST_F(IniFileTest, MissingFileOrFolderGivesDefaults) {
    const IniFile missing(path("absent.ini"));
    EXPECT_EQ(missing.readString("s", "k", "dflt"), "dflt");
    EXPECT_EQ(missing.readInteger("s", "k", -7), -7);
    const IniFile folder(dir.path().toStdString());
    EXPECT_EQ(folder.readString("s", "k", "dflt"), "dflt");
    EXPECT_FALSE(contents("absent.ini"));
}

// Decimal text must fit a signed 32-bit integer, so 4294967295 is refused. Hexadecimal text, after
// "0x" or "$", may fill all 32 bits and is taken as a bit pattern: 0xFFFFFFFF gives -1, and
// $FF000005 is 4278190085, which less 4294967296 gives -16777211. Leading zeros do not count
// against the width, a sign does not go with hexadecimal, and blanks are not skipped.
TEST(IniInteger, Notations) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"255", 255},
        {"+17", 17},
        {"-16777211", -16777211},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967295", std::nullopt},
        {"0xFF", 255},
        {"0Xff", 255},
        {"0x7FFFFFFF", 0x7FFFFFFF},
        {"0xFFFFFFFF", -1},
        {"0x00000000FF", 255},
        {"0x100000000", std::nullopt},
        {"$FF000005", static_cast<std::int32_t>(0xFF000005u)},
        {"$ff", 255},
        {"$0", 0},
        {"$", std::nullopt},
        {"$-1", std::nullopt},
        {"$FG", std::nullopt},
        {"0x", std::nullopt},
        {"0x-1", std::nullopt},
        {"0xG", std::nullopt},
        {"-0x10", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {" 12", std::nullopt},
        {"red", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    // The quotes in the message make the empty text and the one with a leading blank visible.
    for (const auto& c : cases)
        EXPECT_EQ(ParseIniInteger(c.text), c.value) << '"' << c.text << '"';
}

// Integers go through the same trimming and unquoting as strings before they are parsed, so "12"
// in quotes reads as 12 and the blanks around $FF000005 do no harm, though ParseIniInteger alone
// refuses a blank. An empty value gives the default here, unlike readString, since it is no
// number.
TEST_F(IniFileTest, ReadIntegerFromFile) {
    put("[colors]\r\n"
        "hex=0xFF\r\n"
        "dollar = $FF000005 \r\n"
        "negative=-16777211\r\n"
        "quoted=\"12\"\r\n"
        "letters=blue\r\n"
        "empty=\r\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.readInteger("COLORS", "hex", 1), 255);
    EXPECT_EQ(ini.readInteger("colors", "dollar", 1), static_cast<std::int32_t>(0xFF000005u));
    EXPECT_EQ(ini.readInteger("colors", "negative", 1), -16777211);
    EXPECT_EQ(ini.readInteger("colors", "quoted", 1), 12);
    EXPECT_EQ(ini.readInteger("colors", "letters", 0xFF0000), 0xFF0000);
    EXPECT_EQ(ini.readInteger("colors", "empty", 42), 42);
    EXPECT_EQ(ini.readInteger("colors", "absent", 43), 43);
}

// A line ends at LF, with a CR before it dropped; a CR elsewhere belongs to the value, as in
// "x\ry". The byte-order mark must go first, or "[a]" would not be seen as a header and its keys
// would be lost.
TEST_F(IniFileTest, LineEndsAndByteOrderMark) {
    put("\xEF\xBB\xBF[a]\nlf=one\nmixed=two\r\nlone=x\ry\n[b]\r\nlast=no line end");
    const IniFile ini(path());
    EXPECT_EQ(ini.readString("a", "lf"), "one");
    EXPECT_EQ(ini.readString("a", "mixed"), "two");
    EXPECT_EQ(ini.readString("a", "lone"), "x\ry");
    EXPECT_EQ(ini.readString("b", "last"), "no line end");
}

TEST_F(IniFileTest, GarbageAndBinaryReadWhatCanBeRead) {
    std::string text = "\x01\x02garbage line\r\n]]]\r\n[unclosed\r\n[good]\r\nkey=kept\r\n";
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    text += std::string("zero\0byte=v\r\n", 13);
    // 131 is odd, so every 256 steps run through all byte values once, 16 times in all. The bytes
    // are the same on each run, which makes a failure repeatable.
    for (int i = 0; i < 4096; ++i)
        text.push_back(static_cast<char>((i * 131 + 7) % 256));
    put(text);
    const IniFile ini(path());
    EXPECT_EQ(ini.readString("good", "key"), "kept");
    EXPECT_EQ(ini.readString("good", "nothing", "d"), "d");
    // A header without its closing bracket opens no section.
    EXPECT_EQ(ini.readInteger("unclosed", "key", 5), 5);

    put("no sections at all\r\nkey=value\r\n", "nosect.ini");
    EXPECT_EQ(IniFile(path("nosect.ini")).readString("", "key", "d"), "d");
    EXPECT_EQ(IniFile(path("nosect.ini")).readString("key", "key", "d"), "d");
}

// The key is found without regard to case, but its line keeps the file's spelling: writing "PORT"
// gives "port=4000", with the old blanks gone. The "Port" of another section stays 1. Every line
// end becomes CRLF, and the last line gains one.
TEST_F(IniFileTest, WriteReplacesInPlaceAndKeepsEverythingElse) {
    put("; settings\n"
        "[Foreign]\n"
        "Port=1\n"
        "\n"
        "[Connection]\n"
        "  port = 3242 \n"
        "; keep me\n"
        "Address=10.0.0.1\n"
        "\n"
        "[Tail]\n"
        "x=y");
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("connection", "PORT", "4000"));
    EXPECT_EQ(contents(), "; settings\r\n"
                          "[Foreign]\r\n"
                          "Port=1\r\n"
                          "\r\n"
                          "[Connection]\r\n"
                          "port=4000\r\n"
                          "; keep me\r\n"
                          "Address=10.0.0.1\r\n"
                          "\r\n"
                          "[Tail]\r\n"
                          "x=y\r\n");
    EXPECT_EQ(ini.readInteger("Connection", "Port", 0), 4000);
    EXPECT_EQ(ini.readInteger("Foreign", "Port", 0), 1);
}

// A new key goes right after the last key of its section, ahead of the comment and blank line that
// follow, so it does not drift towards the next header. A new section goes to the end after a
// blank line. Blanks around a value are written as given but trimmed on reading, so " two " comes
// back as "two".
TEST_F(IniFileTest, WriteAppendsMissingKeyAndSection) {
    put("[a]\r\n"
        "k1=1\r\n"
        "; after the last key\r\n"
        "\r\n"
        "[b]\r\n"
        "k=b\r\n");
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("A", "k2", " two "));
    ASSERT_TRUE(ini.writeString("b", "new", "x"));
    ASSERT_TRUE(ini.writeInteger("c", "color", static_cast<std::int32_t>(0xFF000005u)));
    EXPECT_EQ(contents(), "[a]\r\n"
                          "k1=1\r\n"
                          "k2= two \r\n"
                          "; after the last key\r\n"
                          "\r\n"
                          "[b]\r\n"
                          "k=b\r\n"
                          "new=x\r\n"
                          "\r\n"
                          "[c]\r\n"
                          "color=-16777211\r\n");
    EXPECT_EQ(ini.readString("a", "k2"), "two");
    EXPECT_EQ(ini.readInteger("c", "color", 0), static_cast<std::int32_t>(0xFF000005u));

    // With no key to follow, the new one goes directly under the header.
    put("[empty]\r\n[next]\r\n", "empty.ini");
    IniFile second(path("empty.ini"));
    ASSERT_TRUE(second.writeString("empty", "k", "v"));
    EXPECT_EQ(contents("empty.ini"), "[empty]\r\nk=v\r\n[next]\r\n");
}

// In a new file the first section starts without a blank line before it, and the second write
// finds that section and adds to it. The Cp1251 bytes of the nick pass through unchanged. A
// missing folder makes the write fail and is not created.
TEST_F(IniFileTest, WriteCreatesFileButNotFolder) {
    IniFile ini(path("new.ini"));
    const std::string nick = Cp1251Literal("Вася").str();
    ASSERT_TRUE(ini.writeString("NickSettings", "Nick", nick));
    ASSERT_TRUE(ini.writeInteger("NickSettings", "NickColor", 16711680));
    EXPECT_EQ(contents("new.ini"), "[NickSettings]\r\nNick=" + nick + "\r\nNickColor=16711680\r\n");
    EXPECT_EQ(ini.readString("nicksettings", "nick"), nick);

    IniFile nowhere(QDir(dir.path()).filePath("no such folder/chat.ini").toStdString());
    EXPECT_FALSE(nowhere.writeString("s", "k", "v"));
    EXPECT_FALSE(QDir(dir.path()).exists("no such folder"));

    IniFile folder(dir.path().toStdString());
    EXPECT_FALSE(folder.writeString("s", "k", "v"));
}

// Each of these would read back as something else: a line break starts a new line, "k=x" would
// become key "k" with value "x=v", "; c" a comment, and "s]x" would end its header at the first
// bracket. An empty section or blank key could not be found again.
TEST_F(IniFileTest, WriteRefusesTextsThatWouldBreakTheFile) {
    const std::string original = "[s]\r\nk=old\r\n";
    put(original);
    IniFile ini(path());
    EXPECT_FALSE(ini.writeString("s", "k", "two\r\n[injected]\r\nlines"));
    EXPECT_FALSE(ini.writeString("s", "k", "lf\nonly"));
    EXPECT_FALSE(ini.writeString("s", "k=x", "v"));
    EXPECT_FALSE(ini.writeString("s", "; c", "v"));
    EXPECT_FALSE(ini.writeString("s]x", "k", "v"));
    EXPECT_FALSE(ini.writeString("", "k", "v"));
    EXPECT_FALSE(ini.writeString("s", " ", "v"));
    EXPECT_EQ(contents(), original);
}

// A save puts a new file in place of the old one instead of rewriting the old one, so the
// old text stays whole until the new one is complete.
TEST_F(IniFileTest, WriteReplacesTheFileInsteadOfRewritingIt) {
    put("[s]\r\nk=old\r\n");
    const std::string link = path("hardlink.ini");
    // Both names now share one file. Rewriting in place would change the text under both, whereas
    // putting a new file under the first name leaves the old text under the second.
    ASSERT_EQ(::link(path().c_str(), link.c_str()), 0);
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("s", "k", "new"));
    EXPECT_EQ(contents(), "[s]\r\nk=new\r\n");
    EXPECT_EQ(contents("hardlink.ini"), "[s]\r\nk=old\r\n");
    // Hidden files are counted too, so a leftover whose name starts with a dot would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file is left behind";
}

TEST_F(IniFileTest, WriteKeepsBinaryAndGarbageLines) {
    std::string text = std::string("[s]\r\nk=1\r\n\x01\xFFjunk\0\r\n", 16) + "lone\rcr\n";
    put(text);
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("s", "k", "2"));
    // Besides the value only the last line end differs: LF becomes CRLF. The bytes 0x01 and 0xFF
    // and the CR inside the last line stay.
    EXPECT_EQ(contents(), std::string("[s]\r\nk=2\r\n\x01\xFFjunk\0\r\n", 16) + "lone\rcr\r\n");
}

// Covers each kind once or more. Name and value are filled in only for what parses: a header gives
// its trimmed name without the text after the bracket, a key its unquoted value, and the rest
// gives empty strings. Broken headers, lines without an equals sign and lines with an empty key
// are all Other.
TEST_F(IniFileTest, ReadLinesTellsEveryLineApart) {
    using Kind = murmelo::platform::IniLine::Kind;
    put("\xEF\xBB\xBF; note\r\n"
        "\r\n"
        "[ Lists ] trailing\r\n"
        "  1 = \"10.0.0.1\" \n"
        "no equals sign\n"
        "[unclosed\n"
        "=no key\n"
        "2=a=b");
    const auto lines = IniFile(path()).readLines();
    ASSERT_TRUE(lines);
    struct Expected {
        Kind kind;
        const char* name;
        const char* value;
    };
    const std::vector<Expected> expected{{Kind::Comment, "", ""},      {Kind::Blank, "", ""},
                                         {Kind::Section, "Lists", ""}, {Kind::Key, "1", "10.0.0.1"},
                                         {Kind::Other, "", ""},        {Kind::Other, "", ""},
                                         {Kind::Other, "", ""},        {Kind::Key, "2", "a=b"}};
    ASSERT_EQ(lines->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*lines)[i].kind, expected[i].kind) << i;
        EXPECT_EQ((*lines)[i].name, expected[i].name) << i;
        EXPECT_EQ((*lines)[i].value, expected[i].value) << i;
    }

    // A missing file counts as read, with no lines.
    const auto missing = IniFile(path("absent.ini")).readLines();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    // A folder where the file should be cannot be read, which is not the same as missing.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    EXPECT_FALSE(IniFile(path("folder.ini")).readLines());
}

// Since a write puts a new file in place, the permissions of the old one have to be carried over;
// otherwise a save could open the file to more readers or shut some out.
TEST_F(IniFileTest, WriteLinesReplacesTheWholeFileAndKeepsItsPermissions) {
    put("[Old]\r\nkept=no\r\n; a comment\r\ngarbage\r\n");
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    IniFile ini(path());
    // The lines come without line ends, and CRLF is added to each. A lone CR is accepted, because
    // the reader does not take it for a line end.
    ASSERT_TRUE(ini.writeLines({"[First]", "a=1", "", "lone\rcr", "[Last]", "1=10.0.0.1"}));
    EXPECT_EQ(contents(), "[First]\r\na=1\r\n\r\nlone\rcr\r\n[Last]\r\n1=10.0.0.1\r\n");
    EXPECT_EQ(ini.readString("Last", "1"), "10.0.0.1");
    EXPECT_EQ(ini.readString("Old", "kept", "gone"), "gone");
    struct stat st = {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Nothing is written of a text that would not read back as written.
    const std::string before = *contents();
    // One bad line refuses the whole call, the good line before it included.
    EXPECT_FALSE(ini.writeLines({"a", "line\nbreak"}));
    EXPECT_EQ(ini.lastError(), std::errc::invalid_argument);
    EXPECT_EQ(contents(), before);
    IniFile nowhere(path("no/such/folder.ini"));
    EXPECT_FALSE(nowhere.writeLines({"[S]"}));
    EXPECT_EQ(nowhere.lastError(), std::errc::no_such_file_or_directory);
}

// The reader takes one byte-order mark off the start of a file; a first line that begins
// with one more must not lose it at each write.
TEST_F(IniFileTest, AFirstLineThatBeginsWithAByteOrderMarkKeepsIt) {
    const std::string bom = "\xEF\xBB\xBF";
    // Of the two marks the reader strips one; the other stays in the first line's text and keeps
    // "[s]" from being a header, so "k" belongs to no section.
    put(bom + bom + "[s]\r\nk=1\r\n");
    IniFile ini(path());
    const auto lines = ini.readLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->front().text, bom + "[s]");
    EXPECT_EQ(ini.readString("s", "k", "none"), "none") << "the line is no section header";

    // For the line to read back the same, the written file must begin with two marks again.
    // writeString is checked after it because it rewrites the first line as well.
    ASSERT_TRUE(ini.writeLines({lines->front().text, "k=2"}));
    EXPECT_EQ(ini.readLines()->front().text, bom + "[s]");
    ASSERT_TRUE(ini.writeString("other", "k", "3"));
    EXPECT_EQ(ini.readLines()->front().text, bom + "[s]");
    EXPECT_EQ(ini.readString("s", "k", "none"), "none");
}

// A link to the file stays a link: the file it names is replaced.
TEST_F(IniFileTest, WriteThroughALinkReplacesTheFileItNames) {
    put("[s]\r\nk=old\r\n", "real.ini");
    // The relative target is looked up from the link's own folder, so it names the real.ini beside
    // it.
    ASSERT_EQ(::symlink("real.ini", path().c_str()), 0);
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("s", "k", "new"));
    struct stat st = {};
    // lstat describes the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contents("real.ini"), "[s]\r\nk=new\r\n");
}

namespace {

// Files of this process may not grow past `bytes` while it lives; a write beyond fails
// with EFBIG instead of ending the process, as a full disk makes writes fail.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, so that no write in between can end the
    // process. Only the soft limit is lowered: the hard one stays, which lets the destructor raise
    // the soft one again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved_;
        low.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    // Undone in reverse order: the limit is lifted while the signal is still ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // False when the limit could not be set; a test must check it, or a write that succeeds would
    // prove nothing.
    bool ok() const { return ok_; }

private:
    rlimit saved_ = {};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace

// The old text has 12 bytes, so the limit is 16, and each case needs far more because of the 64
// characters in it. Every write therefore fails after it has begun, and not at the check of its
// arguments.
TEST_F(IniFileTest, AWriteThatCannotBeCompletedKeepsTheOldFile) {
    const std::string old = "[s]\r\nk=old\r\n";
    put(old);
    const std::string longer(64, 'x');
    const struct {
        const char* name;
        // Kept as a function so that the same write can run twice on one IniFile, first under the
        // limit and then without it.
        std::function<bool(IniFile&)> write;
    } cases[] = {
        {"a value", [&](IniFile& ini) { return ini.writeString("s", "k", longer); }},
        {"a new section", [&](IniFile& ini) { return ini.writeInteger("t" + longer, "x", 1); }},
        {"whole lines",
         [&](IniFile& ini) {
             return ini.writeLines({"[s]", "k=" + longer});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini(path());
        {
            // The limit holds for every file the process writes, test output sent to a file
            // included, so this block contains little more than the write and ends before the
            // results are compared.
            const FileSizeLimit limit(old.size() + 4);
            ASSERT_TRUE(limit.ok());
            EXPECT_FALSE(c.write(ini));
        }
        EXPECT_EQ(ini.lastError(), std::errc::file_too_large);
        EXPECT_EQ(contents(), old);
        // Only test.ini may remain; a half-written new file would make two.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "the new file is gone";
        // With room again the same write goes through.
        EXPECT_TRUE(c.write(ini));
        // A success clears the error that the failed attempt left.
        EXPECT_FALSE(ini.lastError());
        // Puts the old text back, since the next case compares against it.
        put(old);
    }
}
