// The desk's local history: the daily files, what goes into them, and the transcript's menu
// that opens them.
#include "MainTestSupport.h"
#include "Notices.h"
#include "Tray.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <vector>

namespace murmelo::desk::testing {
namespace {

// Expected file names (2024-03-05.txt) and time prefixes (12:34:56) are spelled out as literals in
// the tests below, so changing this moment means changing them too.
const QDateTime kNoon(QDate(2024, 3, 5), QTime(12, 34, 56));

// Splits the file at its line feeds and leaves out empty pieces, such as the one after the last
// line feed. A file that is missing or can't be opened gives an empty list. The check inside makes
// every caller also test that a file with content ends in a whole line.
std::vector<std::string> EntriesIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<std::string> entries;
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.isEmpty() || all.endsWith('\n'));
    for (const QByteArray& line : all.split('\n'))
        if (!line.isEmpty())
            entries.push_back(line.toStdString());
    return entries;
}

// A connected desk whose history runs on a fixed clock, in the profile's data folder.
class HistoryTest : public ::testing::Test {
protected:
    WindowFixture desk;

    // The clock is fixed before the connection is made, so a line shown from then on is stamped
    // 12:34:56. A failed assertion here keeps the test body from running on a half-built desk.
    void SetUp() override {
        ASSERT_TRUE(desk.exposed);
        desk.window->notices->history.setClock([] { return kNoon; });
        ASSERT_TRUE(desk.connect());
    }
    // Built from the profile's path rather than asked of the history object, so the tests also
    // check where the files are put.
    QString Folder() const {
        return QDir(desk.profile.path()).filePath(QStringLiteral("murmelo/history"));
    }
    QString TodaysFile() const { return Folder() + QStringLiteral("/2024-03-05.txt"); }
    // Entries name the server as address and port, so the port has to come from the running test
    // hub.
    std::string Server() const { return "127.0.0.1:" + std::to_string(desk.hub.port()); }
    // The entry of the transcript's line `index`, as the desk shows it.
    std::string Shown(int index) const {
        // The index isn't checked, so a caller must know that the line exists. The result has
        // neither the private mark nor any replaced line breaks, so it fits public lines as it
        // stands, and text with breaks only after the caller has converted them.
        const LineView line = Lines(*desk.window)[static_cast<std::size_t>(index)];
        return "12:34:56 " + Server() + " " + line.nick + ": " + line.text;
    }
};

// Bob's ONLINE shows no line, while SERVER_INFO shows two, one for the version and one for the
// comment. With Dan's coming and going, two lines from Bob and two from Anna, that makes the eight
// entries expected below.
TEST_F(HistoryTest, EveryShownLineIsOneEntryOfTodaysFile) {
    ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    ASSERT_TRUE(
        desk.deliver("\rSERVER_INFO:Version:0.3a;Name:Omicron;Comment:" + Cp1251("Тест") + ";"));
    ASSERT_TRUE(desk.deliver("\rID:Dan\rCONNECT\rNICK_COLOR:1"));
    // The text holds all three kinds of line break. The CR LF pair has to become one ↵ and not
    // two, so three breaks give exactly three marks in the entry.
    ASSERT_TRUE(desk.deliver("Bob\r" + Cp1251("привет\r\nвсем\rи\nтебе")));
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:psst"));
    desk.window->edChat->setText(QStringLiteral("hi all"));
    desk.window->btnSendClick();
    desk.window->lbUserList->setCurrentIndex(desk.window->conversation.directory.index(0));
    desk.window->cbPrivate->click();
    // Without this stop, a click that failed to switch the mode would send the next line publicly,
    // and the test would only fail later on a missing [приват] mark.
    ASSERT_TRUE(desk.window->session.PrivateMode);
    desk.window->edChat->setText(QString::fromUtf8("секрет"));
    desk.window->btnSendClick();
    ASSERT_TRUE(desk.deliver("\rID:Dan\rDISCONNECT"));

    // Has to stop the test on a wrong count, because Shown(2) and Shown(7) below index the lines
    // without a check.
    ASSERT_EQ(Lines(*desk.window).size(), 8u);
    const std::string s = "12:34:56 " + Server() + " ";
    EXPECT_EQ(EntriesIn(TodaysFile()), (std::vector<std::string>{
                                           s + "Omicron: Версия сервера: 0.3a", s + "Omicron: Тест",
                                           Shown(2), // Dan's arrival, in a phrase of chance
                                           s + "Bob: привет↵всем↵и↵тебе", s + "[приват] Bob: psst",
                                           s + "Anna: hi all", s + "[приват] Anna: секрет",
                                           Shown(7), // Dan's departure
                                       }));
}

