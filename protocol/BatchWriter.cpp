/*
 * Appends fields to the end of the caller's batch, so successive calls build one message in call
 * order.
 */
#include "BatchWriter.h"

#include "Protocol.h"

namespace murmelo::protocol {

void AppendField(std::string& batch, std::string_view key) {
    batch += kCR;
    batch += key;
}

void AppendField(std::string& batch, std::string_view key, std::string_view value) {
    // The 2 is for the CR and the colon.
    batch.reserve(batch.size() + key.size() + value.size() + 2);
    batch += kCR;
    batch += key;
    batch += ':';
    batch += value;
}

} // namespace murmelo::protocol
