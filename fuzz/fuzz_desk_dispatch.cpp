// The desk's handling of what the hub sends, on its session and conversation without
// widgets: public lines, field batches (DispatchMessages) and the server information
// (ApplyServerInfo), with the connection closing in the middle of a batch as "BYE" and
// "ERROR" make it and private mode left as "ERR_PRIVATE_DECLINED" asks. Every line and every
// directory entry points at a record that is alive, the user chain stays whole and holds
// only records that are listed or named by a kept line, and the transcript keeps to its
// bounds, which are set low so that its oldest lines go within a run.
// Each connection's hub grants framing or not, as the input says, and the input cuts what
// the hub sends into reads: the grant split and glued to what follows it, messages split
// anywhere. A connection is framed exactly when its bytes begin with the whole grant; then
// the desk's first send after the handshake is the lone LF and every later one is one
// message ending with LF, and otherwise no send is a lone LF.
// Beside the session runs a small model of the rules for what comes in, fed the same
// reads and the same clicks, and after every read the two must agree on the transcript
// (each line's text, kind and sender, the sender's nick and colour as they are now), the
// directory (in its order, each entry's text and record), the own and the server user,
// whether the connection stands, private mode, and every byte the desk sent. So a public
// line from a listed sender adds exactly one line from that sender and one from anybody
// else adds none; "CONNECT" adds the user and one arrival line; "DISCONNECT" removes at
// most one entry and writes one departure line; "BYE", and errors other than
// "ERR_PRIVATE_DECLINED", end the connection and leave nothing of it.
#include "Conversation.h"
#include "Cp1251.h"
#include "DeskFakes.h"
#include "DeskTexts.h"
#include "FieldReader.h"
#include "Framing.h"
#include "FuzzSupport.h"
#include "Protocol.h"
#include "Session.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace murmelo::desk;
using murmelo::desk::fakes::FakeHost;
using murmelo::fuzz::require;

namespace {

constexpr int kTranscriptLimit = 8;
constexpr std::size_t kTranscriptBytes = 2000;

void check(const Conversation& c) {
    std::set<const TUser*> alive{&c.OwnUser, &c.ServerUser};
    std::set<const TUser*> named;
    for (int i = 0; i < c.transcript.count(); ++i)
        if (const auto& line = c.transcript.at(i).Line)
            named.insert(line->User);
    const TUserList* prev = nullptr;
    int links = 0;
    for (const TUserList* u = c.FirstUser; u; u = u->Next) {
        require(u->Prev == prev, "a broken Prev link in the user chain");
        require(++links < 100000, "the user chain loops");
        require(u->Listed || named.count(u) == 1, "a record nobody can see any more");
        alive.insert(u);
        prev = u;
    }
    require(prev == c.LastUser, "LastUser is not the end of the chain");
    require(links == c.userRecords(), "the chain and the store disagree");
    for (int i = 0; i < c.directory.count(); ++i)
        require(alive.count(c.directory.at(i).User) == 1, "a directory entry without its record");
    require(c.transcript.count() <= kTranscriptLimit, "the transcript outgrew its limit");
    require(c.transcript.count() <= 1 || c.transcript.bytes() <= kTranscriptBytes,
            "the transcript outgrew its bytes");
    std::size_t bytes = 0;
    for (int i = 0; i < c.transcript.count(); ++i) {
        const auto& entry = c.transcript.at(i);
        require(entry.Line && alive.count(entry.Line->User) == 1,
                "a transcript line without a live sender");
        require(entry.Text.size() <= Transcript::kEntryBytes + 64, "an entry kept whole");
        bytes += entry.Text.size();
    }
    require(bytes == c.transcript.bytes(), "the transcript miscounts its bytes");
}

using murmelo::protocol::kFramedGrantBytes;
using murmelo::protocol::kLF;

// One connection as the hub saw it: where its sends begin, and the first bytes it was sent.
struct Connection {
    std::size_t firstSend = 0;
    std::string start;
    bool framed() const { return start.starts_with(kFramedGrantBytes); }
};

void checkSends(const FakeHost& host, const Connection& connection) {
    const std::size_t from = connection.firstSend + FakeHost::kHandshakeSends;
    for (std::size_t i = from; i < host.sends.size(); ++i) {
        const std::string& sent = host.sends[i];
        if (sent == FakeHost::kClose)
            continue;
        if (!connection.framed()) {
            require(sent != std::string(1, kLF), "a lone LF to a hub that did not grant");
        } else if (i == from) {
            require(sent == std::string(1, kLF), "the first send after the grant is no lone LF");
        } else {
            require(sent.size() > 1 && sent.find(kLF) == sent.size() - 1,
                    "a framed send is not one message ending with LF");
        }
    }
}

// ---- the model

namespace p = murmelo::protocol;

// The rules of what comes in, on plain lists: users by number (0 the own user, 1 the
// server's, then one for every "ONLINE" and "CONNECT" of the connection), the directory in
// its order, the transcript with its bounds, and the sends they cause.
class Model {
public:
    struct User {
        std::string nick;
        std::int32_t colour = 0;
    };
    struct Entry {
        std::string text;
        std::size_t user;
        std::uint64_t serial; // what the selection follows
    };
    struct Line {
        std::string text;
        std::size_t user;
        std::uint8_t kind;
    };

