// What the hub's fuzz targets share: the core wired to the fakes of its tests, their names
// in scope, as each target is a program of one file, and the reading of what the hub sent
// as each receiver's framing reads it.
#pragma once

#include "FieldReader.h"
#include "Framing.h"
#include "FuzzSupport.h"
#include "HubFakes.h"
#include "Protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace murmelo;
using namespace murmelo::hub;
using namespace murmelo::hub::fakes;
using murmelo::fuzz::require;

// One message as its receiver takes it.
struct Received {
    int id;
    std::string message;
};

// The sends on the wire from `from` on, as messages: a framed receiver's sends taken
// apart at their LFs, every other send one message. `framing` says how each connection
// (by id) reads; one it does not name reads as the base protocol. Checked on the way:
// every send to a framed receiver ends with LF and holds no empty message, no other
// receiver ever gets the grant, a transport that frames never an LF, and a receiver
// without framing an LF only where `lfInTexts` allows one: in a relayed text that came
// with it. A public line reaches a receiver without framing with no key at its start.
inline std::vector<Received> ReadWire(const FakeConnectionList& list, std::size_t from,
                                      const std::map<int, Framing>& framing, bool lfInTexts) {
    std::vector<Received> out;
    for (std::size_t i = from; i < list.wire.size(); ++i) {
        const auto& sent = list.wire[i];
        const auto mode = framing.find(sent.id);
        const Framing f = mode == framing.end() ? Framing::None : mode->second;
        const std::string& bytes = sent.bytes;
        if (f == Framing::LineFeed) {
            require(!bytes.empty() && bytes.back() == protocol::kLF,
                    "a send to a framed receiver did not end with LF");
            std::size_t at = 0;
            for (std::size_t lf; (lf = bytes.find(protocol::kLF, at)) != std::string::npos;
                 at = lf + 1) {
                require(lf > at, "a framed receiver got an empty message");
                out.push_back({sent.id, bytes.substr(at, lf - at)});
            }
            continue;
        }
        require(bytes.find(protocol::kMsgFramedGrant) == std::string::npos,
                "a receiver that was not framed got the grant");
        if (f == Framing::Transport)
            require(bytes.find(protocol::kLF) == std::string::npos,
                    "a message on a transport that frames held an LF");
        else
            require(lfInTexts || bytes.find(protocol::kLF) == std::string::npos,
                    "a receiver without framing got an LF nobody sent");
        if (f == Framing::None && !bytes.empty() && bytes.front() != protocol::kCR) {
            const std::string_view text =
                std::string_view(bytes).substr(bytes.find(protocol::kCR) + 1);
            require(protocol::LeadingKeyMend(text).empty(),
                    "a public line that begins with a key reached a receiver without framing");
        }
        out.push_back({sent.id, bytes});
    }
    return out;
}

// Whether a first batch asks for framing, as the hub's reader sees it.
inline bool AsksForFraming(std::string_view batch) {
    bool asks = false;
    protocol::ForEachField(batch.substr(0, protocol::kMaxServerBatch),
                           protocol::ReaderVariant::Server, [&](const protocol::Field& field) {
                               asks = asks || protocol::IsFramingRequest(field.key, field.value);
                               return protocol::FieldAction::Continue;
                           });
    return asks;
}
