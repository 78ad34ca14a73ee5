// The operator layer on its own, without a window: an edit that follows its entry through
// changes from outside, the log's bound over lines of every length and its lines kept as
// they were logged, in any script and with the time they came, the state file's
// rewrite that keeps the operator's lines, a ban by nick, and when the program needs its
// windows.
#include "AccessLists.h"
#include "ControlServer.h"
#include "HubFakes.h"
#include "HubOperator.h"
#include "HubProgram.h"
#include "HubState.h"
#include "IniFile.h"
#include "LogBook.h"
#include "Text.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmelo::hub::test {
namespace {

using Entries = std::vector<std::string>;

TEST(AccessListsEdit, FollowsItsEntryThroughChangesFromOutside) {
    const struct {
        const char* name;
        int row; // edited, in a, b, c
        std::function<void(AccessLists&)> meanwhile;
        std::string text; // the edit's result; the entry's own text is a cancel
        Entries banned;
        int rowAfter;
        int changes; // announced, the edit's own included
    } cases[] = {
        {"nothing meanwhile", 2, [](AccessLists&) {}, "x", {"a", "b", "x"}, 2, 1},
        {"cancelled", 1, [](AccessLists&) {}, "b", {"a", "b", "c"}, 1, 0},
        {"an entry before it removed",
         2,
         [](AccessLists& l) { l.Remove(AccessLists::kBanned, 0); },
         "x",
         {"b", "x"},
         1,
         2},
        {"an entry after it removed",
         0,
         [](AccessLists& l) { l.Remove(AccessLists::kBanned, 2); },
         "x",
         {"x", "b"},
         0,
         2},
        {"a ban appended",
         2,
         [](AccessLists& l) { l.AddBanned("d"); },
         "x",
         {"a", "b", "x", "d"},
         2,
         2},
        {"the entry itself removed",
         1,
         [](AccessLists& l) { l.Remove(AccessLists::kBanned, 1); },
         "x",
         {"a", "x", "c"},
         1,
         2},
        {"the entry itself removed, then one before it",
         2,
         [](AccessLists& l) {
             l.Remove(AccessLists::kBanned, 2);
             l.Remove(AccessLists::kBanned, 0);
         },
         "x",
         {"b", "x"},
         1,
         3},
        {"the entry itself removed, the edit cancelled",
         1,
         [](AccessLists& l) { l.Remove(AccessLists::kBanned, 1); },
         "b",
         {"a", "c"},
         -1,
         1},
        {"the list cleared",
         1,
         [](AccessLists& l) { l.Clear(AccessLists::kBanned); },
         "x",
         {"x"},
         0,
         2},
        {"the other list changed",
         1,
         [](AccessLists& l) { l.Remove(AccessLists::kAllowed, 0); },
         "x",
         {"a", "x", "c"},
         1,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessLists lists;
        lists.Restore({"a", "b", "c"}, {"z"}, false, true);
        int changes = 0;
        QObject::connect(&lists, &AccessLists::changed, [&] { ++changes; });
        lists.BeginEdit(AccessLists::kBanned, c.row);
        c.meanwhile(lists);
        EXPECT_EQ(lists.FinishEdit(c.text), c.rowAfter);
        EXPECT_EQ(lists.BanList(), c.banned);
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(LogBookTest, KeepsTheNewestLinesWhateverTheirLength) {
    LogBook book;
    const auto text = [](int i) {
        // Lengths from one character to a line longer than a block.
        const std::size_t length = i == 12345 ? 100 * 1024 : static_cast<std::size_t>(i % 300);
        return QString::number(i) + QLatin1Char(' ') + QString(static_cast<qsizetype>(length), 'x');
    };
    int added = 0;
    QObject::connect(&book, &LogBook::lineAdded, [&] { ++added; });
    constexpr int kLines = 30000;
    for (int i = 0; i < kLines; ++i)
        book.Log(text(i));
    EXPECT_EQ(added, kLines);
    ASSERT_EQ(book.count(), LogBook::kKeptLines);
    EXPECT_EQ(book.first(), kLines - LogBook::kKeptLines);
    for (int row = 0; row < book.count(); ++row) {
        const int i = row + static_cast<int>(book.first());
        ASSERT_TRUE(book.line(row).endsWith(QStringLiteral(": ") + text(i))) << row;
    }

    // Off, it drops what comes; cleared, it starts again where it stood.
    book.setEnabled(false);
    book.Log(QStringLiteral("dropped"));
    EXPECT_EQ(book.count(), LogBook::kKeptLines);
    book.setEnabled(true);
    book.Clear();
    EXPECT_EQ(book.count(), 0);
    EXPECT_EQ(book.first(), kLines);
    book.Log(QStringLiteral("after"));
    ASSERT_EQ(book.count(), 1);
    EXPECT_TRUE(book.line(0).endsWith(QStringLiteral(": after")));
    EXPECT_EQ(book.line(1), QString());
}

// A line is kept in the hub's code page where it can be and as it came where it cannot,
// and shows the time it was logged at, however much later it is read.
TEST(LogBookTest, ShowsEachLineAsLoggedInAnyScript) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    const QString texts[] = {
        QStringLiteral("Принимаю клиента с IP: 127.0.0.1"),
        QStringLiteral("Ёжик ёлка «цитата» — №5 €"),
        platform::FromCp1251(everyByte),
        QStringLiteral("? and ?? stay question marks"),
        QStringLiteral("日本語 and Ελληνικά, not in the code page"),
        QStringLiteral("Кириллица и emoji \U0001F600 в одной строке"),
        QString(),
    };
    LogBook book;
    for (const QString& text : texts)
        book.Log(text);
    ASSERT_EQ(book.count(), static_cast<int>(std::size(texts)));
    std::vector<QString> first;
    for (int i = 0; i < book.count(); ++i) {
        first.push_back(book.line(i));
        EXPECT_TRUE(first.back().endsWith(QStringLiteral(": ") + texts[i])) << i;
    }
    // The stamp shows seconds: read again past the next second, a stamp taken from the
    // clock at reading would differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < book.count(); ++i)
        EXPECT_EQ(book.line(i), first[static_cast<std::size_t>(i)]) << i;
}

// The file's lines as the hub takes them apart.
std::vector<HubState::Line> classified(const std::string& text) {
    QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("hub.ini")).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    const auto lines = platform::IniFile(path).readLines();
    return lines ? HubState::Classify(*lines) : std::vector<HubState::Line>{};
}

std::string joined(const std::vector<HubState::Line>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line.text + "\n";
    return out;
}

TEST(HubStateRewrite, RewritesTheHubsLinesAndKeepsTheRest) {
    const struct {
        const char* name;
        std::string file;
        HubState::Values values;
        std::string written;
    } cases[] = {
        {"no file",
         "",
         {{"10.0.0.1"}, {}, true, false},
         "[Switches]\nRejectConn=1\nAntiFlood=0\n\n[BanList]\n1=10.0.0.1\n\n[AllowList]\n"},
        {"the operator's lines stay where they stood",
         "; the office\n[BanList]\n1=10.0.0.5 ; office printer\n2=10.0.0.6\n3=10.0.0.0/24\n"
         "; end of list\n\n[Other]\nkey=value\n",
         {{"10.0.0.7", "10.0.0.8"}, {}, false, true},
         "; the office\n[BanList]\n1=10.0.0.5 ; office printer\n2=10.0.0.7\n4=10.0.0.8\n"
         "3=10.0.0.0/24\n; end of list\n\n[Other]\nkey=value\n\n[Switches]\nRejectConn=0\n"
         "AntiFlood=1\n\n[AllowList]\n"},
        {"fewer entries than lines",
         "[AllowList]\n1=10.0.0.1\n; kept\n2=10.0.0.2\n3=10.0.0.3\n",
         {{}, {"10.0.0.9"}, false, true},
         "[AllowList]\n1=10.0.0.9\n; kept\n\n[Switches]\nRejectConn=0\nAntiFlood=1\n\n[BanList]\n"},
        {"a list without entries gets them after its last key",
         "[BanList]\n1=printer\n; trailing comment\n\n[AllowList]\n",
         {{"10.0.0.1", "10.0.0.2"}, {}, false, true},
         "[BanList]\n1=printer\n2=10.0.0.1\n3=10.0.0.2\n; trailing comment\n\n[AllowList]\n\n"
         "[Switches]\nRejectConn=0\nAntiFlood=1\n"},
        {"a switch keeps its spelling, a missing one follows the last key",
         "[switches]\n  rejectconn = maybe\nColour=red\nRejectConn=1\n; note\n",
         {{}, {}, true, false},
         "[switches]\nrejectconn=1\nColour=red\nRejectConn=1\nAntiFlood=0\n; note\n\n[BanList]\n\n"
         "[AllowList]\n"},
        {"a repeated section and the limits are left alone",
         "[Limits]\nPerAddress=4\n[BanList]\n1=10.0.0.1\n[BanList]\n1=10.0.0.2\n",
         {{}, {}, false, true},
         "[Limits]\nPerAddress=4\n[BanList]\n[BanList]\n1=10.0.0.2\n\n[Switches]\nRejectConn=0\n"
         "AntiFlood=1\n\n[AllowList]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto once = HubState::Rewrite(classified(c.file), c.values);
        EXPECT_EQ(joined(once), c.written);
        // Written again with the same values, nothing moves.
        EXPECT_EQ(joined(HubState::Rewrite(once, c.values)), c.written);
    }
}

// A character the code page lacks becomes "?" in it: the nick typed must not turn into the
// nick of another client, who would be banned in its stead.
TEST(ControlBan, ANickIsTheClientWithExactlyThatNick) {
    fakes::FakeConnectionList list;
    HubOperator hub;
    list.onDisconnect = [&hub](platform::Connection& c) { hub.cbBanIPRemove(c); };
    fakes::FakeConnection& client = list.join("10.0.0.4");
    hub.cbBanIPAppend("?ob", client.handle());

    control::Command ban;
    ban.verb = control::Verb::Ban;
    ban.argument = QString::fromUtf8("\U0001F600ob");
    EXPECT_EQ(control::Execute(ban, hub).code, control::kRefused);
    EXPECT_TRUE(client.isOpen());
    EXPECT_TRUE(hub.access().BanList().empty());

    ban.argument = QStringLiteral("?ob");
    EXPECT_EQ(control::Execute(ban, hub).code, control::kDone);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(hub.access().BanList(), Entries{"10.0.0.4"});
}

// Sets an environment variable for as long as it lives, or takes it away.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HubProgramStart, WindowsUnlessUnattendedWithoutAScreen) {
    const struct {
        std::vector<const char*> args;
        const char* display;
        const char* wayland;
        const char* platform; // QT_QPA_PLATFORM
        bool windows;
    } cases[] = {
        {{}, ":0", nullptr, nullptr, true},
        {{}, nullptr, nullptr, nullptr, true}, // as before: no display, no hub
        {{"--port", "3242"}, ":0", nullptr, nullptr, true},
        {{"--port", "3242"}, nullptr, "wayland-0", nullptr, true},
        {{"--port", "3242"}, nullptr, nullptr, nullptr, false},
        {{"--port=3242"}, "", "", nullptr, false},
        {{"--port", "3242", "-platform", "offscreen"}, ":0", nullptr, nullptr, false},
        {{"--port", "3242", "-platform", "minimal"}, ":0", nullptr, nullptr, false},
        {{"--port", "3242", "-platform", "xcb"}, nullptr, nullptr, nullptr, true},
        {{"--port", "3242"}, ":0", nullptr, "offscreen:fontengine=freetype", false},
        {{"--port", "3242", "-platform", "xcb"}, nullptr, nullptr, "offscreen", true},
        {{"-platform", "offscreen"}, nullptr, nullptr, nullptr, true},
        {{"--state", "x.ini", "--port", "1"}, nullptr, nullptr, nullptr, false},
        {{"--", "--port", "3242"}, nullptr, nullptr, nullptr, true},
        {{"--help"}, ":0", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("murmelo_hub")};
        std::string shown;
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
            shown += std::string(" ") + a;
        }
        SCOPED_TRACE(shown + (c.display ? " DISPLAY" : "") + (c.wayland ? " WAYLAND" : "") +
                     (c.platform ? std::string(" QT_QPA_PLATFORM=") + c.platform : ""));
        const ScopedEnv display("DISPLAY", c.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        const ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(NeedsWindows(static_cast<int>(argv.size()), argv.data()), c.windows);
    }
}

} // namespace
} // namespace murmelo::hub::test
