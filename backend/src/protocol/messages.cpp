/*
 * Turns stream messages into bytes and back. Encoders write the type byte and then append fields
 * in wire order through the append helpers; readers check type and minimum length first, then pick
 * fields by fixed offset. The two sides share no layout table, so a field that moves in an encoder
 * must move in its reader and in the size constant too. Readers return nullopt for input they
 * reject. Nothing here keeps state between calls.
 */
#include "protocol/messages.hpp"

#include "base/utf8.hpp"

#include <cstring>

namespace velmora::protocol {
namespace {

std::uint8_t type_byte(MessageType type) { return static_cast<std::uint8_t>(type); }

// The empty check must come first, since message[0] is read right after it.
bool has_type(ByteView message, MessageType type) {
  return !message.empty() && message[0] == type_byte(type);
}

}  // namespace

std::uint16_t read_u16(ByteView data, std::size_t offset) {
  // Both bytes are promoted to int before the shift, so the high one is not lost: 34 12 gives
  // 0x1234.
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint32_t read_u32(ByteView data, std::size_t offset) {
  std::uint32_t value = 0;
  // Runs from the last byte down, so the first byte ends up lowest: 78 56 34 12 gives 0x12345678
  // on a host of either byte order.
  for (int i = 3; i >= 0; --i) value = (value << 8) | data[offset + i];
  return value;
}

std::uint64_t read_u64(ByteView data, std::size_t offset) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | data[offset + i];
  return value;
}

void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_u64(Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes encode_key_exchange(ByteView public_key) {
  Bytes out;
  out.reserve(1 + public_key.size());
  out.push_back(type_byte(MessageType::kKeyExchange));
  out.insert(out.end(), public_key.begin(), public_key.end());
  return out;
}

bool is_key_exchange(ByteView message) { return has_type(message, MessageType::kKeyExchange); }

Bytes encode_video(ByteView access_unit, bool key_frame, std::uint64_t send_time_us) {
  Bytes out;
  out.reserve(kVideoHeaderSize + access_unit.size());
  out.push_back(type_byte(MessageType::kVideo));
  append_u64(out, send_time_us);
  out.push_back(key_frame ? kVideoKeyFrameFlag : 0);
  // Bytes 10 to 13 go out as zero and complete the 14-byte header; read_video skips them.
  append_u32(out, 0);
  out.insert(out.end(), access_unit.begin(), access_unit.end());
  return out;
}

std::optional<VideoView> read_video(ByteView message) {
  if (!has_type(message, MessageType::kVideo) || message.size() < kVideoHeaderSize) return std::nullopt;
  // The send time fills bytes 1 to 8 and the flags byte 9. A message of exactly 14 bytes gives an
  // empty access unit.
  return VideoView{(message[9] & kVideoKeyFrameFlag) != 0, read_u64(message, 1),
                   message.subspan(kVideoHeaderSize)};
}

Bytes encode_audio(std::uint32_t sample_rate, std::uint16_t channels, const float* samples,
                   std::size_t sample_count) {
  Bytes out;
  out.reserve(kAudioHeaderSize + 4 * sample_count);
  out.push_back(type_byte(MessageType::kAudio));
  append_u32(out, sample_rate);
  append_u16(out, channels);
  for (std::size_t i = 0; i < sample_count; ++i) {
    std::uint32_t bits;
    // Copies the bit pattern without converting the value: 1.0f is 0x3F800000 and leaves as 00 00
    // 80 3F.
    std::memcpy(&bits, &samples[i], 4);
    append_u32(out, bits);
  }
  return out;
}

Bytes encode_cursor(bool visible, std::int32_t x, std::int32_t y, const CursorShape* shape) {
  Bytes out;
  // Reserves the 31 bytes of the long header, 11 fixed plus five 4-byte shape fields, even without
  // a shape; the message then ends after 11.
  out.reserve(kCursorShapeHeaderEnd + (shape ? shape->rgba.size() : 0));
  out.push_back(type_byte(MessageType::kCursor));
  out.push_back(visible ? 1 : 0);
  out.push_back(shape ? 1 : 0);
  append_u32(out, static_cast<std::uint32_t>(x));
  append_u32(out, static_cast<std::uint32_t>(y));
  if (shape) {
    append_u32(out, shape->width);
    append_u32(out, shape->height);
    append_u32(out, static_cast<std::uint32_t>(shape->hotspot_x));
    append_u32(out, static_cast<std::uint32_t>(shape->hotspot_y));
    append_u32(out, static_cast<std::uint32_t>(shape->rgba.size()));
    out.insert(out.end(), shape->rgba.begin(), shape->rgba.end());
  }
  return out;
}

Bytes encode_mouse(const MouseEvent& event) {
  Bytes out;
  out.reserve(kMouseEventSize);
  out.push_back(type_byte(MessageType::kMouse));
  append_u16(out, event.x);
  append_u16(out, event.y);
  out.push_back(event.button);
  out.push_back(static_cast<std::uint8_t>(event.kind));
  append_u16(out, static_cast<std::uint16_t>(event.wheel_delta));
  return out;
}

std::optional<MouseEvent> read_mouse(ByteView message) {
  if (!has_type(message, MessageType::kMouse) || message.size() < kMouseEventSize) return std::nullopt;
  // The kind is checked before the cast below, so a byte above 3 never becomes a MouseKind without
  // a name.
  if (message[6] > static_cast<std::uint8_t>(MouseKind::kWheel)) return std::nullopt;
  // The wheel delta regains its sign through the int16 cast: -120 travels as 88 FF, is read as
  // 0xFF88 and becomes -120 again.
  return MouseEvent{read_u16(message, 1), read_u16(message, 3), message[5],
                    static_cast<MouseKind>(message[6]), static_cast<std::int16_t>(read_u16(message, 7))};
}

Bytes encode_key(const KeyEvent& event) {
  Bytes out;
  out.reserve(kKeyEventSize);
  out.push_back(type_byte(MessageType::kKey));
  append_u16(out, event.virtual_key);
  append_u16(out, event.scan_code);
  out.push_back(event.flags);
  return out;
}

std::optional<KeyEvent> read_key(ByteView message) {
  if (!has_type(message, MessageType::kKey) || message.size() < kKeyEventSize) return std::nullopt;
  return KeyEvent{read_u16(message, 1), read_u16(message, 3), message[5]};
}

Bytes encode_clipboard(std::string_view text) {
  Bytes out;
  out.reserve(kClipboardHeaderSize + text.size());
  out.push_back(type_byte(MessageType::kClipboard));
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<std::string> read_clipboard(ByteView message) {
  // The extra 1 demands at least one byte after the header, so the 5-byte message that
  // encode_clipboard makes from an empty text is rejected.
  if (!has_type(message, MessageType::kClipboard) || message.size() < kClipboardHeaderSize + 1) {
    return std::nullopt;
  }
  // Held in 64 bits so that adding the header size cannot wrap, even for a length of 0xFFFFFFFF; a
  // wrapped sum would let the bounds check pass.
  const std::uint64_t length = read_u32(message, 1);
  if (message.size() < kClipboardHeaderSize + length) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(message.data()) + kClipboardHeaderSize, length);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), which is one per character: C3 A9
  // counts once, for its C3.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

Bytes encode_remote_stats(std::uint32_t cpu_hundredths, std::uint64_t mem_used_mb,
                          std::uint64_t mem_total_mb, std::uint32_t process_count) {
  Bytes out;
  out.reserve(kRemoteStatsSize);
  out.push_back(type_byte(MessageType::kRemoteStats));
  append_u32(out, cpu_hundredths);
  append_u64(out, mem_used_mb);
  append_u64(out, mem_total_mb);
  append_u32(out, process_count);
  return out;
}

std::optional<RemoteStats> read_remote_stats(ByteView message) {
  if (!has_type(message, MessageType::kRemoteStats) || message.size() < kRemoteStatsSize) {
    return std::nullopt;
  }
  // Offsets follow from the field sizes 4, 8, 8 and 4 after the type byte. A cpu value of 1234
  // becomes 12.34 percent.
  return RemoteStats{static_cast<float>(read_u32(message, 1)) / 100.0f, read_u64(message, 5),
                     read_u64(message, 13), read_u32(message, 21)};
}

}  // namespace velmora::protocol
