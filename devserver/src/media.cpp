/*
 * Makes the synthetic agent's sound and pointer image by arithmetic alone, with no input files.
 * ToneGenerator carries its phase from block to block, while MarkerTone keeps only the period and
 * works each sample out from its time, using the same in_marker test that other code can apply to
 * pictures.
 */
#include "media.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::devserver {
namespace {

constexpr int kCursorSize = 16;

// The arrow's outline: a right triangle down the left edge with a short tail.
bool inside_arrow(int x, int y) {
  if (x < 0 || y < 0 || x >= kCursorSize || y >= kCursorSize) return false;
  // Row 11 spans x 0 to 7; the tail below it covers 4 to 6 in rows 12 and 13, then 5 to 7 in row
  // 14.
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
  // Dropping whole turns leaves the sine unchanged and keeps the phase small, so a long stream
  // loses no precision.
  phase_ = std::fmod(phase_, 2 * std::numbers::pi);
}

std::chrono::nanoseconds marker_period(std::chrono::nanoseconds picture_period) {
  const auto wanted = std::chrono::nanoseconds(std::chrono::seconds(2));
  // Adding half a period rounds to the nearest count: at 30 fps, 33,333,333 ns goes into 2 s 60
  // times. The floor of 1 keeps a very long picture period from giving zero, which in_marker would
  // divide by.
  return picture_period * std::max<std::int64_t>(1, (wanted + picture_period / 2) / picture_period);
}

bool in_marker(std::chrono::nanoseconds since_origin, std::chrono::nanoseconds period) {
  // The sign test is needed because the remainder of a negative time is negative and would pass as
  // inside the marker.
  return since_origin.count() >= 0 && since_origin % period < kMarkerLength;
}

void MarkerTone::fill(float* out, std::chrono::nanoseconds start) const {
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    // Multiplying before dividing keeps the rounding under 1 ns per sample instead of letting it
    // add up across the block.
    const auto at = start + std::chrono::nanoseconds(i * 1'000'000'000 / kSampleRate);
    const double seconds = std::chrono::duration<double>(at).count();
    const float value = in_marker(at, period_) ? static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 1000.0 * seconds)) : 0.0f;
    out[2 * i] = value;
    out[2 * i + 1] = value;
  }
}

protocol::CursorShape arrow_cursor() {
  protocol::CursorShape shape;
  shape.width = kCursorSize;
  shape.height = kCursorSize;
  shape.rgba.resize(4 * kCursorSize * kCursorSize, 0);
  for (int y = 0; y < kCursorSize; ++y) {
    for (int x = 0; x < kCursorSize; ++x) {
      if (!inside_arrow(x, y)) continue;
      // Positions off the grid count as outside, so the pixels in column 0 become outline too.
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
