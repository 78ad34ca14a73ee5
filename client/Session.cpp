/*
 * Carries a connection from the typed nick and port through the handshake to the reset at its end,
 * and switches private mode on and off. Received bytes go straight to the conversation, which is
 * given this object as its host. Outgoing bytes pass through send(), which can fail and reset the
 * whole session before it returns, so code after a send cannot rely on the state before it.
 */
#include "Session.h"

#include "BatchWriter.h"
#include "FieldReader.h"
#include "Protocol.h"

#include <algorithm>

namespace murmelo::desk {

// The conversation must be declared ahead of selection and OwnUser, which bind to its directory
// and its user.
Session::Session(QObject* parent)
    : QObject(parent), random(RandomBelow), conversation(*this), selection(&conversation.directory),
      OwnUser(conversation.OwnUser) {}

Session::~Session() = default;

bool Session::Active() const {
    return socket.active && socket.active();
}

std::string Session::Server() const {
    return address_ + ':' + std::to_string(port_);
}

int Session::InputLimit() const {
    // Uses the nick length stored by the last ConnectToServer, not the nick box as it is now; a
    // nick longer than the budget gives 0.
    return std::max(0, protocol::kChatInputBudget - nickLength_);
}

void Session::CaptureOwnUser(std::string nick) {
    OwnUser.Color = NickColour;
    OwnUser.Nick = std::move(nick);
}

std::optional<int> Session::ConnectToServer(const std::string& nick, const QString& port,
                                            const std::string& address) {
    if (nick.empty())
        return std::nullopt;
    // Comes after the nick check, so a refused attempt leaves the old chat on screen.
    conversation.ClearChat();
    nickLength_ = static_cast<int>(nick.size());
    bool isNumber = false;
    port_ = port.toInt(&isNumber);
    if (!isNumber)
        port_ = protocol::kDefaultPort;
    address_ = address;
    if (socket.open)
        socket.open(address_, port_);
    return port_;
}

void Session::DisconnectFromServer() {
    if (socket.close)
        socket.close();
}

void Session::SocketConnect(const std::string& nick) {
    // Announced before the first send, so that if a send fails, listeners hear disconnected after
    // connected and not before it.
    emit connected();
    send(protocol::Batch()
             .add(protocol::kKeyNick, nick)
             .add(protocol::kKeyNickColor, protocol::IntToText(NickColour))
             .str());
    send(protocol::kMsgGetUserList);
    send(protocol::kMsgGetServerInfo);
}

void Session::SocketRead(std::string_view bytes) {
    conversation.SocketRead(bytes);
}

void Session::SocketDisconnect() {
    ResetConnectionState();
}

void Session::SocketError(int& errorCode) {
    ResetConnectionState();
    errorCode = 0;
}

void Session::ResetConnectionState() {
    // The lines go before the records they point at.
    conversation.Clear();
    // Goes through the click handler to share its way out; privateChanged is therefore emitted
    // before disconnected.
    if (PrivateMode)
        cbPrivateClick();
    emit disconnected();
}

bool Session::SendLine(const std::string& text) {
    if (!Active() || text.empty())
        return false;
    // Added before the send: if that fails, the reset clears this line with the rest instead of
    // finding it added afterwards.
    conversation.AddChatLine(text, OwnUser.Nick, PrivateMode ? kKindPrivateSent : kKindOrdinary);
    send(text);
    return true;
}

void Session::cbPrivateClick() {
    if (PrivateMode) {
        // Cleared first: a failing send resets the session, which must not leave again.
        PrivateMode = false;
        send(protocol::kMsgPublic);
        if (!entryChosen())
            privateEnabled_ = false;
        emit privateChanged();
        return;
    }
    const QModelIndexList chosen = selection.selectedRows();
    // The row is checked against the directory's count before at() uses it.
    if (!chosen.isEmpty() && chosen.front().row() < conversation.directory.count()) {
        const std::string message =
            protocol::Batch()
                .add(protocol::kKeyPrivate, conversation.directory.at(chosen.front().row()).Text)
                .str();
        // Taken before the send, so a reset during it shows as a different number.
        const std::uint64_t generation = conversation.generation();
        send(message);
        // A send that failed has reset the session already; there is no partner left.
        if (conversation.generation() == generation)
            PrivateMode = true;
    }
    emit privateChanged();
}

void Session::lbUserListClick() {
    // Only switches the box on; userRemoved() and leaving private mode switch it off.
    if (!privateEnabled_ && entryChosen()) {
        privateEnabled_ = true;
        emit privateChanged();
    }
}

void Session::send(std::string_view bytes) {
    if (socket.send)
        socket.send(bytes);
}

bool Session::entryChosen() const {
    return !selection.selectedRows().isEmpty();
}

bool Session::socketActive() const {
    return Active();
}

void Session::closeSocket() {
    DisconnectFromServer();
}

void Session::privateDeclined() {
    // Forces the leaving branch of cbPrivateClick(), which would otherwise try to enter with the
    // chosen entry.
    PrivateMode = true;
    cbPrivateClick();
}

void Session::userRemoved() {
    if (privateEnabled_ && !entryChosen()) {
        privateEnabled_ = false;
        emit privateChanged();
    }
}

int Session::randomBelow(int n) {
    // The member is public and may be set empty, hence the fallback.
    return random ? random(n) : RandomBelow(n);
}

} // namespace murmelo::desk
