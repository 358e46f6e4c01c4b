#pragma once
// UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing past U+10FFFF). U+0000 is
// a character like any other.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// How many bytes at the start of `text` are valid UTF-8: text.size() when all of it is.
std::size_t valid_utf8_prefix(std::string_view text);

// The text with each maximal part that is not UTF-8 replaced by U+FFFD, as a web page's
// decoder does it; `valid_prefix` bytes at the start are known to be valid already.
std::string replace_invalid_utf8(std::string_view text, std::size_t valid_prefix = 0);

}  // namespace velmora
