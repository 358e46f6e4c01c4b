/*
 * Converts between bytes and base64 text with lookup tables built at compile time. All encoding
 * sizes the output with encoded_size first and then fills it through encode_to, which checks no
 * bounds itself. Encoder holds back up to two bytes between pieces, so padding can appear only in
 * finish, which comes after the last append. It keeps pointers into the output string, which must
 * not be resized or moved in between.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velmora::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: halves the table lookups of the 6-bit form.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

// Valid values stop at 63, so the top bit marks a bad character and survives when several values
// are ORed together.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

void encode_to(const std::uint8_t* in, std::size_t n, char* out) {
  const std::uint8_t* const full_end = in + n / 3 * 3;
  while (in != full_end) {
    // The bytes of "Man" give 0x4D616E; its upper 12 bits, 0x4D6, look up "TW" and its lower 12,
    // 0x16E, look up "Fu".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
    in += 3;
    out += 4;
  }
  switch (n % 3) {
    case 1: {
      // Shifting by 4 fills the 8 bits up to 12 with zeros: "M" becomes 0x4D0, which gives "TQ"
      // before the padding.
      const std::uint32_t v = std::uint32_t{in[0]} << 4;
      std::memcpy(out, kPairs[v].data(), 2);
      out[2] = '=';
      out[3] = '=';
      break;
    }
    case 2: {
      // Two bytes make 16 bits, filled up to 18 for three characters: "Ma" gives "TWE=".
      const std::uint32_t v = (std::uint32_t{in[0]} << 10) | (std::uint32_t{in[1]} << 2);
      std::memcpy(out, kPairs[v >> 6].data(), 2);
      out[2] = kAlphabet[v & 63];
      out[3] = '=';
      break;
    }
    default: break;
  }
}

}  // namespace

// Counts a started group as a full one: 0 bytes need 0 characters, 1 to 3 need 4, and 4 need 8.
std::size_t encoded_size(std::size_t input_bytes) { return (input_bytes + 2) / 3 * 4; }

Encoder::Encoder(std::string& out, std::size_t total_bytes) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(total_bytes));
  cursor_ = out.data() + start;
  end_ = out.data() + out.size();
}

void Encoder::append(ByteView piece) {
  const std::uint8_t* in = piece.data();
  std::size_t n = piece.size();
  // Held-back bytes come first in the sequence, so they are completed to a group of three before
  // the rest of the piece is encoded. A piece too short for that is only added to them.
  if (carried_ != 0) {
    while (carried_ < 3 && n != 0) {
      carry_[carried_++] = *in++;
      --n;
    }
    if (carried_ < 3) return;
    carried_ = 0;
    write(carry_, 3);
  }
  const std::size_t whole = n / 3 * 3;
  write(in, whole);
  // At most two bytes remain: with one held back, a piece of four gives two to that group and
  // leaves two here.
  for (std::size_t i = whole; i < n; ++i) carry_[carried_++] = in[i];
}

bool Encoder::finish() {
  if (carried_ != 0) write(carry_, std::exchange(carried_, 0));
  // A cursor short of the end means too few bytes came; the unused tail of the string then still
  // holds the zeros from resize.
  return !overrun_ && cursor_ == end_;
}

void Encoder::write(const std::uint8_t* in, std::size_t n) {
  const std::size_t size = encoded_size(n);
  // After one write that does not fit, later ones are dropped even if they would, so the text
  // never has a gap in its middle.
  if (overrun_ || size > static_cast<std::size_t>(end_ - cursor_)) {
    overrun_ = true;
    return;
  }
  encode_to(in, n, cursor_);
  cursor_ += size;
}

std::string encode(ByteView data) {
  std::string out;
  encode_into(data, out);
  return out;
}

void encode_into(ByteView data, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(data.size()));
  encode_to(data.data(), data.size(), out.data() + start);
}

std::optional<Bytes> decode(std::string_view text) {
  // Empty text passes and decodes to empty bytes, which is not the same as a refusal.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  Bytes out(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* dst = out.data();
  // A padded last group is kept out of the loop, where '=' counts as a bad character; this also
  // refuses padding anywhere but at the end.
  const std::size_t full_quads = text.size() / 4 - (padding ? 1 : 0);
  for (std::size_t q = 0; q < full_quads; ++q, in += 4, dst += 3) {
    const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }
  if (padding != 0) {
    const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]];
    if ((a | b) & 0x80) return std::nullopt;
    if (padding == 2) {
      // Canonical form: the bits that fall off the end are zero.
      if (b & 0x0F) return std::nullopt;
      dst[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    } else {
      const std::uint8_t c = kDecode[in[2]];
      // The last two bits of the third character belong to no byte and must be zero: "TWE=" is
      // accepted, while "TWF=" would decode to the same two bytes and is refused.
      if ((c & 0x80) || (c & 0x03)) return std::nullopt;
      dst[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
      dst[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
    }
  }
  return out;
}

}  // namespace velmora::base64
