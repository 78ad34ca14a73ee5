// The web listener over loopback: the page's files and their headers, what it refuses and
// how, and the WebSocket participant as a connection of the socket layer.
#include "WebTestSupport.h"

#include "Protocol.h"
#include "TcpServerSocket.h"
#include "WebConnection.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmelo::hub::test {
namespace {

// Compared whole with the header, so a directive added, dropped or moved in the listener's policy
// has to be changed here too. The two literals join into one string; the space that ends the first
// keeps "'self';" apart from "connect-src".
constexpr auto kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// `extra` holds whole header lines, each with its own "\r\n". The "\r\n" added after it is then
// the blank line that ends the head; with an empty `extra` it directly follows the Host line.
std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

TEST_F(WebListenerTest, ServesEveryFileOfThePageWithItsTypeAndPolicy) {
    struct Case {
        const char* path;
        const char* resource;
        const char* type;
    };
    // The table is the list of what is checked: a file added to the page's resources needs its own
    // row, since nothing here looks for resources that are not listed.
    const Case cases[] = {
        {"/", ":/web/index.html", "text/html; charset=utf-8"},
        {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
        {"/conversation.js", ":/web/conversation.js", "text/javascript; charset=utf-8"},
        {"/cp1251.js", ":/web/cp1251.js", "text/javascript; charset=utf-8"},
        {"/protocol.js", ":/web/protocol.js", "text/javascript; charset=utf-8"},
        {"/texts.js", ":/web/texts.js", "text/javascript; charset=utf-8"},
        {"/desk-texts.js", ":/web/desk-texts.js", "text/javascript; charset=utf-8"},
        {"/cp1251-tables.js", ":/web/cp1251-tables.js", "text/javascript; charset=utf-8"},
        {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
        {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QFile file(QString::fromLatin1(c.resource));
        // Asserted, because a resource that did not open would read as empty and the comparison of
        // bodies would mean nothing.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const HttpReply r = Exchange(port, get(c.path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, file.readAll().toStdString());
        // at() throws when a header is missing, so an absent header fails the test just as a wrong
        // value does.
        EXPECT_EQ(r.headers.at("content-type"), c.type);
        // The length is held against the bytes that arrived, so both a wrong count and a body cut
        // short by the close show up.
        EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.headers.at("content-security-policy"), kPolicy);
        EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff");
        EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
        EXPECT_EQ(r.headers.at("connection"), "close");
        EXPECT_FALSE(r.headers.at("etag").empty());
        EXPECT_TRUE(r.closed);
    }
    // One request a connection: a second one sent behind the first goes unanswered.
    QFile app(QStringLiteral(":/web/app.js"));
    ASSERT_TRUE(app.open(QIODevice::ReadOnly));
    // Both requests leave in one write. Exchange takes everything after the first blank line as
    // the body, so an answer to the second request would be appended to app.js and break the
    // equality.
    const HttpReply two = Exchange(port, get("/app.js") + get("/style.css"));
    EXPECT_EQ(two.body, app.readAll().toStdString());
    EXPECT_TRUE(two.closed);
    // The page loads its script as a module file, never inline.
    const HttpReply page = Exchange(port, get("/"));
    EXPECT_NE(page.body.find("<script type=\"module\" src=\"app.js\"></script>"),
              std::string::npos);
    // Finds a script tag without attributes. Such a script would not run in any case, as the
    // policy's script-src allows 'self' and no inline code.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

TEST_F(WebListenerTest, AnUnchangedFileIsAnswered304AndHeadCarriesNoBody) {
    const HttpReply first = Exchange(port, get("/app.js"));
    const std::string etag = first.headers.at("etag");
    // The tag goes back exactly as received, quotes included, since the listener compares it with
    // the file's own. A tag that differs, as in the next request, must bring the whole file again.
    const HttpReply again = Exchange(port, get("/app.js", "If-None-Match: " + etag + "\r\n"));
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(again.headers.at("etag"), etag);
    const HttpReply other = Exchange(port, get("/app.js", "If-None-Match: \"other\"\r\n"));
    EXPECT_EQ(other.status, 200);

    const HttpReply head = Exchange(port, "HEAD /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD announces the length a GET would have, although no bytes follow; a length of 0 here
    // would be wrong.
    EXPECT_EQ(head.headers.at("content-length"),
              Exchange(port, get("/style.css")).headers.at("content-length"));
}

// Each row is a complete request on a connection of its own, paired with the status it must get.
// Rows about one fault are otherwise well formed: the upgrade of another path and the two broken
// handshakes carry the right origin, so their 404 and 400 cannot come from the origin check. The
// origin must match in scheme, host and port with nothing after it: with the listener on port
// 5000, an origin naming port 5001 gets 403.
TEST_F(WebListenerTest, BadRequestsGetAnErrorStatusAndTheConnectionClosed) {
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::string ownOrigin = origin();
    // The filler alone is kMaxHeadBytes long, so together with the other lines that head is past
    // the bound whatever its value. The rows built with UpgradeHead add the blank line themselves.
    const Case cases[] = {
        {"unknown file", get("/secret.txt"), 404},
        {"a path out of the folder", get("/../CMakeLists.txt"), 404},
        {"a method the page does not use", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"a chunked body", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
        {"no request line", "\x01\x02 garbage\r\n\r\n", 400},
        {"a head past its bound",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(WebListener::kMaxHeadBytes, 'a') +
             "\r\n\r\n",
         431},
        {"an upgrade from another site", UpgradeHead(port, "/chat", "http://evil.example") + "\r\n",
         403},
        {"an upgrade from our host on another port",
         UpgradeHead(port, "/chat", "http://127.0.0.1:" + std::to_string(port + 1)) + "\r\n", 403},
        {"an upgrade without an origin", UpgradeHead(port, "/chat", "") + "\r\n", 403},
        {"an upgrade whose origin is a page, not a site",
         UpgradeHead(port, "/chat", ownOrigin + "/index.html") + "\r\n", 403},
        {"an upgrade of another path", UpgradeHead(port, "/other", ownOrigin) + "\r\n", 404},
        {"a handshake without its key",
         "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Origin: " +
             ownOrigin + "\r\n\r\n",
         400},
        {"a handshake of another version",
         "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
             ownOrigin + "\r\n\r\n",
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply r = Exchange(port, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.closed);
        // Qt's own handshake answers the version it speaks, without our headers.
        if (r.status != 0 && r.headers.count("sec-websocket-version") == 0) {
            // Reached only for an answer that could be parsed: with status 0 Exchange leaves the
            // headers empty and at() would throw.
            EXPECT_EQ(r.headers.at("content-security-policy"), kPolicy);
        }
    }
    // The fixture writes down every event it handles, the first contact included, so an empty log
    // means that none of these requests got as far as becoming a connection of the hub.
    EXPECT_TRUE(log.empty()) << "no participant was admitted";
    EXPECT_EQ(listener.connections().count(), 0);
    // And the listener still serves.
    EXPECT_EQ(Exchange(port, get("/")).status, 200);
}

TEST_F(WebListenerTest, ARequestThatNeverEndsIsAnswered408) {
    listener.setRequestTimeoutMs(100);
    // The request stops after a complete header line but without the blank line, so the listener
    // can neither answer it nor reject it as malformed; the time limit is what ends it.
    const HttpReply r = Exchange(port, "GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_EQ(r.status, 408);
    EXPECT_TRUE(r.closed);
}

TEST_F(WebListenerTest, ConnectionsStillSendingTheirRequestAreBounded) {
    // Held by pointer because a QTcpSocket can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < WebListener::kMaxWaitingRequests; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        // A request line without the end of the head keeps the connection waiting, so each of
        // these sockets takes one of the kMaxWaitingRequests places.
        waiting.back()->write("GET / HTTP/1.1\r\n");
    }
    // Zero bytesToWrite says that the sockets have handed their bytes to the system, not that the
    // listener has taken the connections in. Drain follows for that, or the next request might
    // still find a free place.
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(waiting.begin(), waiting.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() == 0;
        });
    }));
    Drain();
    EXPECT_EQ(Exchange(port, get("/")).status, 503);
    // Destroying the sockets frees the places, but the listener learns of it through its event
    // loop. The request is therefore repeated until one gets 200.
    waiting.clear();
    EXPECT_TRUE(WaitFor([&] { return Exchange(port, get("/")).status == 200; }));
}

TEST_F(WebListenerTest, AParticipantJoinsThenEachMessageIsOneBatchCutAt255) {
    WebPeer peer(port);
    ASSERT_TRUE(peer.waitOpen());
    // Two entries are awaited, as the connect and accept events both come before any message; the
    // comparison also fixes their order.
    ASSERT_TRUE(WaitFor([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"connect 0", "accept 0"}));
    ASSERT_NE(first(), nullptr);
    EXPECT_EQ(first()->remoteAddress(), "127.0.0.1");
    EXPECT_TRUE(first()->isOpen());

    const std::string registration = "\rNICK:Аня\rNICK_COLOR:255";
    const std::string longText(300, 'x');
    peer.send(registration);
    peer.send(protocol::kMsgGetUserList.data());
    peer.send(longText);
    ASSERT_TRUE(WaitFor([&] { return reads.size() >= 3; }));
    // One message gives one batch, with no joining of neighbours. With a bound of 255, the 300
    // letters arrive as 255 and the other 45 are dropped.
    EXPECT_EQ(reads, (std::vector<std::string>{registration, std::string(protocol::kMsgGetUserList),
                                               longText.substr(0, protocol::kMaxServerBatch)}));
    // Connect, accept and three reads make five; a sixth entry would mean that the cut-off rest
    // had come as a batch of its own.
    EXPECT_EQ(log.size(), 5u);
}

TEST_F(WebListenerTest, EachSendIsOneBinaryMessageInOrder) {
    WebPeer peer(port);
    ASSERT_TRUE(peer.waitOpen());
    ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
    // The 1000 letters show that the cut made on incoming messages does not apply to outgoing
    // ones.
    const std::vector<std::string> sent = {"\rID:Аня\rCONNECT\rNICK_COLOR:255", "Аня\rпривет",
                                           std::string(1000, 'y')};
    for (const auto& s : sent)
        first()->send(s);
    // An empty send must produce no message. Waiting for the three real ones and then draining
    // gives a stray fourth the time to arrive before the exact comparison.
    first()->send("");
    ASSERT_TRUE(WaitFor([&] { return peer.messages.size() >= sent.size(); }));
    Drain();
    EXPECT_EQ(peer.messages, sent);
}

TEST_F(WebListenerTest, CloseRunsTheDisconnectEventAtOnceAndDeliversWhatWasSent) {
    WebPeer peer(port);
    ASSERT_TRUE(peer.waitOpen());
    ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
    // Kept as a reference because the connection is used again after close(). The listener must
    // therefore keep the object alive at least until control returns to the event loop.
    platform::Connection& c = *first();
    int disconnects = 0;
    // Replaces the fixture's handler, so the log gets no disconnect entry here. The lambda refers
    // to locals of this test; TearDown empties the events before it closes anything, so it is not
    // called once they are gone.
    listener.events.disconnect = [&](platform::Connection& ended) {
        ++disconnects;
        EXPECT_EQ(&ended, &c);
        EXPECT_FALSE(ended.isOpen());
        EXPECT_EQ(listener.connections().count(), 1) << "listed until the event is over";
    };
    c.send(protocol::kMsgNickVoid);
    c.close();
    EXPECT_EQ(disconnects, 1) << "before close returned";
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(c.remoteAddress(), "");
    // On an ended connection both calls must do nothing: the count stays at 1, and the peer's list
    // below holds no second message.
    c.send("after the end");
    c.close();
    EXPECT_EQ(disconnects, 1);

    ASSERT_TRUE(WaitFor([&] { return peer.closed; }));
    EXPECT_EQ(peer.messages, (std::vector<std::string>{std::string(protocol::kMsgNickVoid)}));
    EXPECT_EQ(peer.closeCode, QWebSocketProtocol::CloseCodeNormal);
    // The connection leaves the list some time after the event, so the count is polled and not
    // checked at once.
    EXPECT_TRUE(WaitFor([&] { return listener.connections().count() == 0; }));
}

TEST_F(WebListenerTest, ARefusalReachesAPeerThatIsStillSending) {
    // The hub answers the first batch and closes while the peer's next ones are still on
    // their way in: what it sent must not be lost to a reset.
    listener.events.read = [](platform::Connection& c, std::string_view) {
        c.send(protocol::kMsgBanned);
        c.close();
    };
    // Whether the close meets data still arriving depends on timing, so one round could pass by
    // luck.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        WebPeer peer(port);
        ASSERT_TRUE(peer.waitOpen());
        // 200 messages of 200 bytes put 40,000 bytes under way. TCP may answer a close over unread
        // data with a reset, which can discard the refusal before the peer has read it.
        for (int i = 0; i < 200; ++i)
            peer.send(std::string(200, 'z'));
        ASSERT_TRUE(WaitFor([&] { return peer.closed; }));
        EXPECT_EQ(peer.messages, (std::vector<std::string>{std::string(protocol::kMsgBanned)}));
        EXPECT_EQ(peer.closeCode, QWebSocketProtocol::CloseCodeNormal);
    }
}

TEST_F(WebListenerTest, APeerThatLeavesEndsItsConnectionOnce) {
    auto peer = std::make_unique<WebPeer>(port);
    ASSERT_TRUE(peer->waitOpen());
    ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
    peer->socket.close();
    ASSERT_TRUE(WaitFor([&] { return !first()->isOpen(); }));
    // Lets a second disconnect event, if there were one, reach the log before the entries are
    // counted.
    Drain();
    EXPECT_EQ(std::count(log.begin(), log.end(), "disconnect 0"), 1);
    EXPECT_TRUE(WaitFor([&] { return listener.connections().count() == 0; }));
}

TEST_F(WebListenerTest, TextAndOversizedMessagesEndTheConnection) {
    {
        WebPeer peer(port);
        ASSERT_TRUE(peer.waitOpen());
        peer.socket.sendTextMessage(QStringLiteral("\rNICK:text"));
        ASSERT_TRUE(WaitFor([&] { return peer.closed; }));
        EXPECT_EQ(peer.closeCode, QWebSocketProtocol::CloseCodeDatatypeNotSupported);
    }
    {
        WebPeer peer(port);
        ASSERT_TRUE(peer.waitOpen());
        // One byte past the bound, the smallest message that must be refused.
        peer.send(std::string(WebListener::kMaxMessageBytes + 1, 'x'));
        ASSERT_TRUE(WaitFor([&] { return peer.closed; }));
        EXPECT_EQ(peer.closeCode, QWebSocketProtocol::CloseCodeTooMuchData);
    }
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(WaitFor([&] {
        // rfind from position 0 tests for a prefix, so the connection's number after the word does
        // not matter.
        return std::count_if(log.begin(), log.end(), [](const std::string& e) {
                   return e.rfind("disconnect", 0) == 0;
               }) == 2;
    }));
}

TEST_F(WebListenerTest, PingsEndAPeerThatStaysSilentAndKeepOneThatAnswers) {
    listener.setPingIntervalMs(20);
    // Connected first and awaited before the other peer exists, so it is number 0 and first()
    // surely means it. The answering peer becomes number 1.
    SilentPeer silent(port);
    ASSERT_TRUE(silent.waitUpgraded());
    ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
    platform::Connection& gone = *first();
    WebPeer alive(port);
    ASSERT_TRUE(alive.waitOpen());

    ASSERT_TRUE(WaitFor([&] { return !gone.isOpen(); }));
    // The event carries Qt's error value plus one: SocketTimeoutError is 5, so the entry reads
    // "error 0 6".
    const std::string timeout =
        "error 0 " + std::to_string(static_cast<int>(QAbstractSocket::SocketTimeoutError) + 1);
    EXPECT_NE(std::find(log.begin(), log.end(), timeout), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "disconnect 0"), log.end());
    // The answering peer has outlived many rounds of pings.
    const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // Used as a pause that keeps the event loop turning; a plain sleep would stop the answering
    // peer from replying to pings. 400 ms at 20 ms each is about 20 intervals.
    WaitFor([&] { return std::chrono::steady_clock::now() >= later; }, 2000);
    EXPECT_FALSE(alive.closed);
    EXPECT_EQ(std::find(log.begin(), log.end(), "disconnect 1"), log.end());
}

TEST_F(WebListenerTest, AReaderThatFallsBehindEndsThroughTheErrorEvent) {
    listener.setMaxPendingBytes(64 * 1024);
    SilentPeer slow(port);
    ASSERT_TRUE(slow.waitUpgraded());
    ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
    platform::Connection& c = *first();
    const std::string line(1000, 'w');
    // The loop never returns to the event loop, so the overflow has to be noticed inside send()
    // itself. At 1000 bytes a line, 66 lines make 66,000 bytes, past the bound of 65,536; the cap
    // of 10,000 leaves room for what the system's buffers take and ends the loop if the connection
    // never closes.
    for (int i = 0; i < 10000 && c.isOpen(); ++i)
        c.send(line);
    EXPECT_FALSE(c.isOpen());
    const std::string overflow =
        "error 0 " + std::to_string(platform::TcpServerSocket::kErrorOutputOverflow);
    EXPECT_NE(std::find(log.begin(), log.end(), overflow), log.end());
}

} // namespace
} // namespace murmelo::hub::test
