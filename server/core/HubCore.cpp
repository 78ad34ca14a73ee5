#include "HubCore.h"

#include "BatchWriter.h"
#include "Cp1251.h"
#include "FieldReader.h"
#include "Framing.h"
#include "HubTexts.h"
#include "Protocol.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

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

// What a nick may not hold anywhere: control bytes, and the no-break space and the soft
// hyphen, which show as a space or not at all.
bool isNickForbidden(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 0x7F || b == 0xA0 || b == 0xAD;
}

// Each upper-case Cyrillic letter of the page that is drawn as a Latin one, as that Latin
// letter; Ё as Е, as Russian writing takes them.
constexpr std::array<char, 256> makeLookAlike() {
    std::array<char, 256> to{};
    for (int b = 0; b < 256; ++b)
        to[static_cast<std::size_t>(b)] = static_cast<char>(b);
    constexpr struct {
        unsigned char cyrillic;
        char latin;
    } pairs[] = {
        {0xC0, 'A'}, {0xC2, 'B'}, {0xC5, 'E'}, {0xA8, 'E'}, {0xCA, 'K'}, {0xCC, 'M'},
        {0xCD, 'H'}, {0xCE, 'O'}, {0xD0, 'P'}, {0xD1, 'C'}, {0xD2, 'T'}, {0xD3, 'Y'},
        {0xD5, 'X'}, {0xB2, 'I'}, {0xA3, 'J'}, {0xBD, 'S'},
    };
    for (const auto& p : pairs)
        to[p.cyrillic] = p.latin;
    return to;
}
constexpr std::array<char, 256> kLookAlike = makeLookAlike();

// The nick as the eye reads it: upper-cased by the code page, look-alike letters as one.
std::string lookAlike(std::string_view nick) {
    std::string s = proto::Cp1251Upper(nick);
    for (char& c : s)
        c = kLookAlike[static_cast<unsigned char>(c)];
    return s;
}

// Desks show the hub's own lines under the name from the server information.
constexpr std::string_view kServerName = "Omicron";
static_assert(proto::kServerInfo.find("Name:Omicron;") != std::string_view::npos);

void replaceCR(std::string& out, std::size_t from) {
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), proto::kCR, ' ');
}

} // namespace

// A connection framed by LF: the reading of its messages, and what waits for it.
struct HubCore::Lines {
    protocol::HubFrameReader reader;
    std::string out;
};

struct HubCore::Client {
    std::string address;             // counted under it while the connection is live
    std::optional<TClientInfo> info; // the record, from the admission on
    int targetedBy = 0;              // channels whose Target is this connection
    bool quiet = false;              // refused for coming too fast: its end is not logged either
    Framing framing = Framing::None;
    bool askedFraming = false; // its first batch asked for framing
    // From the admission until its registration is decided, what is meant for the
    // connection waits here as messages, to be written as its framing wants once its first
    // batch has been read; a refused registration takes none of them.
    bool holding = true;
    struct Held {
        std::string plain;
        std::size_t textAt; // a public line's text begins here, else npos
    };
    std::vector<Held> held;
    std::size_t heldBytes = 0;
    std::unique_ptr<Lines> lines;     // Framing::LineFeed
    platform::Connection* connection; // until its disconnect handling
    bool waiting = false;             // in waiting_
};

// One message of the hub as each framing gets it. `plain` holds no CR in a relayed text;
// a public line's text may begin with a key, which a receiver without framing gets behind
// a space, and an LF in a text is a space to a framed receiver.
class HubCore::Outgoing {
public:
    Outgoing() = default;
    explicit Outgoing(std::string_view message, std::size_t textAt = std::string_view::npos) {
        set(message, textAt);
    }
    // It keeps a view: a temporary would be gone before the first send.
    explicit Outgoing(std::string&&, std::size_t = std::string_view::npos) = delete;
    Outgoing(const Outgoing&) = delete;
    Outgoing& operator=(const Outgoing&) = delete;