    std::vector<User> users{{"me", 0}, {"omicron", 0x808080}};
    std::vector<Entry> directory;
    std::deque<Line> transcript;
    std::optional<std::uint64_t> selected;
    bool open = false;
    bool privateMode = false;
    std::vector<std::string> sends;

    void connect(const std::vector<std::string>& handshake) {
        open = true;
        framedSends_ = false;
        reader_ = p::DeskFrameReader();
        sends.insert(sends.end(), handshake.begin(), handshake.end());
    }

    void read(std::string_view bytes) {
        const auto result = reader_.feed(bytes, [this](std::string_view batch) {
            if (!open)
                return;
            if (reader_.framed() && !framedSends_)
                startFramedSends();
            socketRead(batch);
        });
        if (!open)
            return;
        if (result == p::DeskFrameReader::Result::Granted && !framedSends_)
            startFramedSends();
        else if (result == p::DeskFrameReader::Result::Overflow)
            close();
    }

    // The user closes the connection.
    void disconnect() {
        if (open)
            close();
    }

    // The user picks the entry in this row and clicks the private box.
    void pickAndClick(int row) {
        selected = directory[static_cast<std::size_t>(row)].serial;
        clickPrivate();
    }

private:
    void send(std::string_view message) {
        std::string bytes;
        if (framedSends_)
            p::AppendFramed(bytes, message);
        else
            bytes = message;
        sends.push_back(bytes);
    }
    void startFramedSends() {
        framedSends_ = true;
        sends.emplace_back(1, p::kLF);
    }

    void clickPrivate() {
        if (privateMode) {
            privateMode = false;
            send(p::kMsgPublic);
            return;
        }
        for (const Entry& entry : directory) {
            if (selected && entry.serial == *selected) {
                send("\r" + std::string(p::kKeyPrivate) + ":" + entry.text);
                privateMode = true;
            }
        }
    }

    void close() {
        transcript.clear();
        directory.clear();
        users.resize(2);
        selected.reset();
        if (privateMode)
            clickPrivate();
        framedSends_ = false;
        open = false;
        sends.emplace_back(FakeHost::kClose);
    }

    // The own user first, then the server's, then the directory in its order.
    std::optional<std::size_t> findUser(std::string_view nick) const {
        for (std::size_t u : {0u, 1u})
            if (users[u].nick == nick)
                return u;
        for (const Entry& entry : directory)
            if (users[entry.user].nick == nick)
                return entry.user;
        return std::nullopt;
    }

    void addUser(std::string_view nick) {
        users.push_back({std::string(nick), 0});
        const auto at = std::find_if(directory.begin(), directory.end(), [&](const Entry& e) {
            return p::Cp1251CompareNoCase(nick, e.text) < 0;
        });
        directory.insert(at, Entry{std::string(nick), users.size() - 1, ++serials_});
    }

