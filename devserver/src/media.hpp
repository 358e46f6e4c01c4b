#pragma once
// The agent's audio tone and cursor shape.
#include "protocol/messages.hpp"

#include <cstddef>

namespace velmora::devserver {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint16_t kChannels = 2;
inline constexpr std::size_t kBlockFrames = 480;  // 10 ms

// A quiet 440 Hz sine, the same in both channels, continuous across blocks.
class ToneGenerator {
 public:
  // Fills kBlockFrames interleaved stereo frames.
  void fill(float* out);

 private:
  double phase_ = 0;
};

// A 16x16 arrow: white with a black outline, hotspot at its tip.
protocol::CursorShape arrow_cursor();

}  // namespace velmora::devserver