    // `message` must outlive every use.
    void set(std::string_view message, std::size_t textAt = std::string_view::npos) {
        plain_ = message;
        textAt_ = textAt;
        base_ = message;
        if (textAt != std::string_view::npos) {
            const std::string_view mend = proto::LeadingKeyMend(message.substr(textAt));
            if (!mend.empty()) {
                mended_.assign(message.substr(0, textAt));
                mended_ += mend;
                mended_ += message.substr(textAt);
                base_ = mended_;
            }
        }
        framed_.clear();
        proto::AppendFramed(framed_, message);
    }
    std::string_view plain() const { return plain_; }
    std::size_t textAt() const { return textAt_; }
    std::string_view base() const { return base_; }
    std::string_view framed() const { return framed_; }
    // One transport message: the framed form without its LF.
    std::string_view whole() const {
        return std::string_view(framed_).substr(0, framed_.size() - 1);
    }

private:
    std::string_view plain_, base_;
    std::size_t textAt_ = std::string_view::npos;
    std::string mended_, framed_;
};

HubCore::HubCore(platform::ConnectionList& connections, OperatorConsole& console,
                 AccessPolicy& policy, const Clock& clock)
    : connections_(connections), console_(console), policy_(policy), clock_(clock),
      relayed_(std::make_unique<Outgoing>()) {}

HubCore::~HubCore() = default;

HubCore::ClientRef HubCore::find(const Connection& connection) const {
    const auto it = clients_.find(&connection);
    return it != clients_.end() ? it->second : nullptr;
}

HubCore::Client* HubCore::clientOf(const Connection& connection) const {
    const auto it = clients_.find(&connection);
    return it != clients_.end() ? it->second.get() : nullptr;
}

Framing HubCore::FramingOf(const Connection& connection) const {
    const Client* const client = clientOf(connection);
    return client ? client->framing : Framing::None;
}

TClientInfo* HubCore::record(const Connection& connection) const {
    const auto it = clients_.find(&connection);
    return it != clients_.end() && it->second->info ? &*it->second->info : nullptr;
}

const TClientInfo* HubCore::Info(const Connection& connection) const {
    return record(connection);
}

int HubCore::LiveCountFrom(const std::string& address) const {
    const auto it = addresses_.find(address);
    return it != addresses_.end() ? it->second.live : 0;
}

void HubCore::ServerClientConnect(Connection& connection) {
    // One that ended before it was seen has had its disconnect handling already.
    if (!connection.isOpen() || clients_.contains(&connection))
        return;
    const std::string address = connection.remoteAddress();
    const auto client = std::make_shared<Client>();
    client->address = address;
    client->connection = &connection;
    if (connection.framedByTransport())
        client->framing = Framing::Transport;
    clients_.emplace(&connection, client);
    ++live_;
    AddressCount& from = addresses_[address];
    ++from.live;
    const bool excess = tooFast(from);

    const bool refused = (policy_.cbRejectConn() && policy_.IndexOfAllowed(address) < 0) ||
                         policy_.IndexOfBanned(address) >= 0;
    if (refused) {
        connection.send(proto::kMsgBanned);
        connection.close();
        return;
    }
    // A reconnect storm would fill the log and keep the thread from everyone else; one
    // line tells the operator of it.
    if (excess && policy_.IndexOfAllowed(address) < 0) {
        client->quiet = true;
        if (!from.refusing) {
            from.refusing = true;
            console_.Log(texts::kLogAddressRate.str() + address + texts::kLogAddressRateWhy.str() +
                         proto::IntToText(maxNewPerSecond_) + texts::kLogAddressRateEnd.str());
        }
        connection.send(proto::kMsgClientLimitExceed);
        connection.close();
        return;
    }
    console_.statusState(texts::kStateConnecting);
    console_.Log(texts::kLogAccepting.str() + address);
    console_.statusClnNum(proto::IntToText(live_));
    if (connection.isOpen())
        client->info.emplace().ConnectedAt = clock_.nowMs();
}

void HubCore::ServerAccept(Connection& connection) {
    const ClientRef client = find(connection);
    if (!client || !client->info || !connection.isOpen())
        return;
    if (live_ > proto::kMaxConnections) {
        connection.send(proto::kMsgClientLimitExceed);
        connection.close();
        return;
    }
    // One address alone must not take every place.
    const std::string& address = client->address;
    if (maxPerAddress_ > 0 && LiveCountFrom(address) > maxPerAddress_ &&
        policy_.IndexOfAllowed(address) < 0) {
        console_.Log(texts::kLogAddressCap.str() + address + texts::kLogAddressCapWhy.str() +
                     proto::IntToText(maxPerAddress_) + texts::kLogAddressCapEnd.str());
        connection.send(proto::kMsgClientLimitExceed);
        connection.close();
    }
}

