#include "Conversation.h"

#include "Cp1251.h"
#include "DeskTexts.h"
#include "FieldReader.h"
#include "Protocol.h"

#include <algorithm>
#include <cstdlib>

namespace murmelo::desk {

int Transcript::add(std::string text, std::optional<TChatLine> line) {
    entries_.push_back(ChatEntry{std::move(text), line});
    const int over = count() - limit_;
    if (over > 0) {
        entries_.erase(entries_.begin(), entries_.begin() + over);
        if (removedFirst)
            removedFirst(over);
    }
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
        return displayText ? QVariant(displayText(entry.Text)) : QVariant();
    if (role == kUserRole)
        return QVariant::fromValue(static_cast<void*>(entry.User));
    return {};
}

int DirectoryModel::insertSorted(std::string text, TUserList* user) {
    auto entry = std::make_unique<Entry>();
    const auto pos = std::upper_bound(entries_.begin(), entries_.end(), text,
                                      [](const std::string& t, const std::unique_ptr<Entry>& e) {
                                          return protocol::Cp1251CompareNoCase(t, e->Text) < 0;
                                      });
    const int row = static_cast<int>(pos - entries_.begin());
    if (user) {
        Bucket& bucket = byNick_[user->Nick];
        const bool renamed = user->Nick != text;
        bucket.listed.push_back(Listed{user, renamed});
        bucket.renamed += renamed;
    }
    entry->Text = std::move(text);
    entry->User = user;
    beginInsertRows(QModelIndex(), row, row);
    entries_.insert(pos, std::move(entry));
    endInsertRows();
    return row;
}

bool DirectoryModel::removeFirstNoCase(std::string_view text) {
    // Entries equal without regard to case are neighbours; the first of them is the one.
    const auto pos = std::lower_bound(entries_.begin(), entries_.end(), text,
                                      [](const std::unique_ptr<Entry>& e, std::string_view t) {
                                          return protocol::Cp1251CompareNoCase(e->Text, t) < 0;
                                      });
    if (pos == entries_.end() || protocol::Cp1251CompareNoCase((*pos)->Text, text) != 0)
        return false;
    const int row = static_cast<int>(pos - entries_.begin());
    if (TUserList* user = (*pos)->User)
        unlist(user);
    beginRemoveRows(QModelIndex(), row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
    return true;
}

void DirectoryModel::clear() {
    beginResetModel();
    entries_.clear();
    byNick_.clear();
    endResetModel();
}

void DirectoryModel::unlist(TUserList* user, const std::string& nick) {
    const auto it = byNick_.find(nick);
    if (it == byNick_.end())
        return;
    Bucket& bucket = it->second;
    const auto pos = std::find_if(bucket.listed.begin(), bucket.listed.end(),
                                  [user](const Listed& l) { return l.user == user; });
    if (pos == bucket.listed.end())
        return;
    bucket.renamed -= pos->renamed;
    bucket.listed.erase(pos);
    if (bucket.listed.empty())
        byNick_.erase(it);
}

TUserList* DirectoryModel::findByNick(std::string_view nick) const {
    const auto it = byNick_.find(std::string(nick));
    if (it == byNick_.end())
        return nullptr;
    if (it->second.renamed == 0)
        return it->second.listed.front().user;
    // A rename may have put a later record before an earlier one: the list decides.
    for (const auto& entry : entries_)
        if (entry->User && entry->User->Nick == nick)
            return entry->User;
    return nullptr;
}

void DirectoryModel::nickChanged(TUserList* user, const std::string& oldNick) {
    const auto it = byNick_.find(oldNick);
    if (it == byNick_.end())
        return;
    const auto& listed = it->second.listed;
    if (std::none_of(listed.begin(), listed.end(),
                     [user](const Listed& l) { return l.user == user; }))
        return;
    unlist(user, oldNick);
    Bucket& now = byNick_[user->Nick];
    now.listed.push_back(Listed{user, true});
    ++now.renamed;
}

int RandomBelow(int count) {
    // Plain rand() % count favours the low values; draw again above the last whole block.
    const int limit = RAND_MAX - (RAND_MAX % count + 1) % count;
    int value = 0;
    do
        value = std::rand();
    while (value > limit);
    return value % count;
}

Conversation::Conversation(ConversationHost& host) : host_(host) {}

Conversation::~Conversation() {
    transcript.added = nullptr;
    transcript.removedFirst = nullptr;
    transcript.cleared = nullptr;
    FreeUserChain();
}

TUser* Conversation::FindUser(std::string_view nick) {
    if (OwnUser.Nick == nick)
        return &OwnUser;
    if (ServerUser.Nick == nick)
        return &ServerUser;
    return directory.findByNick(nick);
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

void Conversation::Clear() {
    ClearChat();
    directory.clear();
    FreeUserChain();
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
    // The nick followed by one of the phrases, chosen at random.
    const auto withPhrase = [this](const std::string& nick, const auto& phrases) {
        const int r = host_.randomBelow(static_cast<int>(phrases.size()));
        std::string line = nick;
        line.append(phrases[static_cast<std::size_t>(r)]);
        return line;
    };
    p::ForEachField(batch, p::ReaderVariant::Client, [&](const p::Field& field) {
        const std::string& key = field.key;
        const std::string& value = field.value;
        if (key == p::kKeyId) {
            sender = value;
        } else if (key == p::kKeyNick) {
            if (TUser* user = FindUser(sender)) {
                const std::string old = user->Nick;
                user->Nick = value;
                if (user != &OwnUser && user != &ServerUser)
                    directory.nickChanged(static_cast<TUserList*>(user), old);
            }
        } else if (key == p::kKeyNickColor) {
            if (TUser* user = FindUser(sender))
                user->Color = p::TextToIntOrZero(value);
        } else if (key == p::kKeyConnect) {
            AddUser(sender);
            AddChatLine(withPhrase(sender, texts::kArrivalPhrases), ServerUser.Nick, kKindOrdinary);
        } else if (key == p::kKeyDisconnect) {
            directory.removeFirstNoCase(sender);
            host_.userRemoved();
            AddChatLine(withPhrase(sender, texts::kDeparturePhrases), ServerUser.Nick,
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
    AddChatLine(std::string(texts::kServerVersion) + version, ServerUser.Nick, kKindOrdinary);
    AddChatLine(comment, ServerUser.Nick, kKindOrdinary);
}

} // namespace murmelo::desk