// Lines that come faster than the desk reads them arrive merged, as the hub's batches do;
// each line the transcript shows stays one entry, whatever it holds.
TEST_F(HistoryTest, AFloodStaysOneEntryPerLine) {
    ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    const int before = desk.window->lbChat->count();
    std::string flood;
    // Each round adds a message with a CR LF inside and a line feed at its end, until the batch
    // holds at least 64 KiB. How many transcript lines come of it isn't fixed, so the expected
    // entries are taken from the transcript itself.
    for (int i = 0; flood.size() < 64 * 1024; ++i)
        flood += "Bob\rline " + std::to_string(i) + "\r\nwith a break\n";
    ASSERT_TRUE(desk.deliver(flood));
    const int shown = desk.window->lbChat->count() - before;
    // With no new lines the expected list would be empty, and EntriesIn gives an empty list for a
    // missing file as well, so the comparison at the end would pass without proving anything.
    ASSERT_GT(shown, 0);
    std::vector<std::string> expected;
    for (int i = before; i < desk.window->lbChat->count(); ++i) {
        std::string entry = Shown(i);
        for (const char* breakText : {"\r\n", "\r", "\n"})
            for (std::size_t at; (at = entry.find(breakText)) != std::string::npos;)
                entry.replace(at, std::string_view(breakText).size(), "↵");
        expected.push_back(entry);
    }
    // The whole file is compared with only the lines from `before` on, so this also requires that
    // nothing was written ahead of the flood.
    EXPECT_EQ(EntriesIn(TodaysFile()), expected);
}

// What the hub sends that a terminal would act on is written as its picture, in the nick as
// in the text, so that whoever shows the file sees the line instead of obeying it.
TEST_F(HistoryTest, ControlBytesAreWrittenAsTheirPictures) {
    const std::string nick = "\x1b]0;Bob\x07";
    ASSERT_TRUE(desk.deliver("\rID:" + nick + "\rONLINE\rNICK_COLOR:255"));
    // The length is given because the text holds a NUL, at which a plain C string would end; 14
    // counts every byte including the closing "!". Byte 0x98 has no character in Windows-1251, so
    // it is expected as U+FFFD, while the tab and DEL get pictures like the other control bytes.
    const std::string text("a\0b\x1b[2J\x07\tc\x7f\x98\x01!", 14);
    ASSERT_TRUE(desk.deliver("\rID:" + nick + "\rPRIVATE:" + text));
    ASSERT_TRUE(desk.deliver(nick + "\r" + text));

    QFile file(TodaysFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // Looks at the raw bytes, since EntriesIn would already have split them. The cast matters
    // where char is signed: the bytes of UTF-8 letters would be negative there and count as below
    // 0x20. DEL (0x7F) passes this loop and is covered by the comparison of entries below.
    for (const char byte : all)
        EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20)
            << murmelo::testing::Printable(all.toStdString());
    const std::string shown = "␛]0;Bob␇: a␀b␛[2J␇␉c␡\uFFFD␁!";
    EXPECT_EQ(EntriesIn(TodaysFile()),
              (std::vector<std::string>{"12:34:56 " + Server() + " [приват] " + shown,
                                        "12:34:56 " + Server() + " " + shown}));
}