bool HubCore::tooFast(AddressCount& from) {
    if (maxNewPerSecond_ <= 0)
        return false;
    const std::int64_t now = clock_.nowMs();
    if (now - from.since >= kRateWindowMs) {
        // The burst goes on while every second of it is over the rate.
        if (from.opened <= maxNewPerSecond_ || now - from.since >= 2 * kRateWindowMs)
            from.refusing = false;
        from.since = now;
        from.opened = 0;
    }
    return ++from.opened > maxNewPerSecond_;
}

void HubCore::SweepUnregistered() {
    const std::int64_t now = clock_.nowMs();
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        const TClientInfo* const info = record(c);
        if (info && c.isOpen() && info->User.Nick.empty() &&
            now - info->ConnectedAt >= kRegistrationTimeoutMs)
            c.close();
    }
    // An address without connections is kept only while its rate window still counts.
    std::erase_if(addresses_, [now](const auto& entry) {
        return entry.second.live == 0 && now - entry.second.since >= 2 * kRateWindowMs;
    });
}

void HubCore::ServerClientDisconnect(Connection& connection) {
    const ClientRef client = find(connection);
    if (client) {
        --live_;
        if (const auto at = addresses_.find(client->address); at != addresses_.end())
            --at->second.live;
    }
    if (client) {
        // Nothing goes to it any more; what waited for it goes with it.
        client->connection = nullptr;
        client->held.clear();
        client->heldBytes = 0;
    }
    if (!client || !client->quiet)
        console_.Log(texts::kLogDisconnecting.str() + connection.remoteAddress());
    console_.statusClnNum(proto::IntToText(live_));
    if (!client || !client->info) {
        clients_.erase(&connection);
        return;
    }
    const TClientInfo& info = *client->info;

    console_.cbBanIPRemove(connection);
    console_.cbBanIPSelectFirst();

    const std::string& nick = info.User.Nick;
    if (!nick.empty()) {
        Broadcast(proto::Batch().add(proto::kKeyId, nick).add(proto::kKeyDisconnect).str(),
                  &connection);
    }

    if (client->targetedBy > 0) {
        const int n = connections_.count();
        for (int i = 0; i < n; ++i) {
            Connection& other = connections_.at(i);
            Client* const otherClient = clientOf(other);
            if (&other == &connection || !otherClient || !otherClient->info)
                continue;
            const TClientInfo& otherInfo = *otherClient->info;
            // The channel stays active without a partner: a line its owner sent before the
            // refusal reached it is dropped, not made public.
            if (otherInfo.Channel.Active && otherInfo.Channel.Target.lock().get() == &connection)
                deliver(*otherClient, other, proto::kMsgPrivateDeclined);
        }
    }
    setTarget(*client, nullptr);
    clients_.erase(&connection);
}

void HubCore::setTarget(Client& client, Connection* target) {
    TVirtualChannel& channel = client.info->Channel;
    // A target that has ended has no count left to keep.
    if (const auto old = channel.Target.lock())
        if (const ClientRef c = find(*old))
            --c->targetedBy;
    channel.Target = target ? target->handle() : platform::ConnectionHandle{};
    if (target)
        if (const ClientRef c = find(*target))
            ++c->targetedBy;
}

bool HubCore::IsNickAcceptable(std::string_view candidate) const {
    // A nick that looks like another's, the server's or a blank one lets its holder pass
    // for someone else.
    if (std::any_of(candidate.begin(), candidate.end(), isNickForbidden))
        return false;
    const std::string seen = lookAlike(candidate);
    if (seen == proto::kServerSender || seen == lookAlike(kServerName))
        return false;
    std::string_view s(seen);
    while (!s.empty() && isTrimmed(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isTrimmed(s.back()))
        s.remove_suffix(1);
    if (s.empty() || s.find(':') != std::string_view::npos)
        return false;
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        const TClientInfo* const info = record(connections_.at(i));
        if (!info || info->User.Nick.empty())
            continue;
        // Stored nicks keep their blanks, so the trimmed candidate alone would let a
        // second " bob" in beside " bob"; the untrimmed one is compared as well.
        const std::string other = lookAlike(info->User.Nick);
        if (other == s || other == seen)
            return false;
    }
    return true;
}

