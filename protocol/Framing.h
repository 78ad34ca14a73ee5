// The framing extension: a desk asks for it in its registration batch, our hub grants it
// with its first message, and from then on every message in either direction ends with LF.
// A peer that did not ask never sees any of it. docs/protocol-extensions.md has the rules.
#pragma once

#include "Protocol.h"

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace murmelo::protocol {

inline constexpr char kLF = '\n';

// The desk asks with the field "FRAMED" = "1" in its registration batch.
inline constexpr std::string_view kKeyFramed = "FRAMED";
inline constexpr std::string_view kFramedVersion = "1";
// The grant, the hub's first message to a connection that asked, and the bytes a framed
// desk reads first: the grant with its LF.
inline constexpr std::string_view kMsgFramedGrant = "\rID:__SERVER__\rFRAMED:1";
inline constexpr std::string_view kFramedGrantBytes = "\rID:__SERVER__\rFRAMED:1\n";
static_assert(kFramedGrantBytes.substr(0, kMsgFramedGrant.size()) == kMsgFramedGrant &&
              kFramedGrantBytes.size() == kMsgFramedGrant.size() + 1 &&
              kFramedGrantBytes.back() == kLF);

// A framed desk's bound on a message still waiting for its LF; past it the desk closes.
inline constexpr std::size_t kMaxDeskTail = std::size_t{1} << 20;

// The keys a desk acts on: a public text that begins with one of them is a field to a
// desk that reads it glued after a field batch.
inline constexpr std::string_view kActedKeys[] = {
    kKeyId,         kKeyNick,       kKeyNickColor, kKeyPrivate, kKeyConnect, kKeyOnline,
    kKeyDisconnect, kKeyServerInfo, kKeyError,     kKeyBye,     kKeyFramed};

// Whether a field of a connection's first batch, as the hub's reader variant gives it,
// asks for framing. Other values are left for later versions.
inline bool IsFramingRequest(std::string_view key, std::string_view value) {
    return key == kKeyFramed && value == kFramedVersion;
}

// Where the readers hand their batches: a callable borrowed for one call, so that a lambda
// costs neither a copy nor an allocation. It must not feed the reader that calls it.
class BatchSink {
public:
    template <typename F>
    requires std::invocable<F&, std::string_view> &&
        (!std::same_as<std::remove_cvref_t<F>, BatchSink>)BatchSink(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, std::string_view batch) {
              (*static_cast<std::remove_reference_t<F>*>(object))(batch);
          }) {}
    void operator()(std::string_view batch) const { call_(object_, batch); }

private:
    void* object_;
    void (*call_)(void*, std::string_view);
};

// The hub's reading of one framed connection, fed every read after the connection's first
// batch. Before the first LF each read is one batch, its first kMaxServerBatch bytes, as
// for any connection; from the first LF on a batch is a message, the bytes up to the next
// LF however the reads fall, cut to kMaxServerBatch (the rest up to its LF is dropped).
// The LF that switches and empty messages are no batch. It holds at most kMaxServerBatch
// bytes; a batch handed out is valid only during the call.
class HubFrameReader {
public:
    void feed(std::string_view read, BatchSink sink);
    // The first LF has been read.
    bool switched() const { return switched_; }
    // The bytes of a message that waits for its LF.
    std::size_t held() const { return held_.size(); }

private:
    std::string held_;
    bool switched_ = false;
};

// The desk's reading of its connection, fed every read. While the bytes so far are a
// proper beginning of the grant it waits; once the grant is whole it reads framed for the
// rest of the connection: each message up to an LF is one batch (empty ones are none), an
// unterminated tail waits for the next read. A first read that cannot begin the grant
// means the hub does not frame: each read is one batch, exactly as it came (reads held
// while deciding are handed out then, one batch each). A batch handed out is valid only
// during the call.
class DeskFrameReader {
public:
    enum class Result {
        Read,
        // This read completed the grant: the desk sends its lone LF, and ends every
        // message from now on with LF. The batches after the grant are handed out already.
        Granted,
        // A tail grew past kMaxDeskTail without an LF: the desk closes the connection.
        Overflow,
    };
    Result feed(std::string_view read, BatchSink sink);
    bool deciding() const { return state_ == State::Deciding; }
    bool framed() const { return state_ == State::Framed; }
    // The bytes held: the grant's beginning so far, or the tail that waits for its LF.
    std::size_t held() const { return tail_.size(); }

private:
    enum class State { Deciding, Framed, Unframed, Overflowed };
    Result feedFramed(std::string_view read, BatchSink sink);

    State state_ = State::Deciding;
    std::string tail_;
    // While deciding: the sizes of the reads held, so that they go out as they came.
    unsigned char heldReads_[kFramedGrantBytes.size()] = {};
    std::size_t heldCount_ = 0;
};

// Appends `message` as a framed receiver gets it: every LF in it a space (nicks cannot
// hold one, so only a relayed text can), then one LF.
void AppendFramed(std::string& out, std::string_view message);

// For a receiver that is not framed: what goes between the CR after the nick and a public
// text. One space when the text, whole or up to its first colon, is a key a desk acts on
// (so that read glued after a field batch it is a field no desk knows); else nothing.
std::string_view LeadingKeyMend(std::string_view text);

} // namespace murmelo::protocol
