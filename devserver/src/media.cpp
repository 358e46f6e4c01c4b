#include "media.hpp"

#include <cmath>
#include <numbers>

namespace velmora::devserver {
namespace {

constexpr int kCursorSize = 16;

// The arrow's outline: a right triangle down the left edge with a short tail.
bool inside_arrow(int x, int y) {
  if (x < 0 || y < 0 || x >= kCursorSize || y >= kCursorSize) return false;
  if (y < 12) return x <= y * 2 / 3;
  return x >= 4 + (y - 12) / 2 && x <= 6 + (y - 12) / 2 && y < 15;
}

}  // namespace

void ToneGenerator::fill(float* out) {
  constexpr double kStep = 2 * std::numbers::pi * 440.0 / kSampleRate;
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    const float sample = static_cast<float>(0.1 * std::sin(phase_));
    out[2 * i] = sample;
    out[2 * i + 1] = sample;
    phase_ += kStep;
  }
  phase_ = std::fmod(phase_, 2 * std::numbers::pi);
}

protocol::CursorShape arrow_cursor() {
  protocol::CursorShape shape;
  shape.width = kCursorSize;
  shape.height = kCursorSize;
  shape.rgba.resize(4 * kCursorSize * kCursorSize, 0);
  for (int y = 0; y < kCursorSize; ++y) {
    for (int x = 0; x < kCursorSize; ++x) {
      if (!inside_arrow(x, y)) continue;
      const bool edge = !inside_arrow(x - 1, y) || !inside_arrow(x + 1, y) || !inside_arrow(x, y - 1) ||
                        !inside_arrow(x, y + 1);
      const std::uint8_t level = edge ? 0 : 255;
      std::uint8_t* px = &shape.rgba[4 * (y * kCursorSize + x)];
      px[0] = px[1] = px[2] = level;
      px[3] = 255;
    }
  }
  return shape;
}

}  // namespace velmora::devserver
