#include "HubCore.h"

#include "BatchWriter.h"
#include "Cp1251.h"
#include "FieldReader.h"
#include "HubTexts.h"
#include "Protocol.h"

#include <algorithm>
#include <cassert>

namespace murmelo::hub {
namespace {

using platform::Connection;
namespace proto = protocol;

// "ID" = nick, then `key`, then "NICK_COLOR" = colour: the arrival and user-list entries.
std::string presence(const TUser& user, std::string_view key) {
    return proto::Batch()
        .add(proto::kKeyId, user.Nick)
        .add(key)
        .add(proto::kKeyNickColor, proto::IntToText(user.Color))
        .str();
}

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

HubCore::HubCore(platform::ConnectionList& connections, OperatorConsole& console,
                 AccessPolicy& policy, const Clock& clock)
    : connections_(connections), console_(console), policy_(policy), clock_(clock) {}

int HubCore::liveCount() const {
    int live = 0;
    const int n = connections_.count();
    for (int i = 0; i < n; ++i)
        live += connections_.at(i).isOpen() ? 1 : 0;
    return live;
}

void HubCore::ServerClientConnect(Connection& connection) {
    const std::string address = connection.remoteAddress();
    const bool refused = (policy_.cbRejectConn() && policy_.IndexOfAllowed(address) < 0) ||
                         policy_.IndexOfBanned(address) >= 0;
    if (refused) {
        connection.send(proto::kMsgBanned);
        connection.close();
        return;
    }
    console_.statusState(texts::kStateConnecting);
    console_.Log(texts::kLogAccepting.str() + address);
    console_.statusClnNum(proto::IntToText(liveCount()));
    // A connection that has already ended had its disconnect handling; a record made now
    // would never be released.
    if (connection.isOpen() && !Info(connection))
        connection.setRecord(new TClientInfo);
}

void HubCore::ServerAccept(Connection& connection) {
    if (!Info(connection) || !connection.isOpen())
        return;
    // Connections that ended but have not left the list yet take no place.
    if (liveCount() > proto::kMaxConnections) {
        connection.send(proto::kMsgClientLimitExceed);
        connection.close();
    }
}

void HubCore::ServerClientDisconnect(Connection& connection) {
    console_.Log(texts::kLogDisconnecting.str() + connection.remoteAddress());
    // The leaver has already ended, so it is not among the live ones.
    console_.statusClnNum(proto::IntToText(liveCount()));
    TClientInfo* const info = Info(connection);
    if (!info)
        return;

    console_.cbBanIPRemove(connection);
    console_.cbBanIPSelectFirst();

    const std::string& nick = info->User.Nick;
    if (!nick.empty()) {
        Broadcast(proto::Batch().add(proto::kKeyId, nick).add(proto::kKeyDisconnect).str(),
                  &connection);
    }

    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& other = connections_.at(i);
        TClientInfo* const otherInfo = Info(other);
        if (&other == &connection || !otherInfo)
            continue;
        if (otherInfo->Channel.Active && otherInfo->Channel.TargetNick == nick) {
            otherInfo->Channel.Active = false;
            other.send(proto::kMsgPrivateDeclined);
        }
    }

    connection.setRecord(nullptr);
    delete info;
}

bool HubCore::IsNickAcceptable(std::string_view candidate) const {
    const std::string upper = proto::Cp1251Upper(candidate);
    if (upper == proto::kServerSender)
        return false;
    std::string_view s(upper);
    while (!s.empty() && isTrimmed(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isTrimmed(s.back()))
        s.remove_suffix(1);
    if (s.empty())
        return false;
    if (std::any_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32 || c == ':'; }))
        return false;
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        const TClientInfo* const info = Info(connections_.at(i));
        if (!info)
            continue;
        // Stored nicks keep their blanks, so the trimmed candidate alone would let a
        // second " bob" in beside " bob"; the untrimmed one is compared as well.
        const std::string& nick = info->User.Nick;
        if (proto::Cp1251EqualsNoCase(nick, s) || proto::Cp1251EqualsNoCase(nick, upper))
            return false;
    }
    return true;
}

Connection* HubCore::FindConnectionByNick(std::string_view nick) const {
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        const TClientInfo* const info = Info(c);
        if (info && info->User.Nick == nick)
            return &c;
    }
    return nullptr;
}

void HubCore::Broadcast(std::string_view text, const Connection* except) {
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        if (&c != except)
            c.send(text);
    }
}

