// The desk's desktop notifications, on a session bus of the test's own with a notification
// service of its own that records every call.
#include "BusSupport.h"
#include "DeskIcon.h"
#include "MainTestSupport.h"
#include "Notices.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace murmelo::desk::testing {
namespace {

// A notification service on the test bus, on a connection of its own.
class FakeNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };

    explicit FakeNotifications(QStringList capabilities = {QStringLiteral("body"),
                                                           QStringLiteral("body-markup"),
                                                           QStringLiteral("actions")})
        : capabilities_(std::move(capabilities)),
          name_(QStringLiteral("fake-notifications-%1").arg(++instances_)),
          bus_(QDBusConnection::connectToBus(TestBus::Get().address, name_)) {
        registered =
            bus_.registerObject(
                kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
            bus_.registerService(kName);
    }
    ~FakeNotifications() override {
        bus_.unregisterService(kName);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(name_);
    }

    bool registered = false;
    std::vector<Call> calls;

    bool waitCalls(std::size_t count) {
        return WaitFor([&] { return calls.size() >= count; });
    }
    void invoke(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        const uint id = replaces_id != 0 && replaces_id < next_ ? replaces_id : next_++;
        calls.push_back(
            {app_name, app_icon, summary, body, replaces_id, actions, hints, expire_timeout, id});
        return id;
    }
    QStringList GetCapabilities() { return capabilities_; }
    void CloseNotification(uint) {}

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    static inline const QString kName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline int instances_ = 0;
    QStringList capabilities_;
    QString name_;
    QDBusConnection bus_;
    uint next_ = 1;
};

// What the test saw of one notification.
struct Shown {
    std::string summary;
    std::string body;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.summary << " | " << s.body << "}";
}
Shown Of(const FakeNotifications::Call& call) {
    return {call.summary.toStdString(), call.body.toStdString()};
}

bool BoxShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    return false;
}

const std::string kHandshakeHedgehog =
    "\rNICK:" + Cp1251("Ёжик") + "\rNICK_COLOR:255\rFRAMED:1\rGET_USER_LIST\rGET_SERVER_INFO";

// A connected desk named "Ёжик" that knows Bob, Carl and a participant whose private lines
// close each round, and another program's window to make the desk inactive.
class NotifyTest : public ::testing::Test {
protected:
    BusFirst busFirst;
    WindowFixture desk;
    QWidget elsewhere;

    void SetUp() override {
        ASSERT_FALSE(TestBus::Get().address.isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(desk.exposed);
        desk.window->edNick->setText(QString::fromUtf8("Ёжик"));
        ASSERT_TRUE(desk.connect(kHandshakeHedgehog));
        ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255\rID:Carl\rONLINE\rNICK_COLOR:0"
                                 "\rID:Last\rONLINE\rNICK_COLOR:0"));
        elsewhere.setWindowTitle(QStringLiteral("another program"));
        elsewhere.resize(200, 100);
    }

    bool goElsewhere() { return Activate(elsewhere) && !desk.window->isActiveWindow(); }
    bool comeBack() { return Activate(*desk.window); }

    // What `step` made the service show: the desk sends in order, so once the private line
    // that follows has been shown, any notification of the step would have come before it.
    std::vector<Shown> Round(FakeNotifications& service, const std::function<void()>& step) {
        const std::size_t before = service.calls.size();
        step();
        EXPECT_TRUE(goElsewhere());
        const NotifyRules rules = desk.window->notices->rules;
        desk.window->notices->rules.Private = true;
        EXPECT_TRUE(desk.deliver("\rID:Last\rPRIVATE:end of round"));
        desk.window->notices->rules = rules;
        std::vector<Shown> shown;
        if (!WaitFor([&] {
                return service.calls.size() > before &&
                       service.calls.back().summary == QStringLiteral("Last");
            })) {
            ADD_FAILURE() << "the closing line was not shown";
            return shown;
        }
        for (std::size_t i = before; i < service.calls.size(); ++i)
            shown.push_back(Of(service.calls[i]));
        EXPECT_EQ(shown.back(), (Shown{"Last", "end of round"}));
        shown.pop_back();
        return shown;
    }
};

