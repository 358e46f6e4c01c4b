#pragma once
// RFC 4648 section 4 base64 with padding. The video path runs this for every message.
#include "base/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::base64 {

std::string encode(ByteView data);
// Appends to `out`, reusing its capacity.
void encode_into(ByteView data, std::string& out);
std::size_t encoded_size(std::size_t input_bytes);

// Encodes pieces of one byte sequence straight into `out`, without joining them first. The
// caller gives the sequence's total size up front, so `out` grows once.
class Encoder {
 public:
  Encoder(std::string& out, std::size_t total_bytes);
  void append(ByteView piece);
  // Writes the last group and its padding. False when the pieces did not add up to the total
  // (what did not fit was left out).
  bool finish();

 private:
  void write(const std::uint8_t* in, std::size_t n);

  char* cursor_;
  const char* end_;
  std::uint8_t carry_[3] = {};
  std::size_t carried_ = 0;
  bool overrun_ = false;
};

// Nothing for text that is not canonical padded base64.
std::optional<Bytes> decode(std::string_view text);

}  // namespace velmora::base64