// A day that ends between two lines: the second goes into the next day's file, and a file
// that was there already is added to, not rewritten.
TEST(History, ANewDayOpensANewFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    // The clock given to the history captures this variable by reference, so assigning to it later
    // is what moves the history into the next day.
    QDateTime now(QDate(2024, 12, 31), QTime(23, 59, 59));
    History history(folder, [&] { return now; });
    QDir().mkpath(folder);
    {
        // The inner block closes the file, and so flushes the buffered line to disk, before the
        // history adds to the same file.
        QFile earlier(history.fileOf(now.date()));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("23:00:00 10.0.0.1:3242 Bob: earlier\n");
    }
    history.append(QStringLiteral("10.0.0.1:3242"), QStringLiteral("Bob"), false,
                   QStringLiteral("last of the year"));
    now = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1));
    // One second into the new year, with the private flag set: the entry must land in
    // 2025-01-01.txt with the [приват] mark, and the old year's file must stay at two lines.
    history.append(QStringLiteral("10.0.0.1:3242"), QStringLiteral("Bob"), true,
                   QStringLiteral("first"));
    EXPECT_EQ(EntriesIn(folder + QStringLiteral("/2024-12-31.txt")),
              (std::vector<std::string>{"23:00:00 10.0.0.1:3242 Bob: earlier",
                                        "23:59:59 10.0.0.1:3242 Bob: last of the year"}));
    EXPECT_EQ(EntriesIn(folder + QStringLiteral("/2025-01-01.txt")),
              (std::vector<std::string>{"00:00:01 10.0.0.1:3242 [приват] Bob: first"}));
    EXPECT_FALSE(history.stopped());
}

TEST(History, TheFolderFollowsTheDataHome) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString home = QDir::homePath();
    // Only an absolute path is taken from the variable. Unset, empty and relative values all lead
    // to .local/share below the home folder.
    const struct {
        const char* value; // null: unset
        QString folder;
    } cases[] = {
        {"/srv/data", QStringLiteral("/srv/data/murmelo/history")},
        {nullptr, home + QStringLiteral("/.local/share/murmelo/history")},
        {"", home + QStringLiteral("/.local/share/murmelo/history")},
        {"relative/data", home + QStringLiteral("/.local/share/murmelo/history")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("XDG_DATA_HOME", c.value);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(History::DefaultFolder().toStdString(), c.folder.toStdString());
    }
    // Reached whatever the cases gave, because the loop only uses checks that don't end the test.
    // If the variable was unset before, it comes back empty, which counts the same, as the third
    // case shows.
    qputenv("XDG_DATA_HOME", saved);
}