// A mention is the nick as a word of the text, letters and case by the code page.
TEST(Mention, TheOwnNickAsAWord) {
    const struct {
        const char* nick;
        const char* text;
        bool mentions;
    } cases[] = {
        {"Ян", "Ян, привет", true},
        {"Ян", "привет, ЯН!", true},
        {"Ян", "ян", true},
        {"Ян", "баян", false},
        {"Ян", "Яна пришла", false},
        {"Ян", "баян играет, Ян слушает", true}, // a later occurrence counts
        {"Ян", "Янї", false},                    // Ukrainian letters are letters of the page
        {"Ян", "«Ян»", true},
        {"Ян", "Ян2", true}, // a digit is no letter
        {"Bob", "@bob: hi", true},
        {"Bob", "bobby", false},
        {"-=Ян=-", "привет-=ян=-", true}, // edges that are no letters bound the nick themselves
        {"Ян", "", false},
        {"", "hello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.nick) + " in " + c.text);
        EXPECT_EQ(MentionsNick(Cp1251(c.text), Cp1251(c.nick)), c.mentions);
    }
}

TEST_F(NotifyTest, PrivateLinesAndMentionsOfOthersWhileTheWindowIsInactive) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    const NotifyRules defaults;
    const NotifyRules noPrivate{false, true, false};
    const NotifyRules noMention{true, false, false};
    const NotifyRules everyPublic{true, true, true};
    const struct {
        const char* name;
        NotifyRules rules;
        bool active;
        std::string batch; // empty: the desk sends a line of its own
        std::vector<Shown> shown;
    } cases[] = {
        {"private received",
         defaults,
         false,
         "\rID:Bob\rPRIVATE:" + Cp1251("только тебе"),
         {{"Bob", "только тебе"}}},
        {"private, window active", defaults, true, "\rID:Bob\rPRIVATE:hi", {}},
        {"private switched off", noPrivate, false, "\rID:Bob\rPRIVATE:hi", {}},
        {"mention in other letter case",
         defaults,
         false,
         "Carl\r" + Cp1251("привет, ЁЖИК!"),
         {{"Carl", "привет, ЁЖИК!"}}},
        {"the nick inside a longer word", defaults, false, "Carl\r" + Cp1251("ёжики в тумане"), {}},
        {"mention, window active", defaults, true, "Carl\r" + Cp1251("ёжик?"), {}},
        {"mention switched off", noMention, false, "Carl\r" + Cp1251("ёжик?"), {}},
        {"public without the nick", defaults, false, "Carl\rhello", {}},
        {"every public line", everyPublic, false, "Carl\rhello", {{"Carl", "hello"}}},
        {"the hub's arrival line", everyPublic, false, "\rID:Dan\rCONNECT\rNICK_COLOR:1", {}},
        {"the desk's own line naming itself", everyPublic, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.window->notices->rules = c.rules;
        const auto shown = Round(service, [&] {
            ASSERT_TRUE(c.active ? comeBack() : goElsewhere());
            if (c.batch.empty()) {
                desk.window->edChat->setText(QString::fromUtf8("я, Ёжик"));
                desk.window->btnSendClick();
            } else {
                ASSERT_TRUE(desk.deliver(c.batch));
            }
        });
        EXPECT_EQ(shown, c.shown);
    }
    for (const auto& call : service.calls) {
        EXPECT_EQ(call.app.toStdString(), "Murmelo");
        EXPECT_EQ(call.actions.value(0).toStdString(), "default");
        EXPECT_EQ(call.timeout, -1);
    }
}

TEST_F(NotifyTest, ALaterLineOfTheSameSenderReplacesItsNotification) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    ASSERT_TRUE(goElsewhere());
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:one"));
    ASSERT_TRUE(service.waitCalls(1));
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:two"));
    ASSERT_TRUE(desk.deliver("\rID:Carl\rPRIVATE:mine"));
    ASSERT_TRUE(service.waitCalls(3));
    // Two lines in quick succession, the second before the first has been answered.
    desk.hub.send("\rID:Bob\rPRIVATE:three");
    ASSERT_TRUE(WaitFor([&] {
        return desk.window->lbChat->count() > 0 && Lines(*desk.window).back().text == "three";
    }));
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:four"));
    ASSERT_TRUE(WaitFor([&] { return service.calls.back().body == QStringLiteral("four"); }));

    // Each sender's calls in their order; Carl's may come between Bob's, as Bob's second
    // waits for the answer to his first.
    std::vector<FakeNotifications::Call> bobs, carls;
    for (const FakeNotifications::Call& call : service.calls)
        (call.summary == QStringLiteral("Bob") ? bobs : carls).push_back(call);
    ASSERT_EQ(carls.size(), 1u);
    ASSERT_GE(bobs.size(), 3u);
    const uint bob = bobs[0].id;
    EXPECT_EQ(bobs[0].replaces, 0u);
    EXPECT_EQ(carls[0].summary.toStdString(), "Carl");
    EXPECT_EQ(carls[0].replaces, 0u);
    EXPECT_NE(carls[0].id, bob);
    // "three" may have been replaced before it was shown; every later one replaces Bob's.
    for (std::size_t i = 1; i < bobs.size(); ++i)
        EXPECT_EQ(bobs[i].replaces, bob) << i;
}

