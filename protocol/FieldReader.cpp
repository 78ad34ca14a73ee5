/*
 * Cuts batches into keys and values and turns text into numbers. ForEachField has ReadField move a
 * view forward one field at a time and passes each field, copied out of the batch, to the handler.
 */
#include "FieldReader.h"

#include "Protocol.h"

#include <charconv>

namespace murmelo::protocol {

Field ReadField(std::string_view& batch, ReaderVariant variant) {
    Field field;
    if (batch.size() < 2)
        return field;
    bool inValue = false;
    std::size_t i = 1;
    // Runs of ordinary bytes are appended in one go; the walk is byte-exact all the same.
    while (i < batch.size()) {
        const char c = batch[i];
        if (c == kCR)
            break;
        // For "K:a:b" the Server variant yields the value "ab" and the Client variant "a:b".
        if (c == ':') {
            if (inValue && variant == ReaderVariant::Client)
                field.value.push_back(':');
            inValue = true;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < batch.size() && batch[end] != kCR && batch[end] != ':')
            ++end;
        (inValue ? field.value : field.key).append(batch.substr(i, end - i));
        i = end;
    }
    batch.remove_prefix(i);
    return field;
}

Field ReadField(std::string& batch, ReaderVariant variant) {
    std::string_view view(batch);
    Field field = ReadField(view, variant);
    // What the view lost at its front is the length of the field just read.
    batch.erase(0, batch.size() - view.size());
    return field;
}

int ForEachField(std::string_view batch, ReaderVariant variant,
                 const std::function<FieldAction(const Field&)>& handle) {
    int handled = 0;
    while (!batch.empty() && batch.front() == kCR) {
        const Field field = ReadField(batch, variant);
        ++handled;
        if (handle(field) == FieldAction::Stop)
            break;
        // A lone CR is too short for ReadField to consume; its empty key ends the loop, which
        // would otherwise see the same byte again.
        if (field.key.empty() || batch.empty())
            break;
    }
    return handled;
}

Split SplitAt(std::string_view text, char separator) {
    Split split;
    const std::size_t pos = text.find(separator);
    // Without a separator the tail is empty, just as when the separator is the last character.
    if (pos == std::string_view::npos) {
        split.head.assign(text);
    } else {
        split.head.assign(text.substr(0, pos));
        split.tail.assign(text.substr(pos + 1));
    }
    return split;
}

std::string IntToText(std::int32_t value) {
    return std::to_string(value);
}

std::int32_t TextToIntOrZero(std::string_view text) {
    // A plus sign is taken, but only in front of digits.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" leaves the end short and
    // gives 0; 2147483648 gives 0 by overflow.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return 0;
    return value;
}

} // namespace murmelo::protocol
