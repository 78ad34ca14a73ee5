// The desk's model of the conversation: who is present, the transcript, and the handling
// of everything the hub sends. Plain data over Qt Core: it links no widgets and no
// platform layer, so a fuzzer or a test drives it without a window.
#pragma once

#include <QAbstractListModel>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelo::desk {

// Texts are Windows-1251 bytes, as on the wire.
struct TUser {
    std::string Nick;
    std::int32_t Color = 0;
};

// One participant announced during the connection; a link of the user chain.
struct TUserList : TUser {
    TUserList* Next = nullptr; // newer
    TUserList* Prev = nullptr; // older
    // What keeps the record: its directory entry, and the kept lines that name it.
    bool Listed = false;
    int Lines = 0;
};

inline constexpr std::uint8_t kKindPrivateReceived = 0;
inline constexpr std::uint8_t kKindPrivateSent = 1;
inline constexpr std::uint8_t kKindOrdinary = 2;

struct TChatLine {
    const TUser* User = nullptr;
    std::uint8_t Kind = kKindOrdinary;
};

// One transcript line: its text and its record (a line without one is the server's).
struct ChatEntry {
    std::string Text;
    std::optional<TChatLine> Line;
};

// The transcript, in arrival order. It keeps the newest `limit` lines and, of their text,
// the newest `byteLimit` bytes, and an entry longer than kEntryBytes keeps its beginning and
// a mark: a hub that never stops sending, or glues everything it sends into one read,
// cannot take all the memory. A line going takes its record with it.
class Transcript {
public:
    static constexpr int kDefaultLimit = 100000;
    // 100 000 lines as long as a hub relays them fit.
    static constexpr std::size_t kDefaultByteLimit = 32u << 20;
    static constexpr std::size_t kEntryBytes = 64u << 10;

    // For the list that shows it. `removedFirst` comes before the `added` of the line that
    // pushed the oldest ones out, and the indexes of `added` count from the new first line.
    std::function<void(int index)> added;
    std::function<void(int lines)> removedFirst;
    std::function<void()> cleared;
    // For the conversation: each line as it goes, by either bound or by clear().
    std::function<void(const ChatEntry& entry)> going;

    int add(std::string text, std::optional<TChatLine> line);
    void clear();

    int count() const { return static_cast<int>(entries_.size()); }
    const ChatEntry& at(int index) const { return entries_[static_cast<std::size_t>(index)]; }
    // The bytes of text the lines hold.
    std::size_t bytes() const { return bytes_; }

    int limit() const { return limit_; }
    // At least one line; lines beyond a lowered limit go with the next line added.
    void setLimit(int lines) { limit_ = std::max(1, lines); }
    std::size_t byteLimit() const { return byteLimit_; }
    // The newest line stays, whatever its size.
    void setByteLimit(std::size_t bytes) { byteLimit_ = bytes; }

private:
    void dropFirst();

    std::deque<ChatEntry> entries_; // grows without moving what it holds
    std::size_t bytes_ = 0;
    int limit_ = kDefaultLimit;
    std::size_t byteLimit_ = kDefaultByteLimit;
};

// The user directory behind lbUserList: entries in alphabetical order without regard to
// case (by the Windows-1251 page), each with its chain record.
class DirectoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    struct Entry {
        std::string Text;
        TUserList* User = nullptr;
    };
    // The record behind an entry, for the delegate.
    static constexpr int kUserRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // How an entry's Windows-1251 text reads, for the list that shows it; none leaves the
    // entries without a display text.
    std::function<QString(std::string_view text)> displayText;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Takes its sorted place, after entries of equal text; returns the row.
    int insertSorted(std::string text, TUserList* user);
    // Removes the first entry whose text equals `text` without regard to case; returns its
    // record, or none when no entry was removed.
    TUserList* removeFirstNoCase(std::string_view text);
    void clear();

    // The record of the first entry, in list order, whose record's nick is exactly `nick`.
    TUserList* findByNick(std::string_view nick) const;
    // Keeps findByNick right after a record's nick changed.
    void nickChanged(TUserList* user, const std::string& oldNick);

    int count() const { return static_cast<int>(entries_.size()); }
    const Entry& at(int row) const { return *entries_[static_cast<std::size_t>(row)]; }

private:
    // Held by pointer, so that a sorted insertion shifts pointers rather than strings.
    std::vector<std::unique_ptr<Entry>> entries_;
    // Listed records by their present nick, so that a look-up need not walk the list.
    // Of records that share a nick and were never renamed, the earliest listed comes first
    // in the list too: equal texts keep their order of arrival.
    struct Listed {
        TUserList* user;
        bool renamed;
    };
    struct Bucket {
        std::vector<Listed> listed;
        int renamed = 0;
    };
    std::unordered_map<std::string, Bucket> byNick_;
    void unlist(TUserList* user) { unlist(user, user->Nick); }
    // Takes the user out of the look-up under `nick`.
    void unlist(TUserList* user, const std::string& nick);
};

// Uniform over 0 .. count-1, from the program's generator, seeded from the clock at start-up
// (std::srand): the arrival and departure phrases and the splash picture draw from it.
int RandomBelow(int count);

// What the conversation needs of the window around it.
class ConversationHost {
public:
    virtual ~ConversationHost() = default;
    virtual bool socketActive() const = 0;
    // Closes the connection; the window's reset runs before this returns.
    virtual void closeSocket() = 0;
    // "ERR_PRIVATE_DECLINED": leave private mode, whatever the state, answering "\rPUBLIC".
    virtual void privateDeclined() = 0;
    // A directory entry went; the window disables cbPrivate if nothing is selected.
    virtual void userRemoved() = 0;
    // Uniform in 0..n-1.
    virtual int randomBelow(int n) = 0;
};

// The records of the user chain, in storage the conversation owns: a record never moves
// while it lives, and one released makes room for the next.
class UserStore {
public:
    TUserList* make();
    void release(TUserList* user);
    // Every record, and the storage with them.
    void clear();
    int count() const { return static_cast<int>(records_.size() - free_.size()); }

private:
    std::deque<TUserList> records_;
    std::vector<TUserList*> free_;
};

class Conversation {
public:
    explicit Conversation(ConversationHost& host);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    TUser OwnUser;
    TUser ServerUser;
    TUserList* FirstUser = nullptr;
    TUserList* LastUser = nullptr;
    DirectoryModel directory;
    Transcript transcript;

    TUser* FindUser(std::string_view nick);
    void AddUser(std::string_view nick);
    void AddChatLine(std::string text, std::string_view nick, std::uint8_t kind);
    void ClearChat();
    void FreeUserChain();
    // As a closed connection leaves it: no lines, nobody listed, no records.
    void Clear();

    // One batch as the hub sent it.
    void SocketRead(std::string_view batch);
    void DispatchMessages(std::string_view batch);
    void ApplyServerInfo(std::string_view value);

    // Grows with every FreeUserChain: a walk that sees it change stops, because the
    // connection whose batch it was has ended.
    std::uint64_t generation() const { return generation_; }
    // The records alive in the chain.
    int userRecords() const { return users_.count(); }

private:
    // The nick is in the directory (not the own or the server's), so a list need not add it.
    bool listedAlready(std::string_view nick);
    // The chain record behind a line's sender, or none for the own and the server user.
    TUserList* recordOf(const TUser* user);
    // A record that left the directory and that no kept line names can never be seen
    // again; it leaves the chain at once rather than when the connection ends.
    void releaseIfUnused(TUserList* user);

    ConversationHost& host_;
    UserStore users_;
    std::uint64_t generation_ = 0;
};

} // namespace murmelo::desk