// A history that cannot be written stops for this run without a word; the chat goes on,
// and the next start tries again.
TEST(HistoryFailure, StopsSilentlyAndTheNextStartTriesAgain) {
    // The three obstacles fail at different points: the folder can't be made, the day's file can't
    // be opened, or the file opens but takes no data. An assertion that fails inside one of these
    // functions leaves only that function, not the test.
    const struct {
        const char* name;
        std::function<void(const QString& folder)> obstruct;
    } cases[] = {
        {"a file where the folder should be",
         [](const QString& folder) {
             // Makes only the folder above, so that the history folder's own name is free to be
             // taken by a file.
             QDir().mkpath(QFileInfo(folder).path());
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
        {"a folder where today's file should be",
         [](const QString& folder) { QDir().mkpath(folder + QStringLiteral("/2024-03-05.txt")); }},
        {"a disk that is full",
         [](const QString& folder) {
             QDir().mkpath(folder);
             // /dev/full can be opened for writing, but each write to it fails with "no space left
             // on device". The link gives today's file that behaviour without filling a real disk.
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                     folder + QStringLiteral("/2024-03-05.txt")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture desk;
        const QString folder =
            QDir(desk.profile.path()).filePath(QStringLiteral("murmelo/history"));
        c.obstruct(folder);
        desk.window->notices->history.setClock([] { return kNoon; });
        ASSERT_TRUE(desk.connect());
        ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
        // The first line meant for the file, and so the one that runs into the obstacle; ONLINE
        // alone writes no entry.
        ASSERT_TRUE(desk.deliver("Bob\rfirst"));
        EXPECT_TRUE(desk.window->notices->history.stopped());
        // The obstacle goes; this run still writes nothing more.
        QFile::remove(folder + QStringLiteral("/2024-03-05.txt"));
        // The removals cover all three cases, and those that don't fit the current one do nothing.
        // QFile::remove takes away a file or the link itself, never the link's target, and fails
        // on a folder, which is why a folder under the file's name needs this call.
        QDir(folder + QStringLiteral("/2024-03-05.txt")).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(desk.deliver("Bob\rsecond"));
        EXPECT_EQ(Lines(*desk.window).back(), (LineView{"second", "Bob", 2}));
        // The way is clear by now, so a missing file shows that the history stays stopped and
        // doesn't try again with each line.
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/2024-03-05.txt")));
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());

        // The next start.
        desk.window = std::make_unique<TfrmMain>();
        // A new window brings a history of its own, neither stopped nor on the fixed clock, so the
        // clock has to be set again.
        desk.window->notices->history.setClock([] { return kNoon; });
        // The new window was built before the assignment destroyed the old one, so it can't have
        // loaded what the old one saved as it went. The boxes are filled here instead.
        desk.window->edAddress->setText(QStringLiteral("127.0.0.1"));
        desk.window->edPort->setText(QString::number(desk.hub.port()));
        desk.window->edNick->setText(QStringLiteral("Anna"));
        // The history names the connection the line came over.
        desk.window->SetClNickColor(255);
        desk.hub.received.clear();
        ASSERT_TRUE(desk.connect());
        // Hands the line straight to the notices without a message from the hub. The connection
        // must be up by now, because the entry carries its address and port.
        desk.window->notices->lineShown(ChatEntry{"again", TChatLine{&desk.window->ServerUser, 2}});
        EXPECT_EQ(EntriesIn(folder + QStringLiteral("/2024-03-05.txt")),
                  (std::vector<std::string>{"12:34:56 127.0.0.1:" +
                                            std::to_string(desk.hub.port()) + " omicron: again"}));
    }
}

// Writes past `bytes` into any file fail for this process while it lives, as on a full
// disk: root is held to the limit too, and the signal such a write raises is ignored.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, since by default SIGXFSZ ends the
    // process. Once it is ignored, a write beyond the limit returns an error that the history can
    // handle.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return;
        rlimit limit = saved_;
        // Only the soft limit goes down. The hard limit stays as it was, which lets the destructor
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Lifts the limit first and restores the signal's handling after it, so there is no moment
    // with the limit in force and the signal deadly. The handler is put back even when the limit
    // was never set.
    ~FileSizeLimit() {
        if (set)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // True only once the limit is in force. A test has to check it, or its writes would simply
    // succeed.
    bool set = false;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A disk that fills up in the middle of an entry: what went in of it is taken back, so the
// file ends with a whole line, and the next start writes its lines below the earlier ones.
TEST(HistoryFailure, AnEntryCutShortByAFullDiskIsTakenBack) {
    const QByteArray earlier = "23:00:00 10.0.0.1:3242 Bob: earlier\n";
    const QString server = QStringLiteral("10.0.0.1:3242");
    const QString text = QStringLiteral("cut short");
    // The size in UTF-8 bytes, because the limit counts bytes and not characters. Here it is 37,
    // without the line end that the file needs after it.
    const qsizetype entry =
        History::Entry(kNoon.time(), server, QStringLiteral("Bob"), false, text).toUtf8().size();
    const struct {
        const char* name;
        qsizetype room;
    } cases[] = {
        {"no room", 0},
        {"room for part of it", 10},
        {"room for all but its line end", entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("history"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/2024-03-05.txt");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        History history(folder, [] { return kNoon; });
        {
            // The limit is on the size of the whole file, so the 36 bytes already there are added
            // to the room: 36, 46 and 73 bytes for the three cases. With 10 bytes of room,
            // "12:34:56 1" still fits before the write fails. The limit holds for every file of
            // the process, so the block around it contains the append and nothing else that
            // writes.
            FileSizeLimit full(static_cast<rlim_t>(earlier.size() + c.room));
            ASSERT_TRUE(full.set);
            history.append(server, QStringLiteral("Bob"), false, text);
        }
        EXPECT_TRUE(history.stopped());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), earlier.toStdString());

        // A second history on the same folder stands for the next start: it doesn't inherit the
        // stop, and its entry must begin right after the earlier line.
        History next(folder, [] { return kNoon; });
        next.append(server, QStringLiteral("Carl"), false, QStringLiteral("next start"));
        EXPECT_EQ(EntriesIn(path), (std::vector<std::string>{
                                       "23:00:00 10.0.0.1:3242 Bob: earlier",
                                       "12:34:56 10.0.0.1:3242 Carl: next start",
                                   }));
    }
}

// A file that an earlier run left in mid-line (it was ended while writing): the next entry
// starts a line of its own instead of finishing that one.
TEST(History, ALineLeftUnfinishedIsNotAddedTo) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    History history(folder, [] { return kNoon; });
    QDir().mkpath(folder);
    {
        QFile file(history.todaysFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // There is no line feed at the end, as after a run that was ended while writing.
        file.write("23:00:00 10.0.0.1:3242 Bob: unfini");
    }
    history.append(QStringLiteral("10.0.0.1:3242"), QStringLiteral("Carl"), false,
                   QStringLiteral("one"));
    // The second append finds a file that ends in a whole line again, and its entry must follow on
    // a line of its own just like the first.
    history.append(QStringLiteral("10.0.0.1:3242"), QStringLiteral("Carl"), false,
                   QStringLiteral("two"));
    EXPECT_EQ(EntriesIn(history.todaysFile()), (std::vector<std::string>{
                                                   "23:00:00 10.0.0.1:3242 Bob: unfini",
                                                   "12:34:56 10.0.0.1:3242 Carl: one",
                                                   "12:34:56 10.0.0.1:3242 Carl: two",
                                               }));
}

// Opens what the desk asks the desktop to open.
class Opened : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    // Qt finds this slot by the name "open" given to setUrlHandler, so the name and the single
    // QUrl parameter must stay as they are. The lookup needs Q_OBJECT, and with it the moc include
    // at the end of the file.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(HistoryTest, TheTranscriptsMenuOpensTodaysFileOrTheNearestFolder) {
    Opened opened;
    // From here on, file URLs go to this object instead of a program on the desktop. The handler
    // is global to the process, so it is removed again at the end.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QMenu* menu = desk.window->notices->chatMenu;
    // Opens the menu with a context menu event on the transcript, clicks its only action and waits
    // until the menu has closed. The event is delivered synchronously, so this relies on the menu
    // being shown without blocking. It returns false if the menu doesn't appear or doesn't go away
    // in time.
    const auto openFromMenu = [&] {
        QWidget* viewport = desk.window->lbChat->viewport();
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(30, 30),
                                viewport->mapToGlobal(QPoint(30, 30)));
        QApplication::sendEvent(viewport, &click);
        if (!WaitFor([&] { return menu->isVisible(); }))
            return false;
        const QList<QAction*> actions = menu->actions();
        EXPECT_EQ(actions.size(), 1);
        EXPECT_EQ(actions.value(0)->text().toStdString(), "Открыть историю");
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(actions.value(0)).center());
        return WaitFor([&] { return !menu->isVisible(); });
    };

    // One after the other, each on what the step before left.
    const QString profile = desk.profile.path();
    // Clears away a folder at the path with all it holds, then puts an empty file in its place.
    const auto fileAt = [](const QString& path) {
        QDir(path).removeRecursively();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    // The order counts. The second step needs the folder to be usable, the third replaces that
    // folder and today's file with a plain file, and the fourth replaces the folder above. Each
    // time the menu must fall back to the nearest folder that still exists.
    const struct {
        const char* name;
        std::function<void()> step;
        QString opens;
    } steps[] = {
        {"nothing written today yet: the folder, made for the purpose", [] {}, Folder()},
        {"a line written today: today's file",
         [&] { ASSERT_TRUE(desk.deliver("\rSERVER_INFO:Version:0.3a;")); }, TodaysFile()},
        {"a file where the folder should be: the folder it stands in", [&] { fileAt(Folder()); },
         profile + QStringLiteral("/murmelo")},
        {"a file where the folder above should be: the profile",
         [&] { fileAt(profile + QStringLiteral("/murmelo")); }, profile},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        // Emptied after the step, so that only what the menu opens is counted.
        opened.urls.clear();
        ASSERT_TRUE(openFromMenu());
        ASSERT_EQ(opened.urls.size(), 1u);
        EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), s.opens.toStdString());
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// [Notify], [History] and [Tray] in chat.ini: absent keys take the defaults, other values
// come back as they were, and the history switched off writes nothing.
TEST(NoticeSettings, LoadedAndSavedBesideTheOthers) {
    EnsureApp();
    // A null `file` means that no chat.ini exists. `saved` is only a part of the file that must
    // appear in it after the save, so sections that other tests cover aren't listed. Section and
    // key names match in any letter case and keep their spelling. In the last case words that
    // aren't numbers give way to the defaults in place, and the missing Mention and Public are
    // added at the end of their section.
    const struct {
        const char* name;
        const char* file;
        NotifyRules rules;
        bool sound;
        bool history;
        bool tray;
        bool hideOnClose;
        const char* saved;
    } cases[] = {
        {"no file",
         nullptr,
         {true, true, false},
         false,
         true,
         true,
         false,
         "[Notify]\r\nPrivate=1\r\nMention=1\r\nPublic=0\r\nSound=0\r\n\r\n[History]\r\n"
         "Enabled=1\r\n\r\n[Tray]\r\nEnabled=1\r\nHideOnClose=0\r\n"},
        {"all switched",
         "[notify]\r\nprivate=0\r\nMENTION=0\r\nPublic=1\r\nsound=1\r\n[History]\r\nEnabled=0\r\n"
         "[tray]\r\nenabled=0\r\nHideOnClose=1\r\n",
         {false, false, true},
         true,
         false,
         false,
         true,
         "[notify]\r\nprivate=0\r\nMENTION=0\r\nPublic=1\r\nsound=1\r\n[History]\r\nEnabled=0\r\n"
         "[tray]\r\nenabled=0\r\nHideOnClose=1\r\n"},
        {"not numbers",
         "[Notify]\r\nPrivate=no\r\nSound=yes\r\n[History]\r\nEnabled=off\r\n"
         "[Tray]\r\nEnabled=off\r\nHideOnClose=on\r\n",
         {true, true, false},
         false,
         true,
         true,
         false,
         "[Notify]\r\nPrivate=1\r\nSound=0\r\nMention=1\r\nPublic=0\r\n[History]\r\nEnabled=1\r\n"
         "[Tray]\r\nEnabled=1\r\nHideOnClose=0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedProfile profile;
        const QString ini = profile.path() + QStringLiteral("/Application Data/Murmelo/chat.ini");
        if (c.file) {
            QDir().mkpath(QFileInfo(ini).path());
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        // Built only after the file is in place, because the settings are already loaded when the
        // constructor returns.
        auto window = std::make_unique<TfrmMain>();
        const DeskNotices& notices = *window->notices;
        EXPECT_EQ(notices.rules.Private, c.rules.Private);
        EXPECT_EQ(notices.rules.Mention, c.rules.Mention);
        EXPECT_EQ(notices.rules.Public, c.rules.Public);
        EXPECT_EQ(notices.sound, c.sound);
        EXPECT_EQ(notices.historyEnabled, c.history);
        EXPECT_EQ(window->tray->enabled, c.tray);
        EXPECT_EQ(window->tray->hideOnClose, c.hideOnClose);
        window->notices->lineShown(ChatEntry{"line", TChatLine{&window->ServerUser, 2}});
        // With the history switched off not even its folder may appear, so the test looks for the
        // folder and not for a day's file.
        EXPECT_EQ(QFileInfo::exists(profile.path() + QStringLiteral("/murmelo")), c.history);
        // Destroying the window is what saves the settings, so the file can be read only after
        // this. The reference `notices` is dangling from here on.
        window.reset();
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string saved = file.readAll().toStdString();
        EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    }
}

} // namespace
} // namespace murmelo::desk::testing

#include "HistoryTest.moc"
