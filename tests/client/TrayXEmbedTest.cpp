// The desk's tray icon where no StatusNotifierWatcher is on the session bus: Qt's XEmbed
// icon, on a real X server with a tray manager of the test's own that records the icons
// asking to dock. Without a manager nothing is shown and nothing said. It runs under an X
// server of its own with the xcb platform.
#include "BusSupport.h"
#include "MainTestSupport.h"
#include "Tray.h"
#include "XcbSupport.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace murmelo::desk::testing {
namespace {

// An XEmbed tray manager as a panel runs one: it owns the screen's tray selection, tells
// the clients so, and records the windows that ask to be docked.
class FakeTrayManager {
public:
    FakeTrayManager() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = InternAtom(conn_, "_NET_SYSTEM_TRAY_S0");
        opcode_ = InternAtom(conn_, "_NET_SYSTEM_TRAY_OPCODE");
        xcb_set_selection_owner(conn_, window_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager = {};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = InternAtom(conn_, "MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = window_;
        xcb_send_event(conn_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(conn_);
        ok_ = selection && opcode_;
    }
    ~FakeTrayManager() { xcb_disconnect(conn_); }

    bool ok() const { return ok_ && !xcb_connection_has_error(conn_); }

    // Whether the window is there still.
    bool exists(xcb_window_t window) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window),
                                            nullptr),
            &std::free);
        return reply != nullptr;
    }

    // The windows that asked to dock, in their order.
    const std::vector<xcb_window_t>& docked() {
        constexpr std::uint32_t kRequestDock = 0;
        ReadClientMessages(conn_, [&](const xcb_client_message_event_t& message) {
            if (message.type == opcode_ && message.data.data32[1] == kRequestDock)
                docked_.push_back(message.data.data32[2]);
        });
        return docked_;
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    bool ok_ = false;
    std::vector<xcb_window_t> docked_;
};

// A tooltip's text as the tooltip shows it.
std::string Shown(const QString& toolTip) {
    if (!Qt::mightBeRichText(toolTip))
        return toolTip.toStdString();
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText().toStdString();
}

// The colour of the icon's picture of 48 pixels where the dot goes.
QColor DotOf(const QIcon& icon) {
    return icon.pixmap(48, 48).toImage().pixelColor(36, 36);
}

// First, while no manager runs: the desk shows nothing, says nothing, and closing ends it
// though HideOnClose=1.
TEST(XEmbedTray, WithoutATrayManagerNothingIsShownOrSaid) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "run under an X server (tests/support/xserver-run.sh) with QT_QPA_PLATFORM=xcb";
    const PrintedMessages messages;
    WindowFixture desk("[Tray]\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(desk.exposed);
    ASSERT_TRUE(desk.connect());
    ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    QWidget elsewhere;
    ASSERT_TRUE(Activate(elsewhere));
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:hi"));
    EXPECT_FALSE(desk.window->tray->shown());
    EXPECT_EQ(desk.window->tray->findChild<QSystemTrayIcon*>(), nullptr);
    desk.window->close();
    EXPECT_FALSE(desk.window->isVisible());
    EXPECT_TRUE(WaitFor([&] { return desk.hub.peerClosed; }));
    EXPECT_EQ(messages.printed(), std::vector<std::string>{});
}

TEST(XEmbedTray, TheIconDocksFollowsTheLinesAndBringsTheWindow) {
    FakeTrayManager manager;
    ASSERT_TRUE(manager.ok());
    WindowFixture desk("[Tray]\r\nHideOnClose=1\r\n");
    ASSERT_TRUE(desk.exposed);
    TfrmMain& w = *desk.window;
    ASSERT_TRUE(WaitFor([&] { return !manager.docked().empty(); }))
        << "no icon asked the tray manager to dock";
    // Qt may dock anew as it sees the manager's announcement; one icon is left.
    const auto icons = [&] {
        int alive = 0;
        for (const xcb_window_t window : manager.docked())
            alive += manager.exists(window);
        return alive;
    };
    EXPECT_TRUE(WaitFor([&] { return icons() == 1; })) << icons();
    ASSERT_TRUE(w.tray->shown());
    const auto* icon = w.tray->findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->toolTip().toStdString(), "Murmelo");
    const QColor plain = DotOf(icon->icon());
    ASSERT_NE(icon->contextMenu(), nullptr);
    std::vector<std::string> entries;
    for (const QAction* action : icon->contextMenu()->actions())
        entries.push_back(action->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Показать", "Выход"}));

    ASSERT_TRUE(desk.connect());
    ASSERT_TRUE(desk.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255\rID:<b>Eve</b>\rONLINE"));
    QWidget elsewhere;
    ASSERT_TRUE(Activate(elsewhere));
    ASSERT_TRUE(desk.deliver("<b>Eve</b>\rhello"));
    ASSERT_TRUE(desk.deliver("\rID:Bob\rPRIVATE:hi"));
    // A nick that looks like markup is shown as it is.
    EXPECT_TRUE(WaitFor([&] {
        return Shown(icon->toolTip()) == "2 новых: Bob (приват), <b>Eve</b>";
    })) << Shown(icon->toolTip());
    const QColor marked = DotOf(icon->icon());
    EXPECT_TRUE(marked.red() > 180 && marked.green() < 90 && marked.blue() < 90)
        << marked.name().toStdString() << " where the icon has " << plain.name().toStdString();

    // HideOnClose, with a tray to come back from; a click on the icon brings the window.
    w.close();
    EXPECT_TRUE(w.isHidden());
    emit w.tray->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(WaitFor([&] { return w.isVisible() && w.isActiveWindow(); }));
    EXPECT_TRUE(WaitFor([&] { return icon->toolTip() == QStringLiteral("Murmelo"); }));
    EXPECT_EQ(DotOf(icon->icon()), plain);

    icon->contextMenu()->actions().at(1)->trigger();
    EXPECT_TRUE(WaitFor([&] { return desk.hub.peerClosed; }));
    EXPECT_FALSE(w.isVisible());
}

} // namespace
} // namespace murmelo::desk::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    murmelo::testing::EnsureApp();
    return RUN_ALL_TESTS();
}
