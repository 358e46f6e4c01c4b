#pragma once
// A realistic stream for the benchmarks: H.264 video at a given rate with a key frame every two
// seconds, and the agent's 100 audio blocks a second (10 ms of 48 kHz stereo f32 each); and a
// page that takes what is queued on every tick of its loop, with the occasional stall.
#include "base/bytes.hpp"
#include "protocol/messages.hpp"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace velmora::bench {

struct StreamShape {
  const char* name;
  double fps;
  std::size_t delta_min;  // bytes of a video delta: uniform between min and max
  std::size_t delta_max;
  std::size_t key_size;
  int gop_frames;
};

inline constexpr StreamShape k720p30{"720p30", 30, 5 << 10, 60 << 10, 150 << 10, 60};
inline constexpr StreamShape k1080p60{"1080p60", 60, 10 << 10, 90 << 10, 300 << 10, 120};
inline constexpr double kAudioPerSecond = 100;
inline constexpr std::size_t kAudioSize = 3847;  // 7-byte header + 480 stereo f32 frames

enum class Kind { kKeyFrame, kDelta, kAudio };

struct Planned {
  double at_ms;
  Kind kind;
  std::size_t size;
};

// Every message of `seconds` of the stream, in arrival order.
inline std::vector<Planned> plan_stream(const StreamShape& shape, double seconds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> delta(shape.delta_min, shape.delta_max);
  std::vector<Planned> out;
  const double frame_ms = 1000.0 / shape.fps;
  const double audio_ms = 1000.0 / kAudioPerSecond;
  double next_frame = 0;
  double next_audio = 0;
  for (int frame = 0; next_frame < seconds * 1000 || next_audio < seconds * 1000;) {
    if (next_audio <= next_frame) {
      out.push_back({next_audio, Kind::kAudio, kAudioSize});
      next_audio += audio_ms;
    } else {
      const bool key = frame % shape.gop_frames == 0;
      out.push_back({next_frame, key ? Kind::kKeyFrame : Kind::kDelta, key ? shape.key_size : delta(rng)});
      next_frame += frame_ms;
      ++frame;
    }
  }
  return out;
}

// The message itself; `stamp` (for example the arrival time) sits at offset 1 of both kinds.
inline Bytes make_message(const Planned& planned, std::uint64_t stamp) {
  if (planned.kind == Kind::kAudio) {
    Bytes out(planned.size, 0);
    out[0] = static_cast<std::uint8_t>(protocol::MessageType::kAudio);
    for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    return out;
  }
  return protocol::encode_video(Bytes(planned.size - protocol::kVideoHeaderSize, 0x5A),
                                planned.kind == Kind::kKeyFrame, stamp);
}

inline std::uint64_t stamp_of(const Bytes& message) { return protocol::read_u64(message, 1); }

// How the page takes: a tick every tick_min..tick_max ms; now and then (on average every
// stall_every_s seconds) a stall of stall_min..stall_max ms instead.
struct PageModel {
  const char* name;
  double tick_min;
  double tick_max;
  double stall_every_s;  // 0: never
  double stall_min;
  double stall_max;
};

inline constexpr PageModel kKeepsUp{"batch every 16-40 ms", 16, 40, 0, 0, 0};
inline constexpr PageModel kStalls{"+ 100-300 ms stall every ~2 s", 16, 40, 2, 100, 300};
inline constexpr PageModel kLoaded{"+ 0.5-1.5 s stall every ~3 s", 16, 40, 3, 500, 1500};

class PageClock {
 public:
  PageClock(const PageModel& model, std::uint32_t seed) : model_(model), rng_(seed) {}
  // Milliseconds until the page takes again.
  double next_pause() {
    const double tick = std::uniform_real_distribution<double>(model_.tick_min, model_.tick_max)(rng_);
    if (model_.stall_every_s > 0) {
      const double chance = (model_.tick_min + model_.tick_max) / 2 / (model_.stall_every_s * 1000);
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < chance) {
        return std::uniform_real_distribution<double>(model_.stall_min, model_.stall_max)(rng_);
      }
    }
    return tick;
  }

 private:
  PageModel model_;
  std::mt19937 rng_;
};

}  // namespace velmora::bench
