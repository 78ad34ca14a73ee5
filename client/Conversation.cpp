/*
 * Turns batches from the server into changes to a sorted user directory and a bounded transcript,
 * and keeps a user record alive while either still points to it. SocketRead tells a chat line from
 * a field batch, and DispatchMessages walks the fields, remembering whom they concern. A record is
 * held by its directory row (Listed) and by its transcript lines (Lines); releaseIfUnused returns
 * it to the store once both are gone. Clear therefore empties the transcript, then the directory,
 * then the records, and advances a generation count that stops a dispatch still running.
 */
#include "Conversation.h"

#include "Cp1251.h"
#include "DeskTexts.h"
#include "FieldReader.h"
#include "Protocol.h"

#include <algorithm>
#include <cstdlib>

namespace murmelo::desk {

int Transcript::add(std::string text, std::optional<TChatLine> line) {
    // The mark is appended after the cut, so a cut entry is longer than kEntryBytes by the mark's
    // length, and bytes_ counts that full size.
    if (text.size() > kEntryBytes) {
        text.resize(kEntryBytes);
        text.append(texts::kCutMark);
        text.shrink_to_fit();
    }
    bytes_ += text.size();
    entries_.push_back(ChatEntry{std::move(text), line});
    int over = 0;
    // The newest line stays even if it alone exceeds byteLimit_. With limit_ at 100 and 100
    // entries held, one more makes 101, the oldest goes, over is 1 and the new index is 99.
    while (count() > 1 && (count() > limit_ || bytes_ > byteLimit_)) {
        dropFirst();
        ++over;
    }
    // Listeners hear of the removals before the addition, because the index passed to added is
    // already counted without the dropped lines.
    if (over > 0 && removedFirst)
        removedFirst(over);
    const int index = count() - 1;
    if (added)
        added(index);
    return index;
}

void Transcript::dropFirst() {
    // Called while the entry is still in place, so the callback can read its sender; its size is
    // also needed before the pop.
    if (going)
        going(entries_.front());
    bytes_ -= entries_.front().Text.size();
    entries_.pop_front();
}

void Transcript::clear() {
    // From the last line to the first, as a list box empties.
    while (!entries_.empty()) {
        // Each entry is still announced, since this is what lowers its sender's line count;
        // removedFirst is not called, and cleared fires once at the end.
        if (going)
            going(entries_.back());
        entries_.pop_back();
    }
    bytes_ = 0;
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
    // upper_bound puts a new row behind those equal without regard to case, so equals stay in
    // order of arrival and removeFirstNoCase takes the earliest.
    const auto pos = std::upper_bound(entries_.begin(), entries_.end(), text,
                                      [](const std::string& t, const std::unique_ptr<Entry>& e) {
                                          return protocol::Cp1251CompareNoCase(t, e->Text) < 0;
                                      });
    const int row = static_cast<int>(pos - entries_.begin());
    if (user) {
        Bucket& bucket = byNick_[user->Nick];
        // A row whose text differs from the record's nick counts as renamed, which makes
        // findByNick search the rows for that nick.
        const bool renamed = user->Nick != text;
        bucket.listed.push_back(Listed{user, renamed});
        bucket.renamed += renamed;
    }
    // Moved only now, as the search and the comparison above still read it.
    entry->Text = std::move(text);
    entry->User = user;
    beginInsertRows(QModelIndex(), row, row);
    entries_.insert(pos, std::move(entry));
    endInsertRows();
    return row;
}

TUserList* DirectoryModel::removeFirstNoCase(std::string_view text) {
    // Entries equal without regard to case are neighbours; the first of them is the one.
    const auto pos = std::lower_bound(entries_.begin(), entries_.end(), text,
                                      [](const std::unique_ptr<Entry>& e, std::string_view t) {
                                          return protocol::Cp1251CompareNoCase(e->Text, t) < 0;
                                      });
    if (pos == entries_.end() || protocol::Cp1251CompareNoCase((*pos)->Text, text) != 0)
        return nullptr;
    // The row is found by its text, which nickChanged leaves untouched. The record is taken out of
    // byNick_ as well, but not freed: the caller gets it back and decides.
    const int row = static_cast<int>(pos - entries_.begin());
    TUserList* user = (*pos)->User;
    if (user)
        unlist(user);
    beginRemoveRows(QModelIndex(), row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
    return user;
}

void DirectoryModel::clear() {
    beginResetModel();
    // Rows only borrow their user records, so these outlive the reset until the store is cleared.
    entries_.clear();
    byNick_.clear();
    endResetModel();
}

// The nick is the one the record was filed under, which after a rename is no longer user->Nick.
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
    // No empty bucket is kept, so findByNick may take the front of one without checking.
    if (bucket.listed.empty())
        byNick_.erase(it);
}

TUserList* DirectoryModel::findByNick(std::string_view nick) const {
    const auto it = byNick_.find(std::string(nick));
    if (it == byNick_.end())
        return nullptr;
    // With no renames, each row in the bucket has the nick as its text, so the order of filing is
    // also the order in the list and the front is the first row.
    if (it->second.renamed == 0)
        return it->second.listed.front().user;
    // A rename may have put a later record before an earlier one: the list decides.
    for (const auto& entry : entries_)
        if (entry->User && entry->User->Nick == nick)
            return entry->User;
    return nullptr;
}

// Expects user->Nick to hold the new name already. A record that is not listed under the old one
// is ignored, so that a rename cannot put it into the directory.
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
    // Marked renamed even if the new nick matches the row's text again, because its place in the
    // bucket no longer follows the order of the rows.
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

// Callers keep the pointer in the chain, the directory and the transcript, so records must not
// move while the store grows. A reused record was already reset by release.
TUserList* UserStore::make() {
    if (free_.empty())
        return &records_.emplace_back();
    TUserList* user = free_.back();
    free_.pop_back();
    return user;
}

void UserStore::release(TUserList* user) {
    // Assigning an empty nick would keep a long one's buffer in the free record.
    std::string().swap(user->Nick);
    *user = TUserList{};
    // The reset above also wiped Prev and Next, so the record has to be out of the chain before it
    // gets here.
    free_.push_back(user);
}

// Ends every record at once, so no pointer from make may be followed afterwards.
void UserStore::clear() {
    records_.clear();
    records_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
}

Conversation::Conversation(ConversationHost& host) : host_(host) {
    transcript.going = [this](const ChatEntry& entry) {
        if (!entry.Line)
            return;
        // The own and the server user give null here: they are not pooled and their lines are not
        // counted.
        if (TUserList* user = recordOf(entry.Line->User)) {
            --user->Lines;
            releaseIfUnused(user);
        }
    };
}

Conversation::~Conversation() {
    // With the callbacks detached, an entry that leaves later cannot lead back to a record freed
    // below.
    transcript.added = nullptr;
    transcript.removedFirst = nullptr;
    transcript.cleared = nullptr;
    transcript.going = nullptr;
    FreeUserChain();
}

// The own user and the server user come before the directory, so either one hides a listed user of
// the same nick. Case matters here, unlike in removal by text.
TUser* Conversation::FindUser(std::string_view nick) {
    if (OwnUser.Nick == nick)
        return &OwnUser;
    if (ServerUser.Nick == nick)
        return &ServerUser;
    return directory.findByNick(nick);
}

TUserList* Conversation::recordOf(const TUser* user) {
    if (user == nullptr || user == &OwnUser || user == &ServerUser)
        return nullptr;
    // Every other sender is a record of the chain, which the conversation may change.
    return const_cast<TUserList*>(static_cast<const TUserList*>(user));
}

// Unlinking patches the neighbour, or the chain's end where there is none: releasing A from A, B,
// C makes B the FirstUser with a null Prev. The caller must not use the record after this call, as
// it may have been released.
void Conversation::releaseIfUnused(TUserList* user) {
    if (user->Listed || user->Lines > 0)
        return;
    (user->Prev ? user->Prev->Next : FirstUser) = user->Next;
    (user->Next ? user->Next->Prev : LastUser) = user->Prev;
    users_.release(user);
}

bool Conversation::listedAlready(std::string_view nick) {
    if (nick.empty())
        return false;
    // FindUser answers for the own and the server nick first, so those count as not listed even
    // when the directory has a row for them.
    const TUser* const user = FindUser(nick);
    return user != nullptr && user != &OwnUser && user != &ServerUser;
}

void Conversation::AddUser(std::string_view nick) {
    TUserList* user = users_.make();
    // Set before insertSorted, which files the record under user->Nick. The chain keeps the order
    // of arrival while the directory sorts; duplicates are not checked here.
    user->Nick.assign(nick);
    user->Next = nullptr;
    if (LastUser == nullptr) {
        FirstUser = user;
        user->Prev = nullptr;
    } else {
        LastUser->Next = user;
        user->Prev = LastUser;
    }
    LastUser = user;
    user->Listed = true;
    directory.insertSorted(std::string(nick), user);
}

void Conversation::AddChatLine(std::string text, std::string_view nick, std::uint8_t kind) {
    const TUser* user = FindUser(nick);
    // A line from a nick that nobody holds is dropped, because each chat line must point to a
    // sender.
    if (user == nullptr)
        return;
    // Counted before the line goes in, so that an older line of the same sender making room
    // for it does not release the record.
    if (TUserList* record = recordOf(user))
        ++record->Lines;
    transcript.add(std::move(text), TChatLine{user, kind});
}

void Conversation::ClearChat() {
    transcript.clear();
}

void Conversation::Clear() {
    // Goes first because each leaving line lowers the count in its sender's record, which must
    // still exist.
    ClearChat();
    directory.clear();
    FreeUserChain();
}

void Conversation::FreeUserChain() {
    users_.clear();
    FirstUser = nullptr;
    LastUser = nullptr;
    // Tells a DispatchMessages further up the stack that the records it worked on are gone.
    ++generation_;
}

void Conversation::SocketRead(std::string_view batch) {
    if (batch.empty())
        return;
    if (batch.front() == protocol::kCR) {
        DispatchMessages(batch);
        return;
    }
    // "Anna", CR, "hello" splits into the nick as head and the text as tail.
    protocol::Split line = protocol::SplitAt(batch, protocol::kCR);
    AddChatLine(std::move(line.tail), line.head, kKindOrdinary);
}

void Conversation::DispatchMessages(std::string_view batch) {
    namespace p = protocol;
    // Each ID field sets it for the fields that follow. In "\rID:Anna\rCONNECT\rNICK_COLOR:255"
    // CONNECT creates the record, and only then can the colour field find Anna and set 255.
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
                // Copied before the overwrite, since the directory still files the record under
                // the old nick.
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
            // The row goes at once, but the record stays while transcript lines name it; the last
            // of them to leave releases it through the going callback.
            if (TUserList* gone = directory.removeFirstNoCase(sender)) {
                gone->Listed = false;
                releaseIfUnused(gone);
            }
            // Told after the row is gone, and also when no row matched the nick.
            host_.userRemoved();
            AddChatLine(withPhrase(sender, texts::kDeparturePhrases), ServerUser.Nick,
                        kKindOrdinary);
        } else if (key == p::kKeyPrivate) {
            AddChatLine(value, sender, kKindPrivateReceived);
        } else if (key == p::kKeyOnline) {
            // One who arrived while our request waited was announced before the list came,
            // which names them again.
            if (!listedAlready(sender))
                AddUser(sender);
        } else if (key == p::kKeyError) {
            // A declined private message is the one error that leaves the connection open.
            if (value == p::kErrPrivateDeclined)
                host_.privateDeclined();
            else if (host_.socketActive())
                host_.closeSocket();
        } else if (key == p::kKeyBye) {
            host_.closeSocket();
            // Stops whatever closeSocket did to the generation, so fields after a goodbye are not
            // read.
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
        // "Version:0.3a;Name:Omicron" gives the key up to the colon, then its text up to the
        // semicolon. A colon inside a comment therefore stays part of it.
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
    // Added after the loop so that the sender is looked up by the server's new nick. Both lines
    // appear even when their fields were absent, with the version or the comment empty.
    AddChatLine(std::string(texts::kServerVersion) + version, ServerUser.Nick, kKindOrdinary);
    AddChatLine(comment, ServerUser.Nick, kKindOrdinary);
}

} // namespace murmelo::desk