void HubCore::DispatchCommands(std::string_view batch, Connection& connection) {
    proto::ForEachField(batch, proto::ReaderVariant::Server, [&](const proto::Field& field) {
        // Every send to the requester may end it (a failing send closes), and then its
        // record is gone: nothing more is read for it.
        TClientInfo* const info = Info(connection);
        if (!info || !connection.isOpen())
            return proto::FieldAction::Stop;
        const std::string& key = field.key;
        if (key == proto::kKeyNick) {
            if (IsNickAcceptable(field.value))
                info->User.Nick = field.value;
        } else if (key == proto::kKeyNickColor) {
            info->User.Color = proto::TextToIntOrZero(field.value);
        } else if (key == proto::kKeyGetUserList) {
            const int n = connections_.count();
            for (int i = 0; i < n && connection.isOpen(); ++i) {
                const Connection& other = connections_.at(i);
                const TClientInfo* const otherInfo = Info(other);
                if (&other != &connection && otherInfo)
                    connection.send(presence(otherInfo->User, proto::kKeyOnline));
            }
        } else if (key == proto::kKeyGetServerInfo) {
            connection.send(proto::kMsgServerInfo);
        } else if (key == proto::kKeyPrivate) {
            info->Channel.TargetNick = field.value;
            Connection* const target = FindConnectionByNick(field.value);
            info->Channel.Target = target ? target->handle() : platform::ConnectionHandle{};
            if (target)
                info->Channel.Active = true;
        } else if (key == proto::kKeyPublic) {
            info->Channel.Active = false;
        } else if (key == proto::kKeyBye) {
            connection.close();
            return proto::FieldAction::Stop;
        }
        return connection.isOpen() ? proto::FieldAction::Continue : proto::FieldAction::Stop;
    });
}

bool HubCore::CheckFlood(Connection& connection) {
    TClientInfo* const info = Info(connection);
    if (!info || !policy_.cbAntiFlood())
        return false;
    const std::int64_t now = clock_.nowMs();
    ++info->FloodCount;
    if (info->FloodCount >= proto::kFloodBatches) {
        if (now - info->FloodStart <= proto::kFloodWindowMs) {
            const std::string address = connection.remoteAddress();
            std::string line = texts::kLogFlooder.str();
            line += address;
            line += texts::kLogNickOpen.view();
            line += info->User.Nick;
            line += texts::kLogNickClose.view();
            console_.Log(line);
            policy_.AddBanned(address);
            connection.close();
            return true;
        }
        info->FloodCount = 0;
    }
    if (info->FloodCount <= 1)
        info->FloodStart = now;
    return false;
}

void HubCore::relayPrivate(const TClientInfo& sender, Connection& target, std::string_view text) {
    assert(!relaying_);
    relaying_ = true;
    std::string& out = relay_;
    out.clear();
    proto::AppendField(out, proto::kKeyId, sender.User.Nick);
    proto::AppendField(out, proto::kKeyPrivate, text);
    const std::size_t start = out.size() - text.size();
    // The partner reads every CR as the start of a field: a CR left in the text would let
    // the sender forge lines from others or a "BYE".
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), proto::kCR, ' ');
    target.send(out);
    relaying_ = false;
}

void HubCore::relayPublic(const TClientInfo& sender, Connection& connection,
                          std::string_view text) {
    assert(!relaying_);
    relaying_ = true;
    std::string& out = relay_;
    out.clear();
    out += sender.User.Nick;
    out += proto::kCR;
    out += text;
    Broadcast(out, &connection);
    relaying_ = false;
}

void HubCore::ServerClientRead(Connection& connection, std::string_view batch) {
    TClientInfo* const info = Info(connection);
    if (!info || !connection.isOpen())
        return;
    batch = batch.substr(0, proto::kMaxServerBatch);

    if (info->User.Nick.empty()) {
        DispatchCommands(batch, connection);
        if (!connection.isOpen())
            return;
        if (info->User.Nick.empty()) {
            connection.send(proto::kMsgNickVoid);
            connection.close();
            return;
        }
        Broadcast(presence(info->User, proto::kKeyConnect), &connection);
        // A send to another connection can end that one, and its departure handling
        // sends to this one, which may end it in turn.
        if (!connection.isOpen())
            return;
        console_.cbBanIPAppend(info->User.Nick, connection.handle());
        console_.statusIPCln(connection.remoteAddress());
        return;
    }

    if (CheckFlood(connection) || batch.empty())
        return;
    if (batch.front() == proto::kCR) {
        DispatchCommands(batch, connection);
        return;
    }
    if (info->Channel.Active) {
        if (const auto target = info->Channel.Target.lock(); target && target->isOpen()) {
            relayPrivate(*info, *target, batch);
            return;
        }
    }
    relayPublic(*info, connection, batch);
}

} // namespace murmelo::hub