Connection* HubCore::FindConnectionByNick(std::string_view nick) const {
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        const TClientInfo* const info = record(c);
        if (info && info->User.Nick == nick)
            return &c;
    }
    return nullptr;
}

void HubCore::Broadcast(std::string_view text, const Connection* except) {
    const Outgoing message(text);
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        if (&c != except)
            tell(c, message);
    }
}

void HubCore::tell(Connection& connection, const Outgoing& message) {
    if (Client* const client = clientOf(connection))
        deliver(*client, connection, message);
    else
        connection.send(message.base());
}

int HubCore::tellOthers(const Outgoing& message, const Connection& subject) {
    const int n = connections_.count();
    int i = 0;
    for (; i < n && subject.isOpen(); ++i) {
        Connection& c = connections_.at(i);
        if (&c != &subject)
            tell(c, message);
    }
    return i;
}

int HubCore::tellOthers(std::string_view text, const Connection& subject) {
    const Outgoing message(text);
    return tellOthers(message, subject);
}

void HubCore::SayFarewell() {
    const Outgoing bye(proto::kMsgBye);
    const int n = connections_.count();
    for (int i = 0; i < n; ++i) {
        Connection& c = connections_.at(i);
        Client* const client = clientOf(c);
        // Its first batch is still to come: nothing of its own can have gone before.
        if (!client || client->holding)
            c.send(bye.base());
        else
            deliver(*client, c, bye);
    }
    FlushOutput();
}

void HubCore::deliver(Client& client, Connection& connection, std::string_view message) {
    const Outgoing outgoing(message);
    deliver(client, connection, outgoing);
}

void HubCore::deliver(Client& client, Connection& connection, const Outgoing& message) {
    if (!connection.isOpen())
        return;
    if (client.holding) {
        hold(client, connection, message);
        return;
    }
    switch (client.framing) {
    case Framing::None:
        connection.send(message.base());
        break;
    case Framing::Transport:
        connection.send(message.whole());
        break;
    case Framing::LineFeed:
        queue(client, connection, message.framed());
        break;
    }
}

void HubCore::hold(Client& client, Connection& connection, const Outgoing& message) {
    client.heldBytes += message.plain().size();
    if (client.heldBytes > kMaxHeldBytes) {
        client.held.clear();
        connection.close();
        return;
    }
    client.held.push_back({std::string(message.plain()), message.textAt()});
}

void HubCore::queue(Client& client, Connection& connection, std::string_view framed) {
    std::string& out = client.lines->out;
    out += framed;
    if (!client.waiting) {
        client.waiting = true;
        waiting_.push_back(find(connection));
        if (!flushing_ && !flushAsked_ && outputWaiting) {
            flushAsked_ = true;
            outputWaiting();
        }
    }
    if (out.size() >= kMaxWaitingBytes)
        sendWaiting(find(connection));
}

void HubCore::sendWaiting(const ClientRef& client) {
    // The reference keeps the buffer alive through a send that ends the connection.
    Lines* const lines = client->lines.get();
    if (!lines || lines->out.empty())
        return;
    if (client->connection)
        client->connection->send(lines->out);
    // Once a crowd's user list has gone, an idle connection keeps no more than a few lines.
    constexpr std::size_t kKeptCapacity = 1024;
    if (lines->out.capacity() > kKeptCapacity)
        std::string().swap(lines->out);
    else
        lines->out.clear();
}

void HubCore::FlushOutput() {
    if (flushing_)
        return;
    flushing_ = true;
    flushAsked_ = false;
    // A send that ends a connection makes its departure wait for others: they join the end
    // of the list and go in this same flush.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        const ClientRef client = waiting_[i];
        client->waiting = false;
        sendWaiting(client);
    }
    waiting_.clear();
    flushing_ = false;
}

void HubCore::Close(Connection& connection) {
    if (const ClientRef client = find(connection))
        closeAfterOutput(*client, connection);
    else
        connection.close();
}

void HubCore::closeAfterOutput(Client& client, Connection& connection) {
    if (client.lines && !client.lines->out.empty())
        sendWaiting(find(connection));
    connection.close();
}

bool HubCore::release(Client& client, Connection& connection, bool registered) {
    const std::vector<Client::Held> held = std::move(client.held);
    client.held.clear();
    client.heldBytes = 0;
    client.holding = false;
    if (client.askedFraming) {
        client.framing = Framing::LineFeed;
        client.lines = std::make_unique<Lines>();
        deliver(client, connection, proto::kMsgFramedGrant);
    }
    if (!registered)
        return connection.isOpen();
    Outgoing message;
    for (const Client::Held& h : held) {
        message.set(h.plain, h.textAt);
        deliver(client, connection, message);
        if (!connection.isOpen())
            return false;
    }
    return true;
}

