// The field readers, the batch loop and SplitAt on arbitrary batches: nothing is read past
// the batch, every byte of a field is accounted for, and the two ways of reading agree.
// Framed, the same bytes as a stream cut into reads in several ways: the hub's and the
// desk's framed readers against a plain model, whatever the cuts.
#include "FieldReader.h"
#include "Framing.h"
#include "FuzzSupport.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace murmelo::protocol;
using murmelo::fuzz::require;

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Walks the batch by hand with the view reader, under the batch loop's stopping rules.
int walk(std::string_view batch, ReaderVariant variant) {
    const std::string_view whole = batch;
    int fields = 0;
    std::size_t total = 0;
    while (!batch.empty() && batch.front() == kCR) {
        const std::string_view before = batch;
        std::string copy(before);
        const Field field = ReadField(batch, variant);
        const Field same = ReadField(copy, variant);
        require(field.key == same.key && field.value == same.value, "the two readers differ");
        require(copy == batch, "the two readers leave different rests");
        require(inside(batch, whole) && batch.data() + batch.size() == whole.data() + whole.size(),
                "the rest is not the batch's own tail");
        ++fields;
        if (before.size() < 2) {
            require(field.key.empty() && field.value.empty() && batch.size() == before.size(),
                    "a batch shorter than two bytes yielded something");
            break;
        }
        const std::string_view consumed = before.substr(0, before.size() - batch.size());
        require(consumed.size() >= 1 && consumed.front() == kCR, "the field lost its CR");
        require(batch.empty() || batch.front() == kCR, "the rest does not start at a CR");
        const std::string_view body = consumed.substr(1);
        require(body.find(kCR) == std::string_view::npos, "a field ran over a CR");
        const auto colons = static_cast<std::size_t>(std::count(body.begin(), body.end(), ':'));
        const std::size_t dropped =
            variant == ReaderVariant::Server ? colons : std::min<std::size_t>(colons, 1);
        require(field.key.size() + field.value.size() + dropped == body.size(),
                "the field's bytes do not add up");
        require(field.key.find(':') == std::string::npos, "a colon in a key");
        require(body.starts_with(field.key), "the key is not the field's head");
        total += field.key.size() + field.value.size();
        require(total <= whole.size(), "the fields are larger than the batch");
        if (field.key == kKeyBye || field.key.empty() || batch.empty())
            break;
    }
    return fields;
}

void checkSplit(std::string_view text, char separator) {
    const Split split = SplitAt(text, separator);
    const bool found = text.find(separator) != std::string_view::npos;
    require(split.head.find(separator) == std::string::npos, "a separator in the head");
    require(split.head.size() + split.tail.size() + (found ? 1 : 0) == text.size(),
            "the split does not add up");
    require(text.starts_with(split.head) && text.ends_with(split.tail),
            "the split is not the text's own parts");
}

using Reads = std::vector<std::string_view>;

// The stream whole, byte by byte, and in pieces of 1 to 64 bytes drawn from `seed`.
std::vector<Reads> cuts(std::string_view stream, std::uint8_t seed) {
    std::vector<Reads> all(3);
    if (!stream.empty())
        all[0].push_back(stream);
    for (std::size_t i = 0; i < stream.size(); ++i)
        all[1].push_back(stream.substr(i, 1));
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < stream.size();) {
        state = state * 1664525u + 1013904223u;
        const std::size_t n = 1 + (state >> 24) % 64;
        all[2].push_back(stream.substr(at, n));
        at += n;
    }
    return all;
}

// What the hub must make of the reads: each read before the first LF a batch (its part
// before the LF, for the read that holds it), cut to 255; after it each complete, non-empty
// message cut to 255, whatever the reads; the bytes held are the unterminated rest's first
// 255.
struct HubModel {
    std::vector<std::string> before, messages;
    std::size_t held = 0;
};

HubModel hubModel(const Reads& reads) {
    HubModel m;
    std::string rest;
    bool switched = false;
    for (std::string_view r : reads) {
        if (switched) {
            rest.append(r);
            continue;
        }
        const std::size_t lf = r.find(kLF);
        if (lf != 0)
            m.before.emplace_back(r.substr(0, std::min(lf, kMaxServerBatch)));
        if (lf != std::string_view::npos) {
            switched = true;
            rest.append(r.substr(lf + 1));
        }
    }
    std::size_t at = 0;
    for (std::size_t lf = rest.find(kLF); lf != std::string::npos; lf = rest.find(kLF, at)) {
        if (lf > at)
            m.messages.push_back(rest.substr(at, std::min(lf - at, kMaxServerBatch)));
        at = lf + 1;
    }
    m.held = std::min(rest.size() - at, kMaxServerBatch);
    return m;
}