// The body of one service that reads markup and of one that shows text as it is; the
// desk learns which when a service takes the name.
TEST_F(NotifyTest, NicksAndTextsAreShownLiterally) {
    ASSERT_TRUE(desk.deliver("\rID:<i>Eve</i>\rONLINE\rNICK_COLOR:0"));
    desk.window->notices->rules.Public = true;
    const std::string longText = std::string(100, 'x') + std::string(30, '<');
    const struct {
        const char* name;
        QStringList capabilities;
        std::vector<Shown> shown;
    } cases[] = {
        {"markup",
         {QStringLiteral("body"), QStringLiteral("body-markup")},
         {{"<i>Eve</i>", "&lt;b&gt;x&lt;/b&gt; &amp; y\nnext line"},
          {"Bob", std::string(100, 'x') +
                      [] {
                          std::string s;
                          for (int i = 0; i < 20; ++i)
                              s += "&lt;";
                          return s;
                      }()}}},
        {"plain",
         {QStringLiteral("body")},
         {{"<i>Eve</i>", "<b>x</b> & y\nnext line"},
          {"Bob", std::string(100, 'x') + std::string(20, '<')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotifications service(c.capabilities);
        ASSERT_TRUE(service.registered);
        ASSERT_TRUE(goElsewhere());
        ASSERT_TRUE(desk.deliver("<i>Eve</i>\r<b>x</b> & y\r\nnext line"));
        ASSERT_TRUE(service.waitCalls(1));
        ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:" + longText));
        ASSERT_TRUE(service.waitCalls(2));
        EXPECT_EQ(Of(service.calls[0]), c.shown[0]);
        EXPECT_EQ(Of(service.calls[1]), c.shown[1]);
    }
}

// The title is the sender's nick as the hub sent it, less what a service would show as
// garbage or take as a command, and short enough to leave the text in sight.
TEST_F(NotifyTest, ANicksControlBytesAndLengthStayOutOfTheTitle) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    const std::string nick = std::string("\x1b[31mEve\x07\0\x98\x7f", 13) + std::string(70, 'x');
    ASSERT_TRUE(desk.deliver("\rID:" + nick + "\rONLINE\rNICK_COLOR:0"));
    ASSERT_TRUE(goElsewhere());
    ASSERT_TRUE(desk.deliver("\rID:" + nick + "\rPRIVATE:hi"));
    ASSERT_TRUE(service.waitCalls(1));
    EXPECT_EQ(Of(service.calls[0]), (Shown{"[31mEve" + std::string(57, 'x'), "hi"}));
}

TEST_F(NotifyTest, ActivatingTheNotificationBringsTheWindowToTheFront) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    ASSERT_TRUE(goElsewhere());
    desk.window->showMinimized();
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:look"));
    ASSERT_TRUE(service.waitCalls(1));
    service.invoke(service.calls[0].id);
    EXPECT_TRUE(
        WaitFor([&] { return desk.window->isActiveWindow() && !desk.window->isMinimized(); }));
}

TEST_F(NotifyTest, TheWindowsIconGoesWithIt) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    QTemporaryDir themes;
    const QString theme = themes.filePath(QStringLiteral("hicolor"));
    QDir().mkpath(theme + QStringLiteral("/48x48/apps"));
    {
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=hicolor\nDirectories=48x48/apps\n\n"
                    "[48x48/apps]\nSize=48\n");
    }
    QPixmap red(16, 16);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(theme + QStringLiteral("/48x48/apps/murmelo-desk.png")));
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmelo-desk"));

    QApplication::setWindowIcon(DeskIcon());
    ASSERT_TRUE(goElsewhere());
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:one"));
    ASSERT_TRUE(service.waitCalls(1));
    EXPECT_EQ(service.calls[0].icon.toStdString(), "murmelo-desk");
    EXPECT_FALSE(service.calls[0].hints.contains(QStringLiteral("image-data")));
    EXPECT_EQ(
        service.calls[0].hints.value(QStringLiteral("desktop-entry")).toString().toStdString(),
        "murmelo-desk");

    // Run from the build folder, where no theme has the icon: the program's own pictures,
    // which travel as a picture.
    QTemporaryDir noThemes;
    QIcon::setThemeSearchPaths({noThemes.path()});
    QApplication::setWindowIcon(DeskIcon());
    ASSERT_TRUE(desk.deliver("\rID:Carl\rPRIVATE:two"));
    ASSERT_TRUE(service.waitCalls(2));
    EXPECT_EQ(service.calls[1].icon.toStdString(), "");
    const QVariant image = service.calls[1].hints.value(QStringLiteral("image-data"));
    ASSERT_TRUE(image.canConvert<QDBusArgument>());
    const QDBusArgument argument = image.value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray bytes;
    argument.beginStructure();
    argument >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
    argument.endStructure();
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(channels, 4);
    EXPECT_TRUE(alpha);
    ASSERT_EQ(bytes.size(), static_cast<qsizetype>(stride) * height);
    const QImage sent(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
                      QImage::Format_RGBA8888);
    // The picture goes through a pixmap, whose alpha is premultiplied.
    const QImage drawn = QImage(QStringLiteral(MURMELO_ICONS "/48x48/murmelo-desk.png"))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_TRUE(sent == drawn);

    QApplication::setWindowIcon(QIcon());
    QGuiApplication::setDesktopFileName({});
}