    void addLine(std::string text, std::string_view nick, std::uint8_t kind) {
        const auto user = findUser(nick);
        if (!user)
            return;
        if (text.size() > Transcript::kEntryBytes) {
            text.resize(Transcript::kEntryBytes);
            text.append(texts::kCutMark);
        }
        transcript.push_back(Line{std::move(text), *user, kind});
        const auto bytes = [this] {
            std::size_t n = 0;
            for (const Line& line : transcript)
                n += line.text.size();
            return n;
        };
        while (transcript.size() > 1 &&
               (transcript.size() > static_cast<std::size_t>(kTranscriptLimit) ||
                bytes() > kTranscriptBytes))
            transcript.pop_front();
    }

    template <std::size_t N>
    std::string withPhrase(const std::string& nick,
                           const std::array<std::string_view, N>& phrases) {
        return nick + std::string(phrases[choices_++ % N]);
    }

    void socketRead(std::string_view batch) {
        if (batch.empty())
            return;
        if (batch.front() != p::kCR) {
            const p::Split line = p::SplitAt(batch, p::kCR);
            addLine(line.tail, line.head, kKindOrdinary);
            return;
        }
        std::string sender;
        p::ForEachField(batch, p::ReaderVariant::Client, [&](const p::Field& field) {
            const std::string& key = field.key;
            const std::string& value = field.value;
            if (key == p::kKeyId) {
                sender = value;
            } else if (key == p::kKeyNick) {
                if (const auto u = findUser(sender))
                    users[*u].nick = value;
            } else if (key == p::kKeyNickColor) {
                if (const auto u = findUser(sender))
                    users[*u].colour = p::TextToIntOrZero(value);
            } else if (key == p::kKeyConnect) {
                addUser(sender);
                addLine(withPhrase(sender, texts::kArrivalPhrases), users[1].nick, kKindOrdinary);
            } else if (key == p::kKeyDisconnect) {
                const auto gone =
                    std::find_if(directory.begin(), directory.end(), [&](const Entry& e) {
                        return p::Cp1251EqualsNoCase(e.text, sender);
                    });
                if (gone != directory.end()) {
                    if (selected == gone->serial)
                        selected.reset();
                    directory.erase(gone);
                }
                addLine(withPhrase(sender, texts::kDeparturePhrases), users[1].nick, kKindOrdinary);
            } else if (key == p::kKeyPrivate) {
                addLine(value, sender, kKindPrivateReceived);
            } else if (key == p::kKeyOnline) {
                const auto listed = findUser(sender);
                if (sender.empty() || !listed || *listed < 2)
                    addUser(sender);
            } else if (key == p::kKeyError) {
                if (value == p::kErrPrivateDeclined) {
                    privateMode = true;
                    clickPrivate();
                } else {
                    close();
                }
            } else if (key == p::kKeyBye) {
                close();
            } else if (key == p::kKeyServerInfo) {
                serverInfo(value);
            }
            return open ? p::FieldAction::Continue : p::FieldAction::Stop;
        });
    }

    void serverInfo(std::string_view value) {
        std::string rest(value);
        std::string version;
        std::string comment;
        while (!rest.empty()) {
            p::Split item = p::SplitAt(rest, ':');
            rest = item.tail;
            std::string* into = item.head == "Version"   ? &version
                                : item.head == "Name"    ? &users[1].nick
                                : item.head == "Comment" ? &comment
                                                         : nullptr;
            if (into) {
                p::Split text = p::SplitAt(rest, ';');
                *into = text.head;
                rest = text.tail;
            }
        }
        addLine(std::string(texts::kServerVersion) + version, users[1].nick, kKindOrdinary);
        addLine(comment, users[1].nick, kKindOrdinary);
    }

