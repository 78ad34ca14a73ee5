// The desk on a real X server: a line that arrives while the desk is not the active window
// makes its taskbar entry ask for attention; one that arrives while it is active does not.
// A window asks for attention by sending a _NET_WM_STATE message to the root window for its
// window manager; this test listens on the root window the way a window manager does, so it
// sees exactly what a taskbar would act on. It runs under an X server of its own with the xcb
// platform.
#include "MainUnit.h"
#include "TestSupport.h"
#include "XcbSupport.h"

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using murmelo::desk::TfrmMain;
using murmelo::desk::testing::InternAtom;
using murmelo::desk::testing::ReadClientMessages;

// The attention requests on an X display, for one window: true for a request to add the
// "demands attention" state, false for one to remove it.
class AttentionWatcher {
public:
    AttentionWatcher() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const std::uint32_t mask =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        state_ = InternAtom(conn_, "_NET_WM_STATE");
        attention_ = InternAtom(conn_, "_NET_WM_STATE_DEMANDS_ATTENTION");
        xcb_flush(conn_);
    }
    ~AttentionWatcher() { xcb_disconnect(conn_); }

    bool ok() const { return !xcb_connection_has_error(conn_) && state_ && attention_; }

    const std::vector<bool>& requests(xcb_window_t window) {
        ReadClientMessages(conn_, [&](const xcb_client_message_event_t& message) {
            const auto& data = message.data.data32;
            if (message.type == state_ && message.window == window &&
                (data[1] == attention_ || data[2] == attention_))
                seen_.push_back(data[0] == 1);
        });
        return seen_;
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t state_ = XCB_ATOM_NONE;
    xcb_atom_t attention_ = XCB_ATOM_NONE;
    std::vector<bool> seen_;
};

// Runs the event loop until the condition holds or five seconds have passed.
bool waitFor(const std::function<bool()>& condition) {
    return murmelo::testing::WaitFor(condition, 5000);
}

// Activates a window the way a click on it would, and waits until Qt agrees.
bool activate(QWidget& window) {
    window.activateWindow();
    return waitFor([&] { return window.isActiveWindow(); });
}

TEST(Desktop, ArrivingLineAsksForAttentionOnlyWhileTheDeskIsInactive) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "run under an X server (tests/support/xserver-run.sh) with QT_QPA_PLATFORM=xcb";
    AttentionWatcher watcher;
    ASSERT_TRUE(watcher.ok());

    QTcpServer hub;
    ASSERT_TRUE(hub.listen(QHostAddress::LocalHost));

    TfrmMain form;
    form.edAddress->setText(QStringLiteral("127.0.0.1"));
    form.edPort->setText(QString::number(hub.serverPort()));
    form.edNick->setText(QStringLiteral("Ann"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto window = static_cast<xcb_window_t>(form.winId());

    form.btnConn->click();
    ASSERT_TRUE(hub.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(hub.nextPendingConnection());
    // The registration arrives first; the desk is connected by then.
    ASSERT_TRUE(waitFor([&] { return peer->bytesAvailable() > 0; }));

    const auto deliver = [&](const char* batch) {
        const int before = form.lbChat->count();
        peer->write(batch);
        peer->flush();
        return waitFor([&] { return form.lbChat->count() == before + 1; });
    };

    // Lines come from participants the desk knows; each batch waits for the one before, so
    // that no two arrive in one read.
    peer->write("\rID:Bob\rONLINE");
    peer->flush();
    ASSERT_TRUE(waitFor([&] { return form.conversation.directory.count() == 1; }));

    ASSERT_TRUE(activate(form));
    ASSERT_TRUE(deliver("Bob\rwhile you look"));

    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(activate(other));
    ASSERT_FALSE(form.isActiveWindow());
    ASSERT_TRUE(deliver("Bob\rwhile you are away"));

    // Requests reach the watcher in the order they were made, so once the second line's
    // request is here, one for the first line would have come before it.
    ASSERT_TRUE(waitFor([&] { return !watcher.requests(window).empty(); }))
        << "no attention request for a line that arrived while the desk was inactive";
    EXPECT_EQ(watcher.requests(window), std::vector<bool>{true});

    // Coming back to the desk ends the request.
    ASSERT_TRUE(activate(form));
    EXPECT_TRUE(waitFor([&] { return watcher.requests(window).size() == 2; }));
    EXPECT_EQ(watcher.requests(window), (std::vector<bool>{true, false}));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    murmelo::testing::EnsureApp();
    return RUN_ALL_TESTS();
}
