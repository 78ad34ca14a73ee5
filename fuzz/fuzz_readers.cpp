// The field readers, the batch loop and SplitAt on arbitrary batches: nothing is read past
// the batch, every byte of a field is accounted for, and the two ways of reading agree.
#include "FieldReader.h"
#include "FuzzSupport.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
    return 0;
}
