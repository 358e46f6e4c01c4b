// Every reader of a stream message, on the same bytes.
#include "protocol/messages.hpp"

#include <cstddef>
#include <cstdint>

// Hands the same bytes to each reader with no check of the kind first, and goes on to use what an
// accepted video or clipboard message yields. Results are dropped: a run fails only by crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::protocol;
  const velmora::ByteView message(data, size);
  static_cast<void>(is_key_exchange(message));
  if (auto video = read_video(message)) static_cast<void>(video->access_unit.size());
  static_cast<void>(read_mouse(message));
  static_cast<void>(read_key(message));
  if (auto text = read_clipboard(message)) static_cast<void>(utf8_length(*text));
  static_cast<void>(read_remote_stats(message));
  return 0;
}
