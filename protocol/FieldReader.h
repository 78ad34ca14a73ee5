// Taking batches apart: the field reader in its two variants, the batch loop, SplitAt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace murmelo::protocol {

struct Field {
    std::string key;
    std::string value;
};

// The variants differ only in what a colon after the first does: the hub drops it,
// the desk keeps it in the value.
enum class ReaderVariant { Server, Client };

// Reads the field at the front of `batch` (whose first byte is the field's CR; it is
// not examined) and removes it, leaving `batch` at the next field's CR or empty.
// A batch shorter than two bytes yields an empty field and stays as it is.
Field ReadField(std::string& batch, ReaderVariant variant);

// Same walk on a view; `batch` is advanced past the field.
Field ReadField(std::string_view& batch, ReaderVariant variant);

// What the handler of one field tells the batch loop.
enum class FieldAction { Continue, Stop };

// The batch loop both programs use: stops when the batch does not begin with CR, after a
// field with an empty key, when the batch is used up, or when the handler says Stop (the
// caller decides that for "BYE" and for anything else that must end the walk).
// Returns the number of fields handled.
int ForEachField(std::string_view batch, ReaderVariant variant,
                 const std::function<FieldAction(const Field&)>& handle);

// Head before the first `separator`, tail after it (later separators stay in the tail).
struct Split {
    std::string head;
    std::string tail;
};
Split SplitAt(std::string_view text, char separator);

// A colour (or any integer) in decimal text, as an integer-to-text conversion writes it.
std::string IntToText(std::int32_t value);
// Decimal with an optional sign; anything that is not a valid 32-bit integer reads as 0.
std::int32_t TextToIntOrZero(std::string_view text);

} // namespace murmelo::protocol