// [Notify] Sound=1 asks the desktop's sound theme for its sound of a new message; the desk
// plays none itself.
TEST_F(NotifyTest, SoundIsTheDesktopsWhenSwitchedOn) {
    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    ASSERT_TRUE(goElsewhere());
    for (const bool sound : {false, true, false}) {
        SCOPED_TRACE(sound);
        desk.window->notices->sound = sound;
        const std::size_t before = service.calls.size();
        ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:ding"));
        ASSERT_TRUE(service.waitCalls(before + 1));
        const QVariantMap& hints = service.calls.back().hints;
        EXPECT_EQ(hints.contains(QStringLiteral("sound-name")), sound);
        EXPECT_EQ(hints.value(QStringLiteral("sound-name")).toString().toStdString(),
                  sound ? "message-new-instant" : "");
    }
}

// Without a service the line is shown, nothing pops up and nothing is printed; a service
// that comes later shows the next line.
TEST_F(NotifyTest, NoServiceOnTheBus) {
    ASSERT_TRUE(goElsewhere());
    {
        const PrintedMessages messages;
        ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:anyone?"));
        QTest::qWait(200);
        EXPECT_EQ(messages.printed(), std::vector<std::string>{});
    }
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(Lines(*desk.window).back(), (LineView{"anyone?", "Bob", 0}));

    FakeNotifications service;
    ASSERT_TRUE(service.registered);
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:now?"));
    ASSERT_TRUE(service.waitCalls(1));
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(Of(service.calls[0]), (Shown{"Bob", "now?"}));
}

// No session bus at all: the test runs itself again in a process whose bus address leads
// nowhere, since a process keeps the first session bus it connected to.
TEST(NotifyWithoutBus, TheDeskWorksAsBefore) {
    if (!qEnvironmentVariableIsSet("MURMELO_NO_BUS_CHILD")) {
        EnsureApp();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MURMELO_NO_BUS_CHILD"), QStringLiteral("1"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=NotifyWithoutBus.TheDeskWorksAsBefore")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    EnsureApp();
    const PrintedMessages messages;
    {
        WindowFixture desk;
        ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
        ASSERT_TRUE(desk.connect());
        ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(WaitFor([&] { return !desk.window->isActiveWindow(); }));
        ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:hello"));
        ASSERT_TRUE(desk.deliver("Bob\rAnna, hi"));
        QTest::qWait(100);
        EXPECT_FALSE(BoxShown());
        EXPECT_EQ(Lines(*desk.window).back(), (LineView{"Anna, hi", "Bob", 2}));
    }
    EXPECT_EQ(messages.printed(), std::vector<std::string>{});
}

} // namespace
} // namespace murmelo::desk::testing

#include "NotifyTest.moc"
