#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

struct Sequence {
  std::size_t length;  // when not valid: the bytes that one U+FFFD stands for
  bool valid;
};

// The character, or the maximal part of one, that starts `text` (not empty).
Sequence next_sequence(const unsigned char* text, std::size_t size) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return {1, true};
  std::size_t extra = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (k >= size || text[k] < low || text[k] > high) return {k, false};
    low = 0x80;
    high = 0xBF;
  }
  return {extra + 1, true};
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Most text handed on is ASCII (base64 above all): eight bytes at a time.
    while (at + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      if (word & 0x8080808080808080u) break;
      at += 8;
    }
    if (at >= size) break;
    const Sequence next = next_sequence(bytes + at, size - at);
    if (!next.valid) return at;
    at += next.length;
  }
  return size;
}

std::string replace_invalid_utf8(std::string_view text, std::size_t valid_prefix) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out(text.substr(0, valid_prefix));
  out.reserve(text.size() + 8);
  for (std::size_t at = valid_prefix; at < text.size();) {
    const Sequence next = next_sequence(bytes + at, text.size() - at);
    if (next.valid) {
      out.append(text.substr(at, next.length));
    } else {
      out.append(kReplacement);
    }
    at += next.length;
  }
  return out;
}

}  // namespace velmora
