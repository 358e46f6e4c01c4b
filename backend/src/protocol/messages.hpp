#pragma once
// Layouts of the stream messages exchanged with the agent. Byte 0 is the type; every
// multi-byte number is little-endian; a receiver ignores a message shorter than the minimum
// for its type and any bytes beyond the fields it reads. Shared with the development server.
#include "base/bytes.hpp"
#include "protocol/remote_stats.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::protocol {

enum class MessageType : std::uint8_t {
  kVideo = 0x01,
  kAudio = 0x02,
  kCursor = 0x03,
  kMouse = 0x04,
  kKey = 0x05,
  kKeyExchange = 0x06,
  kClipboard = 0x0A,
  kRemoteStats = 0x0F,
};

inline constexpr std::size_t kVideoHeaderSize = 14;
inline constexpr std::size_t kAudioHeaderSize = 7;
inline constexpr std::size_t kCursorFixedSize = 11;
inline constexpr std::size_t kCursorShapeHeaderEnd = 31;
inline constexpr std::size_t kMouseEventSize = 9;
inline constexpr std::size_t kKeyEventSize = 6;
inline constexpr std::size_t kClipboardHeaderSize = 5;
inline constexpr std::size_t kRemoteStatsSize = 25;
inline constexpr std::uint8_t kVideoKeyFrameFlag = 0x01;

enum class MouseKind : std::uint8_t { kMove = 0, kDown = 1, kUp = 2, kWheel = 3 };

// Little-endian field access; the caller checks the length first.
std::uint16_t read_u16(ByteView data, std::size_t offset);
std::uint32_t read_u32(ByteView data, std::size_t offset);
std::uint64_t read_u64(ByteView data, std::size_t offset);
void append_u16(Bytes& out, std::uint16_t value);
void append_u32(Bytes& out, std::uint32_t value);
void append_u64(Bytes& out, std::uint64_t value);

// Key exchange (0x06): the type byte and the sender's raw public key.
Bytes encode_key_exchange(ByteView public_key);
bool is_key_exchange(ByteView message);

// Video (0x01). The eight bytes at offset 1 carry the agent's send time in microseconds
// (the viewer does not read them; benchmarks do); flags bit 0 marks a key frame.
Bytes encode_video(ByteView access_unit, bool key_frame, std::uint64_t send_time_us = 0);
struct VideoView {
  bool key_frame;
  std::uint64_t send_time_us;
  ByteView access_unit;
};
std::optional<VideoView> read_video(ByteView message);
// The view points into the message: reading a temporary would leave it dangling.
std::optional<VideoView> read_video(Bytes&& message) = delete;

// Audio (0x02): interleaved f32 samples.
Bytes encode_audio(std::uint32_t sample_rate, std::uint16_t channels, const float* samples,
                   std::size_t sample_count);

// Cursor (0x03). The shape part is written only when `shape` is given.
struct CursorShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  Bytes rgba;  // 4 * width * height bytes, straight alpha
};
Bytes encode_cursor(bool visible, std::int32_t x, std::int32_t y, const CursorShape* shape = nullptr);

// Mouse (0x04, 9 bytes) and key (0x05, 6 bytes) events, as the viewer sends them.
struct MouseEvent {
  std::uint16_t x;
  std::uint16_t y;
  std::uint8_t button;
  MouseKind kind;
  std::int16_t wheel_delta;
};
Bytes encode_mouse(const MouseEvent& event);
std::optional<MouseEvent> read_mouse(ByteView message);
struct KeyEvent {
  std::uint16_t virtual_key;
  std::uint16_t scan_code;
  std::uint8_t flags;  // bit 0 released, bit 1 extended
};
Bytes encode_key(const KeyEvent& event);
std::optional<KeyEvent> read_key(ByteView message);

// Clipboard (0x0A): u32 byte length, then UTF-8 text.
Bytes encode_clipboard(std::string_view text);
// Nothing for a message shorter than 6 bytes or than 5 + its length, or text that is not UTF-8.
std::optional<std::string> read_clipboard(ByteView message);
bool is_valid_utf8(std::string_view text);
// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Remote statistics (0x0F, 25 bytes): cpu in hundredths of a percent.
Bytes encode_remote_stats(std::uint32_t cpu_hundredths, std::uint64_t mem_used_mb,
                          std::uint64_t mem_total_mb, std::uint32_t process_count);
std::optional<RemoteStats> read_remote_stats(ByteView message);

}  // namespace velmora::protocol
