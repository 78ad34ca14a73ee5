#include "Models.h"

#include "Cp1251.h"
#include "DeskTexts.h"
#include "FieldReader.h"
#include "Protocol.h"
#include "Text.h"

#include <algorithm>

namespace murmelo::desk {

namespace texts {

namespace {
template <std::size_t N>
std::array<std::string, N> toCp1251(const std::array<const char*, N>& utf8) {
    std::array<std::string, N> bytes;
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = platform::ToCp1251(QString::fromUtf8(utf8[i]));
    return bytes;
}
} // namespace

const std::array<std::string, 10>& ArrivalPhrases() {
    static const auto phrases = toCp1251(kArrivalPhrases);
    return phrases;
}
const std::array<std::string, 15>& DeparturePhrases() {
    static const auto phrases = toCp1251(kDeparturePhrases);
    return phrases;
}
const std::string& ServerVersionBytes() {
    static const std::string text = platform::ToCp1251(QString::fromUtf8(kServerVersion));
    return text;
}

} // namespace texts

int Transcript::add(std::string text, std::optional<TChatLine> line) {
    const int height = measure ? measure(text) : kDefaultHeight;
    entries_.push_back(ChatEntry{std::move(text), line, height});
    const int index = count() - 1;
    if (added)
        added(index);
    return index;
}

void Transcript::clear() {
    // From the last line to the first, as a list box empties.
    while (!entries_.empty())
        entries_.pop_back();
    if (cleared)
        cleared();
}

int DirectoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant DirectoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const Entry& entry = at(index.row());
    if (role == Qt::DisplayRole)
        return platform::FromCp1251(entry.Text);
    if (role == kUserRole)
        return QVariant::fromValue(static_cast<void*>(entry.User));
    return {};
}

int DirectoryModel::insertSorted(std::string text, TUserList* user) {
    std::string key = protocol::Cp1251Upper(text);
    const auto pos = std::upper_bound(keys_.begin(), keys_.end(), key);
    const int row = static_cast<int>(pos - keys_.begin());
    beginInsertRows(QModelIndex(), row, row);
    keys_.insert(pos, std::move(key));
    entries_.insert(entries_.begin() + row, Entry{std::move(text), user});
    endInsertRows();
    return row;
}

bool DirectoryModel::removeFirstNoCase(std::string_view text) {
    // Entries of equal upper-cased text are neighbours; the first of them is the one.
    const std::string key = protocol::Cp1251Upper(text);
    const auto pos = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (pos == keys_.end() || *pos != key)
        return false;
    const int row = static_cast<int>(pos - keys_.begin());
    beginRemoveRows(QModelIndex(), row, row);
    keys_.erase(pos);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
    return true;
}

void DirectoryModel::clear() {
    beginResetModel();
    entries_.clear();
    keys_.clear();
    endResetModel();
}

Conversation::Conversation(ConversationHost& host) : host_(host) {}

Conversation::~Conversation() {
    transcript.measure = nullptr;
    transcript.added = nullptr;
    transcript.cleared = nullptr;
    FreeUserChain();
}

TUser* Conversation::FindUser(std::string_view nick) {
    if (OwnUser.Nick == nick)
        return &OwnUser;
    if (ServerUser.Nick == nick)
        return &ServerUser;
    for (int row = 0; row < directory.count(); ++row) {
        TUserList* user = directory.at(row).User;
        if (user && user->Nick == nick)
            return user;
    }
    return nullptr;
}

void Conversation::AddUser(std::string_view nick) {
    auto* user = new TUserList;
    user->Nick.assign(nick);
    if (LastUser == nullptr) {
        FirstUser = user;
        user->Prev = nullptr;
    } else {
        LastUser->Next = user;
        user->Prev = LastUser;
    }
    LastUser = user;
    directory.insertSorted(std::string(nick), user);
}

