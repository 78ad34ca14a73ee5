/*
 * Cuts the reads of a connection, which may end anywhere, into batches for a sink, and prepares
 * outgoing text for framed and unframed receivers. The hub's reader treats each read as a batch
 * until the first LF and goes by message after it. The desk's reader first compares the opening
 * bytes with the grant and then settles on one mode. Both collect a split message in a member
 * string and hand out a view of it, so a sink must copy what it wants to keep.
 */
#include "Framing.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace murmelo::protocol {

namespace {

// A tail buffer grown this far by one long message is given back once the message is out.
constexpr std::size_t kKeptTailCapacity = 64 * 1024;

} // namespace

void HubFrameReader::feed(std::string_view read, BatchSink sink) {
    if (!switched_) {
        const std::size_t lf = read.find(kLF);
        // Without an LF, lf is npos and substr takes the whole read.
        const std::string_view before = read.substr(0, lf);
        if (!before.empty())
            sink(before.substr(0, kMaxServerBatch));
        if (lf == std::string_view::npos)
            return;
        switched_ = true;
        read.remove_prefix(lf + 1);
    }
    while (!read.empty()) {
        const std::size_t lf = read.find(kLF);
        const std::string_view part = read.substr(0, lf);
        // Once a beginning is held, the part that completes it must be joined to it, even when its
        // LF is in this read.
        if (lf == std::string_view::npos || !held_.empty()) {
            if (held_.capacity() < kMaxServerBatch)
                held_.reserve(kMaxServerBatch);
            // held_ never exceeds kMaxServerBatch, so the subtraction cannot wrap: with 200 bytes
            // held, a part of 100 adds 55, and later parts add none.
            held_.append(part.substr(0, kMaxServerBatch - held_.size()));
            if (lf == std::string_view::npos)
                return;
            sink(held_);
            held_.clear();
        } else if (!part.empty()) {
            sink(part.substr(0, kMaxServerBatch));
        }
        read.remove_prefix(lf + 1);
    }
}

DeskFrameReader::Result DeskFrameReader::feed(std::string_view read, BatchSink sink) {
    switch (state_) {
    case State::Framed:
        return feedFramed(read, sink);
    case State::Unframed:
        if (!read.empty())
            sink(read);
        return Result::Read;
    case State::Overflowed:
        return Result::Overflow;
    case State::Deciding:
        break;
    }
    if (read.empty())
        return Result::Read;
    const std::size_t have = tail_.size();
    // The grant is 24 bytes: with 10 held and a read of 30, take is 14 and the other 16 bytes are
    // read as framed.
    const std::size_t take = std::min(read.size(), kFramedGrantBytes.size() - have);
    if (read.substr(0, take) != kFramedGrantBytes.substr(have, take)) {
        // Not a granting hub: what was held goes out as the reads it came in.
        state_ = State::Unframed;
        std::size_t at = 0;
        for (std::size_t i = 0; i < heldCount_; ++i) {
            sink(std::string_view(tail_).substr(at, heldReads_[i]));
            at += heldReads_[i];
        }
        std::string().swap(tail_);
        heldCount_ = 0;
        sink(read);
        return Result::Read;
    }
    if (have + take < kFramedGrantBytes.size()) {
        tail_.append(read);
        // A held read has at least one byte and all of them together fewer than 24, so neither the
        // array nor the unsigned char can overflow.
        heldReads_[heldCount_++] = static_cast<unsigned char>(read.size());
        return Result::Read;
    }
    state_ = State::Framed;
    // Emptied before framed reading starts, or the grant's beginning would be glued to the first
    // message.
    tail_.clear();
    heldCount_ = 0;
    read.remove_prefix(take);
    return feedFramed(read, sink) == Result::Overflow ? Result::Overflow : Result::Granted;
}

DeskFrameReader::Result DeskFrameReader::feedFramed(std::string_view read, BatchSink sink) {
    while (!read.empty()) {
        const std::size_t lf = read.find(kLF);
        if (lf == std::string_view::npos) {
            // A tail of exactly kMaxDeskTail bytes is still kept; messages completed earlier in
            // this read have already gone out.
            if (tail_.size() + read.size() > kMaxDeskTail) {
                state_ = State::Overflowed;
                std::string().swap(tail_);
                return Result::Overflow;
            }
            tail_.append(read);
            return Result::Read;
        }
        if (tail_.empty()) {
            if (lf > 0)
                sink(read.substr(0, lf));
        } else {
            tail_.append(read.substr(0, lf));
            sink(tail_);
            if (tail_.capacity() > kKeptTailCapacity)
                std::string().swap(tail_);
            else
                tail_.clear();
        }
        read.remove_prefix(lf + 1);
    }
    return Result::Read;
}

void AppendFramed(std::string& out, std::string_view message) {
    const std::size_t from = out.size();
    out.reserve(from + message.size() + 1);
    out.append(message);
    // Starts at from, so that the LFs ending earlier messages in out survive: "a\nb" is appended
    // as "a b\n".
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), kLF, ' ');
    out += kLF;
}

std::string_view LeadingKeyMend(std::string_view text) {
    // Without a colon the whole text is compared: "NICK" and "NICK:x" get the space, "NICKS:x"
    // does not.
    const std::string_view key = text.substr(0, text.find(':'));
    const bool acted =
        std::find(std::begin(kActedKeys), std::end(kActedKeys), key) != std::end(kActedKeys);
    return acted ? std::string_view(" ") : std::string_view();
}

} // namespace murmelo::protocol
