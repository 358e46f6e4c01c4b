#pragma once
// RFC 4648 section 4 base64 with padding. The video path runs this for every message.
#include "base/bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::base64 {

std::string encode(ByteView data);
// Appends to `out`, reusing its capacity.
void encode_into(ByteView data, std::string& out);
// Nothing for text that is not canonical padded base64.
std::optional<Bytes> decode(std::string_view text);

}  // namespace velmora::base64