bool HubCore::requestDue(std::optional<std::int64_t>& lastAnswered) {
    const std::int64_t now = clock_.nowMs();
    if (lastAnswered && now - *lastAnswered < kRequestIntervalMs)
        return false;
    lastAnswered = now;
    return true;
}

void HubCore::rename(Connection& connection, Client& client, const std::string& nick) {
    TClientInfo& info = *client.info;
    const std::string old = info.User.Nick;
    const std::string message =
        proto::Batch().add(proto::kKeyId, old).add(proto::kKeyNick, nick).str();
    info.User.Nick = nick;
    console_.cbBanIPRename(connection, nick);
    const int n = connections_.count();
    for (int i = 0; i < n && client.targetedBy > 0; ++i) {
        TClientInfo* const otherInfo = record(connections_.at(i));
        if (otherInfo && otherInfo->Channel.Target.lock().get() == &connection)
            otherInfo->Channel.TargetNick = nick;
    }
    // Everyone hears of it, as of arrivals: a desk reads them before its own nick is
    // accepted, and would keep the old nick listed.
    const int reached = tellOthers(message, connection);
    if (connection.isOpen())
        return;
    // A send ended the renamer, and its departure went out under the new nick: those the
    // rename had not reached know it by the old one.
    const std::string text =
        proto::Batch().add(proto::kKeyId, old).add(proto::kKeyDisconnect).str();
    const Outgoing departure(text);
    for (int i = reached; i < std::min(n, connections_.count()); ++i)
        tell(connections_.at(i), departure);
}

void HubCore::DispatchCommands(std::string_view batch, Connection& connection) {
    const ClientRef client = find(connection);
    if (!client || !client->info)
        return;
    TClientInfo& info = *client->info;
    // A nick taken by the registration batch is announced by its arrival, not as a rename.
    const bool registered = !info.User.Nick.empty();
    bool userListAnswered = false;
    bool serverInfoAnswered = false;
    bool renamed = false;
    proto::ForEachField(batch, proto::ReaderVariant::Server, [&](const proto::Field& field) {
        // A send to the requester that fails ends it: nothing more is done for it.
        if (!connection.isOpen())
            return proto::FieldAction::Stop;
        const std::string& key = field.key;
        if (key == proto::kKeyNick) {
            if (!registered) {
                if (IsNickAcceptable(field.value))
                    info.User.Nick = field.value;
            } else if (!renamed && IsNickAcceptable(field.value) && requestDue(info.RenamedAt)) {
                // Every rename goes out to everyone: it is not had for the asking either.
                renamed = true;
                rename(connection, *client, field.value);
            }
        } else if (key == proto::kKeyNickColor) {
            info.User.Color = proto::TextToIntOrZero(field.value);
        } else if (key == proto::kKeyGetUserList) {
            // One answer goes out as hundreds of bytes: it is not had for the asking.
            if (userListAnswered || !requestDue(info.UserListAt))
                return proto::FieldAction::Continue;
            userListAnswered = true;
            const int n = connections_.count();
            for (int i = 0; i < n && connection.isOpen(); ++i) {
                const Connection& other = connections_.at(i);
                const TClientInfo* const otherInfo = record(other);
                if (&other != &connection && otherInfo)
                    deliver(*client, connection, presence(otherInfo->User, proto::kKeyOnline));
            }
        } else if (key == proto::kKeyGetServerInfo) {
            if (serverInfoAnswered || !requestDue(info.ServerInfoAt))
                return proto::FieldAction::Continue;
            serverInfoAnswered = true;
            deliver(*client, connection, proto::kMsgServerInfo);
        } else if (key == proto::kKeyPrivate) {
            // A desk that asks for a partner who has just left is in private mode all the
            // same: its lines must reach no one rather than everyone.
            info.Channel.TargetNick = field.value;
            setTarget(*client, FindConnectionByNick(field.value));
            info.Channel.Active = true;
        } else if (key == proto::kKeyPublic) {
            info.Channel.Active = false;
        } else if (key == proto::kKeyBye) {
            closeAfterOutput(*client, connection);
            return proto::FieldAction::Stop;
        } else if (!registered && client->framing == Framing::None &&
                   proto::IsFramingRequest(key, field.value)) {
            client->askedFraming = true;
        }
        return connection.isOpen() ? proto::FieldAction::Continue : proto::FieldAction::Stop;
    });
}