    p::DeskFrameReader reader_;
    bool framedSends_ = false;
    std::uint64_t serials_ = 0;
    unsigned choices_ = 0;
};

// The session and the model agree on all that can be seen.
void compare(const Model& model, const Session& session, const FakeHost& host) {
    const Conversation& c = session.conversation;
    require(host.active == model.open, "the connection stands otherwise than the rules say");
    require(session.PrivateMode == model.privateMode, "private mode differs from the rules");
    require(host.sends == model.sends, "the desk sent otherwise than the rules say");
    // Which record stands for which of the model's users; the same both ways.
    std::map<const TUser*, std::size_t> toModel{{&c.OwnUser, 0}, {&c.ServerUser, 1}};
    std::map<std::size_t, const TUser*> toRecord{{0, &c.OwnUser}, {1, &c.ServerUser}};
    const auto same = [&](const TUser* record, std::size_t user) {
        const auto [a, newRecord] = toModel.emplace(record, user);
        const auto [b, newUser] = toRecord.emplace(user, record);
        return a->second == user && b->second == record && record->Nick == model.users[user].nick &&
               record->Color == model.users[user].colour;
    };
    require(same(&c.OwnUser, 0) && same(&c.ServerUser, 1),
            "the own or the server user differs from the rules");
    require(c.directory.count() == static_cast<int>(model.directory.size()),
            "the directory holds another number of entries than the rules");
    for (int i = 0; i < c.directory.count(); ++i) {
        const auto& entry = model.directory[static_cast<std::size_t>(i)];
        require(c.directory.at(i).Text == entry.text, "a directory entry out of place");
        require(same(c.directory.at(i).User, entry.user), "a directory entry's record differs");
    }
    require(c.transcript.count() == static_cast<int>(model.transcript.size()),
            "the transcript holds another number of lines than the rules");
    for (int i = 0; i < c.transcript.count(); ++i) {
        const ChatEntry& got = c.transcript.at(i);
        const Model::Line& want = model.transcript[static_cast<std::size_t>(i)];
        require(got.Text == want.text && got.Line && got.Line->Kind == want.kind,
                "a transcript line differs from the rules");
        require(same(got.Line->User, want.user), "a transcript line's sender differs");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session session;
    FakeHost host(session);
    // Each choice in turn.
    unsigned next = 0;
    host.choose = [&next](int n) {
        return n > 0 ? static_cast<int>(next++ % static_cast<unsigned>(n)) : 0;
    };
    Conversation& conversation = session.conversation;
    conversation.OwnUser = {"me", 0};
    conversation.ServerUser = {"omicron", 0x808080};
    conversation.transcript.setLimit(kTranscriptLimit);
    conversation.transcript.setByteLimit(kTranscriptBytes);
    Model model;
    Connection connection;
    std::string grant;
    for (int batches = 0; batches < 16 && in.remaining_bytes() > 0; ++batches) {
        if (!host.active) { // the user connects again
            checkSends(host, connection);
            connection = Connection{host.sends.size(), {}};
            host.connect("me");
            require(host.sends.size() == connection.firstSend + FakeHost::kHandshakeSends,
                    "the handshake is not three sends");
            model.connect({host.sends.begin() + static_cast<std::ptrdiff_t>(connection.firstSend),
                           host.sends.end()});
            // Whether this hub grants: the grant then comes glued before the next batch.
            grant = (in.ConsumeIntegral<std::uint8_t>() & 1) != 0 ? kFramedGrantBytes : "";
        }
        // Now and then the user picks someone and ticks the private box.
        const std::uint8_t click = in.ConsumeIntegral<std::uint8_t>();
        if ((click & 1) != 0 && conversation.directory.count() > 0) {
            const int row = click / 2 % conversation.directory.count();
            session.selection.select(conversation.directory.index(row),
                                     QItemSelectionModel::ClearAndSelect);
            session.lbUserListClick();
            session.cbPrivateClick();
            model.pickAndClick(row);
            compare(model, session, host);
        }
        const std::string bytes = grant + in.ConsumeRandomLengthString(600);
        grant.clear();
        // Reads of `cut` bytes, or the whole at once.
        const std::size_t cut = in.ConsumeIntegral<std::uint8_t>();
        const std::size_t step = cut == 0 ? std::max<std::size_t>(bytes.size(), 1) : cut;
        // A socket that closed reads nothing more.
        for (std::size_t at = 0; at < bytes.size() && host.active; at += step) {
            const std::string_view read = std::string_view(bytes).substr(at, step);
            if (connection.start.size() < kFramedGrantBytes.size())
                connection.start.append(read.substr(0, kFramedGrantBytes.size()));
            host.deliver(read);
            model.read(read);
            check(conversation);
            compare(model, session, host);
            require(session.Framed() == (host.active && connection.framed()),
                    "the session's framing differs from what the hub sent");
        }
        check(conversation);
    }
    session.DisconnectFromServer();
    model.disconnect();
    check(conversation);
    compare(model, session, host);
    checkSends(host, connection);
    return 0;
}
