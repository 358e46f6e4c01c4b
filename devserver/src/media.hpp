#pragma once
// The agent's audio tone and cursor shape.
#include "protocol/messages.hpp"

#include <chrono>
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

// The sync marker: from the stream's origin, every `period` a white picture and a tone burst
// begin at the same instant and last kMarkerLength. The period is a whole number of picture
// periods, so pictures fall exactly on its start.
inline constexpr std::chrono::milliseconds kMarkerLength{100};
std::chrono::nanoseconds marker_period(std::chrono::nanoseconds picture_period);
bool in_marker(std::chrono::nanoseconds since_origin, std::chrono::nanoseconds period);

// Silence with a loud 1 kHz burst wherever the marker is on. Each block is placed by its own
// start time, so blocks a late sender skips leave the bursts on time.
class MarkerTone {
 public:
  explicit MarkerTone(std::chrono::nanoseconds period) : period_(period) {}
  // Fills kBlockFrames interleaved stereo frames that begin `start` after the origin.
  void fill(float* out, std::chrono::nanoseconds start) const;

 private:
  std::chrono::nanoseconds period_;
};

// A 16x16 arrow: white with a black outline, hotspot at its tip.
protocol::CursorShape arrow_cursor();

}  // namespace velmora::devserver