bool HubCore::CheckFlood(Connection& connection) {
    TClientInfo* const info = record(connection);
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
            Close(connection);
            return true;
        }
        info->FloodCount = 0;
    }
    if (info->FloodCount <= 1)
        info->FloodStart = now;
    return false;
}

void HubCore::relayPrivate(const TClientInfo& sender, Client& target, Connection& targetConnection,
                           std::string_view text) {
    assert(!relaying_);
    relaying_ = true;
    std::string& out = relay_;
    out.clear();
    proto::AppendField(out, proto::kKeyId, sender.User.Nick);
    proto::AppendField(out, proto::kKeyPrivate, text);
    const std::size_t start = out.size() - text.size();
    // The partner reads every CR as the start of a field: a CR left in the text would let
    // the sender forge lines from others or a "BYE".
    replaceCR(out, start);
    relayed_->set(out);
    deliver(target, targetConnection, *relayed_);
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
    const std::size_t start = out.size();
    out += text;
    // A public line read in one batch after a field batch is read as fields: the same
    // forgery as in a private line.
    replaceCR(out, start);
    relayed_->set(out, start);
    tellOthers(*relayed_, connection);
    relaying_ = false;
}

void HubCore::ServerClientRead(Connection& connection, std::string_view read) {
    const ClientRef client = find(connection);
    if (!client || !client->info || !connection.isOpen())
        return;
    const TClientInfo& info = *client->info;

    if (info.User.Nick.empty()) {
        // A refused registration takes nothing but its refusal: the answers to its
        // requests would make a one-shot connection a cheap way to pull the user list.
        const std::string_view batch = read.substr(0, proto::kMaxServerBatch);
        DispatchCommands(batch, connection);
        if (!connection.isOpen())
            return;
        const bool accepted = !info.User.Nick.empty();
        if (!release(*client, connection, accepted))
            return;
        if (!accepted) {
            deliver(*client, connection, proto::kMsgNickVoid);
            closeAfterOutput(*client, connection);
            return;
        }
        // Its answers come before the others hear of it.
        sendWaiting(client);
        if (!connection.isOpen())
            return;
        tellOthers(presence(info.User, proto::kKeyConnect), connection);
        // A send to another connection can end that one, and its departure handling
        // sends to this one, which may end it in turn.
        if (!connection.isOpen())
            return;
        console_.cbBanIPAppend(info.User.Nick, connection.handle());
        console_.statusIPCln(connection.remoteAddress());
        if (client->framing != Framing::None) {
            std::string line(client->framing == Framing::LineFeed ? texts::kLogFramedArrival.view()
                                                                  : texts::kLogWebArrival.view());
            line += connection.remoteAddress();
            line += ' ';
            line += texts::kLogNickOpen.view();
            line += info.User.Nick;
            line += texts::kLogNickClose.view();
            console_.Log(line);
        }
        return;
    }

    if (client->lines) {
        // Message by message, each a batch, from the first LF on; before it, read by read.
        client->lines->reader.feed(read, [&](std::string_view batch) {
            if (connection.isOpen())
                handleBatch(*client, connection, batch);
        });
        return;
    }
    handleBatch(*client, connection, read.substr(0, proto::kMaxServerBatch));
}

void HubCore::handleBatch(Client& client, Connection& connection, std::string_view batch) {
    const TClientInfo& info = *client.info;
    if (CheckFlood(connection) || batch.empty())
        return;
    if (batch.front() == proto::kCR) {
        DispatchCommands(batch, connection);
        return;
    }
    if (info.Channel.Active) {
        if (const auto target = info.Channel.Target.lock(); target && target->isOpen()) {
            if (Client* const targetClient = clientOf(*target)) {
                relayPrivate(info, *targetClient, *target, batch);
                return;
            }
        }
        // The partner has gone, or the last "PRIVATE" named no one: the line was meant
        // for one reader and goes to none.
        deliver(client, connection, proto::kMsgPrivateDeclined);
        return;
    }
    relayPublic(info, connection, batch);
}

} // namespace murmelo::hub