void Conversation::AddChatLine(std::string text, std::string_view nick, std::uint8_t kind) {
    const TUser* user = FindUser(nick);
    if (user == nullptr)
        return;
    transcript.add(std::move(text), TChatLine{user, kind});
}

void Conversation::ClearChat() {
    transcript.clear();
}

void Conversation::FreeUserChain() {
    TUserList* user = FirstUser;
    while (user != nullptr) {
        TUserList* next = user->Next;
        delete user;
        user = next;
    }
    FirstUser = nullptr;
    LastUser = nullptr;
    ++generation_;
}

void Conversation::SocketRead(std::string_view batch) {
    if (batch.empty())
        return;
    if (batch.front() == protocol::kCR) {
        DispatchMessages(batch);
        return;
    }
    protocol::Split line = protocol::SplitAt(batch, protocol::kCR);
    AddChatLine(std::move(line.tail), line.head, kKindOrdinary);
}

void Conversation::DispatchMessages(std::string_view batch) {
    namespace p = protocol;
    std::string sender;
    const std::uint64_t generation = generation_;
    p::ForEachField(batch, p::ReaderVariant::Client, [&](const p::Field& field) {
        const std::string& key = field.key;
        const std::string& value = field.value;
        if (key == p::kKeyId) {
            sender = value;
        } else if (key == p::kKeyNick) {
            if (TUser* user = FindUser(sender))
                user->Nick = value;
        } else if (key == p::kKeyNickColor) {
            if (TUser* user = FindUser(sender))
                user->Color = p::TextToIntOrZero(value);
        } else if (key == p::kKeyConnect) {
            AddUser(sender);
            const auto& phrases = texts::ArrivalPhrases();
            const int r = host_.randomBelow(static_cast<int>(phrases.size()));
            AddChatLine(sender + phrases[static_cast<std::size_t>(r)], ServerUser.Nick,
                        kKindOrdinary);
        } else if (key == p::kKeyDisconnect) {
            directory.removeFirstNoCase(sender);
            host_.userRemoved();
            const auto& phrases = texts::DeparturePhrases();
            const int r = host_.randomBelow(static_cast<int>(phrases.size()));
            AddChatLine(sender + phrases[static_cast<std::size_t>(r)], ServerUser.Nick,
                        kKindOrdinary);
        } else if (key == p::kKeyPrivate) {
            AddChatLine(value, sender, kKindPrivateReceived);
        } else if (key == p::kKeyOnline) {
            AddUser(sender);
        } else if (key == p::kKeyError) {
            if (value == p::kErrPrivateDeclined)
                host_.privateDeclined();
            else if (host_.socketActive())
                host_.closeSocket();
        } else if (key == p::kKeyBye) {
            host_.closeSocket();
            return p::FieldAction::Stop;
        } else if (key == p::kKeyServerInfo) {
            ApplyServerInfo(value);
        }
        // Once the connection has ended (a close, or a failed send inside the handling),
        // the rest of its batch belongs to no connection.
        return generation_ == generation ? p::FieldAction::Continue : p::FieldAction::Stop;
    });
}

void Conversation::ApplyServerInfo(std::string_view value) {
    namespace p = protocol;
    std::string rest(value);
    std::string version;
    std::string comment;
    while (!rest.empty()) {
        p::Split item = p::SplitAt(rest, ':');
        rest = std::move(item.tail);
        if (item.head == p::kInfoVersion || item.head == p::kInfoName ||
            item.head == p::kInfoComment) {
            p::Split text = p::SplitAt(rest, ';');
            rest = std::move(text.tail);
            if (item.head == p::kInfoVersion)
                version = std::move(text.head);
            else if (item.head == p::kInfoName)
                ServerUser.Nick = std::move(text.head);
            else
                comment = std::move(text.head);
        }
    }
    AddChatLine(texts::ServerVersionBytes() + version, ServerUser.Nick, kKindOrdinary);
    AddChatLine(comment, ServerUser.Nick, kKindOrdinary);
}

} // namespace murmelo::desk
