// The desk's tray icon: the unread lines as plain state, and the item a tray of the test's
// own reads on a session bus of the test's own, as a panel reads it.
#include "Tray.h"
#include "BusSupport.h"
#include "MainTestSupport.h"
#include "Notices.h"
#include "Unread.h"

#include <QDBusConnection>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace murmelo::desk::testing {
namespace {

using Mark = UnreadLines::Mark;

TEST(Unread, CountsLinesNamesSendersAndMarksWhatStandsOut) {
    struct Line {
        const char* sender;
        bool isPrivate;
        bool standsOut;
        int times = 1;
    };
    const std::string hostile = "\x1b[31mEve\x07" + std::string(70, 'x');
    const struct {
        const char* name;
        std::vector<Line> lines;
        Mark mark;
        std::string summary;
    } cases[] = {
        {"nothing", {}, Mark::None, ""},
        {"one private line", {{"Боб", true, true}}, Mark::StandsOut, "1 новое: Боб (приват)"},
        {"private senders first",
         {{"Алла", false, false}, {"Боб", true, true}, {"Алла", false, false}},
         Mark::StandsOut,
         "3 новых: Боб (приват), Алла"},
        {"a sender who writes privately later is named once, first",
         {{"Алла", false, false}, {"Боб", false, false}, {"Боб", true, true}},
         Mark::StandsOut,
         "3 новых: Боб (приват), Алла"},
        {"private lines that do not stand out",
         {{"Боб", true, false}},
         Mark::Ordinary,
         "1 новое: Боб (приват)"},
        {"a mention",
         {{"Вера", false, false}, {"Вера", false, true}},
         Mark::StandsOut,
         "2 новых: Вера"},
        {"eleven", {{"Алла", false, false, 11}}, Mark::Ordinary, "11 новых: Алла"},
        {"twenty-one", {{"Алла", false, false, 21}}, Mark::Ordinary, "21 новое: Алла"},
        {"more senders than are named",
         {{"a", false, false},
          {"b", false, false},
          {"c", true, true},
          {"d", false, false},
          {"e", false, false},
          {"f", false, false},
          {"a", false, false}},
         Mark::StandsOut,
         "7 новых: c (приват), a, b, d, e, …"},
        {"a nick's control characters and length",
         {{hostile.c_str(), false, false}},
         Mark::Ordinary,
         "1 новое: [31mEve" + std::string(57, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadLines unread;
        int changes = 0;
        unread.changed = [&] { ++changes; };
        int added = 0;
        for (const Line& line : c.lines)
            for (int i = 0; i < line.times; ++i, ++added)
                unread.add(QString::fromUtf8(line.sender), line.isPrivate, line.standsOut);
        EXPECT_EQ(changes, added);
        EXPECT_EQ(unread.count(), added);
        EXPECT_EQ(unread.mark(), c.mark);
        EXPECT_EQ(unread.summary().toStdString(), c.summary);

        unread.clear();
        EXPECT_EQ(changes, added == 0 ? 0 : added + 1);
        EXPECT_EQ(unread.mark(), Mark::None);
        EXPECT_EQ(unread.summary().toStdString(), "");
        unread.add(QStringLiteral("Зоя"), false, false);
        EXPECT_EQ(unread.summary().toStdString(), "1 новое: Зоя");
    }
}

// What a tray hears from the item.
class ItemSignals final : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> statuses;
    int toolTips = 0;
    int attentionIcons = 0;

public Q_SLOTS:
    void newStatus(const QString& status) { statuses.push_back(status.toStdString()); }
    void newToolTip() { ++toolTips; }
    void newAttentionIcon() { ++attentionIcons; }
};

// The dot of a picture of 48 pixels, by its colour: "red", "grey", or "none" where the
// program's icon shows.
std::string Dot(const std::vector<TrayItem::Picture>& pictures) {
    for (const TrayItem::Picture& p : pictures) {
        if (p.width != 48 || p.height != 48)
            continue;
        const QColor c = p.at(36, 36);
        if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
            return "red";
        if (std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8 &&
            c.red() > 100 && c.red() < 160)
            return "grey";
        return "none";
    }
    return "no picture of 48 pixels";
}

// A desk connected as Anna, who knows Bob, Carl and Dan; a tray whose watcher is on the
// bus before the desk starts, unless a test takes it away; and another program's window.
class TrayTest : public ::testing::Test {
protected:
    BusFirst busFirst;
    OwnConnection panel{QStringLiteral("tray-panel")};
    std::unique_ptr<FakeWatcher> watcher = std::make_unique<FakeWatcher>();
    std::unique_ptr<WindowFixture> desk;
    ItemSignals heard;
    QWidget elsewhere;

    void SetUp() override {
        ASSERT_FALSE(TestBus::Get().address.isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(panel.bus.isConnected());
        ASSERT_TRUE(watcher->registered);
        elsewhere.setWindowTitle(QStringLiteral("another program"));
        elsewhere.resize(200, 100);
        for (const auto& [name, slot] : {std::pair{"NewStatus", SLOT(newStatus(QString))},
                                         std::pair{"NewToolTip", SLOT(newToolTip())},
                                         std::pair{"NewAttentionIcon", SLOT(newAttentionIcon())}})
            ASSERT_TRUE(panel.bus.connect({}, QStringLiteral("/StatusNotifierItem"),
                                          TrayItem::kInterface, QString::fromLatin1(name), &heard,
                                          slot));
    }

    void open(const char* chatIni = nullptr) {
        desk = std::make_unique<WindowFixture>(chatIni);
        ASSERT_TRUE(desk->exposed);
        ASSERT_TRUE(desk->connect());
        ASSERT_TRUE(desk->deliver("\rID:Bob\rONLINE\rNICK_COLOR:255\rID:Carl\rONLINE\rNICK_COLOR:0"
                                  "\rID:Dan\rONLINE\rNICK_COLOR:0"));
    }
    // The item the watcher took last.
    TrayItem item() const { return {panel.bus, watcher->items.back().service}; }

    bool goElsewhere() { return Activate(elsewhere) && !desk->window->isActiveWindow(); }
    bool comeBack() { return Activate(*desk->window); }
    bool windowInFront() const {
        return WaitFor([&] {
            return desk->window->isVisible() && !desk->window->isMinimized() &&
                   desk->window->isActiveWindow();
        });
    }
};

TEST_F(TrayTest, TheItemRegistersWithTheProgramsIconAndItsMenu) {
    open();
    ASSERT_TRUE(watcher->waitItems(1));
    ASSERT_EQ(watcher->items.size(), 1u);
    EXPECT_TRUE(watcher->items[0].service.startsWith(
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())))
        << watcher->items[0].service.toStdString();
    EXPECT_EQ(watcher->items[0].sender, QDBusConnection::sessionBus().baseService());

    const TrayItem tray = item();
    EXPECT_EQ(tray.text(QStringLiteral("Category")).toStdString(), "Communications");
    EXPECT_EQ(tray.text(QStringLiteral("Id")).toStdString(), "murmelo-desk");
    EXPECT_EQ(tray.text(QStringLiteral("Title")).toStdString(), "Murmelo");
    EXPECT_EQ(tray.text(QStringLiteral("Status")).toStdString(), "Active");
    EXPECT_EQ(tray.toolTip(), (std::pair<std::string, std::string>{"Murmelo", ""}));
    EXPECT_FALSE(tray.property(QStringLiteral("ItemIsMenu")).toBool());

    // No icon theme here has the program's icon: its own pictures, the 48-pixel one as the
    // package installs it.
    EXPECT_EQ(tray.text(QStringLiteral("IconName")).toStdString(), "");
    const auto pictures = tray.pictures(QStringLiteral("IconPixmap"));
    std::vector<int> sizes;
    for (const auto& p : pictures) {
        EXPECT_EQ(p.width, p.height);
        EXPECT_EQ(p.argb.size(), static_cast<qsizetype>(p.width) * p.height * 4);
        sizes.push_back(p.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    const QImage drawn = QImage(QStringLiteral(MURMELO_ICONS "/48x48/murmelo-desk.png"))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull());
    const auto p48 =
        std::find_if(pictures.begin(), pictures.end(), [](const auto& p) { return p.width == 48; });
    ASSERT_NE(p48, pictures.end());
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            differing += p48->at(x, y).rgba() != drawn.pixel(x, y);
    EXPECT_EQ(differing, 0);

    EXPECT_EQ(tray.menu(), (std::vector<TrayItem::MenuEntry>{{1, QString::fromUtf8("Показать")},
                                                             {2, QString::fromUtf8("Выход")}}));
}

// The status, the attention picture's dot and the tooltip after each step, as the panel
// reads them once the item has announced its new tooltip.
TEST_F(TrayTest, StatusPictureAndToolTipFollowTheLinesAndTheWindow) {
    open();
    ASSERT_TRUE(watcher->waitItems(1));
    const TrayItem tray = item();
    const NotifyRules defaults;
    const NotifyRules noPrivate{false, true, false};
    const NotifyRules noMention{true, false, false};
    enum class Window { Elsewhere, Active };
    const struct {
        const char* name;
        NotifyRules rules;
        Window window;
        std::vector<std::string> batches;
        const char* status;
        const char* dot;
        const char* toolTip;
    } steps[] = {
        {"a private line",
         defaults,
         Window::Elsewhere,
         {"\rID:Bob\rPRIVATE:hi"},
         "NeedsAttention",
         "red",
         "1 новое: Bob (приват)"},
        {"a public line, the hub's arrival line and an own line that do not count",
         defaults,
         Window::Elsewhere,
         {"\rID:Eve\rCONNECT\rNICK_COLOR:1", "", "Carl\rhello"},
         "NeedsAttention",
         "red",
         "2 новых: Bob (приват), Carl"},
        {"the window becomes active", defaults, Window::Active, {}, "Active", nullptr, ""},
        {"a public line",
         defaults,
         Window::Elsewhere,
         {"Carl\rhello"},
         "NeedsAttention",
         "grey",
         "1 новое: Carl"},
        {"a mention",
         defaults,
         Window::Elsewhere,
         {"Dan\ranna, look"},
         "NeedsAttention",
         "red",
         "2 новых: Carl, Dan"},
        {"back again", defaults, Window::Active, {}, "Active", nullptr, ""},
        {"a mention with Mention=0",
         noMention,
         Window::Elsewhere,
         {"Dan\rAnna!"},
         "NeedsAttention",
         "grey",
         "1 новое: Dan"},
        {"a private line with Private=0",
         noPrivate,
         Window::Elsewhere,
         {"\rID:Carl\rPRIVATE:psst"},
         "NeedsAttention",
         "grey",
         "2 новых: Carl (приват), Dan"},
        {"a nick that looks like markup",
         defaults,
         Window::Elsewhere,
         {"\rID:<b>Eve</b>\rONLINE\rNICK_COLOR:0", "<b>Eve</b>\rhi"},
         "NeedsAttention",
         "grey",
         "3 новых: Carl (приват), Dan, &lt;b&gt;Eve&lt;/b&gt;"},
        {"the window becomes active", defaults, Window::Active, {}, "Active", nullptr, ""},
    };
    std::vector<std::string> statuses;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const int toolTipsBefore = heard.toolTips;
        desk->window->notices->rules = s.rules;
        if (s.window == Window::Active) {
            ASSERT_TRUE(comeBack());
        } else {
            ASSERT_TRUE(goElsewhere());
        }
        for (const std::string& batch : s.batches) {
            if (batch.empty()) {
                desk->window->edChat->setText(QStringLiteral("Anna, here"));
                desk->window->btnSendClick();
                continue;
            }
            ASSERT_TRUE(desk->deliver(batch));
        }
        ASSERT_TRUE(WaitFor([&] { return heard.toolTips > toolTipsBefore; }));
        const QString status = tray.text(QStringLiteral("Status"));
        EXPECT_EQ(status.toStdString(), s.status);
        if (statuses.empty() || statuses.back() != s.status)
            statuses.push_back(s.status);
        if (s.dot) {
            EXPECT_EQ(Dot(tray.pictures(QStringLiteral("AttentionIconPixmap"))), s.dot);
        }
        EXPECT_EQ(tray.toolTip(), (std::pair<std::string, std::string>{"Murmelo", s.toolTip}));
        // The normal picture stays the program's.
        EXPECT_EQ(Dot(tray.pictures(QStringLiteral("IconPixmap"))), "none");
    }
    // Every change of the status was announced, and each picture of a new colour.
    EXPECT_TRUE(WaitFor([&] { return heard.statuses == statuses; }))
        << ::testing::PrintToString(heard.statuses);
    EXPECT_EQ(heard.attentionIcons, 4);
}

TEST_F(TrayTest, ActivatingTheIconOrShowBringsTheWindowToTheFront) {
    open();
    ASSERT_TRUE(watcher->waitItems(1));
    const TrayItem tray = item();
    for (const char* way : {"Activate", "Показать"}) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(goElsewhere());
        desk->window->showMinimized();
        ASSERT_TRUE(WaitFor([&] { return desk->window->isMinimized(); }));
        const bool done = std::string(way) == "Activate"
                              ? tray.activate().type() == QDBusMessage::ReplyMessage
                              : tray.click(QString::fromUtf8(way));
        EXPECT_TRUE(done);
        EXPECT_TRUE(windowInFront());
    }
}

// HideOnClose=1: closing hides the window and the connection goes on; the icon brings it
// back, and so does a tray that goes away meanwhile.
TEST_F(TrayTest, HideOnCloseKeepsTheDeskInTheTray) {
    open("[Tray]\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(watcher->waitItems(1));
    ASSERT_TRUE(WaitFor([&] { return desk->window->tray->shown(); }));
    TfrmMain& w = *desk->window;

    w.close();
    EXPECT_TRUE(w.isHidden());
    ASSERT_TRUE(desk->connected());
    // The user goes on in another program meanwhile.
    ASSERT_TRUE(goElsewhere());
    const int toolTips = heard.toolTips;
    ASSERT_TRUE(desk->deliver("\rID:Bob\rPRIVATE:are you there?"));
    ASSERT_TRUE(WaitFor([&] { return heard.toolTips > toolTips; }));
    EXPECT_EQ(item().text(QStringLiteral("Status")).toStdString(), "NeedsAttention");
    EXPECT_EQ(item().activate().type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(windowInFront());
    EXPECT_TRUE(
        WaitFor([&] { return !heard.statuses.empty() && heard.statuses.back() == "Active"; }));
    EXPECT_EQ(item().text(QStringLiteral("Status")).toStdString(), "Active");

    // Esc closes as the close box does.
    QTest::keyClick(w.edChat, Qt::Key_Escape);
    EXPECT_TRUE(w.isHidden());
    ASSERT_TRUE(goElsewhere());
    watcher.reset();
    EXPECT_TRUE(windowInFront());
    EXPECT_TRUE(desk->connected());
    // Without a tray closing ends the desk again.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(WaitFor([&] { return desk->hub.peerClosed; }));
}

// "Выход" ends the desk as Esc does, also one hidden to the tray (the program's own test
// sees chat.ini written).
TEST_F(TrayTest, QuitClosesTheWindowEvenWhenItHidesToTheTray) {
    for (const bool hiddenFirst : {false, true}) {
        SCOPED_TRACE(hiddenFirst);
        open("[Tray]\r\nHideOnClose=1\r\n");
        ASSERT_TRUE(WaitFor([&] { return desk->window->tray->shown(); }));
        if (hiddenFirst)
            desk->window->close();
        ASSERT_TRUE(item().click(QString::fromUtf8("Выход")));
        EXPECT_TRUE(WaitFor([&] { return desk->hub.peerClosed; }));
        EXPECT_FALSE(desk->window->isVisible());
        EXPECT_EQ(desk->window->ClientSocket, nullptr);
        desk.reset();
    }
}

// Enabled=0: no item, and closing ends the desk whatever HideOnClose says.
TEST_F(TrayTest, SwitchedOffRegistersNothing) {
    open("[Tray]\r\nEnabled=0\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(goElsewhere());
    ASSERT_TRUE(desk->deliver("\rID:Bob\rPRIVATE:hi"));
    QTest::qWait(300);
    EXPECT_TRUE(watcher->items.empty());
    EXPECT_FALSE(desk->window->tray->shown());
    desk->window->close();
    EXPECT_FALSE(desk->window->isVisible());
    EXPECT_TRUE(WaitFor([&] { return desk->hub.peerClosed; }));
}

// No watcher and, offscreen, no X tray: the desk runs as before and says nothing; a panel
// that starts later gets the icon.
TEST_F(TrayTest, WithoutATrayTheDeskRunsAsBefore) {
    watcher.reset();
    const PrintedMessages messages;
    open("[Tray]\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(goElsewhere());
    ASSERT_TRUE(desk->deliver("\rID:Bob\rPRIVATE:hi"));
    QTest::qWait(300);
    EXPECT_FALSE(desk->window->tray->shown());
    EXPECT_EQ(messages.printed(), std::vector<std::string>{});

    watcher = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(watcher->registered);
    ASSERT_TRUE(watcher->waitItems(1));
    // The line that came before is counted.
    EXPECT_EQ(item().toolTip().second, "1 новое: Bob (приват)");
    ASSERT_TRUE(WaitFor([&] { return desk->window->tray->shown(); }));
    desk->window->close();
    EXPECT_TRUE(desk->window->isHidden());
    EXPECT_TRUE(desk->connected());
    EXPECT_EQ(messages.printed(), std::vector<std::string>{});
}

} // namespace
} // namespace murmelo::desk::testing

#include "TrayTest.moc"
