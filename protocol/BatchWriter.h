// Building field batches: each field is a CR, the key, and a colon with the value when it
// has one. The bytes are written as given; a CR inside a value starts a field of its own
// at the reader, so a text from the network has its CRs taken out before it goes in.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace murmelo::protocol {

// Appends "\rKEY" to `batch`.
void AppendField(std::string& batch, std::string_view key);
// Appends "\rKEY:value" to `batch`.
void AppendField(std::string& batch, std::string_view key, std::string_view value);

// A batch written field by field, for a message built in one expression:
// Batch().add(kKeyId, nick).add(kKeyDisconnect).str().
class Batch {
public:
    Batch& add(std::string_view key) {
        AppendField(bytes_, key);
        return *this;
    }
    Batch& add(std::string_view key, std::string_view value) {
        AppendField(bytes_, key, value);
        return *this;
    }
    const std::string& str() const& { return bytes_; }
    std::string str() && { return std::move(bytes_); }

private:
    std::string bytes_;
};

} // namespace murmelo::protocol
