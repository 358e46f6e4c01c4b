#pragma once
// Where a mouse message's position lands in the picture. The viewer sends 0 for the left (top)
// edge of its surface and 65535 for the right (bottom) edge, rounded to the nearest step; the
// pixel is the one whose span holds the point. The half step added undoes that rounding, so a
// point on a pixel's left edge (the pointer on a device pixel at 1:1) is that pixel, not the one
// before it.
#include <algorithm>
#include <cstdint>

namespace velmora::devserver {

inline int pixel_at(std::uint16_t position, int size) {
  const long pixel = (2L * position + 1) * size / (2L * 65535);
  return static_cast<int>(std::clamp(pixel, 0L, std::max(size - 1L, 0L)));
}

}  // namespace velmora::devserver
