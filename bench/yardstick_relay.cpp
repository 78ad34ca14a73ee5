// The yardstick: the least one thread can do to relay this protocol, so that the hub's
// figures have something to be held against. Never part of the product.
//
//   yardstick_relay PORT
//
// One epoll loop, non-blocking sockets, TCP_NODELAY. A connection's first batch registers
// it (NICK, NICK_COLOR; GET_SERVER_INFO answered, CONNECT announced to the others); every
// later batch that is not a field batch goes out as nick + CR + text to every other
// connection, built once. Like the hub, it keeps the first 255 bytes of every read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxBatch = 255;
constexpr std::string_view kServerInfo =
    "\rID:__SERVER__\rSERVER_INFO:Version:0.3a;Name:Omicron;Comment:Q.Z. test server";

struct Client {
    int fd = -1;
    bool registered = false;
    std::string nick;
    std::string color = "0";
};

std::vector<Client*> clients; // in arrival order; the relay walks it
int epollFd = -1;

void closeClient(Client* c);

// Sends what the kernel takes; a peer that cannot keep up loses the rest, as a relay of
// this kind without a send queue would.
void sendTo(Client* c, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void sendToOthers(const Client* from, std::string_view bytes) {
    for (Client* c : clients)
        if (c != from && c->fd >= 0)
            sendTo(c, bytes);
}

// False when the batch ended the connection.
bool registerClient(Client* c, std::string_view batch) {
    bool wantsInfo = false;
    while (batch.size() > 1 && batch[0] == '\r') {
        const std::size_t end = batch.find('\r', 1);
        const std::string_view field =
            batch.substr(1, end == std::string_view::npos ? batch.npos : end - 1);
        batch = end == std::string_view::npos ? std::string_view() : batch.substr(end);
        const std::size_t colon = field.find(':');
        const std::string_view key = field.substr(0, colon);
        const std::string_view value =
            colon == field.npos ? std::string_view() : field.substr(colon + 1);
        if (key.empty())
            break;
        if (key == "NICK")
            c->nick = value;
        else if (key == "NICK_COLOR")
            c->color = value;
        else if (key == "GET_SERVER_INFO")
            wantsInfo = true;
    }
    if (wantsInfo)
        sendTo(c, kServerInfo);
    if (c->nick.empty()) {
        sendTo(c, "\rID:NULL\rERROR:NICK_VOID");
        closeClient(c);
        return false;
    }
    c->registered = true;
    sendToOthers(c, "\rID:" + c->nick + "\rCONNECT\rNICK_COLOR:" + c->color);
    return true;
}

void closeClient(Client* c) {
    if (c->fd < 0)
        return;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    c->fd = -1;
    if (c->registered)
        sendToOthers(c, "\rID:" + c->nick + "\rDISCONNECT");
    std::erase(clients, c);
    delete c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(argv[1]);
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 5) != 0) {
        std::perror("yardstick_relay: listen");
        return 1;
    }
    epollFd = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
    std::printf("yardstick_relay listening on %d\n", port);
    std::fflush(stdout);

    std::vector<epoll_event> events(512);
    std::vector<char> buffer(64 * 1024);
    std::string line; // nick + CR + text, reused from batch to batch
    for (;;) {
        const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("yardstick_relay: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<Client*>(events[i].data.ptr);
            if (!c) {
                for (;;) {
                    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
                    if (fd < 0)
                        break;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto* client = new Client;
                    client->fd = fd;
                    clients.push_back(client);
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.ptr = client;
                    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &cev);
                }
                continue;
            }
            // Everything available now is one batch, as the protocol reads it.
            std::size_t got = 0;
            bool ended = false;
            for (;;) {
                const ssize_t r = ::recv(c->fd, buffer.data() + got, buffer.size() - got, 0);
                if (r > 0) {
                    got += static_cast<std::size_t>(r);
                    if (got == buffer.size())
                        got = kMaxBatch; // the rest of an oversize read is dropped anyway
                    continue;
                }
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    ended = true;
                if (r < 0 && errno == EINTR)
                    continue;
                break;
            }
            if (got > 0) {
                const std::string_view batch(buffer.data(), got < kMaxBatch ? got : kMaxBatch);
                if (!c->registered) {
                    if (!registerClient(c, batch))
                        continue;
                } else if (batch[0] != '\r') {
                    line.assign(c->nick);
                    line.push_back('\r');
                    line.append(batch);
                    sendToOthers(c, line);
                }
            }
            if (ended || (events[i].events & (EPOLLHUP | EPOLLERR)))
                closeClient(c);
        }
    }
}
