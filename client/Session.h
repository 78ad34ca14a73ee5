// The desk's side of its connection, below the window: opening it from what the user typed,
// the handshake, sending a typed line, private mode with its partner, the answer to the
// hub's errors, and the end of a connection however it comes. The window binds `socket` to
// its client socket, forwards clicks and keys, and shows what the signals announce. A read
// of the socket enters the conversation here, and every send leaves through `socket.send`.
#pragma once

#include "Conversation.h"

#include <QItemSelectionModel>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::desk {

// The client socket as the session uses it.
struct SessionSocket {
    // Starts an attempt; its outcome comes as SocketConnect or SocketError.
    std::function<void(const std::string& address, int port)> open;
    // Ends the connection; SocketDisconnect runs before it returns.
    std::function<void()> close;
    // From SocketConnect until SocketDisconnect.
    std::function<bool()> active;
    // Dropped while not active; a send that fails runs SocketError before it returns.
    std::function<void(std::string_view bytes)> send;
};

class Session final : public QObject, private ConversationHost {
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionSocket socket;
    // Uniform in 0..n-1, for the phrases: the program's generator unless set otherwise.
    std::function<int(int n)> random;

    // Texts are Windows-1251 bytes, as on the wire.
    Conversation conversation;
    // The directory entry chosen in the user list: whom private mode talks to.
    QItemSelectionModel selection;
    TUser& OwnUser;

    // The colour the handshake sends: the colour dialog's present colour.
    std::int32_t NickColour = 0x0000FF;
    bool PrivateMode = false;
    // Whether the private box takes a tick.
    bool PrivateEnabled() const { return privateEnabled_; }

    bool Active() const;
    // Where the present or the last attempt went, "address:port".
    std::string Server() const;
    // What the input line takes while connected: 253 less the nick's length.
    int InputLimit() const;

    // A click on the connect button takes the own user from the nick box and the colour.
    void CaptureOwnUser(std::string nick);
    // Starts an attempt with the nick box's text, the port box's text (3242 when it is no
    // number) and the address; the port it goes to, or none when the nick is empty (nothing
    // else is done then).
    std::optional<int> ConnectToServer(const std::string& nick, const QString& port,
                                       const std::string& address);
    void DisconnectFromServer();

    // The client socket's events. The handshake sends the nick box's text as it is now.
    void SocketConnect(const std::string& nick);
    void SocketRead(std::string_view bytes);
    void SocketDisconnect();
    void SocketError(int& errorCode);
    // Whichever way the connection ended: nothing of it stays, private mode is left.
    void ResetConnectionState();

    // A typed line; true when it went, and the input line is emptied.
    bool SendLine(const std::string& text);
    // The private box: leaves private mode, or enters it with the chosen entry.
    void cbPrivateClick();
    // An entry chosen in the user list.
    void lbUserListClick();

signals:
    // The connection stands; the handshake follows.
    void connected();
    // The connection has ended and nothing of it is left.
    void disconnected();
    // PrivateMode or PrivateEnabled() may have changed.
    void privateChanged();

private:
    bool socketActive() const override;
    void closeSocket() override;
    void privateDeclined() override;
    void userRemoved() override;
    int randomBelow(int n) override;

    void send(std::string_view bytes);
    bool entryChosen() const;

    bool privateEnabled_ = false;
    std::string address_;
    int port_ = 0;
    int nickLength_ = 0;
};

} // namespace murmelo::desk