void checkHub(std::string_view stream, std::uint8_t seed) {
    std::vector<std::string> firstMessages;
    bool first = true;
    for (const Reads& reads : cuts(stream, seed)) {
        HubFrameReader reader;
        std::vector<std::string> before, messages;
        for (std::string_view r : reads) {
            reader.feed(r, [&](std::string_view b) {
                require(!b.empty(), "the hub reader handed out an empty batch");
                require(b.size() <= kMaxServerBatch, "a hub batch over 255 bytes");
                if (reader.switched()) {
                    require(b.find(kLF) == std::string_view::npos, "a hub message holds an LF");
                    messages.emplace_back(b);
                } else {
                    before.emplace_back(b);
                }
            });
            require(reader.held() <= kMaxServerBatch, "the hub reader holds more than 255 bytes");
        }
        const HubModel m = hubModel(reads);
        require(before == m.before, "the hub's batches before the switch differ from the model");
        require(messages == m.messages, "the hub's messages differ from the model");
        require(reader.held() == m.held, "the hub reader holds other bytes than the model");
        if (first)
            firstMessages = messages;
        require(messages == firstMessages, "the hub's messages depend on where reads fall");
        first = false;
    }
}

void checkDesk(std::string_view stream, std::uint8_t seed) {
    // The model: framed when the stream begins with the whole grant, deciding while it is a
    // proper beginning of it, otherwise every read a batch as it came.
    const bool framed = stream.starts_with(kFramedGrantBytes);
    const bool deciding = !framed && kFramedGrantBytes.starts_with(stream);
    std::string expected;
    std::size_t tail = 0;
    if (framed) {
        const std::string_view rest = stream.substr(kFramedGrantBytes.size());
        const std::size_t last = rest.rfind(kLF);
        const std::size_t complete = last == std::string_view::npos ? 0 : last + 1;
        for (const char c : rest.substr(0, complete))
            if (c != kLF)
                expected.push_back(c);
        tail = rest.size() - complete;
    }
    for (const Reads& reads : cuts(stream, seed)) {
        DeskFrameReader reader;
        std::string joined;
        std::vector<std::string> batches;
        int grants = 0;
        for (std::string_view r : reads) {
            const auto result = reader.feed(r, [&](std::string_view b) {
                require(!b.empty(), "the desk reader handed out an empty batch");
                require(!framed || b.find(kLF) == std::string_view::npos,
                        "a framed desk batch holds an LF");
                joined.append(b);
                batches.emplace_back(b);
            });
            require(result != DeskFrameReader::Result::Overflow, "a short stream overflowed");
            grants += result == DeskFrameReader::Result::Granted ? 1 : 0;
        }
        require(reader.framed() == framed && reader.deciding() == deciding,
                "the desk reader decided otherwise than the model");
        require(grants == (framed ? 1 : 0), "the grant was not reported exactly once");
        if (framed) {
            require(joined == expected,
                    "the framed batches are not the stream less the grant and the LFs");
            require(reader.held() == tail, "the framed tail is not what follows the last LF");
        } else if (deciding) {
            require(joined.empty() && reader.held() == stream.size(),
                    "a beginning of the grant was not held");
        } else {
            require(batches == std::vector<std::string>(reads.begin(), reads.end()),
                    "unframed reads did not come out one batch each, as they came");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view straight onto the fuzzer's buffer, so a read past the batch is caught.
    const std::string_view batch(reinterpret_cast<const char*>(data), size);
    for (const auto variant : {ReaderVariant::Server, ReaderVariant::Client}) {
        std::size_t total = 0;
        const int handled = ForEachField(batch, variant, [&](const Field& f) {
            total += f.key.size() + f.value.size();
            require(total <= batch.size(), "the batch loop's fields are larger than the batch");
            if (!f.value.empty()) {
                const std::int32_t n = TextToIntOrZero(f.value);
                require(n == 0 || TextToIntOrZero(IntToText(n)) == n, "integer text round trip");
            }
            return f.key == kKeyBye ? FieldAction::Stop : FieldAction::Continue;
        });
        require(handled == walk(batch, variant), "the batch loop and the hand walk differ");
    }
    for (const char separator : {kCR, ':', ';'})
        checkSplit(batch, separator);
    // Framed: the first byte picks the cuts, and with its low bit set the desk's stream
    // begins with the grant, so that the framed path is reached at once.
    if (!batch.empty()) {
        const auto control = static_cast<std::uint8_t>(batch.front());
        const std::string_view stream = batch.substr(1);
        checkHub(stream, control);
        if (control & 1) {
            std::string granted(kFramedGrantBytes);
            granted.append(stream);
            checkDesk(granted, control);
        } else {
            checkDesk(stream, control);
        }
    }
    return 0;
}
